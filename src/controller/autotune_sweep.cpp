// The autotune sweep: the runner and one point's benchmark, the settle and sample phases,
// the fan command and clock check of a point, the status record and its waits. Everything
// here runs on the service thread and holds it for the whole sweep.

#include "controller/autotune_sweep.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "api/records.hpp"
#include "common/stop_signal.hpp"
#include "controller/autotune_best_profile.hpp"
#include "controller/autotune_fan_control.hpp"
#include "controller/autotune_frequency_check.hpp"
#include "controller/autotune_phases.hpp"
#include "controller/clock_control_state.hpp"
#include "controller/event_keys.hpp"
#include "controller/fan_command_path.hpp"
#include "controller/hot_clock_hold.hpp"
#include "controller/refused_writes.hpp"
#include "controller/safety_stage.hpp"
#include "controller/settings_slot.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {

namespace {

// The status of a point that a stop ended before its sampling began. Such a result is still
// recorded and logged like the others.
constexpr const char* AUTOTUNE_STOPPED = "stopped";

double seconds_between(MonoTime from, MonoTime to) { return std::chrono::duration<double>(to - from).count(); }

// With 0 minutes the deadline equals the start, so a phase loop, which runs only while the time is
// before its deadline, makes no pass at all.
MonoTime after_minutes(MonoTime from, int minutes) { return from + std::chrono::minutes(minutes); }

}  // namespace

// Only the clock and the settings slot are shared in ownership. The other parts are bound by
// reference, so a write to autotune_ or last_fan_command_ changes the service's own object.
AutotuneSweep::AutotuneSweep(AutotuneSweepParts parts)
    : clock_(std::move(parts.clock)),
      settings_(std::move(parts.settings)),
      adaptive_(parts.adaptive),
      watchdog_(parts.watchdog),
      safety_(parts.safety),
      fan_path_(parts.fan_path),
      clock_control_(parts.clock_control),
      hot_clock_(parts.hot_clock),
      autotune_(parts.record),
      last_fan_command_(parts.last_fan_command),
      notifier_(parts.notifier),
      stop_event_(parts.stop_event),
      autotune_stop_(parts.autotune_stop),
      host_(parts.host),
      logger_(get_logger()) {}

void AutotuneSweep::run(std::uint64_t start_stamp) { _run_autotune(start_stamp); }

// A caller that keeps the pointer works on one unchanging set of settings, even if the slot is
// replaced meanwhile; a caller that asks again may get newer ones. Both habits are used below.
std::shared_ptr<const AppSettings> AutotuneSweep::settings() const { return settings_->get(); }

// ---- runner ------------------------------------------------------------------------------

void AutotuneSweep::_run_autotune(std::uint64_t start_stamp) {
    // A stop asked for after this start withdrew it: the user's last word was to stop.
    if (autotune_stop_.withdrawn(start_stamp)) {
        note_withdrawn_start();
        return;
    }
    const std::shared_ptr<const AppSettings> settings = this->settings();
    // The address and the points are checked before begin, so a refusal here leaves the stop flag,
    // the poll job and the status record as they were.
    if (settings->miner_ip.empty()) {
        logger_.error(Category{CATEGORY_ERROR}, "miner IP is required before autotune");
        return;
    }
    std::vector<AutoTunePoint> points;
    try {
        points = build_points(settings->autotune_frequency_candidates, settings->autotune_temperature_targets);
    } catch (const std::invalid_argument& error) {
        logger_.error(Category{CATEGORY_ERROR}, "invalid autotune settings: %s", std::string(error.what()));
        return;
    }
    // A stop asked for before this start is forgotten; one that came meanwhile withdraws it.
    // Both are decided together with lowering the flag, so no stop falls between the two.
    if (!autotune_stop_.begin(start_stamp)) {
        note_withdrawn_start();
        return;
    }
    // No regular poll during the sweep.
    host_.suspend_polling();
    // The whole record is replaced, so no phase, index or message of an earlier sweep shows
    // through in this one.
    autotune_ =
        starting_autotune_record(static_cast<int>(points.size()),
                                 autotune_summary_or_dash(adaptive_.format_best_frequency_benchmark(*settings)));
    _publish_autotune_status();
    logger_.info(Category{CATEGORY_NORMAL},
                 "autotune started: frequencies=%s, targets=%s C, settle=%s min, sample=%s min",
                 settings->autotune_frequency_candidates, settings->autotune_temperature_targets,
                 settings->autotune_settle_minutes, settings->autotune_sample_minutes);
    // From here on the record says running and the poll job is gone, so finish_autotune has to be
    // reached on both ways out; a return without it would leave the service without its regular
    // polls.
    try {
        run_autotune_points(points);
    } catch (...) {
        // The failure goes on to the command handling once the sweep is wound up.
        finish_autotune();
        throw;
    }
    finish_autotune();
}

