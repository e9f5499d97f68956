/*
 * Pins the exact results of the number helpers: rounding and clamping, printed forms, digit
 * grouping, parsing and floored modulo. Most tests walk a table of inputs and expected values,
 * with the weight on the edges: ties, signed zero, NaN, infinities and the limits of 64-bit
 * integers. The last test repeats a few of the checks under a locale with a decimal comma, where
 * the results must stay the same.
 */
#include "common/numbers.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_locale.hpp"

namespace quillmont {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(Rounding, HalfToEvenAndCutTowardZeroSaturate) {
    // Some rows catch shortcuts. Adding 0.5 and flooring would turn 0.49999999999999994 into 1,
    // and 4503599627370497, which is 2^52 + 1, into its even neighbour. 9223372036854775808.0 is
    // 2^63, one past kMax, so it saturates, while its negative is exactly kMin. NaN gives 0.
    const std::pair<double, std::int64_t> half_even[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2.4, 2},
        {2.6, 3},
        {0.49999999999999994, 0},
        {4503599627370497.0, 4503599627370497},
        {1e300, kMax},
        {-1e300, kMin},
        {kInf, kMax},
        {-kInf, kMin},
        {kNaN, 0},
        {9223372036854775808.0, kMax},
        {-9223372036854775808.0, kMin},
    };
    for (const auto& [x, expected] : half_even) EXPECT_EQ(round_half_even(x), expected) << x;
    // The variant that returns a double has no integer range to saturate to, so 1e300 comes back
    // unchanged.
    EXPECT_EQ(round_half_even_real(1e300), 1e300);
    EXPECT_EQ(round_half_even_real(-2.5), -2.0);

    // 1e19 lies above 2^63, about 9.22e18, so it saturates as in rounding.
    const std::pair<double, std::int64_t> cut[] = {
        {7.9, 7}, {-7.9, -7}, {-0.5, 0}, {1e19, kMax}, {-1e19, kMin}, {kNaN, 0},
    };
    for (const auto& [x, expected] : cut) EXPECT_EQ(trunc_toward_zero(x), expected) << x;

    EXPECT_EQ(clamp_to_int(kMax), std::numeric_limits<int>::max());
    EXPECT_EQ(clamp_to_int(kMin), std::numeric_limits<int>::min());
    EXPECT_EQ(clamp_to_int(-5), -5);
}

