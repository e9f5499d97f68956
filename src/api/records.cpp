#include "api/records.hpp"

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "api/field_map_builder.hpp"

namespace quillmont {

namespace {

using record_maps::FieldMap;

// The first chip with a temperature whose rank beats every other's; a reading of exactly
// 0 ranks as `zero_rank`.
template <class Better>
std::optional<ChipTelemetry> chip_by_temperature(const std::vector<ChipTelemetry>& chips, double zero_rank,
                                                 Better better) {
    const ChipTelemetry* best = nullptr;
    double best_rank = 0.0;
    for (const ChipTelemetry& chip : chips) {
        if (!chip.temperature_c) continue;
        const double rank = *chip.temperature_c == 0.0 ? zero_rank : *chip.temperature_c;
        if (best == nullptr || better(rank, best_rank)) {
            best = &chip;
            best_rank = rank;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace

double MinerStats::hottest_chip_temperature() const {
    return chip_temp_avg > chip_temp_max ? chip_temp_avg : chip_temp_max;
}

std::optional<double> MinerStats::display_hashrate_ths() const {
    if (hashrate_live_ths && *hashrate_live_ths != 0.0) return hashrate_live_ths;
    if (hashrate_5s_ths && *hashrate_5s_ths != 0.0) return hashrate_5s_ths;
    return hashrate_ths;
}

std::optional<ChipTelemetry> MinerStats::hottest_chip() const {
    return chip_by_temperature(chip_telemetry, -999.0, std::greater<>());
}

std::optional<ChipTelemetry> MinerStats::coolest_chip() const {
    return chip_by_temperature(chip_telemetry, 999.0, std::less<>());
}

std::optional<ChipTelemetry> MinerStats::lowest_work_chip() const {
    const ChipTelemetry* best = nullptr;
    for (const ChipTelemetry& chip : chip_telemetry) {
        if (!chip.matching_work) continue;
        if (best == nullptr || *chip.matching_work < *best->matching_work) best = &chip;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

namespace {

template <class T>
constexpr bool is_record_list = false;
template <class R>
constexpr bool is_record_list<std::vector<R>> = true;

// One field of for_each_stats_field or for_each_summary_field as a member of its map.
template <class T>
void add_field(FieldMap& map, const char* key, const T& value) {
    if constexpr (std::is_same_v<T, RecordTime>) {
        map.add(key, format_record_time(value));
    } else if constexpr (is_record_list<T>) {
        map.add_list(key, value);
    } else {
        map.add(key, value);
    }
}

// The members of a reading; `published` leaves out the PLL table, the raw reply and the
// reading's own time, and adds the display hashrate after "hashrate_ths".
Json stats_members(const MinerStats& r, bool published) {
    FieldMap map(46);  // the members of the whole map
    for_each_stats_field(r, [&](const char* key, const auto& value) {
        const void* field = &value;
        if (published && (field == &r.pll_profile || field == &r.raw_response || field == &r.timestamp)) return;
        add_field(map, key, value);
        if (published && field == &r.hashrate_ths) map.add(stats_keys::DISPLAY_HASHRATE_THS, r.display_hashrate_ths());
    });
    return map.take();
}

}  // namespace

Json field_map(const MinerStats& r) { return stats_members(r, false); }

Json published_field_map(const MinerStats& r) { return stats_members(r, true); }

Json field_map(const MinerSummary& r) {
    FieldMap map(19);
    for_each_summary_field(r, [&](const char* key, const auto& value) { add_field(map, key, value); });
    return map.take();
}

}  // namespace quillmont
