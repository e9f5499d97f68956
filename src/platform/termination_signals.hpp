#pragma once
// The requests to stop that the system sends a process from outside (SIGTERM, SIGINT,
// SIGHUP: a kill, Ctrl-C, a closed terminal or session) turned into bytes on a descriptor an
// event loop can watch, so the signal handler itself does no work beyond one write. One
// implementation per platform (termination_signals_posix.cpp, termination_signals_win.cpp);
// where there are no such signals nothing is watched.

#include <optional>
#include <string>

namespace quillmont::platform {

// Installs the handlers, once per process (later calls give the same answer), and returns
// the descriptor that becomes readable when one of the signals arrived; none where this
// platform has none to watch or the system refused. Any thread. The handlers stay for the
// life of the process: only the program's entry point should call this.
std::optional<int> watch_termination_signals();

// Takes every byte waiting on `descriptor` (a socket, as watch_termination_signals gives)
// without blocking: the last signal number read, none when nothing was waiting. Never throws.
std::optional<int> take_termination_signal(int descriptor) noexcept;

// The signal's name as the system's tools write it ("SIGTERM"), or "signal <number>".
std::string termination_signal_name(int signal_number);

}  // namespace quillmont::platform
