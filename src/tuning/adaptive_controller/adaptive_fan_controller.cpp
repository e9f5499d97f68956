/*
 * Turns one poll's reading into a fan percentage and paces the writes of what was learned. A
 * decision estimates trend and prediction, feeds the learning while the reading before is still at
 * hand, then derives the target from benchmark and autotune results. An emergency returns early;
 * otherwise the learned, hot and cool rules adjust a wanted fan in that order, and the result is
 * rounded, limited and passed through the hold against hunting. The write methods share one
 * period, counted from the store's last attempt, and a failed save is logged instead of reaching
 * the caller.
 */
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/file_errors.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"
#include "tuning/adaptive_controller/learning_math.hpp"
#include "tuning/temperature_thresholds.hpp"

namespace quillmont {

namespace {

constexpr double URGENT_MARGIN_C = 2.0;
constexpr double URGENT_TREND = 1.25;
// A rise between FLAT_TREND and this value is a middle ground: too steep to let the fan slow down,
// too gentle for the prediction alone to speed it up.
constexpr double PREDICTIVE_TREND = 0.35;
constexpr double FLAT_TREND = 0.05;
constexpr double LEARNED_BAND_SLACK = 1.0;

}  // namespace

Json ControllerDecision::field_map() const {
    Json j = Json::object();
    j["desired_fan"] = optional_json(desired_fan);
    j["state"] = state;
    j["reason"] = reason;
    j["learned_recommendation"] = optional_json(learned_recommendation);
    j["trend_c_per_minute"] = trend_c_per_minute;
    j["predicted_temperature"] = predicted_temperature;
    j["effective_target_temperature"] = effective_target_temperature;
    j["best_benchmark_temperature"] = optional_json(best_benchmark_temperature);
    j["best_autotune_profile"] = optional_json(best_autotune_profile);
    j["benchmark_status"] = benchmark_status;
    j["autotune_confidence"] = autotune_confidence;
    j["emergency"] = emergency;
    j["critical"] = critical;
    return j;
}

// The store is declared before clock_, so it receives its copy of the clock before the argument is
// moved from. Reversing the two members would hand the store an empty pointer.
AdaptiveFanController::AdaptiveFanController(std::filesystem::path learning_path, std::shared_ptr<const Clock> clock,
                                             std::shared_ptr<const platform::FileSystem> file_system)
    : store(std::move(learning_path), clock, std::move(file_system)), clock_(std::move(clock)) {}

// Defined here because the header only forward-declares MinerStats, and destroying the unique_ptr
// needs the complete type.
AdaptiveFanController::~AdaptiveFanController() = default;

void AdaptiveFanController::write_learning_now() { write_learning(LearningWrite::now); }

void AdaptiveFanController::write_learning_when_due() { write_learning(LearningWrite::when_due); }

void AdaptiveFanController::set_learning_write_phase(double fraction) {
    // The negated form also turns away NaN, which fails both comparisons. Zero may return as well,
    // since it would shift nothing.
    if (!(fraction > 0.0 && fraction < 1.0)) return;
    const auto early = std::chrono::duration_cast<MonoTime::duration>(
        std::chrono::duration<double>(fraction * LEARNING_WRITE_PERIOD_SECONDS));
    // Backdating the last attempt is what brings the write forward: a fraction of 0.25 moves it 15
    // s into the past, so the next write is due 15 s sooner. The attempt made then sets a new
    // start, so the shift does not repeat.
    store.count_write_period_from(store.last_write_attempt() - early);
}

void AdaptiveFanController::write_learning(LearningWrite when) {
    if (!store.changed()) return;
    // A failed write starts the period too: a broken disk is tried once a minute, not at
    // every poll.
    const std::chrono::duration<double> since_last = clock_->monotonic() - store.last_write_attempt();
    if (when == LearningWrite::when_due && since_last.count() < LEARNING_WRITE_PERIOD_SECONDS) return;
    try {
        store.save_changes();
        // A success ends the run of failures, so a later failure is logged again.
        save_failing_ = false;
    } catch (const std::exception& e) {
        // Learning is kept in memory and written by the next write that succeeds.
        // In the owner's words: the learning file's name and the system's reason.
        if (!save_failing_)
            get_logger().warning(Category{"warning"}, "could not save %s", file_error_text(store.path(), e));
        save_failing_ = true;
    }
}

ControllerDecision AdaptiveFanController::decide(const MinerStats& stats, const AppSettings& settings) {
    // The last reading stays where it is until this one replaces it below.
    const MinerStats* previous = _previous_stats.get();
    // The trend comes first because the prediction, the learning and the hold all build on it.
    const double trend = _estimate_chip_trend(stats, previous, settings);
    const double predicted = _predict_temperature(stats, settings, trend);
    const bool hashrate_ready = _hashrate_ready(stats, settings);
    _update_learning(stats, settings, trend, previous, hashrate_ready);
    // Assigning in place means a non-null `previous` now points at the new reading. Nothing below
    // may use it as the earlier one.
    if (_previous_stats) {
        *_previous_stats = stats;
    } else {
        _previous_stats = std::make_unique<MinerStats>(stats);
    }

    const auto best_benchmark = _best_benchmark_temperature(settings);
    // Points into the stored profiles, so it is fetched after the learning step and the profiles
    // must not change before its last use below.
    const FrequencyTempBenchmarkProfile* best_autotune = _best_frequency_profile(settings);
    const double effective_target = _effective_target_temperature(settings, best_benchmark, best_autotune);
    const std::string benchmark_status = _benchmark_status(settings, best_benchmark, stats, hashrate_ready);
    const int current_fan = _effective_current_fan(stats, settings);
    const std::optional<int> learned =
        settings.adaptive_learning_enabled ? _learned_recommendation(settings, effective_target) : std::nullopt;
    const bool critical = tmax_reaches_critical(stats.chip_temp_max, settings);

    // What both exits report is filled in before the emergency test, so an emergency decision
    // still carries the trend, target and benchmark values.
    ControllerDecision decision;
    decision.learned_recommendation = learned;
    decision.trend_c_per_minute = trend;
    decision.predicted_temperature = predicted;
    decision.effective_target_temperature = effective_target;
    decision.best_benchmark_temperature = best_benchmark;
    decision.benchmark_status = benchmark_status;
    decision.critical = critical;

    if (tmax_reaches_emergency(stats.chip_temp_max, settings)) {
        // The emergency fan goes out exactly as configured: no grid, no range, no hold.
        decision.desired_fan = settings.emergency_fan;
        decision.state = "Emergency";
        decision.reason = fmt::format("TMax {:.1f} C exceeded emergency threshold", stats.chip_temp_max);
        decision.emergency = true;
        decision.best_autotune_profile = _format_best_frequency_benchmark(best_autotune);
        decision.autotune_confidence = _autotune_confidence(best_autotune, settings);
        return decision;
    }

    // The hottest chip counts once it leads the average by more than the deadband. With an average
    // of 58, a maximum of 65 and a deadband of 2, control works with 63, which is hot for a target
    // of 60 (upper edge 62).
    const double control_temp = std::max(stats.chip_temp_avg, stats.chip_temp_max - settings.deadband);
    const double upper = effective_target + settings.deadband;
    const double lower = effective_target - settings.deadband;
    // The wanted fan stays a real until it is rounded: a reading far above the band asks
    // for more steps than an integer holds, and the range clamp brings it back.
    const double fan = current_fan;
    double wanted = fan;
    std::string state = "Holding";
    std::string reason = fmt::format("within {:.1f} C target band", effective_target);

    if (learned && control_temp >= lower - LEARNED_BAND_SLACK) {
        // The learned value can only raise the fan here; slowing down is left to the cool rule
        // below, one step at a time.
        wanted = std::max(fan, static_cast<double>(*learned));
        state = "Adaptive";
        reason = fmt::format("using learned {}% recommendation", *learned);
    }

    const bool actual_hot = control_temp > upper;
    const bool predictive_hot = predicted > upper && control_temp >= lower && trend >= PREDICTIVE_TREND;
    if (actual_hot || predictive_hot) {
        const double error = std::max(control_temp - upper, predicted - upper);
        // A purely predicted overshoot always moves one step.
        const double steps = actual_hot ? std::max(1.0, std::ceil(error / std::max(settings.deadband, 1.0))) : 1.0;
        wanted = std::max(wanted, fan + steps * settings.fan_step);
        state = "Predictive cooling";
        reason = fmt::format("chip trend predicts {:.1f} C", predicted);
    } else if (control_temp < lower && predicted < lower && trend <= FLAT_TREND) {
        // Runs only when reading, prediction and trend agree. Taking the minimum also overrides a
        // learned raise made just below the band.
        wanted = std::min(wanted, fan - settings.fan_step);
        state = "Noise reduction";
        reason = "chip temperature below target band";
    }

    // The limits are applied after the rounding, so a minimum or maximum that is not a multiple of
    // the step still holds.
    int desired = _clamp(round_to_step(wanted, settings.fan_step), settings.minimum_fan, settings.maximum_fan);
    desired = _apply_anti_hunting(current_fan, desired, stats, settings, trend, effective_target);

    decision.desired_fan = desired;
    decision.state = std::move(state);
    decision.reason = std::move(reason);
    decision.best_autotune_profile = _format_best_frequency_benchmark(best_autotune);
    decision.autotune_confidence = _autotune_confidence(best_autotune, settings);
    return decision;
}

// Slows down reversals by comparing the wanted fan with the time since the last change. Lowering
// waits for the long hold, while raising waits at most one polling interval, because heat is the
// costlier mistake.
int AdaptiveFanController::_apply_anti_hunting(int current_fan, int desired, const MinerStats& stats,
                                               const AppSettings& settings, double trend,
                                               double target_temperature) const {
    if (desired == current_fan) return desired;
    // Three polls, but at least 90 s: polling every 20 s holds for 90 s, every 40 s for 120 s.
    const double hold_seconds = std::max(90.0, settings.polling_interval * 3.0);
    // Without a recorded change there is nothing to measure from, so the first one passes at once.
    if (!_last_fan_change_at) return desired;
    const double elapsed = seconds_since(*_last_fan_change_at);
    const bool urgent =
        stats.chip_temp_max >= settings.emergency_temperature - URGENT_MARGIN_C || trend >= URGENT_TREND;
    // Rising at or above the target is enough to skip the short wait, even when the trend is too
    // mild to be urgent.
    const bool heating_to_hot = trend > 0 && stats.chip_temp_avg >= target_temperature;
    if (elapsed < hold_seconds && desired < current_fan) return current_fan;
    if (elapsed < settings.polling_interval && desired > current_fan && !urgent && !heating_to_hot) return current_fan;
    return desired;
}

}  // namespace quillmont
