/*
 * Checks how the start decides between the configured Qt platform, the offscreen one and giving up
 * for lack of a display. current_display_facts reduces environment and arguments to two flags, and
 * choose_display_start weighs these together with the smoke test flag. Each half is tested with a
 * table of its own, so the decision can be checked without touching the environment.
 */
#include "desktop/shell/display_start.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace quillmont::desktop {
namespace {

struct StartCase {
    bool platform_chosen;
    bool display_named;
    bool gui_smoke_test;
    DisplayStart expected;
};

TEST(DisplayStartChoice, OnlyTheSmokeTestGoesOffscreenAndOnlyWithoutAnyDisplay) {
    // All eight combinations of the three flags. The smoke test flag matters only when both others
    // are false: with a display named, even the smoke test runs as configured.
    const std::vector<StartCase> cases{
        {false, false, false, DisplayStart::NoDisplay},
        {false, false, true, DisplayStart::Offscreen},
        {false, true, false, DisplayStart::AsConfigured},
        {false, true, true, DisplayStart::AsConfigured},
        // A chosen platform stands, whatever it is, with or without a display.
        {true, false, false, DisplayStart::AsConfigured},
        {true, false, true, DisplayStart::AsConfigured},
        {true, true, false, DisplayStart::AsConfigured},
        {true, true, true, DisplayStart::AsConfigured},
    };
    for (const StartCase& c : cases)
        EXPECT_EQ(choose_display_start({.platform_chosen = c.platform_chosen, .display_named = c.display_named},
                                       c.gui_smoke_test),
                  c.expected)
            << "platform " << c.platform_chosen << " display " << c.display_named << " smoke " << c.gui_smoke_test;
}

TEST(DisplayStartChoice, TheMessageIsOneLine) {
    EXPECT_EQ(NO_DISPLAY_MESSAGE.find('\n'), std::string_view::npos);
    EXPECT_EQ(NO_DISPLAY_MESSAGE,
              "no display: start Quillmont Controller from a desktop, or set QT_QPA_PLATFORM=offscreen for a test");
}

#ifndef _WIN32
// What is set for one run and the two facts expected from it. An unset variable and an empty one
// are separate cases that must give the same answer.
struct FactsCase {
    const char* platform;  // nullptr: not set
    const char* display;
    const char* wayland;
    std::vector<const char*> arguments;  // after the program's name
    bool platform_chosen;
    bool display_named;
};

TEST(DisplayStartFacts, ReadTheEnvironmentAndQtsPlatformSwitch) {
    // Either display variable is enough by itself. The switch counts with one dash or two but only
    // as a whole word, so "-platformpluginpath" and a bare "platform" choose nothing.
    const std::vector<FactsCase> cases{
        {nullptr, nullptr, nullptr, {}, false, false},
        {"", "", "", {"--gui-smoke-test"}, false, false},  // empty values name nothing
        {"offscreen", nullptr, nullptr, {}, true, false},
        {"xcb", nullptr, nullptr, {}, true, false},
        {nullptr, ":0", nullptr, {}, false, true},
        {nullptr, nullptr, "wayland-0", {}, false, true},
        {nullptr, ":1", "wayland-1", {}, false, true},
        {nullptr, nullptr, nullptr, {"-platform", "offscreen"}, true, false},
        {nullptr, nullptr, nullptr, {"--gui-smoke-test", "--platform", "minimal"}, true, false},
        {nullptr, nullptr, nullptr, {"-platformpluginpath", "/opt"}, false, false},
        {nullptr, nullptr, nullptr, {"platform"}, false, false},
    };
    for (const FactsCase& c : cases) {
        // All three variables are handled for each row, so that a display on the machine running
        // the test cannot slip into a row that expects none. The objects need names: unnamed ones
        // would be gone before the facts are read.
        const test::ScopedEnv platform(QT_PLATFORM_VARIABLE, c.platform);
        const test::ScopedEnv display("DISPLAY", c.display);
        const test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        // The program's name comes first, as in main. No null pointer closes the list, so the
        // reader has to stop at the count it is given.
        std::vector<const char*> argv{"quillmont"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const DisplayFacts facts = current_display_facts(static_cast<int>(argv.size()), argv.data());
        // The dash marks an unset variable, which keeps it apart from an empty one in the message.
        SCOPED_TRACE(testing::Message() << "platform " << (c.platform ? c.platform : "-") << " display "
                                        << (c.display ? c.display : "-") << " wayland " << (c.wayland ? c.wayland : "-")
                                        << " arguments " << c.arguments.size());
        EXPECT_EQ(facts.platform_chosen, c.platform_chosen);
        EXPECT_EQ(facts.display_named, c.display_named);
    }
}
#endif

}  // namespace
}  // namespace quillmont::desktop
