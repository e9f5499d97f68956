// The user guide and the README quote the program's own texts: every text in double quotes
// there must be one the sources under src/ produce, so that a changed message cannot leave
// the guide saying what the program no longer says.
//
// What counts as a quoted text: in docs/user-guide.md and README.md, the text between two
// double quotes (") of one paragraph, its line breaks and indentation read as one blank;
// code spans (`...`), fenced code blocks and indented code blocks are not read. A paragraph
// with an odd number of double quotes fails the check, as its texts cannot be told apart.
// In a quoted text "<...>" (a word or a few in angle brackets), "..." (unless it follows a
// word: the program's own ellipsis) and "%s" / "%d" stand for a value the program fills in.
//
// What counts as the program's text: every string literal of src/ (adjacent literals joined,
// as the compiler joins them; raw literals and escapes read), in which the printf
// conversions (%s, %d, %.1f, ...) and fmt fields ({}, {:.1f}, ...) stand for a value. A
// quoted text is one such text whole, or a stretch of one that begins and ends at word
// boundaries; its placeholders stand only where that text has a conversion, and a
// conversion may stand for one value without a blank that is not a word of small letters
// ("432", "'4,5'", "config.json"). Where the code puts one message together from several
// literals (a prefix and the reason it fills in), that join is listed in program_joins(),
// made of those literals, so a quote can span them only as the code joins them. An ellipsis
// at either end of a quote says the line goes on.
//
// The texts quoted that are not the program's (a miner's reply, a file's content) are listed
// with their reason in quoted_texts_not_the_programs.txt beside this file.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

namespace fs = std::filesystem;

// ---- patterns ----------------------------------------------------------------------------

// A text with placeholders: each element a byte, or ANY.
constexpr int ANY = -1;
using Pattern = std::vector<int>;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }

// Runs of white space as one blank, none at the ends.
void push_char(Pattern& out, char c) {
    if (is_space(c)) {
        if (out.empty() || out.back() != ' ') out.push_back(' ');
        return;
    }
    out.push_back(static_cast<unsigned char>(c));
}

void trim_pattern(Pattern& p) {
    while (!p.empty() && p.back() == ' ') p.pop_back();
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
}

std::string shown(const Pattern& p) {
    std::string out;
    for (int c : p) out += c == ANY ? std::string("<*>") : std::string(1, static_cast<char>(c));
    return out;
}

// A quoted text of the guide: "<value>", "...", an ellipsis and %s / %d are placeholders;
// a backslash before punctuation is Markdown's escape.
Pattern guide_pattern(std::string_view text) {
    // An ellipsis at either end says the line goes on: the quote is the stretch between.
    const auto trimmed = [](std::string_view t) {
        while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
        while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
        return t;
    };
    text = trimmed(text);
    if (text.starts_with("...")) text = trimmed(text.substr(3));
    if (text.size() > 3 && text.ends_with("...") && is_space(text[text.size() - 4]))
        text = trimmed(text.substr(0, text.size() - 3));
    Pattern out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            const std::size_t end = text.find('>', i);
            if (end != std::string_view::npos && end > i + 1 &&
                std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            text.begin() + static_cast<std::ptrdiff_t>(end), [](char k) {
                                return is_letter(static_cast<unsigned char>(k)) || k == ' ' || k == '-' || k == '_' ||
                                       (k >= '0' && k <= '9');
                            })) {
                out.push_back(ANY);
                i = end;
                continue;
            }
        }
        // An ellipsis right after a word is the program's own ("Refreshing pool status...").
        const bool own_ellipsis = i > 0 && (is_letter(static_cast<unsigned char>(text[i - 1])) ||
                                            std::isdigit(static_cast<unsigned char>(text[i - 1])));
        if (!own_ellipsis && (text.substr(i, 3) == "..." || text.substr(i, 3) == "\xE2\x80\xA6")) {
            out.push_back(ANY);
            i += 2;
            continue;
        }
        if (c == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            out.push_back(ANY);
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < text.size() && std::ispunct(static_cast<unsigned char>(text[i + 1]))) continue;
        push_char(out, c);
    }
    trim_pattern(out);
    return out;
}

