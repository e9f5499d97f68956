#pragma once
// User-facing preset choices for tuning and visual controls: the dropdown label tables of
// the settings form, the LED colour and effect tables, and the pure converters between
// stored setting values and those labels. Tables are compile-time constants and the
// functions keep no state, so any thread may use them without a lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quillmont {

// An ordered, immutable list of dropdown labels.
using LabelList = std::span<const std::string_view>;

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// An ordered, immutable map from a name to a value: exact (case-sensitive) lookup and
// iteration in the order the entries were given.
template <typename Value, std::size_t N>
class PresetMap {
public:
    using Entry = std::pair<std::string_view, Value>;

    constexpr explicit PresetMap(std::array<Entry, N> entries) : entries_(entries) {}

    constexpr std::size_t size() const { return N; }
    constexpr auto begin() const { return entries_.begin(); }
    constexpr auto end() const { return entries_.end(); }
    constexpr const Value* find(std::string_view name) const {
        for (const auto& entry : entries_)
            if (entry.first == name) return &entry.second;
        return nullptr;
    }
    constexpr bool contains(std::string_view name) const { return find(name) != nullptr; }
    const Value& at(std::string_view name) const {
        if (const Value* value = find(name)) return *value;
        throw std::out_of_range("no preset named " + std::string(name));
    }

private:
    std::array<Entry, N> entries_;
};

// ---- Label tables ----

inline constexpr std::array<std::string_view, 25> FREQUENCY_BASE_CHOICES{
    "432 MHz - Stock High",
    "436 MHz - Verified Gentle OC",
    "440 MHz - Balanced Candidate",
    "448 MHz - Aggressive Candidate",
    "456 MHz - Experimental Candidate",
    "460 MHz - High Validation Candidate",
    "464 MHz - High Validation Candidate",
    "468 MHz - Ceiling Probe",
    "472 MHz - Ceiling Probe",
    "476 MHz - Frontier Probe",
    "480 MHz - Frontier Probe",
    "484 MHz - Error Limit Probe",
    "500 MHz - Hardware Unlock",
    "525 MHz - Hardware Unlock",
    "550 MHz - Hardware Unlock",
    "575 MHz - Hardware Unlock",
    "600 MHz - Hardware Unlock",
    "650 MHz - Hardware Unlock",
    "700 MHz - Hardware Unlock",
    "775 MHz - Hardware Unlock",
    "850 MHz - Hardware Unlock",
    "950 MHz - Hardware Unlock",
    "1050 MHz - Hardware Unlock",
    "1150 MHz - Hardware Unlock",
    "1195 MHz - Source Maximum",
};

// Starts at 484 MHz, and names some clocks differently from the base clock list.
inline constexpr std::array<std::string_view, 13> PER_CHIP_MAX_FREQUENCY_CHOICES{
    "484 MHz - Current Frontier", "500 MHz - Hardware Unlock",  "525 MHz - Manual Probe",
    "550 MHz - Manual Probe",     "600 MHz - Extreme Manual",   "650 MHz - Extreme Manual",
    "700 MHz - Hardware Unlock",  "775 MHz - Hardware Unlock",  "850 MHz - Hardware Unlock",
    "950 MHz - Hardware Unlock",  "1050 MHz - Hardware Unlock", "1150 MHz - Hardware Unlock",
    "1195 MHz - Source Maximum",
};

inline constexpr std::array<std::string_view, 5> PER_CHIP_STEP_CHOICES{
    "2 MHz", "4 MHz", "8 MHz", "12 MHz", "16 MHz",
};

inline constexpr std::array<std::string_view, 8> CORE_VOLTAGE_CHOICES{
    "3314 mV - Minimum Direct",       "3470 mV - Efficient",  "3600 mV - Balanced",   "3652 mV - Strong",
    "3704 mV - Stock High Reference", "3730 mV - Unsafe Lab", "3756 mV - Unsafe Lab", "3782 mV - Experimental Max",
};

