#pragma once
// What the operating system tells about the running process: the executable's own path
// and its resident memory. One implementation per platform (process_info_posix.cpp,
// process_info_win.cpp). Safe from any thread.

#include <cstdint>
#include <filesystem>

namespace quillmont::platform {

// The executable file, absolute, with symbolic links resolved. Throws std::runtime_error
// when the system cannot tell.
std::filesystem::path executable_path();

// Resident memory of this process in bytes (the working set on Windows). Throws
// std::runtime_error when it cannot be read.
std::uint64_t resident_memory_bytes();

// This process's id.
std::uint64_t current_process_id();

// Whether a process with this id is running (any user's). A process that ended but was not
// yet reaped by its parent counts as running.
bool process_is_running(std::uint64_t pid);

}  // namespace quillmont::platform
