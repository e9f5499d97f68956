/*
 * Carries fan speed requests from the adaptive controller and the autotune sweep to the miner, and
 * hands the fan back to the firmware. Both kinds of request first pass _guard_fan_target, which
 * holds back changes while an earlier one settles, and are dropped when there is nothing new to
 * send. What goes out ends in _record_fan_result, report_failure or report_refusal. They share
 * requests_, the memory of the last requested speed and its time, which moves the settle time
 * forward only after a successful write or a dry run.
 */
#include "controller/fan_command_path.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "api/records.hpp"
#include "controller/autotune_fan_control.hpp"
#include "controller/refused_writes.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {

namespace {

constexpr double MIN_SETTLE_SECONDS = 10.0;
constexpr double MAX_SETTLE_SECONDS = 60.0;
// The settle time is counted in polls, so that a slower poll gets more time to show the effect of
// a change before the next one.
constexpr double SETTLE_POLLS = 4.0;
// Within this many degrees of the emergency temperature a fan change never waits.
constexpr double URGENT_MARGIN_C = 1.0;

std::string percent_text(int percent) { return std::to_string(percent) + "%"; }

// The first text of each kind is also the key of its failure episode, so the three kinds are
// counted and ended separately.
constexpr WriteFailureKind FAN_COMMAND{"fan command", "fan command failed: %s"};
constexpr WriteFailureKind RESTORE_AUTO_FAN{"restore auto fan", "restore auto fan failed: %s"};
constexpr WriteFailureKind AUTOTUNE_FAN_COMMAND{"autotune fan command", "autotune fan command failed: %s"};

}  // namespace

// The lower bound is applied last, so it wins if the bounds are ever given the wrong way round.
int _clamp_int(int value, int minimum, int maximum) { return std::max(minimum, std::min(maximum, value)); }

// The clock parameter has been moved from by the time failures_ is set up, so that member reads
// clock_ instead and needs clock_ declared before it. It keeps only a reference to the clock,
// which the shared pointer in clock_ keeps alive.
FanCommandPath::FanCommandPath(std::shared_ptr<const Clock> clock, SafetyWatchdog& watchdog,
                               AdaptiveFanController& adaptive, NotificationSink& notifier,
                               std::string& last_fan_command, RefusedWrites& refused)
    : clock_(std::move(clock)),
      watchdog_(watchdog),
      adaptive_(adaptive),
      notifier_(notifier),
      last_fan_command_(last_fan_command),
      refused_(refused),
      failures_(*clock_) {}

double FanCommandPath::_fan_command_settle_seconds(const AppSettings& settings) {
    // Polling every 2 seconds gives 8, raised to 10; every 5 seconds gives 20; every 30 seconds
    // gives 120, cut to 60.
    return std::max(MIN_SETTLE_SECONDS, std::min(MAX_SETTLE_SECONDS, SETTLE_POLLS * settings.polling_interval));
}

bool FanCommandPath::_recent_fan_command_active(const AppSettings& settings) const {
    // Measured on the monotonic clock, so a change of the wall time neither shortens nor stretches
    // the wait.
    return !cooled_down(requests_.last_fan_commanded_at, clock_->monotonic(), _fan_command_settle_seconds(settings));
}

// Returns the speed to aim for now, which is either the desired one or the last requested one.
// Holding the earlier speed keeps the fan from swinging while the readings still lag behind the
// last change. It changes no state, so the callers must update the request memory themselves.
int FanCommandPath::_guard_fan_target(const AppSettings& settings, const MinerStats& stats, int desired,
                                      double target_temperature, bool emergency) const {
    if (!requests_.last_requested_fan || *requests_.last_requested_fan == desired) return desired;
    if (!_recent_fan_command_active(settings)) return desired;
    const int previous = *requests_.last_requested_fan;
    // A request at or above the emergency speed, or a hottest chip within the margin, skips the
    // wait in both directions. With an emergency temperature of 70, the margin starts at 69.
    const bool urgent = emergency || desired >= settings.emergency_fan ||
                        stats.chip_temp_max >= settings.emergency_temperature - URGENT_MARGIN_C;
    if (urgent) return desired;
    // Uses the average, unless the hottest chip is more than one deadband above it. With an
    // average of 60, a maximum of 68 and a deadband of 2, this gives 66; a target of 63 then
    // counts as hot, since 66 is above 65.
    const double control_temperature = std::max(stats.chip_temp_avg, stats.chip_temp_max - settings.deadband);
    const bool hot = control_temperature > target_temperature + settings.deadband;
    // While the last request settles, a slower fan always waits and a faster one goes through only
    // when hot. After a request for 70, a wish for 60 stays at 70, and a wish for 80 becomes 80
    // only above the target and its deadband.
    if (desired < previous) return previous;
    if (desired > previous) return hot ? desired : previous;
    return desired;
}

