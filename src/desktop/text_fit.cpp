#include "desktop/text_fit.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"

namespace quillmont::desktop {

namespace {

// Below this a width difference is rounding, not overflow.
constexpr double WIDTH_TOLERANCE = 1e-6;

// A wrapped line, and whether it goes on a word the line before it broke.
struct Line {
    std::string text;
    bool continues_word = false;
};

class Fitter {
public:
    Fitter(double width, const TextMeasure& measure) : width_(width), measure_(measure) {}

    bool fits(std::string_view text) const { return measure_(text) <= width_ + WIDTH_TOLERANCE; }

    // The longest prefix of `text`, in whole code points, for which `fits(prefix + tail)`;
    // the widths grow with the prefix, so a binary search finds it.
    std::size_t longest_prefix(const std::u32string& text, std::string_view tail) const {
        std::size_t low = 0;
        std::size_t high = text.size();
        while (low < high) {
            const std::size_t mid = (low + high + 1) / 2;
            if (fits(to_utf8(std::u32string_view(text).substr(0, mid)) + std::string(tail)))
                low = mid;
            else
                high = mid - 1;
        }
        return low;
    }

    // One paragraph's lines: whole words while they fit, a word wider than a line broken
    // between characters (at least one per line, so it always ends).
    void wrap(std::string_view paragraph, std::vector<Line>& lines) const {
        Line line;
        for (const std::string& word : split_whitespace(paragraph)) {
            std::string candidate = line.text.empty() ? word : line.text + " " + word;
            if (fits(candidate)) {
                line.text = std::move(candidate);
                continue;
            }
            if (!line.text.empty()) lines.push_back(std::exchange(line, Line{}));
            std::u32string rest = to_u32(word);
            while (!rest.empty() && !fits(to_utf8(rest))) {
                const std::size_t cut = std::max<std::size_t>(1, longest_prefix(rest, ""));
                line.text = to_utf8(std::u32string_view(rest).substr(0, cut));
                lines.push_back(std::exchange(line, Line{{}, true}));
                rest.erase(0, cut);
            }
            line.text = to_utf8(rest);
        }
        lines.push_back(std::move(line));
    }

    // What is left from the last allowed line on, cut to fit before the ellipsis.
    std::string ellipsis_line(const std::string& rest) const {
        const std::u32string text = to_u32(rest);
        const std::string ellipsis(TEXT_ELLIPSIS);
        // A cut that ends in white space would leave a gap before the ellipsis.
        std::size_t cut = longest_prefix(text, ellipsis);
        while (cut > 0 && is_unicode_space(text[cut - 1])) --cut;
        return to_utf8(std::u32string_view(text).substr(0, cut)) + ellipsis;
    }

private:
    double width_;
    const TextMeasure& measure_;
};

}  // namespace

FittedText fit_text(std::string_view text, double width, int max_lines, const TextMeasure& measure) {
    const std::size_t allowed = static_cast<std::size_t>(std::max(1, max_lines));
    // No room at all is room for nothing but the ellipsis.
    const Fitter fitter(std::max(0.0, width), measure);
    std::vector<Line> lines;
    for (const std::string& paragraph : split(text, "\n")) fitter.wrap(paragraph, lines);
    FittedText fitted;
    const std::size_t shown = std::min(allowed, lines.size());
    for (std::size_t i = 0; i < shown; ++i) fitted.lines.push_back(lines[i].text);
    if (lines.size() <= allowed) return fitted;

    std::string rest;
    for (std::size_t i = allowed - 1; i < lines.size(); ++i) {
        if (lines[i].text.empty()) continue;
        if (!rest.empty() && !lines[i].continues_word) rest += " ";
        rest += lines[i].text;
    }
    fitted.lines.back() = fitter.ellipsis_line(rest);
    fitted.elided = true;
    return fitted;
}

}  // namespace quillmont::desktop
