#pragma once
// Reading the stock firmware's identity ("version"), session counter ("summary",
// "summary+lcd+coin+pools") and pool ("pools") replies, merging counters into a telemetry
// reading, and reading the reply to a setting command. Built on the reply grammar of
// stock_parser.hpp. Stateless free functions; any thread may call them.
//
// Lenient: none of them throws for any reply text. What a reply does not carry stays
// absent; every record keeps the reply exactly as passed in.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"

namespace quillmont::stock_parser {

// The identity fields by exact key of the flat field map (firmware version from LVERSION,
// else VERSION); values as sent, trimmed.
MinerIdentity parse_identity(std::string_view response);
// Session counters searched for by key anywhere in the reply (first occurrence, bracket
// form first), hash-rate windows in TH/s, and the reply's pool rows. Work and stratum
// difficulty and block height, when the SUMMARY record lacks them, come from the row of
// the pool in use: the one LCD's "Current Pool" and "User" name, else the Alive row of
// the lowest Priority, else the first row.
MinerSummary parse_summary(std::string_view response);
// A session counter of the summary reply with no rule of its own: parse_summary reads it by
// its key, and apply_summary merges it into the reading, absent included. The hash-rate
// windows and the figures of the pool in use are read and merged by their own rules.
template <class T>
struct SummaryCounter {
    std::string_view key;                     // the reply's field name
    std::optional<T> MinerSummary::*summary;  // where parse_summary puts it
    std::optional<T> MinerStats::*stats;      // where apply_summary merges it
};
// The counters read as whole numbers (rounded half to even) and as numbers.
std::span<const SummaryCounter<std::int64_t>> summary_int_counters();
std::span<const SummaryCounter<double>> summary_number_counters();
// One row per "POOL" record, ascending by index (reply order among equal indexes). A record
// without a numeric POOL entry takes the number of rows read before it.
std::vector<PoolInfo> parse_pools(std::string_view response);
// Merges the session counters into `stats` and returns it: counters, difficulties, block
// figures and pools always come from the summary (absent included); the hash-rate windows
// only when the summary has them, so a value of the statistics reply is never lost.
MinerStats& apply_summary(MinerStats& stats, const MinerSummary& summary);
// A STATUS record that refuses a read (status letter E or F) in a reply that holds no
// record named `record` ("VERSION", "SUMMARY", "POOL"): the miner's code and message.
struct ReadRefusal {
    std::optional<std::int64_t> code;
    std::string message;  // the STATUS record's Msg; empty when it has none
};
std::optional<ReadRefusal> read_refusal(std::string_view response, std::string_view record);
// The reply to a setting command: success only for a STATUS of S or I in a reply that
// nowhere says "fail" or "error" (any case); the message after "Msg=". A reply whose status
// the search gives up on throws VuzizoMalformedResponse COMMAND_REPLY_TOO_LONG.
inline constexpr std::string_view COMMAND_REPLY_TOO_LONG = "the miner's command reply is too long to read";
ApiCommandResult parse_command_result(std::string_view response);

}  // namespace quillmont::stock_parser