void FanCommandPath::_apply_decision(MinerClient& client, const AppSettings& settings, const MinerStats& stats,
                                     const ControllerDecision& decision) {
    // A decision without a speed leaves the fan and the request memory alone.
    if (!decision.desired_fan) return;
    const int desired = _guard_fan_target(settings, stats, *decision.desired_fan, decision.effective_target_temperature,
                                          decision.emergency);
    if (stats.fan_percent && *stats.fan_percent == desired) {
        // The miner already runs at the target: remember it as requested, without
        // restarting the settle time of a request still taking effect.
        if (!_recent_fan_command_active(settings)) requests_.last_requested_fan = desired;
        return;
    }
    // A request that went out is not repeated, whatever speed the miner reports.
    if (requests_.last_requested_fan == desired) return;
    Logger& logger = get_logger();
    if (settings.dry_run) {
        // Remembered as if sent, so the settle time and the check for repeats work as in a real
        // run and the same line isn't logged at every poll. The watchdog and the adaptive
        // controller hear nothing, since no command went out.
        requests_.last_requested_fan = desired;
        requests_.last_fan_commanded_at = clock_->monotonic();
        last_fan_command_ = "DRY RUN would set fan to " + percent_text(desired);
        logger.info(Category{CATEGORY_COMMAND}, "%s (%s)", last_fan_command_, decision.reason);
        return;
    }
    // Declared outside the try block so that the bookkeeping runs after it; an error thrown there
    // isn't mistaken for a failed write.
    std::optional<ApiCommandResult> result;
    try {
        result = refused_.send({MinerWriteKind::fan_speed, desired}, [&] { return client.set_fan_speed(desired); });
    } catch (const WriteRefused& refusal) {
        // A refusal takes its own way out: unlike a failure, it isn't counted by the watchdog and
        // opens no failure episode.
        report_refusal(FAN_COMMAND, "Fan Command Failed", refusal);
        return;
    } catch (const VuzizoApiError& error) {
        report_failure(FAN_COMMAND, "Fan Command Failed", error.what());
        return;
    }
    _record_fan_result(*result, desired, stats, decision.reason);
}

// Books the miner's answer for both the normal and the autotune path. The request memory is
// touched only on success, so a rejected speed isn't taken for one already asked for. Turning
// notify off silences just the notice of a successful change; a rejected command still goes
// through report_failure.
void FanCommandPath::_record_fan_result(const ApiCommandResult& result, int desired, const MinerStats& stats,
                                        const std::string& reason, bool notify) {
    if (!result.success) {
        report_failure(FAN_COMMAND, "Fan Command Failed", result.message);
        return;
    }
    watchdog_.record_command_result(true);
    requests_.last_requested_fan = desired;
    requests_.last_fan_commanded_at = clock_->monotonic();
    last_fan_command_ = "Set fan to " + percent_text(desired);
    // The reading goes along with the speed, so the controller gets the state in which the command
    // was given.
    adaptive_.record_fan_command(desired, &stats);
    get_logger().info(Category{CATEGORY_COMMAND}, "set fan to %s%% (%s)", desired, reason);
    failures_.succeeded(FAN_COMMAND);
    if (!notify) return;
    const FanNotification change = _fan_notification(desired, stats, reason);
    notifier_.notify(change.event, change.title, change.message);
}

// Compares the new speed with the one the miner reported before the command, not with the last
// request. A reported 40 and a desired 55 give "Fan Increased" and "Fan moved from 40% to 55%
// because" followed by the reason. Without a reported speed there is no direction to name, so the
// neutral event is used.
FanNotification FanCommandPath::_fan_notification(int desired, const MinerStats& stats, const std::string& reason) {
    // Starts with the percent sign because it is appended directly to the number.
    const std::string because = "% because " + reason + ".";
    if (!stats.fan_percent)
        return {"fan_speed_changed", "Fan Speed Changed", "Fan set to " + std::to_string(desired) + because};
    const std::int64_t actual = *stats.fan_percent;
    const std::string moved = "Fan moved from " + std::to_string(actual) + "% to " + std::to_string(desired) + because;
    if (desired > actual) return {"fan_speed_increased", "Fan Increased", moved};
    if (desired < actual) return {"fan_speed_decreased", "Fan Decreased", moved};
    return {"fan_speed_changed", "Fan Speed Held", "Fan stayed at " + std::to_string(desired) + because};
}