// Neither sorted by clock nor by length: the dropdown shows them in this order.
inline constexpr std::array<std::string_view, 14> AUTOTUNE_SWEEP_CHOICES{
    "432,436,440,448 - Balanced Sweep",
    "432,436 - Conservative Sweep",
    "436,440,444,448 - OC Sweep",
    "432,436,440,448,456 - Extended Sweep",
    "456,460,464,468,472 - High Validation Sweep",
    "472,476,480 - Frontier Sweep",
    "472,476,480,484 - Error Limit Sweep",
    "500,525,550 - Hardware Unlock Sweep",
    "550,600,650 - Hardware Unlock Sweep",
    "650,700,775 - Hardware Unlock Sweep",
    "850,950,1050 - Hardware Unlock Sweep",
    "1195 - Source Maximum Probe",
    "432,436,440,448,456,460,464,468,472 - Full Validation Sweep",
    "432,436,440,448,456,460,464,468,472,476,480,484 - Full Frontier Sweep",
};

inline constexpr std::array<std::string_view, 7> TEMPERATURE_TARGET_CHOICES{
    "80,83,85 - Hot Efficiency Sweep",
    "78,80,83 - Balanced Sweep",
    "80,81,82,83 - Hot Stability Sweep",
    "75,80,85 - Wide Sweep",
    "80 - Fixed 80 C",
    "83 - Fixed 83 C",
    "85 - Fixed 85 C",
};

inline constexpr std::array<std::string_view, 9> TARGET_TEMP_CHOICES{
    "75 C", "78 C", "80 C", "81 C", "82 C", "83 C", "85 C", "88 C", "90 C",
};

inline constexpr std::array<std::string_view, 5> DEADBAND_CHOICES{"1 C", "1.5 C", "2 C", "3 C", "5 C"};

inline constexpr std::array<std::string_view, 6> POLLING_CHOICES{
    "1 sec", "2 sec", "5 sec", "10 sec", "30 sec", "60 sec",
};

inline constexpr std::array<std::string_view, 5> FAN_STEP_CHOICES{"1%", "2%", "3%", "5%", "10%"};

// Every 5 percent from 20 to 100.
inline constexpr std::array<std::string_view, 17> FAN_SPEED_CHOICES{
    "20%", "25%", "30%", "35%", "40%", "45%", "50%", "55%",  "60%",
    "65%", "70%", "75%", "80%", "85%", "90%", "95%", "100%",
};

inline constexpr std::array<std::string_view, 6> MINUTE_CHOICES{
    "1 min", "3 min", "5 min", "10 min", "15 min", "30 min",
};

inline constexpr std::array<std::string_view, 5> DISCORD_SUMMARY_CHOICES{
    "5 min", "10 min", "15 min", "30 min", "60 min",
};

inline constexpr std::array<std::string_view, 5> LOG_RETENTION_CHOICES{
    "15 min", "30 min", "60 min", "120 min", "240 min",
};

inline constexpr std::array<std::string_view, 5> SPEAKER_VOLUME_CHOICES{
    "Muted - 0", "Quiet - 25", "Medium - 50", "Loud - 75", "Max - 100",
};

inline constexpr std::array<std::string_view, 3> UI_SIZE_CHOICES{"Compact", "Comfortable", "Large"};

// Position h is the 12-hour label of hour h.
inline constexpr std::array<std::string_view, 24> HOUR_CHOICES{
    "12 AM", "1 AM", "2 AM", "3 AM", "4 AM", "5 AM", "6 AM", "7 AM", "8 AM", "9 AM", "10 AM", "11 AM",
    "12 PM", "1 PM", "2 PM", "3 PM", "4 PM", "5 PM", "6 PM", "7 PM", "8 PM", "9 PM", "10 PM", "11 PM",
};

// Position = slot number.
inline constexpr std::array<std::string_view, 8> POOL_SLOT_CHOICES{
    "Pool 0 - Primary", "Pool 1 - Backup 1", "Pool 2 - Backup 2", "Pool 3 - Extra",
    "Pool 4 - Extra",   "Pool 5 - Extra",    "Pool 6 - Extra",    "Pool 7 - Extra",
};

inline constexpr std::array<std::string_view, 4> POOL_COMMAND_STYLE_CHOICES{
    "Auto - Nano/Q Slot",
    "Vuzizo Slot",
    "Ulvo REST / 8 Pool",
    "Legacy Single",
};

inline constexpr std::array<std::string_view, 2> POOL_MODE_CHOICES{"Failover", "Dual / Weighted Mining"};

inline constexpr std::array<std::string_view, 3> POOL_PROTOCOL_CHOICES{
    "Stratum V1",
    "Stratum V1 TLS",
    "Stratum V2",
};

