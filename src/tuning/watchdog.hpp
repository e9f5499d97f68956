#pragma once
// Adaptive safety watchdog for miner control: a deterministic rule-based guard beside the
// fan decision of one miner's control service. It scores the risk of each reading from 0
// to 100 and, when a rule fires, asks for a fan percentage that must at least be
// commanded. One instance per control service, used only from that service's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"

namespace quillmont {

struct AppSettings;
struct MinerStats;

// A safety action recommended by the watchdog.
struct WatchdogAction {
    std::optional<int> desired_fan;  // fan percent to command at least; absent: no demand
    bool restore_auto = false;       // hand fan control back to the miner
    std::string reason;
    std::string severity = "normal";  // "normal", "warning" or "critical"

    // Nothing is to be done.
    bool empty() const { return !desired_fan && !restore_auto; }
    bool operator==(const WatchdogAction&) const = default;
};

// Dashboard-friendly watchdog state.
struct WatchdogStatus {
    bool enabled = true;
    std::string state = "Nominal";
    std::string message = "Safety watchdog nominal";
    int risk_score = 0;
    std::int64_t missed_polls = 0;
    std::int64_t command_failures = 0;
    std::string recommended_action = "Monitor";
    std::string last_trip_reason;
    std::string last_trip_time;  // local "%Y-%m-%d %H:%M:%S"

    bool operator==(const WatchdogStatus&) const = default;
};

// Every field in declaration order, as the snapshot's "watchdog" member carries it.
Json field_map(const WatchdogStatus& status);

// Rule-based safety guard with an explainable risk score.
class SafetyWatchdog {
public:
    // The clock only stamps trip times.
    explicit SafetyWatchdog(std::shared_ptr<const Clock> clock = system_clock_instance());

    // Record a successful telemetry poll.
    WatchdogStatus record_poll_success(const AppSettings& settings);
    // Record a failed telemetry poll and update status; `message` is the poll's error text.
    WatchdogStatus record_poll_failure(const AppSettings& settings, const std::string& message);
    // Record whether a write command succeeded.
    void record_command_result(bool success);
    // Evaluate current miner safety and return status plus action.
    std::pair<WatchdogStatus, WatchdogAction> evaluate(const MinerStats& stats, const AppSettings& settings,
                                                       double trend_c_per_minute, double predicted_temperature);

    std::int64_t missed_polls() const { return missed_polls_; }
    std::int64_t command_failures() const { return command_failures_; }
    const WatchdogStatus& last_status() const { return last_status_; }

private:
    // Kept apart from the rules so that the scoring can be replaced on its own. With
    // `reasons`, also what raised the score, in the order of the rules.
    int _risk_score(const MinerStats& stats, const AppSettings& settings, double trend_c_per_minute,
                    double predicted_temperature, std::vector<std::string>* reasons = nullptr) const;
    std::string _trip_reason(const WatchdogAction& action, const std::string& fallback) const;
    std::string _trip_time(const WatchdogAction& action) const;
    WatchdogStatus disabled_status(bool keep_counters, bool keep_trip) const;

    std::shared_ptr<const Clock> clock_;
    std::int64_t missed_polls_ = 0;
    std::int64_t command_failures_ = 0;
    WatchdogStatus last_status_;
};

}  // namespace quillmont
