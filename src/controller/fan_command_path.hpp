#pragma once
// The fan command path of one control service: turns the fan target of a poll's final
// decision into at most one fan command, holds a change back while an earlier command is
// still taking effect, records the outcome of every command it sends, and hands the fan back
// to the firmware's automatic control. The autotune fan control reuses the hold, the
// settling test and the result recording.
//
// Service-thread state: one instance per control service, used only from its thread. The
// settings and the miner client are passed per call, because a settings update replaces
// both between two polls.

#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "controller/failure_episode.hpp"
#include "foundation/logger.hpp"

namespace quillmont {

class AdaptiveFanController;
class MinerClient;
class NotificationSink;
class RefusedWrites;
class SafetyWatchdog;
class WriteRefused;
struct AppSettings;
struct ApiCommandResult;
struct ControllerDecision;
struct MinerStats;

// The fan percent last asked of the miner (or recorded as asked in a dry run) and when.
struct FanRequestMemory {
    std::optional<int> last_requested_fan;
    std::optional<MonoTime> last_fan_commanded_at;  // empty: never

    bool operator==(const FanRequestMemory&) const = default;
};

// The event, title and message of a fan-change notification.
struct FanNotification {
    std::string event;
    std::string title;
    std::string message;

    bool operator==(const FanNotification&) const = default;
};

// `value` brought into [minimum, maximum]; `minimum` wins when it is above `maximum`.
int _clamp_int(int value, int minimum, int maximum);

class FanCommandPath {
public:
    static constexpr const char* RESTORED_TEXT = "Restored automatic fan mode";
    static constexpr const char* DRY_RUN_RESTORE_TEXT = "DRY RUN would restore automatic fan mode";

    // Everything given by reference belongs to the service and outlives the path;
    // `last_fan_command` is the service's last-command text, which the clock paths write too;
    // `refused` the service's memory of the writes refused before they were sent.
    FanCommandPath(std::shared_ptr<const Clock> clock, SafetyWatchdog& watchdog, AdaptiveFanController& adaptive,
                   NotificationSink& notifier, std::string& last_fan_command, RefusedWrites& refused);
    FanCommandPath(const FanCommandPath&) = delete;
    FanCommandPath& operator=(const FanCommandPath&) = delete;

    // Four polling intervals, kept between 10 and 60 seconds.
    static double _fan_command_settle_seconds(const AppSettings& settings);
    // Whether the last fan request is still taking effect.
    bool _recent_fan_command_active(const AppSettings& settings) const;
    // The fan percent to request now for `desired`: while a request settles the fan is never
    // lowered and raised only while the chips are hot, but urgent targets always pass.
    int _guard_fan_target(const AppSettings& settings, const MinerStats& stats, int desired, double target_temperature,
                          bool emergency = false) const;

    // At most one fan command for the decision. Miner API errors are caught; a speed the
    // client refuses before sending is reported once and not asked again until the settings
    // change.
    void _apply_decision(MinerClient& client, const AppSettings& settings, const MinerStats& stats,
                         const ControllerDecision& decision);
    // Records the outcome of a fan command that was sent. A refusal is always notified;
    // `notify` only switches the change notification of an accepted command.
    void _record_fan_result(const ApiCommandResult& result, int desired, const MinerStats& stats,
                            const std::string& reason, bool notify = true);
    static FanNotification _fan_notification(int desired, const MinerStats& stats, const std::string& reason);
    // The fan command of an autotune point: through the hold above, taking the miner's own
    // speed as the request where it already runs the target, without the change
    // notification. A refusal is reported as any fan command's; a miner error is logged and
    // notified but neither counted nor remembered, so the next cycle sends it again.
    void _apply_autotune_fan(MinerClient& client, const AppSettings& settings, const MinerStats& stats, int desired,
                             const std::string& reason, std::optional<double> target_temperature = std::nullopt,
                             bool emergency = false);
    // Returns the fan to the firmware's control; reports its own outcome and catches miner
    // API errors and a restore the client refuses before sending.
    void _restore_auto_fan(MinerClient& client, const AppSettings& settings);

    // The user asked for a restore: its outcome is news, whatever the last ones were.
    void forget_restore_failures();

    // The request memory. The autotune fan control writes it when it sets the fan itself.
    FanRequestMemory& requests() { return requests_; }
    const FanRequestMemory& requests() const { return requests_; }

private:
    // Counts a fan or restore command that failed or was refused, and tells it as its episode
    // asks: logged when it begins, changes and every ten minutes, notified when it begins
    // or changes.
    void report_failure(const WriteFailureKind& kind, const char* title, const std::string& text);
    // Logs and notifies a command refused before it was sent, once per reason; nothing is
    // counted, as nothing reached the miner.
    void report_refusal(const WriteFailureKind& kind, const char* title, const WriteRefused& refusal);

    const std::shared_ptr<const Clock> clock_;
    SafetyWatchdog& watchdog_;
    AdaptiveFanController& adaptive_;
    NotificationSink& notifier_;
    std::string& last_fan_command_;
    RefusedWrites& refused_;
    FanRequestMemory requests_;
    // The episodes of fan and restore commands that keep failing.
    WriteFailureLog failures_;
};

}  // namespace quillmont
