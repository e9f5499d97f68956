#pragma once
// Reading the REST firmware's system information JSON: the value coercions through which
// every reader of that loosely typed JSON takes its values, and the parsers that turn the
// info object into MinerStats, MinerSummary, MinerIdentity, chip rows and pool rows.
// Pure functions of their arguments, safe from any thread; the JSON is untrusted and no
// input makes them fail except parse_info's missing chip temperatures.
//
// Naming: these are free functions in namespace quillmont::rest; the firmware parser's
// private helpers keep their names without the leading underscore (rest::number reads
// what the parser calls _number, rest::pool_url is _pool_url, ...).

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply_records.hpp"
#include "common/json.hpp"

namespace quillmont {
// Named only: their header changes with every new reading (see api/records.hpp).
struct MinerStats;
struct MinerSummary;
}  // namespace quillmont

namespace quillmont::rest {

// ---- Value coercion -------------------------------------------------------------------
// A missing member and a member holding null are the same: absent. Booleans are never
// numbers. Numbers that are not finite, or text numbers too large for a double, count as
// absent; so do integers that do not fit 64 bits.

// JSON numbers as they are; text: the leftmost "-?\d+(\.\d+)?" in it, digits of any
// script counting (no sign "+", no exponent, a comma ends the number); anything else absent.
std::optional<double> number(const Json& value);
// number(), rounded half to even.
std::optional<std::int64_t> integer(const Json& value);
// The value's text as it stands: text unchanged, reals in their printed form ("2.0"),
// booleans "True"/"False", integers in digits, anything else (null too) as compact JSON.
std::string text_form(const Json& value);
// text_form(), trimmed; absent for null and when nothing is left.
std::optional<std::string> string(const Json& value);
// Booleans; numbers (non-zero is true); the texts 1/true/yes/on and 0/false/no/off in any
// case and with blanks around them; anything else absent.
std::optional<bool> optional_bool(const Json& value);
// The first member, in the order given, that is present and not null, uncoerced (an empty
// text, 0 or false ends the search); null when none is. The result refers into `payload`
// (or to a static null) and lives as long as it.
const Json& first_present(const Json& payload, std::initializer_list<std::string_view> keys);
// The value itself when it is an object, else an empty object.
const Json& as_dict(const Json& value);
// The members of an array that are objects, in order (pointers into `value`); empty for
// anything that is not an array.
std::vector<const Json*> dict_list(const Json& value);
std::vector<double> number_list(const Json& value);
std::vector<std::int64_t> integer_list(const Json& value);
std::optional<double> list_get_number(const std::vector<double>& values, std::size_t index);
std::optional<std::int64_t> list_get_integer(const std::vector<std::int64_t>& values, std::size_t index);
// number() of a GH/s value, in TH/s.
std::optional<double> ghs_to_ths(const Json& value);

// The JSON truth test (common/json.hpp).
using quillmont::truthy;
// `payload[key]`, null when `payload` is not an object or lacks the member.
const Json& member(const Json& payload, std::string_view key);
// "A, or else B": member `a` when it passes the truth test, else member `b` (whatever it is).
const Json& or_else(const Json& object, std::string_view a, std::string_view b);
// The raw text of a REST record: compact JSON, members in the order received, UTF-8.
std::string raw_json_text(const Json& payload);

// ---- Summary, identity, chips and pools ----------------------------------------------
MinerSummary parse_summary(const Json& payload);
MinerIdentity parse_identity(const Json& payload);
// One row per usable chip temperature over all boards, numbered from 1.
std::vector<ChipTelemetry> parse_chip_telemetry(const Json& payload);
std::vector<PoolInfo> parse_pools(const Json& payload);
// Rejected shares in percent of the submitted ones (not capped); absent without a
// positive submitted count.
std::optional<double> reject_percent(const Json& payload);
// A pool row's address with the scheme of its protocol and its port. An address that
// already has a scheme is kept as it is; a port is appended only to an address that
// does not end in one.
std::optional<std::string> pool_url(const Json& pool);

// ---- Telemetry --------------------------------------------------------------------------
// One reading of the info object that one member gives: the member's names, tried in this
// order for the first one present (one name for most), where it is looked for, how its value
// is read and the field of the reading it fills (the member of its kind's type; the other is
// null). parse_info reads every row; the readings with rules of their own (the chip
// temperatures, the hash rates that stand in for each other, the reject percentage, the
// clock profile, the power and rail readings with their units, the pool difficulty in its
// two fields, the chips and the pools) are read beside the rows.
enum class InfoSource : std::uint8_t {
    payload,    // the info object's own members
    telemetry,  // the effective power telemetry (power_telemetry())
};
enum class InfoKind : std::uint8_t {
    number,   // number()
    integer,  // integer()
    ghs,      // ghs_to_ths(): a GH/s rate in TH/s
};
struct InfoReading {
    InfoKind kind;
    InfoSource source;
    std::array<std::string_view, 3> names;  // the unused ones empty
    std::optional<double> MinerStats::*number = nullptr;
    std::optional<std::int64_t> MinerStats::*integer = nullptr;
};
// The rows, in the order of the reading's fields.
std::span<const InfoReading> info_readings();

// The reading of the info object. Throws VuzizoMalformedResponse "missing chip
// temperatures in Ulvo API response" when neither board readings nor the top-level
// fields settle both chip temperatures.
MinerStats parse_info(const Json& payload);
// Every numeric "chipTemps" entry of every board, in order (zeros included).
std::vector<double> chip_temperatures(const Json& payload);
// The top-level "powerTelemetry" with the boards' readings merged in: power and current
// summed, voltage averaged, status values taken from the first board that reports one.
Json power_telemetry(const Json& payload);
// Rail readings in W, V and A; the unit of voltage and current is recognised by size
// (mV / tenths of a volt / V, mA / hundredths of an amp / A).
std::optional<double> normalize_power_watts(const Json& value);
std::optional<double> normalize_voltage_v(const Json& value);
std::optional<double> normalize_current_a(const Json& value);
// The chip clocks as whole MHz joined by blanks ("500 512 525"); absent without any.
std::optional<std::string> frequency_profile(const Json& payload);

}  // namespace quillmont::rest
