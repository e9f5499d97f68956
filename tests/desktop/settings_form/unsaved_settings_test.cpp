#include "desktop/settings_form/unsaved_settings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

TEST(UnsavedSettings, NothingIsShownBeforeTheFirstFailure) {
    const UnsavedSettings unsaved;
    EXPECT_FALSE(unsaved.reason());
    EXPECT_EQ(unsaved.line(), "");
}

// Each step: a failure with its reason, or a save (empty reason); what the step should answer
// and the line it should leave.
TEST(UnsavedSettings, OnlyAReasonThatDiffersFromTheSaveBeforeIsNews) {
    const std::string target = "target_temperature must be below emergency_temperature";
    const std::string port = "port: expected an integer, got 'x'";
    const struct {
        std::string reason;  // empty: a save that went through
        bool news;
        std::string line;
    } steps[] = {
        {target, true, "Settings not saved: " + target},
        {target, false, "Settings not saved: " + target},
        {target, false, "Settings not saved: " + target},
        {port, true, "Settings not saved: " + port},
        {target, true, "Settings not saved: " + target},
        {"", false, ""},
        // After a save the same reason as before the save is news again.
        {target, true, "Settings not saved: " + target},
        {"", false, ""},
        {"", false, ""},
    };
    UnsavedSettings unsaved;
    int index = 0;
    for (const auto& step : steps) {
        if (step.reason.empty()) {
            unsaved.saved();
            EXPECT_FALSE(unsaved.reason()) << "step " << index;
        } else {
            EXPECT_EQ(unsaved.failed(step.reason), step.news) << "step " << index;
            EXPECT_EQ(unsaved.reason(), step.reason) << "step " << index;
        }
        EXPECT_EQ(unsaved.line(), step.line) << "step " << index;
        ++index;
    }
}

TEST(UnsavedSettings, TheLineCarriesAnyReasonWhole) {
    EXPECT_EQ(settings_not_saved_line("settings cannot be saved: /opt/q/config: Read-only file system"),
              "Settings not saved: settings cannot be saved: /opt/q/config: Read-only file system");
    EXPECT_EQ(settings_not_saved_line("Zieltemperatur über 92 °C"), "Settings not saved: Zieltemperatur über 92 °C");
    UnsavedSettings unsaved;
    EXPECT_TRUE(unsaved.failed(""));  // an empty reason is still a failure
    EXPECT_EQ(unsaved.line(), "Settings not saved: ");
}

}  // namespace
}  // namespace quillmont::desktop
