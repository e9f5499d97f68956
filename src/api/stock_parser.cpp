/*
 * Turns a miner's raw reply, delimited text or JSON, into typed records. A reply first goes
 * through _coerce_to_text, which repairs the bytes, trims the ends and flattens JSON into words
 * and name=value pairs, so that one set of matchers serves both formats. From there values are
 * either looked up by field name, where field_text works over a DirectSearch or a FieldIndex, or
 * split into items and stored in FieldMaps. Calls share no state, and the matchers pass views into
 * the reply text, so that text has to stay alive until the results are copied out. A missing field
 * comes back as an empty optional, while parse_stats and parse_chip_stats throw when the part they
 * depend on is absent.
 */
#include "api/stock_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

// The matchers below are hand-written equivalents of the reply grammar's patterns
// ("(?<![A-Za-z0-9_])name\[([^\]]*)\]", "...name\s*=\s*([^,|\s]+)", "-?\d+(?:\.\d+)?",
// "\bMsg=([^|]+)", ...). They find the same first matches, run in time linear in the reply
// for the field names the parsers use, and let parse_stats search one index of field starts
// instead of the whole reply once per key.

namespace quillmont::stock_parser {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// ASCII character classes by table: the matchers test every byte of a reply.
enum : std::uint8_t { kDigit = 1, kAlpha = 2, kUnderscore = 4 };
// Bytes from 0x80 up keep class 0, so the bytes of a non-ASCII letter do not count as word
// characters: a field name directly after an accented letter still matches.
constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = kDigit;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = kAlpha;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = kAlpha;
    table['_'] = kUnderscore;
    return table;
}();
// The cast matters where char is signed: a byte such as 0xC3 would otherwise become a negative
// index into the table.
std::uint8_t class_of(char c) { return kClasses[static_cast<unsigned char>(c)]; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return class_of(c) != 0; }
// Digits are word characters but cannot begin a name. FieldIndex and chip_entry_pairs both rely on
// this distinction.
bool is_name_start(char c) { return (class_of(c) & (kAlpha | kUnderscore)) != 0; }

// Unsigned, so that range tests such as b0 < 0x80 mean the same whether or not char is signed.
unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Byte length of the white-space character that starts at `i`, 0 when there is none. The
// multi-byte forms are those of is_unicode_space, written out in UTF-8.
std::size_t space_at(std::string_view s, std::size_t i) {
    // The caller guarantees i < s.size(); the later bytes of a longer form are bounds-checked
    // here, and a sequence cut off by the end of the view counts as no white space.
    const unsigned char b0 = byte_at(s, i);
    // The control characters 0x1C to 0x1F count as white space along with space and the range from
    // tab to carriage return.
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
std::size_t space_before(std::string_view s, std::size_t end) {
    // Comparing the width exactly keeps a space further back from being taken for the last
    // character. In " x" with end = 2, space_at(s, 0) returns 1, not 2, so nothing is trimmed.
    if (end >= 1 && space_at(s, end - 1) == 1) return 1;
    if (end >= 2 && space_at(s, end - 2) == 2) return 2;
    if (end >= 3 && space_at(s, end - 3) == 3) return 3;
    return 0;
}

std::string_view trim_view(std::string_view s) {
    // Both ends move inward and the result is a view into the same buffer; text made of white
    // space alone gives an empty view.
    std::size_t b = 0, e = s.size();
    while (b < e) {
        const std::size_t n = space_at(s, b);
        if (n == 0) break;
        b += n;
    }
    while (e > b) {
        // The view is cut at e so that space_at cannot read bytes that have already been trimmed
        // off.
        const std::size_t n = space_before(s.substr(0, e), e);
        if (n == 0) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

// A run of decimal digits as a number; a run too long for int64 saturates.
std::int64_t digits_value(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = c - '0';
        // Tests before multiplying, since signed overflow would be undefined. With value
        // 922337203685477580 the digit 7 still fits and gives the int64 maximum, while for the
        // digit 8 the limit drops to 922337203685477579 and the result saturates.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + d;
    }
    return value;
}

// A matched "-?\d+(?:\.\d+)?" as a double; nullopt when it is too large to be finite.
std::optional<double> number_value(std::string_view lexeme) {
    // Up to 15 digits the digits form an exact integer below 2^53, and one division by an
    // exact power of ten rounds correctly: the same double as the general conversion.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // Sixteen characters leave room for 15 digits plus a sign or a point. The lexeme must not be
    // empty, because front() is read; the scanners pass matches with at least one digit.
    if (lexeme.size() <= 16) {
        const bool negative = lexeme.front() == '-';
        std::int64_t mantissa = 0;
        std::size_t digits = 0, fraction = 0;
        bool after_point = false;
        for (std::size_t k = negative ? 1 : 0; k < lexeme.size(); ++k) {
            if (lexeme[k] == '.') {
                after_point = true;
                continue;
            }
            // The point is skipped and its place remembered: "-12.5" gives mantissa 125 and
            // fraction 1, then 125 / 10 = 12.5, and the sign is applied last.
            mantissa = mantissa * 10 + (lexeme[k] - '0');
            ++digits;
            if (after_point) ++fraction;
        }
        // Sixteen plain digits pass the length test but are turned away here and take the general
        // conversion. The limit also keeps fraction inside the kPowers table.
        if (digits <= 15) {
            const double value = static_cast<double>(mantissa) / kPowers[fraction];
            return negative ? -value : value;
        }
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value,
                                           std::chars_format::fixed);
    (void)ptr;
    // from_chars leaves value untouched in this case, so the direction of the overflow has to be
    // read from the digits themselves.
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small: too small reads as zero, too large has no finite value.
        const bool negative = lexeme.front() == '-';
        std::string_view integral = lexeme.substr(negative ? 1 : 0);
        integral = integral.substr(0, integral.find('.'));
        // A non-zero digit before the point means the number is huge; otherwise it is a tiny
        // fraction such as 0.000...1 and reads as zero with its sign kept.
        if (integral.find_first_not_of('0') != npos) return std::nullopt;
        return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Calls f(number) for every number of the text, left to right, until f returns true.
template <class F>
void for_each_number(std::string_view s, F&& f) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t j = i;
        // A minus sign belongs to the number whenever a digit follows, whatever stands before it:
        // "80-85" yields 80 and then -85.
        if (s[i] == '-' && i + 1 < n && is_digit(s[i + 1])) {
            j = i + 1;
        } else if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        while (j < n && is_digit(s[j])) ++j;
        // The point is taken only with a digit behind it, so "12." yields 12, and "1.2.3" yields
        // 1.2 and then 3.
        if (j + 1 < n && s[j] == '.' && is_digit(s[j + 1])) {
            j += 2;
            while (j < n && is_digit(s[j])) ++j;
        }
        // A number too large for a double is passed over without calling f, and the scan goes on
        // behind it.
        if (const auto v = number_value(s.substr(i, j - i))) {
            if (f(*v)) return;
        }
        i = j;
    }
}

// Calls f(n) for every number of the text rounded half to even. Whole numbers of up to 15
// digits (exact as doubles) are read directly, the rest through number_value, so that
// longer ones round through a double like every other number.
template <class F>
void for_each_rounded(std::string_view s, F&& f) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t j = i;
        // The sign, digit and point rules below have to stay in step with for_each_number, or the
        // list parsers would find different numbers from the scalar lookups.
        const bool negative = s[i] == '-';
        if (negative && i + 1 < n && is_digit(s[i + 1])) {
            j = i + 1;
        } else if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        const std::size_t digits_start = j;
        std::int64_t whole = 0;
        while (j < n && is_digit(s[j])) {
            // Accumulation stops after 15 digits, so whole cannot overflow. For a longer run it
            // holds only the leading digits and is thrown away, because simple turns false.
            if (j - digits_start < 15) whole = whole * 10 + (s[j] - '0');
            ++j;
        }
        bool simple = j - digits_start <= 15;
        // A fraction rules out the direct path: "72" is passed on as 72, while "72.5" goes through
        // number_value and rounds half to even, giving 72.
        if (j + 1 < n && s[j] == '.' && is_digit(s[j + 1])) {
            simple = false;
            j += 2;
            while (j < n && is_digit(s[j])) ++j;
        }
        if (simple) {
            f(negative ? -whole : whole);
        } else if (const auto v = number_value(s.substr(i, j - i))) {
            f(round_half_even(*v));
        }
        i = j;
    }
}

