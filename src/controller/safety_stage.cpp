#include "controller/safety_stage.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "controller/connection_tracker.hpp"
#include "controller/fan_command_path.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/temperature_thresholds.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {

namespace {

constexpr const char* WATCHDOG_STATE_PREFIX = "Safety watchdog: ";
constexpr const char* WATCHDOG_FALLBACK_MESSAGE = "Safety watchdog action triggered.";

}  // namespace

SafetyStage::SafetyStage(std::shared_ptr<const Clock> clock, SafetyWatchdog& watchdog, NotificationSink& notifier,
                         FanCommandPath& fan_path)
    : clock_(std::move(clock)), watchdog_(watchdog), notifier_(notifier), fan_path_(fan_path) {}

bool SafetyStage::_startup_guard_active(const AppSettings& settings, const MinerStats& stats, bool hashrate_ready,
                                        const ConnectionState& connection) const {
    if (!settings.startup_guard_enabled) return false;
    if (hashrate_ready) return false;
    const double window_seconds = settings.startup_guard_minutes * 60.0;
    const WallTime now = clock_->now();
    // While the warm-up window lasts it holds whatever the miner says of its running time;
    // after it, a miner that reports its running time is judged by that alone.
    if (connection.warmup_until && now < *connection.warmup_until) return true;
    if (stats.elapsed_seconds) return static_cast<double>(*stats.elapsed_seconds) < window_seconds;
    if (!connection.connected_since) return false;
    const std::chrono::duration<double> age = now - *connection.connected_since;
    return age.count() < window_seconds;
}

ControllerDecision SafetyStage::_apply_startup_guard(const AppSettings& settings, const MinerStats& stats,
                                                     const ControllerDecision& decision, bool hashrate_ready,
                                                     const ConnectionState& connection) const {
    if (!_startup_guard_active(settings, stats, hashrate_ready, connection)) return decision;
    const int guard_fan = std::min(settings.emergency_fan, std::max(settings.startup_fan, settings.minimum_fan));
    ControllerDecision guarded = decision;
    guarded.desired_fan = decision.desired_fan ? std::max(*decision.desired_fan, guard_fan) : guard_fan;
    guarded.state = STARTUP_GUARD_STATE;
    guarded.reason = STARTUP_GUARD_REASON;
    return guarded;
}

ControllerDecision SafetyStage::_apply_watchdog(MinerClient& client, const AppSettings& settings,
                                                const MinerStats& stats, const ControllerDecision& decision) {
    const auto [status, action] =
        watchdog_.evaluate(stats, settings, decision.trend_c_per_minute, decision.predicted_temperature);
    _handle_watchdog_action(client, settings, action, status.state);
    if (!action.desired_fan) return decision;
    const int asked = *action.desired_fan;
    // Unlike the start-up guard, the watchdog caps the fan at the emergency speed.
    const int fan = std::min(std::max(decision.desired_fan.value_or(asked), asked), settings.emergency_fan);
    ControllerDecision judged = decision;
    judged.desired_fan = fan;
    judged.state = WATCHDOG_STATE_PREFIX + status.state;
    judged.reason = action.reason.empty() ? status.message : action.reason;
    judged.emergency = decision.emergency || tmax_reaches_emergency(stats.chip_temp_max, settings);
    judged.critical = decision.critical || tmax_reaches_critical(stats.chip_temp_max, settings);
    return judged;
}

std::string SafetyStage::alert_key(const WatchdogAction& action) {
    const std::string fan = action.desired_fan ? std::to_string(*action.desired_fan) : std::string("None");
    return action.severity + ":" + action.reason + ":" + fan + ":" + format_bool(action.restore_auto);
}

bool SafetyStage::_watchdog_notice_due(const std::string& danger) {
    const MonoTime now = clock_->monotonic();
    if (danger == watchdog_notice_.danger &&
        !cooled_down(watchdog_notice_.sent_at, now, WATCHDOG_NOTICE_REPEAT_SECONDS))
        return false;
    watchdog_notice_ = WatchdogNotice{danger, now};
    return true;
}

void SafetyStage::_handle_watchdog_action(MinerClient& client, const AppSettings& settings,
                                          const WatchdogAction& action, const std::string& danger) {
    if (action.empty()) {
        // The miner is out of every danger: the next one is news, whatever it is, to the
        // owner and to the log alike, and a restore it asks for is carried out again.
        watchdog_notice_ = WatchdogNotice{};
        last_watchdog_alert_.clear();
        return;
    }
    const std::string key = alert_key(action);
    // The log has a line per change of the action, however many polls lie between; the owner
    // a notice per danger, or the reason's moving TMax would alert at every degree. A notice
    // goes with its line, also when it repeats an unchanged action.
    const bool changed = key != last_watchdog_alert_;
    const bool notice = _watchdog_notice_due(danger);
    if (changed || notice) {
        last_watchdog_alert_ = key;
        Logger& logger = get_logger();
        if (action.severity == "critical")
            logger.error(Category{CATEGORY_ERROR}, "safety watchdog action: %s", action.reason);
        else
            logger.warning(Category{CATEGORY_WARNING}, "safety watchdog action: %s", action.reason);
    }
    if (notice)
        notifier_.notify("controller_errors", "Safety Watchdog",
                         action.reason.empty() ? std::string(WATCHDOG_FALLBACK_MESSAGE) : action.reason);
    if (changed && action.restore_auto) fan_path_._restore_auto_fan(client, settings);
}

void SafetyStage::_handle_alerts(const AppSettings& settings, const MinerStats& stats,
                                 const ControllerDecision& decision) {
    const double tmax = stats.chip_temp_max;
    const std::string tmax_text = fmt::format("{:.1f}", tmax);
    Logger& logger = get_logger();

    if (decision.emergency && !alerts_.emergency_active) {
        alerts_.emergency_active = true;
        logger.warning(Category{CATEGORY_WARNING}, "emergency temperature %.1f C, forcing fan to %s%%", tmax,
                       settings.emergency_fan);
        notifier_.notify("emergency_temperature", "Emergency Temperature",
                         "TMax is " + tmax_text + " C. Fan forced to " + std::to_string(settings.emergency_fan) + "%.");
    } else if (alerts_.emergency_active && tmax < settings.target_temperature) {
        // Cleared only well below the emergency line, against the setting rather than the
        // decision's moving target.
        alerts_.emergency_active = false;
        logger.info(Category{CATEGORY_NORMAL}, "temperature returned to safe range");
    }

    if (decision.critical && !alerts_.critical_active) {
        alerts_.critical_active = true;
        logger.error(Category{CATEGORY_ERROR}, "critical temperature %.1f C", tmax);
        notifier_.notify("critical_temperature", "Critical Temperature",
                         "TMax is " + tmax_text + " C. Check the miner immediately.");
    } else if (alerts_.critical_active && !tmax_reaches_emergency(tmax, settings)) {
        alerts_.critical_active = false;
    }
}

}  // namespace quillmont
