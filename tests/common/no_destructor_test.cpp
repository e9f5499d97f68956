/*
 * Tests that NoDestructor builds its value in place and leaves it undestroyed, then scans C++
 * sources for static objects that should be wrapped in it. The scan is a pipeline: strip blanks
 * out what is not code, unwrapped_statics cuts the rest into statements while it keeps a stack of
 * scopes, and is_flagged judges a statement through type_of_declaration and allowed_type. The
 * steps after strip take braces, quotes and semicolons at face value, so it has to run first. A
 * table of snippets pins the verdicts before the last test applies the scan to the real source
 * tree.
 */
#include "common/no_destructor.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_paths.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;

// ---- The wrapper ----------------------------------------------------------------------------

struct Counted {
    // Counts each run of the destructor, including that of a temporary, so a Counted built outside
    // the wrapper and then moved in would show up here too.
    static inline int destroyed = 0;
    explicit Counted(std::string text) : text(std::move(text)) {}
    ~Counted() { ++destroyed; }
    std::string text;
};

TEST(NoDestructor, BuildsInPlaceAndNeverDestroys) {
    {
        // The wrapper receives the constructor's argument, a std::string, and not a finished
        // Counted.
        NoDestructor<Counted> value(std::string("kept"));
        EXPECT_EQ(value->text, "kept");
        EXPECT_EQ((*value).text, "kept");
        value.get().text = "changed";
        // Reading through a const reference uses the const access operators and must show the
        // change made through get().
        const NoDestructor<Counted>& read_only = value;
        EXPECT_EQ(read_only->text, "changed");
    }
    // The wrapper's own lifetime ended with the block above, so zero means that neither the held
    // value nor a temporary was destroyed.
    EXPECT_EQ(Counted::destroyed, 0);
    const NoDestructor<std::string> cut("kept", 2);  // every argument reaches the constructor
    EXPECT_EQ(*cut, "ke");
    static const NoDestructor<std::map<int, std::string>> table(std::map<int, std::string>{{1, "one"}});
    EXPECT_EQ(table->at(1), "one");
}

TEST(NoDestructor, FunctionLocalStaticIsBuiltOnceAcrossThreads) {
    // Static, so that the lambdas below reach it without a capture. A plain int is enough: the
    // language lets one thread run the initialiser of a function-local static while the others
    // wait for it.
    static int built = 0;
    const auto shared = [] {
        // The inner lambda is called on the spot as the constructor's argument, so it runs as part
        // of the initialisation and counts how often that happens.
        static const NoDestructor<std::vector<int>> value([] {
            ++built;
            return std::vector<int>{1, 2, 3};
        }());
        return value->size();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(shared(), 3u); });
    // The joins come before built is read, so no thread can still be inside the initialiser at
    // that point.
    for (auto& t : threads) t.join();
    EXPECT_EQ(built, 1);
}

// ---- The scan of src/ -------------------------------------------------------------------------
//
// Objects with static storage are destroyed at exit while detached service and effect threads
// may still use them. The scan reads the sources as text: it removes comments, literals and
// preprocessor lines, follows braces to know whether a declaration sits in a namespace, a
// class or a block, and flags declarations of static objects whose type may have a
// destructor. It is deliberately simple: an object it cannot tell from a function is left
// alone, and the allowed types are the ones that never need a destructor.

struct Finding {
    // Counted from 1. The declaration next to it is the text after strip, on one line, so its
    // literals show as empty.
    std::size_t line;
    std::string declaration;
};

// The cast matters because std::isalnum is undefined for negative values, which a plain char can
// hold for bytes outside ASCII.
bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the R at `at` opens a raw string: alone, or after the prefix u8, u, U or L.
bool raw_string_prefix_ends(std::string_view src, std::size_t at) {
    // Walks back to the start of the identifier that ends in this R. For u8R the prefix is "u8"
    // and the string is raw; for a name such as FOOR the prefix is "FOO" and the R is just its
    // last letter.
    std::size_t start = at;
    while (start > 0 && is_identifier_char(src[start - 1])) --start;
    const std::string_view prefix = src.substr(start, at - start);
    return prefix.empty() || prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L";
}

