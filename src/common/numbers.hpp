#pragma once
// Numbers and their text: rounding, the printed form of reals, locale-independent readers.
// Pure functions, safe from any thread. Nothing here depends on the process locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont {

// Nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Values beyond the int64 range saturate; NaN gives 0 (callers that can meet NaN check first).
std::int64_t round_half_even(double x);
// Half-to-even rounding kept as a double (no range limit).
double round_half_even_real(double x);
// Cut toward zero, saturating like round_half_even.
std::int64_t trunc_toward_zero(double x);
// Saturating conversion of a wide value into int.
int clamp_to_int(std::int64_t v);

// The printed form of a real: shortest round-trip digits, fixed notation with at least one
// decimal for decimal exponents -4..15 ("5.0", "0.0001", "1000000000000000.0"), else the
// exponent form with a signed two-digit exponent ("1e-05", "1e+16"); "inf", "-inf", "nan".
std::string format_real(double x);
// format_real's text put at the end of `out`.
void append_real(std::string& out, double x);
// printf's %g with the given precision ("%g" of 5.0 is "5", of 1e-05 is "1e-05").
std::string format_general(double x, int precision = 6);
// Truth values as the system prints them.
inline const char* format_bool(bool b) { return b ? "True" : "False"; }
// An integer with a comma between groups of three digits ("1,234,567", "-1,000").
std::string group_digits(std::int64_t v);
// The same grouping over a text of decimal digits of any length (no sign).
std::string group_digit_text(std::string_view digits);

// Whole-text readers, locale-independent. A leading "+" is allowed; no white space.
// parse_real refuses NaN and infinities (written out or by overflow) unless allowed.
std::optional<double> parse_real(std::string_view text, bool allow_non_finite = false);
// Decimal integer; values beyond int64 give nullopt.
std::optional<std::int64_t> parse_integer(std::string_view text);

// Floored modulo: the result has the sign of the divisor (floor_mod(-30, 360) == 330).
std::int64_t floor_mod(std::int64_t a, std::int64_t b);
double floor_mod(double a, double b);

}  // namespace quillmont
