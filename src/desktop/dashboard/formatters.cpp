/*
 * Turns JSON values of uncertain type into short display texts. Values mostly pass through one of
 * two readers: to_real yields a finite double, to_whole yields a sign and decimal digits that may
 * go beyond 64 bits. The format functions then round, group and add units. Many of them answer a
 * value without a reading with "--", while those built on the _or_throw readers raise
 * std::invalid_argument instead. Nothing is kept between calls.
 */
#include "desktop/dashboard/formatters.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "controller/event_keys.hpp"

namespace quillmont {

namespace {

constexpr std::string_view kMissing = "--";
constexpr double kInt64Upper = 9223372036854775808.0;  // 2^63

// Names the offending value in an error message; a text is quoted so blanks show.
std::string describe(const Json& value) {
    return value.is_string() ? quoted_form(value.get_ref<const std::string&>()) : value_text(value);
}

// A member of a map, null when absent (or when the value is no map at all).
Json member(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? Json(nullptr) : *it;
}

// The value as floating-point, non-finite results included; nullopt when it has no
// numeric reading at all.
std::optional<double> read_real(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return parse_real(trim(value.get_ref<const std::string&>()), true);
    return std::nullopt;
}

// Narrows read_real to finite values, so callers can divide, truncate and compare without meeting
// NaN or infinity. An empty result covers both a value with no numeric reading and a non-finite
// one.
std::optional<double> to_real(const Json& value) {
    const auto real = read_real(value);
    if (!real || !std::isfinite(*real)) return std::nullopt;
    return real;
}

double to_real_or_throw(const Json& value) {
    const auto real = to_real(value);
    if (!real) throw std::invalid_argument("not a number: " + describe(value));
    return *real;
}

// A whole number of any size as sign and decimal digits, so values beyond 64 bits keep
// every digit.
struct WholeNumber {
    bool negative = false;
    std::string digits = "0";  // no leading zeros

