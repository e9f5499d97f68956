/*
 * Turns the JSON objects read from the firmware into the program's summary, identity, chip, pool
 * and stats records. A tolerant layer of small readers comes first: a missing member reads as a
 * shared null, and a value of an unusable kind becomes an absent optional or an empty list, so one
 * odd member does not spoil a whole reply. The record parsers are built on those readers, and
 * parse_info ties them together: it gathers temperatures, merges the power rows, walks a table of
 * one-member readings, then adds the fields that need several members. Only constants outlive a
 * call. Readers that return a Json reference or pointers refer into their argument, which must
 * outlive the result.
 */
#include "api/rest/rest_parser.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "common/json_file.hpp"
#include "common/no_destructor.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "foundation/pool_protocols.hpp"

namespace quillmont::rest {

namespace {

// A fixed label, not read from the payload; parse_identity stores it both as the software type and
// as the cgminer version.
constexpr const char* ULVO_SOFTWARE_TYPE = "ULVO-OS-VUZIZO";
constexpr const char* ULVO_API_VERSION = "rest-v1";
constexpr const char* MISSING_TEMPERATURES = "missing chip temperatures in Ulvo API response";

// Shared constants handed out by reference; never destroyed, so a thread still parsing
// at process exit cannot see them go.
const Json& null_value() {
    // Built on the first call; the language lets one thread build a local static while others
    // wait, so no lock is needed here.
    static const NoDestructor<Json> value(nullptr);
    return *value;
}

// Lets as_dict return a reference to a real object when the value is of another kind, so its
// callers can test and search it without a special case.
const Json& empty_object() {
    static const NoDestructor<Json> value(Json::object());
    return *value;
}

// A plain range test: std::isdigit depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leftmost "-?[0-9]+(\.[0-9]+)?" of a text whose digits are ASCII, as a double.
std::optional<double> number_in_text(std::string_view text) {
    // Traced on "fan -12.5C": the scan stops at the minus (index 4), the whole digits end at index
    // 7, the fraction at index 9, and "-12.5" is converted.
    std::size_t start = 0;
    while (start < text.size()) {
        if (is_digit(text[start])) break;
        // A minus counts only directly before a digit: "- 5" reads as 5, while "-5" reads as -5.
        if (text[start] == '-' && start + 1 < text.size() && is_digit(text[start + 1])) break;
        ++start;
    }
    if (start == text.size()) return std::nullopt;
    // Steps over the sign; the scan above has made sure that a digit follows it.
    std::size_t end = start + (text[start] == '-' ? 1 : 0);
    while (end < text.size() && is_digit(text[end])) ++end;
    // Kept for the range case below, which must look at the whole-number digits alone.
    const std::size_t integral_end = end;
    // The point belongs to the number only when a digit follows, so "12." reads as 12 and "1.2.3"
    // as 1.2. Exponents are not taken up: "1e5" reads as 1.
    if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
        end += 2;
        while (end < text.size() && is_digit(text[end])) ++end;
    }
    const std::string_view digits = text.substr(start, end - start);
    // std::from_chars ignores the locale, so the point is the decimal separator everywhere, and it
    // needs no terminating zero after the view.
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // On this error std::from_chars leaves the value untouched and does not say whether the number
    // was too large or too small, so the digits have to decide.
    if (ec == std::errc::result_out_of_range) {
        // Too large is not a usable reading; too small to tell from zero is zero.
        for (std::size_t i = start; i < integral_end; ++i) {
            // A non-zero digit before the point means a magnitude of at least 1, which can only
            // have failed by being too large.
            if (text[i] >= '1' && text[i] <= '9') return std::nullopt;
        }
        return digits.front() == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc{} || ptr != digits.data() + digits.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Half-to-even rounding of a double into int64; absent when it does not fit.
std::optional<std::int64_t> to_integer(double value) {
    // Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = round_half_even_real(value);
    // 2^63 is exactly representable; anything at or beyond it (or below -2^63) is out.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        // The test is written as a negated "inside" so that NaN, for which both comparisons are
        // false, ends here too.
        return std::nullopt;
    }
    // Must stay behind the range check: converting a double that does not fit into int64 is
    // undefined behaviour.
    return static_cast<std::int64_t>(rounded);
}

std::optional<std::int64_t> to_integer(const std::optional<double>& value) {
    if (!value) return std::nullopt;
    return to_integer(*value);
}

// Treats zero like a missing reading, which is how the fallbacks below decide to move on to their
// next source.
bool present_nonzero(const std::optional<double>& value) { return value && *value != 0.0; }

// Zero, negative and unreadable values all come back absent, so a board that reports 0 does not
// take part in sums and means.
std::optional<double> positive_number(const Json& value) {
    const std::optional<double> n = number(value);
    if (!n || !(*n > 0.0)) return std::nullopt;
    return n;
}

}  // namespace

// ---- Value coercion -------------------------------------------------------------------

std::optional<double> number(const Json& value) {
    // Booleans, null, arrays and objects give no number, so true is not read as 1. Whole numbers
    // beyond 2^53 may lose their lowest digits in the double: 9007199254740993 becomes
    // 9007199254740992.
    switch (value.type()) {
        case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            const double v = value.get<double>();
            // Keeps infinity and NaN from the callers, which compare and divide without checking
            // for them.
            if (!std::isfinite(v)) return std::nullopt;
            return v;
        }
        case Json::value_t::string:
            // \d of the number pattern is any decimal digit: "٣" reads as 3.
            return number_in_text(ascii_digits(value.get_ref<const std::string&>()));
        default: return std::nullopt;
    }
}

