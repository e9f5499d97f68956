#include "desktop/settings_form/form_captions.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "common/numbers.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "desktop/settings_form/settings_from_form.hpp"
#include "foundation/presets.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::string_view TARGET_HINT = "Target Temperature: enter 40-110 C";
constexpr std::string_view TARGET_SELECTED = "Target Temperature: selected ";
constexpr std::string_view NOT_REPORTED = "--";

// The profile as the miner reported it: a text as it is, any other value in its JSON form.
std::string profile_text(const Json& profile) {
    if (profile.is_null()) return std::string(NOT_REPORTED);
    std::string text = profile.is_string() ? profile.get<std::string>() : profile.dump();
    return text.empty() ? std::string(NOT_REPORTED) : text;
}

}  // namespace

CaptionParts caption_parts(std::string_view caption) {
    constexpr std::string_view SEPARATOR = ": ";
    const std::size_t at = caption.find(SEPARATOR);
    if (at == std::string_view::npos) return {std::string(caption), ""};
    return {std::string(caption.substr(0, at)), std::string(caption.substr(at + SEPARATOR.size()))};
}

std::string target_temperature_caption(std::string_view entry_text) {
    const std::optional<double> value = typed_temperature(entry_text);
    if (!value) return std::string(TARGET_HINT);
    return fmt::format("{}{} C", TARGET_SELECTED, format_general(*value));
}

std::optional<double> target_slider_position(std::string_view entry_text) {
    const std::optional<double> value = typed_temperature(entry_text);
    if (!value || *value < TARGET_SLIDER_FROM || *value > TARGET_SLIDER_TO) return std::nullopt;
    return value;
}

std::string live_fan_text(std::optional<int> live_fan_percent) {
    if (!live_fan_percent) return std::string(NOT_REPORTED);
    return fmt::format("{}%", *live_fan_percent);
}

std::string fan_caption(std::string_view prefix, double slider_value, std::optional<int> live_fan_percent) {
    return fmt::format("{}{}% | current {}", prefix, round_slider(slider_value), live_fan_text(live_fan_percent));
}

std::string frequency_status_line(std::string_view base_choice, const Json& live_frequency,
                                  const Json& frequency_profile) {
    const std::int64_t selected = first_int(base_choice);
    const std::string live =
        live_frequency.is_null() ? std::string(NOT_REPORTED) : format_number(live_frequency, "MHz");
    return fmt::format("Selected {} MHz | live {} | SF0 {}", selected, live, profile_text(frequency_profile));
}

}  // namespace quillmont::desktop
