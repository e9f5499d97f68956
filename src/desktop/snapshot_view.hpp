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
#include "desktop/readouts.hpp"

namespace quillmont::desktop {

struct TileText {
    std::string_view key;
    std::string text;
};
using TileTexts = std::vector<TileText>;

// The values read once per snapshot. A value is "set" when it is present and not a zero.
struct SnapshotValues {
    Json chip_average;
    Json chip_maximum;
    Json fan;  // "fan_percent" as reported
    Json stable_hashrate;
    Json display_hashrate;  // "display_hashrate_ths" if set, else "hashrate_live_ths"
    Json hashrate;          // the display hashrate if set, else the stable one
    std::optional<int> live_fan;  // the fan percent cut toward zero
};

// Null members stand for absent values. Throws std::invalid_argument for a fan percent
// that is present but no number, or out of range.
SnapshotValues snapshot_values(const Json& stats);

// The groups follow the order of application; between them the window refreshes the fan
// captions, the frequency status line, the read-outs and the pools.
struct SnapshotView {
    std::string connection_state;  // the window's status text
    std::optional<IdentityReadout> identity;
    TileTexts state_tiles;  // "connection" to "poll_count"
    SnapshotValues values;
    TileTexts telemetry_tiles;  // "chip_avg" to "work_profile"
    Json live_frequency;        // for the frequency status line; null when absent
    Json frequency_profile;
    TileTexts reading_tiles;  // "speaker_volume" to "miner_uptime"
    // None when "session" is not a map: those tiles keep their texts.
    std::optional<TileTexts> session_tiles;  // "session_accepted_shares" to "mean_block_eta"
    // "learned" to "tuning_confidence"; "best_autotune" only when there is no autotune
    // read-out, which writes that tile after this group.
    TileTexts tuning_tiles;
    std::optional<AutotuneReadout> autotune;
    std::optional<WatchdogReadout> watchdog;
    Json pools;  // "pools" of the statistics, an empty list when absent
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