// Comments, string and character literals (raw strings too) and preprocessor lines become
// blanks (literals become "" or ''), line breaks stay, so offsets keep their line numbers.
std::string strip(std::string_view src) {
    std::string out;
    out.reserve(src.size());
    std::size_t i = 0;
    bool line_start = true;
    // Moves i along as it writes, so the caller goes on right after the blanked range. It writes
    // one character for each one read, and an end past the text is harmless.
    const auto blank_until = [&](std::size_t end) {
        for (; i < end && i < src.size(); ++i) out.push_back(src[i] == '\n' ? '\n' : ' ');
    };
    while (i < src.size()) {
        const char c = src[i];
        // The search for the end stops at a line break that has no backslash before it. That break
        // is not consumed: the next round copies it and sets line_start again, so a directive on
        // the following line is seen too.
        if (line_start && c == '#') {
            // A directive, with its continuation lines.
            std::size_t end = i;
            while (end < src.size() && !(src[end] == '\n' && src[end - 1] != '\\')) ++end;
            blank_until(end);
            continue;
        }
        if (c == '\n') {
            line_start = true;
            out.push_back(c);
            ++i;
            continue;
        }
        // Blanks leave line_start as it is, so an indented # still counts as a directive, while a
        // # after other text does not.
        if (c != ' ' && c != '\t') line_start = false;
        if (src.substr(i, 2) == "//") {
            blank_until(src.find('\n', i) == std::string_view::npos ? src.size() : src.find('\n', i));
        } else if (src.substr(i, 2) == "/*") {
            const std::size_t end = src.find("*/", i + 2);
            // An unclosed comment blanks the rest of the text; otherwise the two characters of the
            // closing mark are blanked as well.
            blank_until(end == std::string_view::npos ? src.size() : end + 2);
        } else if (c == 'R' && src.substr(i + 1, 1) == "\"" && raw_string_prefix_ends(src, i)) {
            // The delimiter stands between the quote and the parenthesis. For R"x(a"b)x" it is x,
            // so close becomes )x" and the quote inside the body does not end the string.
            const std::size_t open = src.find('(', i);
            const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t end = src.find(close, open);
            // The two quotes take the place of the R and the opening quote, which i then steps
            // over. The remainder is blanked and not dropped, so a raw string over several lines
            // keeps its line breaks.
            out += "\"\"";
            i += 2;
            blank_until(end == std::string_view::npos ? src.size() : end + close.size());
        } else if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1])) && i + 1 < src.size() &&
                   std::isxdigit(static_cast<unsigned char>(src[i + 1]))) {
            out.push_back(' ');  // a digit separator (1'000), no character literal
            ++i;
        } else if (c == '"' || c == '\'') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal. The search also stops at a line break, so a stray quote cannot swallow the
            // lines below.
            std::size_t end = i + 1;
            while (end < src.size() && src[end] != c && src[end] != '\n') end += src[end] == '\\' ? 2 : 1;
            // The body is dropped without blanks in its place, so the output can be shorter than
            // the source. Later offsets therefore refer to the stripped text, where line numbers
            // are still right but columns are not.
            out.push_back(c);
            out.push_back(c);
            i = std::min(end + 1, src.size());
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// The scope decides how a declaration is read. In Namespace an object is static even without the
// word "static"; in Class and Block the word is needed. In Block, parentheses after a name are
// taken as constructor arguments, elsewhere they may be a parameter list.
enum class Scope { Namespace, Class, Block };

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n");
    return std::string(text.substr(first, last - first + 1));
}

// Whole words only: "static" is not in "static_cast".
std::size_t find_word(std::string_view text, std::string_view word, std::size_t from = 0) {
    // A hit inside a longer word does not end the search. In "nonstatic static" the hit at 3 fails
    // the left check and the one at 10 is returned.
    for (std::size_t at = text.find(word, from); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool left = at == 0 || !is_identifier_char(text[at - 1]);
        const bool right = at + word.size() >= text.size() || !is_identifier_char(text[at + word.size()]);
        if (left && right) return at;
    }
    return std::string_view::npos;
}

bool has_word(std::string_view text, std::string_view word) { return find_word(text, word) != std::string_view::npos; }

