#pragma once
// Whether the environment names a desktop a window can open on. One implementation per
// platform (desktop_display_posix.cpp, desktop_display_win.cpp). Reads the process
// environment only: safe from any thread once start-up has set it.

namespace quillmont::platform {

// X11 and Wayland: DISPLAY or WAYLAND_DISPLAY is set to a name (an empty value names none).
// Windows: always, a process there has its desktop.
bool desktop_display_named();

}  // namespace quillmont::platform
