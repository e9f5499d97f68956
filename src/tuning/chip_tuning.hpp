#pragma once
// The per-chip clock plan: one telemetry reading turned into a conservative proposal per
// chip (keep, one or two steps down, one step up) with the rule that decided. Clocks only:
// the chip voltage is carried for information. Pure functions over values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/device_limits.hpp"

namespace quillmont {

struct MinerStats;

// One chip's clock recommendation derived from live telemetry.
struct ChipClockRecommendation {
    ChipClockRecommendation(std::int64_t chip_index_, std::int64_t miner_index_, std::int64_t asic_index_,
                            int current_frequency_mhz_, int recommended_frequency_mhz_,
                            std::optional<double> temperature_c_, std::optional<double> temperature_delta_c_,
                            std::optional<double> voltage_mv_, std::optional<double> work_ratio_, std::string reason_)
        : chip_index(chip_index_),
          miner_index(miner_index_),
          asic_index(asic_index_),
          current_frequency_mhz(current_frequency_mhz_),
          recommended_frequency_mhz(recommended_frequency_mhz_),
          temperature_c(temperature_c_),
          temperature_delta_c(temperature_delta_c_),
          voltage_mv(voltage_mv_),
          work_ratio(work_ratio_),
          reason(std::move(reason_)) {}

    std::int64_t chip_index;
    std::int64_t miner_index;  // with asic_index, the address of per-chip clock commands
    std::int64_t asic_index;
    int current_frequency_mhz;      // clamped to the plan's bounds
    int recommended_frequency_mhz;  // clamped to the plan's bounds
    std::optional<double> temperature_c;
    std::optional<double> temperature_delta_c;  // against the plan's average temperature
    std::optional<double> voltage_mv;           // information only
    std::optional<double> work_ratio;           // matching work against the chips' average
    std::string reason;

    bool changed() const { return current_frequency_mhz != recommended_frequency_mhz; }
    bool operator==(const ChipClockRecommendation&) const = default;
};

// The recommended per-chip clock changes for one reading of one miner.
struct ChipClockPlan {
    ChipClockPlan(int base_frequency_mhz_, std::optional<double> average_temperature_c_,
                  std::vector<ChipClockRecommendation> recommendations_ = {})
        : base_frequency_mhz(base_frequency_mhz_),
          average_temperature_c(average_temperature_c_),
          recommendations(std::move(recommendations_)) {}

    int base_frequency_mhz;
    std::optional<double> average_temperature_c;
    std::vector<ChipClockRecommendation> recommendations;  // in the reading's chip order

    // The entries whose clock would change, in plan order.
    std::vector<ChipClockRecommendation> changed_recommendations() const;
    // By temperature (exactly 0 ranks -999 / 999); the earliest entry wins a tie.
    std::optional<ChipClockRecommendation> hottest_chip() const;
    std::optional<ChipClockRecommendation> coolest_chip() const;

    bool operator==(const ChipClockPlan&) const = default;
};

struct ChipClockPlanOptions {
    int step_mhz = 4;
    int min_frequency_mhz = MIN_TUNED_FREQUENCY_MHZ;
    int max_frequency_mhz = MAX_FREQUENCY_MHZ;
    double hot_delta_c = 4.0;
    double cool_delta_c = 5.0;
    double max_chip_temperature_c = 88.0;
    double low_work_ratio = 0.82;
};

// `base_frequency_mhz` absent or 0: the reading's clock table, else its live clock.
ChipClockPlan build_chip_clock_plan(const MinerStats& stats, std::optional<int> base_frequency_mhz = std::nullopt,
                                    const ChipClockPlanOptions& options = {});

// "Hot #3 72C | Cool #7 62C | Low work #12", or "--" without chips.
std::string summarize_chip_balance(const MinerStats& stats);

}  // namespace quillmont
