/*
 * Checks the wrapping and cutting of text to a width and a number of lines. fit_text returns the
 * lines and whether any text was cut, and fit_elides answers only the second question. Both take
 * the measuring function as an argument, so the tests need no real font: per_character makes the
 * expected lines easy to count by hand, and proportional gives uneven widths. Some tests wrap the
 * measure in a counter, because the number of measurements is part of what is checked.
 */
#include "desktop/widgets/text_fit.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace quillmont::desktop {
namespace {

using Lines = std::vector<std::string>;

// One unit per character, the ellipsis too.
double per_character(std::string_view text) { return static_cast<double>(cp_length(text)); }

// Capitals and digits twice as wide, a blank half: closer to a proportional font.
double proportional(std::string_view text) {
    // Works on code points, not bytes, so an accented letter or the ellipsis counts once, as 1.0.
    // "fan 62%" is 3 + 0.5 + 4 + 1 = 8.5.
    double width = 0.0;
    for (const char32_t cp : to_u32(text)) {
        if (cp == U' ')
            width += 0.5;
        else if ((cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9'))
            width += 2.0;
        else
            width += 1.0;
    }
    return width;
}

// One text with the width and line limit to fit it into; elided is true only when text was cut,
// not when it was merely wrapped.
struct FitCase {
    const char* why;
    std::string text;
    double width;
    int max_lines;
    Lines lines;
    bool elided;
};

TEST(FitText, WrapsAtBlanksAndEndsTheLastAllowedLineWithAnEllipsis) {
    const std::vector<FitCase> cases{
        {"fits one line", "fan 62%", 10, 2, {"fan 62%"}, false},
        {"exactly the width", "fan 62%", 7, 1, {"fan 62%"}, false},
        {"wraps where it must", "Set base frequency to 432 MHz", 14, 3, {"Set base", "frequency to", "432 MHz"}, false},
        {"two lines allowed", "Set base frequency to 432 MHz", 14, 2, {"Set base", "frequency to\u2026"}, true},
        {"one line: as much as fits",
         "could not communicate with 127.0.0.1:4029: Connection refused",
         20,
         1,
         {"could not communica\u2026"},
         true},
        {"no lines asked for is one", "could not communicate", 10, 0, {"could not\u2026"}, true},
        {"blanks before the cut go", "abc de", 5, 1, {"abc\u2026"}, true},
        {"a word wider than a line breaks between characters",
         "127.0.0.1:4029:",
         6,
         5,
         {"127.0.", "0.1:40", "29:"},
         false},
        {"a broken word is not split by a blank when cut", "abcdefghij klm", 4, 2, {"abcd", "efg\u2026"}, true},
        {"white space runs become one blank", "fan \t  62%", 10, 1, {"fan 62%"}, false},
        {"a line break starts a line", "first\nsecond", 10, 2, {"first", "second"}, false},
        {"the empty text is one empty line", "", 10, 2, {""}, false},
        {"no width at all", "fan 62%", 0, 2, {"f", "\u2026"}, true},
        {"a negative width is none", "fan", -5, 1, {"\u2026"}, true},
        {"multibyte characters count once",
         "\u00e9t\u00e9 \u00e9t\u00e9",
         3,
         2,
         {"\u00e9t\u00e9", "\u00e9t\u00e9"},
         false},
    };
    // In 14 units "Set base" takes 8 and the next word would make 18, so it wraps. With two lines
    // allowed the last holds "frequency to" and the ellipsis, 13 units; the blank before the cut
    // is removed although it would have fitted. A width of 0 still puts one character on a line
    // that is not the last, so that wrapping moves forward. A limit of 0 lines is treated as 1.
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.why);
        const FittedText fitted = fit_text(c.text, c.width, c.max_lines, per_character);
        EXPECT_EQ(fitted.lines, c.lines);
        EXPECT_EQ(fitted.elided, c.elided);
    }
}

TEST(FitText, MeasuresAFittingLineOnceAndOtherTextsAsBefore) {
    // A fitting line costs one measurement however many words it has; a text the wrap
    // changes (blank runs, line breaks) or one too wide is still wrapped word by word, but
    // only up to the last line allowed: what follows it is cut, not measured.
    struct CountCase {
        const char* why;
        std::string text;
        double width;
        Lines lines;
        bool elided;
        // Exact, not an upper bound: "fan 62% at 4100 rpm" costs 1 for five words, while the
        // shorter "fan  62%" costs 2 because its double blank has to be collapsed.
        int measures;
    };
    const std::vector<CountCase> cases{
        {"fits", "fan 62% at 4100 rpm", 30, {"fan 62% at 4100 rpm"}, false, 1},
        {"empty", "", 5, {""}, false, 1},
        {"blank run", "fan  62%", 30, {"fan 62%"}, false, 2},
        {"blank at the end", "fan 62% ", 30, {"fan 62%"}, false, 2},
        {"too wide", "fan 62%", 4, {"fan", "62%"}, false, 4},
        {"cut after three lines",
         "could not communicate with 127.0.0.1:4029: Connection refused by the miner",
         10,
         {"could not", "communicat", "e with 12\u2026"},
         true,
         23},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.why);
        int measures = 0;
        // The counter is passed by reference and starts from zero for each case; the limit is
        // three lines throughout.
        const FittedText fitted = fit_text(c.text, c.width, 3, [&measures](std::string_view line) {
            ++measures;
            return per_character(line);
        });
        EXPECT_EQ(fitted.lines, c.lines);
        EXPECT_EQ(fitted.elided, c.elided);
        EXPECT_EQ(measures, c.measures);
    }
}

