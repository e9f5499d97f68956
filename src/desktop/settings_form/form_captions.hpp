#pragma once
// The texts of the sidebar's slider captions and of the frequency status line, and the
// rule that decides whether a typed target temperature moves the target slider. Pure
// functions: any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_file.hpp"

namespace quillmont::desktop {

// The target slider: one step per degree.
inline constexpr double TARGET_SLIDER_FROM = 40.0;
inline constexpr double TARGET_SLIDER_TO = 110.0;
inline constexpr int TARGET_SLIDER_STEPS = 70;
// The fan sliders: one step per percent.
inline constexpr double FAN_SLIDER_FROM = 20.0;
inline constexpr double FAN_SLIDER_TO = 100.0;
inline constexpr int FAN_SLIDER_STEPS = 80;

// What a caption begins with, in the order minimum, maximum, emergency, start-up fan.
inline constexpr std::array<std::string_view, 4> FAN_CAPTION_PREFIXES{"Minimum Fan: selected ",
                                                                      "Maximum Fan: selected ",
                                                                      "Emergency Fan: selected ",
                                                                      "Startup Fan: selected "};

// "Target Temperature: selected 82.5 C" from the entry's number as a save reads it
// (typed_temperature), whatever its range; the hint "Target Temperature: enter 40-110 C"
// for a text a save would refuse ("81,7" among them).
std::string target_temperature_caption(std::string_view entry_text);
// The slider position a typed text asks for: its number, unrounded, when it lies in
// 40..110 (both ends included); none for a text a save would refuse or outside the range.
std::optional<double> target_slider_position(std::string_view entry_text);

// "--" before any fan percent is known, else "45%".
std::string live_fan_text(std::optional<int> live_fan_percent);
// The prefix, the slider's value rounded half to even, "% | current " and the live text:
// "Minimum Fan: selected 25% | current --".
std::string fan_caption(std::string_view prefix, double slider_value, std::optional<int> live_fan_percent);

// A caption that changes with its value, as a screen reader takes it: `name` the stable part
// before the first ": " ("Minimum Fan"), `detail` the rest ("selected 25% | current 52%").
// A caption without ": " is all name.
struct CaptionParts {
    std::string name;
    std::string detail;
};
CaptionParts caption_parts(std::string_view caption);

// "Selected 432 MHz | live 432.0 MHz | SF0 <profile>" from the base-frequency choice, the
// live clock (null: not reported, "--") and the miner's frequency profile (null or empty:
// "--"). Throws std::invalid_argument for a choice without a number.
std::string frequency_status_line(std::string_view base_choice, const Json& live_frequency,
                                  const Json& frequency_profile);

}  // namespace quillmont::desktop
