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

// The member names of a map, in its order.
std::vector<std::string> key_list(const Json& map);

}  // namespace quillmont::test