TEST(PrintedForm, ShortestDigitsFixedOrExponent) {
    // The digits are the fewest that read back as the same double, which is why 0.1 stays short
    // and 0.1 + 0.2 needs seventeen. Fixed notation runs from 0.0001 to just below 1e16, and whole
    // numbers get ".0". Outside that range an exponent of at least two digits is used.
    const std::pair<double, std::string_view> cases[] = {
        {5.0, "5.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-2.5, "-2.5"},
        {-0.0, "-0.0"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-5, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {12345.678, "12345.678"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "nan"},
    };
    for (const auto& [x, text] : cases) {
        EXPECT_EQ(format_real(x), text);
        std::string appended = "[";
        append_real(appended, x);
        EXPECT_EQ(appended, "[" + std::string(text)) << "what was there stays in front";
    }
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare the pointers.
    EXPECT_STREQ(format_bool(true), "True");
    EXPECT_STREQ(format_bool(false), "False");
}

TEST(PrintedForm, GeneralFormatIsPrintfG) {
    // The default is six significant digits with trailing zeros removed. 100000 has exponent 5 and
    // stays fixed; 1e6 has exponent 6, which reaches the precision, and switches to "1e+06".
    const std::pair<double, std::string_view> cases[] = {
        {80.0, "80"},       {1.5, "1.5"},         {82.25, "82.25"}, {1e-5, "1e-05"},
        {0.0001, "0.0001"}, {100000.0, "100000"}, {1e6, "1e+06"},   {1234567.0, "1.23457e+06"},
        {-0.0, "-0"},       {kNaN, "nan"},        {-kInf, "-inf"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(format_general(x), text);
    EXPECT_EQ(format_general(3.14159, 3), "3.14");
}

TEST(PrintedForm, DigitGrouping) {
    // The sign must not count as a digit: -999 has four characters but no comma. kMin has no
    // positive counterpart in 64 bits, so its digits cannot come from simply negating the value.
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "0"},
        {1, "1"},
        {12, "12"},
        {123, "123"},
        {1234, "1,234"},
        {12345, "12,345"},
        {123456, "123,456"},
        {-12, "-12"},
        {-12345, "-12,345"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-1000, "-1,000"},
        {-999, "-999"},
        {kMin, "-9,223,372,036,854,775,808"},
        {kMax, "9,223,372,036,854,775,807"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(group_digits(v), text);
}

TEST(NumberReaders, ParseRealTakesTheWholeText) {
    struct Case {
        std::string text;
        std::optional<double> strict;   // non-finite refused
        std::optional<double> lenient;  // non-finite allowed
    };
    // Equals 1e-401, far below the smallest double, and is written without an exponent. Such
    // underflow is accepted as zero, while overflow is refused in strict mode and becomes infinity
    // in lenient mode.
    const std::string tiny_fixed = "0." + std::string(400, '0') + "1";
    const Case cases[] = {
        {"1.5", 1.5, 1.5},
        {"+2", 2.0, 2.0},
        {".5", 0.5, 0.5},
        {"5.", 5.0, 5.0},
        {"1e3", 1000.0, 1000.0},
        {"1E-2", 0.01, 0.01},
        {"-0", -0.0, -0.0},
        {"1e-999", 0.0, 0.0},
        {"-0.5e-400", -0.0, -0.0},
        {tiny_fixed, 0.0, 0.0},
        {"1e999", std::nullopt, kInf},
        {"-1e999", std::nullopt, -kInf},
        {"1" + std::string(400, '0'), std::nullopt, kInf},
        {"0.001e99999999999999999999", std::nullopt, kInf},
        {"inf", std::nullopt, kInf},
        {"-Infinity", std::nullopt, -kInf},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1_000", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Shortened because two of the texts run to about 400 characters.
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto strict = parse_real(c.text);
        // ASSERT and not EXPECT, because the optionals are dereferenced once their states are
        // known to match.
        ASSERT_EQ(strict.has_value(), c.strict.has_value());
        if (strict) {
            EXPECT_EQ(*strict, *c.strict);
            // -0.0 compares equal to 0.0, so the sign needs a check of its own. It matters for
            // "-0" and for "-0.5e-400", which underflows to negative zero.
            EXPECT_EQ(std::signbit(*strict), std::signbit(*c.strict));
        }
        const auto lenient = parse_real(c.text, true);
        ASSERT_EQ(lenient.has_value(), c.lenient.has_value());
        if (lenient) {
            EXPECT_EQ(*lenient, *c.lenient);
        }
    }
    // NaN is unequal to itself, so it cannot be a row in the table above.
    EXPECT_FALSE(parse_real("nan"));
    ASSERT_TRUE(parse_real("nan", true));
    EXPECT_TRUE(std::isnan(*parse_real("nan", true)));
}

TEST(NumberReaders, ParseInteger) {
    // Out of range means no value here, with no saturation as in rounding: 9223372036854775808 is
    // kMax + 1 and is refused. Leading zeros are read as decimal, so "007" is 7.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", std::nullopt},
        {"4.0", std::nullopt},
        {"", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"0x1", std::nullopt},
        {"+-4", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_integer(text), expected) << text;
}

TEST(FlooredModulo, HasTheSignOfTheDivisor) {
    // For -30 and 360 the C++ remainder is -30, and adding the divisor gives 330. kMin with -1
    // needs care because the built-in % overflows there; the expected result is 0, as it is for a
    // divisor of 0.
    const std::tuple<std::int64_t, std::int64_t, std::int64_t> integers[] = {
        {-30, 360, 330}, {30, -360, -330}, {-1, 24, 23},  {24, 24, 0}, {25, 24, 1},
        {kMin, 24, 16},  {kMin, -1, 0},    {kMax, 24, 7}, {5, 0, 0},
    };
    for (const auto& [a, b, r] : integers) EXPECT_EQ(floor_mod(a, b), r) << a << " mod " << b;
    // -1e-20 + 360 rounds to 360.0 in a double, so a result can equal the divisor itself. 7.5 and
    // -2 leave 1.5, and adding the divisor gives -0.5.
    const std::tuple<double, double, double> reals[] = {
        {-30.0, 360.0, 330.0}, {720.25, 360.0, 0.25}, {-0.5, 1.0, 0.5}, {-1e-20, 360.0, 360.0}, {7.5, -2.0, -0.5},
    };
    for (const auto& [a, b, r] : reals) {
        EXPECT_EQ(floor_mod(a, b), r) << a << " mod " << b;
        EXPECT_EQ(std::signbit(floor_mod(a, b)), std::signbit(b)) << a << " mod " << b;
    }
    // A zero result takes the divisor's sign as well, whereas std::fmod would give it the sign of
    // the first argument. A real divisor of zero gives NaN, unlike the integer form.
    EXPECT_FALSE(std::signbit(floor_mod(-360.0, 360.0)));
    EXPECT_TRUE(std::signbit(floor_mod(360.0, -360.0)));
    EXPECT_TRUE(std::isnan(floor_mod(1.0, 0.0)));
}

// Qt sets the C locale from the environment; a decimal comma must change nothing here.
TEST(NumbersUnderLocale, DecimalCommaLocaleChangesNothing) {
    // The guard has to stay in scope for the whole test. Where the locale is missing the test is
    // skipped, since checks under an unchanged locale would prove nothing.
    test::ScopedLocale locale(test::kDecimalCommaLocale);
    if (!locale.active()) GTEST_SKIP() << test::kDecimalCommaLocale << " is not installed";
    EXPECT_EQ(format_real(1.5), "1.5");
    EXPECT_EQ(format_real(1e-5), "1e-05");
    EXPECT_EQ(format_general(1.5), "1.5");
    EXPECT_EQ(format_general(1234567.0), "1.23457e+06");
    EXPECT_EQ(group_digits(1234567), "1,234,567");
    // Comparing the optional with a plain number also fails when it is empty, so this covers
    // acceptance and value at once.
    EXPECT_EQ(parse_real("1.5"), 1.5);
    EXPECT_FALSE(parse_real("1,5"));
    EXPECT_EQ(parse_integer("1234"), 1234);
}

}  // namespace
}  // namespace quillmont