// Goes through the double, so text and fractions are accepted too: "12.5 MHz" gives 12 by
// half-to-even rounding. The precision limit of number() applies here as well.
std::optional<std::int64_t> integer(const Json& value) { return to_integer(number(value)); }

// Strings come back without JSON quotes. The integer test also holds for unsigned values, so both
// kinds keep their exact digits instead of passing through a double.
std::string text_form(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return format_bool(value.get<bool>());
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return format_real(value.get<double>());
    return json_compact(value);
}

std::optional<std::string> string(const Json& value) {
    // Null has to be caught before text_form, which would turn it into JSON text and make a
    // missing member look like a value.
    if (value.is_null() || value.is_discarded()) return std::nullopt;
    std::string trimmed = trim(text_form(value));
    // Blank text counts as missing, so callers need only one test for "nothing reported".
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Numbers and text follow different rules: the number 2 is true because it is not zero, but the
// text "2" is none of the known words and gives absent.
std::optional<bool> optional_bool(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            const std::optional<double> n = number(value);
            if (!n) return std::nullopt;
            return *n != 0.0;
        }
        case Json::value_t::string: {
            // Trimmed and lower-cased first, so " ON " is accepted as "on".
            const std::string word = ascii_lower(trim(value.get_ref<const std::string&>()));
            if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
            if (word == "0" || word == "false" || word == "no" || word == "off") return false;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Only null or a missing member moves on to the next key; 0, false and empty text count as
// present. With foundBlocks 0 and blocksFound 3 the result is 0.
const Json& first_present(const Json& payload, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const Json& value = member(payload, key);
        if (!value.is_null()) return value;
    }
    return null_value();
}

const Json& as_dict(const Json& value) { return value.is_object() ? value : empty_object(); }

// The pointers refer into the given array and are valid only while it lives unchanged. Entries
// that are not objects are left out, so a position in the result counts objects, not array
// entries.
std::vector<const Json*> dict_list(const Json& value) {
    std::vector<const Json*> objects;
    if (!value.is_array()) return objects;
    for (const Json& entry : value) {
        if (entry.is_object()) objects.push_back(&entry);
    }
    return objects;
}

// Entries that give no number are skipped, and anything but an array gives an empty list; numbers
// written as text are accepted.
std::vector<double> number_list(const Json& value) {
    std::vector<double> numbers;
    if (!value.is_array()) return numbers;
    for (const Json& entry : value) {
        if (std::optional<double> n = number(entry)) numbers.push_back(*n);
    }
    return numbers;
}

// Built on number_list, then rounded; a number outside the int64 range is skipped as well.
std::vector<std::int64_t> integer_list(const Json& value) {
    std::vector<std::int64_t> integers;
    for (double n : number_list(value)) {
        if (std::optional<std::int64_t> i = to_integer(n)) integers.push_back(*i);
    }
    return integers;
}

// An index past the end is an ordinary case, not an error: a chip without an entry in a shorter
// list gets an absent reading.
std::optional<double> list_get_number(const std::vector<double>& values, std::size_t index) {
    if (index >= values.size()) return std::nullopt;
    return values[index];
}

std::optional<std::int64_t> list_get_integer(const std::vector<std::int64_t>& values, std::size_t index) {
    if (index >= values.size()) return std::nullopt;
    return values[index];
}

// 1200 GH/s becomes 1.2 TH/s; an unreadable value stays absent instead of becoming 0.
std::optional<double> ghs_to_ths(const Json& value) {
    const std::optional<double> n = number(value);
    if (!n) return std::nullopt;
    return *n / 1000.0;
}

// Accepts a payload that is not an object, so lookups can be chained without checks between them.
// A missing member and an explicit null look the same to the caller. Unlike operator[], find()
// inserts nothing and works on a const object.
const Json& member(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return null_value();
    const auto it = payload.find(key);
    return it == payload.end() ? null_value() : *it;
}

// Stricter than first_present: the first member must also pass truthy() to be used. When it does
// not, the second is returned as it is, null if missing.
const Json& or_else(const Json& object, std::string_view a, std::string_view b) {
    const Json& first = member(object, a);
    return truthy(first) ? first : member(object, b);
}

std::string raw_json_text(const Json& payload) { return json_compact(payload); }

// ---- Summary, identity, chips and pools ----------------------------------------------

MinerSummary parse_summary(const Json& payload) {
    MinerSummary summary;
    summary.accepted_shares = integer(member(payload, "sharesAccepted"));
    summary.rejected_shares = integer(member(payload, "sharesRejected"));
    // Either spelling is accepted, the first one winning when both are present.
    summary.found_blocks = integer(first_present(payload, {"foundBlocks", "blocksFound"}));
    summary.hashrate_5s_ths = ghs_to_ths(member(payload, "hashRate"));
    summary.hashrate_1m_ths = ghs_to_ths(member(payload, "hashRate_1m"));
    // The firmware has no 5-minute window; its 10-minute one stands in.
    summary.hashrate_5m_ths = ghs_to_ths(member(payload, "hashRate_10m"));
    // A 10-minute rate of 0 counts as not yet known: with hashRate_10m 0 and hashRate_1h 1500 the
    // average is 1.5 TH/s.
    summary.hashrate_average_ths =
        present_nonzero(summary.hashrate_5m_ths) ? summary.hashrate_5m_ths : ghs_to_ths(member(payload, "hashRate_1h"));
    summary.best_share = number(first_present(payload, {"bestSessionDiff", "bestDiff"}));
    summary.work_difficulty = number(member(payload, "poolDifficulty"));
    // The payload's one difficulty fills both fields; parse_info does the same.
    summary.stratum_difficulty = summary.work_difficulty;
    summary.pools = parse_pools(payload);
    summary.raw_response = raw_json_text(payload);
    return summary;
}

MinerIdentity parse_identity(const Json& payload) {
    MinerIdentity identity;
    identity.product = string(first_present(payload, {"minerModel", "deviceModel"}));
    // The payload yields one name and one version for several record fields, so the fields below
    // are copies and stay absent together.
    identity.model = identity.product;
    identity.hardware_type = string(member(payload, "ASICModel"));
    identity.software_type = ULVO_SOFTWARE_TYPE;
    identity.firmware_version = string(member(payload, "version"));
    identity.build_version = identity.firmware_version;
    identity.cgminer_firmware_version = identity.firmware_version;
    identity.cgminer_version = ULVO_SOFTWARE_TYPE;
    identity.api_version = ULVO_API_VERSION;
    identity.dna = string(member(payload, "eepromSerial"));
    identity.mac = string(first_present(payload, {"macAddr", "ethMac"}));
    identity.raw_response = raw_json_text(payload);
    return identity;
}

std::vector<ChipTelemetry> parse_chip_telemetry(const Json& payload) {
    // One frequency list for the whole miner: chip p of every board reads entry p.
    const std::vector<double> frequencies = number_list(member(payload, "chipFrequencies"));
    std::vector<ChipTelemetry> rows;
    // Counts boards from 0 across the whole payload; a board without temperatures adds no rows but
    // still takes up its position.
    std::int64_t board_position = 0;
    for (const Json* board : dict_list(member(payload, "boards"))) {
        const std::vector<double> temperatures = number_list(member(*board, "chipTemps"));
        const std::vector<std::int64_t> nonces = integer_list(member(*board, "chipNonces30s"));
        // One voltage per board, given to each of its chips; the measured value is preferred to
        // the requested one.
        const std::optional<double> voltage = number(first_present(*board, {"voltageActual", "requestedVoltageMv"}));
        // The temperature list decides how many chips a board has; frequencies and nonces only
        // fill in rows that exist.
        for (std::size_t p = 0; p < temperatures.size(); ++p) {
            // The first number runs on across boards, the last restarts on each. If the first
            // board has four chips, the next board's first chip is number 5, board position 1,
            // chip 1.
            ChipTelemetry chip(static_cast<std::int64_t>(rows.size()) + 1, board_position,
                               static_cast<std::int64_t>(p) + 1);
            chip.temperature_c = temperatures[p];
            chip.voltage_mv = voltage;
            chip.set_frequency_mhz = to_integer(list_get_number(frequencies, p));
            // The payload has a single clock list, so the set clock also serves as the current
            // one.
            chip.current_frequency_mhz = chip.set_frequency_mhz;
            chip.matching_work = list_get_integer(nonces, p);
            rows.push_back(std::move(chip));
        }
        ++board_position;
    }
    return rows;
}

std::vector<PoolInfo> parse_pools(const Json& payload) {
    std::vector<PoolInfo> pools;
    const Json& stratum = member(payload, "stratum");
    // Without a stratum object the list is empty; callers get no error and cannot tell this from a
    // miner with no pools.
    if (!stratum.is_object()) return pools;
    std::int64_t index = 0;
    for (const Json* row : dict_list(member(stratum, "pools"))) {
        PoolInfo pool(index);
        pool.url = pool_url(*row);
        pool.status = string(member(*row, "status"));
        pool.priority = integer(member(*row, "priority"));
        // A row without a readable priority takes its place in the list, so the field is filled
        // for every pool.
        if (!pool.priority) pool.priority = index;
        pool.quota = integer(member(*row, "quota"));
        pool.user = string(member(*row, "user"));
        pool.accepted = integer(member(*row, "accepted"));
        pool.rejected = integer(member(*row, "rejected"));
        pool.stale = integer(member(*row, "stale"));
        pool.stratum_difficulty = number(member(*row, "poolDifficulty"));
        pool.stratum_active = optional_bool(first_present(*row, {"stratumActive", "connected"}));
        // Prefers the host, whereas pool_url prefers the url member, so the two fields can differ
        // for the same row.
        pool.stratum_url = string(or_else(*row, "host", "url"));
        pool.protocol = string(member(*row, "protocol"));
        pool.gateway_running = optional_bool(member(*row, "gatewayRunning"));
        pool.best_share = number(or_else(*row, "bestDifficulty", "bestDiff"));
        pools.push_back(std::move(pool));
        ++index;
    }
    return pools;
}

std::optional<double> reject_percent(const Json& payload) {
    const std::optional<double> rejected = number(member(payload, "sharesRejected"));
    const std::optional<double> submitted = number(member(payload, "sharesSubmitted"));
    // Written as "not greater than zero" to rule out a division by zero; 5 rejected of 200
    // submitted gives 2.5.
    if (!rejected || !submitted || !(*submitted > 0.0)) return std::nullopt;
    return *rejected / *submitted * 100.0;
}

namespace {

// "host:3333" or "[::1]:3333"; a bare IPv6 address ("fe80::1") has no port of its own.
bool ends_in_port(std::string_view address) {
    const std::size_t colon = address.rfind(':');
    // A colon at the very end, as in "host:", names no port.
    if (colon == std::string_view::npos || colon + 1 == address.size()) return false;
    for (std::size_t i = colon + 1; i < address.size(); ++i) {
        if (!is_digit(address[i])) return false;
    }
    const std::string_view host = address.substr(0, colon);
    // A second colon means IPv6, whose last group looks like a port unless brackets close the
    // host. "[::1]:3333" leaves "[::1]" and passes; "fe80::1" leaves "fe80:" and does not.
    return host.find(':') == std::string_view::npos || host.ends_with(']');
}

}  // namespace

std::optional<std::string> pool_url(const Json& pool) {
    const std::optional<std::string> address = string(or_else(pool, "url", "host"));
    if (!address) return std::nullopt;
    // An address that already has a scheme is returned untouched; the row's protocol and port
    // members are then not looked at.
    if (address->find("://") != std::string::npos) return address;
    // A missing protocol is taken as v1, and the choice below gives any unknown word the v1 scheme
    // too.
    const std::string protocol = ascii_lower(string(member(pool, "protocol")).value_or(std::string(POOL_PROTOCOL_V1)));
    const std::string_view scheme = protocol == POOL_PROTOCOL_V2       ? POOL_SCHEME_V2
                                    : protocol == POOL_PROTOCOL_V1_TLS ? POOL_SCHEME_V1_TLS
                                                                       : POOL_SCHEME_V1;
    std::string url = std::string(scheme) + "://" + *address;
    // An address that carries its own port must not get a second one: the pool page
    // could not write "host:3333:3333" back.
    if (const std::optional<std::int64_t> port = integer(member(pool, "port")); port && !ends_in_port(*address)) {
        url += ":" + std::to_string(*port);
    }
    return url;
}

// ---- Telemetry --------------------------------------------------------------------------

std::vector<double> chip_temperatures(const Json& payload) {
    // One flat list in board order, without the board each value came from; parse_info needs only
    // the mean and the maximum.
    std::vector<double> temperatures;
    for (const Json* board : dict_list(member(payload, "boards"))) {
        const std::vector<double> chips = number_list(member(*board, "chipTemps"));
        temperatures.insert(temperatures.end(), chips.begin(), chips.end());
    }
    return temperatures;
}

Json power_telemetry(const Json& payload) {
    const Json& top = as_dict(member(payload, "powerTelemetry"));
    std::vector<const Json*> rows;
    for (const Json* board : dict_list(member(payload, "boards"))) {
        const Json& row = as_dict(member(*board, "powerTelemetry"));
        // Missing, wrongly typed and empty rows are dropped, so the first row used further down is
        // one that has members.
        if (!row.empty()) rows.push_back(&row);
    }
    // With no board rows the miner-wide object is returned as it stands, possibly empty.
    if (rows.empty()) return top;

    // Starts from a copy of the miner-wide object, so members that no board improves on keep their
    // miner-wide values.
    Json result = top;
    const auto positives = [&rows](std::string_view key) {
        std::vector<double> values;
        for (const Json* row : rows) {
            if (std::optional<double> v = positive_number(member(*row, key))) values.push_back(*v);
        }
        return values;
    };
    const auto sum = [](const std::vector<double>& values) {
        double total = 0.0;
        for (double v : values) total += v;
        return total;
    };
    // Board powers add up and replace the miner-wide value: 600 and 650 give 1250. When no board
    // reports a positive power, the miner-wide value stays. Currents follow the same rule.
    if (const auto power = positives("wallPower"); !power.empty()) {
        result["wallPower"] = sum(power);
    }
    if (const auto current = positives("outputCurrent"); !current.empty()) {
        result["outputCurrent"] = sum(current);
    }
    // Voltages do not add up across boards, so they are averaged over the boards that report one:
    // 12.0 and 12.4 give 12.2.
    if (const auto voltage = positives("outputVoltage"); !voltage.empty()) {
        result["outputVoltage"] = sum(voltage) / static_cast<double>(voltage.size());
    }
    // Neither a sum nor a mean makes sense for these, so the first board with a non-zero value
    // supplies it: errors 0, 0 and 17 give 17.
    for (const char* key : {"error", "voltageCommand", "minimumVoltage", "maximumVoltage"}) {
        const Json* chosen = nullptr;
        for (const Json* row : rows) {
            const Json& value = member(*row, key);
            if (present_nonzero(number(value))) {
                chosen = &value;
                break;
            }
        }
        if (chosen != nullptr) {
            result[key] = *chosen;
        } else if (!result.contains(key) && rows.front()->contains(key)) {
            // When no board has a non-zero number and the miner-wide object lacks the member, the
            // first board's value is kept, so a reported error of 0 appears as 0 and not as
            // missing.
            result[key] = rows.front()->at(key);
        }
    }
    return result;
}

std::optional<double> normalize_power_watts(const Json& value) { return positive_number(value); }

std::optional<double> normalize_voltage_v(const Json& value) {
    const std::optional<double> v = positive_number(value);
    if (!v) return std::nullopt;
    // The larger limit must be tested first: 12100 would also pass the next test and come out as
    // 1210 instead of 12.1. A reading of 121 gives 12.1, and 12.1 stays as it is.
    if (*v > 1000.0) return *v / 1000.0;  // millivolts
    if (*v > 80.0) return *v / 10.0;      // tenths of a volt
    return v;
}

std::optional<double> normalize_current_a(const Json& value) {
    const std::optional<double> a = positive_number(value);
    if (!a) return std::nullopt;
    // Same order as for voltages, largest limit first: 45000 gives 45, 450 gives 4.5 and 45 is
    // taken as amperes already.
    if (*a > 1000.0) return *a / 1000.0;  // milliamperes
    if (*a > 100.0) return *a / 100.0;    // hundredths of an ampere
    return a;
}

// Clocks are joined by single spaces in list order: 400, 412.5 and 425 give "400 412 425", the tie
// going to the even number. No readable clock gives absent, not empty text.
std::optional<std::string> frequency_profile(const Json& payload) {
    const std::vector<double> clocks = number_list(member(payload, "chipFrequencies"));
    if (clocks.empty()) return std::nullopt;
    std::string text;
    for (double clock : clocks) {
        if (!text.empty()) text += ' ';
        // The exact digits of the rounded value, whatever its size; + 0.0 turns -0 into 0.
        text += fmt::format("{:.0f}", round_half_even_real(clock) + 0.0);
    }
    return text;
}

namespace {

constexpr InfoReading number_reading(InfoSource source, std::array<std::string_view, 3> names,
                                     std::optional<double> MinerStats::*field) {
    return {InfoKind::number, source, names, field};
}
constexpr InfoReading integer_reading(InfoSource source, std::array<std::string_view, 3> names,
                                      std::optional<std::int64_t> MinerStats::*field) {
    // The null fills the pointer for double fields, which this kind does not use; parse_info picks
    // the pointer by kind, so kind and pointer must be set together.
    return {InfoKind::integer, source, names, nullptr, field};
}
constexpr InfoReading ghs_reading(std::string_view name, std::optional<double> MinerStats::*field) {
    // Only the first of the three name slots is filled; the other two stay empty, which
    // first_present_of takes as the end of the list.
    return {InfoKind::ghs, InfoSource::payload, {name}, field};
}

constexpr InfoSource PAYLOAD = InfoSource::payload;
constexpr InfoSource TELEMETRY = InfoSource::telemetry;

// Every reading of the info object that one member gives: one row each, in the order of
// the reading's fields.
constexpr std::array INFO_READINGS{
    number_reading(PAYLOAD, {"oTemp"}, &MinerStats::exhaust_temperature),
    integer_reading(PAYLOAD, {"fanspeed", "manualFanSpeed", "fanDuty"}, &MinerStats::fan_percent),
    integer_reading(PAYLOAD, {"fanRpm"}, &MinerStats::fan_rpm),
    ghs_reading("hashRate", &MinerStats::hashrate_ths),
    ghs_reading("hashRate_1m", &MinerStats::hashrate_1m_ths),
    // The firmware has no 5-minute window; its 10-minute one stands in.
    ghs_reading("hashRate_10m", &MinerStats::hashrate_5m_ths),
    number_reading(PAYLOAD, {"frequency"}, &MinerStats::frequency_mhz),
    integer_reading(TELEMETRY, {"error"}, &MinerStats::power_error_code),
    integer_reading(TELEMETRY, {"voltageCommand"}, &MinerStats::voltage_command_mv),
    integer_reading(TELEMETRY, {"minimumVoltage"}, &MinerStats::power_min_voltage_mv),
    integer_reading(TELEMETRY, {"maximumVoltage"}, &MinerStats::power_max_voltage_mv),
    integer_reading(PAYLOAD, {"uptimeSeconds", "systemUptimeSecs"}, &MinerStats::elapsed_seconds),
    integer_reading(PAYLOAD, {"sharesAccepted"}, &MinerStats::accepted_shares),
    integer_reading(PAYLOAD, {"sharesRejected"}, &MinerStats::rejected_shares),
    integer_reading(PAYLOAD, {"foundBlocks", "blocksFound"}, &MinerStats::found_blocks),
    number_reading(PAYLOAD, {"bestSessionDiff", "bestDiff"}, &MinerStats::best_share),
    number_reading(PAYLOAD, {"poolDifficulty"}, &MinerStats::work_difficulty),
};

// The first of the names whose member is present and not null, as first_present().
const Json& first_present_of(const Json& object, const std::array<std::string_view, 3>& names) {
    for (std::string_view name : names) {
        // Unused slots come last, so the first empty name ends the search; a name placed after an
        // empty slot would not be looked up.
        if (name.empty()) break;
        const Json& value = member(object, name);
        if (!value.is_null()) return value;
    }
    return null_value();
}

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run; the
// table handed out is the one parse_info itself works through.
std::span<const InfoReading> info_readings() { return INFO_READINGS; }

MinerStats parse_info(const Json& payload) {
    const std::vector<double> temps = chip_temperatures(payload);
    // Held as a local value because the loop and the rail readings below take references into it.
    const Json telemetry = power_telemetry(payload);

    std::optional<double> avg = number(member(payload, "tAvg"));
    std::optional<double> max = number(member(payload, "tMax"));
    // Chip readings take precedence over the reported tAvg and tMax: 60, 62 and 70 give a mean of
    // 64 and a maximum of 70.
    if (!temps.empty()) {
        double total = 0.0;
        // Starts from a real reading rather than 0, so the maximum is right even when every value
        // is below zero.
        double hottest = temps.front();
        for (double t : temps) {
            total += t;
            if (t > hottest) hottest = t;
        }
        avg = total / static_cast<double>(temps.size());
        max = hottest;
    }
    // Each missing figure borrows the other if that is non-zero, else the single "temp" reading.
    // With only tMax 71 both become 71; with only temp 55 the mean takes 55 and the maximum then
    // copies it.
    if (!avg) avg = present_nonzero(max) ? max : number(member(payload, "temp"));
    if (!max) max = present_nonzero(avg) ? avg : number(member(payload, "temp"));
    // Both temperatures are needed to construct the record, so this is the one gap in the payload
    // that is reported as an error.
    if (!avg || !max) throw VuzizoMalformedResponse(MISSING_TEMPERATURES);

    MinerStats stats(*avg, *max);
    for (const InfoReading& reading : INFO_READINGS) {
        // A member that is missing or unreadable leaves its field absent; the table's other rows
        // are not affected.
        const Json& value =
            first_present_of(reading.source == InfoSource::payload ? payload : telemetry, reading.names);
        // The kind decides which member pointer is valid; number and ghs share the one for double
        // fields and differ only in the division by 1000.
        switch (reading.kind) {
            case InfoKind::number: stats.*reading.number = number(value); break;
            case InfoKind::integer: stats.*reading.integer = integer(value); break;
            case InfoKind::ghs: stats.*reading.number = ghs_to_ths(value); break;
        }
    }
    // From here on fields are derived from those the loop has just filled, so these lines must
    // come after it.
    stats.hashrate_live_ths = stats.hashrate_ths;
    stats.hashrate_average_ths =
        present_nonzero(stats.hashrate_5m_ths) ? stats.hashrate_5m_ths : ghs_to_ths(member(payload, "hashRate_1h"));
    stats.hash_error_percent = reject_percent(payload);
    stats.frequency_profile = frequency_profile(payload);
    const std::optional<double> rail_power = normalize_power_watts(member(telemetry, "wallPower"));
    const std::optional<double> power = number(member(payload, "power"));
    // The miner's own power figure wins unless it is missing or 0; then the rail power stands in.
    // With power 0 and boards at 600 and 650, both fields show 1250.
    stats.power_watts = present_nonzero(power) ? power : rail_power;
    stats.rail_power_watts = rail_power;
    stats.rail_voltage_v = normalize_voltage_v(member(telemetry, "outputVoltage"));
    stats.rail_current_a = normalize_current_a(member(telemetry, "outputCurrent"));
    stats.stratum_difficulty = stats.work_difficulty;
    stats.chip_telemetry = parse_chip_telemetry(payload);
    stats.pools = parse_pools(payload);
    stats.raw_response = raw_json_text(payload);
    return stats;
}

}  // namespace quillmont::rest
