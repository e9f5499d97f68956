#pragma once
// The plain-value maps a control service puts into its events: the device map and the
// statistics map of a reading, the whole snapshot map, and the time text of every payload.
// Pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "api/device_catalog.hpp"
#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/controller_event.hpp"
#include "controller/device_payload.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/session_stats.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {

// Everything a "snapshot" tells, as the service holds it, before it becomes a map. Built
// whole, with every member given (a reading and a session have no empty form).
struct SnapshotParts {
    VuzizoDeviceMatch device_match;
    std::optional<MinerIdentity> identity;
    std::string last_fan_command;
    std::string last_update_time;
    MinerStats stats;
    bool power_guard_enabled;
    std::optional<int> power_guard_frequency_cap_mhz;
    std::string power_guard_last_reason;
    MiningSessionMetrics session;
    std::int64_t poll_count;
    ControllerDecision decision;
    AutoTuneRuntime autotune;
    WatchdogStatus watchdog;
};

// The snapshot map: "device", "connection_state" ("Connected"), "controller_state" (the
// decision's state), "last_fan_command", "last_update_time", "stats", "power_guard",
// "session", "poll_count", "decision", "autotune", "watchdog".
Json snapshot_payload(const SnapshotParts& parts);

// The 44-key statistics map: the reading's fields with its display hashrate after
// "hashrate_ths", without the PLL table, the raw reply and the reading's own time.
Json stats_payload(const MinerStats& stats);

// A deferred snapshot gets its full map (snapshot_payload of its parts) and loses the parts;
// any other event is returned as it is.
ControllerEvent complete_snapshot(ControllerEvent event);

// "%Y-%m-%d %H:%M:%S" in local time: the "last_update_time" of a payload.
std::string format_update_time(WallTime time);

}  // namespace quillmont
