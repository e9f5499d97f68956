#pragma once
// What the operating system tells about processes: the running process's executable path,
// resident memory, processor time and id, and whether another process still runs. One
// implementation per platform (process_info_posix.cpp, process_info_win.cpp). Safe from any
// thread.

#include <cstdint>
#include <filesystem>

namespace quillmont::platform {

// The executable file, absolute, with symbolic links resolved. Throws std::runtime_error
// when the system cannot tell.
std::filesystem::path executable_path();

// Resident memory of this process in bytes (the working set on Windows). Throws
// std::runtime_error when it cannot be read.
std::uint64_t resident_memory_bytes();

// The largest resident memory this process has had so far, in bytes (the peak working set
// on Windows). Throws std::runtime_error when it cannot be read.
std::uint64_t peak_resident_memory_bytes();

// Processor time used by all threads of this process so far, user and system together, in
// seconds. Throws std::runtime_error when it cannot be read.
double process_cpu_seconds();

// Hands the memory the allocator holds free back to the system, as far as it can, and
// tidies what it keeps: called after a burst of short-lived allocations (such as reading
// many files at start-up), so that their pages do not stay resident and the allocations
// after them do not search their leftovers. Does nothing where the allocator offers no
// such call.
void release_free_memory() noexcept;

// This process's id.
std::uint64_t current_process_id();

// Whether a process with this id is running (any user's). A process that ended but was not
// yet reaped by its parent counts as running.
bool process_is_running(std::uint64_t pid);

}  // namespace quillmont::platform