// Shared by the early check and by a refused begin. Neither has suspended polling or changed the
// record yet, so the caller simply returns and there is nothing to wind up.
void AutotuneSweep::note_withdrawn_start() {
    logger_.debug(Category{CATEGORY_DEBUG}, "autotune start dropped: autotune was stopped after it was asked for");
}

// Benchmarks the points in order, then ranks the results. It ends in one of four ways: on the
// emergency temperature, on a stop, with no accepted result, or with a best profile that may be
// applied. The caller runs finish_autotune after each of them.
void AutotuneSweep::run_autotune_points(const std::vector<AutoTunePoint>& points) {
    const int total_points = static_cast<int>(points.size());
    // Saved before the first point sends its clock, because give_back_clock relies on these
    // values. Taken any later, they would describe a clock the sweep itself had set.
    clock_before_sweep_ = clock_in_force();
    override_before_sweep_ = clock_control_.frequency_override_applied;
    sweep_set_clock_ = false;
    std::vector<AutoTuneResult> results;
    // The index counts from 1 because the status texts show it, while the vector counts from 0:
    // point 2 of 12 is points[1].
    for (int index = 1; index <= total_points; ++index) {
        if (_autotune_should_stop()) break;
        const AutoTunePoint& point = points[static_cast<std::size_t>(index - 1)];
        // A miner that reads the emergency temperature is not clocked up for the next point.
        if (clock_up_while_hot(point.base_mhz)) {
            // The next point's clock was never sent, so the message names the clock in force: with
            // 432 MHz running and 448 MHz next, it says 432.
            stop_on_emergency(clock_in_force());
            return;
        }
        AutoTuneResult result = _benchmark_autotune_point(point, index, total_points);
        // Stored at once, so that an interrupted sweep keeps every point it finished.
        adaptive_.record_frequency_temp_benchmark(result, *settings());
        // Formatted again after each store, since the result just recorded may have become the
        // best stored one.
        autotune_.best_summary = autotune_summary_or_dash(adaptive_.format_best_frequency_benchmark(*settings()));
        _publish_autotune_status();
        logger_.log(LogLevel::Info, result.accepted() ? CATEGORY_NORMAL : CATEGORY_WARNING, "autotune result: %s (%s)",
                    format_result_summary(result), result.reason);
        // Tested only after the result has been stored, published and logged, so the point that
        // ended the sweep is on record too. Its clock had been sent, so this message names the
        // point's own clock.
        if (rejected_for_emergency(result)) {
            stop_on_emergency(point.base_mhz);
            return;
        }
        // Moved last, because the log line and the emergency test above still read the result.
        results.push_back(std::move(result));
    }
    // A stop during the last point leaves the loop without another look at its top, so the flags
    // are looked at once more. A stopped sweep ends here, without ranking or hand-over.
    if (_autotune_should_stop()) {
        _set_autotune_status(AUTOTUNE_PHASE_STOPPED, AUTOTUNE_STOPPED_MESSAGE);
        logger_.warning(Category{CATEGORY_WARNING}, "autotune stopped by user");
        return;
    }
    // Read after the points have run, so the ranking uses the error and temperature limits in
    // force now, not those from the start of the sweep.
    const std::shared_ptr<const AppSettings> settings = this->settings();
    const AutoTuneResult* best_result =
        select_best_result(results, settings->max_benchmark_error_percent, settings->emergency_temperature);
    if (!best_result) {
        _set_autotune_status(AUTOTUNE_PHASE_COMPLETE, AUTOTUNE_NO_PROFILE_MESSAGE);
        logger_.warning(Category{CATEGORY_WARNING}, "autotune complete with no accepted profile");
        give_back_clock();
        return;
    }
    const FrequencyTempBenchmarkProfile best = autotune_best_profile(*best_result, adaptive_.store.state);
    // The sweep's own best, in place of the all-time best shown while it ran.
    autotune_.best_summary = format_result_summary(*best_result);
    // Only the clock and target are given, so the record keeps the point index and total of the
    // last point shown.
    _set_autotune_status(AUTOTUNE_PHASE_COMPLETE, "Best profile: " + autotune_.best_summary,
                         {.base_mhz = best.base_mhz, .target_temperature = best.target_temperature});
    // With the setting off, the best profile is only shown: neither the settings nor the clock
    // take it.
    if (settings->autotune_apply_best_on_finish) _apply_best_autotune_profile(best);
}

