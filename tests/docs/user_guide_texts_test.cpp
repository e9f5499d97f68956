// The user guide and the README quote the program's own texts: every text in double quotes
// there must be one the sources under src/ produce, so that a changed message cannot leave
// the guide saying what the program no longer says.
//
// What counts as a quoted text: in docs/user-guide.md and README.md, the text between two
// double quotes (") of one paragraph, its line breaks and indentation read as one blank;
// code spans (`...`), fenced code blocks and indented code blocks are not read. A paragraph
// with an odd number of double quotes fails the check, as its texts cannot be told apart.
// In a quoted text "<...>" (a word or a few in angle brackets), "..." and "%s" / "%d" stand
// for a value the program fills in, and match any text.
//
// What counts as the program's text: every string literal of src/ (adjacent literals joined,
// as the compiler joins them; raw literals and escapes read), in which the printf
// conversions (%s, %d, %.1f, ...) and fmt fields ({}, {:.1f}, ...) stand for a value
// without blanks. A quoted text may be found inside a longer one, and may be made of up to
// three such texts in a row (a prefix, a field's name, the reason after it), with the values
// between them: runs without letters ("'4,5'", "432") or the placeholders above.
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
        if (text.substr(i, 3) == "..." || text.substr(i, 3) == "\xE2\x80\xA6") {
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

// The program's texts, and the sets of them that share a stretch of four fixed characters
// with a quoted text (the only ones worth trying for it).
class SourceTexts {
public:
    void add(const std::string& literal) {
        Pattern p = source_pattern(literal);
        if (p.empty()) return;
        const std::size_t id = texts_.size();
        for (std::size_t i = 0; i + 4 <= p.size(); ++i)
            if (std::none_of(p.begin() + static_cast<std::ptrdiff_t>(i), p.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                             [](int c) { return c == ANY; }))
                by_gram_[gram(p, i)].insert(id);
        texts_.push_back(std::move(p));
    }
    std::size_t size() const { return texts_.size(); }

    // Whether the quoted text is found in one program text, or is made of up to three in a
    // row with values between them.
    bool produces(const Pattern& quoted) const {
        const std::size_t n = quoted.size();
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
        // A text too short for four characters in a row is tried against every one.
        if (!any_gram)
            for (std::size_t id = 0; id < texts_.size(); ++id) candidates.insert(id);
        // Each stretch must hold four of the program's own characters (all of them, for a
        // shorter text).
        const auto fixed =
            static_cast<std::size_t>(std::count_if(quoted.begin(), quoted.end(), [](int c) { return c != ANY; }));
        const std::size_t own = std::min<std::size_t>(fixed, 4);
        if (own == 0) return true;
        // How far a placeholder of the program's may reach from each position: a value has no
        // blank, and where the quoted text is made of several of the program's texts, no
        // letter either (a word between two of them is not a value, it is a word the program
        // does not say).
        std::vector<std::size_t> word_end(n + 1, n);
        std::vector<std::size_t> number_end(n + 1, n);
        for (std::size_t i = n; i-- > 0;) {
            word_end[i] = quoted[i] == ' ' ? i : word_end[i + 1];
            number_end[i] = quoted[i] == ' ' || (quoted[i] != ANY && is_letter(quoted[i])) ? i : number_end[i + 1];
        }
        std::vector<char> start(n + 1, 0);
        start[0] = 1;
        close_over_values(quoted, start);
        // One text of the program's, with the values around it.
        std::vector<char> reached = start;
        for (std::size_t id : candidates) run(texts_[id], quoted, word_end, own, start, reached);
        close_over_values(quoted, reached);
        if (reached[n]) return true;
        // Or up to three in a row.
        reached = start;
        for (int piece = 0; piece < 3 && !reached[n]; ++piece) {
            std::vector<char> next = reached;
            for (std::size_t id : candidates) run(texts_[id], quoted, number_end, own, reached, next);
            close_over_values(quoted, next);
            if (next == reached) break;
            reached = std::move(next);
        }
        return reached[n] != 0;
    }

private:
    static std::string gram(const Pattern& p, std::size_t at) {
        std::string g;
        for (std::size_t k = at; k < at + 4; ++k) g += static_cast<char>(p[k]);
        return g;
    }
    // A placeholder of the quoted text and a run without letters are values the program fills in.
    static void close_over_values(const Pattern& quoted, std::vector<char>& reached) {
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            if (!reached[i]) continue;
            for (std::size_t j = i; j < quoted.size() && (quoted[j] == ANY || !is_letter(quoted[j])); ++j)
                reached[j + 1] = 1;
        }
    }
    // Every end a stretch of the quoted text that starts at a reached position can have when
    // it is found inside `text` holding at least `own` of the text's own characters. The
    // states of the quoted text's automaton are its positions, per count of the text's
    // characters matched so far (up to `own`); a placeholder of the program's takes a value
    // (up to `value_end`) only after the stretch's first own character.
    static void run(const Pattern& text, const Pattern& quoted, const std::vector<std::size_t>& value_end,
                    std::size_t own, const std::vector<char>& starts, std::vector<char>& ends) {
        const std::size_t n = quoted.size();
        const std::size_t width = n + 1;
        // The live states as a list, and as a table to keep the list free of repeats.
        std::vector<std::size_t> live;
        std::vector<std::size_t> next;
        std::vector<char> in_live((own + 1) * width, 0);
        std::vector<char> in_next((own + 1) * width, 0);
        const auto add = [&](std::vector<std::size_t>& list, std::vector<char>& in, std::size_t k, std::size_t i) {
            // A placeholder of the quoted text may stand for nothing.
            for (;;) {
                if (!in[k * width + i]) {
                    in[k * width + i] = 1;
                    list.push_back(k * width + i);
                }
                if (i == n || quoted[i] != ANY) return;
                ++i;
            }
        };
        std::vector<std::size_t> first_states;
        for (std::size_t i = 0; i < n; ++i)
            if (starts[i]) first_states.push_back(i);
        for (int c : text) {
            // The stretch may start at any character of the text that it can take.
            for (std::size_t i : first_states)
                if (quoted[i] == ANY || quoted[i] == c) add(live, in_live, 0, i);
            for (std::size_t state : live) {
                const std::size_t k = state / width;
                const std::size_t i = state % width;
                if (i < n && quoted[i] == ANY) add(next, in_next, k, i);  // the quoted placeholder takes it
                if (c == ANY) {
                    if (k == 0) continue;
                    for (std::size_t j = i; j <= value_end[i]; ++j) add(next, in_next, k, j);
                } else if (i < n && quoted[i] == c) {
                    add(next, in_next, std::min(k + 1, own), i + 1);
                }
            }
            for (std::size_t state : next)
                if (state / width == own && !starts[state % width]) ends[state % width] = 1;
            for (std::size_t state : live) in_live[state] = 0;
            live.clear();
            std::swap(live, next);
            std::swap(in_live, in_next);
        }
    }

    std::vector<Pattern> texts_;
    std::map<std::string, std::set<std::size_t>> by_gram_;
};