// The keys of LED_RGB in order, then "Custom" for the user's own colour.
inline constexpr std::array<std::string_view, 18> LED_COLOR_CHOICES{
    "Red", "Orange", "Amber",  "Gold",   "Yellow", "Lime",    "Green", "Mint",  "Cyan",
    "Sky", "Blue",   "Indigo", "Violet", "Purple", "Magenta", "Pink",  "White", "Custom",
};

inline constexpr PresetMap<Rgb, 17> LED_RGB{{{
    {"Red", {255, 0, 40}},
    {"Orange", {255, 80, 0}},
    {"Amber", {255, 130, 0}},
    {"Gold", {255, 190, 30}},
    {"Yellow", {255, 235, 0}},
    {"Lime", {120, 255, 0}},
    {"Green", {0, 255, 120}},
    {"Mint", {0, 255, 190}},
    {"Cyan", {0, 220, 255}},
    {"Sky", {0, 150, 255}},
    {"Blue", {0, 90, 255}},
    {"Indigo", {65, 80, 255}},
    {"Violet", {130, 70, 255}},
    {"Purple", {155, 70, 255}},
    {"Magenta", {255, 0, 220}},
    {"Pink", {255, 70, 180}},
    {"White", {255, 255, 255}},
}}};

// Dropdown order; the codes (LED_EFFECT_VALUES) follow another order.
inline constexpr std::array<std::string_view, 5> LED_EFFECT_CHOICES{"Solid", "Flash", "Breathe", "Loop", "Off"};

inline constexpr PresetMap<int, 5> LED_EFFECT_VALUES{{{
    {"Off", 0},
    {"Solid", 1},
    {"Flash", 2},
    {"Breathe", 3},
    {"Loop", 4},
}}};

// The colour of "Blue": the custom colour used when a colour text is unusable.
inline constexpr std::string_view FALLBACK_LED_HEX = "#005AFF";

// ---- Label readers ----
// A number is taken as it is; a text gives its first number ("-?\d+(?:\.\d+)?", no
// exponent) or throws std::invalid_argument "no numeric value in '<text>'".

double first_number(double value);
double first_number(std::string_view value);
// first_number rounded half to even; infinities saturate. A NaN number throws
// std::invalid_argument, since it has no integer.
std::int64_t first_int(double value);
std::int64_t first_int(std::string_view value);
// The text before the first " - ", trimmed.
std::string csv_prefix(std::string_view value);
// A number: cut toward zero, then modulo 24. A text: "7 PM", "12am" and the like give the
// hour 0..23 ("invalid hour label '<text>'" for an hour outside 1..12); any other text
// gives first_int of it, without the modulo.
std::int64_t parse_hour_choice(double value);
std::int64_t parse_hour_choice(std::string_view value);

// ---- Label builders ----

std::string frequency_choice(std::int64_t base_mhz);
std::string per_chip_max_frequency_choice(std::int64_t base_mhz);
std::string per_chip_step_choice(std::int64_t step_mhz);
std::string temperature_choice(double value);
// The label of `choices` whose CSV part equals the compacted value, else the compacted value.
std::string csv_choice(std::string_view value, LabelList choices);
std::string percent_choice(std::int64_t value);
std::string seconds_choice(std::int64_t value);
std::string minutes_choice(std::int64_t value);
std::string log_retention_choice(std::int64_t value);
std::string speaker_volume_choice(std::int64_t value);
std::string hour_choice(std::int64_t value);
std::string pool_slot_choice(std::int64_t value);

// ---- Normalisers (never fail; each has a fixed fallback) ----

std::string normalize_led_color(std::string_view value);
std::string normalize_led_effect(std::string_view value);
std::string normalize_ui_size(std::string_view value);
std::string normalize_pool_command_style(std::string_view value);
std::string normalize_pool_mode(std::string_view value);
std::string normalize_led_hex(std::string_view value);

// ---- LED colour arithmetic ----

Rgb rgb_from_led_hex(std::string_view value);
std::string rgb_to_hex(int red, int green, int blue);
// Fully saturated, full-brightness colour of a hue in degrees (any value; a hue that is
// not a number gives the fallback colour).
std::string led_hex_from_hue(double hue);
// The hue 0..359 of a colour text.
int hue_from_led_hex(std::string_view value);
Rgb resolve_led_rgb(std::string_view color_name, std::string_view custom_hex = FALLBACK_LED_HEX);
std::string resolve_led_hex(std::string_view color_name, std::string_view custom_hex = FALLBACK_LED_HEX);

}  // namespace quillmont
