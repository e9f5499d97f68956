/*
 * Converts between numbers and text, and rounds, clamps and reduces numbers modulo another. The
 * rounding functions first produce an integral double and then pass it through one saturating
 * cast, so no double reaches an integer conversion it does not fit. Real output takes the shortest
 * digits from to_chars and lays them out by hand. The readers rest on from_chars and add their own
 * rules for a leading plus, leftover characters and range errors. No function keeps state between
 * calls.
 */
#include "common/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace quillmont {

namespace {

constexpr double INT64_UPPER = 9223372036854775808.0;  // 2^63, first value beyond int64

// Casting a NaN or an out-of-range double to an integer is undefined behaviour, so those cases are
// settled before the cast. The two bounds differ on purpose: 2^63 itself does not fit and is
// caught by >=, while -2^63 is exactly the smallest int64 and passes through.
std::int64_t saturate(double integral) {
    if (std::isnan(integral)) return 0;
    if (integral >= INT64_UPPER) return std::numeric_limits<std::int64_t>::max();
    if (integral < -INT64_UPPER) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(integral);
}

// For a decimal text that from_chars found out of range: whether its magnitude is below 1
// (an underflow) rather than above (an overflow). "0.000...1" underflows without any
// exponent, and "1e-400" or "0.5e-400" with one.
bool decimal_magnitude_is_small(std::string_view text) {
    // The text must not be empty. The loop sets position so that the value is 0.ddd times ten to
    // that power: "123" gives 3, "0.5" gives 0 and "0.001" gives -2.
    std::size_t i = text.front() == '-' ? 1 : 0;
    std::int64_t position = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_point = false, seen_significant = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            if (c != '0' && !seen_significant) seen_significant = true;
            if (seen_significant && !seen_point) ++position;
            if (!seen_significant && seen_point) --position;
        } else {
            break;  // the exponent
        }
    }
    // The scan stopped at the exponent letter, so the number starts one character later.
    // from_chars takes a minus but no plus, hence the plus is dropped first.
    if (i < text.size()) {
        std::string_view exponent_text = text.substr(i + 1);
        if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
        std::int64_t exponent = 0;
        const auto [ptr, ec] =
            std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
        (void)ptr;
        // An exponent too long even for int64 outweighs any count of digits, so its sign alone
        // decides.
        if (ec == std::errc::result_out_of_range) return exponent_text.front() == '-';
        // Any text fits in memory, so clamping keeps the sum exact in sign.
        position += std::clamp<std::int64_t>(exponent, -(std::int64_t{1} << 50), std::int64_t{1} << 50);
    }
    // A first digit at position 0 or lower stands right of the decimal point, so the value is
    // below 1. "0.5e-400" gives 0 - 400 = -400, an underflow; "12e400" gives 2 + 400 = 402, an
    // overflow.
    return position <= 0;
}

}  // namespace

// Works from the floor, so negative values need no case of their own: -2.5 has floor -3 and diff
// 0.5, and as -3 is odd the result is -2. Infinities and NaN come back unchanged.
double round_half_even_real(double x) {
    if (!std::isfinite(x)) return x;
    const double floor_value = std::floor(x);
    const double diff = x - floor_value;
    if (diff < 0.5) return floor_value;
    if (diff > 0.5) return floor_value + 1.0;
    return std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
}

std::int64_t round_half_even(double x) { return saturate(round_half_even_real(x)); }

std::int64_t trunc_toward_zero(double x) { return saturate(std::trunc(x)); }

