#pragma once
// The safety stages every control poll passes its fan decision through before the fan
// command: the start-up guard, which keeps the fan high until a freshly connected, restarted
// or re-clocked miner has reached its working hashrate; the watchdog stage, which raises the
// fan when the safety watchdog asks for it, logs and restores automatic fan control once per
// new action and notifies the owner once per danger; and the emergency and critical
// temperature alerts, raised once per episode and cleared with hysteresis. The autotune
// phases run the watchdog stage and the alerts on their own decisions.
//
// Service-thread state: one instance per control service, used only from its thread.
// Decisions are values: a stage that changes one returns a changed copy.

#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"

namespace quillmont {

class FanCommandPath;
struct ConnectionState;
class MinerClient;
class NotificationSink;
class SafetyWatchdog;
struct AppSettings;
struct ControllerDecision;
struct MinerStats;
struct WatchdogAction;

// The two temperature alerts; each is raised once per episode. Disconnection, reconnection
// and settings updates leave them as they are; another miner's service starts with none
// raised.
struct TemperatureAlerts {
    bool emergency_active = false;
    bool critical_active = false;

    bool operator==(const TemperatureAlerts&) const = default;
};

// The danger the owner was last told of by a watchdog notification, and when. A danger is
// the watchdog state of an action ("Critical", "Emergency", "Predictive guard", "Command
// guard"): its reason quotes TMax or a count, which move from poll to poll while the danger
// stays the same.
struct WatchdogNotice {
    std::string danger;  // empty: the last evaluation found no danger
    std::optional<MonoTime> sent_at;

    bool operator==(const WatchdogNotice&) const = default;
};

class SafetyStage {
public:
    static constexpr const char* STARTUP_GUARD_STATE = "Startup guard";
    static constexpr const char* STARTUP_GUARD_REASON = "waiting for post-reboot hashrate warm-up";
    // While a danger holds, the owner is told of it again this long after the last notice.
    static constexpr double WATCHDOG_NOTICE_REPEAT_SECONDS = 15 * 60.0;

    // Everything given by reference belongs to the service and outlives the stage.
    SafetyStage(std::shared_ptr<const Clock> clock, SafetyWatchdog& watchdog, NotificationSink& notifier,
                FanCommandPath& fan_path);
    SafetyStage(const SafetyStage&) = delete;
    SafetyStage& operator=(const SafetyStage&) = delete;

    // The decision raised to the start-up fan while the guard holds, as the guard's state and
    // reason; never lowered. `hashrate_ready` is the reading's result of the hashrate-ready
    // test, and `connection` gives the warm-up window and the start of the connection.
    ControllerDecision _apply_startup_guard(const AppSettings& settings, const MinerStats& stats,
                                            const ControllerDecision& decision, bool hashrate_ready,
                                            const ConnectionState& connection) const;

    // The decision after the watchdog's judgement of the reading, capped at `emergency_fan`.
    // A restore the watchdog asks for goes through `client`.
    ControllerDecision _apply_watchdog(MinerClient& client, const AppSettings& settings, const MinerStats& stats,
                                       const ControllerDecision& decision);
    // Logs an action unlike the last one logged and carries out its restore request. The
    // owner is notified when the miner enters `danger` (the watchdog state of the action),
    // and again only after an evaluation without it or WATCHDOG_NOTICE_REPEAT_SECONDS after
    // the last notice while it holds; every notice has its log line. An evaluation without
    // any danger forgets both, so a return to the same action is logged, notified and
    // restored anew. A poll that reads nothing (the miner offline) neither ends a danger nor
    // starts one.
    void _handle_watchdog_action(MinerClient& client, const AppSettings& settings, const WatchdogAction& action,
                                 const std::string& danger);
    // Raises and clears the emergency and critical temperature alerts, in that order.
    void _handle_alerts(const AppSettings& settings, const MinerStats& stats, const ControllerDecision& decision);

    // The key of the last watchdog alert; the poll road's offline guard writes its message
    // here too, so that an action after it alerts again.
    std::string& last_watchdog_alert() { return last_watchdog_alert_; }
    const std::string& last_watchdog_alert() const { return last_watchdog_alert_; }
    TemperatureAlerts& alerts() { return alerts_; }
    const TemperatureAlerts& alerts() const { return alerts_; }
    const WatchdogNotice& watchdog_notice() const { return watchdog_notice_; }

    // severity, reason, fan and restore flag joined by ":" (an empty fan as None, the flag
    // as True or False).
    static std::string alert_key(const WatchdogAction& action);

private:
    // Whether the start-up guard holds for this reading.
    bool _startup_guard_active(const AppSettings& settings, const MinerStats& stats, bool hashrate_ready,
                               const ConnectionState& connection) const;
    // Whether the owner is to be told of `danger` now; remembers the notice when so.
    bool _watchdog_notice_due(const std::string& danger);

    const std::shared_ptr<const Clock> clock_;
    SafetyWatchdog& watchdog_;
    NotificationSink& notifier_;
    FanCommandPath& fan_path_;
    std::string last_watchdog_alert_;
    WatchdogNotice watchdog_notice_;
    TemperatureAlerts alerts_;
};

}  // namespace quillmont
