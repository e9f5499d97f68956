#pragma once
// Keeps the process's memory out of crash dumps: it holds the miner admin and pool worker
// passwords and the webhook address in clear while it runs. Called once at the start, before
// anything secret is read. One implementation per platform (core_dumps_posix.cpp,
// core_dumps_win.cpp).

#include <string>

namespace quillmont::platform {

// POSIX: the process is made non-dumpable and its core file limit set to 0, so neither a
// crash nor another user's debugger gets at its memory. Windows: the fault dialog is off
// and the executable is left out of Windows Error Reporting for the current user, which
// is where a crash dump of it would go. What could not be done, in the system's words, or
// empty text when everything was.
std::string keep_out_of_crash_dumps();

}  // namespace quillmont::platform
