#pragma once
// What the Pools card makes of a miner's pool rows: the one-line health summary, the
// detail text of every pool, the edit-form values of one row, and a pool address fit for
// the log. A pool row is field_map(PoolInfo): the record's 25 keys in order, null where
// the miner reported nothing. Pure functions of their arguments; any thread (the window
// calls them on its UI thread).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply_records.hpp"
#include "common/json.hpp"

namespace quillmont::desktop {

// What the status line shows until a list of rows has been applied.
inline constexpr std::string_view NO_POOL_ROWS_TEXT = "No pool rows visible yet";
// What the detail box shows for a list without rows.
inline constexpr std::string_view NO_POOL_DATA_TEXT = "No pool data yet. Connect or press Refresh Pools.";

// "3 visible pool row(s), 1 active, primary Alive". The primary row has the smallest
// priority; a row without one ranks by its slot. Elements that are no maps do not count,
// and anything but a list counts as an empty list.
std::string format_pool_summary(const Json& pools);
// Six lines per row (a seventh with a block height), rows by slot, a blank line between
// rows and no line feed at the end.
std::string format_pool_details(const Json& pools);

// The rows of a pool read, in the order received.
Json pool_rows(const std::vector<PoolInfo>& pools);

// The first row of `rows` whose "index" is `slot`, or null.
const Json* pool_row_for_slot(const std::vector<Json>& rows, std::int64_t slot);

// The edit fields one row fills: the pool address, the worker, the weight ("1" for none)
// and the protocol as its menu choice.
struct LoadedPoolFields {
    std::string url;
    std::string worker;
    std::string quota;
    std::string protocol;
};
LoadedPoolFields loaded_pool_fields(const Json& row);

// The address without the user part of its authority, for the log:
// "stratum+tcp://user:secret@pool.example:3333" gives "stratum+tcp://pool.example:3333".
std::string pool_address_for_log(std::string_view url);

}  // namespace quillmont::desktop
