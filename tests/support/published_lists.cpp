/*
 * Holds, as literal data, the names and sample values that tests can compare the program's output
 * with. Lists of plain names are written as raw text and split by lines_of; the tiles and the
 * parser readings are tables of records. Only the snapshot keys are derived, from the MinerStats
 * list, so an edit there changes both. Each list is built once and handed out as a reference or a
 * span to static storage, so callers share it and need not copy it. The order of entries is kept
 * throughout, which makes it part of what a comparison sees.
 */
#include "support/published_lists.hpp"

#include <array>
#include <string_view>

namespace quillmont::test {

namespace {

// The non-empty lines of a text: the lists below are written one name a line. Several
// lists share names ("found_blocks" is a field and a strip tile), so each list has a line
// "// ---- List: ..." of its own before it, and each raw string the name of its list as its
// delimiter (R"MinerStats( ... )MinerStats"): an edit, by hand or by a script, finds the
// list by those lines, never by a name inside it.
std::vector<std::string> lines_of(std::string_view text) {
    // The raw strings open with a line break right after the parenthesis, which gives an empty
    // first line that is dropped. For "\nfan\npools\n" the loop skips the empty piece, then adds
    // "fan" and "pools", and stops when no text is left. Spaces are not trimmed, so an indented
    // name would keep its indent and match nothing.
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) lines.emplace_back(line);
        // A last line without a line break leaves `end` at npos. The remainder is then set to
        // empty, because npos + 1 wraps to 0 and would start the same text again without end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

// ---- List: the fields of MinerStats (the reading) -------------------------------------
const std::vector<std::string>& miner_stats_fields() {
    // Built on the first call and reused by later ones, so the returned reference stays valid
    // between calls. snapshot_stats_keys() walks this list, so a name added here also becomes a
    // snapshot key unless it is excluded there.
    static const std::vector<std::string> fields = lines_of(R"MinerStats(
chip_temp_avg
chip_temp_max
exhaust_temperature
fan_percent
fan_rpm
hashrate_ths
hashrate_live_ths
hashrate_5s_ths
hashrate_1m_ths
hashrate_5m_ths
hashrate_15m_ths
hashrate_average_ths
hash_error_percent
frequency_mhz
frequency_profile
pll_profile
work_mode
work_level
speaker_volume
hardware_errors
device_hardware_errors
power_watts
rail_power_watts
rail_voltage_v
rail_current_a
power_error_code
voltage_command_mv
power_min_voltage_mv
power_max_voltage_mv
elapsed_seconds
accepted_shares
rejected_shares
found_blocks
best_share
last_share_time
last_share_difficulty
difficulty_accepted
work_difficulty
stratum_difficulty
network_difficulty
network_blocks
current_block_height
chip_telemetry
pools
raw_response
timestamp
)MinerStats");
    return fields;
}

// ---- List: the fields of MinerSummary (the summary reply) -----------------------------
const std::vector<std::string>& miner_summary_fields() {
    // All of these names occur in the MinerStats list too, but in another order: here the share
    // counts come before the hashrates. The list therefore can't be had by filtering the other
    // one, and a field renamed in both structures has to be edited in both places.
    static const std::vector<std::string> fields = lines_of(R"MinerSummary(
accepted_shares
rejected_shares
found_blocks
hashrate_5s_ths
hashrate_1m_ths
hashrate_5m_ths
hashrate_15m_ths
hashrate_average_ths
best_share
last_share_time
last_share_difficulty
difficulty_accepted
work_difficulty
stratum_difficulty
network_difficulty
network_blocks
current_block_height
pools
raw_response
)MinerSummary");
    return fields;
}

// ---- List: the fields of PoolInfo (one pool row) --------------------------------------
const std::vector<std::string>& pool_info_fields() {
    // The share counts are plain "accepted" and "rejected" here, against "accepted_shares" and
    // "rejected_shares" in the two lists above. Other names, such as "best_share" and
    // "work_difficulty", are the same in all three, so a search for one of them finds several
    // lists.
    static const std::vector<std::string> fields = lines_of(R"PoolInfo(
index
url
status
priority
quota
user
accepted
rejected
stale
get_failures
remote_failures
last_share_time
last_share_difficulty
difficulty_accepted
difficulty_rejected
work_difficulty
stratum_difficulty
stratum_active
stratum_url
protocol
gateway_running
best_share
rejected_percent
stale_percent
current_block_height
)PoolInfo");
    return fields;
}

// ---- List: the fields of ChipTelemetry (one chip row) ---------------------------------
const std::vector<std::string>& chip_telemetry_fields() {
    // These are the names inside one chip's row; the MinerStats list has only the single name
    // "chip_telemetry". "index" also opens the PoolInfo list, so it does not tell the two kinds of
    // row apart.
    static const std::vector<std::string> fields = lines_of(R"ChipTelemetry(
index
miner_index
asic_index
temperature_c
voltage_mv
set_frequency_mhz
current_frequency_mhz
pll_count
matching_work
)ChipTelemetry");
    return fields;
}

// ---- List: the keys of a snapshot's "stats" map (from MinerStats's, by rule) -----------
const std::vector<std::string>& snapshot_stats_keys() {
    // The lambda runs once, on the first call, and fetches the MinerStats list through its
    // function, so that list is certain to be built before it is read. Its 46 names lose three and
    // gain one, which gives 44 keys.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const std::string& field : miner_stats_fields()) {
            // These three fields are left out of the map. A new field that should not appear in a
            // snapshot has to be named here as well.
            if (field == "pll_profile" || field == "raw_response" || field == "timestamp") continue;
            out.push_back(field);
            // The added key has no field of its own in the MinerStats list. It goes directly after
            // "hashrate_ths", so the result begins its hashrates with "hashrate_ths",
            // "display_hashrate_ths", "hashrate_live_ths".
            if (field == "hashrate_ths") out.emplace_back("display_hashrate_ths");
        }
        return out;
    }();
    return keys;
}

