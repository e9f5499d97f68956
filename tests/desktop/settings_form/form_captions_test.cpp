#include "desktop/settings_form/form_captions.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

struct TypedTarget {
    const char* text;
    const char* caption;
    std::optional<double> slider;
};

TEST(TargetTemperature, CaptionShowsTheTypedNumberAndTheSliderTakesItOnlyInsideTheRange) {
    for (const TypedTarget& c : {
             TypedTarget{"80", "Target Temperature: selected 80 C", 80.0},
             TypedTarget{"82.5", "Target Temperature: selected 82.5 C", 82.5},
             TypedTarget{"80 C", "Target Temperature: selected 80 C", 80.0},
             TypedTarget{"40", "Target Temperature: selected 40 C", 40.0},
             TypedTarget{"110", "Target Temperature: selected 110 C", 110.0},
             TypedTarget{"39.9", "Target Temperature: selected 39.9 C", std::nullopt},
             TypedTarget{"110.5", "Target Temperature: selected 110.5 C", std::nullopt},
             TypedTarget{"120", "Target Temperature: selected 120 C", std::nullopt},
             // Read as a save reads it: a decimal comma is no number, not 81.
             TypedTarget{"81,7", "Target Temperature: enter 40-110 C", std::nullopt},
             TypedTarget{" 81.5 C ", "Target Temperature: selected 81.5 C", 81.5},
             TypedTarget{"81 F", "Target Temperature: enter 40-110 C", std::nullopt},
             TypedTarget{"1e2", "Target Temperature: selected 100 C", 100.0},
             TypedTarget{"-5", "Target Temperature: selected -5 C", std::nullopt},
             TypedTarget{"", "Target Temperature: enter 40-110 C", std::nullopt},
             TypedTarget{"hot", "Target Temperature: enter 40-110 C", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(target_temperature_caption(c.text), c.caption);
        EXPECT_EQ(target_slider_position(c.text), c.slider);
    }
}

TEST(FanCaption, RoundsTheSliderHalfToEvenAndShowsTheLivePercentOnceKnown) {
    EXPECT_EQ(fan_caption(FAN_CAPTION_PREFIXES[0], 25.0, std::nullopt), "Minimum Fan: selected 25% | current --");
    EXPECT_EQ(fan_caption(FAN_CAPTION_PREFIXES[1], 72.5, 45), "Maximum Fan: selected 72% | current 45%");
    EXPECT_EQ(fan_caption(FAN_CAPTION_PREFIXES[2], 73.5, 0), "Emergency Fan: selected 74% | current 0%");
    EXPECT_EQ(fan_caption(FAN_CAPTION_PREFIXES[3], 100.0, 100), "Startup Fan: selected 100% | current 100%");
}

struct StatusCase {
    const char* base;
    Json live;
    Json profile;
    const char* line;
};

TEST(FrequencyStatusLine, ComposesSelectedLiveAndProfile) {
    for (const StatusCase& c : {
             StatusCase{"432 MHz - Stock High", nullptr, nullptr, "Selected 432 MHz | live -- | SF0 --"},
             StatusCase{"432 MHz - Stock High", 432, "432", "Selected 432 MHz | live 432.0 MHz | SF0 432"},
             // Only an absent clock is "--"; zero is a value.
             StatusCase{"444 MHz - Custom", 0, "", "Selected 444 MHz | live 0.0 MHz | SF0 --"},
             StatusCase{"500 MHz - Overclock", 498.25, "P2", "Selected 500 MHz | live 498.2 MHz | SF0 P2"},
             StatusCase{"490 MHz", "n/a", 7, "Selected 490 MHz | live -- | SF0 7"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(frequency_status_line(c.base, c.live, c.profile), c.line);
    }
    EXPECT_THROW(frequency_status_line("Custom", nullptr, nullptr), std::invalid_argument);
}

struct SplitCaption {
    const char* caption;
    const char* name;
    const char* detail;
};

TEST(CaptionParts, TheNameIsWhatStaysWhileTheValueChanges) {
    for (const SplitCaption& c : {
             SplitCaption{"Minimum Fan: selected 25% | current 52%", "Minimum Fan", "selected 25% | current 52%"},
             SplitCaption{"Target Temperature: enter 40-110 C", "Target Temperature", "enter 40-110 C"},
             // Only the first separator splits; a colon without a blank is part of the name.
             SplitCaption{"A: b: c", "A", "b: c"},
             SplitCaption{"Port:4028", "Port:4028", ""},
             SplitCaption{"Miner IP", "Miner IP", ""},
             SplitCaption{"", "", ""},
         }) {
        SCOPED_TRACE(c.caption);
        const CaptionParts parts = caption_parts(c.caption);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.detail, c.detail);
    }
    // Every fan caption the window writes keeps one name whatever the values.
    for (std::string_view prefix : FAN_CAPTION_PREFIXES)
        EXPECT_EQ(caption_parts(fan_caption(prefix, 20.0, std::nullopt)).name,
                  caption_parts(fan_caption(prefix, 100.0, 73)).name);
    EXPECT_EQ(caption_parts(target_temperature_caption("85")).name, caption_parts(target_temperature_caption("")).name);
}

}  // namespace
}  // namespace quillmont::desktop