    bool is_zero() const { return digits == "0"; }
    std::string text() const { return negative ? "-" + digits : digits; }
};

// Builds the normal form is_zero depends on: leading zeros go, an empty or all-zero text becomes
// "0", and zero loses its sign. Negative "007" gives -7, negative "000" gives 0. Create values
// here rather than by hand, or zero may go unrecognised.
WholeNumber whole_from_magnitude(bool negative, std::string digits) {
    const auto first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    return {negative && digits != "0", std::move(digits)};
}

WholeNumber whole_from_int64(std::int64_t v) {
    // Negating after the cast to unsigned wraps instead of overflowing, so the smallest int64,
    // which has no positive counterpart, still gives 9223372036854775808.
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return whole_from_magnitude(v < 0, std::to_string(magnitude));
}

// The exact digits of a double that is already integral.
WholeNumber whole_from_integral(double integral) {
    // The sign travels separately, so only the magnitude is printed, without an exponent: 1e20
    // becomes a 1 and twenty zeros. A negative zero comes out as plain 0.
    return whole_from_magnitude(std::signbit(integral), fmt::format("{:.0f}", std::fabs(integral)));
}

bool all_ascii_digits(std::string_view text) {
    // Rejecting empty text makes parse_whole refuse a lone sign, of which nothing is left once the
    // sign is removed.
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole decimal integer literal; one too long for 64 bits keeps its digits.
std::optional<WholeNumber> parse_whole(std::string_view text) {
    if (const auto parsed = parse_integer(text)) return whole_from_int64(*parsed);
    // Reached when parse_integer gives no value: one optional sign, then digits only. The sign
    // must be noted before it is stripped. "-99999999999999999999" does not fit 64 bits but keeps
    // all twenty digits here.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    if (!all_ascii_digits(text)) return std::nullopt;
    return whole_from_magnitude(negative, std::string(text));
}

std::optional<WholeNumber> to_whole(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return whole_from_int64(value.get<bool>() ? 1 : 0);
        case Json::value_t::number_integer: return whole_from_int64(value.get<std::int64_t>());
        // Unsigned values have their own case because those above the int64 maximum would change
        // in the signed path.
        case Json::value_t::number_unsigned:
            return whole_from_magnitude(false, std::to_string(value.get<std::uint64_t>()));
        case Json::value_t::number_float: {
            const double real = value.get<double>();
            if (!std::isfinite(real)) return std::nullopt;
            // Fractions are cut toward zero, so 2.7 gives 2 and -2.7 gives -2. The finite check
            // comes first because infinity and NaN have no digits to print.
            return whole_from_integral(std::trunc(real));
        }
        case Json::value_t::string: return parse_whole(trim(value.get_ref<const std::string&>()));
        default: return std::nullopt;
    }
}

WholeNumber to_whole_or_throw(const Json& value) {
    auto whole = to_whole(value);
    if (!whole) throw std::invalid_argument("not a whole number: " + describe(value));
    return std::move(*whole);
}

// Commas between groups of three digits; a value within 64 bits is read as a number first.
std::string grouped(const WholeNumber& n) {
    const std::string sign = n.negative ? "-" : "";
    if (const auto magnitude = parse_integer(n.digits)) return sign + group_digits(*magnitude);
    return sign + group_digit_text(n.digits);
}

// Floor division by a small positive divisor: the remainder is never negative.
std::pair<WholeNumber, std::int64_t> floor_divmod(const WholeNumber& n, std::int64_t divisor) {
    // Long division, one digit at a time, so the length of the number does not matter. The
    // remainder stays below the divisor, which keeps each quotient digit within 0 to 9. 90061 by
    // 86400 builds "00001" with remainder 3661. The divisor must be small enough for ten times the
    // remainder plus a digit to fit int64.
    std::string quotient;
    std::int64_t remainder = 0;
    for (const char c : n.digits) {
        remainder = remainder * 10 + (c - '0');
        quotient.push_back(static_cast<char>('0' + remainder / divisor));
        remainder %= divisor;
    }
    // The loop divided the magnitude, which rounds toward zero; a negative number with a remainder
    // needs one step further down. For -1 by 86400 the loop gives 0 remainder 1, and this turns it
    // into -1 remainder 86399. Trailing nines carry, so a quotient of 199 becomes 200.
    if (n.negative && remainder != 0) {
        // Round the magnitude of the quotient up: one more, carried from the last digit.
        std::size_t i = quotient.size();
        while (i > 0 && quotient[i - 1] == '9') quotient[--i] = '0';
        if (i == 0)
            quotient.insert(quotient.begin(), '1');
        else
            ++quotient[i - 1];
        remainder = divisor - remainder;
    }
    // Also strips the leading zeros the long division leaves.
    return {whole_from_magnitude(n.negative, std::move(quotient)), remainder};
}

// The correctly rounded decimal of the stored double, an exact tie going to the even digit.
std::string fixed(double x, int decimals) { return fmt::format("{:.{}f}", x, decimals); }

std::string index_text(const Json& row) {
    const Json index = member(row, "index");
    return index.is_null() ? std::string(kMissing) : value_text(index);
}

// A chip row's reading: numbers and truth values count, texts and non-finite numbers do not.
std::optional<double> chip_reading(const Json& row, const char* key) {
    const Json value = member(row, key);
    // Checked before to_real, which would accept a numeric text as well.
    if (!value.is_number() && !value.is_boolean()) return std::nullopt;
    return to_real(value);
}

}  // namespace

std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return format_bool(value.get<bool>());
    // Has to come before the general number test, which floats pass too; integers are dumped with
    // all their digits. Null, arrays and objects fall through to compact JSON.
    if (value.is_number_float()) return format_real(value.get<double>());
    if (value.is_number()) return value.dump();
    return json_compact(value);
}

std::string format_number(const Json& value, std::string_view unit, int digits) {
    // A negative digit count is the caller's mistake, so it throws even when the value itself is
    // missing.
    if (digits < 0) throw std::invalid_argument("digits must not be negative");
    const auto real = to_real(value);
    if (!real) return std::string(kMissing);
    return fmt::format("{} {}", fixed(*real, digits), unit);
}

std::string format_int(const Json& value) {
    const auto real = to_real(value);
    if (!real) return std::string(kMissing);
    // Cut toward zero, not rounded: 1234.9 shows as 1,234, and -0.5 as 0 without a sign.
    return grouped(whole_from_integral(std::trunc(*real)));
}

std::string format_percent(const Json& value) {
    const auto real = to_real(value);
    if (!real) return std::string(kMissing);
    // Truncation keeps 99.9 at 99%, so 100% appears only once it is reached.
    return whole_from_integral(std::trunc(*real)).text() + "%";
}

std::string format_signed(const Json& value, std::string_view unit) {
    const auto real = to_real(value);
    if (!real) return std::string(kMissing);
    // The plus flag gives zero and positive values a sign too: 0 shows as +0.00.
    return fmt::format("{:+.2f} {}", *real, unit);
}