std::optional<double> first_number(std::string_view s) {
    // Stays empty when the text holds no number, as with "N/A". Text around the number is ignored,
    // so "71 C" gives 71.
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
        // The boundary is tested only on the left. What must follow the name is left to f, which
        // is why the callbacks inspect the character after it themselves.
        if ((p == 0 || !is_word(text[p - 1])) && f(p)) return;
        if (p >= text.size()) return;
        // Moves on by one character rather than by the length of the name, so overlapping
        // occurrences are also tried.
        p = text.find(name, p + 1);
    }
}

// Searching the whole reply directly, for one-off lookups.
class DirectSearch {
public:
    explicit DirectSearch(std::string_view text) : text_(text) {}
    std::string_view text() const { return text_; }
    std::size_t last_close() const {
        // Computed on first use and then kept. The optional separates "not searched yet" from a
        // stored npos, so a reply without any "]" is not searched again.
        if (!last_close_) last_close_ = text_.rfind(']');
        return *last_close_;
    }
    template <class F>
    void scan(std::string_view name, F&& f) const {
        scan_direct(text_, name, f);
    }

private:
    // A view, not a copy: the searched text must outlive this object and the views obtained
    // through it.
    std::string_view text_;
    mutable std::optional<std::size_t> last_close_;
};

// The places where a field name can start (an ASCII letter or underscore not preceded by a
// letter, digit or underscore), grouped by their first character. A name beginning with
// such a character can only match at one of them, so looking up many names costs one pass
// over the reply plus a few comparisons per name.
class FieldIndex {
public:
    explicit FieldIndex(std::string_view text) : text_(text), last_close_(text.rfind(']')) {
        // Positions are stored in 32 bits. For a text that does not fit, the index stays empty and
        // scan falls back to searching the text directly.
        if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
            indexed_ = false;
            return;
        }
        std::vector<std::uint32_t> starts;
        std::array<std::uint32_t, kBuckets + 1> counts{};
        bool after_word = false;
        for (std::size_t p = 0; p < text.size(); ++p) {
            const std::uint8_t cls = class_of(text[p]);
            if (cls != 0 && cls != kDigit && !after_word) {
                starts.push_back(static_cast<std::uint32_t>(p));
                // Counted one slot to the right, so that the running sum below turns the counts
                // into the start of each bucket. Two names in bucket 0 and one in bucket 2 give
                // the starts 0, 2, 2 and the final end 3.
                ++counts[bucket(text[p]) + 1];
            }
            // Digits set this flag too, so the T in "0Temp" is not taken as a start, which agrees
            // with the left-hand test in scan_direct.
            after_word = cls != 0;
        }
        for (std::size_t b = 0; b < kBuckets; ++b) counts[b + 1] += counts[b];
        // Copied before the placement loop, which advances counts as it fills each bucket.
        begin_ = counts;
        positions_.resize(starts.size());
        // Starts are placed in text order, so the positions inside a bucket ascend. scan needs
        // this to report matches from left to right, as scan_direct does.
        for (const std::uint32_t p : starts) positions_[counts[bucket(text[p])]++] = p;
    }

    std::string_view text() const { return text_; }
    std::size_t last_close() const { return last_close_; }

    template <class F>
    void scan(std::string_view name, F&& f) const {
        // A name that begins with a digit or some other character has no entry in the index, so it
        // must be searched for directly; otherwise it would never be found.
        if (!indexed_ || name.empty() || !is_name_start(name.front())) {
            scan_direct(text_, name, f);
            return;
        }
        const std::size_t b = bucket(name.front());
        for (std::uint32_t k = begin_[b]; k < begin_[b + 1]; ++k) {
            const std::size_t p = positions_[k];
            // compare clips at the end of the text, so a start too close to the end for the whole
            // name compares unequal instead of reading past it.
            if (text_.compare(p, name.size(), name) == 0 && f(p)) return;
        }
    }

private:
    static constexpr std::size_t kBuckets = 53;  // A-Z, a-z, _
    // Expects a character accepted by is_name_start; any character that is not a letter lands in
    // the underscore's bucket.
    static std::size_t bucket(char c) {
        if (c >= 'A' && c <= 'Z') return static_cast<std::size_t>(c - 'A');
        if (c >= 'a' && c <= 'z') return static_cast<std::size_t>(c - 'a') + 26;
        return 52;
    }

    std::string_view text_;
    std::size_t last_close_;
    bool indexed_ = true;
    // Bucket b covers positions_ from begin_[b] up to, but not including, begin_[b + 1]; the extra
    // last element closes the final bucket.
    std::array<std::uint32_t, kBuckets + 1> begin_{};
    std::vector<std::uint32_t> positions_;
};

// The value of the pair form "\s*=\s*([^,|\s]+)" that starts at `q`.
std::optional<std::string_view> pair_value_at(std::string_view text, std::size_t q) {
    // Here q is the index just after the field name. For "Freq = 612.5,Fan" it points at the first
    // space, and the result is "612.5".
    const std::size_t n = text.size();
    while (q < n) {
        const std::size_t k = space_at(text, q);
        if (k == 0) break;
        q += k;
    }
    // Anything but white space before the "=" means this is not the pair form, and also that the
    // name was only the beginning of a longer one.
    if (q >= n || text[q] != '=') return std::nullopt;
    ++q;
    while (q < n) {
        const std::size_t k = space_at(text, q);
        if (k == 0) break;
        q += k;
    }
    std::size_t r = q;
    while (r < n && text[r] != ',' && text[r] != '|' && space_at(text, r) == 0) ++r;
    // An empty value is treated as no match, so field_text goes on to look for a later occurrence
    // of the same name.
    if (r == q) return std::nullopt;
    return text.substr(q, r - q);
}

// A bracket form wins over a pair form wherever the two stand: "Fan=40 Fan[55]" gives "55". Within
// one form the first match counts. Because "[" or "=" must follow the name, looking up "Fan" does
// not stop at "Fan1[3000]". Empty brackets are a match too and give an empty view.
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
            // This find cannot fail: last_close lies beyond q, and text[q] is "[", so at least one
            // "]" follows.
            const std::size_t close = text.find(']', q + 1);
            bracket = text.substr(q + 1, close - q - 1);
            return true;
        }
        // Only the first pair is kept, while the scan continues in case a bracket form turns up
        // later.
        if (!pair) pair = pair_value_at(text, q);
        // Stops early once a pair is known and no "]" is left to the right, since no later
        // occurrence could complete a bracket form.
        return pair.has_value() && (last_close == npos || q >= last_close);
    });
    return bracket ? bracket : pair;
}

// Reads only the field that field_text picks. If that one holds no number the result is empty,
// even when the same name occurs again with a number.
template <class Search>
std::optional<double> number_of(const Search& search, std::string_view name) {
    const auto field = field_text(search, name);
    if (!field) return std::nullopt;
    return first_number(*field);
}

// The order of the names is their priority, not their order in the reply. A name that is absent or
// has no number passes the turn to the next one.
template <class Search>
std::optional<std::int64_t> int_of(const Search& search, Names names) {
    for (std::string_view name : names)
        if (const auto v = number_of(search, name)) return round_half_even(*v);
    return std::nullopt;
}

