#pragma once
// The records through which the miner access layer hands miner data to the rest of the
// system, whatever firmware answered. Plain values: copy them freely, hand a finished one
// to another thread; nothing here holds a lock or a connection.
//
// This header holds the reading (MinerStats, the summary's MinerSummary), its keys and the
// walks over its fields, which a new reading changes; the records of the other replies are
// in api/reply_records.hpp. A header that only names a reading declares `struct MinerStats;`
// and leaves this one to the files that read its fields.
//
// Required fields are constructor arguments (there is no default constructor); every
// other field is public with its default and is filled by assignment. A value the miner
// did not report is an empty optional, never 0 or "". field_map() gives the plain-value
// form (fields in declaration order, absent as null), which is also what nlohmann's
// conversion (`Json j = record;`) produces.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/reply_records.hpp"
#include "common/json.hpp"

namespace quillmont {

// One normalised telemetry reading. Never exists without both chip temperatures.
struct MinerStats {
    MinerStats(double chip_temp_avg_, double chip_temp_max_)
        : chip_temp_avg(chip_temp_avg_), chip_temp_max(chip_temp_max_) {}

    double chip_temp_avg;
    double chip_temp_max;
    std::optional<double> exhaust_temperature;
    std::optional<std::int64_t> fan_percent;
    std::optional<std::int64_t> fan_rpm;
    std::optional<double> hashrate_ths;
    std::optional<double> hashrate_live_ths;
    std::optional<double> hashrate_5s_ths;
    std::optional<double> hashrate_1m_ths;
    std::optional<double> hashrate_5m_ths;
    std::optional<double> hashrate_15m_ths;
    std::optional<double> hashrate_average_ths;
    std::optional<double> hash_error_percent;
    std::optional<double> frequency_mhz;
    std::optional<std::string> frequency_profile;
    std::optional<std::string> pll_profile;
    std::optional<std::int64_t> work_mode;
    std::optional<std::int64_t> work_level;
    std::optional<std::int64_t> speaker_volume;
    std::optional<std::int64_t> hardware_errors;
    std::optional<std::int64_t> device_hardware_errors;
    std::optional<double> power_watts;
    std::optional<double> rail_power_watts;
    std::optional<double> rail_voltage_v;
    std::optional<double> rail_current_a;
    std::optional<std::int64_t> power_error_code;
    std::optional<std::int64_t> voltage_command_mv;
    std::optional<std::int64_t> power_min_voltage_mv;
    std::optional<std::int64_t> power_max_voltage_mv;
    std::optional<std::int64_t> elapsed_seconds;
    std::optional<std::int64_t> accepted_shares;
    std::optional<std::int64_t> rejected_shares;
    std::optional<std::int64_t> found_blocks;
    std::optional<double> best_share;
    std::optional<std::int64_t> last_share_time;
    std::optional<double> last_share_difficulty;
    std::optional<double> difficulty_accepted;
    std::optional<double> work_difficulty;
    std::optional<double> stratum_difficulty;
    std::optional<double> network_difficulty;
    std::optional<std::int64_t> network_blocks;
    std::optional<std::int64_t> current_block_height;
    std::vector<ChipTelemetry> chip_telemetry;
    std::vector<PoolInfo> pools;
    std::string raw_response;
    RecordTime timestamp = record_time_now();  // no parser sets it: the creation time

    // The larger of the two chip temperatures.
    double hottest_chip_temperature() const;
    // The rate a live dashboard shows: live, else 5 s (each only when not zero), else
    // hashrate_ths as it is.
    std::optional<double> display_hashrate_ths() const;
    // Hottest / coolest chip by temperature_c (a reading of exactly 0 ranks last), the
    // chip with the least matching work; the earliest entry wins a tie.
    std::optional<ChipTelemetry> hottest_chip() const;
    std::optional<ChipTelemetry> coolest_chip() const;
    std::optional<ChipTelemetry> lowest_work_chip() const;

    bool operator==(const MinerStats&) const = default;
};

// Mining-session counters of a summary reply.
struct MinerSummary {
    std::optional<std::int64_t> accepted_shares;
    std::optional<std::int64_t> rejected_shares;
    std::optional<std::int64_t> found_blocks;
    std::optional<double> hashrate_5s_ths;
    std::optional<double> hashrate_1m_ths;
    std::optional<double> hashrate_5m_ths;
    std::optional<double> hashrate_15m_ths;
    std::optional<double> hashrate_average_ths;
    std::optional<double> best_share;
    std::optional<std::int64_t> last_share_time;
    std::optional<double> last_share_difficulty;
    std::optional<double> difficulty_accepted;
    std::optional<double> work_difficulty;
    std::optional<double> stratum_difficulty;
    std::optional<double> network_difficulty;
    std::optional<std::int64_t> network_blocks;
    std::optional<std::int64_t> current_block_height;
    std::vector<PoolInfo> pools;
    std::string raw_response;

