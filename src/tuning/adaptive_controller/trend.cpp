// Chip temperature trend, prediction and the effective target of AdaptiveFanController.
// The trend is built to be quiet: a slope over a window of recent readings replaces the
// jumpy poll-to-poll slope once the window is long enough, small slopes are cut to zero
// before and after smoothing, and the result is bounded, so the fan holds still on noise.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api/records.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/adaptive_controller/learning_math.hpp"

namespace quillmont {

namespace {

constexpr std::size_t TREND_SAMPLE_CAPACITY = 120;
constexpr double SHORT_WINDOW_DAMPING = 0.05;
constexpr double RAW_TREND_LIMIT = 2.0;
constexpr double RAW_DEAD_ZONE = 0.2;
constexpr double TREND_SMOOTHING = 0.22;
constexpr double TREND_LIMIT = 1.5;
constexpr double TREND_DEAD_ZONE = 0.15;
constexpr double LEARNED_TARGET_FLOOR = 40.0;

double seconds_between(RecordTime from, RecordTime to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

double AdaptiveFanController::_estimate_chip_trend(const MinerStats& stats, const MinerStats* previous,
                                                   const AppSettings& settings) {
    _trend_samples.emplace_back(stats.timestamp, stats.chip_temp_avg);
    if (_trend_samples.size() > TREND_SAMPLE_CAPACITY) _trend_samples.pop_front();
    const double cutoff_seconds = std::max(180.0, settings.polling_interval * 36.0);
    // An entry stamped after the reading has a negative age and ends the removal.
    while (!_trend_samples.empty() && seconds_between(_trend_samples.front().first, stats.timestamp) > cutoff_seconds)
        _trend_samples.pop_front();

    if (previous == nullptr) return 0.0;
    const double elapsed_minutes = seconds_between(previous->timestamp, stats.timestamp) / 60.0;
    if (elapsed_minutes <= 0) return 0.0;
    double raw_trend = (stats.chip_temp_avg - previous->chip_temp_avg) / elapsed_minutes;

    const auto [first_time, first_temp] = _trend_samples.front();
    const double window_seconds = seconds_between(first_time, stats.timestamp);
    const double min_window_seconds = std::max(30.0, settings.polling_interval * 4.0);
    if (_trend_samples.size() >= 2 && window_seconds >= min_window_seconds)
        raw_trend = (stats.chip_temp_avg - first_temp) / (window_seconds / 60.0);
    else
        raw_trend *= SHORT_WINDOW_DAMPING;

    raw_trend = _clamp_float(raw_trend, -RAW_TREND_LIMIT, RAW_TREND_LIMIT);
    if (std::abs(raw_trend) < RAW_DEAD_ZONE) raw_trend = 0.0;
    _smoothed_trend = _ema(_smoothed_trend, raw_trend, TREND_SMOOTHING);
    const double trend = _clamp_float(*_smoothed_trend, -TREND_LIMIT, TREND_LIMIT);
    return std::abs(trend) < TREND_DEAD_ZONE ? 0.0 : trend;
}

double AdaptiveFanController::_predict_temperature(const MinerStats& stats, const AppSettings& settings,
                                                   double trend) const {
    const double horizon_minutes =
        std::max(0.25, std::min({0.75, store.state.thermal_inertia_minutes, settings.polling_interval * 6 / 60.0}));
    return stats.chip_temp_avg + trend * horizon_minutes;
}

double AdaptiveFanController::_effective_target_temperature(const AppSettings& settings,
                                                            std::optional<double> best_benchmark,
                                                            const FrequencyTempBenchmarkProfile* best_autotune) const {
    const double ceiling = settings.emergency_temperature - std::max(3.0, settings.deadband);
    if (settings.use_autotune_profile && best_autotune)
        return _clamp_float(best_autotune->target_temperature, LEARNED_TARGET_FLOOR, ceiling);
    if (settings.use_benchmark_target && best_benchmark)
        return _clamp_float(*best_benchmark, LEARNED_TARGET_FLOOR, ceiling);
    return settings.target_temperature;
}

}  // namespace quillmont
