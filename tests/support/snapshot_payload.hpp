/*
 * Pairs one filled payload with the exact tile texts expected from it. The two functions share no
 * data: the texts are written out by hand, so a value changed in `full_snapshot` needs its text
 * changed in `full_snapshot_tiles` as well. Between them they fix the rounding, units and grouping
 * of the numbers, and which payload key feeds which tile.
 */
#pragma once
// A "snapshot" payload as the control service publishes it, every key the dashboard reads
// filled, and the texts its tiles show, in the order the window writes them.

#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace quillmont::test {

// Builds a new object on every call, so a test may alter or remove keys in its copy without
// touching another test's.
inline Json full_snapshot() {
    // The hash rates all differ, so a tile fed from the wrong one shows a wrong text: the
    // "hashrate" tile expects 6.123 from `display_hashrate_ths`, not 5.9 from `hashrate_ths`. The
    // chips' indexes are not their positions in the array, which tells "#3" for the hottest apart
    // from a count of entries. The second pool is a string instead of an object, an entry of the
    // wrong type that a reader of the list has to get past.
    Json stats{
        {"chip_temp_avg", 61.5},
        {"chip_temp_max", 66.0},
        {"exhaust_temperature", 48.2},
        {"fan_percent", 45},
        {"fan_rpm", 2310},
        {"hashrate_ths", 5.9},
        {"display_hashrate_ths", 6.123},
        {"hashrate_live_ths", 6.05},
        {"hashrate_1m_ths", 6.098},
        {"hashrate_5m_ths", 6.011},
        {"hashrate_15m_ths", 5.987},
        {"hashrate_average_ths", 5.95},
        {"hash_error_percent", 0.125},
        {"frequency_mhz", 500},
        {"frequency_profile", "500,500,500,500"},
        {"work_mode", 1},
        {"work_level", 3},
        {"speaker_volume", 80},
        {"power_watts", 142.4},
        {"rail_voltage_v", 12.08},
        {"rail_current_a", 3.456},
        {"rail_power_watts", 41.7},
        {"power_error_code", 0},
        {"accepted_shares", 1234},
        {"rejected_shares", 3},
        {"found_blocks", 0},
        {"best_share", 12345678},
        {"last_share_difficulty", 65536},
        {"network_difficulty", 1.1e14},
        {"elapsed_seconds", 199980},
        {"chip_telemetry", Json::array({{{"index", 3}, {"temperature_c", 72}, {"matching_work", 900}},
                                        {{"index", 7}, {"temperature_c", 61}, {"matching_work", 950}},
                                        {{"index", 2}, {"temperature_c", 65}, {"matching_work", 400}}})},
        {"pools", Json::array({{{"url", "stratum+tcp://pool.example:3333"}, {"status", "Alive"}}, "not a pool"})},
    };
    // The two temperatures near 68 are shown with different precision: the target 68 becomes "68.0
    // C", the benchmark's 68.4 becomes "68 C".
    Json decision{
        {"learned_recommendation", 45},
        {"effective_target_temperature", 68},
        {"best_benchmark_temperature", 68.4},
        {"benchmark_status", "Benchmark ready"},
        {"best_autotune_profile", "500 MHz profile"},
        {"autotune_confidence", "High"},
        {"trend_c_per_minute", 0.35},
        {"predicted_temperature", 67.3},
    };
    // Figures that resemble each other across the maps are kept apart: the session has 321
    // accepted shares and 1 found block where `stats` has 1234 and 0, and the autotune's 440 MHz
    // differs from the 500 MHz in `stats` and `decision`. A mix-up of sources therefore changes a
    // text.
    return Json{
        {"device", {{"display_name", "Vuzizo Nano 3S"}, {"controller_title", "Quillmont Controller - Vuzizo Nano 3S"}}},
        {"connection_state", "Connected"},
        {"controller_state", "Adaptive hold"},
        {"last_fan_command", "fan 45% ok"},
        {"last_update_time", "2026-12-18 14:32:07"},
        {"stats", std::move(stats)},
        {"power_guard", {{"enabled", false}}},
        {"session",
         {{"session_accepted_shares", 321},
          {"session_found_blocks", 1},
          {"session_best_difficulty", 2.5e6},
          {"mean_block_seconds", 1.04e8}}},
        {"poll_count", 42},
        {"decision", std::move(decision)},
        {"autotune",
         {{"phase", "Complete"},
          {"message", "best 440 MHz"},
          {"current_index", 12},
          {"total_points", 12},
          {"best_summary", "440 MHz @ 80 C"},
          {"base_mhz", 440},
          {"frequency_verified", true},
          {"expected_frequency_profile", "440,440,440,440"}}},
        {"watchdog",
         {{"state", "Nominal"},
          {"message", "Safety watchdog nominal"},
          {"risk_score", 12},
          {"missed_polls", 0},
          {"command_failures", 0},
          {"recommended_action", "Monitor"}}},
    };
}

using TileList = std::vector<std::pair<std::string, std::string>>;

// The tiles the snapshot writes itself, in order (group by group, each in the tile table's
// order); "best_autotune" is left to the autotune read-out, which follows the tuning group.
inline const TileList& full_snapshot_tiles() {
    // Texts that take some working out: 199980 s of uptime is 2 days (172800), 7 hours (25200) and
    // 33 minutes (1980). The rail's 12.08 V, 3.456 A and 41.7 W round to one, two and no decimals.
    // The chip balance names chip 3 at 72 C as hottest, chip 7 at 61 C as coolest and chip 2, with
    // 400, as lowest in matching work. A mean block time of 1.04e8 s is about 3.3 years.
    static const TileList tiles{
        {"connection", "Connected"},
        {"controller", "Adaptive hold"},
        {"last_command", "fan 45% ok"},
        {"last_update", "2026-12-18 14:32:07"},
        {"poll_count", "42"},
        {"chip_avg", "61.5 C"},
        {"chip_max", "66.0 C"},
        {"exhaust", "48.2 C"},
        {"fan", "45% / 2310 RPM"},
        {"hashrate", "6.123 TH/s"},
        {"hashrate_1m", "6.098 TH/s"},
        {"hashrate_5m", "6.011 TH/s"},
        {"hashrate_15m", "5.987 TH/s"},
        {"hashrate_stable", "5.950 TH/s"},
        {"hash_error", "0.125 %"},
        {"frequency", "500.0 MHz"},
        {"frequency_profile", "500,500,500,500"},
        {"chip_balance", "Hot #3 72C | Cool #7 61C | Low work #2"},
        {"work_profile", "mode 1 / level 3"},
        {"power", "142 W"},
        {"rail", "12.1 V / 3.46 A / 42 W"},
        {"miner_uptime", "2d 7h 33m"},
        {"speaker_volume", "80%"},
        {"accepted_shares", "1,234"},
        {"rejected_shares", "3"},
        {"found_blocks", "0"},
        {"best_share", "12.35M"},
        {"last_share_difficulty", "65.54K"},
        {"network_difficulty", "110.00T"},
        {"session_accepted_shares", "321"},
        {"session_found_blocks", "1"},
        {"session_best_difficulty", "2.50M"},
        {"mean_block_eta", "~3.3y avg"},
        {"learned", "45%"},
        {"effective_target", "68.0 C"},
        {"best_benchmark", "68 C"},
        {"tuning_confidence", "High"},
        {"benchmark_status", "Benchmark ready"},
        {"trend", "+0.35 C/min"},
        {"predicted", "67.3 C"},
    };
    // The list is built on the first call and lives until the program ends, so the reference stays
    // valid for callers.
    return tiles;
}

}  // namespace quillmont::test
