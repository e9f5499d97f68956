/*
 * Decides how the window system is started: current_display_facts gathers what the environment and
 * command line say, and choose_display_start turns those facts into a decision without reading
 * anything else.
 */
#include "desktop/shell/display_start.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/desktop_display.hpp"

namespace quillmont::desktop {

DisplayStart choose_display_start(const DisplayFacts& facts, bool gui_smoke_test) {
    // An explicit platform or a named display wins even in a smoke test.
    if (facts.platform_chosen || facts.display_named) return DisplayStart::AsConfigured;
    return gui_smoke_test ? DisplayStart::Offscreen : DisplayStart::NoDisplay;
}

DisplayFacts current_display_facts(int argc, const char* const* argv) {
    DisplayFacts facts;
    // Qt reads an empty variable as none, and takes its switch with one dash or two.
    const char* variable = std::getenv(QT_PLATFORM_VARIABLE);
    facts.platform_chosen = variable != nullptr && *variable != '\0';
    // Starts after the program name, and is skipped when the variable has already settled the
    // choice.
    for (int i = 1; i < argc && !facts.platform_chosen; ++i) {
        const std::string_view argument = argv[i];
        facts.platform_chosen = argument == "-platform" || argument == "--platform";
    }
    facts.display_named = platform::desktop_display_named();
    return facts;
}

}  // namespace quillmont::desktop