// ---- List: the dashboard's tiles, in the order of the Diagnostics grid ----------------
std::span<const PublishedTile> dashboard_tiles() {
    // The array's size is deduced from its entries, so a tile can be added without changing a
    // count. It must stay static, because the function returns a span, which does not own the
    // tiles and would dangle over a local array. Tile keys are not field names: the "fan" tile
    // stands beside a "fan_percent" field, though some, like "found_blocks", are spelled the same
    // in both. Some tiles, such as "autotune_status", have the same text in their last two
    // strings.
    static constexpr std::array TILES{
        PublishedTile{"device", "Device", "--", "Vuzizo Nano 3S"},
        PublishedTile{"connection", "Connection", "Disconnected", "Connected"},
        PublishedTile{"controller", "Controller", "Idle", "Adaptive"},
        PublishedTile{"last_command", "Last Command", "None", "fan 62%"},
        PublishedTile{"last_update", "Last Update", "--", "14:32:07"},
        PublishedTile{"poll_count", "Polls", "0", "1,284"},
        PublishedTile{"chip_avg", "Chip Avg", "--", "58.3 C"},
        PublishedTile{"chip_max", "Chip Max", "--", "61.0 C"},
        PublishedTile{"exhaust", "Exhaust", "--", "44.5 C"},
        PublishedTile{"fan", "Fan", "--", "62%"},
        PublishedTile{"hashrate", "Live Hashrate", "--", "2.41 TH/s"},
        PublishedTile{"hashrate_1m", "Hashrate 1m", "--", "2.39 TH/s"},
        PublishedTile{"hashrate_5m", "Hashrate 5m", "--", "2.40 TH/s"},
        PublishedTile{"hashrate_15m", "Hashrate 15m", "--", "2.38 TH/s"},
        PublishedTile{"hashrate_stable", "Stable Hashrate", "--", "2.40 TH/s"},
        PublishedTile{"hash_error", "DH Error", "--", "0.8%"},
        PublishedTile{"power", "Power", "--", "118.4 W"},
        PublishedTile{"rail", "Input Rail", "--", "12.08 V"},
        PublishedTile{"miner_uptime", "Miner Uptime", "--", "3d 4h 12m"},
        PublishedTile{"frequency", "Live Clock", "--", "432 MHz"},
        PublishedTile{"frequency_profile", "Firmware SF0", "--", "432 MHz"},
        PublishedTile{"chip_balance", "Chip Balance", "--", "spread 2.7C"},
        PublishedTile{"requested_frequency", "Requested Base", "--", "432 MHz"},
        PublishedTile{"frequency_check", "Freq Check", "Idle", "Match"},
        PublishedTile{"work_profile", "Work Profile", "--", "Balanced"},
        PublishedTile{"speaker_volume", "Speaker Vol", "--", "40%"},
        PublishedTile{"accepted_shares", "Accepted", "--", "12,408"},
        PublishedTile{"rejected_shares", "Rejected", "--", "14"},
        PublishedTile{"session_accepted_shares", "Session Shares", "--", "1,022"},
        PublishedTile{"found_blocks", "Found Blocks", "--", "0"},
        PublishedTile{"session_found_blocks", "Session Blocks", "--", "0"},
        PublishedTile{"best_share", "Best Share", "--", "1.28G"},
        PublishedTile{"session_best_difficulty", "Session Best Diff", "--", "412.5M"},
        PublishedTile{"last_share_difficulty", "Last Share Diff", "--", "65.5K"},
        PublishedTile{"network_difficulty", "Network Diff", "--", "109.8T"},
        PublishedTile{"mean_block_eta", "Mean Block ETA", "--", "1,240y"},
        PublishedTile{"learned", "Learned Fan", "--", "61% @ 58C"},
        PublishedTile{"effective_target", "Effective Target", "--", "58.0 C"},
        PublishedTile{"best_benchmark", "Best Temp", "--", "57.9 C"},
        PublishedTile{"best_autotune", "Best Autotune", "--", "432 MHz"},
        PublishedTile{"tuning_confidence", "Confidence", "No autotune yet", "No autotune yet"},
        PublishedTile{"trend", "Trend", "--", "+0.12 C/min"},
        PublishedTile{"predicted", "Predicted", "--", "58.9 C"},
        PublishedTile{"benchmark_status", "Benchmark", "Collecting", "Collecting"},
        PublishedTile{"autotune_status", "Autotune", "Idle", "Idle"},
        PublishedTile{"watchdog", "Watchdog", "Nominal", "Nominal"},
        PublishedTile{"watchdog_risk", "Risk Score", "0/100", "12/100"},
        PublishedTile{"watchdog_action", "Safety Action", "Monitor", "Monitor"},
    };
    return TILES;
}

