#pragma once
// What the REST firmware says about itself, read from its system-information object
// ("/api/system/info") and its ASIC object ("/api/system/asic"): the capability record that
// decides write routing, and the one-line report the REST client gives as its command help.
// Pure functions without state; any thread. Odd, missing or null members never fail: they
// fall back to the documented defaults.

#include <cstdint>
#include <optional>
#include <string>

#include "api/reply_records.hpp"
#include "common/json.hpp"

namespace quillmont::rest {

// `asic_payload` absent (a failed ASIC read) and an empty object behave alike.
MinerCapabilities parse_capabilities(const Json& payload, const std::optional<Json>& asic_payload);
std::string capabilities_text(const Json& payload, const std::optional<Json>& asic_payload);

// "vuzizo-orvix-rest" when a declared API mode begins with "vuzizo-orvix", else "ulvo-rest".
std::string api_mode(const Json& payload, const Json& asic_payload);
// A stated positive "poolSlots", else the larger of 8 and the pool rows seen.
std::int64_t pool_slot_count(const Json& payload, const Json& asic_payload,
                             std::optional<std::int64_t> observed = std::nullopt);
bool supports_core_voltage(const Json& payload, const Json& asic_payload);
// The flag `key` as a truth value from the information object, else the ASIC object, else
// `default_value`; a readable value in the information object is final.
bool feature_enabled(const Json& payload, const Json& asic_payload, const std::string& key, bool default_value);

}  // namespace quillmont::rest
