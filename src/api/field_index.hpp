#pragma once
// The byte matchers of the stock reply grammar and the field index over a reply: white
// space, number and field-name scanning written by hand as equivalents of the grammar's
// patterns ("(?<![A-Za-z0-9_])name\[([^\]]*)\]", "...name\s*=\s*([^,|\s]+)",
// "-?\d+(?:\.\d+)?"). They find the same first matches in time linear in the reply for the
// field names the parsers use, and let parse_stats and parse_summary search one index of
// field starts instead of the whole reply once per key. For the stock parser's modules
// only; pure functions and immutable objects, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "common/numbers.hpp"

namespace quillmont::stock_parser::matching {

inline constexpr std::size_t npos = std::string_view::npos;

// ASCII character classes by table: the matchers test every byte of a reply.
enum : std::uint8_t { DIGIT = 1, ALPHA = 2, UNDERSCORE = 4 };
inline constexpr std::array<std::uint8_t, 256> CLASSES = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = DIGIT;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = ALPHA;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = ALPHA;
    table['_'] = UNDERSCORE;
    return table;
}();
inline std::uint8_t class_of(char c) { return CLASSES[static_cast<unsigned char>(c)]; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_word(char c) { return class_of(c) != 0; }
inline bool is_name_start(char c) { return (class_of(c) & (ALPHA | UNDERSCORE)) != 0; }

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Tests on eight bytes at once (the "haszero", "hasless" and "hasbetween" tests of the
// bit-twiddling collections; exact for the bounds used here), for loops that pass over long
// runs of ordinary bytes.
inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr bool has_zero_byte(std::uint64_t x) { return ((x - ONES) & ~x & ONES * 0x80) != 0; }
inline constexpr bool has_byte(std::uint64_t x, unsigned char b) { return has_zero_byte(x ^ (ONES * b)); }
// Some byte below n (n at most 128).
inline constexpr bool has_byte_below(std::uint64_t x, std::uint64_t n) {
    return ((x - ONES * n) & ~x & ONES * 0x80) != 0;
}
// Some byte above m and below n (both at most 128); bytes of 0x80 and above never count.
inline constexpr bool has_byte_between(std::uint64_t x, std::uint64_t m, std::uint64_t n) {
    return (((ONES * (127 + n) - (x & ONES * 127)) & ~x & ((x & ONES * 127) + ONES * (127 - m))) & ONES * 128) != 0;
}
// Some byte is an ASCII letter or an underscore.
inline constexpr bool has_name_char(std::uint64_t x) {
    return has_byte_between(x | ONES * 0x20, 0x60, 0x7B) || has_byte_between(x, 0x5E, 0x60);
}
static_assert(has_name_char(0x2020202020202041ULL) && has_name_char(0x5F30303030303030ULL) &&
              has_name_char(0x3030303030307A30ULL) && !has_name_char(0x40205B5E607B3039ULL));
static_assert(has_byte(0x2020202220202020ULL, '"') && !has_byte(0x2020202020202020ULL, '"') &&
              has_byte_below(0x2020201F20202020ULL, 0x20) && !has_byte_below(0x7F80FF2020202020ULL, 0x20));

// Byte length of the white-space character that starts at `i`, 0 when there is none. The
// multi-byte forms are those of is_unicode_space, written out in UTF-8.
inline std::size_t space_at(std::string_view s, std::size_t i) {
    const unsigned char b0 = byte_at(s, i);
    if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D) || (b0 >= 0x1C && b0 <= 0x1F)) ? 1 : 0;
    if (i + 1 >= s.size()) return 0;
    const unsigned char b1 = byte_at(s, i + 1);
    if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    if (i + 2 >= s.size()) return 0;
    const unsigned char b2 = byte_at(s, i + 2);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    if (b0 == 0xE2) {
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
        return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    }
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    return 0;
}

// Byte length of the white-space character that ends just before `end`, 0 when none. Only
// sound on valid UTF-8, where the bytes tested as lead bytes cannot be continuation bytes.
inline std::size_t space_before(std::string_view s, std::size_t end) {
    if (end >= 1 && space_at(s, end - 1) == 1) return 1;
    if (end >= 2 && space_at(s, end - 2) == 2) return 2;
    if (end >= 3 && space_at(s, end - 3) == 3) return 3;
    return 0;
}

inline std::string_view trim_view(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        const std::size_t n = space_at(s, b);
        if (n == 0) break;
        b += n;
    }
    while (e > b) {
        const std::size_t n = space_before(s.substr(0, e), e);
        if (n == 0) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

// A run of decimal digits as a number; a run too long for int64 saturates.
inline std::int64_t digits_value(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + d;
    }
    return value;
}

// A matched "-?\d+(?:\.\d+)?" as a double; nullopt when it is too large to be finite.
std::optional<double> number_value(std::string_view lexeme);

// One match of "-?\d+(?:\.\d+)?". A whole number of at most 15 digits (exact as a double)
// also carries its value, so that readers need not convert its text.
struct NumberMatch {
    std::string_view lexeme;
    bool negative = false;
    bool whole = false;
    std::int64_t magnitude = 0;  // the digits' value when `whole`
};

// Calls f(match) for every number of the text, left to right, until f returns true.
template <class F>
void scan_numbers(std::string_view s, F&& f) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t j = i;
        const bool negative = s[i] == '-';
        if (negative && i + 1 < n && is_digit(s[i + 1])) {
            j = i + 1;
        } else if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        const std::size_t digits_start = j;
        std::int64_t magnitude = 0;
        while (j < n && is_digit(s[j])) {
            if (j - digits_start < 15) magnitude = magnitude * 10 + (s[j] - '0');
            ++j;
        }
        bool whole = j - digits_start <= 15;
        if (j + 1 < n && s[j] == '.' && is_digit(s[j + 1])) {
            whole = false;
            j += 2;
            while (j < n && is_digit(s[j])) ++j;
        }
        if (f(NumberMatch{std::string_view(s.data() + i, j - i), negative, whole, magnitude})) return;
        i = j;
    }
}

