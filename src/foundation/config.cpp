/*
 * Fixes the program's paths from the executable's folder and fills gaps in the process environment
 * from a .env file. The path functions all read one Paths value, built at the first call.
 * load_environment checks the file's bytes and gives them to parse_env_text, which moves an
 * EnvReader through them statement by statement, expands references and reports a faulty statement
 * through a callback before going on. Variables are set only after the whole text is parsed, so
 * expansions see the process environment as it was before the load.
 */
#include "foundation/config.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <system_error>

#include "common/no_destructor.hpp"
#include "common/text.hpp"
#include "platform/file_system.hpp"
#include "platform/process_info.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

struct Paths {
    fs::path root, config_dir, log_dir, assets_dir, config_path, learning_path, secrets_path, env_path;
};

const Paths& paths() {
    // Built once, even when several threads ask first, and not destroyed at exit, so the
    // references handed out stay valid while the process ends.
    static const NoDestructor<Paths> instance([] {
        Paths p;
        p.root = platform::executable_path().parent_path();
        p.config_dir = p.root / "config";
        p.log_dir = p.root / "logs";
        p.assets_dir = p.root / "assets";
        p.config_path = p.config_dir / "config.json";
        p.learning_path = p.config_dir / "learning.json";
        p.secrets_path = p.config_dir / "secrets.json";
        p.env_path = p.root / ".env";
        return p;
    }());
    return *instance;
}

// A variable that is set but empty gives empty text, not nullopt, and so counts as present for
// expansions and for load_environment. The text is copied because a later change of the
// environment may invalidate getenv's pointer.
std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the .env text with line counting.
class EnvReader {
public:
    // Only a view is kept: the text must outlive the reader.
    explicit EnvReader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    // Past the end this gives a NUL, which a NUL byte in the text would give too; at_end tells the
    // two apart.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool at_line_end() const { return at_end() || peek() == '\n'; }
    std::size_t line() const { return line_; }
    // The one step forward that the other skips are built on, so each line feed passed is counted
    // and line_ names the line under the cursor.
    void advance() {
        if (at_end()) return;
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) advance();
    }
    void skip_to_next_line() {
        while (!at_end() && peek() != '\n') advance();
        advance();
    }
    // Blank lines and leading white space before a statement.
    void skip_space() {
        while (!at_end() && at_space()) skip_bytes(cp_bytes());
    }
    // Whether the character under the cursor is white space of any kind.
    bool at_space() const {
        // substr stops at the end of the text, so a sequence cut short there is not read beyond
        // it.
        if (at_end()) return false;
        const std::u32string cps = to_u32(text_.substr(pos_, cp_bytes()));
        return !cps.empty() && is_unicode_space(cps.front());
    }
    // Where the cursor stands, to come back to when a statement turns out to be faulty.
    struct Mark {
        std::size_t pos;
        std::size_t line;
    };
    Mark mark() const { return {pos_, line_}; }
    // Both go back together: with the position alone reset, the lines read again would be counted
    // twice.
    void reset(Mark m) {
        pos_ = m.pos;
        line_ = m.line;
    }
    bool starts_with(std::string_view word) const { return text_.substr(pos_).starts_with(word); }
    // The line feed is left out, so skipping this many bytes leaves the cursor on it.
    std::string_view rest_of_line() const {
        const std::size_t end = text_.find('\n', pos_);
        return text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    }
    void skip_bytes(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) advance();
    }

