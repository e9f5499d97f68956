/*
 * Keeps one constant table with a row for each dashboard tile and derives the tile texts by
 * walking it. A row says which snapshot group it belongs to and which writers can fill it: a
 * function on the snapshot source, a function on a status map, or a member of a read-out struct.
 * The collecting routines pick the rows that match and call or read their writer, so their results
 * come out in table order. A compile-time check ties row position to the Tile value, which lets a
 * tile be looked up by index. The values derived from the statistics must exist before the
 * telemetry group is collected.
 */
#include "desktop/dashboard/tile_table.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "api/records.hpp"
#include "common/no_destructor.hpp"
#include "controller/event_keys.hpp"
#include "desktop/dashboard/formatters.hpp"

namespace quillmont::desktop {

namespace {

// Gives the row functions a null for an absent key, so that the formatter they call decides how
// missing data looks. Callers pass a map.
const Json& field(const Json& map, std::string_view key) {
    static const NoDestructor<Json> null_value(nullptr);
    const auto it = map.find(key);
    return it == map.end() ? *null_value : *it;
}

// A numeric 0 counts as not reported, which lets the hashrate choices below move on to their next
// source. Texts and truth values count as set, even "0" and false.
bool is_set(const Json& value) { return !value.is_null() && !(value.is_number() && value.get<double>() == 0.0); }

// The value's text; `fallback` when it is absent, and also when it is empty if so asked.
std::string text_or(const Json& map, std::string_view key, std::string_view fallback, bool empty_too) {
    // Absence is already settled by payload_text, so the next step only has to deal with a text
    // that is present but empty.
    std::string text = payload_text(map, key, fallback);
    return empty_too && text.empty() ? std::string(fallback) : text;
}

// Cuts the fan value to a whole number, 55.9 to 55. A missing fan is allowed and gives no value,
// whereas a text or an unrepresentable number throws and so stops the whole snapshot.
std::optional<int> live_fan_of(const Json& fan) {
    if (fan.is_null()) return std::nullopt;
    if (!fan.is_number()) throw std::invalid_argument("fan_percent is not a number: " + value_text(fan));
    const double cut = std::trunc(fan.get<double>());
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. The condition is written as a negated "inside the range" so that NaN, which fails
    // both comparisons, is refused as well. The fraction is already gone, so 2147483647.5 still
    // passes as 2147483647.
    if (!(cut >= std::numeric_limits<int>::min() && cut <= std::numeric_limits<int>::max()))
        throw std::invalid_argument("fan_percent is out of range: " + value_text(fan));
    return static_cast<int>(cut);
}

using S = const SnapshotSource&;
using G = SnapshotGroup;

// These shorthands keep the rows below to one expression and differ only in the sub-map they read:
// statistics, decision or session.
const Json& stat(S s, std::string_view key) { return field(s.stats, key); }
const Json& decided(S s, std::string_view key) { return field(s.decision, key); }
const Json& session(S s, std::string_view key) { return field(s.session, key); }
// Status maps may lack any of these keys and then show "--", unlike a snapshot, whose required
// keys are checked before its rows run.
std::string status_text(const Json& status, std::string_view key) { return payload_text(status, key, "--"); }

// A row no snapshot and no status writes.
constexpr std::string (*NO_SNAPSHOT)(S) = nullptr;
constexpr std::string (*NO_STATUS)(const Json&) = nullptr;

// The columns are the tile, its key, its caption, the text shown at the start, the snapshot group,
// the snapshot writer, the status writer and the read-out member; an empty last column means no
// read-out fills the tile. Row order is both the Tile order and the order of writing within a
// group. A new tile therefore needs its row at the position of its enum value. The functions
// capture nothing, which lets them be stored as plain pointers in a constant table.
constexpr std::array<TileRow, TILE_COUNT> ROWS{{
    {Tile::device, "device", "Device", "--", G::none, NO_SNAPSHOT, NO_STATUS, &IdentityReadout::device},
    {Tile::connection,
     "connection",
     "Connection",
     "Disconnected",
     G::state,
     [](S s) { return value_text(field(s.payload, event_keys::CONNECTION_STATE)); },
     [](const Json& p) { return status_text(p, event_keys::CONNECTION_STATE); },
     {}},
    {Tile::controller,
     "controller",
     "Controller",
     "Idle",
     G::state,
     [](S s) { return value_text(field(s.payload, event_keys::CONTROLLER_STATE)); },
     [](const Json& p) { return status_text(p, event_keys::CONTROLLER_STATE); },
     {}},
    {Tile::last_command,
     "last_command",
     "Last Command",
     "None",
     G::state,
     [](S s) { return value_text(field(s.payload, event_keys::LAST_FAN_COMMAND)); },
     NO_STATUS,
     {}},
    {Tile::last_update,
     "last_update",
     "Last Update",
     "--",
     G::state,
     [](S s) { return value_text(field(s.payload, event_keys::LAST_UPDATE_TIME)); },
     [](const Json& p) { return status_text(p, event_keys::LAST_UPDATE_TIME); },
     {}},
    {Tile::poll_count,
     "poll_count",
     "Polls",
     "0",
     G::state,
     [](S s) { return payload_text(s.payload, event_keys::POLL_COUNT, "0"); },
     NO_STATUS,
     {}},
    {Tile::chip_avg,
     "chip_avg",
     "Chip Avg",
     "--",
     G::telemetry,
     [](S s) { return format_number(s.values.chip_average, "C"); },
     NO_STATUS,
     {}},
    {Tile::chip_max,
     "chip_max",
     "Chip Max",
     "--",
     G::telemetry,
     [](S s) { return format_number(s.values.chip_maximum, "C"); },
     NO_STATUS,
     {}},
    {Tile::exhaust,
     "exhaust",
     "Exhaust",
     "--",
     G::telemetry,
     [](S s) { return format_number(stat(s, stats_keys::EXHAUST_TEMPERATURE), "C"); },
     NO_STATUS,
     {}},
    {Tile::fan,
     "fan",
     "Fan",
     "--",
     G::telemetry,
     [](S s) { return format_fan(s.values.fan, stat(s, stats_keys::FAN_RPM)); },
     NO_STATUS,
     {}},
    {Tile::hashrate,
     "hashrate",
     "Live Hashrate",
     "--",
     G::telemetry,
     [](S s) { return format_number(s.values.hashrate, "TH/s", 3); },
     NO_STATUS,
     {}},
    {Tile::hashrate_1m,
     "hashrate_1m",
     "Hashrate 1m",
     "--",
     G::telemetry,
     [](S s) { return format_number(stat(s, stats_keys::HASHRATE_1M_THS), "TH/s", 3); },
     NO_STATUS,
     {}},
    {Tile::hashrate_5m,
     "hashrate_5m",
     "Hashrate 5m",
     "--",
     G::telemetry,
     [](S s) { return format_number(stat(s, stats_keys::HASHRATE_5M_THS), "TH/s", 3); },
     NO_STATUS,
     {}},
    {Tile::hashrate_15m,
     "hashrate_15m",
     "Hashrate 15m",
     "--",
     G::telemetry,
     [](S s) { return format_number(stat(s, stats_keys::HASHRATE_15M_THS), "TH/s", 3); },
     NO_STATUS,
     {}},
    {Tile::hashrate_stable,
     "hashrate_stable",
     "Stable Hashrate",
     "--",
     G::telemetry,
     [](S s) {
         // An average of 0 is passed over like a missing one: average 0 with a stable hashrate of
         // 12.5 shows "12.500 TH/s". If both are missing, the formatter receives null and answers
         // "--".
         const Json& average = stat(s, stats_keys::HASHRATE_AVERAGE_THS);
         return format_number(is_set(average) ? average : s.values.stable_hashrate, "TH/s", 3);
     },
     NO_STATUS,
     {}},
    {Tile::hash_error,
     "hash_error",
     "DH Error",
     "--",
     G::telemetry,
     [](S s) { return format_number(stat(s, stats_keys::HASH_ERROR_PERCENT), "%", 3); },
     NO_STATUS,
     {}},
    {Tile::power,
     "power",
     "Power",
     "--",
     G::reading,
     [](S s) { return format_number(stat(s, stats_keys::POWER_WATTS), "W", 0); },
     NO_STATUS,
     {}},
    {Tile::rail, "rail", "Input Rail", "--", G::reading, [](S s) { return format_rail(s.stats); }, NO_STATUS, {}},
    {Tile::miner_uptime,
     "miner_uptime",
     "Miner Uptime",
     "--",
     G::reading,
     [](S s) { return format_duration(stat(s, stats_keys::ELAPSED_SECONDS)); },
     NO_STATUS,
     {}},
    {Tile::frequency,
     "frequency",
     "Live Clock",
     "--",
     G::telemetry,
     [](S s) { return format_number(stat(s, stats_keys::FREQUENCY_MHZ), "MHz"); },
     NO_STATUS,
     {}},
    {Tile::frequency_profile,
     "frequency_profile",
     "Firmware SF0",
     "--",
     G::telemetry,
     [](S s) { return text_or(s.stats, stats_keys::FREQUENCY_PROFILE, "--", true); },
     NO_STATUS,
     {}},
    {Tile::chip_balance,
     "chip_balance",
     "Chip Balance",
     "--",
     G::telemetry,
     [](S s) { return format_chip_balance(stat(s, stats_keys::CHIP_TELEMETRY)); },
     NO_STATUS,
     {}},
    {Tile::requested_frequency, "requested_frequency", "Requested Base", "--", G::none, NO_SNAPSHOT, NO_STATUS,
     &AutotuneReadout::requested_frequency},
    {Tile::frequency_check, "frequency_check", "Freq Check", "Idle", G::none, NO_SNAPSHOT, NO_STATUS,
     &AutotuneReadout::frequency_check},
    {Tile::work_profile,
     "work_profile",
     "Work Profile",
     "--",
     G::telemetry,
     [](S s) { return format_work_profile(stat(s, stats_keys::WORK_MODE), stat(s, stats_keys::WORK_LEVEL)); },
     NO_STATUS,
     {}},
    {Tile::speaker_volume,
     "speaker_volume",
     "Speaker Vol",
     "--",
     G::reading,
     [](S s) { return format_percent(stat(s, stats_keys::SPEAKER_VOLUME)); },
     NO_STATUS,
     {}},
    {Tile::accepted_shares,
     "accepted_shares",
     "Accepted",
     "--",
     G::reading,
     [](S s) { return format_int(stat(s, stats_keys::ACCEPTED_SHARES)); },
     NO_STATUS,
     {}},
    {Tile::rejected_shares,
     "rejected_shares",
     "Rejected",
     "--",
     G::reading,
     [](S s) { return format_int(stat(s, stats_keys::REJECTED_SHARES)); },
     NO_STATUS,
     {}},
    {Tile::session_accepted_shares,
     "session_accepted_shares",
     "Session Shares",
     "--",
     G::session,
     [](S s) { return format_int(session(s, session_keys::SESSION_ACCEPTED_SHARES)); },
     NO_STATUS,
     {}},
    {Tile::found_blocks,
     "found_blocks",
     "Found Blocks",
     "--",
     G::reading,
     [](S s) { return format_int(stat(s, stats_keys::FOUND_BLOCKS)); },
     NO_STATUS,
     {}},
    {Tile::session_found_blocks,
     "session_found_blocks",
     "Session Blocks",
     "--",
     G::session,
     [](S s) { return format_int(session(s, session_keys::SESSION_FOUND_BLOCKS)); },
     NO_STATUS,
     {}},
    {Tile::best_share,
     "best_share",
     "Best Share",
     "--",
     G::reading,
     [](S s) { return format_difficulty(stat(s, stats_keys::BEST_SHARE)); },
     NO_STATUS,
     {}},
    {Tile::session_best_difficulty,
     "session_best_difficulty",
     "Session Best Diff",
     "--",
     G::session,
     [](S s) { return format_difficulty(session(s, session_keys::SESSION_BEST_DIFFICULTY)); },
     NO_STATUS,
     {}},
    {Tile::last_share_difficulty,
     "last_share_difficulty",
     "Last Share Diff",
     "--",
     G::reading,
     [](S s) { return format_difficulty(stat(s, stats_keys::LAST_SHARE_DIFFICULTY)); },
     NO_STATUS,
     {}},
    {Tile::network_difficulty,
     "network_difficulty",
     "Network Diff",
     "--",
     G::reading,
     [](S s) { return format_difficulty(stat(s, stats_keys::NETWORK_DIFFICULTY)); },
     NO_STATUS,
     {}},
    {Tile::mean_block_eta,
     "mean_block_eta",
     "Mean Block ETA",
     "--",
     G::session,
     [](S s) { return format_eta(session(s, session_keys::MEAN_BLOCK_SECONDS)); },
     NO_STATUS,
     {}},
    {Tile::learned,
     "learned",
     "Learned Fan",
     "--",
     G::tuning,
     [](S s) {
         // The value keeps its own printed form, so 62.5 shows as "62.5%", where format_percent
         // would cut it to "62%". Null has to be caught first, because value_text would print it
         // as "null".
         const Json& learned = decided(s, decision_keys::LEARNED_RECOMMENDATION);
         return learned.is_null() ? std::string("--") : value_text(learned) + "%";
     },
     NO_STATUS,
     {}},
    {Tile::effective_target,
     "effective_target",
     "Effective Target",
     "--",
     G::tuning,
     [](S s) { return format_number(decided(s, decision_keys::EFFECTIVE_TARGET_TEMPERATURE), "C"); },
     NO_STATUS,
     {}},
    {Tile::best_benchmark,
     "best_benchmark",
     "Best Temp",
     "--",
     G::tuning,
     [](S s) { return format_number(decided(s, decision_keys::BEST_BENCHMARK_TEMPERATURE), "C", 0); },
     NO_STATUS,
     {}},
    // The snapshot writes it only when it carries no autotune read-out (see snapshot_view).
    {Tile::best_autotune, "best_autotune", "Best Autotune", "--", G::tuning,
     [](S s) { return text_or(s.decision, decision_keys::BEST_AUTOTUNE_PROFILE, "--", true); }, NO_STATUS,
     &AutotuneReadout::best},
    {Tile::tuning_confidence,
     "tuning_confidence",
     "Confidence",
     "No autotune yet",
     G::tuning,
     [](S s) { return text_or(s.decision, decision_keys::AUTOTUNE_CONFIDENCE, "No autotune yet", true); },
     NO_STATUS,
     {}},
    {Tile::trend,
     "trend",
     "Trend",
     "--",
     G::trend,
     [](S s) { return format_signed(decided(s, decision_keys::TREND_C_PER_MINUTE), "C/min"); },
     NO_STATUS,
     {}},
    {Tile::predicted,
     "predicted",
     "Predicted",
     "--",
     G::trend,
     [](S s) { return format_number(decided(s, decision_keys::PREDICTED_TEMPERATURE), "C"); },
     NO_STATUS,
     {}},
    {Tile::benchmark_status,
     "benchmark_status",
     "Benchmark",
     "Collecting",
     G::tuning,
     [](S s) { return text_or(s.decision, decision_keys::BENCHMARK_STATUS, "--", false); },
     NO_STATUS,
     {}},
    {Tile::autotune_status, "autotune_status", "Autotune", "Idle", G::none, NO_SNAPSHOT, NO_STATUS,
     &AutotuneReadout::status},
    {Tile::watchdog, "watchdog", "Watchdog", "Nominal", G::none, NO_SNAPSHOT, NO_STATUS, &WatchdogReadout::status},
    {Tile::watchdog_risk, "watchdog_risk", "Risk Score", "0/100", G::none, NO_SNAPSHOT, NO_STATUS,
     &WatchdogReadout::risk},
    {Tile::watchdog_action, "watchdog_action", "Safety Action", "Monitor", G::none, NO_SNAPSHOT, NO_STATUS,
     &WatchdogReadout::action},
}};

// Checks at compile time the two rules the routines below rely on without testing them at run
// time.
constexpr bool rows_follow_tiles() {
    for (std::size_t i = 0; i < ROWS.size(); ++i) {
        // tile_row uses the Tile value as an index, so a row out of place would return another
        // tile's key and texts.
        if (ROWS[i].tile != static_cast<Tile>(i)) return false;
        // Both sides must agree. A grouped row without a writer would make snapshot_tiles call a
        // null pointer, and a writer in the group none would never run.
        if ((ROWS[i].group == G::none) != (ROWS[i].from_snapshot == nullptr)) return false;
    }
    return true;
}
static_assert(rows_follow_tiles(), "one row per tile, in Tile order; a snapshot group exactly where a snapshot writes");

// Selects rows by the type of their member pointer: only a row whose last column points into this
// Readout matches. An AutotuneReadout thus yields requested_frequency, frequency_check,
// best_autotune and autotune_status, in table order. In the push, the first star after the dot
// belongs to the member access and the second fetches the member pointer out of the row.
template <typename Readout>
TileTexts texts_of(const Readout& readout) {
    using Field = std::string Readout::*;
    TileTexts out;
    for (const TileRow& row : ROWS)
        if (const Field* member = std::get_if<Field>(&row.readout)) out.push_back({row.tile, readout.**member});
    return out;
}

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const TileRow> tile_rows() { return ROWS; }

// The index is bounds-checked: a Tile cast from a number beyond the table throws
// std::out_of_range.
const TileRow& tile_row(Tile tile) { return ROWS.at(static_cast<std::size_t>(tile)); }

std::string_view tile_key(Tile tile) { return tile_row(tile).key; }

// The reverse of tile_key, by a scan for an exact, case-sensitive match. An unknown key gives no
// tile and does not throw.
std::optional<Tile> tile_of_key(std::string_view key) {
    for (const TileRow& row : ROWS)
        if (row.key == key) return row.tile;
    return std::nullopt;
}

// Picks the values that several consumers share, so the tiles and the graphs cannot disagree about
// which source was used. Absent statistics stay null here and are turned into "--" by the
// formatters.
SnapshotValues snapshot_values(const Json& stats) {
    SnapshotValues v;
    v.chip_average = field(stats, stats_keys::CHIP_TEMP_AVG);
    v.chip_maximum = field(stats, stats_keys::CHIP_TEMP_MAX);
    v.fan = field(stats, stats_keys::FAN_PERCENT);
    v.stable_hashrate = field(stats, stats_keys::HASHRATE_THS);
    const Json& display = field(stats, stats_keys::DISPLAY_HASHRATE_THS);
    // The live hashrate stands in for a display hashrate that is missing or 0, and the next line
    // falls back to the stable one in the same way. With display 0, live 12.4 and stable 11.9 the
    // result is 12.4; with live missing too it is 11.9.
    v.display_hashrate = is_set(display) ? display : field(stats, stats_keys::HASHRATE_LIVE_THS);
    v.hashrate = is_set(v.display_hashrate) ? v.display_hashrate : v.stable_hashrate;
    // The whole-number fan is kept beside the original value, which the fan tile and its graph
    // still use with any fraction.
    v.live_fan = live_fan_of(v.fan);
    return v;
}

TileTexts snapshot_tiles(SnapshotGroup group, const SnapshotSource& source) {
    TileTexts out;
    // Rows of this group have no snapshot writer, so the loop below would call a null pointer for
    // them.
    if (group == G::none) return out;
    for (const TileRow& row : ROWS)
        if (row.group == group) out.push_back({row.tile, row.from_snapshot(source)});
    return out;
}

// Writes the connection, controller and last_update tiles every time. A key the status map lacks
// replaces the earlier text with "--"; it does not leave the tile alone.
TileTexts status_tiles(const Json& status) {
    TileTexts out;
    for (const TileRow& row : ROWS)
        if (row.from_status != nullptr) out.push_back({row.tile, row.from_status(status)});
    return out;
}

// Only the device name has a tile; the title in the same read-out is not part of the result.
TileTexts readout_tiles(const IdentityReadout& readout) { return texts_of(readout); }
// This includes best_autotune, which the tuning group can also write, so snapshot_view drops it
// from that group whenever an autotune read-out exists.
TileTexts readout_tiles(const AutotuneReadout& readout) { return texts_of(readout); }
TileTexts readout_tiles(const WatchdogReadout& readout) { return texts_of(readout); }

// Covers every row, whatever its group. The starting text can differ from the one for missing
// data: benchmark_status starts as "Collecting", but a snapshot without that key sets it to "--".
TileTexts initial_tiles() {
    TileTexts out;
    for (const TileRow& row : ROWS) out.push_back({row.tile, std::string(row.initial)});
    return out;
}

}  // namespace quillmont::desktop
