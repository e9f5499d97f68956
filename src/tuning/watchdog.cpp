/*
 * Guards a miner by rules over its temperatures, missed polls and failed write commands. Poll and
 * command results feed two counters; evaluate combines them with a reading into a status and an
 * action, taking the first rule that matches from the most severe down. The previous status is
 * more than a display copy: the reason and time of the last trip are read from it, so a new status
 * must be complete before it replaces the old one.
 */
#include "tuning/watchdog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "foundation/settings.hpp"
#include "tuning/temperature_thresholds.hpp"

namespace quillmont {
namespace {

constexpr std::size_t MESSAGE_LIMIT = 160;  // code points of a poll error shown in the status

}  // namespace

// A field added to the status must be added here by hand to appear in the snapshot.
Json field_map(const WatchdogStatus& s) {
    Json map = Json::object();
    map["enabled"] = s.enabled;
    map["state"] = s.state;
    map["message"] = s.message;
    map["risk_score"] = s.risk_score;
    map["missed_polls"] = s.missed_polls;
    map["command_failures"] = s.command_failures;
    map["recommended_action"] = s.recommended_action;
    map["last_trip_reason"] = s.last_trip_reason;
    map["last_trip_time"] = s.last_trip_time;
    return map;
}

SafetyWatchdog::SafetyWatchdog(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

// The flags choose what outlives the switch-off: a good poll keeps nothing, a failed one the
// counters, and evaluate both the counters and the last trip.
WatchdogStatus SafetyWatchdog::disabled_status(bool keep_counters, bool keep_trip) const {
    WatchdogStatus status;
    status.enabled = false;
    status.state = "Disabled";
    status.message = "Safety watchdog disabled";
    status.recommended_action = "Disabled";
    if (keep_counters) {
        status.missed_polls = missed_polls_;
        status.command_failures = command_failures_;
    }
    if (keep_trip) {
        status.last_trip_reason = last_status_.last_trip_reason;
        status.last_trip_time = last_status_.last_trip_time;
    }
    return status;
}

// With the watchdog on, only the counter is cleared. The returned status is still the previous
// one, with its old state and missed count, until evaluate or a failed poll builds another.
WatchdogStatus SafetyWatchdog::record_poll_success(const AppSettings& settings) {
    missed_polls_ = 0;
    if (!settings.safety_watchdog_enabled) last_status_ = disabled_status(false, false);
    return last_status_;
}

WatchdogStatus SafetyWatchdog::record_poll_failure(const AppSettings& settings, const std::string& message) {
    ++missed_polls_;
    if (!settings.safety_watchdog_enabled) {
        last_status_ = disabled_status(true, false);
        return last_status_;
    }
    WatchdogStatus status;
    // 20 points per missed poll: three give 60, five or more give 100. The minimum is taken in 64
    // bits, before the cast to int.
    status.risk_score = static_cast<int>(std::min<std::int64_t>(100, 20 * missed_polls_));
    status.state = "Offline watch";
    status.recommended_action = "Reconnect";
    // From the limit on, the risk is at least 80. With a limit of 3, the third miss scores 60 and
    // is raised to 80; a fifth keeps its 100.
    if (missed_polls_ >= settings.watchdog_missed_polls_limit) {
        status.state = "Offline guard";
        status.risk_score = std::max(status.risk_score, 80);
        status.recommended_action = "Check miner/API access";
    }
    status.message = cp_cut(message, MESSAGE_LIMIT);
    status.missed_polls = missed_polls_;
    status.command_failures = command_failures_;
    // A missed poll is not a trip, so the earlier trip is carried over, and that has to happen
    // before last_status_ is replaced.
    status.last_trip_reason = last_status_.last_trip_reason;
    status.last_trip_time = last_status_.last_trip_time;
    last_status_ = std::move(status);
    return last_status_;
}

// One success clears the count, so the limit in evaluate is about failures in a row.
void SafetyWatchdog::record_command_result(bool success) {
    if (success)
        command_failures_ = 0;
    else
        ++command_failures_;
}

// Exactly one branch applies, and the order is the priority: measured temperature, predicted
// temperature, failed commands, then the plain score. The score is computed first so that the
// emergency, predictive and command branches can only raise it.
std::pair<WatchdogStatus, WatchdogAction> SafetyWatchdog::evaluate(const MinerStats& stats, const AppSettings& settings,
                                                                   double trend_c_per_minute,
                                                                   double predicted_temperature) {
    if (!settings.safety_watchdog_enabled) {
        last_status_ = disabled_status(true, true);
        return {last_status_, WatchdogAction{}};
    }
    int risk = _risk_score(stats, settings, trend_c_per_minute, predicted_temperature);

    WatchdogAction action;
    std::string state = "Nominal";
    std::string recommended = "Monitor";
    std::string message = "Safety watchdog nominal";
    const double tmax = stats.chip_temp_max;
    const int emergency_fan = settings.emergency_fan;
    // Captures message by reference, so a branch must set its message before calling demand;
    // otherwise the action would carry the nominal text as its reason.
    const auto demand = [&](const char* severity) {
        action.desired_fan = emergency_fan;
        action.reason = message;
        action.severity = severity;
    };

    if (tmax_reaches_critical(tmax, settings)) {
        state = "Critical";
        risk = 100;
        message = fmt::format("TMax {:.1f} C reached critical threshold", tmax);
        recommended = fmt::format("Fan {}% and inspect miner", emergency_fan);
        demand("critical");
    } else if (tmax_reaches_emergency(tmax, settings)) {
        state = "Emergency";
        risk = std::max(risk, 95);
        message = fmt::format("TMax {:.1f} C reached emergency threshold", tmax);
        recommended = fmt::format("Fan {}%", emergency_fan);
        demand("warning");
    } else if (predicted_temperature >= settings.emergency_temperature) {
        // The reading is still below the emergency line but the prediction is not, so the fan is
        // asked for early, with a risk of at least 88.
        state = "Predictive guard";
        risk = std::max(risk, 88);
        message = fmt::format("Predicted chip temp {:.1f} C is unsafe", predicted_temperature);
        recommended = fmt::format("Preemptively set fan {}%", emergency_fan);
        demand("warning");
    } else if (command_failures_ >= settings.watchdog_command_failures_limit) {
        state = "Command guard";
        risk = std::max(risk, 85);
        message = fmt::format("{} write commands failed", command_failures_);
        recommended = "Restore auto fan";
        demand("warning");
        // Comes on top of the fan demand: the action then holds both the emergency fan percentage
        // and the request to go back to automatic control.
        action.restore_auto = settings.watchdog_restore_auto_on_failure;
    } else if (risk >= 70) {
        // Calls for attention only. The action stays empty, so the last trip is kept as it was.
        state = "Elevated";
        recommended = "Monitor closely";
        // The score is worked out a second time just to collect the texts. They come in rule
        // order, not by weight, and the first two are shown.
        std::vector<std::string> reasons;
        (void)_risk_score(stats, settings, trend_c_per_minute, predicted_temperature, &reasons);
        if (reasons.empty())
            message = "risk score elevated";
        else if (reasons.size() == 1)
            message = reasons[0];
        else
            message = reasons[0] + "; " + reasons[1];
    }

    WatchdogStatus status;
    status.enabled = true;
    status.state = std::move(state);
    status.risk_score = risk;
    status.missed_polls = missed_polls_;
    status.command_failures = command_failures_;
    status.recommended_action = std::move(recommended);
    // Reads message, which is moved into the status two lines further down, so this call must stay
    // ahead of that move.
    status.last_trip_reason = _trip_reason(action, message);
    status.last_trip_time = _trip_time(action);
    status.message = std::move(message);
    last_status_ = std::move(status);
    return {last_status_, action};
}

// Adds up six capped parts: 45 for the temperature, 20 for the prediction, 15 each for the trend
// and hash errors, 25 for failed commands and 20 for missed polls. Together they could reach 140,
// hence the final cap at 100.
int SafetyWatchdog::_risk_score(const MinerStats& stats, const AppSettings& settings, double trend_c_per_minute,
                                double predicted_temperature, std::vector<std::string>* reasons) const {
    // The reasons' texts are made only for a caller that shows them.
    double score = 0.0;
    // At least 1, so that an emergency temperature at or below the target cannot give a zero or
    // negative divisor. With target 70 and emergency 90 the span is 20, and a TMax of 80 gives
    // pressure 0.5, worth 22.5 points.
    const double temp_span = std::max(1.0, settings.emergency_temperature - settings.target_temperature);
    const double temp_pressure = (stats.chip_temp_max - settings.target_temperature) / temp_span;
    const double predicted_pressure = (predicted_temperature - settings.target_temperature) / temp_span;

    if (temp_pressure > 0) {
        score += std::min(45.0, temp_pressure * 45.0);
        if (reasons) reasons->push_back(fmt::format("TMax {:.1f} C above target pressure", stats.chip_temp_max));
    }
    if (predicted_pressure > 0) {
        score += std::min(20.0, predicted_pressure * 20.0);
        if (reasons) reasons->push_back(fmt::format("predicted {:.1f} C", predicted_temperature));
    }
    if (trend_c_per_minute >= 1.0) {
        // Starts with 6 points at 1 C/min and reaches its cap at 2.5 C/min.
        score += std::min(15.0, trend_c_per_minute * 6.0);
        if (reasons) reasons->push_back(fmt::format("heating {:.2f} C/min", trend_c_per_minute));
    }
    if (stats.hash_error_percent && *stats.hash_error_percent > settings.max_benchmark_error_percent) {
        // One point for each percentage point above the limit, up to 15.
        score += std::min(15.0, *stats.hash_error_percent - settings.max_benchmark_error_percent);
        if (reasons) reasons->push_back(fmt::format("DH {:.2f}% above limit", *stats.hash_error_percent));
    }
    if (command_failures_ != 0) {
        // Two failures already reach the cap of 25; for missed polls, too, two reach the cap of
        // 20.
        score += std::min(25.0, static_cast<double>(command_failures_) * 12.5);
        if (reasons) reasons->push_back(fmt::format("{} command failures", command_failures_));
    }
    if (missed_polls_ != 0) {
        score += std::min(20.0, static_cast<double>(missed_polls_) * 10.0);
        if (reasons) reasons->push_back(fmt::format("{} missed polls", missed_polls_));
    }
    return static_cast<int>(std::min<std::int64_t>(100, round_half_even(score)));
}

std::string SafetyWatchdog::_trip_reason(const WatchdogAction& action, const std::string& fallback) const {
    // Without a demand the earlier trip stays on show, however many quiet evaluations follow.
    if (action.empty()) return last_status_.last_trip_reason;
    return action.reason.empty() ? fallback : action.reason;
}

std::string SafetyWatchdog::_trip_time(const WatchdogAction& action) const {
    if (action.empty()) return last_status_.last_trip_time;
    // Stamped at each evaluation that demands something, so during a lasting trip it is the time
    // of the latest demand and not of the first.
    return format_tm(local_tm(clock_->now()), "%Y-%m-%d %H:%M:%S");
}

}  // namespace quillmont
