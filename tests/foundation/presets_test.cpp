/*
 * Checks the label tables, readers, builders, normalisers and LED colour functions of the presets
 * header as plain values, with no shared fixture. The cases follow a label in both directions:
 * readers such as first_int turn its text into a number, and builders such as frequency_choice
 * look that number up in a table to give the label back. The exact table tests come first because
 * the round-trip loops further down take their inputs from the same tables. Most tests are tables
 * of input and expected output, so a new edge case is usually one more row.
 */
#include "foundation/presets.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_locale.hpp"

namespace quillmont {
namespace {

// Copies the labels into owned strings so a whole list can be compared in one EXPECT_EQ against a
// vector literal, which also prints both sides on a mismatch.
std::vector<std::string> as_strings(LabelList list) { return {list.begin(), list.end()}; }

// Runs the call and gives back the text of its std::invalid_argument. A call that throws nothing
// yields "(no error)", which then shows up in the failed comparison, while an exception of another
// type passes through and fails the test.
std::string error_of(const auto& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- Tables ----

TEST(PresetTables, SizesEndsAndSpotRows) {
    struct Case {
        LabelList list;
        std::size_t size;
        std::string_view first, last;
    };
    // Size, first and last label together catch a row added, dropped or moved at either end; a
    // change in the middle is only seen by the spot checks after the loop. Editing a table
    // therefore means editing its row here too.
    const Case cases[] = {
        {FREQUENCY_BASE_CHOICES, 25, "432 MHz - Stock High", "1195 MHz - Source Maximum"},
        {PER_CHIP_MAX_FREQUENCY_CHOICES, 13, "484 MHz - Current Frontier", "1195 MHz - Source Maximum"},
        {PER_CHIP_STEP_CHOICES, 5, "2 MHz", "16 MHz"},
        {CORE_VOLTAGE_CHOICES, 8, "3314 mV - Minimum Direct", "3782 mV - Experimental Max"},
        {AUTOTUNE_SWEEP_CHOICES, 14, "432,436,440,448 - Balanced Sweep",
         "432,436,440,448,456,460,464,468,472,476,480,484 - Full Frontier Sweep"},
        {TEMPERATURE_TARGET_CHOICES, 7, "80,83,85 - Hot Efficiency Sweep", "85 - Fixed 85 C"},
        {TARGET_TEMP_CHOICES, 9, "75 C", "90 C"},
        {DEADBAND_CHOICES, 5, "1 C", "5 C"},
        {POLLING_CHOICES, 6, "1 sec", "60 sec"},
        {FAN_STEP_CHOICES, 5, "1%", "10%"},
        {FAN_SPEED_CHOICES, 17, "20%", "100%"},
        {MINUTE_CHOICES, 6, "1 min", "30 min"},
        {DISCORD_SUMMARY_CHOICES, 5, "5 min", "60 min"},
        {LOG_RETENTION_CHOICES, 5, "15 min", "240 min"},
        {SPEAKER_VOLUME_CHOICES, 5, "Muted - 0", "Max - 100"},
        {UI_SIZE_CHOICES, 3, "Compact", "Large"},
        {HOUR_CHOICES, 24, "12 AM", "11 PM"},
        {POOL_SLOT_CHOICES, 8, "Pool 0 - Primary", "Pool 7 - Extra"},
        {POOL_COMMAND_STYLE_CHOICES, 4, "Auto - Nano/Q Slot", "Legacy Single"},
        {POOL_MODE_CHOICES, 2, "Failover", "Dual / Weighted Mining"},
        {POOL_PROTOCOL_CHOICES, 3, "Stratum V1", "Stratum V2"},
        {LED_COLOR_CHOICES, 18, "Red", "Custom"},
        {LED_EFFECT_CHOICES, 5, "Solid", "Off"},
    };
    for (const auto& c : cases) {
        // Rows are told apart in failure output by their first label, since the assertions below
        // share the same lines.
        SCOPED_TRACE(std::string(c.first));
        // ASSERT rather than EXPECT: it leaves the test before front() or back() can be called on
        // a list that turned out empty.
        ASSERT_EQ(c.list.size(), c.size);
        EXPECT_EQ(c.list.front(), c.first);
        EXPECT_EQ(c.list.back(), c.last);
    }
    EXPECT_EQ(as_strings(DEADBAND_CHOICES), (std::vector<std::string>{"1 C", "1.5 C", "2 C", "3 C", "5 C"}));
    EXPECT_EQ(as_strings(POOL_COMMAND_STYLE_CHOICES),
              (std::vector<std::string>{"Auto - Nano/Q Slot", "Vuzizo Slot", "Ulvo REST / 8 Pool", "Legacy Single"}));
    EXPECT_EQ(FREQUENCY_BASE_CHOICES[11], "484 MHz - Error Limit Probe");
    EXPECT_EQ(PER_CHIP_MAX_FREQUENCY_CHOICES[2], "525 MHz - Manual Probe");
    EXPECT_EQ(AUTOTUNE_SWEEP_CHOICES[11], "1195 - Source Maximum Probe");
    EXPECT_EQ(TEMPERATURE_TARGET_CHOICES[2], "80,81,82,83 - Hot Stability Sweep");
}

TEST(PresetTables, GeneratedListsFollowTheirRules) {
    // Seventeen entries in steps of five: index 0 gives 20%, index 16 gives 20 + 80 = 100%.
    for (std::size_t i = 0; i < FAN_SPEED_CHOICES.size(); ++i)
        EXPECT_EQ(FAN_SPEED_CHOICES[i], std::to_string(20 + 5 * i) + "%");
    // The formula maps 24 hours onto a 12-hour clock without a zero: hour 0 gives 11 % 12 + 1 = 12
    // AM, hour 13 gives 24 % 12 + 1 = 1 PM.
    for (int h = 0; h < 24; ++h)
        EXPECT_EQ(HOUR_CHOICES[static_cast<std::size_t>(h)],
                  std::to_string((h + 11) % 12 + 1) + (h < 12 ? " AM" : " PM"));
    // Noon and the hour after it are also pinned as literals, so a slip in the formula above
    // cannot hide a wrong label there.
    EXPECT_EQ(HOUR_CHOICES[12], "12 PM");
    EXPECT_EQ(HOUR_CHOICES[13], "1 PM");
}

TEST(PresetTables, LedTablesAgreeWithTheColourAndEffectLists) {
    // One entry fewer than the colour list, whose last label "Custom" has no fixed RGB value. The
    // assertion also keeps the index in the next loop within that list.
    ASSERT_EQ(LED_RGB.size(), 17u);
    std::size_t i = 0;
    // Compares by position, so iterating the table must yield the colours in the order of the
    // list, not sorted by name.
    for (const auto& [name, rgb] : LED_RGB) EXPECT_EQ(name, LED_COLOR_CHOICES[i++]);
    EXPECT_FALSE(LED_RGB.contains("Custom"));
    EXPECT_FALSE(LED_RGB.contains("red"));  // lookup is case-sensitive
    EXPECT_EQ(LED_RGB.at("Red"), (Rgb{255, 0, 40}));
    EXPECT_EQ(LED_RGB.at("Blue"), (Rgb{0, 90, 255}));
    EXPECT_EQ(LED_RGB.at("Indigo"), (Rgb{65, 80, 255}));
    EXPECT_THROW(LED_RGB.at("Custom"), std::out_of_range);

    const std::vector<std::pair<std::string_view, int>> codes{
        {"Off", 0}, {"Solid", 1}, {"Flash", 2}, {"Breathe", 3}, {"Loop", 4}};
    // The parentheses matter: with braces, the deduced vector would hold the two iterators instead
    // of the entries between them.
    EXPECT_EQ(std::vector(LED_EFFECT_VALUES.begin(), LED_EFFECT_VALUES.end()), codes);
    // Only membership is checked, because the orders differ: the list starts with "Solid" and ends
    // with "Off", while the codes start with "Off" at 0.
    for (std::string_view effect : LED_EFFECT_CHOICES) EXPECT_TRUE(LED_EFFECT_VALUES.contains(effect));
}

// Every colour of the table written as hex, as the table's documentation gives it.
TEST(PresetTables, LedColoursAsHex) {
    const std::vector<std::string> expected{"#FF0028", "#FF5000", "#FF8200", "#FFBE1E", "#FFEB00", "#78FF00",
                                            "#00FF78", "#00FFBE", "#00DCFF", "#0096FF", "#005AFF", "#4150FF",
                                            "#8246FF", "#9B46FF", "#FF00DC", "#FF46B4", "#FFFFFF"};
    std::vector<std::string> actual;
    // Goes through resolve_led_hex by name instead of formatting rgb directly, so both the name
    // lookup and the hex formatting are covered. Red's (255, 0, 40) must come out as #FF0028.
    for (const auto& [name, rgb] : LED_RGB) actual.push_back(resolve_led_hex(name));
    EXPECT_EQ(actual, expected);
}

// ---- Label readers ----

TEST(LabelReaders, FirstNumberOfTexts) {
    // These rows fix the number grammar: an optional minus, at least one digit, then an optional
    // fraction. A digit must come before the point, so ".5" reads as 5, and exponents are not
    // read, so "1e3" stops at 1. Text may stand directly before the sign, as in "x-3.25y".
    const std::pair<std::string_view, double> cases[] = {
        {"432 MHz - Stock High", 432.0},
        {"1.5 C", 1.5},
        {"Muted - 0", 0.0},
        {"-12 C", -12.0},
        {".5", 5.0},
        {"1e3", 1.0},
        {"x-3.25y", -3.25},
        {"3. C", 3.0},
        {"\u0664\u0663\u0662 MHz", 432.0},  // Arabic-Indic digits match \d
        {"\xff\xfe 7 C", 7.0},              // invalid UTF-8 before the number
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(first_number(text), expected) << text;
    // 400 nines exceed the largest double, about 1.8e308; the reader answers infinity instead of
    // throwing.
    EXPECT_EQ(first_number(std::string(400, '9')), std::numeric_limits<double>::infinity());
    // Numbers and booleans are accepted as well as text and come back as their numeric value.
    EXPECT_EQ(first_number(2.75), 2.75);
    EXPECT_EQ(first_number(true), 1.0);
}

TEST(LabelReaders, FirstIntRoundsHalfToEvenAndSaturates) {
    // Ties go to the even neighbour, so 2.5 becomes 2 but 3.5 becomes 4. Rounding halves away from
    // zero would break the first and third rows.
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {"2.5 C", 2}, {"3.5 C", 4}, {"-2.5", -2}, {"436 MHz - Verified Gentle OC", 436}, {"0.49999", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(first_int(text), expected) << text;
    // Out-of-range values must be clamped before the conversion, since casting a double that does
    // not fit in an integer is undefined behaviour in C++. Here the text first reads as infinity
    // and then becomes the int64 maximum.
    EXPECT_EQ(first_int(std::string(400, '9')), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(first_int(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(first_int(6.5), 6);
}

TEST(LabelReaders, ErrorsQuoteTheArgument) {
    // The argument is shown in single quotes, or in double quotes when it contains an apostrophe.
    // Tabs and newlines appear as escapes, and an invalid byte is replaced by U+FFFD, the three
    // bytes EF BF BD. "nan" and "inf" are rejected as text because they hold no digits.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Custom", "no numeric value in 'Custom'"},     {"", "no numeric value in ''"},
        {"it's", "no numeric value in \"it's\""},       {"nan", "no numeric value in 'nan'"},
        {"inf", "no numeric value in 'inf'"},           {"a\tb\n", "no numeric value in 'a\\tb\\n'"},
        {"\xff", "no numeric value in '\xef\xbf\xbd'"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(error_of([&] { first_number(text); }), message);
        EXPECT_EQ(error_of([&] { first_int(text); }), message);
    }
    // A numeric NaN cannot become an integer, so it throws as well; being a number, it is printed
    // without quotes.
    EXPECT_EQ(error_of([] { first_int(std::nan("")); }), "no numeric value in nan");
}

TEST(LabelReaders, CsvPrefix) {
    // The text is cut at the first " - " and trimmed, so "a - b - c" leaves "a". The spaces are
    // part of the separator, which is why "x-y" stays whole, and trimming covers the no-break
    // space too.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"80,83,85 - Hot Efficiency Sweep", "80,83,85"},
        {"  432,436  ", "432,436"},
        {"a - b - c", "a"},
        {"x-y", "x-y"},
        {"\u00a0 5 - x", "5"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(csv_prefix(text), expected) << text;
}

TEST(LabelReaders, ParseHourChoiceOfTexts) {
    // Text that is entirely an hour plus AM or PM, in either case and with optional white space,
    // is converted to 0 to 23. Other text falls back to the first number found: "7:30 PM" gives 7,
    // not 19, and "25" and "-1" come back without being wrapped into a day.
    const std::
        pair<std::string_view, std::int64_t>
            cases
                [] =
                    {
                        {"12 AM", 0},    {"1 AM", 1},      {"11 AM", 11},  {"12 PM", 12}, {"1 PM", 13},
                        {"11 PM", 23},   {" 7 pm ", 19},   {"12am", 0},    {"07 PM", 19}, {"7\u3000PM", 19},
                        {"19", 19},      {"25", 25},       {"7:30 PM", 7}, {"hour 3", 3}, {"-1", -1},
                        {"7\x1cPM", 19}, {"7\u180ePM", 7},  // the white space trim removes, no other
                    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_hour_choice(text), expected) << text;
    // An hour outside 1 to 12 with AM or PM is an error and does not fall back to the bare number.
    // The message quotes the argument before trimming, as the leading space in ' 00 pm' shows.
    EXPECT_EQ(error_of([] { parse_hour_choice("13 PM"); }), "invalid hour label '13 PM'");
    EXPECT_EQ(error_of([] { parse_hour_choice("0 AM"); }), "invalid hour label '0 AM'");
    EXPECT_EQ(error_of([] { parse_hour_choice(" 00 pm"); }), "invalid hour label ' 00 pm'");
    EXPECT_EQ(error_of([] { parse_hour_choice("noon"); }), "no numeric value in 'noon'");
}

TEST(LabelReaders, ParseHourChoiceOfNumbers) {
    // Unlike text, numbers are truncated toward zero and then wrapped into 0 to 23. So -0.5
    // becomes 0, where rounding down would give -1 and then 23; -1 wraps to 23 and 49 to 1.
    const std::pair<double, std::int64_t> cases[] = {
        {0, 0}, {23, 23}, {24, 0}, {-1, 23}, {7.9, 7}, {-0.5, 0}, {-24.5, 0}, {49, 1},
    };
    for (const auto& [number, expected] : cases) EXPECT_EQ(parse_hour_choice(number), expected) << number;
    // Only the absence of an exception is required for infinity; the hour it yields is left open.
    // NaN, by contrast, must throw.
    EXPECT_NO_THROW(parse_hour_choice(std::numeric_limits<double>::infinity()));
    EXPECT_THROW(parse_hour_choice(std::nan("")), std::invalid_argument);
}

// ---- Label builders ----

TEST(LabelBuilders, LeadingNumberMatchesOnlyTheWholeNumber) {
    EXPECT_EQ(frequency_choice(436), "436 MHz - Verified Gentle OC");
    EXPECT_EQ(frequency_choice(444), "444 MHz - Custom");
    // 43 is a prefix of "432 MHz" and "436 MHz", so comparing leading characters alone would
    // return a wrong table label.
    EXPECT_EQ(frequency_choice(43), "43 MHz - Custom");
    EXPECT_EQ(frequency_choice(-432), "-432 MHz - Custom");
    // 432 is in the base table but not in this one, which starts at 484, so each builder must
    // search its own list.
    EXPECT_EQ(per_chip_max_frequency_choice(432), "432 MHz - Custom");
    EXPECT_EQ(per_chip_max_frequency_choice(525), "525 MHz - Manual Probe");
    EXPECT_EQ(per_chip_step_choice(12), "12 MHz");
    EXPECT_EQ(per_chip_step_choice(1), "1 MHz");
    EXPECT_EQ(per_chip_step_choice(3), "3 MHz");
    EXPECT_EQ(temperature_choice(80.0), "80 C");
    EXPECT_EQ(temperature_choice(2.0), "2 C");
    EXPECT_EQ(temperature_choice(8.0), "8 C");
    EXPECT_EQ(temperature_choice(7.5), "7.5 C");
    EXPECT_EQ(temperature_choice(82.25), "82.25 C");
    // Temperatures are written with six significant digits and no trailing zeros, so large values
    // switch to exponent form.
    EXPECT_EQ(temperature_choice(1234567.0), "1.23457e+06 C");
    EXPECT_EQ(temperature_choice(std::nan("")), "nan C");
}

TEST(LabelBuilders, RoundTripsThroughTheForm) {
    // Reading a label's number and building a label from it must return the identical text, suffix
    // included. This holds only while no two labels in a table share a number, so a duplicate row
    // would fail here.
    for (std::string_view label : FREQUENCY_BASE_CHOICES) EXPECT_EQ(frequency_choice(first_int(label)), label);
    for (std::string_view label : PER_CHIP_MAX_FREQUENCY_CHOICES)
        EXPECT_EQ(per_chip_max_frequency_choice(first_int(label)), label);
    for (std::string_view label : PER_CHIP_STEP_CHOICES) EXPECT_EQ(per_chip_step_choice(first_int(label)), label);
    for (std::string_view label : TARGET_TEMP_CHOICES) EXPECT_EQ(temperature_choice(first_number(label)), label);
    for (std::string_view label : DEADBAND_CHOICES) EXPECT_EQ(temperature_choice(first_number(label)), label);
    for (std::string_view label : FAN_SPEED_CHOICES) EXPECT_EQ(percent_choice(first_int(label)), label);
    for (std::string_view label : POLLING_CHOICES) EXPECT_EQ(seconds_choice(first_int(label)), label);
    for (std::string_view label : MINUTE_CHOICES) EXPECT_EQ(minutes_choice(first_int(label)), label);
    for (std::string_view label : LOG_RETENTION_CHOICES) EXPECT_EQ(log_retention_choice(first_int(label)), label);
    // In these labels the number follows the name, and the dash in "Muted - 0" is a separator, not
    // a sign, because a space follows it.
    for (std::string_view label : SPEAKER_VOLUME_CHOICES) EXPECT_EQ(speaker_volume_choice(first_int(label)), label);
    for (std::string_view label : POOL_SLOT_CHOICES) EXPECT_EQ(pool_slot_choice(first_int(label)), label);
    // Sweep labels hold several numbers, so the round trip uses the whole list before " - "
    // instead of first_int.
    for (std::string_view label : AUTOTUNE_SWEEP_CHOICES)
        EXPECT_EQ(csv_choice(csv_prefix(label), AUTOTUNE_SWEEP_CHOICES), label);
    for (int h = 0; h < 24; ++h) EXPECT_EQ(parse_hour_choice(hour_choice(h)), h);
}

TEST(LabelBuilders, CsvChoiceCompactsItsValue) {
    struct Case {
        std::string_view value;
        LabelList choices;
        std::string_view expected;
    };
    // Items are split at commas, trimmed and rejoined with empty ones dropped, and the result is
    // then looked up: " 432, 436 ,," becomes "432,436" and finds its label. Without a match the
    // compacted text itself is returned. Order is kept, so "436, 432" matches nothing, and a
    // semicolon does not separate items.
    const Case cases[] = {
        {" 432, 436 ,,", AUTOTUNE_SWEEP_CHOICES, "432,436 - Conservative Sweep"},
        {"1195", AUTOTUNE_SWEEP_CHOICES, "1195 - Source Maximum Probe"},
        {"80 , 83,85", TEMPERATURE_TARGET_CHOICES, "80,83,85 - Hot Efficiency Sweep"},
        {"432,436", TEMPERATURE_TARGET_CHOICES, "432,436"},
        {"436, 432", AUTOTUNE_SWEEP_CHOICES, "436,432"},
        {"432;436", AUTOTUNE_SWEEP_CHOICES, "432;436"},
        {"", AUTOTUNE_SWEEP_CHOICES, ""},
        {" , ,", TEMPERATURE_TARGET_CHOICES, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_choice(c.value, c.choices), c.expected) << c.value;
}

TEST(LabelBuilders, UnitLabelsAndTablePositions) {
    EXPECT_EQ(percent_choice(5), "5%");
    EXPECT_EQ(percent_choice(0), "0%");  // below the brightness list, still a label
    EXPECT_EQ(seconds_choice(1), "1 sec");
    EXPECT_EQ(minutes_choice(7), "7 min");
    EXPECT_EQ(log_retention_choice(45), "45 min");
    EXPECT_EQ(speaker_volume_choice(50), "Medium - 50");
    EXPECT_EQ(speaker_volume_choice(0), "Muted - 0");
    EXPECT_EQ(speaker_volume_choice(100), "Max - 100");
    EXPECT_EQ(speaker_volume_choice(5), "Custom - 5");
    EXPECT_EQ(speaker_volume_choice(-25), "Custom - -25");
    // Hours wrap in both directions. The int64 minimum leaves remainder -8 when divided by 24,
    // which becomes 16, or 4 PM; negating that value first would overflow.
    const std::pair<std::int64_t, std::string_view> hours[] = {
        {0, "12 AM"}, {19, "7 PM"}, {-1, "11 PM"}, {25, "1 AM"}, {std::numeric_limits<std::int64_t>::min(), "4 PM"},
    };
    for (const auto& [value, label] : hours) EXPECT_EQ(hour_choice(value), label) << value;
    // Slots are clamped to 0 to 7 rather than wrapped: -3 gives the first label and 12 the last.
    const std::pair<std::int64_t, std::string_view> slots[] = {
        {-3, "Pool 0 - Primary"}, {0, "Pool 0 - Primary"}, {2, "Pool 2 - Backup 2"},
        {7, "Pool 7 - Extra"},    {12, "Pool 7 - Extra"},
    };
    for (const auto& [value, label] : slots) EXPECT_EQ(pool_slot_choice(value), label) << value;
}

// ---- Normalisers ----

struct NormaliserCase {
    // A plain function pointer lets one table drive all the normalisers, so each must keep exactly
    // this signature.
    std::string (*normalise)(std::string_view);
    std::string_view input;
    std::string_view expected;
};

TEST(Normalisers, BringFreeTextOntoTheVocabulary) {
    // Input is trimmed and compared without regard to case, and unknown text gets a default: Blue,
    // Solid, Compact, Failover or the Auto style. Inner spaces count, so "multi  pool" with two
    // spaces is not recognised. Command styles match on parts of the text, so precedence matters:
    // "rest" wins over "vuzizo", and "legacy" over "8". Hex values lose all leading # signs and
    // must then be exactly six hex digits.
    const NormaliserCase cases[] = {
        {normalize_led_color, "custom", "Custom"},
        {normalize_led_color, "", "Blue"},
        {normalize_led_color, "  sKY\t", "Sky"},
        {normalize_led_color, "MAGENTA", "Magenta"},
        {normalize_led_color, "sky blue", "Blue"},
        {normalize_led_color, "\u00e9red", "Blue"},
        {normalize_led_effect, "off", "Off"},
        {normalize_led_effect, "BREATHE", "Breathe"},
        {normalize_led_effect, "blink", "Solid"},
        {normalize_ui_size, " large ", "Large"},
        {normalize_ui_size, "huge", "Compact"},
        {normalize_pool_mode, "Dual/Weighted Mining", "Failover"},
        {normalize_pool_mode, " QUOTA ", "Dual / Weighted Mining"},
        {normalize_pool_mode, "Dual / Weighted Mining", "Dual / Weighted Mining"},
        {normalize_pool_mode, "multi pool", "Dual / Weighted Mining"},
        {normalize_pool_mode, "multi  pool", "Failover"},
        {normalize_pool_mode, "", "Failover"},
        {normalize_pool_command_style, "", "Auto - Nano/Q Slot"},
        {normalize_pool_command_style, "interest", "Ulvo REST / 8 Pool"},
        {normalize_pool_command_style, "vuzizo rest", "Ulvo REST / 8 Pool"},
        {normalize_pool_command_style, "Legacy 8", "Legacy Single"},
        {normalize_pool_command_style, " VUZIZO", "Vuzizo Slot"},
        {normalize_pool_command_style, "pool 8", "Ulvo REST / 8 Pool"},
        {normalize_pool_command_style, "ulvo", "Ulvo REST / 8 Pool"},
        {normalize_led_hex, "##00ff00", "#00FF00"},
        {normalize_led_hex, " 00ff00 ", "#00FF00"},
        {normalize_led_hex, "#abc", "#005AFF"},
        {normalize_led_hex, "# 00ff00", "#005AFF"},
        {normalize_led_hex, "#00ff00f", "#005AFF"},
        {normalize_led_hex, "#00fg00", "#005AFF"},
        {normalize_led_hex, "", "#005AFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.normalise(c.input), c.expected) << c.input;
    // Every canonical label must map to itself, so normalising a value twice is the same as once.
    // For command styles this also guards the order of the partial matches.
    for (std::string_view label : POOL_COMMAND_STYLE_CHOICES) EXPECT_EQ(normalize_pool_command_style(label), label);
    for (std::string_view label : POOL_MODE_CHOICES) EXPECT_EQ(normalize_pool_mode(label), label);
    for (std::string_view label : LED_COLOR_CHOICES) EXPECT_EQ(normalize_led_color(label), label);
    for (std::string_view label : LED_EFFECT_CHOICES) EXPECT_EQ(normalize_led_effect(label), label);
    for (std::string_view label : UI_SIZE_CHOICES) EXPECT_EQ(normalize_ui_size(label), label);
}

// ---- LED colour arithmetic ----

TEST(LedColours, HueToHex) {
    // Colours are fully saturated and the hue wraps at 360, so -30 means 330. For 219 the sector
    // position is 3.65, which leaves green at 0.35 * 255 = 89.25, written as 59.
    const std::pair<double, std::string_view> cases[] = {
        {0, "#FF0000"},    {30, "#FF8000"},     {60, "#FFFF00"},     {90, "#80FF00"},
        {120, "#00FF00"},  {180, "#00FFFF"},    {219, "#0059FF"},    {240, "#0000FF"},
        {300, "#FF00FF"},  {359, "#FF0004"},    {-30, "#FF0080"},    {360, "#FF0000"},
        {-120, "#0000FF"}, {720.25, "#FF0100"}, {-1e-20, "#FF0000"},  // wraps to exactly 360 before the sector is taken
    };
    for (const auto& [hue, hex] : cases) EXPECT_EQ(led_hex_from_hue(hue), hex) << hue;
    // NaN and infinity have no remainder modulo 360, so they take the default blue.
    EXPECT_EQ(led_hex_from_hue(std::nan("")), "#005AFF");
    EXPECT_EQ(led_hex_from_hue(std::numeric_limits<double>::infinity()), "#005AFF");
}

TEST(LedColours, HexToHue) {
    // The hue is rounded to whole degrees and then wrapped: #FF0001 lies at about 359.76, rounds
    // to 360 and must be reported as 0. Greys have no hue and give 0. Text that is not a colour is
    // read as the default #005AFF, hence 219, while a missing # is accepted.
    const std::pair<std::string_view, int> cases[] = {
        {"#FF0000", 0},   {"#00FF00", 120}, {"#0000FF", 240}, {"#FF00FF", 300}, {"#005AFF", 219},
        {"#FF0028", 351}, {"#808080", 0},   {"#FF0001", 0},   {"#FFFFFF", 0},   {"#000000", 0},
        {"garbage", 219}, {"", 219},        {"ffff00", 60},
    };
    for (const auto& [hex, hue] : cases) EXPECT_EQ(hue_from_led_hex(hex), hue) << hex;
    // One degree moves a channel by 255 / 60 = 4.25 steps, so rounding to whole steps shifts the
    // hue by about 0.12 degrees at most and each degree survives. The reverse does not hold:
    // #005AFF gives 219, which gives #0059FF.
    for (int h = 0; h < 360; ++h) EXPECT_EQ(hue_from_led_hex(led_hex_from_hue(h)), h) << h;
}

TEST(LedColours, ResolveNamesAndCustomColours) {
    EXPECT_EQ(rgb_from_led_hex("#0096ff"), (Rgb{0, 150, 255}));
    EXPECT_EQ(rgb_from_led_hex("nonsense"), (Rgb{0, 90, 255}));
    EXPECT_EQ(rgb_to_hex(0, 90, 255), "#005AFF");
    EXPECT_EQ(rgb_to_hex(1, 2, 3), "#010203");
    // Lookup here ignores case, unlike a direct lookup in LED_RGB.
    EXPECT_EQ(resolve_led_rgb("red"), (Rgb{255, 0, 40}));
    // The second argument counts only when the name is "Custom". An unknown name such as
    // "Chartreuse" ignores it and resolves to Blue, and a missing or malformed custom value gives
    // the same blue.
    EXPECT_EQ(resolve_led_rgb("Custom", "ff8000"), (Rgb{255, 128, 0}));
    EXPECT_EQ(resolve_led_hex("Sky"), "#0096FF");
    EXPECT_EQ(resolve_led_hex(" custom ", "ff8000"), "#FF8000");
    EXPECT_EQ(resolve_led_hex("Custom", "#12"), "#005AFF");
    EXPECT_EQ(resolve_led_hex("Custom"), "#005AFF");
    EXPECT_EQ(resolve_led_hex("Chartreuse", "#FF0000"), "#005AFF");
}

// Qt sets the C locale from the environment; the converters must read and write the same.
TEST(PresetsUnderLocale, DecimalCommaLocaleChangesNothing) {
    test::ScopedLocale locale(test::kDecimalCommaLocale);
    // Without the locale the checks below would run under the ordinary decimal point and prove
    // nothing, so the test is skipped instead of passing.
    if (!locale.active()) GTEST_SKIP() << test::kDecimalCommaLocale << " is not installed";
    EXPECT_EQ(first_number("1.5 C"), 1.5);
    // The comma must still end the number, although this locale uses it as the decimal sign.
    EXPECT_EQ(first_number("1,5 C"), 1.0);
    EXPECT_EQ(first_int("2.5 C"), 2);
    EXPECT_EQ(temperature_choice(first_number("1.5 C")), "1.5 C");
    EXPECT_EQ(temperature_choice(82.25), "82.25 C");
    EXPECT_EQ(parse_hour_choice(" 7 pm "), 19);
    EXPECT_EQ(led_hex_from_hue(219.0), "#0059FF");
    EXPECT_EQ(hue_from_led_hex("#005AFF"), 219);
    EXPECT_EQ(normalize_led_color("indigo"), "Indigo");
}

}  // namespace
}  // namespace quillmont
