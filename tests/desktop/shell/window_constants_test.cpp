/*
 * Checks how a saved tab label is turned into a tab that exists. restore_tab_name trims the label,
 * looks for it among the names and aliases it is given, and otherwise returns the default; sidebar
 * and main tabs each bring their own tables.
 */
#include "desktop/shell/window_constants.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

struct TabCase {
    const char* selected;
    const char* expected;
};

TEST(RestoreTabName, SidebarLabelsTrimMapAndFallBack) {
    const std::vector<TabCase> cases{
        {" Settings ", "Settings"},   {"Tune", "Performance"},   {"Lab", "Settings"},         {"Pools", "Control"},
        {"settings", "Control"},      {"", "Control"},           {"Fleet", "Fleet"},          {"Help", "Help"},
        {"\u00a0Alerts\t", "Alerts"}, {" Tune ", "Performance"}, {"Fleet Status", "Control"},
    };
    // Trimming includes the no-break space, and matching respects case: "settings" falls back to
    // Control. "Fleet Status" does too, being a main label and not a sidebar one.
    for (const TabCase& c : cases)
        EXPECT_EQ(restore_tab_name(c.selected, CONTROL_TAB_NAMES, CONTROL_TAB_ALIASES, DEFAULT_CONTROL_TAB), c.expected)
            << '"' << c.selected << '"';
}

TEST(RestoreTabName, MainLabelsUseTheirOwnAliases) {
    const std::vector<TabCase> cases{
        {"Fleet", "Fleet Status"}, {"Diagnostics", "Diagnostics"}, {"Fleet status", "Live View"},
        {"Charts", "Live View"},   {"Lab", "Live View"},           {" Live View ", "Live View"},
    };
    for (const TabCase& c : cases)
        EXPECT_EQ(restore_tab_name(c.selected, MAIN_TAB_NAMES, MAIN_TAB_ALIASES, DEFAULT_MAIN_TAB), c.expected)
            << '"' << c.selected << '"';
}

TEST(RestoreTabName, AnAliasToATabThatIsNotThereFallsBack) {
    const std::vector<std::string_view> names{"Control", "Settings"};
    const std::vector<TabAlias> aliases{{"Tune", "Performance"}, {"Lab", "Settings"}};
    // An alias counts only if its target is among the names. Performance is not, so Tune gives the
    // default, while Lab still reaches Settings.
    EXPECT_EQ(restore_tab_name("Tune", names, aliases, "Control"), "Control");
    EXPECT_EQ(restore_tab_name("Lab", names, aliases, "Control"), "Settings");
}

}  // namespace
}  // namespace quillmont::desktop