void FanCommandPath::_apply_autotune_fan(MinerClient& client, const AppSettings& settings, const MinerStats& stats,
                                         int desired, const std::string& reason,
                                         std::optional<double> target_temperature, bool emergency) {
    // A sweep without a target of its own is judged against the target in the settings. The
    // guarded speed, not the desired one, is used from here on.
    const int fan = _guard_fan_target(settings, stats, desired,
                                      target_temperature.value_or(settings.target_temperature), emergency);
    switch (autotune_fan_action(fan, stats.fan_percent, requests_.last_requested_fan,
                                _recent_fan_command_active(settings), settings.dry_run)) {
        case AutoTuneFanAction::none: return;
        // Only the speed is stored; the time stays as it was, so no new settle time begins for a
        // command that wasn't sent.
        case AutoTuneFanAction::sync_request: requests_.last_requested_fan = fan; return;
        case AutoTuneFanAction::dry_run:
            requests_.last_requested_fan = fan;
            requests_.last_fan_commanded_at = clock_->monotonic();
            last_fan_command_ = fmt::format("DRY RUN would set fan to {}%", fan);
            get_logger().info(Category{CATEGORY_COMMAND}, "%s (%s)", last_fan_command_, reason);
            return;
        case AutoTuneFanAction::send: break;
    }
    std::optional<ApiCommandResult> result;
    try {
        result = refused_.send({MinerWriteKind::fan_speed, fan}, [&] { return client.set_fan_speed(fan); });
    } catch (const WriteRefused& refusal) {
        report_refusal(AUTOTUNE_FAN_COMMAND, "Autotune Fan Command Failed", refusal);
        return;
    } catch (const VuzizoApiError& error) {
        // Neither counted nor remembered: the next cycle sends it again.
        if (failures_.failed(AUTOTUNE_FAN_COMMAND, error.what()))
            notifier_.notify("controller_errors", "Autotune Fan Command Failed", error.what());
        return;
    }
    // Ends the episode of the autotune kind, which _record_fan_result doesn't know of; that method
    // ends only the one of the normal fan command.
    if (result->success) failures_.succeeded(AUTOTUNE_FAN_COMMAND);
    _record_fan_result(*result, fan, stats, reason, false);
}

// Doesn't consult the request memory or the settle time: each call outside a dry run goes to
// refused_.send.
void FanCommandPath::_restore_auto_fan(MinerClient& client, const AppSettings& settings) {
    Logger& logger = get_logger();
    if (settings.dry_run) {
        last_fan_command_ = DRY_RUN_RESTORE_TEXT;
        logger.info(Category{CATEGORY_COMMAND}, DRY_RUN_RESTORE_TEXT);
        return;
    }
    std::optional<ApiCommandResult> result;
    try {
        result = refused_.send({MinerWriteKind::restore_auto_fan}, [&] { return client.restore_auto_fan(); });
    } catch (const WriteRefused& refusal) {
        report_refusal(RESTORE_AUTO_FAN, "Restore Auto Fan Failed", refusal);
        return;
    } catch (const VuzizoApiError& error) {
        report_failure(RESTORE_AUTO_FAN, "Restore Auto Fan Failed", error.what());
        return;
    }
    // The call came back, but the miner said no. The request memory is kept, since the last
    // requested speed may still be the one in force.
    if (!result->success) {
        // A refusal is only logged: the firmware keeps the fan where it was.
        watchdog_.record_command_result(false);
        failures_.failed(RESTORE_AUTO_FAN, result->message);
        return;
    }
    watchdog_.record_command_result(true);
    // The firmware now chooses the speed, so the old request says nothing about the fan. If it
    // were kept, a later request for the same speed could be dropped as a repeat and never sent.
    requests_ = FanRequestMemory{};
    last_fan_command_ = RESTORED_TEXT;
    logger.info(Category{CATEGORY_COMMAND}, RESTORED_TEXT);
    failures_.succeeded(RESTORE_AUTO_FAN);
    notifier_.notify("restore_auto_fan", "Restore Auto Fan", "Miner returned to firmware-controlled fan mode.");
}

void FanCommandPath::forget_restore_failures() { failures_.forget(RESTORE_AUTO_FAN); }

void FanCommandPath::report_failure(const WriteFailureKind& kind, const char* title, const std::string& text) {
    // The request memory stays as it was, so the next poll asks again; every failure counts
    // for the watchdog, however seldom the log and the owner hear of it.
    watchdog_.record_command_result(false);
    // True only for a new or changed failure text, so an error that returns at every poll notifies
    // the owner once, and reminders stay in the log.
    if (failures_.failed(kind, text)) notifier_.notify("controller_errors", title, text);
}

void FanCommandPath::report_refusal(const WriteFailureKind& kind, const char* title, const WriteRefused& refusal) {
    // A refusal that isn't the first for its reason ends here without a trace, which keeps a write
    // refused at every poll from filling the log.
    if (!refusal.first_of_reason()) return;
    const std::string text = refusal.what();
    // Logged directly with the kind's own template, past failures_, so a refusal neither adds to a
    // running episode's count nor changes its text.
    get_logger().log(kind.level, kind.category, kind.line, text);
    notifier_.notify("controller_errors", title, text);
}

}  // namespace quillmont
