#pragma once
// Fixed names, limits and small tables the main window's parts share: the tabs of the two
// tab views with the older labels still understood for them, the sizes and batch limits
// of the window's queues, log console and graphs, the fleet page tables, the power budget
// choices and the vendor's addresses. Constant data and pure functions: any thread.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quillmont::desktop {

using TabAlias = std::pair<std::string_view, std::string_view>;  // earlier label, tab it means now

inline constexpr std::array<std::string_view, 7> CONTROL_TAB_NAMES{"Control", "Performance", "Fleet", "Safety",
                                                                   "Alerts",  "Settings",    "Help"};
inline constexpr std::array<std::string_view, 3> MAIN_TAB_NAMES{"Live View", "Fleet Status", "Diagnostics"};
inline constexpr std::array<TabAlias, 2> CONTROL_TAB_ALIASES{{{"Lab", "Settings"}, {"Tune", "Performance"}}};
// Separate from the sidebar's: "Fleet" is a sidebar tab of its own.
inline constexpr std::array<TabAlias, 1> MAIN_TAB_ALIASES{{{"Fleet", "Fleet Status"}}};
inline constexpr std::string_view DEFAULT_CONTROL_TAB = "Control";
inline constexpr std::string_view DEFAULT_MAIN_TAB = "Live View";

inline constexpr std::size_t GUI_EVENT_QUEUE_MAX = 256;
inline constexpr std::size_t GUI_EVENT_DRAIN_MAX = 120;
inline constexpr std::size_t GUI_LOG_QUEUE_MAX = 2000;
inline constexpr std::size_t GUI_LOG_DRAIN_MAX = 80;
inline constexpr std::size_t GUI_LOG_MAX_LINES = 1600;
inline constexpr std::size_t GUI_LOG_TRIM_BATCH = 200;
inline constexpr double GUI_LOG_TRIM_INTERVAL_SECONDS = 10.0;
inline constexpr std::size_t GUI_GRAPH_MAX_POINTS = 240;
inline constexpr double GUI_GRAPH_RENDER_INTERVAL_SECONDS = 2.0;

inline constexpr int FLEET_TILE_COLUMNS = 1;
inline constexpr std::array<std::string_view, 7> FLEET_TILE_KEYS{"name", "state", "temperature", "hashrate",
                                                                 "fan",  "clock", "shares"};

struct FleetDetailField {
    std::string_view label;
    std::string_view key;
};
inline constexpr std::array<FleetDetailField, 16> FLEET_DETAIL_FIELDS{{
    {"Connection", "connection"},
    {"Device", "device"},
    {"Address", "address"},
    {"Chip Avg / Max", "temperature"},
    {"Fan", "fan"},
    {"Hashrate", "hashrate"},
    {"Clock", "clock"},
    {"Accepted Shares", "accepted"},
    {"Rejected Shares", "rejected"},
    {"Found Blocks", "blocks"},
    {"Best Share", "best_share"},
    {"Trend", "trend"},
    {"Predicted", "predicted"},
    {"Last Command", "last_command"},
    {"Autotune", "autotune"},
    {"Updated", "updated"},
}};
// The text a fleet tile or detail variable starts with.
inline constexpr std::string_view FLEET_VALUE_PLACEHOLDER = "--";

inline constexpr std::array<std::string_view, 2> FLEET_CLOCK_CHOICES{"Shared", "Per Miner"};
inline constexpr std::string_view FLEET_EMPTY_CHOICE = "No miners saved";

inline constexpr std::array<std::string_view, 5> PSU_POWER_CHOICES{"65 W", "90 W", "100 W", "120 W", "140 W"};

// Placeholders until the vendor's real pages are confirmed.
inline constexpr std::string_view OFFICIAL_VUZIZO_FIRMWARE_URL = "https://vuzizo.example.com/firmware/nano3s";
inline constexpr std::string_view OFFICIAL_NANO3S_SOURCE_URL = "https://source.example.com/vuzizo/nano3s";

// A tab that exists for a remembered tab label: trimmed, mapped through `aliases`, then
// kept when it is one of `valid_names` (exact comparison), else `fallback`.
std::string restore_tab_name(std::string_view selected, std::span<const std::string_view> valid_names,
                             std::span<const TabAlias> aliases, std::string_view fallback);

}  // namespace quillmont::desktop