// A value outside 0 to 100 counts as missing rather than being clamped, so the next name is tried:
// with FanR[120%] and Fan[45] the result is 45.
template <class Search>
std::optional<double> percent_number_of(const Search& search, Names names) {
    for (std::string_view name : names) {
        const auto v = number_of(search, name);
        if (v && *v >= 0.0 && *v <= 100.0) return v;
    }
    return std::nullopt;
}

// The range is checked before rounding: 100.4 is rejected, not rounded down to 100.
template <class Search>
std::optional<std::int64_t> percent_of(const Search& search, Names names) {
    const auto v = percent_number_of(search, names);
    if (!v) return std::nullopt;
    return round_half_even(*v);
}

// Accepts several readings in one field. Any mode other than "max" means the average. For "62 64
// -273" the last reading is dropped, the average is 63 and the maximum 64.
template <class Search>
std::optional<double> temperature_of(const Search& search, Names names, std::string_view mode) {
    const bool want_max = mode == "max";
    for (std::string_view name : names) {
        const auto field = field_text(search, name);
        if (!field) continue;
        double best = 0.0, sum = 0.0;
        std::size_t count = 0;
        for_each_number(*field, [&](double v) {
            // A reading outside -40 to 200 is ignored on its own; returning false keeps the scan
            // going to the remaining readings.
            if (v < -40.0 || v > 200.0) return false;
            // The first reading always sets best. Compared with the initial 0.0 alone, a field
            // with only negative temperatures would report 0.
            if (count == 0 || v > best) best = v;
            sum += v;
            ++count;
            return false;
        });
        // A field with no plausible reading counts as absent, which also keeps the division below
        // from dividing by zero.
        if (count == 0) continue;
        return want_max ? best : sum / static_cast<double>(count);
    }
    return std::nullopt;
}

// Tries the sources in a fixed order and accepts only values above zero, so a source that reports
// 0 does not hide a later one that has a real reading.
template <class Search>
std::optional<double> power_of(const Search& search) {
    for (std::string_view name : {"Power", "PowerW", "MPO"}) {
        const auto v = number_of(search, name);
        if (v && *v > 0.0) return v;
    }
    for (std::string_view name : {"ATA1", "ATA2"}) {
        const auto field = field_text(search, name);
        if (!field || field->empty()) continue;
        const auto v = first_number(*field);
        if (v && *v > 0.0) return v;
    }
    // The value wanted here is the fifth number of the list: in "0 1215 1316 58 790" that is 790.
    // With fewer than five numbers nothing is found.
    if (const auto field = field_text(search, "PS"); field && !field->empty()) {
        std::optional<double> fifth;
        std::size_t seen = 0;
        for_each_number(*field, [&](double v) {
            if (++seen == 5) fifth = v;
            // Returning true at the fifth number stops the scan, so later numbers cannot replace
            // it.
            return seen == 5;
        });
        if (fifth && *fifth > 0.0) return fifth;
    }
    return std::nullopt;
}

// Unlike power_of, this accepts zero: the first key with any number decides, and its unit sets the
// scale. A unit unknown to _hashrate_to_ths throws, but only if its key is found.
template <class Search>
std::optional<double> hashrate_of(const Search& search, std::span<const RateField> fields) {
    for (const RateField& field : fields)
        if (const auto v = number_of(search, field.key)) return _hashrate_to_ths(*v, field.unit);
    return std::nullopt;
}

// Collects entries made of the prefix, a decimal index and a bracketed list: "PVT_T0[70 71]" with
// prefix "PVT_T" gives index 0 with 70 and 71. The map orders them by index, whatever their order
// in the reply.
template <class Search>
std::map<std::int64_t, std::vector<std::int64_t>> indexed_int_lists(const Search& search, std::string_view prefix) {
    const std::string_view text = search.text();
    std::map<std::int64_t, std::vector<std::int64_t>> lists;
    std::size_t resume = 0;  // matches do not overlap: the next one starts after the last "]"
    search.scan(prefix, [&](std::size_t p) {
        // Skips a prefix that occurs inside a list already consumed, where it is part of the
        // content and not a new entry.
        if (p < resume) return false;
        const std::size_t q = p + prefix.size();
        std::size_t d = q;
        while (d < text.size() && is_digit(text[d])) ++d;
        // At least one digit and a directly following "[" are required, which keeps out longer
        // names that merely begin with the prefix.
        if (d == q || d >= text.size() || text[d] != '[') return false;
        const std::size_t close = text.find(']', d + 1);
        if (close == npos) return true;  // no "]" left: no later match either
        std::vector<std::int64_t> values;
        for_each_rounded(text.substr(d + 1, close - d - 1), [&](std::int64_t v) { values.push_back(v); });
        // When an index repeats, the later list replaces the earlier one. Indexes too long for
        // int64 all saturate to the same key.
        lists[digits_value(text.substr(q, d - q))] = std::move(values);
        resume = close + 1;
        return false;
    });
    return lists;
}

// Joins three independent sets of lists by miner index and position: element p of each list
// describes the same chip. Lists of unequal length are allowed and leave the shorter one's values
// unset.
template <class Search>
std::vector<ChipTelemetry> chip_telemetry_of(const Search& search) {
    const auto temperatures = indexed_int_lists(search, "PVT_T");
    const auto voltages = indexed_int_lists(search, "PVT_V");
    const auto work = indexed_int_lists(search, "MW");
    std::vector<std::int64_t> miners;
    // A miner counts if it appears in any of the three maps; sorting and removing duplicates then
    // gives each one a single turn in ascending order.
    for (const auto* lists : {&temperatures, &voltages, &work})
        for (const auto& entry : *lists) miners.push_back(entry.first);
    std::sort(miners.begin(), miners.end());
    miners.erase(std::unique(miners.begin(), miners.end()), miners.end());

    const auto list_of = [](const auto& lists, std::int64_t miner) -> const std::vector<std::int64_t>* {
        const auto it = lists.find(miner);
        return it == lists.end() ? nullptr : &it->second;
    };
    std::vector<ChipTelemetry> chips;
    // This first pass only adds up the sizes so that the result is allocated once; the counts must
    // be worked out as in the pass below.
    std::size_t total = 0;
    for (const std::int64_t miner : miners) {
        std::size_t count = 0;
        for (const auto* lists : {&temperatures, &voltages, &work})
            if (const auto* list = list_of(*lists, miner)) count = std::max(count, list->size());
        total += count;
    }
    chips.reserve(total);
    // Chips are numbered from 1 across all miners, without starting over at each miner.
    std::int64_t running = 1;
    for (const std::int64_t miner : miners) {
        const auto* t = list_of(temperatures, miner);
        const auto* v = list_of(voltages, miner);
        const auto* w = list_of(work, miner);
        // The longest list decides: with three temperatures and two voltages, three chips result
        // and the third has no voltage.
        std::size_t count = 0;
        for (const auto* list : {t, v, w})
            if (list != nullptr) count = std::max(count, list->size());
        for (std::size_t p = 0; p < count; ++p) {
            // The miner index is stored as written in the reply, while the position within the
            // miner is turned from zero-based to one-based.
            ChipTelemetry chip(running++, miner, static_cast<std::int64_t>(p) + 1);
            // A reading of -200 or below is not stored as a temperature; the chip itself is still
            // listed with its other values.
            if (const auto temp = _list_get(t, p); temp && *temp > -200) chip.temperature_c = static_cast<double>(*temp);
            if (const auto mv = _list_get(v, p)) chip.voltage_mv = static_cast<double>(*mv);
            chip.matching_work = _list_get(w, p);
            chips.push_back(std::move(chip));
        }
    }
    return chips;
}

// ---- JSON ------------------------------------------------------------------------------------

constexpr std::size_t kMaxJsonDepth = 256;