std::optional<int> AutotuneSweep::clock_in_force() const { return hot_clock_.base_in_force(clock_control_); }

// Asks before a point starts, where a yes ends the whole sweep. hold_clock is for the places where
// only the one clock step is dropped and the work goes on.
bool AutotuneSweep::clock_up_while_hot(int base_mhz) const {
    return hot_clock_.withholds(base_mhz, clock_in_force(), *settings());
}

// True means the step must not be sent; both callers send the clock only on false.
bool AutotuneSweep::hold_clock(int base_mhz) {
    return hot_clock_.hold({MinerWriteKind::base_frequency, base_mhz}, clock_in_force(), *settings(), "autotune");
}

// The status is set before the clock goes back, because that command may be held or fail, and
// send_autotune_clock changes neither the phase nor the message.
void AutotuneSweep::stop_on_emergency(std::optional<int> base_mhz) {
    const std::string clock_text = base_mhz ? std::to_string(*base_mhz) : std::string("--");
    _set_autotune_status(AUTOTUNE_PHASE_STOPPED, autotune_emergency_stop_message(clock_text));
    logger_.warning(Category{CATEGORY_WARNING}, "autotune stopped: emergency temperature at %s MHz", clock_text);
    // The fan stays where the emergency put it: only the clock goes back.
    give_back_clock();
}

void AutotuneSweep::give_back_clock() {
    // Without a clock set by the sweep there is nothing to undo, and without a known earlier clock
    // there is nothing to go back to.
    if (!sweep_set_clock_ || !clock_before_sweep_) return;
    const int base = *clock_before_sweep_;
    const std::optional<int> in_force = clock_in_force();
    // The order matters: hold_clock may log a warning, so it is asked only when there is a change
    // to send. An unknown clock in force never equals base and so goes on to that question. Going
    // from 448 back to 432 MHz is a step down and is not held; from 432 up to 448 MHz it is held
    // while the chips read hot.
    if (in_force == base || hold_clock(base)) return;
    // Passes the override mark from before the sweep, since a plain true would leave the clock
    // state claiming an override that was not there. The result is not needed: a failure is logged
    // inside.
    send_autotune_clock(base, "back to", override_before_sweep_);
}

// Lowering the flag here does not touch the stop count, so a start stamped before the stop stays
// withdrawn even though the flag is down again. The closing poll comes after the poll job is back
// and is left out when the service itself is ending.
void AutotuneSweep::finish_autotune() {
    autotune_.running = false;
    _publish_autotune_status();
    autotune_stop_.lower_flag();
    host_.restore_polling();
    if (!stop_event_.is_set()) host_.poll_once();
}

// Takes the expected profile and the mismatch count from the shared record, not from its
// arguments, so it has to be called before the next point resets them.
AutoTuneResult AutotuneSweep::point_result(const AutoTunePoint& point, const std::string& status,
                                           const std::string& reason, const std::vector<MinerStats>& samples,
                                           double duration_seconds) const {
    // The clock check of this very point, as it stands now.
    return summarize_samples(point, status, reason, samples, duration_seconds, autotune_.expected_frequency_profile,
                             autotune_.frequency_mismatch_count, *clock_);
}

