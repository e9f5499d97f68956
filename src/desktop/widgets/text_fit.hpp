#pragma once
// Fitting a text into a box of lines: its words wrapped onto lines no wider than a width,
// at most a given number of them, the last one cut and ended with "…" when the text goes
// on. A word wider than the width is broken between characters. The caller measures (a
// font's advance in pixels); pure functions: any thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::desktop {

// The width of a UTF-8 text, in the same unit as the width given to fit_text.
using TextMeasure = std::function<double(std::string_view text)>;

inline constexpr std::string_view TEXT_ELLIPSIS = "\u2026";

struct FittedText {
    std::vector<std::string> lines;  // at least one
    bool elided = false;             // whether the lines leave text out
};

// Wraps `text` at white space (a line break always starts a new line) onto lines of at most
// `width`; when more than `max_lines` (at least 1) would be needed, the last line allowed
// takes as much of the rest as fits before "…". Runs of white space inside a line become
// one blank.
FittedText fit_text(std::string_view text, double width, int max_lines, const TextMeasure& measure);

// Whether fit_text with the same arguments leaves text out, without its lines: a text of
// one paragraph into one line is measured once (with single blanks between its words),
// only what fit_text would cut is never measured; any other text is fitted whole.
bool fit_elides(std::string_view text, double width, int max_lines, const TextMeasure& measure);

}  // namespace quillmont::desktop