// Bytes that stand for themselves inside a JSON string.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> table{};
    // Control bytes, the quote and the backslash end the fast loop in parse_string. Bytes from
    // 0x80 up pass as they are, since the text has been checked as UTF-8 before it gets here.
    for (std::size_t b = 0x20; b < 256; ++b) table[b] = b != '"' && b != '\\';
    return table;
}();

// No byte of the text has its high bit set.
bool is_ascii_text(std::string_view s) {
    std::size_t k = 0;
    for (; k + 8 <= s.size(); k += 8) {
        // memcpy reads eight bytes without requiring the text to be aligned. The mask picks the
        // top bit of each byte, so byte order does not matter.
        std::uint64_t word = 0;
        std::memcpy(&word, s.data() + k, 8);
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    // The loop above leaves up to seven bytes, which are tested one at a time.
    for (; k < s.size(); ++k)
        if (byte_at(s, k) >= 0x80) return false;
    return true;
}

// Parses one complete JSON document (RFC 8259) and writes its flattening. The document is
// first read into a flat list of nodes, then walked; an object whose member names repeat
// is read as one member per name, in the place of its first occurrence, holding the last
// value (as a JSON object read into a map behaves).
class JsonFlattener {
public:
    // One object handles one document and one call of run: neither the cursor nor the node list is
    // reset. The text is only viewed and must outlive the object.
    explicit JsonFlattener(std::string_view text) : s_(text) {}

    std::optional<std::string> run() {
        // Nodes store offsets and lengths in 32 bits, so a longer text is refused before anything
        // is parsed.
        if (s_.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        nodes_.reserve(s_.size() / 4 + 16);
        skip_ws();
        if (!parse_value(0)) return std::nullopt;
        skip_ws();
        // Anything left after the value makes the whole text count as not JSON. For {"a":1}
        // followed by more words the caller then keeps the raw reply instead of a partial
        // flattening.
        if (i_ != s_.size()) return std::nullopt;
        std::string out;
        out.reserve(s_.size());
        bool first = true;
        walk(0, out, first);
        return out;
    }

private:
    enum class Kind : std::uint8_t { Object, Array, String, Number, True, False, Null };
    // Nodes lie in document order, each container before its contents. {"a":[1,2]} becomes object,
    // "a", array, 1, 2 at indexes 0 to 4, and both containers hold length 5. The walk can
    // therefore step over a whole subtree without child pointers.
    struct Node {
        Kind kind;
        bool in_arena = false;  // string text in arena_ (it had escapes) rather than in the source
        std::uint32_t offset = 0;
        std::uint32_t length = 0;  // for containers: index of the node after the last descendant
    };

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // A false result ends the parse: the cursor and the nodes added so far are not rolled back,
    // and run discards them.
    bool parse_value(std::size_t depth) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{' || c == '[') return parse_container(depth + 1, c == '{');
        if (c == '"') return parse_string();
        if (c == '-' || is_digit(c)) return parse_number();
        // What follows a literal is not checked here. In "trueX" the X is left over and is
        // rejected by the enclosing container or by the end test in run.
        if (literal("true")) return push(Kind::True);
        if (literal("false")) return push(Kind::False);
        if (literal("null")) return push(Kind::Null);
        return false;
    }

    bool push(Kind kind) {
        nodes_.push_back(Node{kind});
        return true;
    }

    bool literal(std::string_view word) {
        // compare clips at the end of the text, so a truncated word such as "tru" simply does not
        // match.
        if (s_.compare(i_, word.size(), word) != 0) return false;
        i_ += word.size();
        return true;
    }

    bool parse_container(std::size_t depth, bool object) {
        // Bounds the recursion of both the parser and the later walk. The outermost container has
        // depth 1, so 256 levels are accepted and the next one fails.
        if (depth > kMaxJsonDepth) return false;
        // An index rather than a reference, because parsing the contents appends to nodes_ and may
        // move its elements.
        const std::size_t self = nodes_.size();
        nodes_.push_back(Node{object ? Kind::Object : Kind::Array});
        ++i_;
        skip_ws();
        const char close = object ? '}' : ']';
        if (i_ < s_.size() && s_[i_] == close) {
            ++i_;
        } else {
            for (;;) {
                if (object) {
                    // After a comma this demands another name, so an object with a trailing comma
                    // fails; in an array parse_value fails on the closing bracket in the same way.
                    if (i_ >= s_.size() || s_[i_] != '"' || !parse_string()) return false;
                    skip_ws();
                    if (i_ >= s_.size() || s_[i_] != ':') return false;
                    ++i_;
                    skip_ws();
                }
                if (!parse_value(depth)) return false;
                skip_ws();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == close) {
                    ++i_;
                    break;
                }
                if (s_[i_] != ',') return false;
                ++i_;
                skip_ws();
            }
        }
        // Known only now that the contents are complete: the current size is the index of whatever
        // node comes next.
        nodes_[self].length = static_cast<std::uint32_t>(nodes_.size());
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::optional<char32_t> hex4(std::size_t at) const {
        // Reads ahead without moving i_, so the caller can test for a second escape and leave it
        // unread if it does not fit.
        if (at + 4 > s_.size()) return std::nullopt;
        char32_t cp = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_value(s_[at + k]);
            if (h < 0) return std::nullopt;
            cp = (cp << 4) | static_cast<char32_t>(h);
        }
        return cp;
    }

    // A string without escapes is recorded as a range of the source and costs no copy. The first
    // backslash switches to a slower path that builds the decoded text in arena_.
    bool parse_string() {
        ++i_;  // the opening quote
        const std::size_t start = i_;
        while (i_ < s_.size() && kPlainStringByte[byte_at(s_, i_)]) ++i_;
        // The fast loop stopped at the end, at a control byte, at a quote or at a backslash. The
        // first two are errors; the quote is handled next, and what remains is the backslash.
        if (i_ >= s_.size() || byte_at(s_, i_) < 0x20) return false;
        if (s_[i_] == '"') {
            nodes_.push_back(Node{Kind::String, false, static_cast<std::uint32_t>(start),
                                  static_cast<std::uint32_t>(i_ - start)});
            ++i_;
            return true;
        }
        // The start is kept as an offset, since appending can move the arena's buffer. The plain
        // part read so far is copied first so that the decoded string is whole.
        const std::size_t arena_start = arena_.size();
        arena_.append(s_.substr(start, i_ - start));
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                nodes_.push_back(Node{Kind::String, true, static_cast<std::uint32_t>(arena_start),
                                      static_cast<std::uint32_t>(arena_.size() - arena_start)});
                ++i_;
                return true;
            }
            if (byte_at(s_, i_) < 0x20) return false;
            if (c != '\\') {
                arena_.push_back(c);
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size()) return false;
            const char e = s_[i_ + 1];
            i_ += 2;
            switch (e) {
                case '"': arena_.push_back('"'); break;
                case '\\': arena_.push_back('\\'); break;
                case '/': arena_.push_back('/'); break;
                case 'b': arena_.push_back('\b'); break;
                case 'f': arena_.push_back('\f'); break;
                case 'n': arena_.push_back('\n'); break;
                case 'r': arena_.push_back('\r'); break;
                case 't': arena_.push_back('\t'); break;
                case 'u': {
                    const auto cp = hex4(i_);
                    if (!cp) return false;
                    i_ += 4;
                    char32_t value = *cp;
                    if (value >= 0xD800 && value <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
                        const auto low = hex4(i_ + 2);
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                            // Worked example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                            // 0x1F600.
                            value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
                            i_ += 6;
                        }
                    }
                    append_utf8(arena_, value);  // a lone surrogate becomes U+FFFD
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    bool parse_number() {
        const std::size_t start = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
        // A leading zero stands alone. In "012" the number ends after the 0, and the leftover
        // digit makes the document fail.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        // Only the range of the lexeme is stored. Conversion waits until the walk, so that long
        // whole numbers keep all their digits instead of passing through a double.
        nodes_.push_back(Node{Kind::Number, false, static_cast<std::uint32_t>(start),
                              static_cast<std::uint32_t>(i_ - start)});
        return true;
    }

    std::string_view text_of(const Node& node) const {
        // Call this only after parsing has finished, as the walk does: a view into arena_ would
        // dangle if the arena grew afterwards.
        return node.in_arena ? std::string_view(arena_).substr(node.offset, node.length)
                             : s_.substr(node.offset, node.length);
    }

    // Steps to the next sibling: past all descendants for a container, by one for any other node.
    std::size_t end_of(std::size_t index) const {
        const Node& node = nodes_[index];
        return (node.kind == Kind::Object || node.kind == Kind::Array) ? node.length : index + 1;
    }

    static void add_word(std::string& out, bool& first, std::string_view word) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(word);
    }

    // A whole number in plain decimal, at any size; a real number in its printed form.
    static std::string number_text(std::string_view lexeme) {
        // Whole numbers are returned as written, except that negative zero loses its sign.
        if (lexeme.find_first_of(".eE") == npos) return lexeme == "-0" ? std::string("0") : std::string(lexeme);
        double value = 0.0;
        const auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
        (void)ptr;
        // from_chars reports an error without supplying a value here, so infinity or zero is
        // worked out from the lexeme.
        if (ec == std::errc::result_out_of_range) value = out_of_range_value(lexeme);
        return format_real(value);
    }

    // A real too large (infinity) or too small (zero) for a double.
    static double out_of_range_value(std::string_view lexeme) {
        const bool negative = lexeme.front() == '-';
        if (negative) lexeme.remove_prefix(1);
        const std::size_t e = lexeme.find_first_of("eE");
        const std::string_view mantissa = lexeme.substr(0, e);
        const std::size_t dot = mantissa.find('.');
        const std::size_t int_len = dot == npos ? mantissa.size() : dot;
        std::int64_t exponent = 0;
        if (e != npos) {
            std::string_view ex = lexeme.substr(e + 1);
            const bool ex_negative = !ex.empty() && ex.front() == '-';
            if (!ex.empty() && (ex.front() == '-' || ex.front() == '+')) ex.remove_prefix(1);
            // Capped far beyond the digit count of any document we accept (under 4 GiB),
            // so that leading zeros of the mantissa can never outweigh the cap.
            exponent = std::min<std::int64_t>(digits_value(ex), 1'000'000'000'000);
            if (ex_negative) exponent = -exponent;
        }
        // Decimal exponent of the leading non-zero digit.
        std::int64_t position = 0;
        for (std::size_t k = 0; k < mantissa.size(); ++k) {
            if (mantissa[k] == '.') continue;
            if (mantissa[k] != '0') {
                // The index k counts the point as a character, hence k - 1 behind it. For mantissa
                // "0.00012" the digit 1 is at k = 5, so the position is 1 - 1 - 4 = -4; for "12"
                // it is 1.
                position = static_cast<std::int64_t>(int_len) - 1 - static_cast<std::int64_t>(k < int_len ? k : k - 1);
                break;
            }
        }
        // The number is already known to be outside the range of a double, so the sign of its
        // decimal exponent settles the direction: 12e400 gives 1 + 400 and infinity, 0.00012e-400
        // gives -4 - 400 and zero.
        const double magnitude = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }

    void walk(std::size_t index, std::string& out, bool& first) const {
        const Node& node = nodes_[index];
        switch (node.kind) {
            // A null adds no word, so a member holding null leaves just its name in the output.
            case Kind::Null: return;
            case Kind::True: add_word(out, first, "True"); return;
            case Kind::False: add_word(out, first, "False"); return;
            case Kind::String: add_word(out, first, text_of(node)); return;
            case Kind::Number: {
                const std::string_view lexeme = text_of(node);
                // The common case appends the source text directly and avoids the temporary string
                // that number_text creates.
                if (lexeme.find_first_of(".eE") == npos && lexeme != "-0") {
                    add_word(out, first, lexeme);  // a whole number as written
                } else {
                    add_word(out, first, number_text(lexeme));
                }
                return;
            }
            case Kind::Array:
                // Elements follow each other as plain words, and nothing marks where an array
                // begins or ends.
                for (std::size_t k = index + 1; k < node.length; k = end_of(k)) walk(k, out, first);
                return;
            case Kind::Object: walk_object(index, out, first); return;
        }
    }

    void walk_object(std::size_t index, std::string& out, bool& first) const {
        // (name node, value node) per member, in document order.
        std::vector<std::pair<std::size_t, std::size_t>> members;
        // A member is a name node directly followed by its value, so the next member starts where
        // the value at k + 1 ends, however deeply it is nested.
        for (std::size_t k = index + 1; k < nodes_[index].length; k = end_of(k + 1)) members.emplace_back(k, k + 1);
        if (has_repeated_names(members)) members = merge_repeated_names(members);
        for (const auto& [name_node, value_node] : members) {
            const std::string_view name = text_of(nodes_[name_node]);
            const Node& value = nodes_[value_node];
            // String values take the name=value form that pair_value_at recognises; other values
            // follow their name after a space. {"STATUS":"S","Code":11,"x":[1,2]} becomes
            // "STATUS=S Code 11 x 1 2".
            if (value.kind == Kind::String) {
                if (!first) out.push_back(' ');
                first = false;
                out.append(name);
                out.push_back('=');
                out.append(text_of(value));
            } else {
                add_word(out, first, name);
                walk(value_node, out, first);
            }
        }
    }

    std::vector<std::size_t> order_by_name(const std::vector<std::pair<std::size_t, std::size_t>>& members) const {
        // Any total order of the names serves, as long as equal names end up side by side
        // in document order; comparing lengths first is cheapest.
        std::vector<std::pair<std::string_view, std::size_t>> keyed(members.size());
        for (std::size_t k = 0; k < keyed.size(); ++k) keyed[k] = {text_of(nodes_[members[k].first]), k};
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
            if (a.first != b.first) return a.first < b.first;
            // The member's own index breaks ties, which gives equal names their document order
            // even though std::sort is not stable.
            return a.second < b.second;
        });
        std::vector<std::size_t> order(keyed.size());
        for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].second;
        return order;
    }

    bool has_repeated_names(const std::vector<std::pair<std::size_t, std::size_t>>& members) const {
        const auto name = [&](std::size_t k) { return text_of(nodes_[members[k].first]); };
        // Up to eight members need at most 28 comparisons and no allocation; larger objects are
        // sorted so that the cost does not grow with the square of their size.
        if (members.size() <= 8) {
            for (std::size_t a = 0; a < members.size(); ++a)
                for (std::size_t b = a + 1; b < members.size(); ++b)
                    if (name(a) == name(b)) return true;
            return false;
        }
        const auto order = order_by_name(members);
        // Sorting has put equal names side by side, so comparing neighbours finds any repeat.
        for (std::size_t k = 1; k < order.size(); ++k)
            if (name(order[k - 1]) == name(order[k])) return true;
        return false;
    }

    std::vector<std::pair<std::size_t, std::size_t>> merge_repeated_names(
        const std::vector<std::pair<std::size_t, std::size_t>>& members) const {
        const auto name = [&](std::size_t k) { return text_of(nodes_[members[k].first]); };
        const auto order = order_by_name(members);
        // For each name: the place of its first member, and the value of its last one.
        std::vector<std::pair<std::size_t, std::size_t>> merged;
        for (std::size_t k = 0; k < order.size();) {
            std::size_t last = k;
            while (last + 1 < order.size() && name(order[last + 1]) == name(order[k])) ++last;
            merged.emplace_back(order[k], order[last]);
            k = last + 1;
        }
        // The pairs begin with the place of the first member, so this sort restores document order
        // after the grouping by name.
        std::sort(merged.begin(), merged.end());
        std::vector<std::pair<std::size_t, std::size_t>> result;
        result.reserve(merged.size());
        // The name comes from the first occurrence and the value from the last:
        // {"a":1,"b":2,"a":3} flattens to "a 3 b 2".
        for (const auto& [first_at, last_at] : merged) result.emplace_back(members[first_at].first, members[last_at].second);
        return result;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<Node> nodes_;
    // Decoded text of all strings that had escapes, stored end to end; their nodes point into it
    // by offset and length.
    std::string arena_;
};

void add_json_word(std::string& out, bool& first, std::string_view word) {
    // Must separate words as JsonFlattener::add_word does, so that both ways of flattening produce
    // text the same matchers can read.
    if (!first) out.push_back(' ');
    first = false;
    out.append(word);
}

// Applies the output rules of JsonFlattener to a document that is already parsed: string members
// become name=value, other members a name followed by their words, and null adds nothing.
void flatten_value(const nlohmann::ordered_json& value, std::string& out, bool& first) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::object:
            for (const auto& [name, member] : value.items()) {
                if (member.is_string()) {
                    add_json_word(out, first, name);
                    out.push_back('=');
                    out.append(member.get_ref<const std::string&>());
                } else {
                    add_json_word(out, first, name);
                    flatten_value(member, out, first);
                }
            }
            return;
        case Type::array:
            for (const auto& element : value) flatten_value(element, out, first);
            return;
        case Type::string: add_json_word(out, first, value.get_ref<const std::string&>()); return;
        case Type::boolean: add_json_word(out, first, format_bool(value.get<bool>())); return;
        // Signed and unsigned numbers are kept apart so that values above the int64 maximum print
        // correctly.
        case Type::number_integer: add_json_word(out, first, std::to_string(value.get<std::int64_t>())); return;
        case Type::number_unsigned: add_json_word(out, first, std::to_string(value.get<std::uint64_t>())); return;
        case Type::number_float: add_json_word(out, first, format_real(value.get<double>())); return;
        case Type::null:
        case Type::binary:
        case Type::discarded: return;
    }
}

