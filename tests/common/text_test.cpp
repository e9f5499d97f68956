/*
 * Covers the text helpers on raw bytes that may be broken UTF-8. Most cases are tables of input
 * and expected output, written as byte escapes so that the encoding under test is visible. Helpers
 * that decode turn broken bytes into U+FFFD, whereas trimming and the ASCII-only functions leave
 * foreign bytes as they are. Two families print text with escapes: one quotes it and escapes
 * whatever is not printable, the other touches only control characters and line separators.
 */
#include "common/text.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/regex.hpp"

namespace quillmont {
namespace {

using Strings = std::vector<std::string>;

const std::string kFFFD = "\xef\xbf\xbd";

TEST(Utf8, EachMaximalBadSequenceBecomesOneReplacement) {
    // A sequence cut short counts as one error, but bytes that can never begin a valid sequence
    // count one by one. So F0 9F 98 gives one replacement, and the surrogate ED A0 80 gives three.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xef\xbf\xbd", kFFFD},                              // a real U+FFFD stays
        {"a\xc3\x28", "a" + kFFFD + "("},                     // lead byte without continuation
        {"\xe0\x80\x80", kFFFD + kFFFD + kFFFD},              // overlong: no valid prefix
        {"\xed\xa0\x80", kFFFD + kFFFD + kFFFD},              // surrogate
        {"\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // beyond U+10FFFF
        {"\xf0\x9f\x98", kFFFD},                              // truncated emoji: one maximal subpart
        {"\xf0\x9f\x98x", kFFFD + "x"},
        {"a\xc0\xaf"
         "b",
         "a" + kFFFD + kFFFD + "b"},
        {"\xff", kFFFD},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(sanitize_utf8(bytes), expected);
        // Valid text is exactly the text that sanitizing leaves unchanged, so the table needs no
        // column for validity.
        EXPECT_EQ(is_valid_utf8(bytes), bytes == expected);
    }
    // ASCII is skipped a word at a time: wherever in a word the first other byte falls, the
    // verdict and the replacements are the same.
    for (std::size_t run = 0; run <= 17; ++run) {
        // Runs of 0 to 17 put the first other byte at each position of two 8-byte words and just
        // beyond them.
        const std::string ascii(run, 'a');
        EXPECT_EQ(ascii_prefix_length(ascii + "\x80" + ascii), run);
        EXPECT_EQ(ascii_prefix_length(ascii), run);
        for (const auto& [bytes, expected] : cases) {
            // The letters added behind cannot complete a truncated sequence, so the verdict stays
            // that of the case alone.
            EXPECT_EQ(is_valid_utf8(ascii + bytes + ascii), bytes == expected) << run << " " << bytes;
            EXPECT_EQ(sanitize_utf8(ascii + bytes), ascii + expected) << run;
        }
    }
    EXPECT_EQ(to_utf8(to_u32("a\xc3\xa9\xe2\x82\xac")), "a\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(to_u32("\xc3\xa9\xff"), (std::u32string{0xE9, 0xFFFD}));
    // Neither a surrogate nor a value above U+10FFFF can be encoded, so each becomes one
    // replacement.
    EXPECT_EQ(to_utf8(std::u32string{0xD800, 0x110000}), kFFFD + kFFFD);
}

TEST(UnicodeBlanks, TrimAndSplit) {
    // The last case shows that trimming does not repair text: the broken byte comes back
    // unchanged.
    const std::pair<std::string, std::string> trims[] = {
        {" \t\xc2\xa0x y\xe3\x80\x80\n", "x y"},     // NBSP and ideographic space
        {"\xe2\x80\x83\xe2\x80\xa8x\xc2\x85", "x"},  // em space, line separator, NEL
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},          // a zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"\xff ", "\xff"},
    };
    for (const auto& [text, expected] : trims) EXPECT_EQ(trim(text), expected);
    EXPECT_EQ(trim_left("  a b  "), "a b  ");
    EXPECT_EQ(trim_right("  a b  "), "  a b");
    EXPECT_EQ(trim_right(" \xc2\xa0"), "");

    // Splitting at white space joins runs of blanks and drops empty pieces; split() keeps them, as
    // the two commas further down show.
    EXPECT_EQ(split_whitespace("  a\xe2\x80\x83"
                               "b\n c  "),
              (Strings{"a", "b", "c"}));
    EXPECT_EQ(split_whitespace(" \t "), Strings{});
    EXPECT_EQ(split("a,,b", ","), (Strings{"a", "", "b"}));
    // Empty text is one empty piece here, while split_whitespace() gives an empty list for blank
    // text.
    EXPECT_EQ(split("", ","), Strings{""});
    EXPECT_EQ(split("a - b - c", " - "), (Strings{"a", "b", "c"}));
}

TEST(UnicodeBlanks, SpaceClassMatchesWhatTrimRemoves) {
    const Regex space(UNICODE_SPACE_CLASS);
    // The bound lies above U+3000, the highest white space character, and below the surrogates, so
    // each value can be encoded. The pattern and the function must change together.
    for (char32_t cp = 0; cp < 0x3100; ++cp) {
        std::string one;
        append_utf8(one, cp);
        EXPECT_EQ(space.full_match(one).has_value(), is_unicode_space(cp)) << static_cast<unsigned>(cp);
    }
}

TEST(CodePoints, LengthAndCut) {
    // The characters take 1, 2, 3 and 4 bytes: ten bytes, but four code points. Cutting at 2
    // therefore keeps three bytes.
    const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
    EXPECT_EQ(cp_length(mixed), 4u);
    EXPECT_EQ(cp_length("\xff\xfe"), 2u);
    EXPECT_EQ(cp_length(""), 0u);
    EXPECT_EQ(cp_cut(mixed, 2), "a\xc3\xa9");
    EXPECT_EQ(cp_cut(mixed, 3), "a\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(cp_cut(mixed, 99), mixed);
    EXPECT_EQ(cp_cut(mixed, 0), "");
    // The cut counts a broken byte as one code point and writes it as U+FFFD, so the result can
    // have more bytes than the input.
    EXPECT_EQ(cp_cut("\xffx", 1), kFFFD);
}

TEST(DecimalDigits, AllScriptsReadAsAscii) {
    // Only decimal digits count; superscript, circled and roman numbers have a value but give -1.
    // The mathematical digits are runs of ten from U+1D7CE, so U+1D7D8 is 0 again and U+1D7FF, 49
    // places on, is 9.
    const std::pair<char32_t, int> cases[] = {
        {U'7', 7},          {U'\u0663', 3},     {U'\uFF19', 9},     {U'\u09EA', 4},  // Arabic-Indic, fullwidth, Bengali
        {U'\U0001D7CE', 0}, {U'\U0001D7D8', 0}, {U'\U0001D7FF', 9},                  // mathematical digit runs
        {U'a', -1},         {U'\u00B2', -1},    {U'\u2460', -1},    {U'\u216B', -1},  // superscript, circled, roman
        {0x110000, -1},
    };
    for (const auto& [cp, value] : cases)
        EXPECT_EQ(decimal_digit_value(cp), value) << std::hex << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(ascii_digits("\xd9\xa4\xd9\xa3\xd9\xa2 MHz"), "432 MHz");
    EXPECT_EQ(ascii_digits("12 \xc2\xb2"), "12 \xc2\xb2");
}

TEST(CaseRules, TitleCaseAndAsciiFolding) {
    // A letter is capital when no letter stands directly before it, and small otherwise. Digits,
    // apostrophes and U+FFFD are not letters, which gives 1St and O'Neil.
    const std::pair<std::string, std::string> titles[] = {
        {"sky blue", "Sky Blue"},
        {"BREATHE", "Breathe"},
        {"o'neil", "O'Neil"},
        {"1st place", "1St Place"},
        {"dark-BLUE", "Dark-Blue"},
        {"", ""},
        {"\xc3\xa9"
         "BLUE",
         "\xc3\xa9"
         "blue"},  // é is a letter: the B after it is not first
        {"x\xffy", "X" + kFFFD + "Y"},
    };
    for (const auto& [text, expected] : titles) EXPECT_EQ(title_case(text), expected);
    // The literal is split because b and C are hex digits and would be read as part of the \x84
    // escape.
    EXPECT_EQ(ascii_lower("\xc3\x84"
                          "bC"),
              "\xc3\x84"
              "bc");
    EXPECT_EQ(ascii_upper("am\xc3\xa9"), "AM\xc3\xa9");
    EXPECT_TRUE(iequals_ascii("Solid", "sOLID"));
    EXPECT_FALSE(iequals_ascii("Solid", "Solid "));
    EXPECT_TRUE(is_ascii("plain"));
    EXPECT_FALSE(is_ascii("\xc3\xa9"));
}

TEST(PrintedFormInQuotes, QuoteChoiceAndEscapes) {
    // Single quotes are used unless the text has a single quote and no double one; with both, the
    // single one is escaped. The escape grows with the code point: two hex digits below U+0100,
    // then four, then eight.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "'abc'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"a\\b", "'a\\\\b'"},
        {"\t\n\r", "'\\t\\n\\r'"},
        {"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'"},
        {"\xc2\x85\xc2\xa0\xc2\xad", "'\\x85\\xa0\\xad'"},  // NEL, NBSP, soft hyphen
        {"\xe2\x80\x8b\xe2\x80\xa8\xe3\x80\x80", "'\\u200b\\u2028\\u3000'"},
        {"\xf3\xa0\x80\x81", "'\\U000e0001'"},  // a format character
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 x", "'\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 x'"},
        {"\xff", "'" + kFFFD + "'"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(quoted_form(text), expected);
}

TEST(ControlCharacterEscapes, OnlyControlsAndLineSeparatorsAreEscaped) {
    using namespace std::string_literals;
    // The s suffix keeps the zero byte, where a plain literal would end the string. Backslashes
    // stay single, so the output cannot be turned back into the input without doubt.
    const std::pair<std::string, std::string> cases[] = {
        {"Nano3s", "Nano3s"},
        {"", ""},
        {"--", "--"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J"s + "x\0y"s, "\\x1b[2Jx\\x00y"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"\xc2\x80\xc2\x85\xc2\x9f", "\\x80\\x85\\x9f"},  // C1 controls, NEL among them
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
        // Not controls: backslashes, quotes, NBSP, soft hyphen, zero width space, U+3000.
        {"a\\n 'q' \"d\"", "a\\n 'q' \"d\""},
        {"\xc2\xa0\xc2\xad\xe2\x80\x8b\xe3\x80\x80", "\xc2\xa0\xc2\xad\xe2\x80\x8b\xe3\x80\x80"},
        {"\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80"},
        {"\xff", kFFFD},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(escape_control_characters(text), expected) << text;
}

}  // namespace
}  // namespace quillmont
