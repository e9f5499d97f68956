#pragma once
// The dashboard's vocabulary: the tiles of the Live View strip and of the Diagnostics grid,
// the initial text of every tile variable, and the spacing and placement rules of the tile
// grid. Constant data and pure functions: any thread.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "desktop/appearance.hpp"

namespace quillmont::desktop {

struct DashboardItem {
    std::string_view caption;
    std::string_view key;
};

inline constexpr std::array<DashboardItem, 12> OVERVIEW_DASHBOARD_ITEMS{{
    {"Chip Avg", "chip_avg"},
    {"Chip Max", "chip_max"},
    {"Fan", "fan"},
    {"Live Hashrate", "hashrate"},
    {"Live Clock", "frequency"},
    {"Accepted", "accepted_shares"},
    {"Rejected", "rejected_shares"},
    {"Found Blocks", "found_blocks"},
    {"Controller", "controller"},
    {"Last Command", "last_command"},
    {"Watchdog", "watchdog"},
    {"Trend", "trend"},
}};

inline constexpr std::array<DashboardItem, 48> DETAIL_DASHBOARD_ITEMS{{
    {"Device", "device"},
    {"Connection", "connection"},
    {"Controller", "controller"},
    {"Last Command", "last_command"},
    {"Last Update", "last_update"},
    {"Polls", "poll_count"},
    {"Chip Avg", "chip_avg"},
    {"Chip Max", "chip_max"},
    {"Exhaust", "exhaust"},
    {"Fan", "fan"},
    {"Live Hashrate", "hashrate"},
    {"Hashrate 1m", "hashrate_1m"},
    {"Hashrate 5m", "hashrate_5m"},
    {"Hashrate 15m", "hashrate_15m"},
    {"Stable Hashrate", "hashrate_stable"},
    {"DH Error", "hash_error"},
    {"Power", "power"},
    {"Input Rail", "rail"},
    {"Miner Uptime", "miner_uptime"},
    {"Live Clock", "frequency"},
    {"Firmware SF0", "frequency_profile"},
    {"Chip Balance", "chip_balance"},
    {"Requested Base", "requested_frequency"},
    {"Freq Check", "frequency_check"},
    {"Work Profile", "work_profile"},
    {"Speaker Vol", "speaker_volume"},
    {"Accepted", "accepted_shares"},
    {"Rejected", "rejected_shares"},
    {"Session Shares", "session_accepted_shares"},
    {"Found Blocks", "found_blocks"},
    {"Session Blocks", "session_found_blocks"},
    {"Best Share", "best_share"},
    {"Session Best Diff", "session_best_difficulty"},
    {"Last Share Diff", "last_share_difficulty"},
    {"Network Diff", "network_difficulty"},
    {"Mean Block ETA", "mean_block_eta"},
    {"Learned Fan", "learned"},
    {"Effective Target", "effective_target"},
    {"Best Temp", "best_benchmark"},
    {"Best Autotune", "best_autotune"},
    {"Confidence", "tuning_confidence"},
    {"Trend", "trend"},
    {"Predicted", "predicted"},
    {"Benchmark", "benchmark_status"},
    {"Autotune", "autotune_status"},
    {"Watchdog", "watchdog"},
    {"Risk Score", "watchdog_risk"},
    {"Safety Action", "watchdog_action"},
}};

// Initial text of each tile variable ("--": not reported yet), in the detail grid's order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 48> DASHBOARD_VAR_DEFAULTS{{
    {"device", "--"},
    {"connection", "Disconnected"},
    {"controller", "Idle"},
    {"last_command", "None"},
    {"last_update", "--"},
    {"poll_count", "0"},
    {"chip_avg", "--"},
    {"chip_max", "--"},
    {"exhaust", "--"},
    {"fan", "--"},
    {"hashrate", "--"},
    {"hashrate_1m", "--"},
    {"hashrate_5m", "--"},
    {"hashrate_15m", "--"},
    {"hashrate_stable", "--"},
    {"hash_error", "--"},
    {"power", "--"},
    {"rail", "--"},
    {"miner_uptime", "--"},
    {"frequency", "--"},
    {"frequency_profile", "--"},
    {"chip_balance", "--"},
    {"requested_frequency", "--"},
    {"frequency_check", "Idle"},
    {"work_profile", "--"},
    {"speaker_volume", "--"},
    {"accepted_shares", "--"},
    {"rejected_shares", "--"},
    {"session_accepted_shares", "--"},
    {"found_blocks", "--"},
    {"session_found_blocks", "--"},
    {"best_share", "--"},
    {"session_best_difficulty", "--"},
    {"last_share_difficulty", "--"},
    {"network_difficulty", "--"},
    {"mean_block_eta", "--"},
    {"learned", "--"},
    {"effective_target", "--"},
    {"best_benchmark", "--"},
    {"best_autotune", "--"},
    {"tuning_confidence", "No autotune yet"},
    {"trend", "--"},
    {"predicted", "--"},
    {"benchmark_status", "Collecting"},
    {"autotune_status", "Idle"},
    {"watchdog", "Nominal"},
    {"watchdog_risk", "0/100"},
    {"watchdog_action", "Monitor"},
}};

// Spacing of one tile set, in units of the themed layer; pairs are (before, after).
struct TileSpacing {
    int tile_pad;
    int tile_height;
    int text_padx;
    std::pair<int, int> caption_pady;
    std::pair<int, int> value_pady;
};
// The compact strip of the Live View tab, or the roomier Diagnostics grid.
TileSpacing tile_spacing(const SizeProfile& profile, bool compact);

// The padding above and below each tile of a strip of fixed height, in pixels: the tile
// padding, less where the rows would not fit the strip with it (the profiles' strips are a
// few units short of two rows at the full padding), never below 0. So every row shows
// whole and the strip never scrolls.
int strip_tile_pady(int strip_height, int rows, int tile_height, int tile_pad);

struct GridCell {
    int row;
    int column;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};
// Tiles fill the grid row by row.
GridCell tile_cell(std::size_t index, int columns);

}  // namespace quillmont::desktop