    bool operator==(const MinerSummary&) const = default;
};

// The keys of a reading's field map (and of a summary's, for the counters it shares with the
// reading), declared once for the maps below, which write them, and for every reader of a
// published reading (the control service's payloads, the fleet relay, the window's logic): a
// misspelt key is a compile error, not a value that silently reads as absent. In field order.
namespace stats_keys {
inline constexpr const char* CHIP_TEMP_AVG = "chip_temp_avg";
inline constexpr const char* CHIP_TEMP_MAX = "chip_temp_max";
inline constexpr const char* EXHAUST_TEMPERATURE = "exhaust_temperature";
inline constexpr const char* FAN_PERCENT = "fan_percent";
inline constexpr const char* FAN_RPM = "fan_rpm";
inline constexpr const char* HASHRATE_THS = "hashrate_ths";
inline constexpr const char* HASHRATE_LIVE_THS = "hashrate_live_ths";
inline constexpr const char* HASHRATE_5S_THS = "hashrate_5s_ths";
inline constexpr const char* HASHRATE_1M_THS = "hashrate_1m_ths";
inline constexpr const char* HASHRATE_5M_THS = "hashrate_5m_ths";
inline constexpr const char* HASHRATE_15M_THS = "hashrate_15m_ths";
inline constexpr const char* HASHRATE_AVERAGE_THS = "hashrate_average_ths";
inline constexpr const char* HASH_ERROR_PERCENT = "hash_error_percent";
inline constexpr const char* FREQUENCY_MHZ = "frequency_mhz";
inline constexpr const char* FREQUENCY_PROFILE = "frequency_profile";
inline constexpr const char* PLL_PROFILE = "pll_profile";
inline constexpr const char* WORK_MODE = "work_mode";
inline constexpr const char* WORK_LEVEL = "work_level";
inline constexpr const char* SPEAKER_VOLUME = "speaker_volume";
inline constexpr const char* HARDWARE_ERRORS = "hardware_errors";
inline constexpr const char* DEVICE_HARDWARE_ERRORS = "device_hardware_errors";
inline constexpr const char* POWER_WATTS = "power_watts";
inline constexpr const char* RAIL_POWER_WATTS = "rail_power_watts";
inline constexpr const char* RAIL_VOLTAGE_V = "rail_voltage_v";
inline constexpr const char* RAIL_CURRENT_A = "rail_current_a";
inline constexpr const char* POWER_ERROR_CODE = "power_error_code";
inline constexpr const char* VOLTAGE_COMMAND_MV = "voltage_command_mv";
inline constexpr const char* POWER_MIN_VOLTAGE_MV = "power_min_voltage_mv";
inline constexpr const char* POWER_MAX_VOLTAGE_MV = "power_max_voltage_mv";
inline constexpr const char* ELAPSED_SECONDS = "elapsed_seconds";
inline constexpr const char* ACCEPTED_SHARES = "accepted_shares";
inline constexpr const char* REJECTED_SHARES = "rejected_shares";
inline constexpr const char* FOUND_BLOCKS = "found_blocks";
inline constexpr const char* BEST_SHARE = "best_share";
inline constexpr const char* LAST_SHARE_TIME = "last_share_time";
inline constexpr const char* LAST_SHARE_DIFFICULTY = "last_share_difficulty";
inline constexpr const char* DIFFICULTY_ACCEPTED = "difficulty_accepted";
inline constexpr const char* WORK_DIFFICULTY = "work_difficulty";
inline constexpr const char* STRATUM_DIFFICULTY = "stratum_difficulty";
inline constexpr const char* NETWORK_DIFFICULTY = "network_difficulty";
inline constexpr const char* NETWORK_BLOCKS = "network_blocks";
inline constexpr const char* CURRENT_BLOCK_HEIGHT = "current_block_height";
inline constexpr const char* CHIP_TELEMETRY = "chip_telemetry";
inline constexpr const char* POOLS = "pools";
inline constexpr const char* RAW_RESPONSE = "raw_response";
inline constexpr const char* TIMESTAMP = "timestamp";
// published_field_map's own, after "hashrate_ths": the display hashrate.
inline constexpr const char* DISPLAY_HASHRATE_THS = "display_hashrate_ths";
}  // namespace stats_keys

// Every field of a reading with its key, in field order: visit(key, field) for each (Stats is
// MinerStats or const MinerStats). The reading's field maps are built from this list, and the
// tests walk it to find the key a field is published under, so a new field is listed once,
// here, at its place.
template <class Stats, class Visit>
void for_each_stats_field(Stats& r, Visit&& visit) {
    using namespace stats_keys;
    visit(CHIP_TEMP_AVG, r.chip_temp_avg);
    visit(CHIP_TEMP_MAX, r.chip_temp_max);
    visit(EXHAUST_TEMPERATURE, r.exhaust_temperature);
    visit(FAN_PERCENT, r.fan_percent);
    visit(FAN_RPM, r.fan_rpm);
    visit(HASHRATE_THS, r.hashrate_ths);
    visit(HASHRATE_LIVE_THS, r.hashrate_live_ths);
    visit(HASHRATE_5S_THS, r.hashrate_5s_ths);
    visit(HASHRATE_1M_THS, r.hashrate_1m_ths);
    visit(HASHRATE_5M_THS, r.hashrate_5m_ths);
    visit(HASHRATE_15M_THS, r.hashrate_15m_ths);
    visit(HASHRATE_AVERAGE_THS, r.hashrate_average_ths);
    visit(HASH_ERROR_PERCENT, r.hash_error_percent);
    visit(FREQUENCY_MHZ, r.frequency_mhz);
    visit(FREQUENCY_PROFILE, r.frequency_profile);
    visit(PLL_PROFILE, r.pll_profile);
    visit(WORK_MODE, r.work_mode);
    visit(WORK_LEVEL, r.work_level);
    visit(SPEAKER_VOLUME, r.speaker_volume);
    visit(HARDWARE_ERRORS, r.hardware_errors);
    visit(DEVICE_HARDWARE_ERRORS, r.device_hardware_errors);
    visit(POWER_WATTS, r.power_watts);
    visit(RAIL_POWER_WATTS, r.rail_power_watts);
    visit(RAIL_VOLTAGE_V, r.rail_voltage_v);
    visit(RAIL_CURRENT_A, r.rail_current_a);
    visit(POWER_ERROR_CODE, r.power_error_code);
    visit(VOLTAGE_COMMAND_MV, r.voltage_command_mv);
    visit(POWER_MIN_VOLTAGE_MV, r.power_min_voltage_mv);
    visit(POWER_MAX_VOLTAGE_MV, r.power_max_voltage_mv);
    visit(ELAPSED_SECONDS, r.elapsed_seconds);
    visit(ACCEPTED_SHARES, r.accepted_shares);
    visit(REJECTED_SHARES, r.rejected_shares);
    visit(FOUND_BLOCKS, r.found_blocks);
    visit(BEST_SHARE, r.best_share);
    visit(LAST_SHARE_TIME, r.last_share_time);
    visit(LAST_SHARE_DIFFICULTY, r.last_share_difficulty);
    visit(DIFFICULTY_ACCEPTED, r.difficulty_accepted);
    visit(WORK_DIFFICULTY, r.work_difficulty);
    visit(STRATUM_DIFFICULTY, r.stratum_difficulty);
    visit(NETWORK_DIFFICULTY, r.network_difficulty);
    visit(NETWORK_BLOCKS, r.network_blocks);
    visit(CURRENT_BLOCK_HEIGHT, r.current_block_height);
    visit(CHIP_TELEMETRY, r.chip_telemetry);
    visit(POOLS, r.pools);
    visit(RAW_RESPONSE, r.raw_response);
    visit(TIMESTAMP, r.timestamp);
}

// The same for a summary's fields, under the keys of the reading's fields they share.
template <class Summary, class Visit>
void for_each_summary_field(Summary& r, Visit&& visit) {
    using namespace stats_keys;
    visit(ACCEPTED_SHARES, r.accepted_shares);
    visit(REJECTED_SHARES, r.rejected_shares);
    visit(FOUND_BLOCKS, r.found_blocks);
    visit(HASHRATE_5S_THS, r.hashrate_5s_ths);
    visit(HASHRATE_1M_THS, r.hashrate_1m_ths);
    visit(HASHRATE_5M_THS, r.hashrate_5m_ths);
    visit(HASHRATE_15M_THS, r.hashrate_15m_ths);
    visit(HASHRATE_AVERAGE_THS, r.hashrate_average_ths);
    visit(BEST_SHARE, r.best_share);
    visit(LAST_SHARE_TIME, r.last_share_time);
    visit(LAST_SHARE_DIFFICULTY, r.last_share_difficulty);
    visit(DIFFICULTY_ACCEPTED, r.difficulty_accepted);
    visit(WORK_DIFFICULTY, r.work_difficulty);
    visit(STRATUM_DIFFICULTY, r.stratum_difficulty);
    visit(NETWORK_DIFFICULTY, r.network_difficulty);
    visit(NETWORK_BLOCKS, r.network_blocks);
    visit(CURRENT_BLOCK_HEIGHT, r.current_block_height);
    visit(POOLS, r.pools);
    visit(RAW_RESPONSE, r.raw_response);
}

// Plain-value forms: one member per field in declaration order, absent fields as null,
// nested records and lists as nested objects and arrays. MinerStats' timestamp is its
// local time text (format_record_time).
Json field_map(const MinerStats& record);
// The reading as a control service publishes it, built without copying what it leaves out:
// field_map's members with the display hashrate after "hashrate_ths", without the PLL
// table, the raw reply and the reading's own time.
Json published_field_map(const MinerStats& record);
Json field_map(const MinerSummary& record);

// Hooks for nlohmann's conversions, so `Json j = stats;` works.
inline void to_json(Json& j, const MinerStats& r) { j = field_map(r); }
inline void to_json(Json& j, const MinerSummary& r) { j = field_map(r); }

}  // namespace quillmont
