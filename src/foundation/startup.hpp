#pragma once
// The program's start-up before its mode runs: the process kept out of crash dumps, the
// folders, the one-copy lock, the environment and the log, in that order. A folder, the lock or the log file that fails does
// not stop the program: it runs with what it has and says so in its log. A second copy
// started from the same program folder stops here, before it has written anything. Runs
// once, on the one thread there is.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/instance_lock.hpp"

namespace quillmont {

// "Quillmont Controller is already running from <folder>".
std::string already_running_message(const std::filesystem::path& program_folder);

struct ProgramStart {
    // Held until the window has gone at the close (or the process ends): this is the one
    // copy running from the program folder. Empty when no lock could be taken at all (the
    // program then runs without one).
    std::optional<platform::InstanceLock> lock;
    // Another copy runs from the program folder: the message, already on standard error.
    // The program ends at once with status 0; it has read the folders only.
    std::optional<std::string> already_running;
};

// With `echo_warnings` (the smoke tests), every warning logged from here on also goes to
// standard error, where a script sees it.
ProgramStart start_program(bool echo_warnings);

}  // namespace quillmont