bool starts_with_word(std::string_view text, std::string_view word) { return find_word(text, word) == 0; }

// Access labels before a member ("public: static ...").
std::string without_labels(std::string text) {
    // Only blanks may stand between the label and its colon, so "public slots:" is left as it is.
    // The recursion removes several labels in a row.
    for (const std::string_view label : {"public", "protected", "private"}) {
        if (starts_with_word(text, label)) {
            const auto colon = text.find(':');
            if (colon != std::string::npos && trimmed(text.substr(label.size(), colon - label.size())).empty())
                return without_labels(trimmed(text.substr(colon + 1)));
        }
    }
    return text;
}

// What a brace opens, from the text of the statement before it.
Scope scope_opened_by(const std::string& head) {
    // The extern check looks for an empty literal because strip has already turned "C" into "".
    if (starts_with_word(head, "namespace") || head.starts_with("inline namespace") || head.starts_with("extern \"\""))
        return Scope::Namespace;
    std::string text = head;
    if (starts_with_word(text, "template")) {
        // Skip the parameter list: its "class" words say nothing of what follows.
        int depth = 0;
        // Nested lists are counted: in "template <class T = std::vector<int>> struct Box" the
        // depth goes 1, 2, 1, 0 and "struct Box" remains. Without a '<' the index is npos, the
        // loop does not run and the text becomes empty, which ends as Block.
        std::size_t i = text.find('<');
        for (; i < text.size(); ++i) {
            if (text[i] == '<') ++depth;
            if (text[i] == '>' && --depth == 0) break;
        }
        text = i < text.size() ? trimmed(text.substr(i + 1)) : std::string();
    }
    for (const std::string_view word : {"class", "struct", "union", "enum"})
        if (starts_with_word(text, word)) return Scope::Class;
    // What is left covers function bodies, lambdas, control statements and braced initialisers.
    return Scope::Block;
}

// The position of the first '=' that is an initialiser, outside brackets and not part of
// ==, <=, >=, != or an operator name.
std::size_t initialiser_at(std::string_view text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Angle brackets count as brackets, so the '=' in "<class T = int>" is passed over, as is
        // the one in a lambda's [=].
        if (c == '(' || c == '<' || c == '[') ++depth;
        // The check for a positive depth keeps the '>' of "->" from pushing the count below zero,
        // which would hide a later '='.
        if ((c == ')' || c == '>' || c == ']') && depth > 0) --depth;
        if (c == '=' && depth == 0) {
            const char before = i > 0 ? text[i - 1] : ' ';
            const char after = i + 1 < text.size() ? text[i + 1] : ' ';
            // In "operator==(const Foo&) const = default" the first '=' is rejected for what
            // follows it and the second for what precedes it, so the position found is that of "=
            // default".
            if (after == '=' || std::string_view("=<>!+-*/%&|^").find(before) != std::string_view::npos) continue;
            return i;
        }
    }
    return std::string_view::npos;
}

// Whether the text between a declarator's parentheses reads as a parameter list, so that
// the declaration is a function rather than an object built from arguments.
bool looks_like_parameters(const std::string& inside) {
    const std::string text = trimmed(inside);
    // "T f()" and "T f(void)" declare functions in C++, never objects.
    if (text.empty() || text == "void") return true;
    int depth = 0;
    std::size_t end = 0;
    // Only the first parameter is judged. Commas inside brackets do not end it: "const
    // std::map<int, int>& m, int n" is cut to "const std::map<int, int>& m".
    for (; end < text.size(); ++end) {
        if (text[end] == '(' || text[end] == '<') ++depth;
        if (text[end] == ')' || text[end] == '>') --depth;
        if (depth == 0 && (text[end] == ',' || text[end] == '=')) break;
    }
    const std::string first = trimmed(text.substr(0, end));
    // Template arguments may hold parentheses of their own (std::function<void()>).
    std::string outside_angles;
    // For "const std::function<void()>& fn" the text outside the angles is "const std::function&
    // fn". It has no parenthesis, so the parameter is not mistaken for a call.
    int angles = 0;
    for (const char c : first) {
        if (c == '<') ++angles;
        if (angles == 0) outside_angles.push_back(c);
        if (c == '>' && angles > 0) --angles;
    }
    // A literal or a call is an argument (a default value after '=' is not looked at).
    if (first.empty() || first.find("\"\"") != std::string::npos || first.find("''") != std::string::npos ||
        std::isdigit(static_cast<unsigned char>(first.front())) || outside_angles.find('(') != std::string::npos)
        return false;
    // "Type name", "const Type& name", "Type<A, B>* name", or a lone type.
    std::size_t words = 0;
    // Counts the starts of identifiers, leaving out those right after a colon so that a qualified
    // name is one word: "std::string text" gives 2, "std::string" gives 1.
    for (std::size_t i = 0; i < first.size();) {
        if (is_identifier_char(first[i]) && (i == 0 || !is_identifier_char(first[i - 1])) &&
            (i == 0 || first[i - 1] != ':')) {
            ++words;
        }
        ++i;
    }
    // A single plain identifier such as "limit" reads as a variable, hence as an argument.
    // "std::string" also counts one word, but its colon marks it as a type.
    return words >= 2 || first.find_first_of("&*<:") != std::string::npos || first == "auto";
}

