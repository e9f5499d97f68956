/*
 * Checks the REST readers against each other and against fixed rules, since arbitrary input has no
 * expected result to compare with. The document and its direct children go through the coercions
 * first, then the document as an object goes through the parsers. Raw text, chip rows and pools
 * are each read once on their own and kept, and the summary, identity and info records must later
 * carry the same values. Input that is not JSON returns early and counts as no finding.
 */
#pragma once
// One input of the REST parser fuzz target, shared with the test that replays its seeds:
// arbitrary bytes are read as JSON and pushed through every coercion and parser. A broken
// invariant throws std::logic_error; any other escape is a finding too.

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "api/rest/rest_parser.hpp"
#include "common/json_file.hpp"

namespace quillmont::fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

inline void exercise_rest_coercions(const Json& value) {
    const auto n = rest::number(value);
    // An empty result passes; only a number that was given has to be finite.
    require(!n || std::isfinite(*n), "number is not finite");
    const auto i = rest::integer(value);
    // This holds one way only: a value may read as a number and still give no integer.
    require(!i || n, "integer without a number");
    if (const auto s = rest::string(value)) {
        require(!s->empty(), "empty string result");
        // Feeding the result back in must leave it unchanged; leftover outer white space would be
        // cut by the second pass.
        require(rest::string(Json(*s)) == *s, "string is not trimmed");
    }
    (void)rest::optional_bool(value);
    (void)rest::truthy(value);
    (void)rest::ghs_to_ths(value);
    (void)rest::normalize_power_watts(value);
    (void)rest::normalize_voltage_v(value);
    (void)rest::normalize_current_a(value);
    require(rest::as_dict(value).is_object(), "as_dict gave no object");
    for (const Json* object : rest::dict_list(value)) require(object->is_object(), "dict_list");
    const auto numbers = rest::number_list(value);
    // The integer reading may drop entries the number reading keeps, but may not add any.
    require(rest::integer_list(value).size() <= numbers.size(), "integer_list longer");
}

inline void exercise_rest_parsers(std::string_view bytes) {
    const std::optional<Json> parsed = parse_json(bytes);
    if (!parsed) return;
    const Json& value = *parsed;
    exercise_rest_coercions(value);
    // Goes one level down only; for an object the loop visits the member values, not the keys.
    if (value.is_array() || value.is_object()) {
        for (const Json& element : value) exercise_rest_coercions(element);
    }

    // A document that is no object still reaches the parsers, because as_dict gives an object for
    // it too.
    const Json& payload = rest::as_dict(value);
    const std::string raw = rest::raw_json_text(payload);
    // Compares parsed values, so the raw text may differ from the input in spacing.
    require(Json::parse(raw) == payload, "raw text does not read back");

    const MinerSummary summary = rest::parse_summary(payload);
    require(summary.raw_response == raw, "summary raw text");
    const MinerIdentity identity = rest::parse_identity(payload);
    require(identity.raw_response == raw, "identity raw text");
    require(identity.model == identity.product, "identity model");

    const auto chips = rest::parse_chip_telemetry(payload);
    for (std::size_t k = 0; k < chips.size(); ++k) {
        // Chip rows count from 1 and pools below from 0: the third chip has index 3, the third
        // pool index 2.
        require(chips[k].index == static_cast<std::int64_t>(k) + 1, "chip index");
        require(chips[k].asic_index >= 1 && chips[k].miner_index >= 0, "chip position");
        require(chips[k].set_frequency_mhz == chips[k].current_frequency_mhz, "chip clocks");
    }
    const auto pools = rest::parse_pools(payload);
    require(pools == summary.pools, "summary pools");
    for (std::size_t k = 0; k < pools.size(); ++k) {
        require(pools[k].index == static_cast<std::int64_t>(k), "pool index");
        require(pools[k].priority.has_value(), "pool priority");
    }
    (void)rest::pool_url(payload);
    for (const Json* row : rest::dict_list(rest::member(rest::member(payload, "stratum"), "pools"))) {
        (void)rest::pool_url(*row);
    }
    if (const auto percent = rest::reject_percent(payload)) {
        // Only NaN is refused here; an infinite percentage would pass.
        require(!std::isnan(*percent), "reject percent");
    }
    const Json telemetry = rest::power_telemetry(payload);
    require(telemetry.is_object(), "power telemetry");
    (void)rest::chip_temperatures(payload);
    (void)rest::frequency_profile(payload);

    try {
        const MinerStats stats = rest::parse_info(payload);
        // A parse_info that throws the caught error skips these three comparisons.
        require(stats.chip_telemetry == chips, "info chips");
        require(stats.pools == pools, "info pools");
        require(stats.raw_response == raw, "info raw text");
        (void)json_compact(field_map(stats));
    } catch (const VuzizoMalformedResponse&) {
        // A reading without chip temperatures is refused; that is the one expected error.
    }
}

}  // namespace quillmont::fuzz
