#pragma once
// The recorded Nano 3S "estats" reply cooled below every alarm and holding the 432 MHz table
// an autotune sweep asks for, so a sweep against it settles quietly.

#include <stdexcept>
#include <string>

#include "support/test_paths.hpp"

namespace quillmont::test {

inline std::string cool_nano3s_stats() {
    std::string stats = read_text(data_path("nano3s-stats.json"));
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = stats.find(from);
        if (at == std::string::npos) throw std::logic_error("the recorded reply lacks " + from);
        stats.replace(at, from.size(), to);
    };
    replace("SF0[420 438 459 480]", "SF0[432 432 432 432]");
    replace("TMax[96] TAvg[90]", "TMax[81] TAvg[79]");
    replace("MTmax[96] MTavg[90]", "MTmax[81] MTavg[79]");
    replace("Freq[450.95]", "Freq[432.00]");
    return stats;
}

}  // namespace quillmont::test
