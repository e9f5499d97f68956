// X11 and Wayland branch: a client finds its display server through these variables only.
#include "platform/desktop_display.hpp"

#include <cstdlib>

namespace quillmont::platform {

namespace {

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool desktop_display_named() { return named("DISPLAY") || named("WAYLAND_DISPLAY"); }

}  // namespace quillmont::platform
