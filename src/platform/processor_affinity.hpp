#pragma once
// Which processors a thread may run on. One implementation per platform
// (processor_affinity_posix.cpp, processor_affinity_win.cpp); where the system offers no
// such call, every thread runs where the system puts it. Safe from any thread.

#include <vector>

namespace quillmont::platform {

// The processors the calling thread may run on, by the system's numbers, ascending; empty
// where the system does not tell.
std::vector<int> allowed_processors();

// Keeps the calling thread on these processors from now on. False, with the thread's
// processors unchanged, for an empty list, a processor the thread may not run on, or a
// system that refuses or has no such call.
bool keep_current_thread_on(const std::vector<int>& processors) noexcept;

}  // namespace quillmont::platform
