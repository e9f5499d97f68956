#pragma once
// The plain-value maps a control service puts into its events: the device map and the
// statistics map of a reading, and the time text of every payload. Pure functions, safe
// from any thread.

#include <optional>
#include <string>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "device_catalog.hpp"

namespace quillmont {

// The thirteen-key device map: the match's names, the window title, then the identity's
// texts (all null without an identity).
Json device_payload(const VuzizoDeviceMatch& match, const std::optional<MinerIdentity>& identity);

// The 44-key statistics map: the reading's fields with its display hashrate after
// "hashrate_ths", without the PLL table, the raw reply and the reading's own time.
Json stats_payload(const MinerStats& stats);

// "%Y-%m-%d %H:%M:%S" in local time: the "last_update_time" of a payload.
std::string format_update_time(WallTime time);

}  // namespace quillmont
