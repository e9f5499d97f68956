#pragma once
// The autotune sweep model: the grid of points (base clock and chip-temperature target),
// the result of one benchmarked point, the summary of a point's readings, the verdict on
// it, the ranking of a sweep's results and the check of the miner's SF0 clock table.
// Pure functions without state; the runner calls them on its control service's thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"

namespace quillmont {

struct MinerStats;

inline constexpr const char* AUTOTUNE_ACCEPTED = "accepted";
inline constexpr const char* AUTOTUNE_REJECTED = "rejected";
inline constexpr const char* AUTOTUNE_PASSED = "passed";
inline constexpr const char* AUTOTUNE_SETTLE_EMERGENCY = "emergency temperature during settle";

// "432@80.0": the decimal clock, "@", the target with one decimal (halves to even on the
// exact binary value, so 72.25 gives 72.2).
std::string autotune_key(int base_mhz, double target_temperature);

struct AutoTunePoint {
    int base_mhz = 0;
    double target_temperature = 0.0;

    std::string key() const { return autotune_key(base_mhz, target_temperature); }
    bool operator==(const AutoTunePoint&) const = default;
};

// What one benchmarked point measured and concluded: the fields a result and the profile
// stored from it share, declared once so that the two convert by name.
struct AutoTuneOutcome {
    int base_mhz = 0;
    double target_temperature = 0.0;
    std::string status;
    std::string reason;
    int samples = 0;
    double duration_seconds = 0.0;
    std::optional<double> avg_hashrate_ths;
    std::optional<double> median_hashrate_ths;
    std::optional<double> avg_hash_error_percent;
    std::optional<double> avg_chip_temp_avg;
    std::optional<double> avg_chip_temp_max;
    std::optional<double> avg_fan_percent;
    std::optional<double> avg_power_w;
    std::optional<double> frequency_mhz;
    std::optional<std::string> frequency_profile;
    std::string updated_at;
    std::optional<std::string> expected_frequency_profile;
    bool profile_verified = false;
    int profile_mismatch_count = 0;

    bool operator==(const AutoTuneOutcome&) const = default;
};

// Whether the point was given up because its chips reached the emergency temperature while
// it settled: the sweep was cut short there, so the result measured nothing of the point.
inline bool rejected_for_emergency(const AutoTuneOutcome& outcome) {
    return outcome.status == AUTOTUNE_REJECTED && outcome.reason == AUTOTUNE_SETTLE_EMERGENCY;
}

// One benchmarked point. The first sixteen fields are given by whoever builds it.
struct AutoTuneResult : AutoTuneOutcome {
    bool accepted() const { return status == AUTOTUNE_ACCEPTED; }
    std::string key() const { return autotune_key(base_mhz, target_temperature); }
    bool operator==(const AutoTuneResult&) const = default;
};

// Now in UTC, whole seconds, with a trailing Z (2026-01-05T14:03:27Z).
std::string utc_now_text(const Clock& clock = *system_clock_instance());

// Mean of the values; absent for an empty list.
std::optional<double> average(const std::vector<double>& values);

// Every clock with every target, clocks as the outer loop, each list in its order.
// Passes on the list parsers' std::invalid_argument (the clock list is read first).
std::vector<AutoTunePoint> build_points(std::string_view frequencies, std::string_view temperatures);

// Condenses a point's readings (in the order they were taken) into a result.
AutoTuneResult summarize_samples(const AutoTunePoint& point, const std::string& status, const std::string& reason,
                                 const std::vector<MinerStats>& samples, double duration_seconds,
                                 const std::optional<std::string>& expected_frequency_profile = std::nullopt,
                                 int profile_mismatch_count = 0, const Clock& clock = *system_clock_instance());

// An "accepted" ("passed") or "rejected" copy of the result, judged by the health limits.
AutoTuneResult classify_result(const AutoTuneResult& result, double ready_hashrate_ths, double max_hash_error_percent,
                               double emergency_temperature);

// 0.7 x median + 0.3 x mean when both exist, else whichever is present and not zero.
double autotune_hashrate_score(const std::optional<double>& median_hashrate_ths,
                               const std::optional<double>& avg_hashrate_ths);
inline double result_hashrate_score(const AutoTuneResult& result) {
    return autotune_hashrate_score(result.median_hashrate_ths, result.avg_hashrate_ths);
}

// The best eligible result of the list (pointing into it), or null.
const AutoTuneResult* select_best_result(const std::vector<AutoTuneResult>& results, double max_hash_error_percent,
                                         double emergency_temperature);

// "432 MHz @ 80 C: 6.120 TH/s, DH 1.50%, avg 78.2 C, fan 64%" with the SF0 part when
// known; "--" for no result.
std::string format_result_summary(const AutoTuneResult* result);
std::string format_result_summary(const AutoTuneOutcome& result);

// The first clock of an SF0 text (blanks and commas separate), cut toward zero.
std::optional<int> frequency_profile_base_mhz(const std::optional<std::string>& profile);
// Whether an SF0 text belongs to `base_mhz`; a present text without a readable first
// clock counts as a match, an absent one does not.
bool frequency_profile_matches_base(const std::optional<std::string>& profile, int base_mhz, int tolerance_mhz = 2);

}  // namespace quillmont