// ---- List: the tile keys of the Live View strip ----------------------------------------
const std::vector<std::string>& strip_tile_keys() {
    // Each of these keys is also the key of a tile in dashboard_tiles(), so a tile renamed there
    // must be renamed here. The order is the strip's own: "controller" is third in the grid but
    // ninth here.
    static const std::vector<std::string> keys = lines_of(R"LiveViewStrip(
chip_avg
chip_max
fan
hashrate
frequency
accepted_shares
rejected_shares
found_blocks
controller
last_command
watchdog
trend
)LiveViewStrip");
    return keys;
}

// ---- List: where each row of the parsers' reading tables lands -------------------------
const std::vector<TabledReading>& tabled_readings() {
    using enum ReadingReply;
    // Each row gives the reply, the name used in that reply, the field it lands in and the value
    // expected there. Two replies may fill one field under different names: "OTemp" in stats and
    // "oTemp" in rest both land in "exhaust_temperature", so a field name alone does not identify
    // a row. Names need not correspond either, as "hashRate_10m" lands in "hashrate_5m_ths". The
    // nullptr for "Volume" means that no value is expected. Literals are integers, decimals or
    // text, so 0 and 0.0 are different kinds of value here.
    static const std::vector<TabledReading> readings{
        {stats, "OTemp", "exhaust_temperature", 58.0},
        {stats, "FanR", "fan_percent", 36},
        {stats, "Fan1", "fan_rpm", 1720},
        {stats, "THSspd", "hashrate_ths", 6.42303},
        {stats, "THS 5s", "hashrate_live_ths", 6.42303},
        {stats, "THS av", "hashrate_average_ths", 6.37255},
        {stats, "DH", "hash_error_percent", 2.13},
        {stats, "Freq", "frequency_mhz", 450.95},
        {stats, "SF0", "frequency_profile", "420 438 459 480"},
        {stats, "PLL0", "pll_profile", "365 341 755 363"},
        {stats, "WORKMODE", "work_mode", 2},
        {stats, "WORKLEVEL", "work_level", 0},
        {stats, "Volume", "speaker_volume", nullptr},
        {stats, "HW", "hardware_errors", 0},
        {stats, "DHW", "device_hardware_errors", 4},
        {stats, "Elapsed", "elapsed_seconds", 15954},
        {summary, "Accepted", "accepted_shares", 0},
        {summary, "Rejected", "rejected_shares", 0},
        {summary, "Found Blocks", "found_blocks", 0},
        {summary, "Last Share Time", "last_share_time", 0},
        {summary, "Network Blocks", "network_blocks", 1},
        {summary, "Current Block Height", "current_block_height", 840122},
        {summary, "Best Share", "best_share", 0.0},
        {summary, "Last Share Difficulty", "last_share_difficulty", 0.0},
        {summary, "Difficulty Accepted", "difficulty_accepted", 0.0},
        {summary, "Work Difficulty", "work_difficulty", 2048.0},
        {summary, "Stratum Difficulty", "stratum_difficulty", 2048.0},
        {summary, "Network Difficulty", "network_difficulty", 86388558925171.015625},
        {rest, "oTemp", "exhaust_temperature", 41.5},
        {rest, "fanspeed", "fan_percent", 64},
        {rest, "fanRpm", "fan_rpm", 5120},
        {rest, "hashRate", "hashrate_ths", 6.123},
        {rest, "hashRate_1m", "hashrate_1m_ths", 6.0},
        {rest, "hashRate_10m", "hashrate_5m_ths", 5.9},
        {rest, "frequency", "frequency_mhz", 525.0},
        {rest, "error", "power_error_code", 0},
        {rest, "voltageCommand", "voltage_command_mv", 12000},
        {rest, "minimumVoltage", "power_min_voltage_mv", 11000},
        {rest, "maximumVoltage", "power_max_voltage_mv", 13000},
        {rest, "uptimeSeconds", "elapsed_seconds", 86400},
        {rest, "sharesAccepted", "accepted_shares", 1990},
        {rest, "sharesRejected", "rejected_shares", 10},
        {rest, "foundBlocks", "found_blocks", 0},
        {rest, "bestSessionDiff", "best_share", 123456789.0},
        {rest, "poolDifficulty", "work_difficulty", 4096.0},
    };
    return readings;
}

// Returns the keys in the order in which the map iterates, without sorting, so the result can be
// compared directly with a list such as snapshot_stats_keys() only if the map iterates in that
// order too. Values are ignored, and an empty map gives an empty list.
std::vector<std::string> key_list(const Json& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace quillmont::test