std::string format_fan(const Json& percent, const Json& rpm) {
    // Null and unreadable are treated differently: a null side is left out, but any other value
    // without a whole reading throws. 60 and 4200 give "60% / 4200 RPM"; with a null percent only
    // "4200 RPM" remains.
    if (percent.is_null() && rpm.is_null()) return std::string(kMissing);
    std::string out;
    if (!percent.is_null()) out = to_whole_or_throw(percent).text() + "%";
    if (!rpm.is_null()) {
        if (!out.empty()) out += " / ";
        out += to_whole_or_throw(rpm).text() + " RPM";
    }
    return out;
}

std::string format_work_profile(const Json& work_mode, const Json& work_level) {
    if (work_mode.is_null() && work_level.is_null()) return std::string(kMissing);
    // One missing side keeps its place, as in "mode 2 / level --".
    const auto part = [](const Json& v) { return v.is_null() ? std::string(kMissing) : value_text(v); };
    return "mode " + part(work_mode) + " / level " + part(work_level);
}

// Has no placeholder: null, plain text and non-finite values throw.
std::string format_temperature_entry(const Json& value) { return format_general(to_real_or_throw(value)); }

std::string format_setting(const Json& value) {
    if (value.is_null()) return std::string(kMissing);
    // Uses read_real, not to_real, to tell two cases apart: a text that is no number is shown as
    // it stands, while a non-finite number becomes "--".
    const auto real = read_real(value);
    if (!real) return value_text(value);
    if (!std::isfinite(*real)) return std::string(kMissing);
    return format_general(*real);
}

std::int64_t round_slider(double value) {
    // NaN has to be caught here: it fails both comparisons of the range check below and would
    // reach the cast.
    if (!std::isfinite(value)) throw std::invalid_argument("not a number: " + format_real(value));
    const double rounded = round_half_even_real(value);
    // The bounds differ on purpose: -2^63 fits int64 but 2^63 does not, and casting a double
    // outside the range is undefined behaviour.
    if (rounded >= kInt64Upper || rounded < -kInt64Upper)
        throw std::invalid_argument("slider value out of range: " + format_real(value));
    return static_cast<std::int64_t>(rounded);
}

std::int64_t round_slider(const desktop::DoubleVar& variable) { return round_slider(variable.get()); }

std::string format_difficulty(const Json& value) {
    static constexpr std::array<std::string_view, 6> kSuffixes = {"", "K", "M", "B", "T", "P"};
    const auto real = to_real(value);
    if (!real) return std::string(kMissing);
    double number = *real;
    std::size_t index = 0;
    // Each division by 1000 moves one suffix on, so 1500000 becomes 1.5 at index 2, "1.50M". The
    // loop stops at the last suffix and larger values just grow: 1e18 gives "1000.00P". Comparing
    // the magnitude scales negative values alike.
    while (std::fabs(number) >= 1000.0 && index + 1 < kSuffixes.size()) {
        number /= 1000.0;
        ++index;
    }
    if (index > 0) return fixed(number, 2) + std::string(kSuffixes[index]);
    // Below a thousand the rounded text fits 64 bits; its sign stays even when it rounds to 0.
    const std::string whole = fixed(number, 0);
    // The minus is taken from the rounded text and put back by hand, because whole_from_magnitude
    // would drop it from a zero: -0.4 gives "-0".
    const bool negative = whole.front() == '-';
    const std::string sign = negative ? "-" : "";
    // Grouping still matters here: 999.6 is below the loop's limit but rounds to 1000, shown as
    // "1,000".
    return sign + grouped(whole_from_magnitude(false, whole.substr(negative ? 1 : 0)));
}

std::string format_eta(const Json& seconds) {
    struct Unit {
        double seconds;
        std::string_view letter;
    };
    // Ordered from the largest unit down, as the first one with a count of at least 1 is used;
    // another order would show long times in small units. 5400 seconds fail years and days and
    // give "~1.5h avg". The year is 365.25 days.
    static constexpr std::array<Unit, 4> kUnits = {{{31557600.0, "y"}, {86400.0, "d"}, {3600.0, "h"}, {60.0, "m"}}};
    const auto total = to_real(seconds);
    if (!total || *total <= 0.0) return std::string(kMissing);
    for (const Unit& unit : kUnits) {
        const double count = *total / unit.seconds;
        if (count >= 1.0) return fmt::format("~{}{} avg", fixed(count, 1), unit.letter);
    }
    // Reached below one minute, where rounding can still show "~60s avg" for 59.7.
    return fmt::format("~{}s avg", fixed(*total, 0));
}