// Takes one point through clock command, first reading and fan, settling, sampling and
// classification. What counts as its duration depends on the ending: time since the point began
// for a stop or a failed command, the configured settle length for a settle rejection, and the
// sampling time alone for a sampled point.
AutoTuneResult AutotuneSweep::_benchmark_autotune_point(const AutoTunePoint& point, int index, int total_points) {
    const MonoTime started = clock_->monotonic();
    _reset_autotune_frequency_status(point);
    _set_autotune_status(AUTOTUNE_PHASE_APPLYING, autotune_point_message(index, total_points, point),
                         autotune_point_fields(index, total_points, point));
    // Measures the time when it is called, not here. It passes no samples, so a point stopped
    // while settling is stored without the readings it had taken.
    const auto stopped = [&] {
        return point_result(point, AUTOTUNE_STOPPED, "stopped by user", {},
                            seconds_between(started, clock_->monotonic()));
    };
    try {
        if (!_apply_autotune_frequency(point))
            return point_result(point, AUTOTUNE_REJECTED, "frequency command failed", {},
                                seconds_between(started, clock_->monotonic()));

        // A failed reading only skips this early fan command, as settling takes readings of its
        // own. The answer of the clock check is not used here, so a mismatch straight after the
        // command does not end the point; the same check while settling does.
        if (const std::optional<MinerStats> initial = _query_autotune_stats()) {
            _verify_autotune_frequency(*initial, point, AUTOTUNE_CHECK_APPLY);
            const int initial_fan =
                _autotune_fan_target(*initial, point.target_temperature, _effective_autotune_fan(*initial));
            fan_path_._apply_autotune_fan(host_.client(), *settings(), *initial, initial_fan, "starting autotune point",
                                          point.target_temperature);
        }
    } catch (const ExchangeStopped&) {
        // The service stop ends the point as any stop does: it is still stored and logged.
        host_.note_stopped();
        return stopped();
    }
    // A rejection while settling is final: it is not classified again.
    if (std::optional<AutoTuneResult> rejected = _run_autotune_settle(point, index, total_points))
        return std::move(*rejected);
    // Settling returns empty for a stop as well as for success, so the stop has to be told apart
    // here. Without this line a stopped point would go on to be classified with no samples instead
    // of being marked as stopped.
    if (_autotune_should_stop()) return stopped();

    // A new start time keeps settling out of the duration: after 10 minutes of settling and 5 of
    // sampling the result says 300 seconds, not 900.
    const MonoTime sampling_started = clock_->monotonic();
    const std::vector<MinerStats> samples = _run_autotune_sample(point, index, total_points);
    // Accepted is only the provisional status. The sample phase returns a bare list however it
    // ended, so the verdict on these readings, even on an empty list, is left to classify_result.
    const AutoTuneResult result = point_result(point, AUTOTUNE_ACCEPTED, AUTOTUNE_PASSED, samples,
                                               seconds_between(sampling_started, clock_->monotonic()));
    const std::shared_ptr<const AppSettings> settings = this->settings();
    return classify_result(result, settings->hashrate_ready_ths, settings->max_benchmark_error_percent,
                           settings->emergency_temperature);
}

// Stores the profile in the settings, then sends the clock, then publishes the patch. If 448 MHz
// is best while hot chips run at 432, the settings and the patch still carry 448 and only the
// clock command is left out.
void AutotuneSweep::_apply_best_autotune_profile(const FrequencyTempBenchmarkProfile& best) {
    logger_.info(Category{CATEGORY_COMMAND}, "applying best autotune profile: %s", autotune_.best_summary);
    // The service's own copy; the window brings its settings into line from the patch.
    settings_->replace(std::make_shared<const AppSettings>(settings_with_autotune_profile(*settings(), best)));
    // The settings take the profile all the same; the sweep sends no higher clock to hot chips.
    if (!hold_clock(best.base_mhz)) host_.apply_frequency_override(best.base_mhz);
    // Sent whether or not the miner took the clock: the override reports its own failures.
    host_.publish_event(ControllerEvent{event_kind::SETTINGS_PATCH, autotune_settings_patch(best)});
}

// ---- settle and sample -------------------------------------------------------------------

std::optional<MinerStats> AutotuneSweep::_query_autotune_stats() {
    // Either kind of failure ends in an empty result, so the phase loops wait one polling interval
    // and try again until their deadline, and one bad reading does not cost the point.
    const std::shared_ptr<const AppSettings> settings = this->settings();
    std::optional<MinerStats> reading;
    try {
        reading = host_.client().query_stats(true, settings->per_chip_balancer_enabled);
    } catch (const VuzizoApiError& error) {
        host_.report_offline(error);
        return std::nullopt;
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // std::current_exception gives the active error only while a handler is running, so this
        // call has to stay inside the catch block.
        logger_.log_with_error(LogLevel::Error, CATEGORY_ERROR, std::current_exception(), "autotune error: %s", text);
        notifier_.notify("controller_errors", "Autotune Error", text);
        host_.publish_status("Error", text);
        return std::nullopt;
    }
    // The trend between two readings reads their stamps, so they come from the service's
    // clock like every other time of the sweep.
    reading->timestamp = std::chrono::time_point_cast<RecordTime::duration>(clock_->now());
    // Counted after the new stamp is set, so the service sees the same time on this reading as the
    // sweep's samples carry.
    host_.count_reading(*reading);
    return reading;
}

