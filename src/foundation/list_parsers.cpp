/*
 * Turns the text of a number list into a vector of distinct values within a range. Both parsers
 * take their parts from split_csv, then read each part, test its range and append it when it is
 * new. The first bad part throws, so a caller gets the whole list or none of it.
 */
#include "foundation/list_parsers.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont {

namespace {

constexpr const char* EMPTY_LIST = "at least one value is required";
constexpr const char* NOT_WHOLE = "list values must be whole numbers";
constexpr const char* NOT_NUMBER = "list values must be numbers";

// Semicolons become commas first, so both may be mixed, and empty parts are dropped: "80; ;85,"
// gives 80 and 85. Text of separators alone gives no parts, which the parsers report as
// EMPTY_LIST.
std::vector<std::string> split_csv(std::string_view value) {
    std::string text(value);
    std::replace(text.begin(), text.end(), ';', ',');
    std::vector<std::string> parts;
    for (const std::string& piece : split(text, ",")) {
        // Digits of every script count, as in the other number readers of the form.
        std::string part = ascii_digits(trim(piece));
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

// A run of digits too long for 64 bits is still a whole number, far outside every range;
// it is reported as written, without sign or leading zeros.
std::optional<std::string> oversized_integer_text(std::string_view part) {
    // A plus and leading zeros are dropped, a minus is kept. Anything but digits after the sign
    // gives nullopt, and the caller reports NOT_WHOLE instead.
    std::string_view digits = part;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    return (negative ? "-" : "") + std::string(digits.substr(first));
}

}  // namespace

std::vector<int> parse_int_list(std::string_view value, int minimum, int maximum) {
    std::vector<int> result;
    for (const std::string& part : split_csv(value)) {
        const auto number = parse_integer(part);
        if (!number) {
            if (const auto text = oversized_integer_text(part))
                throw std::invalid_argument(fmt::format("{} is outside {}-{}", *text, minimum, maximum));
            throw std::invalid_argument(NOT_WHOLE);
        }
        if (*number < minimum || *number > maximum)
            throw std::invalid_argument(fmt::format("{} is outside {}-{}", *number, minimum, maximum));
        // The range test must come first: a number that passed it lies between two int values, so
        // the cast loses nothing.
        const int n = static_cast<int>(*number);
        // Keeps the first of equal values: "300,310,300" gives 300, 310.
        if (std::find(result.begin(), result.end(), n) == result.end()) result.push_back(n);
    }
    if (result.empty()) throw std::invalid_argument(EMPTY_LIST);
    return result;
}

std::vector<double> parse_float_list(std::string_view value, double minimum, double maximum) {
    std::vector<double> result;
    for (const std::string& part : split_csv(value)) {
        // Infinity is let through here so that finite limits refuse it below with the range
        // message, not as something that is no number.
        const auto number = parse_real(part, /*allow_non_finite=*/true);
        // NaN would pass every range test below, so it is refused outright.
        if (!number || std::isnan(*number)) throw std::invalid_argument(NOT_NUMBER);
        if (*number < minimum || *number > maximum)
            throw std::invalid_argument(fmt::format("{} is outside {}-{}", format_real(*number),
                                                    format_general(minimum), format_general(maximum)));
        if (std::find(result.begin(), result.end(), *number) == result.end()) result.push_back(*number);
    }
    if (result.empty()) throw std::invalid_argument(EMPTY_LIST);
    return result;
}

}  // namespace quillmont