bool allowed_type(std::string type) {
    type = trimmed(type);
    if (type.empty()) return true;  // not a declaration we can read
    // The last character decides: a pointer or reference has no destructor to run, whatever it
    // points to, so "static const Regex*" passes.
    if (type.back() == '*' || type.back() == '&') return true;
    std::string plain;
    for (std::size_t i = 0; i < type.size();) {
        bool dropped = false;
        // Drops specifiers and qualifiers wherever they stand, so "static const unsigned long
        // long" is compared as "unsigned long long". The match must begin exactly at i and be a
        // whole word, which keeps longer identifiers that contain one of these words intact.
        for (const std::string_view word : {"const", "volatile", "inline", "mutable", "extern", "static"}) {
            if (find_word(type, word, i) == i) {
                i += word.size();
                dropped = true;
                break;
            }
        }
        if (!dropped) plain.push_back(type[i++]);
    }
    plain = trimmed(plain);
    std::string collapsed;
    for (const char c : plain)
        if (!(c == ' ' && (collapsed.empty() || collapsed.back() == ' '))) collapsed.push_back(c);
    plain = collapsed;
    // Each word of the type has to be in this list, so "unsigned long long" passes word by word.
    // "auto" is not in it: the type behind it cannot be read from the text, so such a static is
    // flagged.
    static const std::vector<std::string> scalar_words = {"bool",     "char",     "char8_t",  "char16_t",  "char32_t",
                                                          "wchar_t",  "short",    "int",      "long",      "unsigned",
                                                          "signed",   "float",    "double",   "size_t",    "ptrdiff_t",
                                                          "ssize_t",  "pid_t",    "mode_t",   "byte",      "int8_t",
                                                          "int16_t",  "int32_t",  "int64_t",  "uint8_t",   "uint16_t",
                                                          "uint32_t", "uint64_t", "intmax_t", "uintmax_t", "intptr_t",
                                                          "uintptr_t"};
    bool scalar = true;
    std::size_t start = 0;
    while (start <= plain.size()) {
        // Trimming and collapsing have left single blanks between words, so no empty word turns up
        // in the middle and makes a scalar type fail.
        std::size_t end = plain.find(' ', start);
        if (end == std::string::npos) end = plain.size();
        std::string word = plain.substr(start, end - start);
        if (word.starts_with("std::")) word = word.substr(5);
        if (std::find(scalar_words.begin(), scalar_words.end(), word) == scalar_words.end()) scalar = false;
        start = end + 1;
    }
    if (scalar) return true;
    // Compared as prefixes because template arguments follow. The last one covers aliases such as
    // std::atomic_bool.
    for (const std::string_view head : {"NoDestructor<", "quillmont::NoDestructor<", "std::atomic<", "std::atomic_"})
        if (plain.starts_with(head)) return true;
    // Views do not own their characters and have trivial destructors.
    for (const std::string_view whole : {"std::string_view", "std::u8string_view", "std::wstring_view"})
        if (plain == whole) return true;
    return false;
}

