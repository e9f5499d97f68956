#include "desktop/shell/announcements.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

struct Step {
    std::string shown;
    std::optional<std::string> told;
};

TEST(Announcements, AConnectionStateIsToldOnceWhenItChangesWithTheAddressInUse) {
    Announcements announcements;
    const std::vector<std::pair<std::string, Step>> steps{
        {"", {"Disconnected", "Disconnected"}},
        {"127.0.0.1:4028", {"Connecting", "Connecting to 127.0.0.1:4028"}},
        {"127.0.0.1:4028", {"Connected", "Connected to 127.0.0.1:4028"}},
        {"127.0.0.1:4028", {"Connected", std::nullopt}},
        {"127.0.0.1:4028", {"Offline", "Offline"}},
        {"127.0.0.1:4028", {"Connected", "Connected to 127.0.0.1:4028"}},
        {"", {"Fleet Connecting", "Fleet Connecting"}},
        {"", {"Connected", "Connected"}},
    };
    for (const auto& [address, step] : steps) {
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(announcements.connection(step.shown, address), step.told);
    }
}

TEST(Announcements, AWatchdogDangerIsToldWhenItBeginsChangesAndEnds) {
    Announcements announcements;
    const std::vector<Step> steps{
        {"Nominal: Safety watchdog nominal", std::nullopt},
        {"Elevated: risk 75", std::nullopt},
        {"Emergency: TMax 91.0 C reached emergency threshold",
         "Watchdog Emergency: TMax 91.0 C reached emergency threshold"},
        {"Emergency: TMax 92.0 C reached emergency threshold", std::nullopt},
        {"Critical: TMax 96.0 C reached critical threshold",
         "Watchdog Critical: TMax 96.0 C reached critical threshold"},
        {"Nominal: Safety watchdog nominal", "Watchdog Nominal: Safety watchdog nominal"},
        {"Offline watch: timed out | missed 1, fails 0", std::nullopt},
        {"Offline guard: timed out | missed 3, fails 0", "Watchdog Offline guard: timed out | missed 3, fails 0"},
        {"Offline guard: timed out | missed 4, fails 0", std::nullopt},
        {"Disabled: Safety watchdog disabled", "Watchdog Disabled: Safety watchdog disabled"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(announcements.watchdog(step.shown), step.told);
    }
}

TEST(Announcements, TheSettingsLineIsToldWhenANewOneShowsAndNotWhenItGoes) {
    Announcements announcements;
    const std::vector<Step> steps{
        {"", std::nullopt},
        {"Settings not saved: port: must be between 1 and 65535",
         "Settings not saved: port: must be between 1 and 65535"},
        {"Settings not saved: port: must be between 1 and 65535", std::nullopt},
        {"Settings not saved: No space left on device", "Settings not saved: No space left on device"},
        {"", std::nullopt},
        {"Settings not saved: No space left on device", "Settings not saved: No space left on device"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(announcements.settings_line(step.shown), step.told);
    }
}

}  // namespace
}  // namespace quillmont::desktop
