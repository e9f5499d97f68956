/*
 * Turns stored numbers and free text into dropdown labels and back, and does the colour sums for
 * the LED. The builders look a value up in the label tables and, where the table has no match,
 * make up a label that keeps the number, so the readers can get it out again. The readers pull the
 * first number out of a text and throw when there is none, while the normalisers fall back to a
 * fixed choice. The colour functions rest on the normalisers: these yield a known name or six hex
 * digits, so later lookups and slices need no checks of their own.
 */
#include "foundation/presets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/no_destructor.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

namespace quillmont {

namespace {

constexpr std::string_view kNoNumber = "no numeric value in ";
constexpr std::string_view kBadHour = "invalid hour label ";
constexpr std::string_view kCustom = "Custom";

// Never destroyed, so threads still running at exit can use them.
const Regex& number_pattern() {
    static const NoDestructor<Regex> re(R"(-?\d+(?:\.\d+)?)");
    return *re;
}

const Regex& hour_label_pattern() {
    // White space as trim counts it, which PCRE2's \s does not quite.
    static const NoDestructor<Regex> re("(\\d{1,2})" + std::string(UNICODE_SPACE_CLASS) + "*(AM|PM)");
    return *re;
}

std::string integer_text(std::int64_t value) { return fmt::format("{}", value); }

// The first label that begins with the value text and a blank, else the custom label.
std::string by_leading_number(LabelList table, const std::string& value_text, std::string_view custom_suffix) {
    // The blank stops a short number from matching a longer one: 50 must not pick "500 MHz -
    // Hardware Unlock".
    const std::string prefix = value_text + " ";
    for (std::string_view label : table)
        if (label.starts_with(prefix)) return std::string(label);
    // With the frequency suffix, 445 gives "445 MHz - Custom", which first_int reads back as 445.
    return value_text + std::string(custom_suffix);
}

template <std::size_t N>
bool holds(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_pair(std::string_view pair) {
    int value = 0;
    // A failed parse would leave 0, but callers pass digits that normalize_led_hex has checked;
    // "5A" gives 90.
    std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
    return value;
}

int unit_to_byte(double fraction) { return static_cast<int>(round_half_even(fraction * 255.0)); }

}  // namespace

// ---- Label readers ----

double first_number(double value) { return value; }

double first_number(std::string_view value) {
    // The first match anywhere counts, and a minus only if it touches the digits: "Quiet - 25"
    // gives 25, "80,83" gives 80.
    const auto match = number_pattern().search(value);
    if (!match) throw std::invalid_argument(std::string(kNoNumber) + quoted_form(value));
    // Digits of other scripts match \d too; a run too long for a double reads as infinity.
    return parse_real(ascii_digits(match->group()), /*allow_non_finite=*/true).value();
}

std::int64_t first_int(double value) {
    if (std::isnan(value)) throw std::invalid_argument(std::string(kNoNumber) + format_real(value));
    return round_half_even(value);
}

// "1.5 C" gives 2, and so does "2.5 C", since halves go to the even neighbour.
std::int64_t first_int(std::string_view value) { return first_int(first_number(value)); }

std::string csv_prefix(std::string_view value) {
    // The blanks are part of the separator, so a bare hyphen does not cut the text; "80 - Fixed 80
    // C" gives "80".
    const std::size_t separator = value.find(" - ");
    return trim(separator == std::string_view::npos ? value : value.substr(0, separator));
}

std::int64_t parse_hour_choice(double value) {
    if (std::isnan(value)) throw std::invalid_argument(std::string(kNoNumber) + format_real(value));
    // The floored modulo keeps negative hours in range: -1.5 is cut to -1 and gives 23, 25.9 gives
    // 1.
    return floor_mod(trunc_toward_zero(value), std::int64_t{24});
}

std::int64_t parse_hour_choice(std::string_view value) {
    const std::string label = ascii_upper(trim(value));
    const auto match = hour_label_pattern().full_match(label);
    // Only a whole label counts as a 12-hour time. A plain "19" is read as a number, and "25"
    // stays 25.
    if (!match) return first_int(value);
    // Digits that do not parse become 0, which the range check below rejects.
    const std::int64_t hour = parse_integer(ascii_digits(match->group(1))).value_or(0);
    if (hour < 1 || hour > 12) throw std::invalid_argument(std::string(kBadHour) + quoted_form(value));
    // Twelve is the odd one out on both sides: "12 AM" is 0, "12 PM" is 12, "7 PM" is 19.
    if (match->group(2) == "AM") return hour == 12 ? 0 : hour;
    return hour == 12 ? 12 : hour + 12;
}

// ---- Label builders ----

std::string frequency_choice(std::int64_t base_mhz) {
    return by_leading_number(FREQUENCY_BASE_CHOICES, integer_text(base_mhz), " MHz - Custom");
}

std::string per_chip_max_frequency_choice(std::int64_t base_mhz) {
    return by_leading_number(PER_CHIP_MAX_FREQUENCY_CHOICES, integer_text(base_mhz), " MHz - Custom");
}

std::string per_chip_step_choice(std::int64_t step_mhz) {
    // The suffix has no "Custom", so an unlisted step looks like a listed one: 6 gives "6 MHz".
    return by_leading_number(PER_CHIP_STEP_CHOICES, integer_text(step_mhz), " MHz");
}

std::string temperature_choice(double value) {
    return by_leading_number(TARGET_TEMP_CHOICES, format_general(value), " C");
}

std::string csv_choice(std::string_view value, LabelList choices) {
    // Blanks and empty items are dropped before comparing, so " 80, 83,,85" becomes "80,83,85" and
    // finds "80,83,85 - Hot Efficiency Sweep". Order counts: "83,80,85" finds no label there.
    std::string compact;
    for (const std::string& piece : split(value, ",")) {
        const std::string item = trim(piece);
        if (item.empty()) continue;
        if (!compact.empty()) compact.push_back(',');
        compact += item;
    }
    // The whole CSV part must be equal, so "80" picks "80 - Fixed 80 C" and not a sweep that
    // starts with 80.
    for (std::string_view label : choices)
        if (csv_prefix(label) == compact) return std::string(label);
    return compact;
}

std::string percent_choice(std::int64_t value) { return integer_text(value) + "%"; }

std::string seconds_choice(std::int64_t value) { return integer_text(value) + " sec"; }

std::string minutes_choice(std::int64_t value) { return integer_text(value) + " min"; }

std::string log_retention_choice(std::int64_t value) { return minutes_choice(value); }

std::string speaker_volume_choice(std::int64_t value) {
    // The dash keeps 0 from matching "Medium - 50", which also ends in 0.
    const std::string suffix = "- " + integer_text(value);
    for (std::string_view label : SPEAKER_VOLUME_CHOICES)
        if (label.ends_with(suffix)) return std::string(label);
    return "Custom - " + integer_text(value);
}

std::string hour_choice(std::int64_t value) {
    // Hours wrap, so the index stays within the table: 24 gives "12 AM", -1 gives "11 PM".
    return std::string(HOUR_CHOICES[static_cast<std::size_t>(floor_mod(value, std::int64_t{24}))]);
}

std::string pool_slot_choice(std::int64_t value) {
    const auto last = static_cast<std::int64_t>(POOL_SLOT_CHOICES.size()) - 1;
    // Slots are clamped, not wrapped: 9 gives the label of slot 7, -1 that of slot 0.
    return std::string(POOL_SLOT_CHOICES[static_cast<std::size_t>(std::clamp<std::int64_t>(value, 0, last))]);
}

// ---- Normalisers ----

std::string normalize_led_color(std::string_view value) {
    std::string name = title_case(trim(value));
    // "Custom" is tested apart because LED_RGB has no entry for it; resolve_led_rgb relies on
    // getting either that word or a key of the map.
    if (LED_RGB.contains(name) || name == kCustom) return name;
    return "Blue";
}

std::string normalize_led_effect(std::string_view value) {
    std::string name = title_case(trim(value));
    if (LED_EFFECT_VALUES.contains(name)) return name;
    return "Solid";
}

std::string normalize_ui_size(std::string_view value) {
    std::string name = title_case(trim(value));
    if (holds(UI_SIZE_CHOICES, name)) return name;
    return "Compact";
}

std::string normalize_pool_command_style(std::string_view value) {
    const std::string style = ascii_lower(trim(value));
    if (style.starts_with("legacy")) return "Legacy Single";
    // The order of tests decides mixed texts: "legacy 8" has already returned, while "vuzizo 8"
    // ends here because of its digit. Each of the four labels maps to itself, so normalising twice
    // changes nothing.
    if (style.starts_with("ulvo") || style.find('8') != std::string::npos || style.find("rest") != std::string::npos)
        return "Ulvo REST / 8 Pool";
    if (style.starts_with("vuzizo")) return "Vuzizo Slot";
    return "Auto - Nano/Q Slot";
}

std::string normalize_pool_mode(std::string_view value) {
    static constexpr std::array<std::string_view, 9> kMultipoolNames{
        "dual / weighted mining",
        "dual weighted mining",
        "dual",
        "weighted",
        "multi",
        "multipool",
        "multi pool",
        "quota",
        "quota multipool",
    };
    // The whole text must match a name; "dual pool" gives "Failover".
    if (holds(kMultipoolNames, ascii_lower(trim(value)))) return "Dual / Weighted Mining";
    return "Failover";
}

std::string normalize_led_hex(std::string_view value) {
    const std::string text = trim(value);
    // A view into text, which must outlive it. Leading hashes are optional, so "00ff78" gives
    // "#00FF78", but the short form "#FFF" gives the fallback.
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(), is_hex_digit))
        return std::string(FALLBACK_LED_HEX);
    return "#" + ascii_upper(digits);
}

