#pragma once
// The lists the system publishes, written out once for every test that guards one of them,
// its order or its size: the fields of the records' maps, the keys of a snapshot's "stats"
// and the dashboard's tiles. Each is the system's own list, in its own order, written here
// independently of the tables in src/ that produce it, so a field or tile that is missing,
// renamed or out of place fails the tests that compare against it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace quillmont::test {

// The members of each record's field map, in declaration order.
const std::vector<std::string>& miner_stats_fields();
const std::vector<std::string>& miner_summary_fields();
const std::vector<std::string>& pool_info_fields();
const std::vector<std::string>& chip_telemetry_fields();

// The "stats" map of a "snapshot" payload: the reading's fields without "pll_profile",
// "raw_response" and "timestamp", with "display_hashrate_ths" after "hashrate_ths".
const std::vector<std::string>& snapshot_stats_keys();

struct PublishedTile {
    std::string_view key;
    std::string_view caption;
    std::string_view initial;  // the text before any miner
    std::string_view sample;   // a text a running miner shows, for the screenshots
};

// Every tile, in the order of the Diagnostics grid.
std::span<const PublishedTile> dashboard_tiles();
// The keys of the Live View strip's tiles, in its order.
const std::vector<std::string>& strip_tile_keys();

// Where each reading of a parser's table lands, written out here apart from the tables: the
// reply it comes from, the row's first name (a hash-rate row's first rate key), the key of
// the reading's field it fills, and the value a recorded real reply under tests/data gives
// for it (stock statistics: nano3s-stats.json; summary: cgminer/summary-lcd-coin-pools.txt;
// REST: rest-system-info.json), null when that reply lacks it. A row that writes another
// field than its line names, or reads another value from the recorded reply, fails.
enum class ReadingReply { stats, summary, rest };
struct TabledReading {
    ReadingReply reply;
    std::string_view name;
    std::string_view field;
    Json recorded;
};
// In the order of each table: the stats rows, the summary's whole-number counters and then
// its number counters, the REST info rows.
const std::vector<TabledReading>& tabled_readings();

// The member names of a map, in its order.
std::vector<std::string> key_list(const Json& map);

}  // namespace quillmont::test