// Splits a declaration into its type and the rest; "" as type when it is no declaration.
std::string type_of_declaration(std::string head, Scope scope) {
    head = trimmed(head);
    // The initialiser is cut off before parentheses are looked for. Otherwise the call in "static
    // const Json empty = Json::object()" would be taken for a parameter list.
    const std::size_t equals = initialiser_at(head);
    if (equals != std::string::npos) head = trimmed(head.substr(0, equals));
    const std::size_t paren = head.find('(');
    if (paren != std::string::npos) {
        const std::size_t close = head.rfind(')');
        const std::string inside =
            head.substr(paren + 1, close == std::string::npos || close < paren ? std::string::npos : close - paren - 1);
        // Inside a block the parentheses are not examined: "static const Regex re("")" goes on as
        // "static const Regex re". In the other scopes the same shape may declare a function, so
        // the first argument has to decide.
        if (scope != Scope::Block && looks_like_parameters(inside)) return {};  // a function
        head = trimmed(head.substr(0, paren));
    }
    while (!head.empty() && head.back() == ']') {  // arrays: the element type decides
        const std::size_t open = head.rfind('[');
        if (open == std::string::npos) return {};
        head = trimmed(head.substr(0, open));
    }
    // The declarator's name is the last identifier; what comes before it is the type.
    std::size_t name_start = head.size();
    while (name_start > 0 && is_identifier_char(head[name_start - 1])) --name_start;
    // Either the text does not end in an identifier or nothing stands before it, as in a lone
    // name, so there is no type to return.
    if (name_start == head.size() || name_start == 0) return {};
    const std::string type = trimmed(head.substr(0, name_start));
    // A definition such as "std::string Foo::kName" leaves "std::string Foo::" as its type and is
    // passed over. The declaration with "static" inside the class is the one that gets judged.
    if (type.empty() || type.back() == ':' || type.back() == '.' || type.back() == '-')
        return {};  // qualified or member access
    return type;
}

bool is_flagged(std::string statement, Scope scope) {
    statement = without_labels(trimmed(statement));
    // What follows a brace inside a statement (", int b)" after "= {}") is no declaration.
    if (statement.empty() || !(is_identifier_char(statement.front()) || statement.front() == ':')) return false;
    // A thread_local object has thread storage, not static storage, and typedef, using and friend
    // do not introduce an object.
    if (has_word(statement, "constexpr") || has_word(statement, "thread_local") || has_word(statement, "typedef") ||
        has_word(statement, "using") || has_word(statement, "friend"))
        return false;
    const std::size_t at = find_word(statement, "static");
    // Reading starts at the word "static", so specifiers in front of it do not matter. An empty
    // type means that no object was recognised.
    if (at != std::string::npos) {
        const std::string type = type_of_declaration(statement.substr(at), scope);
        return !type.empty() && !allowed_type(type);
    }
    // Without the word "static", a class member or a local variable does not have static storage.
    if (scope != Scope::Namespace) return false;
    // Statements that open with these words would otherwise be read as a type and a name. "return
    // 0" would give the type "return"; it can occur in Namespace scope because a brace after
    // extern "C" opens that scope even when it begins a function body.
    for (const std::string_view word : {"namespace", "template", "class", "struct", "union", "enum", "extern",
                                        "static_assert", "return", "concept", "operator"})
        if (starts_with_word(statement, word)) return false;
    const std::string type = type_of_declaration(statement, scope);
    return !type.empty() && !allowed_type(type);
}