TEST(FitText, LinesNeverExceedTheWidthOrTheCountAndUnelidedLinesKeepEveryWord) {
    const std::vector<std::string> texts{
        "Set base frequency to 432 MHz",
        "Emergency: TMax 93.4 C reached emergency threshold | missed 3, fails 2",
        "could not communicate with 127.0.0.1:4029: Connection refused",
        "Holding",
        "WWWWWWWWWWWWWWWWWWWWWWWWWW",
    };
    for (const std::string& text : texts) {
        // The widths must leave room for the widest character and the ellipsis, 2 + 1 units here.
        // Below that a line may exceed its width, since it takes at least one character, and the
        // check on each line would not hold.
        for (const double width : {6.0, 11.5, 23.0, 60.0, 400.0}) {
            // Starts at 1, because a limit of 0 still yields one line and would break the
            // comparison of the line count.
            for (const int max_lines : {1, 2, 3, 20}) {
                SCOPED_TRACE(text + " / " + std::to_string(width) + " / " + std::to_string(max_lines));
                const FittedText fitted = fit_text(text, width, max_lines, proportional);
                ASSERT_FALSE(fitted.lines.empty());
                EXPECT_LE(fitted.lines.size(), static_cast<std::size_t>(max_lines));
                for (const std::string& line : fitted.lines) EXPECT_LE(proportional(line), width) << line;
                if (fitted.elided) {
                    // A cut may happen only once all allowed lines are in use.
                    EXPECT_EQ(fitted.lines.size(), static_cast<std::size_t>(max_lines));
                    const std::string& last = fitted.lines.back();
                    // Both sizes are in bytes, so this compares the whole encoded ellipsis at the
                    // end of the line.
                    EXPECT_EQ(last.substr(last.size() - TEXT_ELLIPSIS.size()), TEXT_ELLIPSIS);
                } else {
                    std::string joined;
                    for (const std::string& line : fitted.lines) joined += line;
                    std::string words;
                    for (const std::string& word : split_whitespace(text)) words += word;
                    std::string without_blanks;
                    for (const char ch : joined)
                        if (ch != ' ') without_blanks += ch;
                    // Blanks are left out on both sides, because a wrap swallows the blank it
                    // breaks at and a wide word is split where there was none. For example, 26 W's
                    // of 2 units at width 23 become lines of 11, 11 and 4, which join to the same
                    // 26.
                    EXPECT_EQ(without_blanks, words);
                }
            }
        }
    }
}

TEST(FitText, ElidesAsTheWholeFitWouldMeasuringAOneLineTextOnce) {
    // Whether a text is cut, without its lines: the same answer as fit_text for every text,
    // width and line count; a paragraph into one line costs one measurement, cut or not.
    const std::vector<std::string> texts{
        "fan 62%",
        "fan \t  62%",
        " fan 62% ",
        "",
        "   ",
        "Set base frequency to 432 MHz",
        "could not communicate with 127.0.0.1:4029: Connection refused",
        "WWWWWWWWWWWWWWWWWWWWWWWWWW",
        "first\nsecond",
        "\u00e9t\u00e9 \u00e9t\u00e9",
    };
    for (const std::string& text : texts) {
        // Takes in widths with no room at all and both sides of an exact fit: "fan 62%" measures 7
        // by characters, so it fits 7.0 but not 6.5.
        for (const double width : {-1.0, 0.0, 3.0, 6.5, 7.0, 11.5, 23.0, 60.0}) {
            for (const int max_lines : {0, 1, 2, 3}) {
                SCOPED_TRACE(text + " / " + std::to_string(width) + " / " + std::to_string(max_lines));
                // Wrapping both functions in TextMeasure gives the list one element type to loop
                // over.
                for (const TextMeasure& measure : {TextMeasure(per_character), TextMeasure(proportional)}) {
                    int measures = 0;
                    const bool elides = fit_elides(text, width, max_lines, [&](std::string_view line) {
                        ++measures;
                        return measure(line);
                    });
                    // fit_text gets the bare measure, so its own measurements do not add to the
                    // count checked below.
                    EXPECT_EQ(elides, fit_text(text, width, max_lines, measure).elided);
                    // A limit of 0 belongs here as it means one line. Texts with a line break are
                    // left out, since the single measurement is promised for one paragraph only.
                    // Empty and all-blank texts are included and cost one as well.
                    if (max_lines <= 1 && text.find('\n') == std::string::npos) {
                        EXPECT_EQ(measures, 1);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quillmont::desktop