// Could the text be a JSON document at all? Saves the parser's set-up on plain replies.
bool may_be_json(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    // These are the characters parse_value can start with. A wrong yes only costs a failed parse,
    // whereas a missing character would leave real JSON unflattened. A reply starting with
    // "STATUS" is ruled out at its first letter, as only lower-case t, f and n are listed.
    return c == '{' || c == '[' || c == '"' || c == '-' || is_digit(c) || c == 't' || c == 'f' || c == 'n';
}


}  // namespace

// ---- FieldMap --------------------------------------------------------------------------------

namespace {
constexpr std::size_t kIndexFrom = 16;  // below this a linear search is cheaper than a tree
}

// Overwrites the value of an existing key in place, so a key keeps the position of its first
// insertion. An empty index_ means the map is still small and is searched linearly.
void FieldMap::set(std::string key, std::string value) {
    if (!index_.empty()) {
        const auto it = index_.find(key);
        if (it != index_.end()) {
            entries_[it->second].second = std::move(value);
            return;
        }
    } else {
        for (Entry& entry : entries_) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty()) {
        // The key argument has been moved from by now, so it is read back from the stored entry.
        index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > kIndexFrom) {
        // Reached when the 17th entry is added: all entries are indexed at once, and later
        // insertions keep the index complete through the branch above.
        for (std::size_t k = 0; k < entries_.size(); ++k) index_.emplace(entries_[k].first, k);
    }
}

