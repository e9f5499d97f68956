/*
 * Derives a miner's capabilities from two REST documents, the info payload and an optional ASIC
 * payload, either as a MinerCapabilities record or as one line of key=value text. Both routes
 * first replace an unusable ASIC payload with an empty object, then settle the API mode, because
 * the mode supplies the default for several feature flags. Values are then looked up in one
 * document with the other as fallback, and the order of the two differs from field to field. The
 * text route reads the documents itself rather than printing the record, so a changed lookup may
 * have to be made in both places.
 */
#include "api/rest/rest_capabilities.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/rest/rest_parser.hpp"
#include "common/json_file.hpp"

namespace quillmont::rest {

namespace {

// api_mode returns one of these two names, and multipool_default compares against the first, so
// the spelling here is what ties them together.
constexpr const char* ULVO_REST = "ulvo-rest";
constexpr const char* ORVIX_REST = "vuzizo-orvix-rest";

// A, unless A is absent or false by the JSON truth test; then B, whatever B is.
const Json& first_non_empty(const Json& a, const Json& b) { return truthy(a) ? a : b; }

// Zero counts as not reported, but only for the first value: (0, 4) gives 4, and (absent, 0) gives
// 0.
std::optional<std::int64_t> first_non_empty(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    return a && *a != 0 ? a : b;
}

// Tests presence alone, so a member whose value is null or false still counts as there.
bool has_member(const Json& payload, const char* key) { return payload.is_object() && payload.contains(key); }

// Gives callers an object in every case, so later lookups need no test for a missing or ill-typed
// ASIC payload. The result is a copy, independent of the argument.
Json asic_or_empty(const std::optional<Json>& asic_payload) {
    if (!asic_payload || !asic_payload->is_object() || asic_payload->empty()) {
        return Json::object();
    }
    return *asic_payload;
}

std::size_t stratum_pool_count(const Json& payload) {
    return dict_list(member(as_dict(member(payload, "stratum")), "pools")).size();
}

// Despite its name this is the default for three flags: multipool, Stratum V2 and REST writes.
bool multipool_default(const std::string& mode) { return mode == ULVO_REST; }

// The info payload goes first; the ASIC payload is asked only when the first value is absent or
// fails the truth test.
std::optional<std::string> write_auth(const Json& payload, const Json& asic) {
    return string(first_non_empty(first_present(payload, {"restWriteAuth", "rest_write_auth"}),
                                  first_present(asic, {"restWriteAuth", "rest_write_auth"})));
}

// Object members in ascending key order at every depth, compact, UTF-8 unescaped.
std::string sorted_compact(const Json& value) {
    // nlohmann::json keeps object members in a sorted map, so this conversion does the sorting at
    // every depth. Converting back then inserts the members in that order.
    const nlohmann::json sorted = value;
    return json_compact(Json(sorted));
}

}  // namespace

// Reduces whatever the device states to one of two modes. The match is a case-sensitive prefix, so
// "vuzizo-orvix-x" becomes "vuzizo-orvix-rest"; an absent mode or any other text becomes
// "ulvo-rest".
std::string api_mode(const Json& payload, const Json& asic_payload) {
    const std::optional<std::string> mode =
        string(first_non_empty(first_present(payload, {"apiMode", "api_mode"}),
                               first_present(asic_payload, {"apiMode", "api_mode"})));
    return mode && mode->starts_with("vuzizo-orvix") ? ORVIX_REST : ULVO_REST;
}

std::int64_t pool_slot_count(const Json& payload, const Json& asic_payload, std::optional<std::int64_t> observed) {
    const std::optional<std::int64_t> configured =
        integer(first_non_empty(member(payload, "poolSlots"), member(asic_payload, "poolSlots")));
    // A stated positive count is taken as it is, even below the floor used further down: 2 stays
    // 2.
    if (configured && *configured > 0) return *configured;
    if (!observed || *observed == 0) {
        observed = static_cast<std::int64_t>(stratum_pool_count(payload));
    }
    // Without a stated count, the pools seen can only raise the number above 8: 3 pools give 8, 12
    // give 12.
    return std::max<std::int64_t>(8, *observed);
}

// Where no flag can be read, support is inferred from the mere presence of a voltage member,
// whatever its value. On the ASIC side only minVoltage is looked for.
bool supports_core_voltage(const Json& payload, const Json& asic_payload) {
    const std::optional<bool> stated = optional_bool(
        first_non_empty(member(payload, "supportsCoreVoltage"), member(asic_payload, "supportsCoreVoltage")));
    if (stated) return *stated;
    return has_member(payload, "coreVoltage") || has_member(payload, "minVoltage") ||
           has_member(asic_payload, "minVoltage");
}

// Falls back only when no boolean can be read, not when the value is false. A false in the info
// payload therefore stands against a true in the ASIC payload, which first_non_empty would not
// allow.
bool feature_enabled(const Json& payload, const Json& asic_payload, const std::string& key, bool default_value) {
    std::optional<bool> value = optional_bool(member(payload, key));
    if (!value) value = optional_bool(member(asic_payload, key));
    return value.value_or(default_value);
}

MinerCapabilities parse_capabilities(const Json& payload, const std::optional<Json>& asic_payload) {
    const Json asic = asic_or_empty(asic_payload);
    const std::string mode = api_mode(payload, asic);
    Json raw = Json::object();
    // Holds the normalised ASIC object, so a missing payload is recorded as an empty object under
    // "asic" and both keys are present in raw_response.
    raw["asic"] = asic;
    raw["info"] = payload;
    const bool rest_default = multipool_default(mode);

    MinerCapabilities caps(mode);
    caps.model = string(first_present(payload, {"minerModel", "deviceModel"}));
    caps.firmware_version = string(member(payload, "version"));
    caps.asic_model = string(first_non_empty(member(payload, "ASICModel"), member(asic, "ASICModel")));
    // Converted before the choice is made, so a payload count of 0, or one that yields no integer,
    // gives way to the ASIC payload's count.
    caps.asic_count = first_non_empty(integer(member(payload, "asicCount")), integer(member(asic, "asicCount")));
    caps.min_frequency_mhz = integer(member(asic, "minFrequency"));
    caps.max_frequency_mhz = integer(member(asic, "maxFrequency"));
    // For the voltage limits the ASIC payload comes first and the info payload is the fallback,
    // the reverse of the fields above. A limit of 0 counts as missing.
    caps.min_voltage_mv = first_non_empty(integer(first_present(asic, {"minVoltage", "minCoreVoltage"})),
                                          integer(member(payload, "minVoltage")));
    caps.max_voltage_mv = first_non_empty(integer(first_present(asic, {"maxVoltage", "maxCoreVoltage"})),
                                          integer(member(payload, "maxVoltage")));
    caps.pool_slots = pool_slot_count(payload, asic, static_cast<std::int64_t>(stratum_pool_count(payload)));
    caps.supports_per_chip_frequency = feature_enabled(payload, asic, "supportsPerChipFrequency", true);
    caps.supports_core_voltage = supports_core_voltage(payload, asic);
    caps.supports_pool_editing = feature_enabled(payload, asic, "supportsPoolEditing", true);
    caps.supports_multipool = feature_enabled(payload, asic, "supportsMultipool", rest_default);
    caps.supports_stratum_v2 = feature_enabled(payload, asic, "supportsStratumV2", rest_default);
    // The presence of an "led" member is only the default; a readable supportsLed overrules it.
    caps.supports_led = feature_enabled(payload, asic, "supportsLed", has_member(payload, "led"));
    caps.supports_audio = false;
    caps.supports_rest_history = has_member(payload, "history");
    caps.supports_rest_writes = feature_enabled(payload, asic, "supportsRestWrites", rest_default);
    caps.supports_persistent_profile = feature_enabled(payload, asic, "supportsPersistentProfile", false);
    caps.supports_unsafe_lab_mode = feature_enabled(payload, asic, "supportsUnsafeLabMode", false);
    caps.supports_direct_voltage_control = feature_enabled(payload, asic, "supportsDirectVoltageControl", false);
    caps.safe_frequency_max_mhz =
        integer(first_non_empty(member(payload, "safeFrequencyMax"), member(asic, "safeFrequencyMax")));
    caps.safe_voltage_max_mv =
        integer(first_non_empty(member(payload, "safeVoltageMax"), member(asic, "safeVoltageMax")));
    caps.rest_write_auth = write_auth(payload, asic);
    caps.raw_response = sorted_compact(raw);
    return caps;
}

// The order of the entries is the order of the words in the line. Values go in as the documents
// hold them, without the integer and string conversions that parse_capabilities applies.
std::string capabilities_text(const Json& payload, const std::optional<Json>& asic_payload) {
    const Json asic = asic_or_empty(asic_payload);
    const std::string mode = api_mode(payload, asic);
    const bool rest_default = multipool_default(mode);
    const std::int64_t max_pools = pool_slot_count(payload, asic);

    std::vector<std::pair<const char*, std::optional<Json>>> entries;
    // Only null is turned into a missing entry; a 0 or false found in a document stays and is
    // printed.
    const auto raw = [](const Json& value) -> std::optional<Json> {
        return value.is_null() ? std::nullopt : std::optional<Json>(value);
    };
    const auto flag = [&](const char* key, bool default_value) -> std::optional<Json> {
        return Json(feature_enabled(payload, asic, key, default_value));
    };
    entries.emplace_back("api", Json(mode));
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
    entries.emplace_back("supports_core_voltage", Json(supports_core_voltage(payload, asic)));
    entries.emplace_back("supports_multipool", flag("supportsMultipool", rest_default));
    entries.emplace_back("supports_stratum_v2", flag("supportsStratumV2", rest_default));
    // Goes by the member alone and does not consult supportsLed, unlike the record's field.
    entries.emplace_back("supports_led", Json(has_member(payload, "led")));
    entries.emplace_back("supports_rest_history", Json(has_member(payload, "history")));
    entries.emplace_back("supports_rest_writes", flag("supportsRestWrites", rest_default));
    entries.emplace_back("supports_persistent_profile", flag("supportsPersistentProfile", false));
    entries.emplace_back("supports_unsafe_lab_mode", flag("supportsUnsafeLabMode", false));
    entries.emplace_back("supports_direct_voltage_control", flag("supportsDirectVoltageControl", false));
    entries.emplace_back("safe_frequency_max",
                         raw(first_non_empty(member(payload, "safeFrequencyMax"), member(asic, "safeFrequencyMax"))));
    entries.emplace_back("safe_voltage_max",
                         raw(first_non_empty(member(payload, "safeVoltageMax"), member(asic, "safeVoltageMax"))));
    const std::optional<std::string> auth = write_auth(payload, asic);
    entries.emplace_back("rest_write_auth", auth ? std::optional<Json>(Json(*auth)) : std::nullopt);

    std::string text;
    for (const auto& [key, value] : entries) {
        // Unknown values are left out together with their key, so a reader of the line must look
        // words up by key and not by position.
        if (!value || value->is_null()) continue;
        if (!text.empty()) text += ' ';
        text += key;
        text += '=';
        text += text_form(*value);
    }
    return text;
}

}  // namespace quillmont::rest
