#pragma once
// The safety stages every control poll passes its fan decision through before the fan
// command: the start-up guard, which keeps the fan high until a freshly connected, restarted
// or re-clocked miner has reached its working hashrate; the watchdog stage, which raises the
// fan when the safety watchdog asks for it and alerts and restores automatic fan control
// once per new action; and the emergency and critical temperature alerts, raised once per
// episode and cleared with hysteresis. The autotune phases run the watchdog stage and the
// alerts on their own decisions.
//
// Service-thread state: one instance per control service, used only from its thread.
// Decisions are values: a stage that changes one returns a changed copy.

#include <memory>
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
// and settings updates leave them as they are.
struct TemperatureAlerts {
    bool emergency_active = false;
    bool critical_active = false;

    bool operator==(const TemperatureAlerts&) const = default;
};

class SafetyStage {
public:
    static constexpr const char* STARTUP_GUARD_STATE = "Startup guard";
    static constexpr const char* STARTUP_GUARD_REASON = "waiting for post-reboot hashrate warm-up";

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
    // Alerts an action unlike the last one alerted, and carries out its restore request.
    void _handle_watchdog_action(MinerClient& client, const AppSettings& settings, const WatchdogAction& action);
    // Raises and clears the emergency and critical temperature alerts, in that order.
    void _handle_alerts(const AppSettings& settings, const MinerStats& stats, const ControllerDecision& decision);

    // The key of the last watchdog alert; the poll road's offline guard writes its message
    // here too, so that an action after it alerts again.
    std::string& last_watchdog_alert() { return last_watchdog_alert_; }
    const std::string& last_watchdog_alert() const { return last_watchdog_alert_; }
    TemperatureAlerts& alerts() { return alerts_; }
    const TemperatureAlerts& alerts() const { return alerts_; }

    // severity, reason, fan and restore flag joined by ":" (an empty fan as None, the flag
    // as True or False).
    static std::string alert_key(const WatchdogAction& action);

private:
    // Whether the start-up guard holds for this reading.
    bool _startup_guard_active(const AppSettings& settings, const MinerStats& stats, bool hashrate_ready,
                               const ConnectionState& connection) const;

    const std::shared_ptr<const Clock> clock_;
    SafetyWatchdog& watchdog_;
    NotificationSink& notifier_;
    FanCommandPath& fan_path_;
    std::string last_watchdog_alert_;
    TemperatureAlerts alerts_;
};

}  // namespace quillmont