// The comparisons run in 64 bits before narrowing; with a 32-bit int, 3000000000 gives 2147483647
// instead of a wrapped value.
int clamp_to_int(std::int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::string format_real(double x) {
    std::string out;
    append_real(out, x);
    return out;
}

// Splits the scientific form into bare digits and an exponent, then places the point itself.
// 1234.5 arrives as "1.2345e+03": digits "12345" and exponent 3, so four digits go before the
// point. Negative zero keeps its sign and gives "-0.0".
void append_real(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "nan";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "inf" : "-inf";
        return;
    }
    // The shortest digits that read back as x, as "-d.ddde+XX".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    const char* p = buffer;
    const char* const end = result.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    const char* const e_pos = std::find(p, end, 'e');
    // A double needs at most 17 significant digits to read back exactly, so 32 characters are
    // enough.
    char digit_buffer[32];
    std::size_t count = 0;
    for (const char* q = p; q != e_pos; ++q)
        if (*q != '.') digit_buffer[count++] = *q;
    const std::string_view digits(digit_buffer, count);
    int exponent = 0;
    std::from_chars(e_pos + 1 + (e_pos[1] == '+' ? 1 : 0), end, exponent);
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // The point sits before the first digit, with one zero fewer than the exponent's size:
            // 0.00012 has exponent -4 and digits "12", giving "0." + "000" + "12".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            // Too few digits to reach the point: zeros fill the gap and ".0" marks the text as a
            // real. 1500.0 has digits "15" and needs four, so two zeros are added.
            if (count <= int_len) {
                out += digits;
                out.append(int_len - count, '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return;
    }
    out += digits.substr(0, 1);
    if (count > 1) {
        out += '.';
        out += digits.substr(1);
    }
    // Two digits are a minimum, so 1e100 gives "1e+100". The sign is written apart from the
    // magnitude so that the zero padding counts digits only.
    fmt::format_to(std::back_inserter(out), "e{}{:02d}", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
}

std::string format_general(double x, int precision) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return fmt::sprintf("%.*g", precision, x);
}

std::string group_digits(std::int64_t v) {
    const bool negative = v < 0;
    // Work on the unsigned magnitude so INT64_MIN is safe.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const std::string out = group_digit_text(std::to_string(magnitude));
    return negative ? "-" + out : out;
}

std::string group_digit_text(std::string_view digits) {
    std::string out;
    // A comma goes before every digit that has a multiple of three digits after it.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For "1234567" commas fall at i = 1 (six digits left) and i = 4 (three left). The test on
        // i keeps "123" from starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::optional<double> parse_real(std::string_view text, bool allow_non_finite) {
    if (text.empty()) return std::nullopt;
    // from_chars refuses a leading plus, so it is removed here. The second sign check is needed
    // because "+-5" would otherwise read as -5.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Must come before the range check: from_chars moves ptr past the whole number even when it is
    // out of range, so "1e999x" is refused here and not read as an overflow.
    if (ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as an infinity, underflow as zero, as strtod does.
        const bool negative = text.front() == '-';
        // Underflow is a finite result and is accepted whatever allow_non_finite says: "1e-400"
        // gives 0.0, while "1e400" gives nullopt unless infinities are allowed.
        if (decimal_magnitude_is_small(text)) return negative ? -0.0 : 0.0;
        if (!allow_non_finite) return std::nullopt;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc{}) return std::nullopt;
    // Catches "inf" and "nan" written out, which from_chars reads without an error.
    if (!allow_non_finite && !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    if (b == 0 || b == -1) return 0;  // INT64_MIN % -1 would trap
    std::int64_t r = a % b;
    // C++ remainders take the sign of the dividend, so one divisor is added when the signs differ:
    // -30 % 360 is -30, then 330. A zero remainder is left alone, or floor_mod(360, -360) would
    // give -360. The sum cannot overflow, as its terms have opposite signs.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

double floor_mod(double a, double b) {
    // Unlike the integer form, which gives 0 for a zero divisor, this one gives NaN.
    if (b == 0.0) return std::numeric_limits<double>::quiet_NaN();
    double r = std::fmod(a, b);
    if (r == 0.0) return std::copysign(0.0, b);  // fmod(-360, 360) is -0.0
    if ((r < 0) != (b < 0)) r += b;
    return r;
}

}  // namespace quillmont
