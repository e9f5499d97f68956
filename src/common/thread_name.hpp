#pragma once
// The logical name of the running thread. The operating system cuts thread names to 15 bytes
// on Linux, so the full name ("fan-control-rack-01", "visual-found_block") is kept here,
// thread-locally, and set first in each thread body. Safe from any thread.

#include <string>
#include <string_view>

namespace quillmont {

// Sets the calling thread's logical name and, cut to what the platform allows, its OS name.
void set_current_thread_name(std::string_view name);
// The calling thread's logical name; empty on a thread that never set one.
const std::string& current_thread_name();

}  // namespace quillmont