// Matches the key exactly, including case, unlike _field_value. The result points at the stored
// value, which a later set of the same key overwrites.
const std::string* FieldMap::find(std::string_view key) const {
    if (!index_.empty()) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const Entry& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

// ---- Reply grammar ---------------------------------------------------------------------------

std::string _coerce_to_text(std::string_view response) {
    std::string sanitized;
    // The cheap ASCII test comes first, so ordinary replies skip full UTF-8 validation. Repair has
    // to happen before trimming, because space_before gives right answers only on valid UTF-8.
    if (!is_ascii_text(response) && !is_valid_utf8(response)) {
        sanitized = sanitize_utf8(response);
        // From here on response views the local copy, which is why sanitized is declared outside
        // the block.
        response = sanitized;
    }
    std::string_view text = trim_view(response);
    // NUL characters at either end are removed after the white space. White space that stood
    // inside those NULs is not trimmed again.
    const std::size_t b = text.find_first_not_of('\0');
    // A reply that is empty or consists of nothing but white space and NULs at this point yields
    // an empty string.
    if (b == npos) return {};
    text = text.substr(b, text.find_last_not_of('\0') - b + 1);
    if (may_be_json(text)) {
        // When the parse fails, the text is kept as it is and treated as a delimited reply.
        if (auto flat = JsonFlattener(text).run()) return std::move(*flat);
    }
    return std::string(text);
}

std::string _flatten_json(const nlohmann::ordered_json& value) {
    std::string out;
    bool first = true;
    flatten_value(value, out, first);
    return out;
}

namespace {

// cgminer writes these four characters inside a value with a backslash before them.
bool is_escapable(char c) { return c == ',' || c == '|' || c == '=' || c == '\\'; }

// Calls f(item) for every item between separators `a` and `b`. With `escapes`, a backslash
// takes the escapable character after it out of play as a separator.
template <class F>
void for_each_item(std::string_view text, char a, char b, F&& f, bool escapes = false) {
    std::size_t start = 0;
    // Runs one step past the last character so that the final item is delivered too. Empty items
    // are passed on as well: "a||b" gives "a", "" and "b", and an empty text gives one empty item.
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k == text.size() || text[k] == a || text[k] == b) {
            f(text.substr(start, k - start));
            start = k + 1;
        } else if (escapes && text[k] == '\\' && k + 1 < text.size() && is_escapable(text[k + 1])) {
            // Steps over the escaped character only for splitting. Items keep their backslashes,
            // so "a\,b,c" gives "a\,b" and "c", and the caller unescapes each part later.
            ++k;
        }
    }
}

// The first "=" that is not escaped.
std::size_t find_unescaped_equals(std::string_view item) {
    for (std::size_t k = 0; k < item.size(); ++k) {
        if (item[k] == '=') return k;
        if (item[k] == '\\' && k + 1 < item.size() && is_escapable(item[k + 1])) ++k;
    }
    return npos;
}

// The text with each escape replaced by the character it stands for; any other backslash
// stays as it is.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Skips just the backslash, so the character behind it is copied even if it is a backslash
        // itself. One at the very end of the text is kept.
        if (text[k] == '\\' && k + 1 < text.size() && is_escapable(text[k + 1])) ++k;
        out.push_back(text[k]);
    }
    return out;
}

// Splits a reply into items and key=value pairs, honouring the escapes only when the reply
// holds a backslash at all, so plain replies take the plain loops.
class ItemReader {
public:
    // Build this from the whole reply, because the decision is made once here and then applied to
    // every part passed to the other methods.
    explicit ItemReader(std::string_view text) : escaped_(text.find('\\') != npos) {}

    template <class F>
    void items(std::string_view text, char a, char b, F&& f) const {
        for_each_item(text, a, b, f, escaped_);
    }
    std::size_t equals_in(std::string_view item) const { return escaped_ ? find_unescaped_equals(item) : item.find('='); }
    std::string plain(std::string_view part) const { return escaped_ ? unescape(part) : std::string(part); }

private:
    bool escaped_;
};

}  // namespace

// Puts the items of all records into one map with upper-case keys, so a key that occurs in several
// records keeps its last value.
FieldMap _extract_delimited_fields(std::string_view text) {
    const ItemReader reader(text);
    FieldMap fields;
    reader.items(text, '|', ',', [&](std::string_view item) {
        // The split is at the first unescaped "=", so any later one stays in the value. Unescaping
        // before this step would turn escaped characters into separators.
        const std::size_t eq = reader.equals_in(item);
        if (eq == npos) return;
        const std::string_view key = trim_view(item.substr(0, eq));
        const std::string_view value = trim_view(item.substr(eq + 1));
        // Items with an empty value are dropped here, whereas _parse_delimited_sections keeps
        // them.
        if (key.empty() || value.empty()) return;
        fields.set(ascii_upper(reader.plain(key)), reader.plain(value));
    });
    return fields;
}

