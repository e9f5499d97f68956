// Linux branch: the desktop offers no message beep that a program can rely on, so nothing
// sounds.
#include "platform/message_beep.hpp"

namespace quillmont::platform {

bool message_beep_available() { return false; }

void message_beep([[maybe_unused]] MessageBeepKind kind) {}

}  // namespace quillmont::platform
