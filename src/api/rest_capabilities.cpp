/*
 * Works out what a miner can do from two replies of its REST API, the system info object and the
 * optional ASIC object. Helpers look a member up in both objects and settle on one value, and the
 * API mode found first supplies the defaults for several feature flags. Two entry points share
 * these rules: parse_capabilities fills a MinerCapabilities with coerced values, while
 * capabilities_text prints one line of key=value pairs, mostly from the values as received. An
 * unusable ASIC reply is replaced by an empty object before any lookup, so one path serves both
 * cases. No state is kept between calls.
 */
#include "api/rest_capabilities.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/rest_client.hpp"
#include "api/rest_json_values.hpp"
#include "common/text.hpp"

namespace quillmont::rest_parser {

namespace {

using rest_values::first_present;
using rest_values::member;

// These two texts are the only modes _api_mode returns, and multipool_default compares against the
// first, so a third mode would need its own decision about defaults there.
constexpr const char* ULVO_REST = "ulvo-rest";
constexpr const char* ORVIX_REST = "vuzizo-orvix-rest";

// A, unless A is absent or false by the JSON truth test; then B, whatever B is.
const Json* first_non_empty(const Json* a, const Json* b) {
    // The test runs on the value as received: a poolSlots of 0 in the info object beside 4 in the
    // ASIC object yields 4, but the text "0" is non-empty and therefore wins.
    return a != nullptr && json_truth(*a) ? a : b;
}

// The same rule after coercion: absent and 0 both give way to the second value. With 0 first and 6
// second the result is 6; with 0 first and nothing second it is absent, not 0.
std::optional<std::int64_t> first_non_empty(std::optional<std::int64_t> a,
                                            std::optional<std::int64_t> b) {
    return a && *a != 0 ? a : b;
}

// This and the two helpers after it turn a null pointer, meaning no member was found, into an
// absent value, so lookups can be nested without a check in between.
std::optional<std::int64_t> integer_of(const Json* value) {
    return value != nullptr ? rest_values::integer(*value) : std::nullopt;
}

std::optional<std::string> string_of(const Json* value) {
    return value != nullptr ? rest_values::string(*value) : std::nullopt;
}

std::optional<bool> bool_of(const Json* value) {
    return value != nullptr ? rest_values::optional_bool(*value) : std::nullopt;
}

// Tests presence only, so a member holding null or false counts too. For example, "history": null
// still sets supports_rest_history.
bool has_member(const Json& payload, const char* key) {
    return payload.is_object() && payload.contains(key);
}

// A missing reply, a reply that is not an object and an empty object all become {}. Callers can
// then pass the result to every helper without asking whether the ASIC read succeeded.
Json asic_or_empty(const std::optional<Json>& asic_payload) {
    if (!asic_payload || !asic_payload->is_object() || asic_payload->empty()) {
        return Json::object();
    }
    return *asic_payload;
}

// Only the length of this list matters to the callers: it is the fallback for the slot count when
// no positive poolSlots is given.
std::vector<Json> stratum_pools(const Json& payload) {
    return rest_values::dict_list(member(rest_values::as_dict(member(payload, "stratum")), "pools"));
}

// Serves as the default for multipool, Stratum V2 and REST writes, which are thus on for ulvo-rest
// and off for the other mode unless the miner states a flag itself.
bool multipool_default(const std::string& api_mode) { return api_mode == ULVO_REST; }

// The info object takes precedence; an empty text there is false to json_truth, so the ASIC
// object's value is used instead.
std::optional<std::string> rest_write_auth(const Json& payload, const Json& asic) {
    return string_of(first_non_empty(first_present(payload, {"restWriteAuth", "rest_write_auth"}),
                                     first_present(asic, {"restWriteAuth", "rest_write_auth"})));
}

// Object members in ascending key order at every depth, compact, UTF-8 unescaped.
std::string sorted_compact(const Json& value) {
    // The conversion does the sorting, because plain nlohmann::json keeps object members in a
    // std::map. The replace handler substitutes bytes that are not valid UTF-8, where the default
    // strict handler would make dump throw.
    const nlohmann::json sorted = value;
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Any mode text that starts with "vuzizo-orvix" is folded into the one Orvix mode; every other
// text, and no text at all, gives ulvo-rest. The comparison is case-sensitive.
std::string _api_mode(const Json& payload, const Json& asic_payload) {
    const std::optional<std::string> mode =
        string_of(first_non_empty(first_present(payload, {"apiMode", "api_mode"}),
                                  first_present(asic_payload, {"apiMode", "api_mode"})));
    return mode && mode->starts_with("vuzizo-orvix") ? ORVIX_REST : ULVO_REST;
}

// A positive poolSlots is returned as it is, even below 8. Otherwise the larger of 8 and the
// observed pool count applies: 3 pools give 8 and 10 pools give 10. An observed count that is
// absent or 0 is taken from the payload's stratum pools, so callers may leave it out.
std::int64_t _pool_slot_count(const Json& payload, const Json& asic_payload,
                              std::optional<std::int64_t> observed) {
    const std::optional<std::int64_t> configured = integer_of(
        first_non_empty(member(payload, "poolSlots"), member(asic_payload, "poolSlots")));
    if (configured && *configured > 0) return *configured;
    if (!observed || *observed == 0) {
        observed = static_cast<std::int64_t>(stratum_pools(payload).size());
    }
    return std::max<std::int64_t>(8, *observed);
}

bool _supports_core_voltage(const Json& payload, const Json& asic_payload) {
    const std::optional<bool> stated = bool_of(first_non_empty(
        member(payload, "supportsCoreVoltage"), member(asic_payload, "supportsCoreVoltage")));
    if (stated) return *stated;
    // When no stated flag could be read, the presence of a voltage member in either reply decides,
    // whatever its value. The ASIC object is asked for minVoltage only.
    return has_member(payload, "coreVoltage") || has_member(payload, "minVoltage") ||
           has_member(asic_payload, "minVoltage");
}

// Falls through on absence, not on falsehood: a false in the info object stands even if the ASIC
// object says true. That is why first_non_empty, which would skip the false, is not used here. The
// default applies when neither object gives a readable boolean.
bool _feature_enabled(const Json& payload, const Json& asic_payload, const std::string& key,
                      bool default_value) {
    std::optional<bool> value = bool_of(member(payload, key.c_str()));
    if (!value) value = bool_of(member(asic_payload, key.c_str()));
    return value.value_or(default_value);
}

MinerCapabilities parse_capabilities(const Json& payload, const std::optional<Json>& asic_payload) {
    const Json asic = asic_or_empty(asic_payload);
    const std::vector<Json> pools = stratum_pools(payload);
    const std::string api_mode = _api_mode(payload, asic);
    // Keeps both inputs together for raw_response. The ASIC part is the cleaned object, so it
    // reads {} when that reply was unusable.
    Json raw = Json::object();
    raw["asic"] = asic;
    raw["info"] = payload;
    const bool rest_default = multipool_default(api_mode);

    MinerCapabilities caps(api_mode);
    caps.model = string_of(first_present(payload, {"minerModel", "deviceModel"}));
    caps.firmware_version = string_of(member(payload, "version"));
    caps.asic_model = string_of(first_non_empty(member(payload, "ASICModel"), member(asic, "ASICModel")));
    // Coerced before the choice, so anything that comes out as 0 in the info object gives way to
    // the ASIC object's count.
    caps.asic_count = first_non_empty(integer_of(member(payload, "asicCount")),
                                      integer_of(member(asic, "asicCount")));
    caps.min_frequency_mhz = integer_of(member(asic, "minFrequency"));
    caps.max_frequency_mhz = integer_of(member(asic, "maxFrequency"));
    // For the voltage limits the ASIC object comes first and the info object is the fallback, the
    // reverse of the order used for the chip model and count.
    caps.min_voltage_mv = first_non_empty(integer_of(first_present(asic, {"minVoltage", "minCoreVoltage"})),
                                          integer_of(member(payload, "minVoltage")));
    caps.max_voltage_mv = first_non_empty(integer_of(first_present(asic, {"maxVoltage", "maxCoreVoltage"})),
                                          integer_of(member(payload, "maxVoltage")));
    caps.pool_slots = _pool_slot_count(payload, asic, static_cast<std::int64_t>(pools.size()));
    caps.supports_per_chip_frequency = _feature_enabled(payload, asic, "supportsPerChipFrequency", true);
    caps.supports_core_voltage = _supports_core_voltage(payload, asic);
    caps.supports_pool_editing = _feature_enabled(payload, asic, "supportsPoolEditing", true);
    caps.supports_multipool = _feature_enabled(payload, asic, "supportsMultipool", rest_default);
    caps.supports_stratum_v2 = _feature_enabled(payload, asic, "supportsStratumV2", rest_default);
    caps.supports_led = _feature_enabled(payload, asic, "supportsLed", has_member(payload, "led"));
    caps.supports_audio = false;
    caps.supports_rest_history = has_member(payload, "history");
    caps.supports_rest_writes = _feature_enabled(payload, asic, "supportsRestWrites", rest_default);
    caps.supports_persistent_profile = _feature_enabled(payload, asic, "supportsPersistentProfile", false);
    caps.supports_unsafe_lab_mode = _feature_enabled(payload, asic, "supportsUnsafeLabMode", false);
    caps.supports_direct_voltage_control =
        _feature_enabled(payload, asic, "supportsDirectVoltageControl", false);
    caps.safe_frequency_max_mhz = integer_of(
        first_non_empty(member(payload, "safeFrequencyMax"), member(asic, "safeFrequencyMax")));
    caps.safe_voltage_max_mv = integer_of(
        first_non_empty(member(payload, "safeVoltageMax"), member(asic, "safeVoltageMax")));
    caps.rest_write_auth = rest_write_auth(payload, asic);
    caps.raw_response = sorted_compact(raw);
    return caps;
}

// Collects the pairs in a fixed order and then joins those that have a value with single blanks.
// The order of the emplace_back calls is the order of the output, and the mode and slot count come
// from the same helpers as in parse_capabilities, so these two agree between both results.
std::string capabilities_text(const Json& payload, const std::optional<Json>& asic_payload) {
    const Json asic = asic_or_empty(asic_payload);
    const std::string api_mode = _api_mode(payload, asic);
    const bool rest_default = multipool_default(api_mode);
    const std::int64_t max_pools = _pool_slot_count(payload, asic);

    std::vector<std::pair<const char*, std::optional<Json>>> entries;
    // Copies the member without coercing it, so the line shows what the miner sent, and a missing
    // member stays distinguishable from a value.
    const auto raw = [](const Json* value) -> std::optional<Json> {
        return value != nullptr ? std::optional<Json>(*value) : std::nullopt;
    };
    const auto flag = [&](const char* key, bool default_value) -> std::optional<Json> {
        // Yields a value in every case, since _feature_enabled falls back to the default; such
        // flags are therefore never dropped from the line.
        return Json(_feature_enabled(payload, asic, key, default_value));
    };
    entries.emplace_back("api", Json(api_mode));
    entries.emplace_back("model", raw(first_present(payload, {"minerModel", "deviceModel"})));
    entries.emplace_back("version", raw(member(payload, "version")));
    entries.emplace_back("asic", raw(member(payload, "ASICModel")));
    entries.emplace_back("asic_count", raw(first_present(payload, {"asicCount", "smallCoreCount"})));
    entries.emplace_back("frequency", raw(member(payload, "frequency")));
    entries.emplace_back("min_frequency", raw(member(asic, "minFrequency")));
    entries.emplace_back("max_frequency", raw(member(asic, "maxFrequency")));
    entries.emplace_back("min_voltage",
                         raw(first_non_empty(member(asic, "minVoltage"), member(payload, "minVoltage"))));
    entries.emplace_back("max_voltage",
                         raw(first_non_empty(member(asic, "maxVoltage"), member(payload, "maxVoltage"))));
    entries.emplace_back("pools_visible", Json(max_pools));
    entries.emplace_back("supports_per_chip_freq", flag("supportsPerChipFrequency", true));
    entries.emplace_back("supports_core_voltage", Json(_supports_core_voltage(payload, asic)));
    entries.emplace_back("supports_multipool", flag("supportsMultipool", rest_default));
    entries.emplace_back("supports_stratum_v2", flag("supportsStratumV2", rest_default));
    entries.emplace_back("supports_led", Json(has_member(payload, "led")));
    entries.emplace_back("supports_rest_history", Json(has_member(payload, "history")));
    entries.emplace_back("supports_rest_writes", flag("supportsRestWrites", rest_default));
    entries.emplace_back("supports_persistent_profile", flag("supportsPersistentProfile", false));
    entries.emplace_back("supports_unsafe_lab_mode", flag("supportsUnsafeLabMode", false));
    entries.emplace_back("supports_direct_voltage_control", flag("supportsDirectVoltageControl", false));
    entries.emplace_back("safe_frequency_max", raw(first_non_empty(member(payload, "safeFrequencyMax"),
                                                                   member(asic, "safeFrequencyMax"))));
    entries.emplace_back("safe_voltage_max", raw(first_non_empty(member(payload, "safeVoltageMax"),
                                                                 member(asic, "safeVoltageMax"))));
    const std::optional<std::string> auth = rest_write_auth(payload, asic);
    entries.emplace_back("rest_write_auth", auth ? std::optional<Json>(Json(*auth)) : std::nullopt);

    std::string text;
    for (const auto& [key, value] : entries) {
        // Absent and null values are left out together with their key. The separator depends on
        // the text so far, not on the position in the list, so skipped entries leave no double
        // blanks.
        if (!value || value->is_null()) continue;
        if (!text.empty()) text += ' ';
        text += key;
        text += '=';
        text += rest_values::text_form(*value);
    }
    return text;
}

}  // namespace quillmont::rest_parser
