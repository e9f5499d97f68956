#pragma once
// The rows of a "fleet_summary" payload as the Fleet Status tab reads them: which rows are
// usable, the id each row is known by in the window, and the texts of a tile, of the detail
// panel, of the tab's summary line and of the plain-text fleet table. Pure functions over
// plain values: any thread (the window calls them on its UI thread).
//
// No row field is trusted: a missing, null or wrongly typed field gives its placeholder
// ("--", "Idle", the row id), never an error. A field counts as set when it is present and
// not null, false, 0 or an empty text, list or map.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "desktop/shell/window_constants.hpp"

namespace quillmont::desktop {

// The map rows of the payload's "miners" list, in order; empty when there is no such list.
std::vector<Json> fleet_summary_miners(const Json& payload);
// The same rows in place: pointers into the payload, valid while it lives unchanged, for
// readers of a large summary that need no copy of it.
std::vector<const Json*> fleet_summary_rows(const Json& payload);
// The first set one of "id", "ip", "name", "device" as text, else "miner-" and the
// position counted from 1.
std::string fleet_status_id(const Json& miner, std::size_t index = 0);
// The first row whose id (at its own position) is `miner_id`; null when none is.
const Json* find_fleet_status_miner(const std::vector<Json>& miners, std::string_view miner_id);
// The same over rows in place.
const Json* find_fleet_status_row(const std::vector<const Json*>& miners, std::string_view miner_id);

// Keys of FLEET_TILE_KEYS, in order, each a text.
Json format_fleet_tile_values(const Json& miner, std::string_view primary_id);
// The same texts in the order of FLEET_TILE_KEYS, for the tiles' many rewrites.
std::array<std::string, FLEET_TILE_KEYS.size()> fleet_tile_texts(const Json& miner, std::string_view primary_id);
std::string format_fleet_detail_title(const Json& miner, std::string_view primary_id);
// Keys of FLEET_DETAIL_FIELDS, in order, each a text.
Json format_fleet_detail_values(const Json& miner, std::string_view primary_id);
// The whole fleet as a fixed-width table, lines joined by a line feed, none at the end.
std::string format_fleet_table(const Json& payload);
// The text cut to `limit` code points by dropping its middle for "...", so both ends show.
std::string truncate_middle(std::string_view value, std::size_t limit);

// "1/2 online | 5.123 TH/s | hottest 71.3 C | clock Shared": the total and the hottest
// chip of the online ("Connected") rows only; a reading that is not a number (or a numeric
// text) counts 0. A stopped fleet's summary (stopped_fleet_summary) reads
// "Fleet stopped | 2 miner(s) | clock Shared".
std::string fleet_summary_line(const Json& payload);
// The payload's primary miner id as text, empty when missing or unset.
std::string fleet_summary_primary_id(const Json& payload);

// What the window keeps of a fleet whose service has stopped: the last summary with every
// row "Disconnected" (readings and times as last reported), without the rows whose id is
// not among `saved_ids` (the miners since removed from the list), and marked stopped. The
// same summary again gives an equal one.
Json stopped_fleet_summary(const Json& payload, const std::vector<std::string>& saved_ids);
// Whether the summary is one that stopped_fleet_summary made.
bool fleet_summary_stopped(const Json& payload);

}  // namespace quillmont::desktop
