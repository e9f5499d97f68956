/*
 * Works out the fan percentage for a reading of an autotune point, wraps it in a decision record
 * and picks the command to issue. The target rule moves the current fan by whole fan steps
 * according to how far the control temperature lies from the target. The decision then adds the
 * trend, a short prediction and the emergency and critical flags. Nothing is remembered between
 * calls: the previous reading and the last request arrive as arguments. The emergency test runs in
 * both the target rule and the decision, so the decision carries the emergency fan whatever
 * desired_fan it was given.
 */
#include "controller/autotune_fan_control.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "api/records.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/learning_math.hpp"
#include "tuning/temperature_thresholds.hpp"

namespace quillmont {

namespace {

// The larger of `minimum` and the smaller of `maximum` and `value`.
std::int64_t clamp_fan(std::int64_t value, std::int64_t minimum, std::int64_t maximum) {
    // The maximum is applied first, so the minimum wins if the two limits ever cross; std::clamp
    // would be undefined for such limits.
    return std::max(minimum, std::min(maximum, value));
}

int fan_within_limits(std::int64_t fan, const AppSettings& settings) {
    // Clamping happens in 64 bits before the cast, so a huge value ends at the limit instead of
    // being cut to some other int.
    return static_cast<int>(clamp_fan(fan, settings.minimum_fan, settings.maximum_fan));
}

int step_count(double error, double divisor) {
    // At least one step, even for a tiny error. Raising the divisor to 1 prevents a division by
    // zero with a zero deadband. In the default rounding mode halves go to the even number: 2.5
    // gives 2 steps, 3.5 gives 4.
    return static_cast<int>(std::max(1.0, std::nearbyint(std::fabs(error) / std::max(divisor, 1.0))));
}

}  // namespace

int effective_autotune_fan(const MinerStats& stats, const std::optional<int>& last_requested_fan,
                           const AppSettings& settings) {
    // A reported 0 is treated like a missing value and falls through to the last request.
    if (stats.fan_percent && *stats.fan_percent > 0) return fan_within_limits(*stats.fan_percent, settings);
    if (last_requested_fan) return fan_within_limits(*last_requested_fan, settings);
    return settings.minimum_fan;
}

double autotune_control_temperature(const MinerStats& stats, const AppSettings& settings) {
    // With a deadband of 3, an average of 60 and a hottest chip of 70, the result is 67: one hot
    // chip can drive the fan although the average looks fine.
    return std::max(stats.chip_temp_avg, stats.chip_temp_max - settings.deadband);
}

int autotune_fan_target(const MinerStats& stats, double target_temperature, int current_fan,
                        const AppSettings& settings) {
    // Not on the grid and not held to the maximum: the emergency fan is what it says.
    if (tmax_reaches_emergency(stats.chip_temp_max, settings)) return settings.emergency_fan;
    // For a target of 60, a deadband of 2 and a fan step of 5: a control temperature of 66 gives 6
    // / 2 = 3 steps, so 50 becomes 65. At 54 the divisor is 3, which gives 2 steps, so 50 becomes
    // 40. Within 2 degrees either way no step is taken.
    const double error = autotune_control_temperature(stats, settings) - target_temperature;
    const double deadband = settings.deadband;
    std::int64_t fan = current_fan;
    if (error > deadband) {
        fan += static_cast<std::int64_t>(step_count(error, deadband)) * settings.fan_step;
    } else if (error < -deadband) {
        // Cooling down takes smaller steps than warming up for the same distance.
        fan -= static_cast<std::int64_t>(step_count(error, 1.5 * deadband)) * settings.fan_step;
    }
    // Rounding comes before the limits, so a limit that is not a multiple of the step is still
    // respected.
    return fan_within_limits(round_to_step(static_cast<double>(fan), settings.fan_step), settings);
}

double instant_trend(const MinerStats& stats, const MinerStats* previous) {
    if (!previous) return 0.0;
    const double minutes = std::chrono::duration<double>(stats.timestamp - previous->timestamp).count() / 60.0;
    // The negated comparison also rejects NaN, besides equal timestamps and ones that run
    // backwards.
    if (!(minutes > 0.0)) return 0.0;
    const double trend = (stats.chip_temp_avg - previous->chip_temp_avg) / minutes;
    // Two readings close together exaggerate noise: 2 degrees in 10 seconds would be 12 per minute
    // and is held to 3.
    return std::clamp(trend, -AUTOTUNE_TREND_LIMIT_C_PER_MINUTE, AUTOTUNE_TREND_LIMIT_C_PER_MINUTE);
}

ControllerDecision autotune_decision(const MinerStats& stats, const AutoTunePoint& point, const MinerStats* previous,
                                     const std::string& phase, int desired_fan, const AppSettings& settings,
                                     const AutoTuneDecisionContext& context) {
    const double trend = instant_trend(stats, previous);
    const double tmax = stats.chip_temp_max;
    const bool emergency = tmax_reaches_emergency(tmax, settings);
    ControllerDecision decision;
    decision.desired_fan = emergency ? settings.emergency_fan : desired_fan;
    decision.state = emergency ? std::string("Autotune emergency") : "Autotune " + phase;
    decision.reason = emergency ? fmt::format("TMax {:.1f} C exceeded emergency threshold", tmax)
                                : fmt::format("{} MHz aiming for {:.0f} C during {}", point.base_mhz,
                                              point.target_temperature, phase);
    decision.learned_recommendation = std::nullopt;
    decision.trend_c_per_minute = trend;
    // An average of 60 rising by 2 per minute predicts 61.5.
    decision.predicted_temperature = stats.chip_temp_avg + AUTOTUNE_PREDICTION_MINUTES * trend;
    decision.effective_target_temperature = point.target_temperature;
    decision.best_benchmark_temperature = context.best_benchmark_temperature;
    // The placeholder is not copied, so the field keeps its default when there is no best profile.
    if (context.best_summary != "--") decision.best_autotune_profile = context.best_summary;
    decision.benchmark_status = context.status_message;
    decision.autotune_confidence = context.autotune_confidence;
    decision.emergency = emergency;
    decision.critical = tmax_reaches_critical(tmax, settings);
    return decision;
}

AutoTuneFanAction autotune_fan_action(int guarded_fan, const std::optional<std::int64_t>& reported_fan,
                                      const std::optional<int>& last_requested_fan, bool request_settling,
                                      bool dry_run) {
    // A miner already at the target needs no command. While a request is settling the remembered
    // request is left alone; otherwise it is brought in line with the report.
    if (reported_fan && *reported_fan == guarded_fan)
        return request_settling ? AutoTuneFanAction::none : AutoTuneFanAction::sync_request;
    // The same request is not repeated, whatever the miner now reports.
    if (last_requested_fan == guarded_fan) return AutoTuneFanAction::none;
    return dry_run ? AutoTuneFanAction::dry_run : AutoTuneFanAction::send;
}

}  // namespace quillmont