SourceTexts texts_of(const std::vector<std::string>& literals) {
    SourceTexts texts;
    for (const std::string& literal : literals) texts.add(literal);
    return texts;
}

SourceTexts program_texts() {
    SourceTexts texts;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(QUILLMONT_SOURCE_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        for (const std::string& literal : string_literals(read_all(entry.path()))) texts.add(literal);
    }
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

TEST(UserGuide, PlaceholdersOfBothSidesMatchValues) {
    const SourceTexts program = texts_of({
        "set fan to %s%% (%s)",
        "Set base frequency to {} MHz (experimental)",
        "invalid settings: %s",
        ": expected a number, got ",
        "hashrate_ready_ths",
        "detected miner: {} (PROD={}, MODEL={})",
        "Fleet Mode needs at least one enabled miner",
        "chip trend predicts {:.1f} C",
        "{} hue",
    });
    struct Case {
        const char* quoted;
        bool produced;
    };
    for (const Case& c : {
             Case{"set fan to 52% (<reason>)", true},
             Case{"set fan to 52% (chip trend predicts 83.1 C)", true},
             Case{"Set base frequency to 432 MHz (experimental)", true},
             Case{"Set base frequency to <n> MHz (experimental)", true},
             Case{"invalid settings: hashrate_ready_ths: expected a number, got '4,5'", true},
             Case{"detected miner: <name> (PROD=<product>, MODEL=<model>)", true},
             Case{"detected miner: Nano (PROD=...", true},
             Case{"needs at least one enabled miner", true},
             Case{"<n> hue", true},
             // A value the program fills in has no blank; a changed word is no value.
             Case{"Set base frequency to 432 MHz or so (experimental)", false},
             Case{"set fan to 52 percent (cool)", false},
             Case{"Fleet Mode needs at least two enabled miners", false},
             Case{"add at least one enabled fleet miner", false},
         }) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(program.produces(guide_pattern(c.quoted)), c.produced);
    }
}

}  // namespace
}  // namespace quillmont
