#pragma once
// Reading the stock firmware's identity ("version"), session counter ("summary",
// "summary+lcd+coin+pools") and pool ("pools") replies, merging counters into a telemetry
// reading, and reading the reply to a setting command. Built on the reply grammar of
// stock_parser.hpp. Stateless free functions; any thread may call them.
//
// Lenient: none of them throws for any reply text. What a reply does not carry stays
// absent; every record keeps the reply exactly as passed in.

#include <string_view>
#include <vector>

#include "api/records.hpp"

namespace quillmont::stock_parser {

// The identity fields by exact key of the flat field map (firmware version from LVERSION,
// else VERSION); values as sent, trimmed.
MinerIdentity parse_identity(std::string_view response);
// Session counters searched for by key anywhere in the reply (first occurrence, bracket
// form first), hash-rate windows in TH/s, and the reply's pool rows.
MinerSummary parse_summary(std::string_view response);
// One row per "POOL" record, ascending by index (reply order among equal indexes). A record
// without a numeric POOL entry takes the number of rows read before it.
std::vector<PoolInfo> parse_pools(std::string_view response);
// Merges the session counters into `stats` and returns it: counters, difficulties, block
// figures and pools always come from the summary (absent included); the hash-rate windows
// only when the summary has them, so a value of the statistics reply is never lost.
MinerStats& apply_summary(MinerStats& stats, const MinerSummary& summary);
// The reply to a setting command: success only for a STATUS of S or I in a reply that
// nowhere says "fail" or "error" (any case); the message after "Msg=".
ApiCommandResult parse_command_result(std::string_view response);

}  // namespace quillmont::stock_parser
