#pragma once
// The plain-value maps a control service puts into its events: the device map and the
// statistics map of a reading, and the time text of every payload. Pure functions, safe
// from any thread.

#include <optional>
#include <string>

#include "api/device_catalog.hpp"
#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/controller_event.hpp"

namespace quillmont {

// The thirteen-key device map: the match's names, the window title, then the identity's
// texts (all null without an identity).
Json device_payload(const VuzizoDeviceMatch& match, const std::optional<MinerIdentity>& identity);

// The 44-key statistics map: the reading's fields with its display hashrate after
// "hashrate_ths", without the PLL table, the raw reply and the reading's own time.
Json stats_payload(const MinerStats& stats);

// The values of the statistics map that a fleet row shows, same keys, same values, same
// order: "chip_temp_avg", "chip_temp_max", "fan_percent", "hashrate_ths",
// "display_hashrate_ths", "hashrate_live_ths", "frequency_mhz", "frequency_profile",
// "accepted_shares", "rejected_shares", "found_blocks", "best_share".
Json row_stats_payload(const MinerStats& stats);

// A snapshot with deferred statistics gets its full "stats" map in place (the payload keeps
// its key order) and loses the reading; any other event is returned as it is.
ControllerEvent complete_snapshot(ControllerEvent event);

// "%Y-%m-%d %H:%M:%S" in local time: the "last_update_time" of a payload.
std::string format_update_time(WallTime time);

}  // namespace quillmont
