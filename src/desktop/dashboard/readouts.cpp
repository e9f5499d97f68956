/*
 * Reads JSON state maps and joins their fields into the strings the dashboard shows. The three
 * read-out builders take the same path: a value that is no map is refused, an empty map ends the
 * call without a result, and the fields are then fetched with a default in place of a missing one.
 * The lookups hand out references into the payload or to a shared constant. A field that cannot be
 * read throws before the read-out is returned, so a caller never gets a half-filled one.
 */
#include "desktop/dashboard/readouts.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "api/device_catalog.hpp"
#include "common/no_destructor.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "controller/device_payload.hpp"
#include "controller/event_keys.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "foundation/config.hpp"

namespace quillmont::desktop {

namespace {

// A payload that is no map is treated like a map without the key. The null is static because the
// reference must stay valid after the call; a found value lives only as long as the payload.
const Json& member(const Json& payload, std::string_view key) {
    static const NoDestructor<Json> null_value(nullptr);
    const auto it = payload.is_object() ? payload.find(key) : payload.end();
    return it == payload.end() ? *null_value : *it;
}

// As payload_text, and the fallback also for an empty text.
std::string filled_payload_text(const Json& payload, std::string_view key, std::string_view fallback) {
    std::string text = payload_text(payload, key, fallback);
    return text.empty() ? std::string(fallback) : text;
}

// Missing counts as 0, and a fraction is cut, so 3.9 gives 3 and -3.9 gives -3. A text such as
// "3", a truth value or a non-finite number throws with the key in the message.
std::int64_t integer_of(const Json& payload, std::string_view key) {
    const Json& value = member(payload, key);
    if (value.is_null()) return 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_float() && std::isfinite(value.get<double>())) return trunc_toward_zero(value.get<double>());
    throw std::invalid_argument(std::string(key) + " is not a number: " + value_text(value));
}

bool is_zero(const Json& value) { return value.is_number() && value.get<double>() == 0.0; }

void require_map(const Json& payload) {
    if (!payload.is_object()) throw std::invalid_argument("not a map: " + value_text(payload));
}

}  // namespace

// An empty text under the key is kept as it is; only null or absence brings in the fallback.
std::string payload_text(const Json& payload, std::string_view key, std::string_view fallback) {
    const Json& value = member(payload, key);
    return value.is_null() ? std::string(fallback) : value_text(value);
}

const Json& member_map(const Json& payload, std::string_view key) {
    static const NoDestructor<Json> empty_map(Json::object());
    const Json& value = member(payload, key);
    if (value.is_null()) return *empty_map;
    // A sub-map of the wrong kind throws here instead of passing for an empty one, which would
    // hide a malformed payload.
    require_map(value);
    return value;
}

std::optional<AutotuneReadout> autotune_readout(const Json& payload) {
    require_map(payload);
    if (payload.empty()) return std::nullopt;
    const std::int64_t current = integer_of(payload, autotune_keys::CURRENT_INDEX);
    // With current 3 and total 12 the suffix is " (3/12)"; a total of 0 or a missing one drops it,
    // so an idle runtime shows its phase alone.
    const std::int64_t total = integer_of(payload, autotune_keys::TOTAL_POINTS);
    const std::string progress =
        total != 0 ? " (" + std::to_string(current) + "/" + std::to_string(total) + ")" : std::string();
    AutotuneReadout readout;
    const std::string phase = payload_text(payload, autotune_keys::PHASE, "Idle");
    const std::string message = payload_text(payload, autotune_keys::MESSAGE, "");
    readout.status = phase + progress;
    // An idle or finished runtime often carries its phase as its message too ("Idle"),
    // which would read twice; a message that says more than the phase is kept.
    if (!message.empty() && !iequals_ascii(trim(message), phase)) readout.status += ": " + message;
    readout.best = filled_payload_text(payload, autotune_keys::BEST_SUMMARY, "--");
    // A requested base of 0 counts as none: requested 0 with base 500 shows "500 MHz". The second
    // value is not tested for 0, only for null.
    const Json& requested = member(payload, autotune_keys::REQUESTED_BASE_MHZ);
    const Json& base =
        !requested.is_null() && !is_zero(requested) ? requested : member(payload, autotune_keys::BASE_MHZ);
    readout.requested_frequency = base.is_null() ? std::string("--") : value_text(base) + " MHz";
    readout.frequency_check = format_frequency_check(payload);
    return readout;
}

std::optional<IdentityReadout> identity_readout(const Json& payload) {
    require_map(payload);
    if (payload.empty()) return std::nullopt;
    IdentityReadout readout{filled_payload_text(payload, device_keys::DISPLAY_NAME, "Vuzizo Miner"),
                            filled_payload_text(payload, device_keys::CONTROLLER_TITLE, APP_NAME)};
    // The placeholder name resets the title too, even when the payload carries a controller title
    // of its own.
    if (readout.device == "Unknown Miner") readout = {"--", APP_NAME};
    return readout;
}

std::optional<WatchdogReadout> watchdog_readout(const Json& payload) {
    require_map(payload);
    if (payload.empty()) return std::nullopt;
    const std::int64_t missed = integer_of(payload, watchdog_keys::MISSED_POLLS);
    const std::int64_t failures = integer_of(payload, watchdog_keys::COMMAND_FAILURES);
    // One nonzero counter is enough to show both: missed 2 and failures 0 give " | missed 2, fails
    // 0".
    const std::string suffix = missed != 0 || failures != 0
                                   ? " | missed " + std::to_string(missed) + ", fails " + std::to_string(failures)
                                   : std::string();
    return WatchdogReadout{
        payload_text(payload, watchdog_keys::STATE, "Nominal") + ": " +
            payload_text(payload, watchdog_keys::MESSAGE, "") + suffix,
        std::to_string(integer_of(payload, watchdog_keys::RISK_SCORE)) + "/100",
        payload_text(payload, watchdog_keys::RECOMMENDED_ACTION, "Monitor"),
    };
}

Json identity_payload(const MinerIdentity& identity) {
    return device_payload(identify_vuzizo_device(identity), identity);
}

}  // namespace quillmont::desktop