// ---- LED colour arithmetic ----

Rgb rgb_from_led_hex(std::string_view value) {
    const std::string hex = normalize_led_hex(value);
    // Even the fallback is a hash and six digits, so the three slices are in range; "#005AFF"
    // gives 0, 90, 255.
    const std::string_view digits = std::string_view(hex).substr(1);
    return {hex_pair(digits.substr(0, 2)), hex_pair(digits.substr(2, 2)), hex_pair(digits.substr(4, 2))};
}

// The width is a minimum, not a limit: a channel above 255 would make the text longer, so callers
// must pass 0 to 255.
std::string rgb_to_hex(int red, int green, int blue) { return fmt::format("#{:02X}{:02X}{:02X}", red, green, blue); }

std::string led_hex_from_hue(double hue) {
    if (!std::isfinite(hue)) return std::string(FALLBACK_LED_HEX);
    // The hexcone conversion with saturation and value 1, step by step as the slider's
    // colours were defined, so the rounding of each colour is the same.
    const double s = 1.0, v = 1.0;
    // Hue 90 gives n = 0.25, sector 1 and f = 0.5. Then p = 0 and q = 0.5, so red is 127.5,
    // rounded to 128, and the result is "#80FF00".
    const double n = floor_mod(hue, 360.0) / 360.0;
    const double sector = std::trunc(n * 6.0);
    const double f = n * 6.0 - sector;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    double r = v, g = t, b = p;
    switch (static_cast<int>(sector) % 6) {  // n can be exactly 1 just below a multiple of 360
        case 0:
            r = v;
            g = t;
            b = p;
            break;
        case 1:
            r = q;
            g = v;
            b = p;
            break;
        case 2:
            r = p;
            g = v;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = v;
            break;
        case 4:
            r = t;
            g = p;
            b = v;
            break;
        // Only sector 5 gets here: red stays full while blue falls back towards 0.
        default:
            r = v;
            g = p;
            b = q;
            break;
    }
    return rgb_to_hex(unit_to_byte(r), unit_to_byte(g), unit_to_byte(b));
}

