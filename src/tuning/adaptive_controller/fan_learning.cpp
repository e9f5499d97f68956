/*
 * Learns how the chips respond to the fan. A reading accepted by _update_learning is credited to
 * the fan setting taken to be in effect, smoothed into that setting's FanProfile, passed to the
 * temperature benchmark and used to follow the room temperature. record_fan_command opens a
 * pending transition when the percentage changes, and a later reading closes it once it is old
 * enough, which yields the cooling per percent of fan. _learned_recommendation then searches the
 * profiles. The time of the last command is shared state: it decides both which setting gets the
 * credit and whether a reading counts as stable.
 */
#include "tuning/adaptive_controller/fan_learning.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/adaptive_controller/learning_math.hpp"

namespace quillmont {

namespace {

constexpr double STABLE_TREND_LIMIT = 0.35;
constexpr double RATE_THRESHOLD = 0.05;
constexpr double ROOM_WEIGHT = 0.1;
constexpr double EFFECTIVENESS_WEIGHT = 0.25;
constexpr double INERTIA_CAP_MINUTES = 10.0;
constexpr double INERTIA_WEIGHT = 0.12;
constexpr int RECOMMENDATION_MIN_SAMPLES = 3;

// A real rounded to `decimals` places the way the file shows it: the nearest decimal of
// that precision to the exact binary value, a tie going to the even digit.
double round_decimals(double value, int decimals) {
    return parse_real(fmt::format("{:.{}f}", value, decimals)).value_or(value);
}

FanProfile new_profile(int fan_percent) {
    FanProfile profile;
    profile.fan_percent = fan_percent;
    return profile;
}

}  // namespace

double _fan_command_settle_seconds(const AppSettings& settings) {
    // Polling every 5 s gives 20 s; polling every 2 s is lifted to 10 s and every 30 s is cut to
    // 60 s.
    return std::max(10.0, std::min(60.0, 4.0 * settings.polling_interval));
}

double fan_quiet_seconds(const AppSettings& settings) { return std::max(90.0, 3.0 * settings.polling_interval); }

double minimum_transition_minutes(const AppSettings& settings) {
    // Polling every 45 s gives 1.5 minutes; at 30 s or less the floor of one minute holds. That
    // floor also keeps the division by elapsed time in _complete_pending_transition away from
    // zero.
    return std::max(1.0, 2.0 * settings.polling_interval / 60.0);
}

// Temperatures are blended in only from stable readings, since a reading taken during a change
// says little about where this setting settles. Hashrate and room temperature are taken whenever
// present. A trend within 0.05 of zero touches neither rate, and cooling is stored as a positive
// number.
void FanProfile::update(const MinerStats& stats, double trend, bool stable, const Clock& clock) {
    samples = count_up(samples);
    updated_at = _utc_now_text(clock);
    if (stable) {
        stable_temperature = _ema(stable_temperature, stats.chip_temp_avg);
        stable_tmax = _ema(stable_tmax, stats.chip_temp_max);
    }
    if (stats.hashrate_ths) hashrate_ths = _ema(hashrate_ths, *stats.hashrate_ths);
    if (stats.exhaust_temperature) room_temperature = _ema(room_temperature, *stats.exhaust_temperature);
    if (trend > RATE_THRESHOLD)
        heating_rate = _ema(heating_rate, trend);
    else if (trend < -RATE_THRESHOLD)
        cooling_rate = _ema(cooling_rate, std::abs(trend));
}

double AdaptiveFanController::seconds_since(WallTime moment) const {
    return std::chrono::duration<double>(clock_->now() - moment).count();
}

// Repeating the same percentage restarts the settle and quiet periods but opens no transition.
// Without stats, or without an earlier command, there is no starting point to measure from, so
// only the command itself is recorded.
void AdaptiveFanController::record_fan_command(int fan_percent, const MinerStats* stats) {
    const WallTime now = clock_->now();
    const auto previous = _last_commanded_fan;
    _last_commanded_fan = fan_percent;
    _last_fan_change_at = now;
    if (stats != nullptr && previous && *previous != fan_percent) {
        // A transition still open is dropped without a record: its response would mix
        // two changes.
        _pending_transition = PendingTransition{*previous, fan_percent, stats->chip_temp_avg, stats->chip_temp_max,
                                                std::chrono::floor<std::chrono::microseconds>(now)};
    }
}

bool AdaptiveFanController::_fan_has_been_stable(const AppSettings& settings) const {
    if (!_last_fan_change_at) return true;
    return seconds_since(*_last_fan_change_at) >= fan_quiet_seconds(settings);
}

int AdaptiveFanController::_effective_current_fan(const MinerStats& stats, const AppSettings& settings) const {
    // Right after a command the miner may still report the old speed.
    if (_last_commanded_fan && _last_fan_change_at &&
        seconds_since(*_last_fan_change_at) < _fan_command_settle_seconds(settings))
        return _clamp(*_last_commanded_fan, settings.minimum_fan, settings.maximum_fan);
    // A reported speed of 0 is treated like a missing one, so the last command is used instead,
    // and the minimum only when there was no command either.
    if (stats.fan_percent && *stats.fan_percent > 0)
        return _clamp(clamp_to_int(*stats.fan_percent), settings.minimum_fan, settings.maximum_fan);
    if (_last_commanded_fan) return *_last_commanded_fan;
    return settings.minimum_fan;
}

void AdaptiveFanController::_update_learning(const MinerStats& stats, const AppSettings& settings, double trend,
                                             const MinerStats* previous, bool hashrate_ready) {
    if (!settings.adaptive_learning_enabled || !hashrate_ready) return;
    // Every step past the gate changes the state: the profile counts one more sample.
    store.mark_changed();
    const int current = _effective_current_fan(stats, settings);
    FanProfile& profile = store.state.profiles.find_or_insert(current, [current] { return new_profile(current); });
    // Both conditions are needed: a flat trend soon after a command may just mean that the chips
    // have not answered yet.
    const bool stable = std::abs(trend) <= STABLE_TREND_LIMIT && _fan_has_been_stable(settings);
    profile.update(stats, trend, stable, *clock_);
    _update_temperature_benchmark(stats, settings, previous, current, stable, trend);

    if (previous != nullptr && stats.exhaust_temperature && previous->exhaust_temperature) {
        const double elapsed_minutes =
            std::chrono::duration<double>(stats.timestamp - previous->timestamp).count() / 60.0;
        // Two readings with the same or a reversed timestamp give no usable rate and would divide
        // by zero or flip the sign.
        if (elapsed_minutes > 0) {
            const double room_trend = (*stats.exhaust_temperature - *previous->exhaust_temperature) / elapsed_minutes;
            store.state.room_trend_c_per_minute = _ema(store.state.room_trend_c_per_minute, room_trend, ROOM_WEIGHT);
            store.state.room_temperature = _ema(store.state.room_temperature, *stats.exhaust_temperature, ROOM_WEIGHT);
        }
    }
    _complete_pending_transition(stats, settings);
    if (!writes_deferred_) write_learning(LearningWrite::when_due);
}

void AdaptiveFanController::_complete_pending_transition(const MinerStats& stats, const AppSettings& settings) {
    if (!_pending_transition) return;
    const PendingTransition& pending = *_pending_transition;
    const double elapsed = seconds_since(pending.started_at) / 60.0;
    // Too early to judge: the transition stays open and the next accepted reading tries again.
    if (elapsed < minimum_transition_minutes(settings)) return;
    const double delta = stats.chip_temp_avg - pending.from_temp;
    const int fan_delta = pending.to_fan - pending.from_fan;
    const double response = delta / elapsed;
    Json effectiveness = nullptr;
    if (fan_delta != 0) {
        // The minus sign makes useful cooling positive. Going from 60 to 70 percent while the
        // chips fall from 65 to 62 degrees in 2 minutes gives a response of -1.5 and a value of
        // 0.15 degrees per minute per percent.
        const double value = -response / fan_delta;
        effectiveness = value;
        FanProfile& target =
            store.state.profiles.find_or_insert(pending.to_fan, [&] { return new_profile(pending.to_fan); });
        target.effectiveness = _ema(target.effectiveness, value, EFFECTIVENESS_WEIGHT);
    }
    Json record = Json::object();
    record["from_fan"] = pending.from_fan;
    record["to_fan"] = pending.to_fan;
    record["from_temp"] = pending.from_temp;
    record["from_tmax"] = pending.from_tmax;
    record["started_at"] = format_record_time(pending.started_at);
    record["to_temp"] = stats.chip_temp_avg;
    record["to_tmax"] = stats.chip_temp_max;
    record["elapsed_minutes"] = round_decimals(elapsed, 3);
    record["response_c_per_minute"] = round_decimals(response, 4);
    record["effectiveness_c_per_minute_per_percent"] = std::move(effectiveness);
    record["completed_at"] = _utc_now_text(*clock_);
    store.state.transitions.push_back(record);
    // The cap keeps one transition that was closed late from dominating: 45 minutes counts as 10.
    // With an old value of 2 and 3 minutes elapsed the result is 2.12.
    store.state.thermal_inertia_minutes =
        _ema(store.state.thermal_inertia_minutes, std::min(elapsed, INERTIA_CAP_MINUTES), INERTIA_WEIGHT);
    // Must stay last, because `pending` refers to the object destroyed here.
    _pending_transition.reset();
}

std::optional<int> AdaptiveFanController::_learned_recommendation(const AppSettings& settings,
                                                                  double target_temperature) const {
    // With a target of 65 and a deadband of 2, settings that settled at 67 or below qualify. If 40
    // percent settled at 68, 50 at 66 and 60 at 62, the answer is 50.
    const double upper = target_temperature + settings.deadband;
    const FanProfile* best = nullptr;
    for (const auto& [fan, p] : store.state.profiles) {
        if (p.samples < RECOMMENDATION_MIN_SAMPLES || !p.stable_temperature || *p.stable_temperature > upper) continue;
        // Loaded profiles carry their own fan_percent, which is not compared with their map key,
        // so two entries can name the same percentage; the one with more samples then wins.
        if (best == nullptr || p.fan_percent < best->fan_percent ||
            (p.fan_percent == best->fan_percent && p.samples > best->samples))
            best = &p;
    }
    if (best == nullptr) return std::nullopt;
    return _clamp(best->fan_percent, settings.minimum_fan, settings.maximum_fan);
}

}  // namespace quillmont