std::vector<Finding> unwrapped_statics(std::string_view source) {
    // The offsets below index this stripped copy and not the source.
    const std::string text = strip(source);
    std::vector<Finding> findings;
    struct Level {
        Scope scope;
        // Open parentheses, counted for each level on its own. The semicolons in a "for (;;)"
        // header therefore do not end a statement, while those in a lambda body passed to a call
        // do, because its level starts again at 0.
        int parens;
        // A brace inside parentheses (a default argument, a lambda passed along) does not end
        // the statement around it: where that statement began, to go on with it after '}'.
        std::optional<std::size_t> resumes;
    };
    // The bottom level stands for the file itself and is never popped, so levels.back() stays
    // valid even when the text has a '}' too many.
    std::vector<Level> levels{{Scope::Namespace, 0, std::nullopt}};
    std::size_t statement = 0;
    const auto line_of = [&](std::size_t offset) {
        return static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) +
               1;
    };
    // Judges the text from the start of the current statement up to end. It reads the scope from
    // the top of the stack, so it must run before the brace that ends the statement pushes a new
    // level.
    const auto check = [&](std::size_t end) {
        const std::string piece = text.substr(statement, end - statement);
        if (is_flagged(piece, levels.back().scope)) {
            // A flagged piece is not blank, so the search finds a character. Starting from it
            // gives the line of the declaration and not that of the line breaks before it.
            const std::size_t first = statement + piece.find_first_not_of(" \t\n");
            std::string shown;
            // Line breaks turn into blanks and runs of blanks into one, so a declaration over
            // several lines is reported on one.
            for (const char ch : trimmed(piece))
                if (!((ch == ' ' || ch == '\n') && !shown.empty() && shown.back() == ' '))
                    shown.push_back(ch == '\n' ? ' ' : ch);
            findings.push_back({line_of(first), shown});
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') ++levels.back().parens;
        if (c == ')' && levels.back().parens > 0) --levels.back().parens;
        if (c == ';' && levels.back().parens == 0) {
            check(i);
            statement = i + 1;
        } else if (c == '{') {
            if (levels.back().parens > 0) {
                // In "kAll = make([] { return 1; });" the body is scanned as a block of its own.
                // After its '}' the statement begins at its old start again, so the final ';'
                // checks the whole declaration of kAll.
                levels.push_back({Scope::Block, 0, statement});
            } else {
                // Judges what stands before the brace, be it a function head or "static const T x
                // = ". After the closing brace a new statement begins, so the ';' that follows
                // sees empty text and the object is not reported twice.
                check(i);
                const Scope inner = scope_opened_by(without_labels(trimmed(text.substr(statement, i - statement))));
                levels.push_back({inner, 0, std::nullopt});
            }
            statement = i + 1;
        } else if (c == '}') {
            // Copied before the pop, which destroys the level that holds it.
            const std::optional<std::size_t> resumes = levels.back().resumes;
            if (levels.size() > 1) levels.pop_back();
            statement = resumes ? *resumes : i + 1;
        }
    }
    return findings;
}