// Keeps each record as a map of its own, named by its first non-empty item. "SUMMARY,Elapsed=5" is
// named SUMMARY; "POOL=0,URL=x" is named POOL and also keeps POOL with value 0. Keys retain their
// spelling, while the section name is upper-cased.
SectionList _parse_delimited_sections(std::string_view text) {
    const ItemReader reader(text);
    SectionList sections;
    // Leading and trailing "|" only make empty records, which are skipped like any other.
    reader.items(text, '|', '|', [&](std::string_view record) {
        FieldMap section;
        bool named = false;
        reader.items(record, ',', ',', [&](std::string_view raw) {
            const std::string_view item = trim_view(raw);
            if (item.empty()) return;
            const std::size_t eq = reader.equals_in(item);
            if (!named) {
                // Set before the item is examined, so that only the first non-empty item can name
                // the section.
                named = true;
                if (eq == npos) {
                    section.set(std::string(SECTION_KEY), ascii_upper(reader.plain(item)));
                } else {
                    const std::string key = reader.plain(trim_view(item.substr(0, eq)));
                    section.set(key, reader.plain(trim_view(item.substr(eq + 1))));
                    section.set(std::string(SECTION_KEY), ascii_upper(key));
                }
                return;
            }
            // After the first item, one without "=" carries no value and is ignored.
            if (eq == npos) return;
            const std::string_view key = trim_view(item.substr(0, eq));
            if (key.empty()) return;
            section.set(reader.plain(key), reader.plain(trim_view(item.substr(eq + 1))));
        });
        // A record with no non-empty item never got a name and is left out, so stray separators
        // create no sections.
        if (named) sections.push_back(std::move(section));
    });
    return sections;
}

std::optional<std::string> _field_value(const FieldMap& fields, std::string_view name) {
    // Goes through the entries in order instead of using find, because names are compared without
    // regard to case. An empty value is passed over in favour of a later entry that matches.
    for (const auto& [key, value] : fields)
        if (!value.empty() && iequals_ascii(key, name)) return value;
    return std::nullopt;
}

std::optional<double> _field_float(const FieldMap& fields, std::string_view name) {
    const auto value = _field_value(fields, name);
    if (!value) return std::nullopt;
    // Takes the first number anywhere in the value, so "12.5%" gives 12.5.
    return first_number(*value);
}

std::optional<double> _field_number(const FieldMap& fields, std::string_view name) {
    return _field_float(fields, name);
}

std::optional<std::int64_t> _field_int(const FieldMap& fields, std::string_view name) {
    const auto value = _field_float(fields, name);
    if (!value) return std::nullopt;
    // Rounds rather than truncates: 7.9 becomes 8, and 2.5 becomes 2 because halves go to the even
    // neighbour.
    return round_half_even(*value);
}

std::optional<bool> _field_bool(const FieldMap& fields, std::string_view name) {
    const auto value = _field_value(fields, name);
    if (!value) return std::nullopt;
    // The whole trimmed word must match, so "1.0" is not recognised. An unrecognised word gives an
    // empty result instead of false, which lets the caller tell the two apart.
    const std::string word = ascii_lower(trim_view(*value));
    for (std::string_view yes : {"1", "true", "yes", "y", "alive"})
        if (word == yes) return true;
    for (std::string_view no : {"0", "false", "no", "n", "dead"})
        if (word == no) return false;
    return std::nullopt;
}

std::vector<double> _numbers(std::string_view text) {
    std::vector<double> numbers;
    for_each_number(text, [&](double v) {
        numbers.push_back(v);
        return false;
    });
    return numbers;
}

std::optional<std::string> _extract_field_text(std::string_view text, std::string_view name) {
    const auto field = field_text(DirectSearch(text), name);
    if (!field) return std::nullopt;
    // Copied into a string, so the result no longer depends on the caller's text.
    return std::string(*field);
}

std::string _extract_message(std::string_view text) {
    constexpr std::string_view kMsg = "Msg=";
    for (std::size_t p = text.find(kMsg); p != npos; p = text.find(kMsg, p + 1)) {
        // Passes over names that merely end in "Msg", such as "LastMsg=".
        if (p > 0 && is_word(text[p - 1])) continue;
        const std::size_t q = p + kMsg.size();
        // An empty message does not end the search; a later one that has text can still be used.
        if (q >= text.size() || text[q] == '|') continue;
        const std::size_t end = text.find('|', q);
        // The message runs to the next "|" or the end of the text, so commas inside it are kept.
        return std::string(trim_view(text.substr(q, end == npos ? npos : end - q)));
    }
    // With no message found, the beginning of the reply itself serves as the message.
    return cp_cut(text, 200);
}

std::optional<std::int64_t> _list_get(const std::vector<std::int64_t>* values, std::size_t index) {
    // A null list stands for a miner that has no such list. Treating it like an index past the end
    // lets chip_telemetry_of skip both checks.
    if (values == nullptr || index >= values->size()) return std::nullopt;
    return (*values)[index];
}

// ---- Telemetry extraction --------------------------------------------------------------------

std::optional<double> _extract_number(std::string_view text, std::string_view name) {
    // A single lookup does not repay the pass that builds a FieldIndex, so these one-off functions
    // search the text directly with the same templates parse_stats uses.
    return number_of(DirectSearch(text), name);
}

std::optional<std::int64_t> _extract_int(std::string_view text, Names names) {
    return int_of(DirectSearch(text), names);
}

std::optional<std::int64_t> _extract_percent(std::string_view text, Names names) {
    return percent_of(DirectSearch(text), names);
}

std::optional<double> _extract_percent_number(std::string_view text, Names names) {
    return percent_number_of(DirectSearch(text), names);
}

std::optional<double> _extract_temperature(std::string_view text, Names names, std::string_view mode) {
    return temperature_of(DirectSearch(text), names, mode);
}

std::optional<double> _extract_power(std::string_view text) { return power_of(DirectSearch(text)); }

std::optional<double> _extract_hashrate(std::string_view text) { return hashrate_of(DirectSearch(text), RATE_FIELDS); }

std::optional<double> _extract_hashrate_window(std::string_view text, std::string_view window) {
    // For window "5s" the keys are "THS 5s", "GHS 5s" and "MHS 5s", tried in that order. A reply
    // with "GHS 5s=14000" gives 14000 / 1000 = 14.
    const std::string ths = "THS " + std::string(window);
    const std::string ghs = "GHS " + std::string(window);
    const std::string mhs = "MHS " + std::string(window);
    const std::array<RateField, 3> fields{{{ths, "ths"}, {ghs, "ghs"}, {mhs, "mhs"}}};
    return hashrate_of(DirectSearch(text), fields);
}

std::optional<double> _extract_hashrate_fields(std::string_view text, std::span<const RateField> fields) {
    return hashrate_of(DirectSearch(text), fields);
}

double _hashrate_to_ths(double value, std::string_view unit) {
    if (unit == "ths") return value;
    if (unit == "ghs") return value / 1000.0;
    if (unit == "mhs") return value / 1000000.0;
    // An unknown unit is an error in the caller's field table, not in the reply, so it throws
    // instead of returning a wrongly scaled number.
    throw std::invalid_argument("unsupported hashrate unit: " + std::string(unit));
}

std::map<std::int64_t, std::vector<std::int64_t>> _extract_indexed_int_lists(std::string_view text,
                                                                            std::string_view prefix) {
    return indexed_int_lists(DirectSearch(text), prefix);
}

std::vector<ChipTelemetry> _extract_chip_telemetry(std::string_view text) {
    return chip_telemetry_of(DirectSearch(text));
}

