#pragma once
// The recorded Nano 3S "estats" reply cooled below every alarm and holding the 432 MHz table
// an autotune sweep asks for, so a sweep against it settles quietly; and the same reply at
// another clock and hottest chip.

#include <stdexcept>
#include <string>

#include "support/test_paths.hpp"

namespace quillmont::test {

namespace detail {

inline void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("the recorded reply lacks " + from);
    text.replace(at, from.size(), to);
}

}  // namespace detail

inline std::string cool_nano3s_stats() {
    std::string stats = read_text(data_path("nano3s-stats.json"));
    detail::replace_once(stats, "SF0[420 438 459 480]", "SF0[432 432 432 432]");
    detail::replace_once(stats, "TMax[96] TAvg[90]", "TMax[81] TAvg[79]");
    detail::replace_once(stats, "MTmax[96] MTavg[90]", "MTmax[81] MTavg[79]");
    detail::replace_once(stats, "Freq[450.95]", "Freq[432.00]");
    return stats;
}

// The cooled reply running all four domains at `mhz`, its hottest chip at `tmax` C.
inline std::string nano3s_stats_at(int mhz, int tmax) {
    std::string stats = cool_nano3s_stats();
    const std::string clock = std::to_string(mhz);
    detail::replace_once(stats, "SF0[432 432 432 432]", "SF0[" + clock + " " + clock + " " + clock + " " + clock + "]");
    detail::replace_once(stats, "TMax[81] TAvg[79]", "TMax[" + std::to_string(tmax) + "] TAvg[79]");
    detail::replace_once(stats, "MTmax[81] MTavg[79]", "MTmax[" + std::to_string(tmax) + "] MTavg[79]");
    detail::replace_once(stats, "Freq[432.00]", "Freq[" + clock + ".00]");
    return stats;
}

}  // namespace quillmont::test
