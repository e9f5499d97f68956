#include "desktop/widgets/text_fit.hpp"

#include <algorithm>
#include <string>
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

// The lines allowed, and once they are full what follows them: the last allowed line and
// every later one, joined by one blank (none inside a broken word), empty lines left out.
class Lines {
public:
    explicit Lines(std::size_t allowed) : allowed_(allowed) {}

    void push(Line line) {
        if (!full()) {
            if (shown_.size() < allowed_) {
                shown_.push_back(std::move(line));
                return;
            }
            full_ = true;
            add_to_rest(shown_.back());
        }
        add_to_rest(line);
    }
    // Whether a line past the last allowed one came: the text must be cut.
    bool full() const { return full_; }
    const std::vector<Line>& shown() const { return shown_; }
    const std::string& rest() const { return rest_; }

private:
    void add_to_rest(const Line& line) {
        if (line.text.empty()) return;
        if (!rest_.empty() && !line.continues_word) rest_ += " ";
        rest_ += line.text;
    }

    std::size_t allowed_;
    std::vector<Line> shown_;
    bool full_ = false;
    std::string rest_;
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
    // between characters (at least one per line, so it always ends). Once the lines allowed
    // are full nothing more is measured: the words only go on into the rest.
    void wrap(std::string_view paragraph, Lines& lines) const {
        Line line;
        for (const std::string& word : split_whitespace(paragraph)) {
            if (!lines.full()) {
                std::string candidate = line.text.empty() ? word : line.text + " " + word;
                if (fits(candidate)) {
                    line.text = std::move(candidate);
                    continue;
                }
                if (!line.text.empty()) lines.push(std::exchange(line, Line{}));
            }
            if (lines.full()) {
                line.text = line.text.empty() ? word : line.text + " " + word;
                continue;
            }
            std::u32string rest = to_u32(word);
            while (!rest.empty() && !lines.full() && !fits(to_utf8(rest))) {
                const std::size_t cut = std::max<std::size_t>(1, longest_prefix(rest, ""));
                line.text = to_utf8(std::u32string_view(rest).substr(0, cut));
                lines.push(std::exchange(line, Line{{}, true}));
                rest.erase(0, cut);
            }
            line.text = to_utf8(rest);
        }
        lines.push(std::move(line));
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

// The words of a paragraph with one blank between each two, as one line of the wrap holds them.
std::string single_blanks(std::string_view text) {
    std::string joined;
    for (const std::string& word : split_whitespace(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

}  // namespace

FittedText fit_text(std::string_view text, double width, int max_lines, const TextMeasure& measure) {
    const std::size_t allowed = static_cast<std::size_t>(std::max(1, max_lines));
    // No room at all is room for nothing but the ellipsis.
    const Fitter fitter(std::max(0.0, width), measure);
    // Most texts are one line that fits: measured once, they are that line, as the wrap
    // would find after measuring them word by word. Only a text it would leave as it is:
    // no line break, single blanks between words, none at either end.
    if (text.find('\n') == std::string_view::npos) {
        std::string joined = single_blanks(text);
        if (joined == text && fitter.fits(text)) return FittedText{{std::move(joined)}, false};
    }
    Lines lines(allowed);
    for (const std::string& paragraph : split(text, "\n")) fitter.wrap(paragraph, lines);
    FittedText fitted;
    for (const Line& line : lines.shown()) fitted.lines.push_back(line.text);
    if (!lines.full()) return fitted;
    fitted.lines.back() = fitter.ellipsis_line(lines.rest());
    fitted.elided = true;
    return fitted;
}

bool fit_elides(std::string_view text, double width, int max_lines, const TextMeasure& measure) {
    if (max_lines > 1 || text.find('\n') != std::string_view::npos)
        return fit_text(text, width, max_lines, measure).elided;
    // One line allowed: the wrap keeps adding words to it while the longer line fits, so it
    // holds them all exactly when all of them fit, and any word left over is cut.
    return !Fitter(std::max(0.0, width), measure).fits(single_blanks(text));
}

}  // namespace quillmont::desktop