// ---- Parsers ---------------------------------------------------------------------------------

MinerStats parse_stats(std::string_view response) {
    // Held for the whole function, because the index and every field view below point into it.
    // Text that goes into the result is copied first.
    const std::string text = _coerce_to_text(response);
    const FieldIndex index(text);
    auto chip_avg = temperature_of(index, {"TAvg", "T Avg", "MTavg"}, "avg");
    auto chip_max = temperature_of(index, {"TMax", "T Max", "MTmax"}, "max");
    // Either temperature alone is enough, and it then stands in for the other one. Only when both
    // are missing is the reply rejected, before any other field is read.
    if (!chip_avg && !chip_max) throw VuzizoMalformedResponse("missing chip temperatures in API response");
    if (!chip_avg) chip_avg = chip_max;
    if (!chip_max) chip_max = chip_avg;

    MinerStats stats(*chip_avg, *chip_max);
    // From here on each field is optional: one that is missing leaves its member empty and does
    // not fail the parse.
    stats.exhaust_temperature =
        temperature_of(index, {"OTemp", "Exhaust", "ExhaustTemp", "Exhaust Temperature", "Temp"}, "avg");
    stats.fan_percent = percent_of(index, {"FanR", "Fan", "FanPercent", "Fan Speed"});
    stats.fan_rpm = int_of(index, {"Fan1", "Fan 1", "fan_rpm"});
    stats.hashrate_ths = hashrate_of(index, RATE_FIELDS);
    stats.hashrate_live_ths = hashrate_of(index, LIVE_RATE_FIELDS);
    stats.hashrate_average_ths = hashrate_of(index, AVG_RATE_FIELDS);
    stats.hash_error_percent = percent_number_of(index, {"DH", "DHspd"});
    stats.frequency_mhz = number_of(index, "Freq");
    // The bracket content is stored as text, since the field holds a whole list and not a single
    // number.
    if (const auto sf = field_text(index, "SF0")) stats.frequency_profile = std::string(*sf);
    if (const auto pll = field_text(index, "PLL0")) stats.pll_profile = std::string(*pll);
    stats.work_mode = int_of(index, {"WORKMODE"});
    stats.work_level = int_of(index, {"WORKLEVEL"});
    stats.speaker_volume = int_of(index, {"Volume"});
    stats.hardware_errors = int_of(index, {"HW"});
    stats.device_hardware_errors = int_of(index, {"DHW"});
    stats.power_watts = power_of(index);
    stats.elapsed_seconds = int_of(index, {"Elapsed"});
    stats.chip_telemetry = chip_telemetry_of(index);
    // Keeps the reply as received, before repair, trimming and flattening.
    stats.raw_response = std::string(response);
    return stats;
}

namespace {

// "name=number" pairs of a chip entry ("\b([A-Za-z_][A-Za-z0-9_]*)=(-?\d+(?:\.\d+)?)"), names
// upper-cased.
FieldMap chip_entry_pairs(std::string_view rest) {
    FieldMap pairs;
    const std::size_t n = rest.size();
    std::size_t p = 0;
    while (p < n) {
        // A name must start at a word boundary, so "T=70V=800" yields only T: the V directly
        // follows a digit.
        if (!is_name_start(rest[p]) || (p > 0 && is_word(rest[p - 1]))) {
            ++p;
            continue;
        }
        std::size_t q = p + 1;
        while (q < n && is_word(rest[q])) ++q;
        std::size_t v = q + 1;
        if (q >= n || rest[q] != '=' || v >= n) {
            // Jumps behind the whole word, since no other name can start inside it.
            p = q;
            continue;
        }
        std::size_t r = v;
        if (rest[r] == '-') ++r;
        if (r >= n || !is_digit(rest[r])) {
            // Resumes at the "=" so that the text after it can still be a name: "A=B=3" yields B
            // with value 3.
            p = q;
            continue;
        }
        while (r < n && is_digit(rest[r])) ++r;
        if (r + 1 < n && rest[r] == '.' && is_digit(rest[r + 1])) {
            r += 2;
            while (r < n && is_digit(rest[r])) ++r;
        }
        // The number is stored as matched text and converted later by _field_float or _field_int.
        // A repeated name keeps its last value.
        pairs.set(ascii_upper(rest.substr(p, q - p)), std::string(rest.substr(v, r - v)));
        p = r;
    }
    return pairs;
}

// "^(\d+):(\d+):(.*)$": the miner number, the ASIC number and the rest (which, like ".",
// holds no line feed).
struct ChipEntry {
    std::string_view miner;
    std::string_view asic;
    std::string_view rest;
};

std::optional<ChipEntry> split_chip_entry(std::string_view entry) {
    // Returns the index of the first character that is not a digit, counting from the given place.
    // Getting the start back means there were no digits.
    const auto digits = [&](std::size_t from) {
        std::size_t k = from;
        while (k < entry.size() && is_digit(entry[k])) ++k;
        return k;
    };
    const std::size_t m = digits(0);
    // For "1:23:T=70,V=800" this finds miner "1", then ASIC "23", and leaves "T=70,V=800" as the
    // rest. Both numbers must be present and followed by a colon.
    if (m == 0 || m >= entry.size() || entry[m] != ':') return std::nullopt;
    const std::size_t a = digits(m + 1);
    if (a == m + 1 || a >= entry.size() || entry[a] != ':') return std::nullopt;
    const std::string_view rest = entry.substr(a + 1);
    if (rest.find('\n') != npos) return std::nullopt;
    return ChipEntry{entry.substr(0, m), entry.substr(m + 1, a - m - 1), rest};
}

}  // namespace

std::vector<ChipTelemetry> parse_chip_stats(std::string_view response) {
    const std::string text = _coerce_to_text(response);
    constexpr std::string_view kOpen = "CHIPSTATS[";
    const std::size_t open = text.find(kOpen);
    const std::size_t close = open == npos ? npos : text.find(']', open + kOpen.size());
    // Covers both a missing opening and a list that was cut off before its "]", since close is
    // npos in either case.
    if (close == npos) throw VuzizoMalformedResponse("missing CHIPSTATS payload");
    const std::string_view payload = std::string_view(text).substr(open + kOpen.size(), close - open - kOpen.size());

    std::vector<ChipTelemetry> chips;
    for_each_item(payload, ';', ';', [&](std::string_view raw) {
        const auto entry = split_chip_entry(trim_view(raw));
        // Malformed or empty entries, such as the one behind a final ";", are skipped. They use up
        // no chip number, because numbering goes by the chips stored so far.
        if (!entry) return;
        const std::int64_t miner_id = digits_value(entry->miner);
        // The reply's miner number is lowered by one to give a zero-based index, with 0 as the
        // floor: 1 becomes 0, and so does 0. chip_telemetry_of, by contrast, stores the index
        // unchanged.
        ChipTelemetry chip(static_cast<std::int64_t>(chips.size()) + 1, std::max<std::int64_t>(miner_id - 1, 0),
                           digits_value(entry->asic));
        const FieldMap pairs = chip_entry_pairs(entry->rest);
        // A name missing from the entry leaves its field empty, and the chip is still listed.
        chip.temperature_c = _field_float(pairs, "T");
        chip.voltage_mv = _field_float(pairs, "V");
        chip.set_frequency_mhz = _field_int(pairs, "SF");
        chip.current_frequency_mhz = _field_int(pairs, "CF");
        chip.pll_count = _field_int(pairs, "PC");
        chip.matching_work = _field_int(pairs, "MW");
        chips.push_back(std::move(chip));
    });
    // Brackets that contain no usable entry are reported as an error, so a returned list holds at
    // least one chip.
    if (chips.empty()) throw VuzizoMalformedResponse("empty CHIPSTATS payload");
    return chips;
}

}  // namespace quillmont::stock_parser
