/*
 * Checks the functions that turn miner readings, held as JSON values, into the dashboard's text.
 * Most tests are tables of an input and its exact output, with the input printed when a row fails.
 * The tables cover rounding, truncation, signs, numbers beyond 64 bits and readings that are
 * missing or unusable. Unusable input mostly shows as "--", while format_fan(),
 * format_temperature_entry(), round_slider() and the mismatch count throw std::invalid_argument.
 * The fixture sets the locale before each table, so the same expected text must hold in both.
 */
#include "desktop/dashboard/formatters.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_locale.hpp"

namespace quillmont {
namespace {

const Json kNull = nullptr;
const Json kNaN = std::numeric_limits<double>::quiet_NaN();
const Json kInf = std::numeric_limits<double>::infinity();
// Does not fit a signed 64-bit integer, and a double can only hold it rounded up by one. The
// tables use it to tell exact integer handling from a path through double.
const Json kUint64Max = std::numeric_limits<std::uint64_t>::max();

// Every table runs twice: in the C locale and in one with a decimal comma, as Qt sets it
// from the environment; neither reading nor writing may change.
class Formatters : public ::testing::TestWithParam<const char*> {
protected:
    // A null parameter leaves the locale alone. Where the named locale is not installed the test
    // is skipped, because a run without it would prove nothing about the decimal comma.
    void SetUp() override {
        if (GetParam() == nullptr) return;
        locale_.emplace(GetParam());
        if (!locale_->active()) GTEST_SKIP() << GetParam() << " is not installed";
    }

private:
    // Optional because the locale is known only once the parameter can be read; as a member it
    // stays alive for the whole test body.
    std::optional<test::ScopedLocale> locale_;
};

// The parameter is a pointer that may be null, so the suite names are spelled out here instead of
// being derived from the value.
INSTANTIATE_TEST_SUITE_P(Locales, Formatters, ::testing::Values(nullptr, test::kDecimalCommaLocale),
                         [](const auto& info) { return info.param == nullptr ? "CLocale" : "DecimalComma"; });

struct OneValue {
    Json value;
    std::string expected;
};

// Text is read as a number after blanks around it are dropped, and anything that is not a finite
// number gives "--". A negative value that rounds to zero keeps its sign, as -0.04 does.
TEST_P(Formatters, NumberRoundsTheStoredValueAndKeepsTheSignOfZero) {
    struct Case {
        Json value;
        std::string unit;
        int digits;
        std::string expected;
    };
    // "1,5" must stay unreadable even in the locale with a decimal comma. "1e400" is too large for
    // a double and counts as missing, just like infinity. An empty unit still leaves the blank
    // after the number, and the largest unsigned value ends in 616 instead of 615 because it
    // passes through a double.
    const std::vector<Case> cases = {
        {12.345, "TH/s", 1, "12.3 TH/s"},
        {12.345, "C", 0, "12 C"},
        {12.345, "TH/s", 3, "12.345 TH/s"},
        {0, "W", 1, "0.0 W"},
        {0.05, "TH/s", 1, "0.1 TH/s"},  // stored just above the tie
        {0.25, "TH/s", 1, "0.2 TH/s"},  // exact tie: even digit
        {2.5, "C", 0, "2 C"},
        {3.5, "C", 0, "4 C"},
        {-0.04, "TH/s", 1, "-0.0 TH/s"},
        {-1234.56, "W", 1, "-1234.6 W"},
        {"12.5", "C", 0, "12 C"},
        {" 12.5\t", "C", 1, "12.5 C"},
        {"+7", "V", 2, "7.00 V"},
        {true, "A", 1, "1.0 A"},
        {42, "", 1, "42.0 "},
        {1e20, "C", 0, "100000000000000000000 C"},
        {kUint64Max, "C", 0, "18446744073709551616 C"},
        {kNull, "W", 1, "--"},
        {"abc", "W", 1, "--"},
        {"1,5", "W", 1, "--"},
        {"", "W", 1, "--"},
        {Json::array(), "W", 1, "--"},
        {Json::object(), "W", 1, "--"},
        {kNaN, "W", 1, "--"},
        {kInf, "W", 1, "--"},
        {"nan", "W", 1, "--"},
        {"-inf", "W", 1, "--"},
        {"1e400", "W", 1, "--"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_number(c.value, c.unit, c.digits), c.expected) << c.value.dump() << " " << c.digits;
    // Leaving out the digits means one decimal; a negative count is a caller's error and throws.
    EXPECT_EQ(format_number(12.345, "TH/s"), "12.3 TH/s");
    EXPECT_THROW(format_number(1.0, "W", -1), std::invalid_argument);
}

// The fraction is dropped, not rounded, and no sign is left on a zero: -0.6 gives "0". Text has to
// be a number as a whole, so "12 a" is refused.
TEST_P(Formatters, IntCutsTowardZeroAndGroupsEveryDigit) {
    // 12345678901234567890 comes out ending in 567,168 because doubles of that size lie 2048 apart
    // and this is the nearest one.
    const std::vector<OneValue> cases = {
        {1234567.9, "1,234,567"},
        {-1234.5, "-1,234"},
        {0, "0"},
        {0.6, "0"},
        {-0.6, "0"},
        {true, "1"},
        {"123", "123"},
        {" 123.7 ", "123"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        // Beyond 64 bits the exact truncated value keeps its digits.
        {1e19, "10,000,000,000,000,000,000"},
        {-1e20, "-100,000,000,000,000,000,000"},
        {12345678901234567890ULL, "12,345,678,901,234,567,168"},
        {kNull, "--"},
        {"abc", "--"},
        {"12 a", "--"},
        {kNaN, "--"},
        {kInf, "--"},
        {"inf", "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_int(c.value), c.expected) << c.value.dump();
}

// The lengths run from 1 to 11 digits, so the leading group is seen with one, two and three
// digits. The negative row shows that the sign does not count as a digit when the commas are
// placed.
TEST_P(Formatters, IntGroupsNumbersOfEveryLength) {
    const std::vector<OneValue> cases = {
        {"12", "12"},
        {"12.7", "12"},
        {7, "7"},
        {98, "98"},
        {987, "987"},
        {9876, "9,876"},
        {98765, "98,765"},
        {987654, "987,654"},
        {9876543, "9,876,543"},
        {98765432, "98,765,432"},
        {-98765432, "-98,765,432"},
        {987654321, "987,654,321"},
        {9876543210, "9,876,543,210"},
        {98765432109, "98,765,432,109"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_int(c.value), c.expected) << c.value.dump();
}

// Cuts like format_int(), so 99.9 does not show as 100%, but writes no group commas: 1e20 is a 1
// with twenty plain zeros.
TEST_P(Formatters, PercentCutsTowardZero) {
    const std::vector<OneValue> cases = {
        {99.9, "99%"},
        {0, "0%"},
        {-0.5, "0%"},
        {-7.9, "-7%"},
        {"100", "100%"},
        {true, "1%"},
        {1e20, "100000000000000000000%"},
        {kNull, "--"},
        {"x", "--"},
        {kInf, "--"},
        {Json::array(), "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_percent(c.value), c.expected) << c.value.dump();
}

// 0.125 and 0.375 are exact in binary and so are true ties at two decimals. They go to the even
// digit, 0.12 and 0.38. Zero gets a plus, while -0.004 keeps its minus as "-0.00".
TEST_P(Formatters, SignedAlwaysWritesTheSign) {
    const std::vector<OneValue> cases = {
        {-0.25, "-0.25 C/min"}, {0, "+0.00 C/min"},     {-0.004, "-0.00 C/min"}, {1.5, "+1.50 C/min"},
        {0.125, "+0.12 C/min"}, {0.375, "+0.38 C/min"}, {"-2", "-2.00 C/min"},   {kNull, "--"},
        {"abc", "--"},          {kNaN, "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_signed(c.value, "C/min"), c.expected) << c.value.dump();
    EXPECT_EQ(format_signed(0, "W"), "+0.00 W");
}

// Either part may be missing, and the slash appears only when both are there. Whole numbers keep
// their exact digits here: the largest unsigned value ends in 615, where format_number() gives
// 616, and a 24-digit text passes unchanged. Numbers with a fraction are cut.
TEST_P(Formatters, FanShowsThePresentPartsAsWholeNumbers) {
    struct Case {
        Json percent, rpm;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {55, 3120, "55% / 3120 RPM"},
        {55.9, kNull, "55%"},
        {0, kNull, "0%"},
        {kNull, 3120, "3120 RPM"},
        {kNull, kNull, "--"},
        {-0.5, 0, "0% / 0 RPM"},
        {" 60 ", "3000", "60% / 3000 RPM"},
        {true, kNull, "1%"},
        {1e20, kNull, "100000000000000000000%"},
        {kUint64Max, kNull, "18446744073709551615%"},
        {kNull, "-123456789012345678901234", "-123456789012345678901234 RPM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_fan(c.percent, c.rpm), c.expected) << c.percent.dump() << " " << c.rpm.dump();

    // No guard: a present value that is no whole number is the caller's fault.
    const std::vector<std::pair<Json, Json>> bad = {
        {"55.5", kNull},        {"abc", kNull},       {kNaN, kNull},  {kInf, 1},
        {kNull, Json::array()}, {55, Json::object()}, {kNull, "1e3"},
    };
    // The text "55.5" throws although the number 55.9 is cut to 55: text has to be a whole number
    // already, and "1e3" does not count as one.
    for (const auto& [percent, rpm] : bad)
        EXPECT_THROW(format_fan(percent, rpm), std::invalid_argument) << percent.dump() << " " << rpm.dump();
}

// A part is shown by its type and not as a measured number: 1.0 keeps its ".0", true becomes
// "True" and text passes through. One missing part leaves "--" in its place, but two give a single
// "--".
TEST_P(Formatters, WorkProfileShowsEachPartsPlainText) {
    struct Case {
        Json mode, level;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {1, 2, "mode 1 / level 2"},           {1, kNull, "mode 1 / level --"},
        {0, 0, "mode 0 / level 0"},           {kNull, kNull, "--"},
        {kNull, 2, "mode -- / level 2"},      {"eco", 2.5, "mode eco / level 2.5"},
        {true, 1.0, "mode True / level 1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_work_profile(c.mode, c.level), c.expected) << c.mode.dump();
}

// The general form keeps six significant digits and drops zeros at the end, so 65.0 gives "65".
// 100000 still fits in six digits, whereas 1234567 turns into 1.23457e+06.
TEST_P(Formatters, TemperatureEntryAndSettingUseTheGeneralForm) {
    const std::vector<OneValue> entries = {
        {65.0, "65"},       {65.5, "65.5"}, {70, "70"}, {"72.25", "72.25"}, {1234567.0, "1.23457e+06"},
        {0.00001, "1e-05"}, {true, "1"},
    };
    for (const auto& c : entries) EXPECT_EQ(format_temperature_entry(c.value), c.expected) << c.value.dump();
    // The same bad values do not throw in format_setting(), which shows null and infinity as "--"
    // and other text as it stands.
    for (const Json& bad : {kNull, Json("abc"), kNaN, kInf, Json::array(), Json("nan")})
        EXPECT_THROW(format_temperature_entry(bad), std::invalid_argument) << bad.dump();

    // Text is first tried as a number: " 42 " becomes "42", and "nan" reads as a number that is
    // not finite and gives "--". Only text that is no number, such as "auto" or the empty string,
    // is shown unchanged. An array is written as compact JSON.
    const std::vector<OneValue> settings = {
        {27.0, "27"},
        {0.5, "0.5"},
        {55.25, "55.25"},
        {100000, "100000"},
        {1234567, "1.23457e+06"},
        {0, "0"},
        {0.00001, "1e-05"},
        {" 42 ", "42"},
        {true, "1"},
        {"auto", "auto"},
        {"", ""},
        {Json::array({1, 2}), "[1,2]"},
        {kNull, "--"},
        {kInf, "--"},
        {"nan", "--"},
    };
    for (const auto& c : settings) EXPECT_EQ(format_setting(c.value), c.expected) << c.value.dump();
}

// Ties go to the even neighbour, so 72.5 gives 72 and 73.5 gives 74; rounding up would give 73 for
// the first.
TEST_P(Formatters, RoundSliderGoesHalfToEven) {
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {72.5, 72}, {73.5, 74}, {72.49, 72}, {0.5, 0}, {1.5, 2}, {-0.5, 0}, {-1.5, -2}, {100.0, 100}, {0.0, 0},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(round_slider(value), expected) << value;
    // 1e19 is finite but above the largest signed 64-bit integer, about 9.22e18, so it has to be
    // refused before the conversion.
    for (const double bad : {kNaN.get<double>(), kInf.get<double>(), 1e19})
        EXPECT_THROW(round_slider(bad), std::invalid_argument) << bad;
}

// This overload reads the variable at the time of the call, so a later set() shows in the next
// result and the same range check applies. No text is read or written, so the test needs no locale
// runs.
TEST(RoundSlider, ReadsTheVariablesCurrentValue) {
    desktop::DoubleVar slider(72.5);
    EXPECT_EQ(round_slider(slider), 72);
    slider.set(73.5);
    EXPECT_EQ(round_slider(slider), 74);
    slider.set(std::numeric_limits<double>::infinity());
    EXPECT_THROW(round_slider(slider), std::invalid_argument);
}

// The suffix is chosen by the size of the value before rounding. 999995 is still below a million,
// so it is divided by 1000 and 999.995 rounds to "1000.00K" instead of moving on to M. P is the
// last suffix, so larger values just grow in front of it. Below 1000 the value is rounded to a
// whole number, and -0.4 keeps its sign as "-0".
TEST_P(Formatters, DifficultyClimbsTheSuffixLadderBeforeRounding) {
    const std::vector<OneValue> cases = {
        {1234567, "1.23M"},
        {0, "0"},
        {2.5, "2"},
        {3.5, "4"},
        {999.4, "999"},
        {999.5, "1,000"},  // stays below the first suffix, rounds up to four digits
        {-999.5, "-1,000"},
        {-0.4, "-0"},
        {1000, "1.00K"},
        {1005, "1.00K"},  // 1.005 is stored below the tie
        {999995, "1000.00K"},
        {-1500, "-1.50K"},
        {"1500", "1.50K"},
        {1e9, "1.00B"},
        {123456789012.0, "123.46B"},
        {1e12, "1.00T"},
        {1e15, "1.00P"},
        {1e18, "1000.00P"},
        {1e21, "1000000.00P"},
        {kNull, "--"},
        {"abc", "--"},
        {kNaN, "--"},
        {kInf, "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_difficulty(c.value), c.expected) << c.value.dump();
}

TEST_P(Formatters, EtaChoosesItsUnitBeforeRounding) {
    const std::vector<OneValue> cases = {
        {5400, "~1.5h avg"},
        {45, "~45s avg"},
        {0.4, "~0s avg"},
        {0.5, "~0s avg"},
        {1.5, "~2s avg"},
        {59.9, "~60s avg"},
        {60, "~1.0m avg"},
        {3599, "~60.0m avg"},
        {3600, "~1.0h avg"},
        {86399, "~24.0h avg"},
        {86400, "~1.0d avg"},
        {31557599, "~365.2d avg"},
        {31557600, "~1.0y avg"},
        {"5400", "~1.5h avg"},
        {0, "--"},
        {-3, "--"},
        {kNull, "--"},
        {"abc", "--"},
        {kInf, "--"},
        {kNaN, "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_eta(c.value), c.expected) << c.value.dump();
}

// The value is first cut to whole seconds and then divided with floor, so only the days can be
// negative. -5 is day -1 plus 86395 seconds, hence "-1d 23h 59m". Seconds are left out once the
// days are not zero, and minutes and seconds are written even when they are zero.
TEST_P(Formatters, DurationFloorDividesIntoItsUnits) {
    // Sizes beyond 64 bits need an exact remainder: 1e20 leaves 35200 seconds after its whole
    // days, which is 9h 46m. The number 12.9 is cut to 12, while the text "12.5" is refused.
    const std::vector<OneValue> cases = {
        {93784, "1d 2h 3m"},
        {7384, "2h 3m 4s"},
        {86399, "23h 59m 59s"},
        {86400, "1d 0h 0m"},
        {3600, "1h 0m 0s"},
        {60, "1m 0s"},
        {42, "0m 42s"},
        {0, "0m 0s"},
        {"125", "2m 5s"},
        {12.9, "0m 12s"},
        {-0.5, "0m 0s"},
        {true, "0m 1s"},
        {-5, "-1d 23h 59m"},
        {-86400, "-1d 0h 0m"},
        {-86401, "-2d 23h 59m"},
        {1e20, "1157407407407407d 9h 46m"},
        {kUint64Max, "213503982334601d 7h 0m"},
        {std::numeric_limits<std::int64_t>::min(), "-106751991167301d 8h 29m"},
        {"-100000000000000000000", "-1157407407407408d 14h 13m"},
        {"12.5", "--"},
        {kNull, "--"},
        {"abc", "--"},
        {kInf, "--"},
        {kNaN, "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.value), c.expected) << c.value.dump();
}

// A null argument leaves its key out of the row, so the tables test a missing reading and not a
// stored null.
Json chip(const Json& index, const Json& temperature, const Json& work) {
    Json row = Json::object();
    if (!index.is_null()) row["index"] = index;
    if (!temperature.is_null()) row["temperature_c"] = temperature;
    if (!work.is_null()) row["matching_work"] = work;
    return row;
}

// Hot, cool and low work are picked separately, and the first row wins a tie: chips 1 and 2 are
// both at 71.5, so the hot one is #1. A part without a reading is left out, and a row without an
// index is named "#--".
TEST_P(Formatters, ChipBalanceTakesTheFirstRowOfATie) {
    // Temperatures round to the even degree on a tie, 72.5 to 72 and 73.5 to 74. Booleans count as
    // the numbers 1 and 0, whereas numeric text, NaN and infinity do not count as readings.
    const std::vector<OneValue> cases = {
        {Json::array({chip(0, 68.4, 1520), chip(1, 71.5, 1498), chip(2, 71.5, 1510)}),
         "Hot #1 72C | Cool #0 68C | Low work #1"},
        {Json::array({chip(0, 72.5, kNull), chip(1, 73.5, kNull)}), "Hot #1 74C | Cool #0 72C"},
        {Json::array({chip(0, 70, 5), chip(1, 65, 3), chip(2, 65, 3), chip(3, 70, 9)}),
         "Hot #0 70C | Cool #1 65C | Low work #1"},
        {Json::array({chip(4, kNull, 10)}), "Low work #4"},
        {Json::array({chip(0, kNull, kNull), chip(1, kNull, kNull)}), "--"},
        // Only numbers count as readings; rows that are not maps are skipped.
        {Json::array({chip(0, "90", 1), chip(1, 60, "0")}), "Hot #1 60C | Cool #1 60C | Low work #0"},
        {Json::array({5, "x", chip(3, 61.5, kNull)}), "Hot #3 62C | Cool #3 62C"},
        {Json::array({chip(0, true, false)}), "Hot #0 1C | Cool #0 1C | Low work #0"},
        {Json::array({chip(0, kNaN, kInf), chip(1, 50, 7)}), "Hot #1 50C | Cool #1 50C | Low work #1"},
        {Json::array({chip(kNull, 60, kNull)}), "Hot #-- 60C | Cool #-- 60C"},
        {Json::array({chip("A1", 60, kNull)}), "Hot #A1 60C | Cool #A1 60C"},
        {Json::array({1, kNull, "a"}), "--"},
        {Json::array(), "--"},
        {kNull, "--"},
        {Json::object({{"index", 0}, {"temperature_c", 60}}), "--"},
        {"chips", "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_chip_balance(c.value), c.expected) << c.value.dump();
}

// A mismatch count of at least 1 wins over everything else. Otherwise an expected profile is shown
// behind "Verified" or the status, and without a profile the status stands alone, even when the
// frequency is marked as verified. An empty or zero status falls back to "Idle", and an empty or
// zero profile counts as missing.
TEST_P(Formatters, FrequencyCheckPrefersMismatchThenVerifiedThenStatus) {
    // The count is cut to a whole number before it is tested, so 2.7 shows as 2 and 0.5 counts as
    // no mismatch and lets "Verified" through.
    const std::vector<OneValue> cases = {
        {{{"frequency_mismatch_count", 2}, {"observed_frequency_profile", 525}}, "Mismatch 2: 525"},
        {{{"frequency_mismatch_count", 2}}, "Mismatch 2: --"},
        {{{"frequency_mismatch_count", 2}, {"observed_frequency_profile", 0}}, "Mismatch 2: --"},
        {{{"frequency_mismatch_count", "3"}, {"observed_frequency_profile", "525/525/500/500"}},
         "Mismatch 3: 525/525/500/500"},
        {{{"frequency_mismatch_count", 2.7}, {"observed_frequency_profile", 525}}, "Mismatch 2: 525"},
        {{{"frequency_mismatch_count", "123456789012345678901234"}}, "Mismatch 123456789012345678901234: --"},
        {{{"frequency_mismatch_count", 0}, {"frequency_verified", true}, {"expected_frequency_profile", 500}},
         "Verified: 500"},
        {{{"frequency_mismatch_count", 0.5}, {"frequency_verified", true}, {"expected_frequency_profile", 500}},
         "Verified: 500"},
        {{{"frequency_verified", "yes"}, {"expected_frequency_profile", 500.0}}, "Verified: 500.0"},
        {{{"frequency_verified", false}, {"expected_frequency_profile", 500}}, "Idle: 500"},
        {{{"frequency_status", "Checking"}, {"expected_frequency_profile", 500}}, "Checking: 500"},
        {{{"frequency_status", ""}, {"expected_frequency_profile", 500}}, "Idle: 500"},
        {{{"frequency_status", 0}, {"expected_frequency_profile", 500}}, "Idle: 500"},
        {{{"frequency_verified", true}}, "Idle"},
        {{{"frequency_status", "Checking"}, {"frequency_verified", true}}, "Checking"},
        {{{"frequency_status", "Done"}, {"expected_frequency_profile", ""}}, "Done"},
        {{{"frequency_verified", true}, {"expected_frequency_profile", 0}}, "Idle"},
        {{{"frequency_mismatch_count", kNull}, {"expected_frequency_profile", 500}}, "Idle: 500"},
        {Json::object(), "Idle"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_frequency_check(c.value), c.expected) << c.value.dump();

    // A count that is present but unreadable throws instead of passing as no mismatch. "2.5" fails
    // as text, although the number 2.7 is cut.
    for (const Json& count : {Json("abc"), Json("2.5"), Json::array({1}), kNaN}) {
        const Json payload = {{"frequency_mismatch_count", count}};
        EXPECT_THROW(format_frequency_check(payload), std::invalid_argument) << payload.dump();
    }
}

// Voltage gets one decimal, current two and power none, in that order. A part that cannot be read
// drops out together with its separator, and "--" is left only when nothing remains. Error codes
// 0, 0.0 and null mean that no code is shown, while a text code such as "E12" is written as it is.
TEST_P(Formatters, RailJoinsThePartsItHasAndEndsWithTheErrorCode) {
    const std::vector<OneValue> cases = {
        {Json::object(), "--"},
        {{{"rail_voltage_v", 12.06}}, "12.1 V"},
        {{{"rail_voltage_v", 12.0}, {"rail_current_a", 9.5}, {"rail_power_watts", 114.2}}, "12.0 V / 9.50 A / 114 W"},
        {{{"rail_voltage_v", 12.08}, {"rail_power_watts", 41.7}, {"power_error_code", 3}}, "12.1 V / 42 W / ERR 3"},
        {{{"rail_voltage_v", 12.0}, {"rail_current_a", 9.5}, {"rail_power_watts", 114.2}, {"power_error_code", 3}},
         "12.0 V / 9.50 A / 114 W / ERR 3"},
        {{{"power_error_code", 7}}, "ERR 7"},
        {{{"power_error_code", 0}}, "--"},
        {{{"power_error_code", 0.0}, {"rail_current_a", 3.456}}, "3.46 A"},
        {{{"power_error_code", kNull}, {"rail_power_watts", 0.4}}, "0 W"},  // only "--" is dropped
        {{{"power_error_code", "E12"}}, "ERR E12"},
        {{{"rail_voltage_v", "12.2"}, {"rail_current_a", "high"}, {"rail_power_watts", kNaN}}, "12.2 V"},
        {{{"rail_voltage_v", nullptr}, {"rail_current_a", nullptr}, {"rail_power_watts", nullptr}}, "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rail(c.value), c.expected) << c.value.dump();
}

}  // namespace
}  // namespace quillmont
