// Windows branch: every interactive process runs on a desktop of its window station.
#include "platform/desktop_display.hpp"

namespace quillmont::platform {

bool desktop_display_named() { return true; }

}  // namespace quillmont::platform
