#pragma once
// The statistics and summary readers as they were before they read a reply in one pass:
// parse_stats searching the whole text form once per field, parse_summary searching it once
// per counter over every section. Both take their plain readings from the parsers' own rows
// (stats_readings(), summary_int_counters(), summary_number_counters()) and write out the
// readings with rules of their own. Kept as the oracle that the fuzz targets and the tests
// hold the one-pass readers against: the same record, or the same error type and message.
// Built only into the fuzz targets and the tests.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "api/stock/stock_parser.hpp"
#include "api/stock/stock_summary_parser.hpp"
#include "common/text.hpp"

namespace quillmont::stock_parser::reference {

inline MinerStats parse_stats(std::string_view response) {
    const std::string text = _coerce_to_text(response);
    auto chip_avg = _extract_temperature(text, CHIP_TEMP_AVG_NAMES, "avg");
    auto chip_max = _extract_temperature(text, CHIP_TEMP_MAX_NAMES, "max");
    if (!chip_avg && !chip_max) throw VuzizoMalformedResponse("missing chip temperatures in API response");
    if (!chip_avg) chip_avg = chip_max;
    if (!chip_max) chip_max = chip_avg;

    MinerStats stats(*chip_avg, *chip_max);
    // The readings from the parser's own rows, each searched for in the whole text: a row
    // added there is held to the same search without a change here.
    for (const StatsReading& reading : stats_readings()) {
        const NameList names = reading.names.list();
        switch (reading.kind) {
            case StatsKind::temperature: stats.*reading.number = _extract_temperature(text, names, "avg"); break;
            case StatsKind::percent: stats.*reading.integer = _extract_percent(text, names); break;
            case StatsKind::percent_number: stats.*reading.number = _extract_percent_number(text, names); break;
            case StatsKind::integer: stats.*reading.integer = _extract_int(text, names); break;
            case StatsKind::number: stats.*reading.number = _extract_number(text, names.front()); break;
            case StatsKind::text: stats.*reading.text = _extract_field_text(text, names.front()); break;
            case StatsKind::hashrate: stats.*reading.number = _extract_hashrate_fields(text, reading.rates); break;
        }
    }
    stats.power_watts = _extract_power(text);
    stats.chip_telemetry = _extract_chip_telemetry(text);
    stats.raw_response = std::string(response);
    return stats;
}

namespace detail {

inline PoolInfo pool_row(const FieldMap& section, std::int64_t index) {
    PoolInfo pool(index);
    pool.url = _field_value(section, "URL");
    pool.status = _field_value(section, "Status");
    pool.priority = _field_int(section, "Priority");
    pool.quota = _field_int(section, "Quota");
    pool.user = _field_value(section, "User");
    pool.accepted = _field_int(section, "Accepted");
    pool.rejected = _field_int(section, "Rejected");
    pool.stale = _field_int(section, "Stale");
    pool.get_failures = _field_int(section, "Get Failures");
    pool.remote_failures = _field_int(section, "Remote Failures");
    pool.last_share_time = _field_int(section, "Last Share Time");
    pool.last_share_difficulty = _field_float(section, "Last Share Difficulty");
    pool.difficulty_accepted = _field_float(section, "Difficulty Accepted");
    pool.difficulty_rejected = _field_float(section, "Difficulty Rejected");
    pool.work_difficulty = _field_float(section, "Work Difficulty");
    pool.stratum_difficulty = _field_float(section, "Stratum Difficulty");
    pool.stratum_active = _field_bool(section, "Stratum Active");
    pool.stratum_url = _field_value(section, "Stratum URL");
    pool.best_share = _field_float(section, "Best Share");
    pool.rejected_percent = _field_float(section, "Pool Rejected%");
    pool.stale_percent = _field_float(section, "Pool Stale%");
    pool.current_block_height = _field_int(section, "Current Block Height");
    return pool;
}

inline const FieldMap* first_section(const SectionList& sections, std::string_view name) {
    for (const FieldMap& section : sections) {
        const std::string* section_name = section.find(SECTION_KEY);
        if (section_name != nullptr && *section_name == name) return &section;
    }
    return nullptr;
}

inline std::vector<PoolInfo> pools_of(const SectionList& sections) {
    std::vector<PoolInfo> pools;
    for (const FieldMap& section : sections) {
        const std::string* name = section.find(SECTION_KEY);
        if (name == nullptr || *name != "POOL") continue;
        const std::int64_t fallback_index = static_cast<std::int64_t>(pools.size());
        pools.push_back(pool_row(section, _field_int(section, "POOL").value_or(fallback_index)));
    }
    std::stable_sort(pools.begin(), pools.end(),
                     [](const PoolInfo& a, const PoolInfo& b) { return a.index < b.index; });
    return pools;
}

inline const PoolInfo* pool_in_use(const std::vector<PoolInfo>& pools, const FieldMap* lcd) {
    if (pools.empty()) return nullptr;
    if (lcd != nullptr) {
        const auto current = _field_value(*lcd, "Current Pool");
        const auto user = _field_value(*lcd, "User");
        if (current) {
            for (const PoolInfo& pool : pools)
                if (pool.url == current && pool.user == user) return &pool;
        }
    }
    const PoolInfo* best = nullptr;
    for (const PoolInfo& pool : pools) {
        if (!pool.status || !iequals_ascii(*pool.status, "Alive")) continue;
        if (best == nullptr || (pool.priority && (!best->priority || *pool.priority < *best->priority))) best = &pool;
    }
    return best != nullptr ? best : &pools.front();
}

}  // namespace detail

inline MinerSummary parse_summary(std::string_view response) {
    const std::string text = _coerce_to_text(response);
    const SectionList sections = _parse_delimited_sections(text);
    MinerSummary summary;
    summary.pools = detail::pools_of(sections);
    // The plain counters from the parser's own list, each searched for in the whole text: a
    // counter added there is held to the same search without a change here.
    for (const auto& counter : summary_int_counters()) summary.*counter.summary = _extract_int(text, {counter.key});
    for (const auto& counter : summary_number_counters()) summary.*counter.summary = _extract_number(text, counter.key);
    summary.hashrate_5s_ths = _extract_hashrate_window(text, "5s");
    summary.hashrate_1m_ths = _extract_hashrate_window(text, "1m");
    summary.hashrate_5m_ths = _extract_hashrate_window(text, "5m");
    summary.hashrate_15m_ths = _extract_hashrate_window(text, "15m");
    summary.hashrate_average_ths = _extract_hashrate_fields(text, AVG_RATE_FIELDS);

    const FieldMap* summary_record = detail::first_section(sections, "SUMMARY");
    const auto lacks = [&](std::string_view key) {
        return summary_record == nullptr || !_field_value(*summary_record, key);
    };
    if (const PoolInfo* pool = detail::pool_in_use(summary.pools, detail::first_section(sections, "LCD"))) {
        if (lacks("Work Difficulty")) summary.work_difficulty = pool->work_difficulty;
        if (lacks("Stratum Difficulty")) summary.stratum_difficulty = pool->stratum_difficulty;
        if (lacks("Current Block Height")) summary.current_block_height = pool->current_block_height;
    }
    summary.raw_response = std::string(response);
    return summary;
}

// What a reader gave: its record, or the type and message of the exception it threw.
template <class Record>
struct Outcome {
    std::optional<Record> record;
    std::string error;
};

template <class Read>
auto outcome_of(Read&& read) {
    Outcome<decltype(read())> outcome;
    try {
        outcome.record = read();
    } catch (const std::exception& error) {
        outcome.error = std::string(typeid(error).name()) + ": " + error.what();
    }
    return outcome;
}

// The same record (its creation time aside) or the same error.
template <class Record>
bool same_outcome(Outcome<Record> a, const Outcome<Record>& b) {
    if constexpr (requires { a.record->timestamp; }) {
        if (a.record && b.record) a.record->timestamp = b.record->timestamp;
    }
    return a.record == b.record && a.error == b.error;
}

}  // namespace quillmont::stock_parser::reference