bool AutotuneSweep::_autotune_point_is_stable(const MinerStats& stats, const ControllerDecision& decision,
                                              const AutoTunePoint& point) const {
    // Both callers' decisions come from autotune_control_cycle, so stability is judged on the
    // decision as the watchdog left it.
    return autotune_point_is_stable(stats, decision, point, *settings());
}

// One reading's full round of control, shared by settling and sampling. The caller must look at
// the emergency mark of the returned decision, since nothing here ends the phase.
ControllerDecision AutotuneSweep::autotune_control_cycle(const MinerStats& stats, const AutoTunePoint& point,
                                                         const MinerStats* previous, const char* phase) {
    const int desired_fan = _autotune_fan_target(stats, point.target_temperature, _effective_autotune_fan(stats));
    ControllerDecision decision = _autotune_decision(stats, point, previous, phase, desired_fan);
    const std::shared_ptr<const AppSettings> settings = this->settings();
    // The watchdog may replace the decision, so it runs before the alerts, the fan command and the
    // snapshot, which all use its version.
    decision = safety_._apply_watchdog(host_.client(), *settings, stats, decision);
    safety_._handle_alerts(*settings, stats, decision);
    // A fan value in the decision goes first and the computed target fills in when there is none:
    // a decision of 100 over a target of 62 sends 100, an empty one sends 62.
    fan_path_._apply_autotune_fan(host_.client(), *settings, stats, decision.desired_fan.value_or(desired_fan),
                                  decision.reason, decision.effective_target_temperature, decision.emergency);
    host_.publish_snapshot(stats, decision);
    return decision;
}

// Each pass reads the miner, checks the clock, runs the control cycle, judges stability, updates
// the status and waits. Becoming stable, running out of time and being stopped all give an empty
// result; the caller finds a stop by looking at the flags.
std::optional<AutoTuneResult> AutotuneSweep::_run_autotune_settle(const AutoTunePoint& point, int index,
                                                                  int total_points) {
    // The deadline, the stable time and the polling interval come from this one copy, while the
    // helpers called in the loop read the slot again on each pass.
    const std::shared_ptr<const AppSettings> settings = this->settings();
    const MonoTime deadline = after_minutes(clock_->monotonic(), settings->autotune_settle_minutes);
    const auto rejection = [&](const char* reason, const std::vector<MinerStats>& readings) {
        // Stamped with the configured settle length, whatever time has passed.
        return point_result(point, AUTOTUNE_REJECTED, reason, readings, settings->autotune_settle_minutes * 60.0);
    };
    StableRun stable_run;
    std::optional<MinerStats> previous;
    std::vector<MinerStats> settle_samples;
    try {
        // The deadline is looked at only between passes, so a pass begun just before it still runs
        // to its end, including its wait.
        while (clock_->monotonic() < deadline && !_autotune_should_stop()) {
            std::optional<MinerStats> stats = _query_autotune_stats();
            if (!stats) {
                // A failed reading neither extends nor breaks the stable run.
                if (!_autotune_wait(settings->polling_interval)) return std::nullopt;
                continue;
            }
            // Collected before the checks, so the reading that leads to a rejection is among the
            // samples of that rejection.
            settle_samples.push_back(*stats);
            if (!_verify_autotune_frequency(*stats, point, AUTOTUNE_CHECK_SETTLE))
                return rejection(SETTLE_PROFILE_CHANGED, settle_samples);
            const ControllerDecision decision =
                autotune_control_cycle(*stats, point, previous ? &*previous : nullptr, AUTOTUNE_SETTLING);
            // Comes before the stability test, so a reading with an emergency can never complete
            // the stable run.
            if (decision.emergency) return rejection(AUTOTUNE_SETTLE_EMERGENCY, settle_samples);
            const std::optional<double> stable_seconds =
                stable_run.observe(_autotune_point_is_stable(*stats, decision, point), clock_->monotonic());
            // With 2 stable minutes configured, 119 seconds goes on and 120 seconds ends the
            // phase. No value from observe counts as not stable.
            if (stable_seconds && *stable_seconds >= settings->autotune_stable_minutes * 60.0) {
                logger_.info(Category{CATEGORY_DEBUG}, "autotune point stable after %.1f min", *stable_seconds / 60.0);
                return std::nullopt;
            }
            // Moved only once the checks are done with the reading. A failed query does not reach
            // this line, so the next decision is compared with the last good reading.
            previous = std::move(stats);
            // Set after the checks, so the record keeps showing the applying phase until a first
            // reading has passed them without ending the phase.
            _set_autotune_status(AUTOTUNE_PHASE_SETTLING, autotune_point_message(index, total_points, point),
                                 autotune_point_fields(index, total_points, point));
            if (!_autotune_wait(settings->polling_interval)) return std::nullopt;
        }
    } catch (const ExchangeStopped&) {
        // The point then ends as stopped.
        host_.note_stopped();
        return std::nullopt;
    }
    // Out of time without settling: the point is sampled all the same.
    return std::nullopt;
}

