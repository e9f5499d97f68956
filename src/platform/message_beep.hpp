#pragma once
// The local computer's message beep: the system's alert sounds. One implementation per
// platform (message_beep_win.cpp, message_beep_posix.cpp). Safe from any thread.

namespace quillmont::platform {

enum class MessageBeepKind { Exclamation, Ok };

// Whether this platform has a message beep at all.
bool message_beep_available();

// Starts the sound of `kind` and returns at once; where there is no message beep it does
// nothing. Throws std::system_error when the system refuses the call.
void message_beep(MessageBeepKind kind);

}  // namespace quillmont::platform
