#pragma once
// What one "snapshot" event shows: the values derived from its statistics, the dashboard
// texts in the order the window writes them, the read-outs of its identity, autotune and
// watchdog maps, and the values behind the fan captions, the frequency status line, the
// pool page and the three graphs. A pure function of the payload, any thread; the window
// applies the result on the UI thread.
//
// Everything is made before the window writes anything, so a payload that cannot be shown
// whole throws here and no tile shows half of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "desktop/dashboard/readouts.hpp"
#include "desktop/dashboard/tile_table.hpp"

namespace quillmont::desktop {

// The groups (the tile table's snapshot groups, each in table order) follow the order of
// application; between them the window refreshes the fan captions, the frequency status
// line, the read-outs and the pools.
struct SnapshotView {
    std::string connection_state;  // the window's status text
    std::optional<IdentityReadout> identity;
    TileTexts state_tiles;  // the connection, the controller, the last command and update, the polls
    SnapshotValues values;
    TileTexts telemetry_tiles;  // temperatures, fan, hashrates, clock, chip balance, work profile
    Json live_frequency;        // for the frequency status line; null when absent
    Json frequency_profile;
    TileTexts reading_tiles;  // power, rail, uptime, speaker, shares, blocks, difficulties
    // None when "session" is not a map: those tiles keep their texts.
    std::optional<TileTexts> session_tiles;  // the session's shares, blocks, best, block ETA
    // The decision's tiles; "best_autotune" only when there is no autotune read-out, which
    // writes that tile after this group.
    TileTexts tuning_tiles;
    std::optional<AutotuneReadout> autotune;
    std::optional<WatchdogReadout> watchdog;
    Json pools;             // "pools" of the statistics, an empty list when absent
    TileTexts trend_tiles;  // "trend", "predicted"
    // One point per graph; none for an absent value or one that is no number.
    std::optional<double> temperature_point;
    std::optional<double> fan_point;
    std::optional<double> hashrate_point;
};

// Throws std::invalid_argument for a payload without "stats", "decision",
// "connection_state", "controller_state", "last_fan_command" or "last_update_time", for a
// map of it that is not a map, and for any value a formatter or read-out refuses.
SnapshotView snapshot_view(const Json& payload);

}  // namespace quillmont::desktop
