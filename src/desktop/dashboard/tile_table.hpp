#pragma once
// The dashboard's tiles, one row each: its key, caption and initial text, and what gives its
// text from a snapshot, a status or a read-out. The Live View strip, the Diagnostics grid,
// the tile variables, the snapshot view and every other write of a tile go through this
// table, so a tile is named by a Tile value and a misspelt one does not compile. Constant
// data and pure functions: any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "desktop/dashboard/readouts.hpp"

namespace quillmont::desktop {

// Every tile, in the order of the Diagnostics grid.
enum class Tile : std::size_t {
    device,
    connection,
    controller,
    last_command,
    last_update,
    poll_count,
    chip_avg,
    chip_max,
    exhaust,
    fan,
    hashrate,
    hashrate_1m,
    hashrate_5m,
    hashrate_15m,
    hashrate_stable,
    hash_error,
    power,
    rail,
    miner_uptime,
    frequency,
    frequency_profile,
    chip_balance,
    requested_frequency,
    frequency_check,
    work_profile,
    speaker_volume,
    accepted_shares,
    rejected_shares,
    session_accepted_shares,
    found_blocks,
    session_found_blocks,
    best_share,
    session_best_difficulty,
    last_share_difficulty,
    network_difficulty,
    mean_block_eta,
    learned,
    effective_target,
    best_benchmark,
    best_autotune,
    tuning_confidence,
    trend,
    predicted,
    benchmark_status,
    autotune_status,
    watchdog,
    watchdog_risk,
    watchdog_action,
};
inline constexpr std::size_t TILE_COUNT = static_cast<std::size_t>(Tile::watchdog_action) + 1;

// The values read once per snapshot. A value is "set" when it is present and not a zero.
struct SnapshotValues {
    Json chip_average;
    Json chip_maximum;
    Json fan;  // "fan_percent" as reported
    Json stable_hashrate;
    Json display_hashrate;        // "display_hashrate_ths" if set, else "hashrate_live_ths"
    Json hashrate;                // the display hashrate if set, else the stable one
    std::optional<int> live_fan;  // the fan percent cut toward zero
};

// Null members stand for absent values. Throws std::invalid_argument for a fan percent
// that is present but no number, or out of range.
SnapshotValues snapshot_values(const Json& stats);

// What a snapshot's tiles are made from: the payload, its maps (an absent one as an empty
// map) and the values read once.
struct SnapshotSource {
    const Json& payload;
    const Json& stats;
    const Json& decision;
    const Json& session;
    const SnapshotValues& values;
};

// The writes of one snapshot fall into groups the window applies in this order, with other
// refreshes between them.
enum class SnapshotGroup { none, state, telemetry, reading, session, tuning, trend };

// Which read-out field, if any, gives a tile its text.
using ReadoutField = std::variant<std::monostate, std::string IdentityReadout::*, std::string AutotuneReadout::*,
                                  std::string WatchdogReadout::*>;

struct TileRow {
    Tile tile;
    std::string_view key;                                 // the variable's key; object names "tile_<key>", ...
    std::string_view caption;                             // the same in the strip and the grid
    std::string_view initial;                             // "--": not reported yet
    SnapshotGroup group;                                  // none: a snapshot leaves the tile alone
    std::string (*from_snapshot)(const SnapshotSource&);  // null with group none
    std::string (*from_status)(const Json& status);       // null: a status leaves the tile alone
    ReadoutField readout;
};

// All rows, in the order of the Diagnostics grid (and of Tile).
std::span<const TileRow> tile_rows();
const TileRow& tile_row(Tile tile);
std::string_view tile_key(Tile tile);
// The tile of a key, none for a key that is no tile's.
std::optional<Tile> tile_of_key(std::string_view key);

// The Live View strip.
inline constexpr std::array<Tile, 12> OVERVIEW_TILES{
    Tile::chip_avg,        Tile::chip_max,        Tile::fan,          Tile::hashrate,   Tile::frequency,
    Tile::accepted_shares, Tile::rejected_shares, Tile::found_blocks, Tile::controller, Tile::last_command,
    Tile::watchdog,        Tile::trend,
};

// The Diagnostics grid: every tile.
inline constexpr std::array<Tile, TILE_COUNT> DETAIL_TILES = [] {
    std::array<Tile, TILE_COUNT> tiles{};
    for (std::size_t i = 0; i < TILE_COUNT; ++i) tiles[i] = static_cast<Tile>(i);
    return tiles;
}();

struct TileText {
    Tile tile;
    std::string text;
    friend bool operator==(const TileText&, const TileText&) = default;
};
using TileTexts = std::vector<TileText>;

// The texts of one group's tiles, in table order. Throws std::invalid_argument for a value
// a formatter refuses.
TileTexts snapshot_tiles(SnapshotGroup group, const SnapshotSource& source);
// The tiles a "status" payload writes, each absent value as "--".
TileTexts status_tiles(const Json& status);
// The tiles a read-out writes, in table order.
TileTexts readout_tiles(const IdentityReadout& readout);
TileTexts readout_tiles(const AutotuneReadout& readout);
TileTexts readout_tiles(const WatchdogReadout& readout);
// Every tile's initial text, in table order: what the dashboard shows before any miner.
TileTexts initial_tiles();

}  // namespace quillmont::desktop
