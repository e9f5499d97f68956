#pragma once
// Readers of the comma- or semicolon-separated number lists of the settings (autotune
// clock candidates and temperature targets). Pure functions, safe from any thread.

#include <string_view>
#include <vector>

namespace quillmont {

// The whole numbers of `value`, unique, in order of first appearance, each within
// minimum..maximum (inclusive). Throws std::invalid_argument at the first bad part, or
// when the list holds no part at all.
std::vector<int> parse_int_list(std::string_view value, int minimum, int maximum);

// The same for decimal numbers (sign, fraction and exponent allowed); 80 and 80.0 are
// one value. Not-a-number and infinite parts are refused.
std::vector<double> parse_float_list(std::string_view value, double minimum, double maximum);

}  // namespace quillmont
