#pragma once
// The Help tab's topics and the rule their body texts re-wrap by. Constant data and pure
// functions: any thread.

#include <array>
#include <string_view>

#include "desktop/shell/appearance.hpp"

namespace quillmont::desktop {

struct HelpTopic {
    std::string_view title;
    std::string_view body;
};

// In the order the tab shows them, one card each.
inline constexpr std::array<HelpTopic, 10> HELP_TOPICS{{
    {"Quick Start",
     "Enter the miner IP, connect, confirm live chip temps and hashrate, then leave Dry Run off only when you are "
     "ready for the app to send fan, LED, speaker, or frequency commands."},
    {"Control",
     "Target and deadband steer the fan around chip average and chip maximum. The controller ignores exhaust "
     "temperature for fan decisions."},
    {"Performance",
     "Autotune tests curated frequency and temperature points, waits for the miner to stabilize, then chooses the "
     "best verified hashrate profile."},
    {"Hashrate Priority",
     "On Quillmont OS, this selects High work mode and direct board-rail control so a fixed heater-power target "
     "does not override the saved performance tune. Thermal, input-power, and bad-work protection stays active."},
    {"Dual / Weighted Mining",
     "Failover uses the first healthy pool. Dual / Weighted Mining keeps configured pools active and divides new "
     "work by Pool Work Weight. Equal weights split work evenly; 1 and 9 send about 10% and 90%."},
    {"Safety",
     "Startup guard protects reboot ramp-up. Watchdog risk rises from hot chips, fast heating, missed polls, high "
     "DH error, or failed write commands."},
    {"Alerts",
     "Visual Events use the miner LED for fast feedback: blue for accepted shares, red for rejected shares, and "
     "green celebrations for found blocks. Discord can separately send status, fan, safety, share, block, and "
     "hashrate-summary messages."},
    {"Shares And Blocks",
     "Accepted shares prove pool work is flowing. Found Blocks is separate. Mean Block ETA is a probability "
     "estimate, not a countdown."},
    {"Display Size",
     "Use Settings > UI Size to choose Compact, Comfortable, or Large. Control tabs and the dashboard scroll "
     "independently on smaller screens."},
    {"Fleet Mode",
     "Fleet Mode stores multiple Vuzizo profiles, reports fleet health, and can run shared or per-miner clock "
     "settings."},
}};

// The body wrap length, in units, until the tab's first resize: the sidebar less its margins.
int initial_help_wrap(const SizeProfile& profile);
// The body wrap length, in units, once the tab's frame is `frame_width_px` pixels wide;
// never below 260.
int help_wrap_for_width(int frame_width_px);

}  // namespace quillmont::desktop