int hue_from_led_hex(std::string_view value) {
    const Rgb rgb = rgb_from_led_hex(value);
    const double r = rgb.red / 255.0, g = rgb.green / 255.0, b = rgb.blue / 255.0;
    const double maxc = std::max({r, g, b});
    const double minc = std::min({r, g, b});
    double fraction = 0.0;
    // Greys have no hue and keep 0; the test also avoids dividing by a zero range.
    if (maxc != minc) {
        const double range = maxc - minc;
        const double rc = (maxc - r) / range;
        const double gc = (maxc - g) / range;
        const double bc = (maxc - b) / range;
        double h = 0.0;
        // Exact comparison works because maxc is a copy of one channel. On a tie the first branch
        // wins: yellow, "#FFFF00", gives h = 1, hence 60 degrees.
        if (r == maxc)
            h = bc - gc;
        else if (g == maxc)
            h = 2.0 + rc - bc;
        else
            h = 4.0 + gc - rc;
        // Reds that lean to blue have a negative h; the modulo brings "#FF0028" from about -9
        // degrees round to 351.
        fraction = floor_mod(h / 6.0, 1.0);
    }
    // Rounding can reach 360, as "#FF0001" does from about 359.8; the modulo makes that 0.
    return static_cast<int>(floor_mod(round_half_even(fraction * 360.0), std::int64_t{360}));
}

Rgb resolve_led_rgb(std::string_view color_name, std::string_view custom_hex) {
    const std::string name = normalize_led_color(color_name);
    if (name == kCustom) return rgb_from_led_hex(custom_hex);
    // The lookup cannot throw, as an unknown name has already become "Blue". The custom hex is
    // ignored for a named colour.
    return LED_RGB.at(name);
}

std::string resolve_led_hex(std::string_view color_name, std::string_view custom_hex) {
    const Rgb rgb = resolve_led_rgb(color_name, custom_hex);
    return rgb_to_hex(rgb.red, rgb.green, rgb.blue);
}

}  // namespace quillmont
