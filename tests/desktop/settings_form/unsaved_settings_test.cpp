/*
 * Checks how a failed settings save becomes the single line the form shows. settings_error_reason
 * flattens an exception into a reason, UnsavedSettings holds the latest reason and answers whether
 * it is news, and line() gives it back behind a fixed prefix. The answers of failed() depend on
 * the calls before it, so that part is tested as a sequence on one object, while the flattening is
 * tested on separate inputs.
 */
#include "desktop/settings_form/unsaved_settings.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings.hpp"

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
    // One object goes through all the steps, so a row's answer rests on the rows above it. Only
    // the latest reason is compared: target, port, target makes the second target news again, with
    // no save between them.
    UnsavedSettings unsaved;
    int index = 0;
    for (const auto& step : steps) {
        if (step.reason.empty()) {
            // The last two rows save twice in a row: a save with nothing to clear must leave the
            // same empty state.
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
    EXPECT_EQ(settings_not_saved_line("config.json: Read-only file system"),
              "Settings not saved: config.json: Read-only file system");
    EXPECT_EQ(settings_not_saved_line("Zieltemperatur über 92 °C"), "Settings not saved: Zieltemperatur über 92 °C");
    // An empty reason must not be taken for "nothing failed": the prefix then stands alone in the
    // line.
    UnsavedSettings unsaved;
    EXPECT_TRUE(unsaved.failed(""));  // an empty reason is still a failure
    EXPECT_EQ(unsaved.line(), "Settings not saved: ");
}

TEST(SettingsErrorReason, OneLineWithoutTheValidationHeader) {
    const struct {
        const char* name;
        // Each issue is a field path and its message. An empty path, used for a rule over the
        // whole record, must not leave a leading ": ".
        std::vector<ValidationIssue> issues;
        const char* reason;
    } validations[] = {
        {"a record rule",
         {{"", "emergency_temperature must be above target_temperature"}},
         "emergency_temperature must be above target_temperature"},
        {"one field", {{"port", "must be between 1 and 65535"}}, "port: must be between 1 and 65535"},
        {"several fields and a fleet entry",
         {{"port", "must be between 1 and 65535"},
          {"target_temperature", "must be a number"},
          {"fleet_miners[1].ip", "must be text"},
          {"fleet_miners[2]", "input must be a mapping of field names to values"}},
         "port: must be between 1 and 65535; target_temperature: must be a number; fleet_miners[1].ip: must be text; "
         "fleet_miners[2]: input must be a mapping of field names to values"},
    };
    for (const auto& c : validations) {
        const ValidationError error("AppSettings", c.issues);
        // Makes sure the error really spans several lines; otherwise the check below could pass
        // without anything being flattened.
        ASSERT_NE(std::string(error.what()).find('\n'), std::string::npos) << c.name;  // the error's own form
        EXPECT_EQ(settings_error_reason(error), c.reason) << c.name;
    }

    // Line breaks of either kind part the text, the parts are trimmed, empty ones dropped and the
    // rest joined with "; ". So "first\r\n  second  \n\nthird\n" gives three parts, not five.
    const struct {
        const char* what;
        const char* reason;
    } others[] = {
        {"port: expected a whole number, got 'not a port'", "port: expected a whole number, got 'not a port'"},
        {"first\nsecond", "first; second"},
        {"first\r\n  second  \n\nthird\n", "first; second; third"},
        {"", ""},
    };
    for (const auto& c : others) EXPECT_EQ(settings_error_reason(std::invalid_argument(c.what)), c.reason) << c.what;
    EXPECT_EQ(settings_error_reason(std::runtime_error("disk full")), "disk full");
}

}  // namespace
}  // namespace quillmont::desktop
