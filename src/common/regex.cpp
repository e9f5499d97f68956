/*
 * Compiles PCRE2 patterns and runs them over UTF-8 text, reporting matches as byte offsets into
 * the subject. Searching, full matching and collecting all matches go through one routine that
 * calls PCRE2, turns its error codes into exceptions and copies its offsets out; replacement
 * builds on the collected matches. Lower-casing stands apart, with its own pattern compiled on
 * first use and kept for the life of the process.
 */
#include "common/regex.hpp"

// Must stand before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library, whose
// code units are bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "common/no_destructor.hpp"
#include "common/text.hpp"

namespace quillmont {

namespace {

// Lets a unique_ptr free the match data on each way out of match_at, the throwing ones included.
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct PatternDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

}  // namespace

// A group that took no part gives an empty view, just like one that matched empty text.
// optional_group tells the two apart and returns its own copy of the text.
std::string_view RegexMatch::group(std::size_t index) const {
    if (!matched(index)) return {};
    const auto [b, e] = spans_[index];
    return subject_.substr(b, e - b);
}

std::optional<std::string> RegexMatch::optional_group(std::size_t index) const {
    if (!matched(index)) return std::nullopt;
    return std::string(group(index));
}

void Regex::CodeDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

Regex::Regex(std::string_view pattern, unsigned flags) {
    // UTF and UCP make the pattern work on code points and give \w, \d and \b their Unicode
    // meaning. With MATCH_INVALID_UTF, bad bytes in a subject do not fail the search; they just
    // never match.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
    if (flags & kMultiline) options |= PCRE2_MULTILINE;
    if (flags & kDotAll) options |= PCRE2_DOTALL;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    // A pattern that does not compile throws std::invalid_argument carrying the byte offset where
    // PCRE2 stopped and its message.
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("invalid regular expression at " + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    code_.reset(code);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // optional speed-up; the interpreter is the fallback
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// Takes the whole subject plus a start offset, not a cut-off tail, so lookbehind, \b and ^ still
// see the text before start. A start equal to the size is allowed, since an empty match can stand
// at the very end. Each call has its own match data, so calls on one Regex share only the compiled
// pattern.
std::optional<RegexMatch> Regex::match_at(std::string_view subject, std::size_t start, unsigned options) const {
    if (start > subject.size()) return std::nullopt;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!data) throw std::bad_alloc();
    const auto run = [&](uint32_t extra) {
        return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                           options | extra, data.get(), nullptr);
    };
    int rc = run(0);
    // The JIT keeps its backtracking on a small fixed stack that a long repeated group
    // outgrows; the interpreter keeps it on the heap, under PCRE2's heap limit, and gives
    // the same answer.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
    // Finding nothing is also a negative code, so it has to be singled out before the general
    // error branch.
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    if (rc < 0) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(rc, message, sizeof message);
        const std::string reason = reinterpret_cast<const char*>(message);
        // These codes mean the search used up a resource limit, which depends on the subject as
        // well as the pattern. They get their own exception type so a caller can tell them from a
        // wrong call, which ends in std::logic_error.
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_JIT_STACKLIMIT)
            throw RegexLimitError("regular expression search stopped: " + reason);
        throw std::logic_error("regular expression search failed: " + reason);
    }
    // The pair count covers the whole match and every group in the pattern, while rc is only one
    // more than the highest group that matched. For (a)|(b) on "a" there are 3 pairs but rc is 2,
    // so group 2 is stored as npos. On "b" rc is 3 and group 1 is the one PCRE2 marks unset.
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE b = ovector[2 * i], e = ovector[2 * i + 1];
        if (b == PCRE2_UNSET || (i >= static_cast<uint32_t>(rc) && rc > 0))
            spans.emplace_back(RegexMatch::npos, RegexMatch::npos);
        else
            spans.emplace_back(b, e);
    }
    return RegexMatch(subject, std::move(spans));
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
    return match_at(subject, start, 0);
}