// A string literal's text: printf conversions and fmt fields are placeholders, "%%", "{{"
// and "}}" the characters themselves.
Pattern source_pattern(std::string_view text) {
    Pattern out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size()) {
            if (text[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < text.size() && std::string_view("-+ #0").find(text[j]) != std::string_view::npos) ++j;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '*')) ++j;
            if (j < text.size() && text[j] == '.') {
                ++j;
                while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            }
            while (j < text.size() && std::string_view("hlzjtL").find(text[j]) != std::string_view::npos) ++j;
            if (j < text.size() && std::string_view("diouxXeEfFgGcsp").find(text[j]) != std::string_view::npos) {
                out.push_back(ANY);
                i = j;
                continue;
            }
        }
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            out.push_back(static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        if (c == '{') {
            const std::size_t end = text.find('}', i);
            if (end != std::string_view::npos && text.substr(i + 1, end - i - 1).find('{') == std::string_view::npos &&
                text.substr(i + 1, end - i - 1).find(' ') == std::string_view::npos) {
                out.push_back(ANY);
                i = end;
                continue;
            }
        }
        push_char(out, c);
    }
    // The blanks at the ends stay: " hue" after a number is the program's " hue".
    return out;
}

// ---- the sources' texts --------------------------------------------------------------------

// Every string literal of a C++ source, adjacent literals joined. Comments, character
// literals and digit separators are skipped; raw literals are read as they stand.
std::vector<std::string> string_literals(std::string_view code) {
    std::vector<std::string> texts;
    std::string current;
    bool open = false;  // a literal was read and only blanks or comments followed it
    const auto close = [&] {
        if (open) texts.push_back(current);
        current.clear();
        open = false;
    };
    std::size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (code.substr(i, 2) == "//") {
            i = code.find('\n', i);
            if (i == std::string_view::npos) break;
            continue;
        }
        if (code.substr(i, 2) == "/*") {
            const std::size_t end = code.find("*/", i + 2);
            i = end == std::string_view::npos ? code.size() : end + 2;
            continue;
        }
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (c == '\'') {
            // A digit separator (1'000) sits between two digits or letters of a number.
            if (i > 0 && std::isalnum(static_cast<unsigned char>(code[i - 1])) && i + 1 < code.size() &&
                std::isalnum(static_cast<unsigned char>(code[i + 1])) &&
                (i + 2 >= code.size() || code[i + 2] != '\'')) {
                ++i;
                continue;
            }
            close();
            ++i;
            while (i < code.size() && code[i] != '\'') i += code[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"') {
            const std::size_t paren = code.find('(', i + 2);
            const std::string delimiter = ")" + std::string(code.substr(i + 2, paren - i - 2)) + "\"";
            const std::size_t end = code.find(delimiter, paren);
            current += code.substr(paren + 1, end - paren - 1);
            open = true;
            i = end + delimiter.size();
            continue;
        }
        if (c == '"') {
            ++i;
            while (i < code.size() && code[i] != '"') {
                if (code[i] != '\\') {
                    current += code[i++];
                    continue;
                }
                const char e = i + 1 < code.size() ? code[i + 1] : '\\';
                i += 2;
                switch (e) {
                    case 'n': current += '\n'; break;
                    case 't': current += '\t'; break;
                    case 'r': current += '\r'; break;
                    case 'x': {
                        std::size_t j = i;
                        while (j < code.size() && std::isxdigit(static_cast<unsigned char>(code[j]))) ++j;
                        current += static_cast<char>(std::stoi(std::string(code.substr(i, j - i)), nullptr, 16));
                        i = j;
                        break;
                    }
                    default: current += e;
                }
            }
            ++i;
            open = true;
            continue;
        }
        // An encoding prefix (u8, L, u, U) right before a literal belongs to it.
        const bool prefix =
            (c == 'u' || c == 'U' || c == 'L') && i + 1 < code.size() &&
            (code[i + 1] == '"' || code[i + 1] == 'R' || code.substr(i, 3) == "u8\"" || code.substr(i, 4) == "u8R\"");
        if (prefix && (i == 0 || !(std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_'))) {
            i += code.substr(i, 2) == "u8" ? 2 : 1;
            continue;
        }
        close();
        ++i;
    }
    close();
    return texts;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- the quoted texts of a Markdown file -------------------------------------------------------

struct Quote {
    int line = 0;  // where its opening quote stands, counting from 1
    std::string text;
};

struct Quotes {
    std::vector<Quote> quotes;
    std::vector<int> unpaired;  // lines of paragraphs whose double quotes do not pair up
};

Quotes quoted_texts(std::string_view markdown) {
    Quotes found;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= markdown.size();) {
        const std::size_t end = markdown.find('\n', start);
        lines.emplace_back(
            markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // One paragraph's text with the line of each of its characters.
    std::string paragraph;
    std::vector<int> line_of;
    const auto read_paragraph = [&] {
        // HTML tags (an anchor's id) hold the page's own quotes.
        for (std::size_t at = paragraph.find('<'); at != std::string::npos; at = paragraph.find('<', at + 1)) {
            const std::size_t end = paragraph.find('>', at);
            if (end == std::string::npos) break;
            const std::string tag = paragraph.substr(at, end - at + 1);
            if (tag.rfind("</", 0) == 0 || tag.find('=') != std::string::npos)
                std::fill(paragraph.begin() + static_cast<std::ptrdiff_t>(at),
                          paragraph.begin() + static_cast<std::ptrdiff_t>(end) + 1, ' ');
        }
        // Code spans are names and commands, not the program's texts.
        for (std::size_t at = paragraph.find('`'); at != std::string::npos; at = paragraph.find('`', at)) {
            const std::size_t end = paragraph.find('`', at + 1);
            if (end == std::string::npos) break;
            std::fill(paragraph.begin() + static_cast<std::ptrdiff_t>(at),
                      paragraph.begin() + static_cast<std::ptrdiff_t>(end) + 1, ' ');
            at = end + 1;
        }
        std::vector<std::size_t> marks;
        for (std::size_t at = 0; at < paragraph.size(); ++at)
            if (paragraph[at] == '"') marks.push_back(at);
        if (marks.size() % 2 != 0) found.unpaired.push_back(line_of[marks.back()]);
        for (std::size_t k = 0; k + 1 < marks.size(); k += 2)
            found.quotes.push_back({line_of[marks[k]], paragraph.substr(marks[k] + 1, marks[k + 1] - marks[k] - 1)});
        paragraph.clear();
        line_of.clear();
    };
    bool fenced = false;
    bool indented_code = false;
    bool after_blank = true;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
        if (!blank && line.compare(line.find_first_not_of(' '), 3, "```") == 0) {
            read_paragraph();
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        if (blank) {
            read_paragraph();
            after_blank = true;
            indented_code = false;
            continue;
        }
        if ((after_blank || indented_code) && (line.rfind("    ", 0) == 0 || line.rfind('\t', 0) == 0)) {
            indented_code = true;
            continue;
        }
        after_blank = false;
        // A heading or a list item starts a paragraph of its own.
        const std::size_t first = line.find_first_not_of(' ');
        if (line[first] == '#' || line.compare(first, 2, "- ") == 0 ||
            (std::isdigit(static_cast<unsigned char>(line[first])) && line.find(". ", first) != std::string::npos &&
             std::all_of(line.begin() + static_cast<std::ptrdiff_t>(first),
                         line.begin() + static_cast<std::ptrdiff_t>(line.find(". ", first)),
                         [](char k) { return std::isdigit(static_cast<unsigned char>(k)); })))
            read_paragraph();
        if (!paragraph.empty()) {
            paragraph += ' ';
            line_of.push_back(static_cast<int>(n) + 1);
        }
        paragraph += line;
        line_of.insert(line_of.end(), line.size(), static_cast<int>(n) + 1);
    }
    read_paragraph();
    return found;
}

// ---- matching ----------------------------------------------------------------------------

bool is_word(int c) { return c != ANY && (is_letter(c) || (c >= '0' && c <= '9') || c == '_'); }

// Whether a stretch of a program's text may begin or end at `at`: not inside a word.
bool word_boundary(const Pattern& text, std::size_t at) {
    return at == 0 || at == text.size() || !is_word(text[at - 1]) || !is_word(text[at]);
}

// What a conversion of the program's text may stand for in a quoted text besides a
// placeholder of the guide: one value without a blank that is not a word of small letters
// ("432", "'4,5'", "config.json", "SIGTERM", "Nano"); words there would be words the
// program does not say.
bool is_value_char(int c) { return c != ANY && c != ' '; }

// Whether quoted[from, to) is a word of small letters, with punctuation at most around it
// ("offline", "(cool)"): a word, not a value, where the program fills in a name or a number.
bool plain_word(const Pattern& quoted, std::size_t from, std::size_t to) {
    const std::string_view before = "(\"'";
    const std::string_view after = ")\"',.;:!?";
    while (from < to && before.find(static_cast<char>(quoted[from])) != std::string_view::npos) ++from;
    while (to > from && after.find(static_cast<char>(quoted[to - 1])) != std::string_view::npos) --to;
    if (from == to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (quoted[i] < 'a' || quoted[i] > 'z') return false;
    return true;
}

// A text the program puts together from several of its literals: a literal whose
// conversions are filled, in order, by the parts (a part not given stays a value), or with
// no literal the parts one after another, as the code adds them with "+". "%s" alone is a
// value the code fills in. Only such joins as the code makes are listed (program_joins).
struct Piece {
    std::string literal;
    std::vector<Piece> parts;
    Piece(const char* text, std::vector<Piece> fill = {}) : literal(text), parts(std::move(fill)) {}  // NOLINT
};
Piece cat(std::vector<Piece> parts) { return Piece("", std::move(parts)); }
const Piece VALUE("%s");

// The program's texts (its literals, and the joins listed), and the sets of them that share
// a stretch of four fixed characters with a quoted text (the only ones worth trying for it).
class SourceTexts {
public:
    void add(const std::string& literal) {
        literals_.insert(literal);
        add_pattern(source_pattern(literal));
    }
    std::size_t size() const { return texts_.size(); }
    bool holds_literal(const std::string& literal) const { return literals_.contains(literal); }

    // Adds the text of a join; the literals of it that the sources do not hold, each once.
    std::vector<std::string> add_join(const Piece& join) {
        std::vector<std::string> missing;
        Pattern text = build(join, missing);
        if (missing.empty()) add_pattern(std::move(text));
        return missing;
    }

    // Whether the quoted text is one of the program's texts, or a stretch of one that starts
    // and ends at word boundaries; its placeholders stand only where that text has a
    // conversion, and a conversion stands for a placeholder or a value.
    bool produces(const Pattern& quoted) const {
        const std::size_t n = quoted.size();
        if (n == 0) return true;
        std::set<std::size_t> candidates;
        bool any_gram = false;
        for (std::size_t i = 0; i + 4 <= n; ++i) {
            if (std::any_of(quoted.begin() + static_cast<std::ptrdiff_t>(i),
                            quoted.begin() + static_cast<std::ptrdiff_t>(i) + 4, [](int c) { return c == ANY; }))
                continue;
            any_gram = true;
            if (const auto found = by_gram_.find(gram(quoted, i)); found != by_gram_.end())
                candidates.insert(found->second.begin(), found->second.end());
        }
        if (!any_gram)
            for (std::size_t id = 0; id < texts_.size(); ++id) candidates.insert(id);
        // How far a value may reach from each position of the quoted text.
        std::vector<std::size_t> value_end(n + 1, n);
        for (std::size_t i = n; i-- > 0;) value_end[i] = is_value_char(quoted[i]) ? value_end[i + 1] : i;
        for (std::size_t id : candidates)
            if (found_in(texts_[id], quoted, value_end)) return true;
        return false;
    }

private:
    Pattern build(const Piece& piece, std::vector<std::string>& missing) const {
        Pattern out;
        if (piece.literal.empty()) {
            for (const Piece& part : piece.parts) {
                const Pattern p = build(part, missing);
                out.insert(out.end(), p.begin(), p.end());
            }
            return out;
        }
        if (piece.literal == VALUE.literal) return {ANY};
        if (!holds_literal(piece.literal)) missing.push_back(piece.literal);
        std::size_t next = 0;
        for (int c : source_pattern(piece.literal)) {
            if (c != ANY || next == piece.parts.size()) {
                out.push_back(c);
                continue;
            }
            const Pattern p = build(piece.parts[next++], missing);
            out.insert(out.end(), p.begin(), p.end());
        }
        if (next != piece.parts.size()) missing.push_back(piece.literal + " (with more parts than conversions)");
        return out;
    }
    void add_pattern(Pattern p) {
        if (p.empty()) return;
        const std::size_t id = texts_.size();
        for (std::size_t i = 0; i + 4 <= p.size(); ++i)
            if (std::none_of(p.begin() + static_cast<std::ptrdiff_t>(i), p.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                             [](int c) { return c == ANY; }))
                by_gram_[gram(p, i)].insert(id);
        texts_.push_back(std::move(p));
    }
    static std::string gram(const Pattern& p, std::size_t at) {
        std::string g;
        for (std::size_t k = at; k < at + 4; ++k) g += static_cast<char>(p[k]);
        return g;
    }
    // The quoted text inside `text`, from a word boundary to a word boundary. The states are
    // the positions of the quoted text reached before each character of `text`.
    static bool found_in(const Pattern& text, const Pattern& quoted, const std::vector<std::size_t>& value_end) {
        const std::size_t n = quoted.size();
        std::vector<char> reached(n + 1, 0);
        for (std::size_t t = 0; t <= text.size(); ++t) {
            if (word_boundary(text, t)) {
                if (reached[n]) return true;
                reached[0] = 1;
            }
            if (t == text.size()) break;
            std::vector<char> next(n + 1, 0);
            const int c = text[t];
            for (std::size_t q = 0; q < n; ++q) {
                if (!reached[q]) continue;
                if (c != ANY) {
                    if (quoted[q] == c) next[q + 1] = 1;
                    continue;
                }
                if (quoted[q] == ANY) next[q + 1] = 1;
                for (std::size_t e = q + 1; e <= value_end[q]; ++e)
                    if (!plain_word(quoted, q, e)) next[e] = 1;
            }
            reached = std::move(next);
        }
        return false;
    }

    std::set<std::string> literals_;
    std::vector<Pattern> texts_;
    std::map<std::string, std::set<std::size_t>> by_gram_;
};

SourceTexts texts_of(const std::vector<std::string>& literals) {
    SourceTexts texts;
    for (const std::string& literal : literals) texts.add(literal);
    return texts;
}

// The texts the program joins from its literals and that the guide quotes, each with where
// the code makes it. A piece that is no longer a literal of the sources fails the check.
std::vector<Piece> program_joins() {
    // A file's reason: "<file name>: <the system's reason>" (common/file_errors.cpp).
    const Piece file_reason = cat({VALUE, ": ", VALUE});
    // A refused settings field: "<field>: <message>" (foundation/settings_error_text.cpp).
    const auto field_reason = [](const char* message) { return cat({VALUE, ": ", Piece(message)}); };
    // A damaged file moved aside (common/file_errors.cpp).
    const auto damaged = [](const char* kind, const char* then) {
        return Piece("{} file {} could not be used ({}); it was moved to {} and {}",
                     {Piece(kind), VALUE, VALUE, VALUE, Piece(then)});
    };
    return {
        field_reason("give the port in the Port field"),
        field_reason("give a host name or an IPv4 or IPv6 address"),
        field_reason("put the worker and its password in their own fields"),
        // The window's title (api/device_catalog.cpp).
        cat({"Quillmont Controller", " - ", "Vuzizo Nano 3S"}),
        // The backend follower names the firmware (controller/backend_follower.cpp).
        Piece("miner firmware changed: now %s", {"the stock API"}),
        // A service running for another miner (desktop/settings_form/service_target.cpp).
        cat({"connected to ", VALUE, "; Connect to switch to ", VALUE}),
        // The fan path's dry run and its command (controller/fan_command_path.cpp).
        Piece("%s (%s)", {cat({"DRY RUN would set fan to ", VALUE, "%"})}),
        cat({"Set fan to ", VALUE, "%"}),
        // The reasons of the fan controller (tuning/adaptive_controller/adaptive_fan_controller.cpp).
        Piece("set fan to %s%% (%s)", {VALUE, "using learned {}% recommendation"}),
        Piece("set fan to %s%% (%s)", {VALUE, "chip trend predicts {:.1f} C"}),
        Piece("set fan to %s%% (%s)", {VALUE, "chip temperature below target band"}),
        // The clock path (controller/frequency_override.cpp).
        Piece("%s (experimental)", {cat({"Set base frequency to ", VALUE, " MHz"})}),
        cat({"Set base frequency to ", VALUE, " MHz"}),
        // The power guard (controller/power_guard.cpp).
        cat({"PSU guard lowered clock cap to ", VALUE, " MHz: ", VALUE,
             ". The USB-C power budget is capped at the Nano 3S documented 140 W envelope."}),
        // The close's cause (gui/shell/main_window.cpp).
        Piece("stopping: %s", {"the window was closed"}),
        Piece("stopping: %s", {"the display connection was lost"}),
        // What the window reads out (desktop/shell/announcements.cpp) and the watchdog tile
        // (desktop/dashboard/readouts.cpp).
        cat({"Watchdog ", "Critical", ": "}),
        cat({"Watchdog ", "Nominal", ": "}),
        cat({"Nominal", ": ", "Safety watchdog nominal"}),
        cat({"Safety watchdog: ", VALUE}),
        // The watchdog's action (controller/safety_stage.cpp, tuning/watchdog.cpp).
        Piece("safety watchdog action: %s", {"TMax {:.1f} C reached critical threshold"}),
        // A fleet miner's announcement names it first (desktop/shell/announcements.cpp).
        cat({VALUE, ": ", cat({"Watchdog ", "Critical", ": "})}),
        // A write failure and its reminder (controller/failure_episode.cpp,
        // controller/fan_command_path.cpp, controller/frequency_override.cpp), with the
        // REST client's refusal of a clock (api/rest/rest_client.cpp).
        Piece("fan command failed: %s", {Piece("{} (again {} times since {})")}),
        Piece("%s accepted again (failed %s times since %s)", {"fan command"}),
        Piece("frequency override failed: %s", {"Ulvo frequency must be between {} and {} MHz"}),
        // A fleet miner's lines (fleet/miner_prefixed_notifier.cpp).
        cat({"[", VALUE, "] ", "critical temperature %.1f C"}),
        // The LED hue caption (gui/cards/visual_events_card.cpp).
        cat({VALUE, " hue"}),
        // The firmware page (desktop/firmware/firmware_page_texts.cpp).
        Piece("{}: {} partitions, {}", {"Hash warning"}),
        cat({VALUE, " risk"}),
        // A second copy (foundation/startup.cpp).
        cat({"Quillmont Controller", " is already running from ", VALUE}),
        // The connection state with its reason (desktop/dashboard/connection_status.cpp).
        cat({"Offline", ": ", "host not found"}),
        cat({"Offline", ": ", "connection refused"}),
        cat({"Offline", ": ", "no answer"}),
        cat({"Offline", ": ", "reply incomplete"}),
        // A miner that cannot be reached (controller/fan_control_service.cpp, api/stock/stock_client.cpp).
        Piece("miner offline: %s", {cat({"could not communicate with ", VALUE, ": ", VALUE})}),
        // The form's refusals (desktop/settings_form/settings_from_form.cpp, gui/settings_form/settings_saver.cpp)
        // and the sidebar's line (desktop/settings_form/unsaved_settings.cpp).
        Piece("invalid settings: %s", {cat({VALUE, ": expected a number, got ", VALUE})}),
        cat({VALUE, ": expected a number, got ", VALUE}),
        cat({"Settings not saved: ", "emergency_temperature must be above target_temperature"}),
        cat({"Settings not saved: ", VALUE}),
        cat({"Settings not saved: ", file_reason}),
        // A settings file no read of which has succeeded yet, and the fleet edits a file that
        // reads again leaves no room for (gui/settings_form/settings_saver.cpp,
        // desktop/fleet/fleet_editor.cpp).
        Piece("could not save settings: %s", {"{}: not read since the start ({}), left as it is"}),
        Piece("fleet edits not saved, as %s keeps its own entries: %s",
              {VALUE, cat({Piece("{} {} ({})", {"new miner"}), ": the file holds that address as ", VALUE})}),
        // A settings file the start could not write (foundation/settings_manager.cpp).
        Piece("could not save settings: {}; the default settings are kept in memory only", {file_reason}),
        // A learning file that cannot be written (tuning/adaptive_controller/adaptive_fan_controller.cpp).
        Piece("could not save %s", {file_reason}),
        damaged("learning", "learning starts over"),
        damaged("settings", "every setting was reset to its default"),
        damaged("secrets",
                "the Discord webhook, the miner admin password and the pool worker password must be entered again"),
    };
}

SourceTexts program_texts() {
    SourceTexts texts;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(QUILLMONT_SOURCE_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        for (const std::string& literal : string_literals(read_all(entry.path()))) texts.add(literal);
    }
    for (const Piece& join : program_joins())
        for (const std::string& missing : texts.add_join(join))
            ADD_FAILURE() << "a join of the list, program_joins(), names \"" << missing
                          << "\", which is no literal of the sources any longer: change the join or the guide";
    return texts;
}

// The list of quoted texts that are not the program's: each line a quoted text and its reason,
// `"<text>" -- <reason>`, or `value "<text>" -- <reason>` for a text of the system's that the
// program passes on inside its own (the system's reason for a failed write), which is then
// read as a placeholder wherever it is quoted; blank lines and lines starting with "#" are
// comments.
struct NotTheProgramsText {
    int line = 0;
    std::string text;
    std::string reason;
    bool value = false;
};

std::vector<NotTheProgramsText> not_the_programs(const fs::path& path) {
    std::vector<NotTheProgramsText> entries;
    std::istringstream in(read_all(path));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        const bool value = line.rfind("value ", 0) == 0;
        if (value) line.erase(0, 6);
        const std::size_t close = line.find("\" -- ");
        if (line[0] != '"' || close == std::string::npos) {
            entries.push_back({n, line, "", value});
            continue;
        }
        entries.push_back({n, line.substr(1, close - 1), line.substr(close + 5), value});
    }
    return entries;
}

fs::path repository() { return fs::path(QUILLMONT_SOURCE_DIR).parent_path(); }

// ---- the check ---------------------------------------------------------------------------------

TEST(UserGuide, EveryQuotedTextIsOneTheProgramsSourcesProduce) {
    const SourceTexts program = program_texts();
    ASSERT_GT(program.size(), 0u) << "no string literal found under " << QUILLMONT_SOURCE_DIR;
    const fs::path list_path = repository() / "tests" / "docs" / "quoted_texts_not_the_programs.txt";
    ASSERT_TRUE(fs::is_regular_file(list_path)) << list_path;
    const std::vector<NotTheProgramsText> listed = not_the_programs(list_path);
    std::set<std::string> exempt;
    std::vector<std::string> values;
    for (const NotTheProgramsText& entry : listed) {
        EXPECT_FALSE(entry.reason.empty())
            << list_path.filename().string() << ":" << entry.line << ": write `\"<text>\" -- <reason>`: " << entry.text;
        (entry.value ? values.emplace_back(entry.text) : *exempt.insert(entry.text).first);
    }
    std::set<std::string> values_quoted;
    std::set<std::string> quoted_anywhere;
    for (const char* document : {"docs/user-guide.md", "README.md"}) {
        const Quotes found = quoted_texts(read_all(repository() / document));
        EXPECT_FALSE(found.quotes.empty()) << document << " quotes nothing";
        for (int line : found.unpaired)
            ADD_FAILURE() << document << ":" << line << ": a paragraph whose double quotes do not pair up";
        for (const Quote& quote : found.quotes) {
            const std::string text = shown(guide_pattern(quote.text));
            quoted_anywhere.insert(text);
            std::string read = quote.text;
            for (const std::string& value : values)
                for (std::size_t at = read.find(value); at != std::string::npos; at = read.find(value, at)) {
                    read.replace(at, value.size(), "<value>");
                    values_quoted.insert(value);
                }
            const Pattern wanted = guide_pattern(read);
            if (exempt.contains(text) || program.produces(wanted)) continue;
            ADD_FAILURE() << document << ":" << quote.line << ": \"" << quote.text
                          << "\" is not a text of the program's sources (src/); change the guide, or list it in "
                          << list_path.filename().string() << " with its reason when it is not the program's";
        }
    }
    for (const NotTheProgramsText& entry : listed)
        EXPECT_TRUE(entry.value ? values_quoted.contains(entry.text) : quoted_anywhere.contains(entry.text))
            << list_path.filename().string() << ":" << entry.line << ": \"" << entry.text
            << "\" is quoted by neither document any longer: take it off the list";
}

// ---- how the check reads ---------------------------------------------------------------------

TEST(UserGuide, QuotesAreReadAcrossLinesOutsideCodeAndUnpairedOnesAreFound) {
    const Quotes found = quoted_texts(
        "Press Connect: the log says \"controller\n   service started\", `\"not this\"` and\n"
        "\"Connected\".\n"
        "\n"
        "    \"an indented code block\"\n"
        "\n"
        "```\n\"fenced\"\n```\n"
        "- a list item with \"one\"\n"
        "- and one \"unpaired\" quote \"\n"
        "\n"
        "<a id=\"anchor\"></a>**The <b>login</b>.** \"<name> left\"\n");
    ASSERT_EQ(found.quotes.size(), 5u);
    EXPECT_EQ(found.quotes[0].text, "controller    service started");
    EXPECT_EQ(found.quotes[0].line, 1);
    EXPECT_EQ(found.quotes[1].text, "Connected");
    EXPECT_EQ(found.quotes[1].line, 3);
    EXPECT_EQ(found.quotes[2].text, "one");
    EXPECT_EQ(found.quotes[3].text, "unpaired");
    EXPECT_EQ(found.quotes[4].text, "<name> left");
    EXPECT_EQ(found.unpaired, std::vector<int>{11});
    EXPECT_EQ(shown(guide_pattern(found.quotes[0].text)), "controller service started");
}

TEST(UserGuide, LiteralsAreJoinedAndRawOnesAndEscapesRead) {
    const std::vector<std::string> literals = string_literals(
        "// \"a comment\"\n"
        "log(\"set fan to %s%% \" /* between */ \"(%s)\", x); char q = '\"'; int n = 1'000;\n"
        "auto r = R\"x(raw \"text\")x\"; auto u = u8\"caf\\xC3\\xA9\\n\";\n");
    EXPECT_EQ(literals, (std::vector<std::string>{"set fan to %s%% (%s)", "raw \"text\"", "caf\xC3\xA9\n"}));
}

TEST(UserGuide, AQuoteIsOneTextWholeBetweenWordBoundariesWithPlaceholdersOnlyAtConversions) {
    SourceTexts program = texts_of({
        "set fan to %s%% (%s)",
        "Set base frequency to {} MHz (experimental)",
        "invalid settings: %s",
        ": expected a number, got ",
        "detected miner: {} (PROD={}, MODEL={})",
        "Fleet Mode needs at least one enabled miner",
        "add at least one enabled fleet miner",
        "miner offline: %s",
        "chip trend predicts {:.1f} C",
        "stopping: %s",
        "the window was closed",
        "Refreshing pool status...",
        " hue",
    });
    EXPECT_EQ(program.add_join(Piece("set fan to %s%% (%s)", {VALUE, "chip trend predicts {:.1f} C"})),
              std::vector<std::string>{});
    EXPECT_EQ(program.add_join(Piece("invalid settings: %s", {cat({VALUE, ": expected a number, got ", VALUE})})),
              std::vector<std::string>{});
    EXPECT_EQ(program.add_join(Piece("stopping: %s", {"the window was closed"})), std::vector<std::string>{});
    EXPECT_EQ(program.add_join(cat({VALUE, " hue"})), std::vector<std::string>{});
    // A join whose piece the sources no longer hold says which.
    EXPECT_EQ(program.add_join(Piece("stopping: %s", {"the window was lost"})),
              std::vector<std::string>{"the window was lost"});
    struct Case {
        const char* quoted;
        bool produced;
    };
    for (const Case& c : {
             Case{"set fan to 52% (<reason>)", true},
             Case{"Set base frequency to 432 MHz (experimental)", true},
             Case{"Set base frequency to <n> MHz (experimental)", true},
             Case{"detected miner: <name> (PROD=<product>, MODEL=<model>)", true},
             Case{"detected miner: Nano (PROD=...", true},
             Case{"needs at least one enabled miner", true},
             Case{"Refreshing pool status...", true},
             Case{"miner offline: <reason>", true},
             Case{"miner offline: ...", true},
             // Joins the code makes, listed.
             Case{"set fan to 52% (chip trend predicts 83.1 C)", true},
             Case{"invalid settings: hashrate_ready_ths: expected a number, got '4,5'", true},
             Case{"stopping: the window was closed", true},
             Case{"<n> hue", true},
             // A changed word is no value, and no literal holds it.
             Case{"miner is offline: <reason>", false},
             Case{"add an enabled fleet miner", false},
             Case{"Fleet Mode needs at least two enabled miners", false},
             Case{"Set base frequency to 432 MHz or so (experimental)", false},
             Case{"set fan to 52 percent (cool)", false},
             // An invented quote: words of several literals, or a value of words.
             Case{"stopping: the window was lost", false},
             Case{"miner offline: the window was closed", false},
             Case{"miner back online", false},
             Case{"Fleet Mode needs at least one enabled fleet miner", false},
             Case{"set fan to 52% (cool)", false},
             Case{"stopping: lost", false},
             // Not at a word boundary of the literal.
             Case{"iner offline: <reason>", false},
             Case{"needs at least one enabled min", false},
             // A placeholder where the literal has no conversion.
             Case{"add at least <n> enabled fleet miner", false},
             Case{"<verb> at least one enabled fleet miner", false},
         }) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(program.produces(guide_pattern(c.quoted)), c.produced);
    }
}

// The same on the program's own sources: the quotes of the last review that passed the
// looser check are now refused, their genuine forms still found.
TEST(UserGuide, AChangedOrInventedQuoteIsNoTextOfTheSources) {
    const SourceTexts program = program_texts();
    struct Case {
        const char* quoted;
        bool produced;
    };
    for (const Case& c : {
             Case{"miner offline: <reason>", true},
             Case{"add at least one enabled fleet miner", true},
             Case{"stopping: the window was closed", true},
             Case{"miner is offline: <reason>", false},
             Case{"add an enabled fleet miner", false},
             Case{"miner back online", false},
             Case{"stopping: the window was lost", false},
             Case{"watchdog disconnected", false},
             Case{"updated fleet miner offline: <reason>", false},
         }) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(program.produces(guide_pattern(c.quoted)), c.produced);
    }
}

}  // namespace
}  // namespace quillmont