// Unlike settling, this phase returns no verdict: it logs why it broke off and hands back what it
// collected, possibly nothing.
std::vector<MinerStats> AutotuneSweep::_run_autotune_sample(const AutoTunePoint& point, int index, int total_points) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    const MonoTime deadline = after_minutes(clock_->monotonic(), settings->autotune_sample_minutes);
    std::optional<MinerStats> previous;
    std::vector<MinerStats> samples;
    try {
        while (clock_->monotonic() < deadline && !_autotune_should_stop()) {
            std::optional<MinerStats> stats = _query_autotune_stats();
            if (!stats) {
                if (!_autotune_wait(settings->polling_interval)) break;
                continue;
            }
            // While settling this rejects the point; here the earlier samples are kept and only
            // the reading that failed the check is left out, as it is collected further down.
            if (!_verify_autotune_frequency(*stats, point, AUTOTUNE_CHECK_SAMPLE)) {
                logger_.warning(Category{CATEGORY_WARNING}, SAMPLE_PROFILE_CHANGED_LOG);
                break;
            }
            const ControllerDecision decision =
                autotune_control_cycle(*stats, point, previous ? &*previous : nullptr, AUTOTUNE_SAMPLING);
            if (decision.emergency) {
                logger_.warning(Category{CATEGORY_WARNING}, SAMPLE_EMERGENCY_LOG);
                break;
            }
            // A reading without a ready hashrate is not collected, yet it has already steered the
            // fan and still becomes the previous reading for the next decision.
            if (_hashrate_ready(*stats, *settings)) samples.push_back(*stats);
            // Judged on this reading's rate, also when the reading itself was not collected.
            if (autotune_hash_error_exceeded(*stats, samples.size(), *settings)) {
                // Reading the error rate without a test relies on the check above being true only
                // for a reading that has one.
                logger_.warning(Category{CATEGORY_WARNING}, "autotune point exceeded DH limit %.2f%% > %.2f%%",
                                *stats->hash_error_percent, settings->max_benchmark_error_percent);
                break;
            }
            previous = std::move(stats);
            _set_autotune_status(AUTOTUNE_PHASE_SAMPLING,
                                 autotune_sampling_message(index, total_points, point, samples.size()),
                                 autotune_point_fields(index, total_points, point));
            if (!_autotune_wait(settings->polling_interval)) break;
        }
    } catch (const ExchangeStopped&) {
        // The samples so far are the point's, as after any stop.
        host_.note_stopped();
    }
    return samples;
}

// ---- fan ---------------------------------------------------------------------------------

int AutotuneSweep::_effective_autotune_fan(const MinerStats& stats) {
    return effective_autotune_fan(stats, fan_path_.requests().last_requested_fan, *settings());
}

int AutotuneSweep::_autotune_fan_target(const MinerStats& stats, double target_temperature, int current_fan) const {
    return autotune_fan_target(stats, target_temperature, current_fan, *settings());
}

ControllerDecision AutotuneSweep::_autotune_decision(const MinerStats& stats, const AutoTunePoint& point,
                                                     const MinerStats* previous, const std::string& phase,
                                                     int desired_fan) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    // The message is the one set on the pass before, because the status is updated after the
    // decision. If every reading is collected, the decision on the third one carries "samples 2".
    const AutoTuneDecisionContext context{adaptive_.store.state.benchmark_best_temperature, autotune_.best_summary,
                                          autotune_.message, adaptive_.format_autotune_confidence(*settings)};
    return autotune_decision(stats, point, previous, phase, desired_fan, *settings, context);
}

// ---- clock -------------------------------------------------------------------------------

