#pragma once
// How the window's toolkit finds a screen, decided at start before Qt loads: Qt aborts the
// process when it finds none, with a text about its plugins, so the entry point says in
// words what is missing instead; the GUI smoke test needs no screen and draws offscreen.
// Start-up only (the UI thread before the toolkit exists).

#include <string_view>

namespace quillmont::desktop {

inline constexpr std::string_view NO_DISPLAY_MESSAGE =
    "no display: start Quillmont Controller from a desktop, or set QT_QPA_PLATFORM=offscreen for a test";
// Qt's own names: the variable and the command-line switch that choose its platform, and
// the platform that draws into memory.
inline constexpr const char* QT_PLATFORM_VARIABLE = "QT_QPA_PLATFORM";
inline constexpr const char* OFFSCREEN_PLATFORM = "offscreen";

enum class DisplayStart {
    AsConfigured,  // a display is named or a Qt platform chosen: Qt decides
    Offscreen,     // the smoke test without a display: Qt's offscreen platform
    NoDisplay,     // nothing to show the window on: NO_DISPLAY_MESSAGE, exit status 1
};

struct DisplayFacts {
    bool platform_chosen = false;  // QT_QPA_PLATFORM names a platform, or "-platform" is given
    bool display_named = false;    // the environment names a desktop (always on Windows)
};

DisplayStart choose_display_start(const DisplayFacts& facts, bool gui_smoke_test);

// The facts of this process: its environment and its command line.
DisplayFacts current_display_facts(int argc, const char* const* argv);

}  // namespace quillmont::desktop
