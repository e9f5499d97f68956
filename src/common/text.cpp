/*
 * Text helpers over UTF-8 bytes: validation and repair, trimming, splitting, counting, digit and
 * case changes, and escaping for display. Those that look at characters step through the text with
 * decode_one(), which turns ill-formed bytes into U+FFFD and always advances, so their loops end
 * on any input. append_utf8() is the way back to bytes. Letters, digits and unprintable characters
 * outside ASCII are recognised through PCRE2 classes built on first use; ASCII mostly takes
 * shorter paths that avoid decoding or matching.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "common/no_destructor.hpp"
#include "common/regex.hpp"

namespace quillmont {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; on an ill-formed sequence returns U+FFFD and advances over
// its maximal subpart (at least one byte).
char32_t decode_one(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    // Bounds for the first continuation byte. Some lead bytes narrow them below, which rejects
    // ill-formed sequences before the code point is complete.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the
    // single-byte error.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // Below 0xA0 the value would fit in two bytes (overlong).
        if (b0 == 0xE0) lo = 0xA0;
        // Above 0x9F the value would be a surrogate, U+D800 to U+DFFF.
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // Below 0x90 would be overlong again, a value under U+10000.
        if (b0 == 0xF0) lo = 0x90;
        // Above 0x8F the value would pass U+10FFFF, the last code point.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return kReplacement;
        }
        const unsigned char b = byte(j);
        const unsigned char low = k == 0 ? lo : 0x80;
        const unsigned char high = k == 0 ? hi : 0xBF;
        if (b < low || b > high) {
            // The offending byte is not consumed, since it may start a character of its own: E2 82
            // 41 gives one U+FFFD and then 'A'.
            i = j;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past the Unicode range have no UTF-8 form, so what is appended stays
    // valid whatever the caller passes.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t ascii_prefix_length(std::string_view bytes) {
    // A word at a time: replies and files are ASCII almost throughout.
    std::size_t k = 0;
    for (; k + 8 <= bytes.size(); k += 8) {
        std::uint64_t word = 0;
        // memcpy because the address need not be aligned for a 64-bit read.
        std::memcpy(&word, bytes.data() + k, 8);
        // Tests the top bit of all eight bytes at once, whatever the byte order. The loop below
        // then finds the exact byte, and also covers a tail shorter than eight.
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (k < bytes.size() && static_cast<unsigned char>(bytes[k]) < 0x80) ++k;
    return k;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    // Jumps over each ASCII run, so decode_one() sees only bytes from 0x80 up as lead bytes.
    while ((i += ascii_prefix_length(bytes.substr(i))) < bytes.size()) {
        const std::size_t start = i;
        const char32_t cp = decode_one(bytes, i);
        // A U+FFFD truly present in the text is the three bytes EF BF BD and is valid. An error
        // cannot look the same: a broken sequence led by EF advances by two bytes at most.
        if (cp == kReplacement && !(i - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF)) return false;
    }
    return true;
}

std::string sanitize_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) append_utf8(out, decode_one(bytes, i));
    return out;
}

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) out.push_back(decode_one(utf8, i));
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// Byte offsets of the first non-space code point and of the end of the last one.
std::pair<std::size_t, std::size_t> content_bounds(std::string_view text) {
    std::size_t i = 0;
    std::size_t first = std::string_view::npos;
    std::size_t last_end = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = decode_one(text, i);
        // U+FFFD is not a space, so ill-formed bytes count as content; the trim functions copy
        // them unchanged.
        if (!is_unicode_space(cp)) {
            if (first == std::string_view::npos) first = start;
            last_end = i;
        }
    }
    if (first == std::string_view::npos) return {text.size(), text.size()};
    return {first, last_end};
}

}  // namespace

std::string trim(std::string_view text) {
    const auto [b, e] = content_bounds(text);
    return std::string(text.substr(b, e - b));
}

std::string trim_left(std::string_view text) {
    const auto [b, e] = content_bounds(text);
    (void)e;
    return std::string(text.substr(b));
}

std::string trim_right(std::string_view text) {
    const auto [b, e] = content_bounds(text);
    // For blank text both bounds equal the size, so cutting at the end bound would return all the
    // spaces instead of nothing.
    if (b == text.size()) return {};
    return std::string(text.substr(0, e));
}

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = decode_one(text, i);
        if (is_unicode_space(cp)) {
            // Only an open word is stored, so leading, trailing and repeated spaces produce no
            // empty entries.
            if (word_start != std::string_view::npos) {
                out.emplace_back(text.substr(word_start, start - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    if (word_start != std::string_view::npos) out.emplace_back(text.substr(word_start));
    return out;
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
    std::vector<std::string> out;
    // An empty separator would be found at the same position for ever, so the text comes back
    // whole.
    if (sep.empty()) {
        out.emplace_back(text);
        return out;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t next = text.find(sep, pos);
        if (next == std::string_view::npos) {
            out.emplace_back(text.substr(pos));
            return out;
        }
        // Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b", and an empty text
        // gives one empty piece.
        out.emplace_back(text.substr(pos, next - pos));
        pos = next + sep.size();
    }
}

std::size_t cp_length(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // An ill-formed sequence counts as one, matching the single U+FFFD that sanitize_utf8()
        // makes of it.
        decode_one(text, i);
        ++count;
    }
    return count;
}

std::string cp_cut(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < text.size() && n < count) {
        decode_one(text, i);
        ++n;
    }
    // The cut falls between characters, never inside one: two code points of "aé€" end at byte 3
    // and give "aé". Repair comes after the cut, so the count refers to the original text.
    return sanitize_utf8(text.substr(0, i));
}

namespace {

// Unicode character classes come from PCRE2's tables; the objects are never destroyed, so
// a thread still running at exit can use them.
bool in_class(const Regex& character_class, char32_t cp) {
    std::string one;
    // A value that append_utf8() cannot encode is tested as U+FFFD.
    append_utf8(one, cp);
    return character_class.full_match(one).has_value();
}

const Regex& decimal_digit_class() {
    static const NoDestructor<Regex> re("\\d");
    return *re;
}

const Regex& letter_class() {
    static const NoDestructor<Regex> re("\\p{L}");
    return *re;
}

const Regex& unprintable_class() {
    static const NoDestructor<Regex> re("[\\p{C}\\p{Z}]");
    return *re;
}

bool is_letter(char32_t cp) {
    // Spares ASCII, the common case, a pattern match.
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return in_class(letter_class(), cp);
}

}  // namespace

int decimal_digit_value(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    if (cp < 0x80 || cp > 0x10FFFF || !in_class(decimal_digit_class(), cp)) return -1;
    // Decimal digits come in contiguous runs of ten, each starting at its zero.
    char32_t first = cp;
    while (first > 0 && in_class(decimal_digit_class(), first - 1)) --first;
    // Neighbouring runs can touch, hence the remainder. U+0665 lies 5 above its zero U+0660;
    // U+1D7D9 lies 11 above U+1D7CE, where five runs begin back to back, and is worth 1.
    return static_cast<int>((cp - first) % 10);
}

std::string ascii_digits(std::string_view text) {
    if (is_ascii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : to_u32(text)) {
        // ASCII characters, digits included, need no conversion and are copied by the other
        // branch.
        const int digit = cp < 0x80 ? -1 : decimal_digit_value(cp);
        if (digit >= 0)
            out.push_back(static_cast<char>('0' + digit));
        else
            append_utf8(out, cp);
    }
    return out;
}

std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool after_letter = false;
    for (char32_t cp : to_u32(text)) {
        const bool letter = is_letter(cp);
        // Only ASCII letters change case, but other letters still count as part of a word: "éA b"
        // becomes "éa B". Anything that is not a letter starts a new word, so "don't" becomes
        // "Don'T".
        if (letter && cp < 0x80) {
            const bool upper = cp >= 'A' && cp <= 'Z';
            if (after_letter && upper) cp = cp - 'A' + 'a';
            if (!after_letter && !upper) cp = cp - 'a' + 'A';
        }
        append_utf8(out, cp);
        after_letter = letter;
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // ASCII folding keeps the length, so unequal sizes settle it. Bytes from 0x80 up must match
    // exactly.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string quoted_form(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes only where they save escaping: it's is put in double quotes, while text
    // holding both kinds gets single quotes with its single quotes escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (char32_t cp : to_u32(text)) {
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (cp == static_cast<char32_t>(quote)) {
                    out.push_back('\\');
                    out.push_back(quote);
                } else if (cp < 0x20 || cp == 0x7F) {
                    out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
                } else if (cp >= 0x80 && in_class(unprintable_class(), cp)) {
                    const auto value = static_cast<unsigned>(cp);
                    if (value <= 0xFF)
                        out += fmt::format("\\x{:02x}", value);
                    else if (value <= 0xFFFF)
                        out += fmt::format("\\u{:04x}", value);
                    else
                        out += fmt::format("\\U{:08x}", value);
                } else {
                    append_utf8(out, cp);
                }
        }
    }
    out.push_back(quote);
    return out;
}

std::string escape_control_characters(std::string_view text) {
    // Every log record passes here: printable ASCII, by far the most of them, is kept as
    // it is without decoding.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : to_u32(text)) {
        switch (cp) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                // Together with the cases above and the two separators below, this covers the
                // characters that could break a line, U+0085 among them, so the result stays on
                // one line. Backslashes pass unchanged, so an escaped newline and a literal \n
                // look alike.
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
                    out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
                else if (cp == 0x2028 || cp == 0x2029)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
                else
                    append_utf8(out, cp);
        }
    }
    return out;
}

}  // namespace quillmont
