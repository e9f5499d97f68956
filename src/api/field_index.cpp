#include "api/field_index.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace quillmont::stock_parser::matching {

std::optional<double> number_value(std::string_view lexeme) {
    // Up to 15 digits the digits form an exact integer below 2^53, and one division by an
    // exact power of ten rounds correctly: the same double as the general conversion.
    static constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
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
            mantissa = mantissa * 10 + (lexeme[k] - '0');
            ++digits;
            if (after_point) ++fraction;
        }
        if (digits <= 15) {
            const double value = static_cast<double>(mantissa) / POWERS_OF_TEN[fraction];
            return negative ? -value : value;
        }
    }
    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value, std::chars_format::fixed);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small: too small reads as zero, too large has no finite value.
        const bool negative = lexeme.front() == '-';
        std::string_view integral = lexeme.substr(negative ? 1 : 0);
        integral = integral.substr(0, integral.find('.'));
        if (integral.find_first_not_of('0') != npos) return std::nullopt;
        return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
    return value;
}

FieldIndex::FieldIndex(std::string_view text) : text_(text), last_close_(text.rfind(']')) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        indexed_ = false;
        return;
    }
    std::vector<std::uint32_t> starts;
    starts.reserve(text.size() / 8 + 16);
    std::array<std::uint32_t, BUCKETS + 1> counts{};
    // Eight bytes at a time through the long runs that hold no letter or underscore (the
    // number lists of a statistics reply), byte by byte elsewhere.
    const std::size_t n = text.size();
    bool after_word = false;
    std::size_t p = 0;
    while (p < n) {
        const std::size_t stop = std::min(n, p + 8);
        if (stop - p == 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + p, 8);
            if (!has_name_char(word)) {
                after_word = is_word(text[stop - 1]);
                p = stop;
                continue;
            }
        }
        for (; p < stop; ++p) {
            const std::uint8_t cls = class_of(text[p]);
            if (cls != 0 && cls != DIGIT && !after_word) {
                starts.push_back(static_cast<std::uint32_t>(p));
                ++counts[bucket(text[p]) + 1];
            }
            after_word = cls != 0;
        }
    }
    for (std::size_t b = 0; b < BUCKETS; ++b) counts[b + 1] += counts[b];
    begin_ = counts;
    positions_.resize(starts.size());
    for (const std::uint32_t p : starts) positions_[counts[bucket(text[p])]++] = p;
}

}  // namespace quillmont::stock_parser::matching
