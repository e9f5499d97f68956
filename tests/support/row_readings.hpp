#pragma once
// Readings of every kind a fleet row tells apart: nothing but the temperatures; the display
// hashrate from the 5 s rate; the live rate; only the reported rate; and zeros and an empty
// clock table, which are values, not absences.

#include <vector>

#include "api/records.hpp"

namespace quillmont::test {

inline std::vector<MinerStats> row_readings() {
    std::vector<MinerStats> out;
    out.emplace_back(55.0, 58.5);
    MinerStats display(71.5, 74.0);
    display.fan_percent = 40;
    display.hashrate_ths = 5.9;
    display.hashrate_live_ths = 0.0;
    display.hashrate_5s_ths = 6.1;
    display.frequency_mhz = 432.0;
    display.frequency_profile = "432/432/432/432";
    display.accepted_shares = 120;
    display.rejected_shares = 2;
    display.best_share = 123456.0;
    out.push_back(display);
    MinerStats live(70.0, 73.0);
    live.hashrate_ths = 5.8;
    live.hashrate_live_ths = 6.3;
    out.push_back(live);
    MinerStats reported(69.0, 72.0);
    reported.hashrate_ths = 5.2;
    out.push_back(reported);
    MinerStats zeros(61.0, 66.0);
    zeros.fan_percent = 0;
    zeros.hashrate_ths = 0.0;
    zeros.frequency_profile = "";
    zeros.accepted_shares = 0;
    zeros.found_blocks = 1;
    zeros.best_share = 0.0;
    out.push_back(zeros);
    return out;
}

}  // namespace quillmont::test