bool AutotuneSweep::_apply_autotune_frequency(const AutoTunePoint& point) {
    // A point's clock is marked as an applied override; give_back_clock later puts the earlier
    // mark back.
    return send_autotune_clock(point.base_mhz, "to", true);
}

// The one way the sweep sends a clock for a point or for giving it back. A failure leaves the
// clock state and sweep_set_clock_ alone, so later steps still reckon with the last clock that was
// set.
bool AutotuneSweep::send_autotune_clock(int base, const char* wording, bool override_applied) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    // Nothing is sent and the watchdog counts no write, but the clock state moves on as if it had
    // been, so the checks on later points and the give-back follow the same steps as in a real
    // sweep.
    if (settings->dry_run) {
        clock_control_.applied_frequency_base_mhz = base;
        sweep_set_clock_ = true;
        last_fan_command_ = fmt::format("DRY RUN would set autotune frequency {} {} MHz", wording, base);
        logger_.info(Category{CATEGORY_COMMAND}, "%s", last_fan_command_);
        return true;
    }
    // `sent`: the write reached the miner, so the watchdog counts it as failed.
    const auto failed = [&](const std::string& text, bool notify, bool sent = true) {
        // The three endings differ: a miner error is counted and notified, a clock refused before
        // sending is notified but not counted, and an answer without success is counted but not
        // notified. All of them are logged.
        if (sent) watchdog_.record_command_result(false);
        logger_.error(Category{CATEGORY_ERROR}, "autotune frequency failed: %s", text);
        if (notify) notifier_.notify("controller_errors", "Autotune Frequency Failed", text);
        return false;
    };
    std::optional<ApiCommandResult> result;
    try {
        result = host_.client().set_base_frequency(base);
    } catch (const VuzizoApiError& error) {
        return failed(error.what(), true);
    } catch (const std::invalid_argument& error) {
        // A clock outside the miner's limits, refused before anything was sent: the point
        // fails, but the miner had no failed write.
        return failed(error.what(), true, false);
    }
    // The optional holds a value here because both handlers above return. It is declared outside
    // the try block so that it can be read after it.
    if (!result->success) return failed(result->message, false);
    watchdog_.record_command_result(true);
    clock_control_.frequency_override_applied = override_applied;
    clock_control_.applied_frequency_base_mhz = base;
    sweep_set_clock_ = true;
    last_fan_command_ = fmt::format("Autotune set base frequency {} {} MHz", wording, base);
    logger_.info(Category{CATEGORY_COMMAND}, "%s", last_fan_command_);
    return true;
}

void AutotuneSweep::_reset_autotune_frequency_status(const AutoTunePoint& point) {
    // Published by the "Applying" status that follows.
    reset_autotune_frequency_status(autotune_, point);
}

bool AutotuneSweep::_verify_autotune_frequency(const MinerStats& stats, const AutoTunePoint& point,
                                               std::string_view phase) {
    // The check returns what to log and whether to publish, and this wrapper carries both out. Log
    // and publish are independent of trust, so they happen before the answer is returned.
    const FrequencyCheckOutcome outcome = verify_autotune_frequency(autotune_, stats, point, phase);
    if (outcome.log) logger_.log(outcome.log->level, outcome.log->category, "%s", outcome.log->message);
    if (outcome.publish) _publish_autotune_status();
    return outcome.trusted;
}

// ---- status and pacing -------------------------------------------------------------------

void AutotuneSweep::_set_autotune_status(const std::string& phase, const std::string& message,
                                         const AutoTuneStatusFields& fields) {
    set_autotune_status(autotune_, phase, message, fields);
    _publish_autotune_status();
}

void AutotuneSweep::_publish_autotune_status() {
    // The event carries the record's fields as they are at this moment, so a later change needs
    // another publish, as when finish_autotune clears the running mark.
    host_.publish_event(ControllerEvent{event_kind::AUTOTUNE, field_map(autotune_)});
}

bool AutotuneSweep::_autotune_wait(double seconds) {
    // False means a stop was seen, and the phase loops leave on it. An interval of 1 second is
    // waited in slices of at most 0.25, so a sweep stop is noticed well before it is over.
    return autotune_wait(*clock_, stop_event_, autotune_stop_.flag(), seconds);
}

bool AutotuneSweep::_autotune_should_stop() const { return autotune_should_stop(stop_event_, autotune_stop_.flag()); }

}  // namespace quillmont