// Calls f(number) for every number of the text that has a finite value, left to right,
// until f returns true.
template <class F>
void for_each_number(std::string_view s, F&& f) {
    scan_numbers(s, [&](const NumberMatch& match) {
        if (match.whole) {
            const double value = static_cast<double>(match.magnitude);
            return static_cast<bool>(f(match.negative ? -value : value));
        }
        const auto value = number_value(match.lexeme);
        return value && f(*value);
    });
}

// Calls f(n) for every number of the text rounded half to even. Whole numbers are taken as
// they are, the rest through number_value, so that longer ones round through a double
// like every other number.
template <class F>
void for_each_rounded(std::string_view s, F&& f) {
    scan_numbers(s, [&](const NumberMatch& match) {
        if (match.whole) {
            f(match.negative ? -match.magnitude : match.magnitude);
        } else if (const auto value = number_value(match.lexeme)) {
            f(round_half_even(*value));
        }
        return false;
    });
}

inline std::optional<double> first_number(std::string_view s) {
    std::optional<double> found;
    for_each_number(s, [&](double v) {
        found = v;
        return true;
    });
    return found;
}

// Calls f(position) for every place where `name` occurs and is not preceded by an ASCII
// letter, digit or underscore, left to right, until f returns true.
template <class F>
void scan_direct(std::string_view text, std::string_view name, F&& f) {
    std::size_t p = text.find(name);
    while (p != npos) {
        if ((p == 0 || !is_word(text[p - 1])) && f(p)) return;
        if (p >= text.size()) return;
        p = text.find(name, p + 1);
    }
}

// Searching the whole reply directly, for one-off lookups.
class DirectSearch {
public:
    explicit DirectSearch(std::string_view text) : text_(text) {}
    std::string_view text() const { return text_; }
    std::size_t last_close() const {
        if (!last_close_) last_close_ = text_.rfind(']');
        return *last_close_;
    }
    template <class F>
    void scan(std::string_view name, F&& f) const {
        scan_direct(text_, name, f);
    }

private:
    std::string_view text_;
    mutable std::optional<std::size_t> last_close_;
};

// The places where a field name can start (an ASCII letter or underscore not preceded by a
// letter, digit or underscore), grouped by their first character. A name beginning with
// such a character can only match at one of them, so looking up many names costs one pass
// over the reply plus a few comparisons per name.
class FieldIndex {
public:
    explicit FieldIndex(std::string_view text);

    std::string_view text() const { return text_; }
    std::size_t last_close() const { return last_close_; }

    template <class F>
    void scan(std::string_view name, F&& f) const {
        if (!indexed_ || name.empty() || !is_name_start(name.front())) {
            scan_direct(text_, name, f);
            return;
        }
        const std::size_t b = bucket(name.front());
        const std::size_t n = name.size();
        for (std::uint32_t k = begin_[b]; k < begin_[b + 1]; ++k) {
            const std::size_t p = positions_[k];
            // The second character settles most places before a whole comparison.
            if (n > 1 && (p + 1 >= text_.size() || text_[p + 1] != name[1])) continue;
            if (text_.compare(p, n, name) == 0 && f(p)) return;
        }
    }

private:
    static constexpr std::size_t BUCKETS = 53;  // A-Z, a-z, _
    static std::size_t bucket(char c) {
        if (c >= 'A' && c <= 'Z') return static_cast<std::size_t>(c - 'A');
        if (c >= 'a' && c <= 'z') return static_cast<std::size_t>(c - 'a') + 26;
        return 52;
    }

    std::string_view text_;
    std::size_t last_close_;
    bool indexed_ = true;
    std::array<std::uint32_t, BUCKETS + 1> begin_{};
    std::vector<std::uint32_t> positions_;
};

// The value of the pair form "\s*=\s*([^,|\s]+)" that starts at `q`.
inline std::optional<std::string_view> pair_value_at(std::string_view text, std::size_t q) {
    const std::size_t n = text.size();
    while (q < n) {
        const std::size_t k = space_at(text, q);
        if (k == 0) break;
        q += k;
    }
    if (q >= n || text[q] != '=') return std::nullopt;
    ++q;
    while (q < n) {
        const std::size_t k = space_at(text, q);
        if (k == 0) break;
        q += k;
    }
    std::size_t r = q;
    while (r < n && text[r] != ',' && text[r] != '|' && space_at(text, r) == 0) ++r;
    if (r == q) return std::nullopt;
    return text.substr(q, r - q);
}

template <class Search>
std::optional<std::string_view> field_text(const Search& search, std::string_view name) {
    const std::string_view text = search.text();
    const std::size_t last_close = search.last_close();
    std::optional<std::string_view> bracket;
    std::optional<std::string_view> pair;
    search.scan(name, [&](std::size_t p) {
        const std::size_t q = p + name.size();
        // A "[" at q completes the bracket form exactly when some "]" follows it.
        if (last_close != npos && q < last_close && text[q] == '[') {
            const std::size_t close = text.find(']', q + 1);
            bracket = text.substr(q + 1, close - q - 1);
            return true;
        }
        if (!pair) pair = pair_value_at(text, q);
        return pair.has_value() && (last_close == npos || q >= last_close);
    });
    return bracket ? bracket : pair;
}

}  // namespace quillmont::stock_parser::matching
