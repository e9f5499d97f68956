// Windows branch: only Windows headers and our own interface.
#include "platform/message_beep.hpp"

#include <windows.h>

#include <system_error>

namespace quillmont::platform {

bool message_beep_available() { return true; }

void message_beep(MessageBeepKind kind) {
    const UINT type = kind == MessageBeepKind::Exclamation ? MB_ICONEXCLAMATION : MB_OK;
    if (!MessageBeep(type)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "MessageBeep failed");
    }
}

}  // namespace quillmont::platform