std::optional<RegexMatch> Regex::full_match(std::string_view subject) const {
    // Anchoring both ends makes PCRE2 backtrack until the match fills the subject: a|ab on "ab"
    // succeeds, whereas an ordinary search would stop at "a".
    auto m = match_at(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    return m;
}

// Collects matches from left to right without overlap. For a* on "baac" it gives an empty match at
// 0, "aa" at 1, and empty matches at 3 and 4; an empty match may directly follow a longer one.
std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> out;
    std::size_t pos = 0;
    while (pos <= subject.size()) {
        auto m = match_at(subject, pos, 0);
        if (!m) break;
        // The offsets are read before the match is moved into the list, since they decide where
        // the next search starts.
        const std::size_t b = m->start(), e = m->end();
        out.push_back(std::move(*m));
        if (e == b) {
            // Empty match: step over one whole code point.
            if (e >= subject.size()) break;
            // Searching again from the same place would find the same empty match for ever. Bytes
            // of the form 10xxxxxx continue a character, so after an empty match before a two-byte
            // letter the position moves by 2.
            pos = e + 1;
            while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
        } else {
            pos = e;
        }
    }
    return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& replacement) const {
    std::string out;
    std::size_t last = 0;
    // All matches are found before the first call to replacement, so its results are never
    // searched themselves. They are inserted as they are, with no special meaning for $ or
    // backslash.
    for (const auto& m : find_all(subject)) {
        out.append(subject.substr(last, m.start() - last));
        out += replacement(m);
        last = m.end();
    }
    out.append(subject.substr(last));
    return out;
}

// Makes a pattern that matches the literal text: "a.b" becomes "a\.b". Letters and digits stay
// bare because a backslash would give many of them a new meaning, such as \d. The hyphen matters
// inside a character class, and # and white space in extended mode. Bytes of multi-byte characters
// pass through unchanged.
std::string Regex::escape(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        switch (c) {
            case '\\':
            case '^':
            case '$':
            case '.':
            case '|':
            case '?':
            case '*':
            case '+':
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}':
            case '-':
            case '#':
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case '\f':
            case '\v':
                out.push_back('\\');
                out.push_back(c);
                break;
            case '\0': out += "\\x00"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Only runs of \p{L} are changed, so cased characters that are not letters, such as the Roman
// numeral U+2167, keep their form.
std::string lower_case_letters(std::string_view text) {
    static const NoDestructor<std::unique_ptr<pcre2_code, PatternDeleter>> letters([] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(\p{L}+)"), PCRE2_ZERO_TERMINATED,
                                         PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (code == nullptr) throw std::logic_error("letter pattern does not compile");
        return std::unique_ptr<pcre2_code, PatternDeleter>(code);
    }());
    // This pattern is compiled without PCRE2_MATCH_INVALID_UTF, so bad UTF-8 would make the
    // substitution fail; such text goes through sanitize_utf8 first.
    const std::string subject = is_valid_utf8(text) ? std::string(text) : sanitize_utf8(text);
    // \L lower-cases what follows it and $0 is the whole match; \L is understood only with
    // PCRE2_SUBSTITUTE_EXTENDED.
    const auto* const lower = reinterpret_cast<PCRE2_SPTR>("\\L$0");
    // A lower-case letter can take more bytes than its capital (U+023A has two, U+2C65
    // three): when the first buffer is too small PCRE2 reports the size it needs.
    std::string out(subject.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        const int rc =
            pcre2_substitute(letters->get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_EXTENDED | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                             nullptr, nullptr, lower, PCRE2_ZERO_TERMINATED, reinterpret_cast<PCRE2_UCHAR*>(out.data()),
                             &length);
        // rc is the number of replacements, so 0 is a success with the text copied unchanged.
        // length then leaves out the terminating zero.
        if (rc >= 0) {
            out.resize(length);
            return out;
        }
        // A larger buffer cures only this error. length now holds the full size needed,
        // terminating zero included, so the second attempt has enough room.
        if (rc != PCRE2_ERROR_NOMEMORY) break;
        out.assign(length, '\0');
    }
    throw std::runtime_error("lower-casing letters failed");
}

}  // namespace quillmont