private:
    // Bytes of the UTF-8 sequence under the cursor.
    std::size_t cp_bytes() const {
        // The lead byte alone gives the length: a no-break space is C2 A0, and 0xC2 is below 0xE0,
        // so 2. At the end peek gives NUL, hence 1, and advance then does nothing.
        const auto b = static_cast<unsigned char>(peek());
        return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

// Thrown and caught within the parsing of one statement; it carries nothing because parse_env_text
// already holds the line number.
struct StatementError {};

// A quoted value runs to the next quote not preceded by a backslash; only then are the
// escapes inside read, so `"a\\" b"` is `a\" b`. Without such a quote the value is
// faulty where it starts, and the cursor goes back there so that only the rest of that
// line is lost, not every statement after it.
std::string read_quoted(EnvReader& in, char quote) {
    const EnvReader::Mark start = in.mark();
    in.advance();  // opening quote
    std::string raw;
    // Any start value but a backslash would do: it lets the closing quote of an empty value "" end
    // the loop at once.
    char previous = quote;
    while (true) {
        if (in.at_end()) {
            in.reset(start);
            throw StatementError{};
        }
        const char c = in.peek();
        if (c == quote && previous != '\\') {
            in.advance();
            break;
        }
        raw.push_back(c);
        previous = c;
        in.advance();
    }
    static const NoDestructor<std::map<char, char>> double_escapes(std::map<char, char>{{'\\', '\\'},
                                                                                        {'\'', '\''},
                                                                                        {'"', '"'},
                                                                                        {'a', '\a'},
                                                                                        {'b', '\b'},
                                                                                        {'f', '\f'},
                                                                                        {'n', '\n'},
                                                                                        {'r', '\r'},
                                                                                        {'t', '\t'},
                                                                                        {'v', '\v'}});
    std::string out;
    // Single quotes know two escapes, the backslash and the single quote, so '\n' stays two
    // characters while "\n" becomes a line feed. An escape that is not known keeps its backslash:
    // "\q" stays \q.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[i + 1];
            if (quote == '\'') {
                if (next == '\\' || next == '\'') {
                    out.push_back(next);
                    ++i;
                    continue;
                }
            } else if (const auto it = double_escapes->find(next); it != double_escapes->end()) {
                out.push_back(it->second);
                ++i;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

// Whether `text` ends with a white-space character of any kind.
bool ends_with_space(std::string_view text) {
    if (text.empty()) return false;
    // Steps back over at most three continuation bytes to the last character's lead byte: for an
    // ideographic space, E3 80 80, from the last 80 to E3.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::u32string cps = to_u32(text.substr(start));
    return !cps.empty() && is_unicode_space(cps.back());
}

// A # starts a comment only after white space: in `a#b # c` the one at index 1 follows a letter,
// the one at index 4 follows a space, so the value is cut to 4 bytes and trimmed to `a#b`. The
// search starts at index 1, so a # that opens the value belongs to it.
std::string read_unquoted_value(EnvReader& in) {
    const std::string_view line = in.rest_of_line();
    std::size_t cut = line.size();
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '#' && ends_with_space(line.substr(0, i))) {
            cut = i;
            break;
        }
    }
    std::string value(line.substr(0, cut));
    in.skip_bytes(line.size());
    return trim_right(value);
}

// Replaces ${NAME} and ${NAME:-fallback}. The process environment wins, then an earlier statement
// of the file, then the fallback, then empty text. A name that is known but empty or without a
// value still beats the fallback. Inserted text is not expanded again.
std::string expand(std::string_view value, const std::function<std::optional<std::string>(const std::string&)>& lookup,
                   const std::map<std::string, std::optional<std::string>>& earlier) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '{') {
            const std::size_t name_start = i + 2;
            std::size_t j = name_start;
            while (j < value.size() && value[j] != '}' && value[j] != ':') ++j;
            std::string name(value.substr(name_start, j - name_start));
            std::optional<std::string> fallback;
            bool ok = false;
            std::size_t end = j;
            // For ${PORT:-80} the name ends at the colon, the fallback is the 80 up to the next
            // closing brace, and end moves to that brace. A form that fits neither case, such as
            // ${} or ${A:b}, leaves ok false and is copied character by character.
            if (j < value.size() && value[j] == '}' && j > name_start) {
                ok = true;
            } else if (j + 1 < value.size() && value[j] == ':' && value[j + 1] == '-' && j > name_start) {
                std::size_t k = j + 2;
                while (k < value.size() && value[k] != '}') ++k;
                if (k < value.size()) {
                    fallback = std::string(value.substr(j + 2, k - j - 2));
                    end = k;
                    ok = true;
                }
            }
            if (ok) {
                if (auto env = lookup(name)) {
                    out += *env;
                } else if (auto it = earlier.find(name); it != earlier.end()) {
                    out += it->second.value_or("");
                } else {
                    out += fallback.value_or("");
                }
                i = end + 1;
                continue;
            }
        }
        out.push_back(value[i]);
        ++i;
    }
    return out;
}

}  // namespace

const fs::path& PROJECT_ROOT() { return paths().root; }
const fs::path& CONFIG_DIR() { return paths().config_dir; }
const fs::path& LOG_DIR() { return paths().log_dir; }
const fs::path& ASSETS_DIR() { return paths().assets_dir; }
const fs::path& CONFIG_PATH() { return paths().config_path; }
const fs::path& LEARNING_PATH() { return paths().learning_path; }
const fs::path& SECRETS_PATH() { return paths().secrets_path; }
const fs::path& ENV_PATH() { return paths().env_path; }

std::vector<std::string> ensure_directories() {
    std::vector<std::string> failures;
    for (const fs::path* folder : {&CONFIG_DIR(), &LOG_DIR(), &ASSETS_DIR()}) {
        // The error_code form reports a failure of the file system instead of throwing, so the
        // loop reaches the next folder.
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) failures.push_back("could not create the folder " + folder->string() + ": " + ec.message());
    }
    return failures;
}

