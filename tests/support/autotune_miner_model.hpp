#pragma once
// A miner for the autotune tests, as a model the fake client reads from, and the one-point
// sweep those tests run.

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/records.hpp"
#include "foundation/settings.hpp"

namespace quillmont::test {

// The PLL table of a miner whose four domains all run `mhz`.
inline std::string sf0_table(int mhz) { return fmt::format("{0} {0} {0} {0}", mhz); }

// A miner that runs the clock it was last given and the fan it was last set to, at the
// temperatures and rates a test chooses.
struct MinerModel {
    double tavg = 79.0;
    double tmax = 81.0;
    std::optional<std::int64_t> fan = 50;
    std::optional<double> hashrate = 6.2;
    std::optional<double> hash_error = 1.0;
    int clock_mhz = 420;
    bool follows_clock = true;
    bool follows_fan = true;

    MinerStats reading() const {
        MinerStats stats(tavg, tmax);
        stats.fan_percent = fan;
        stats.hashrate_ths = hashrate;
        stats.hash_error_percent = hash_error;
        stats.frequency_mhz = clock_mhz;
        stats.frequency_profile = sf0_table(clock_mhz);
        return stats;
    }
};

// One point, 432 MHz at 80 C, with one-minute phases.
inline AppSettings one_point_settings() {
    AppSettings settings;
    settings.miner_ip = "127.0.0.1";
    settings.autotune_frequency_candidates = "432";
    settings.autotune_temperature_targets = "80";
    settings.autotune_settle_minutes = 1;
    settings.autotune_sample_minutes = 1;
    return settings;
}

}  // namespace quillmont::test