TEST(StaticScan, FlagsStaticObjectsOfClassTypeOnly) {
    struct Case {
        const char* source;
        bool flagged;
    };
    // Each snippet is scanned as a source of its own, and its entry says whether at least one
    // finding is expected.
    const Case cases[] = {
        // Flagged: statics whose destructor would run at exit.
        {"void f() { static const std::string name = \"x\"; }", true},
        {"void f() { static const Regex re(R\"(\\d+)\"); }", true},
        {"void f() { static const Regex re(std::string(\"^\") + x); }", true},
        {"void f() { static const Json empty = Json::object(); }", true},
        {"void f() { static std::map<int, int> table; }", true},
        {"void f() { static const std::vector<Field<A>> fields = {\n  a(\"x\"), b(\"y\"),\n}; }", true},
        {"void f() { static const std::set<std::string, std::less<>> k{\"a\"}; }", true},
        {"void f() { static const auto clock = std::make_shared<Clock>(); }", true},
        {"void f() { static std::mutex m; }", true},
        {"void f() { static const std::string names[] = {\"a\", \"b\"}; }", true},
        {"namespace { const std::string kName = \"x\"; }", true},
        {"namespace a { std::map<int, int> registry; }", true},
        {"namespace { const Regex kRe(\"a+\"); }", true},
        {"const Json kDefaults{{\"a\", 1}};", true},
        {"struct S { static const std::string kName; };", true},
        {"struct S { static inline const Json kEmpty = Json::object(); };", true},
        {"void f() { auto g = [] { static std::string cache; }; }", true},
        {"class C { public: static std::vector<int> cache; };", true},
        // Left alone.
        {"void f() { static const NoDestructor<Regex> re(R\"(\\d+)\"); }", false},
        {"void f() { static NoDestructor<std::mutex> m; }", false},
        {"constexpr std::string_view kName = \"x\";", false},
        {"void f() { static constexpr std::pair<std::string_view, int> kTable[] = {{\"a\", 1}}; }", false},
        {"void f() { static constexpr const char* kNames[] = {\"a\", \"b\"}; }", false},
        {"void f() { static const char* name = \"x\"; static char buffer[] = \"y\"; }", false},
        {"void f() { static int count = 0; static const unsigned long long seed = g(); }", false},
        {"void f() { static std::atomic<unsigned> counter{0}; static const std::size_t n = 3; }", false},
        {"void f() { static QApplication* app = nullptr; static const Regex* re = make(); }", false},
        {"void f() { static std::string_view view = \"x\"; }", false},
        {"struct S { static Json window_record(const LogRecord& record); };", false},
        {"class C { static std::string escape(std::string_view literal); static int f(); };", false},
        {"class C { static bool add(EVP_CIPHER_CTX* ctx, Update update) { return true; } };", false},
        {"static std::string helper(const std::vector<int>& values) { return {}; }", false},
        {"namespace { std::string helper(int value) { return \"\"; } }", false},
        {"std::string json_text(const Json& value, const Options& options = {});", false},
        {"void write(const Json& v, const Options& o = {},\n           std::optional<int> mode = std::nullopt);",
         false},
        {"std::optional<double> extract(std::string_view text, std::string_view mode = \"\");", false},
        {"void run(const std::function<void()>& fn) noexcept;\nvoid run(const std::function<void()>& fn) noexcept {}",
         false},
        {"void f() { std::call_once(*once, [] { static std::string inside; }); }", true},
        {"namespace { const std::vector<int> kAll = make([] { return 1; }); }", true},
        {"void f() { int x = static_cast<int>(y); std::string s = \"static std::string x;\"; }", false},
        {"// static std::string commented;\nvoid f();", false},
        {"/* static std::map<int, int> m; */", false},
        {"#define X static std::string macro_text\nvoid f();", false},
        {"namespace { thread_local std::string name; }", false},
        {"namespace fs = std::filesystem;\nusing Json = nlohmann::ordered_json;", false},
        {"template <class T> struct Box { static T make(const T& value); };", false},
        {"Foo::~Foo() = default;\nbool Foo::operator==(const Foo&) const = default;", false},
        {"void f() { for (int i = 0; i < 3; ++i) { std::string local; } }", false},
        {"enum class Level { Debug = 10, Info = 20 };", false},
        {"struct Bounds { double low = 0; std::string name; };", false},
        {"extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return 0; }", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(!unwrapped_statics(c.source).empty(), c.flagged);
    }
    // Three line breaks precede the declaration, so its line is 4. The expected text has an empty
    // literal because strip runs before the statement is recorded.
    const auto findings = unwrapped_statics("void f();\n\nvoid g() {\n    static const std::string name = \"x\";\n}\n");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].line, 4u);
    EXPECT_EQ(findings[0].declaration, "static const std::string name = \"\"");
}

TEST(StaticScan, EveryStaticObjectOfClassTypeInSourcesIsWrapped) {
    const fs::path src = QUILLMONT_SOURCE_DIR;
    ASSERT_TRUE(fs::is_directory(src)) << src;
    // Findings from the whole tree are gathered first, so one failure lists them together.
    std::string report;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
        ++files;
        for (const Finding& f : unwrapped_statics(test::read_text(entry.path())))
            report += "  " + fs::relative(entry.path(), src.parent_path()).string() + ":" + std::to_string(f.line) +
                      ": " + f.declaration + "\n";
    }
    // Guards against a wrong directory or filter: with no files read, the report would be empty
    // and the check below would pass without having tested anything.
    EXPECT_GT(files, 10u);
    EXPECT_TRUE(report.empty())
        << "Static objects of class type that are not wrapped in NoDestructor<T>:\n"
        << report
        << "Detached service and effect threads may still run while the process exits, after such an object was\n"
           "destroyed. Wrap each one: `static const NoDestructor<T> name(args...);` from\n"
           "src/common/no_destructor.hpp, and read it through `*name`, `name->` or `name.get()`.\n"
           "Values that need no destructor may stay as they are: constexpr values, std::string_view,\n"
           "scalars, pointers and plain arrays of those.";
}

}  // namespace
}  // namespace quillmont