std::vector<EnvAssignment> parse_env_text(std::string_view raw_text,
                                          const std::function<std::optional<std::string>(const std::string&)>& lookup,
                                          const std::function<void(std::size_t line)>& warn) {
    // Line ends may be LF, CR LF or CR: read them all as LF.
    std::string text;
    text.reserve(raw_text.size());
    for (std::size_t i = 0; i < raw_text.size(); ++i) {
        if (raw_text[i] == '\r') {
            text.push_back('\n');
            // CR LF is one line end; taken as two it would shift the line numbers given to warn.
            if (i + 1 < raw_text.size() && raw_text[i + 1] == '\n') ++i;
        } else {
            text.push_back(raw_text[i]);
        }
    }
    std::vector<EnvAssignment> out;
    std::map<std::string, std::optional<std::string>> earlier;
    EnvReader in(text);
    while (true) {
        in.skip_space();
        if (in.at_end()) break;
        if (in.peek() == '#') {
            in.skip_to_next_line();
            continue;
        }
        // Taken before reading, because a quoted value may span lines: the warning names the line
        // where the statement begins.
        const std::size_t line = in.line();
        try {
            // Without the blank after it the word is part of a name, as in exported=1.
            if (in.starts_with("export") && is_blank(in.peek(6))) {
                in.skip_bytes(6);
                in.skip_blanks();
            }
            std::string name;
            if (in.peek() == '\'') {
                const EnvReader::Mark start = in.mark();
                in.advance();
                while (!in.at_end() && in.peek() != '\'') {
                    name.push_back(in.peek());
                    in.advance();
                }
                // Back to the opening quote, or a missing closing quote would swallow the rest of
                // the file instead of one line.
                if (in.at_end() || name.empty()) {
                    in.reset(start);
                    throw StatementError{};
                }
                in.advance();
            } else {
                while (!in.at_end() && in.peek() != '=' && in.peek() != '#' && !in.at_space()) {
                    name.push_back(in.peek());
                    in.advance();
                }
                if (name.empty()) throw StatementError{};
            }
            in.skip_blanks();
            // Stays without a value when no = follows: NAME alone differs from NAME=, which gives
            // empty text.
            std::optional<std::string> value;
            if (in.peek() == '=' && !in.at_end()) {
                in.advance();
                in.skip_blanks();
                std::string raw;
                // skip_blanks does not cross a line feed, so after NAME= the next line is not
                // taken as the value.
                if (in.at_line_end()) {
                    raw.clear();
                } else if (in.peek() == '\'' || in.peek() == '"') {
                    raw = read_quoted(in, in.peek());
                } else {
                    raw = read_unquoted_value(in);
                }
                // Runs whatever the quoting, so ${NAME} is replaced inside single quotes too.
                value = expand(raw, lookup, earlier);
            }
            in.skip_blanks();
            // After the value only a comment or the line's end may follow: A="x" y is dropped
            // whole.
            if (!in.at_line_end()) {
                if (in.peek() != '#') throw StatementError{};
            }
            in.skip_to_next_line();
            // Recorded only once the whole statement has passed, so later expansions do not see a
            // dropped one. A repeated name replaces its value here but adds a further entry to the
            // result.
            earlier[name] = value;
            out.push_back({name, value});
        } catch (const StatementError&) {
            // Drop the statement: skip the rest of the line where the fault was met.
            warn(line);
            in.skip_to_next_line();
        }
    }
    return out;
}

void load_environment() { load_environment(ENV_PATH()); }

void load_environment(const fs::path& env_path) {
    std::optional<std::string> bytes;
    try {
        bytes = platform::read_regular_file(env_path, platform::MAX_CONFIG_FILE_BYTES);
    } catch (const platform::RefusedFileError& refused) {
        // Start-up runs before the log exists: standard error, like the dropped statements.
        std::fprintf(stderr, "warning: %s was not read: %s\n", env_path.string().c_str(), refused.reason().c_str());
        return;
    }
    if (!bytes) return;
    // Must come before parsing, since EnvReader takes the length of a character from its lead byte
    // alone.
    if (!is_valid_utf8(*bytes)) throw std::runtime_error("could not read " + env_path.string() + ": not valid UTF-8");
    const auto assignments = parse_env_text(*bytes, process_env, [&](std::size_t line) {
        std::fprintf(stderr, "warning: %s: could not parse statement on line %zu; it was skipped\n",
                     env_path.string().c_str(), line);
    });
    // The last statement for a name decides.
    std::map<std::string, std::optional<std::string>> last;
    std::vector<std::string> order;
    for (const auto& a : assignments) {
        // Has to be asked before the assignment below, which creates the entry and would make
        // every name look known.
        if (!last.contains(a.name)) order.push_back(a.name);
        last[a.name] = a.value;
    }
    for (const auto& name : order) {
        const auto& value = last[name];
        // A last statement without a value sets nothing, even after an earlier A=1. Variables the
        // process already holds stay; _putenv_s would overwrite them, so this test is what
        // protects them there.
        if (!value || process_env(name)) continue;
#ifdef _WIN32
        _putenv_s(name.c_str(), value->c_str());
#else
        ::setenv(name.c_str(), value->c_str(), 0);
#endif
    }
}

// An unset variable and one of white space alone both give empty text, so callers have one case to
// test.
std::string get_discord_webhook_url() {
    const auto value = process_env(DISCORD_WEBHOOK_ENV);
    return value ? trim(*value) : std::string();
}

// The argument must be relative: joining an absolute path would replace the program folder.
fs::path resource_path(const fs::path& relative_path) { return PROJECT_ROOT() / relative_path; }

}  // namespace quillmont