std::string format_duration(const Json& seconds) {
    const auto total = to_whole(seconds);
    if (!total) return std::string(kMissing);
    // Flooring keeps the rest of the day within 0 to 86399, so hours, minutes and seconds are
    // never negative. A negative total therefore has at least one negative day: -1 second shows as
    // "-1d 23h 59m".
    const auto [days, day_rest] = floor_divmod(*total, 86400);
    const std::int64_t hours = day_rest / 3600;
    const std::int64_t minutes = day_rest % 3600 / 60;
    const std::int64_t secs = day_rest % 60;
    // Seconds are dropped once there are days: 90061 gives "1d 1h 1m".
    if (!days.is_zero()) return fmt::format("{}d {}h {}m", days.text(), hours, minutes);
    if (hours != 0) return fmt::format("{}h {}m {}s", hours, minutes, secs);
    return fmt::format("{}m {}s", minutes, secs);
}

std::string format_chip_balance(const Json& chips) {
    if (!chips.is_array()) return std::string(kMissing);
    const Json* hottest = nullptr;
    const Json* coolest = nullptr;
    const Json* lowest_work = nullptr;
    double hot = 0.0, cool = 0.0, low = 0.0;
    // Strict comparisons keep the first row of a tie.
    for (const Json& row : chips) {
        if (!row.is_object()) continue;
        // Temperature and work are judged separately, so a row lacking one still counts for the
        // other.
        if (const auto temperature = chip_reading(row, "temperature_c")) {
            if (hottest == nullptr || *temperature > hot) {
                hottest = &row;
                hot = *temperature;
            }
            if (coolest == nullptr || *temperature < cool) {
                coolest = &row;
                cool = *temperature;
            }
        }
        if (const auto work = chip_reading(row, "matching_work")) {
            if (lowest_work == nullptr || *work < low) {
                lowest_work = &row;
                low = *work;
            }
        }
    }
    std::string out;
    // The first temperature read sets both hottest and coolest, so testing one pointer covers
    // both. A single row is named as hot and cool alike.
    if (hottest != nullptr) {
        out = fmt::format("Hot #{} {}C | Cool #{} {}C", index_text(*hottest), fixed(hot, 0), index_text(*coolest),
                          fixed(cool, 0));
    }
    if (lowest_work != nullptr) {
        if (!out.empty()) out += " | ";
        out += "Low work #" + index_text(*lowest_work);
    }
    return out.empty() ? std::string(kMissing) : out;
}

std::string format_frequency_check(const Json& payload) {
    const Json status_value = member(payload, autotune_keys::FREQUENCY_STATUS);
    const std::string status = truthy(status_value) ? value_text(status_value) : "Idle";
    const Json expected = member(payload, autotune_keys::EXPECTED_FREQUENCY_PROFILE);
    const Json observed = member(payload, autotune_keys::OBSERVED_FREQUENCY_PROFILE);
    const Json count = member(payload, autotune_keys::FREQUENCY_MISMATCH_COUNT);
    // An absent or zero count means no mismatches, but a truthy one that is not a whole number
    // throws, whatever the other fields hold.
    const WholeNumber mismatches = truthy(count) ? to_whole_or_throw(count) : WholeNumber{};
    const bool verified = truthy(member(payload, autotune_keys::FREQUENCY_VERIFIED));

    // The order is the priority: a mismatch outranks the verified flag, which counts only with an
    // expected profile to name. Without either, the status leads, followed by the expected profile
    // if there is one.
    if (!mismatches.is_zero())
        return "Mismatch " + mismatches.text() + ": " +
               (truthy(observed) ? value_text(observed) : std::string(kMissing));
    if (verified && truthy(expected)) return "Verified: " + value_text(expected);
    if (truthy(expected)) return status + ": " + value_text(expected);
    return status;
}

std::string format_rail(const Json& stats) {
    std::vector<std::string> parts{format_number(member(stats, stats_keys::RAIL_VOLTAGE_V), "V", 1),
                                   format_number(member(stats, stats_keys::RAIL_CURRENT_A), "A", 2),
                                   format_number(member(stats, stats_keys::RAIL_POWER_WATTS), "W", 0)};
    const Json code = member(stats, stats_keys::POWER_ERROR_CODE);
    // Only a numeric zero means no error; a code sent as the text "0" is still shown.
    if (!code.is_null() && !(code.is_number() && code.get<double>() == 0.0)) parts.push_back("ERR " + value_text(code));
    std::string out;
    for (const std::string& part : parts) {
        // Skipping missing readings before adding the separator leaves no gaps: 12 volts, no
        // current and 300 watts give "12.0 V / 300 W".
        if (part == kMissing) continue;
        if (!out.empty()) out += " / ";
        out += part;
    }
    return out.empty() ? std::string(kMissing) : out;
}

}  // namespace quillmont
