/*
 * Judges single readings for the settle and sample phases of an autotune point. The stability test
 * combines the reading with the trend from its decision, StableRun turns the successive answers
 * into a duration, and the error test tells when sampling should end. The run's start time is the
 * only state kept here.
 */
#include "controller/autotune_phases.hpp"

#include <chrono>
#include <cmath>

#include "api/records.hpp"
#include "controller/autotune_fan_control.hpp"
#include "controller/connection_tracker.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

bool autotune_point_is_stable(const MinerStats& stats, const ControllerDecision& decision, const AutoTunePoint& point,
                              const AppSettings& settings) {
    // Temperatures are not even looked at until the hashrate is ready.
    if (!_hashrate_ready(stats, settings)) return false;
    const double control = autotune_control_temperature(stats, settings);
    const double trend = decision.trend_c_per_minute;
    const bool in_band = std::fabs(control - point.target_temperature) <= settings.deadband;
    // With a target of 60 and a deadband of 2, a control temperature of 61.5 passes at a trend of
    // 0.5 but not at 0.7.
    if (in_band && std::fabs(trend) <= AUTOTUNE_STABLE_TREND_C_PER_MINUTE) return true;
    // The fan is at its floor and the chips stay below the target: nothing can bring them
    // closer, so waiting longer would only burn settle time. Any falling trend passes.
    return stats.fan_percent && *stats.fan_percent <= settings.minimum_fan && control < point.target_temperature &&
           trend <= AUTOTUNE_FLOOR_TREND_C_PER_MINUTE;
}

std::optional<double> StableRun::observe(bool stable, MonoTime now) {
    if (!stable) {
        stable_since_.reset();
        return std::nullopt;
    }
    // Only the first stable reading sets the start, so it reports 0.0 seconds, which differs from
    // the empty result of an unstable one.
    if (!stable_since_) stable_since_ = now;
    return std::chrono::duration<double>(now - *stable_since_).count();
}

bool autotune_hash_error_exceeded(const MinerStats& stats, std::size_t collected, const AppSettings& settings) {
    return collected >= AUTOTUNE_MIN_SAMPLES_FOR_ERROR_LIMIT && stats.hash_error_percent &&
           *stats.hash_error_percent > settings.max_benchmark_error_percent;
}

}  // namespace quillmont
