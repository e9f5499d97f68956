#pragma once
// The autotune sweep of one miner's control service: the runner, one point's benchmark, the
// best profile's hand-over, the settle and sample phases with their own readings, the fan
// rule and the clock check of a point, the status record and the stop-aware waits.
//
// Threads: the service thread only. A sweep holds that thread from its start to its end;
// only the two stop flags, which any thread may raise, reach it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "controller/autotune_status.hpp"
#include "controller/autotune_stop_requests.hpp"
#include "controller/controller_event.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

class AdaptiveFanController;
class FanCommandPath;
class HotClockHold;
class Logger;
class MinerClient;
class NotificationSink;
class SafetyStage;
class SafetyWatchdog;
class SettingsSlot;
class VuzizoApiError;
struct ClockControlState;
struct ControllerDecision;
struct FrequencyTempBenchmarkProfile;
struct MinerStats;
struct AppSettings;

// What a sweep asks of the service that runs it; called on the service thread only.
class AutotuneSweepHost {
public:
    virtual ~AutotuneSweepHost() = default;
    // The service's miner client as it stands.
    virtual MinerClient& client() = 0;
    // The regular poll job: removed for the sweep, put back after it.
    virtual void suspend_polling() = 0;
    virtual void restore_polling() = 0;
    // One regular poll, as the poll job runs it.
    virtual void poll_once() = 0;
    // A reading of the sweep counts as one good poll: connection, poll count, watchdog,
    // warm-up and the latest reading the clock steps are judged by move on as after a poll.
    virtual void count_reading(const MinerStats& stats) = 0;
    // A reading failed with this miner error: the service's offline handling.
    virtual void report_offline(const VuzizoApiError& error) = 0;
    // The debug line of work given up because the service is stopping.
    virtual void note_stopped() = 0;
    // The forced clock override at `base_mhz`; it reports its own failures.
    virtual void apply_frequency_override(int base_mhz) = 0;
    virtual void publish_event(ControllerEvent event) = 0;
    virtual void publish_status(const std::string& state, const std::string& message) = 0;
    virtual void publish_snapshot(const MinerStats& stats, const ControllerDecision& decision) = 0;
};

// The service's parts and records a sweep steers; each outlives the sweep.
struct AutotuneSweepParts {
    std::shared_ptr<const Clock> clock;
    // Replaced with the best profile's copy when the sweep hands it over.
    std::shared_ptr<SettingsSlot> settings;
    AdaptiveFanController& adaptive;
    SafetyWatchdog& watchdog;
    SafetyStage& safety;
    FanCommandPath& fan_path;
    ClockControlState& clock_control;
    // Holds back every clock step above the one in force while the miner reads hot.
    HotClockHold& hot_clock;
    // The service's status record, which its snapshots and statuses carry as well.
    AutoTuneRuntime& record;
    std::string& last_fan_command;
    NotificationSink& notifier;
    // The service's stop and the sweep's own; either ends a sweep.
    const StopFlag& stop_event;
    AutotuneStopRequests& autotune_stop;
    AutotuneSweepHost& host;
};

class AutotuneSweep {
public:
    explicit AutotuneSweep(AutotuneSweepParts parts);
    AutotuneSweep(const AutotuneSweep&) = delete;
    AutotuneSweep& operator=(const AutotuneSweep&) = delete;

    // The "start autotune" command asked for with `start_stamp` (AutotuneStopRequests::stamp):
    // a whole sweep, or one error line when the settings give no points, or nothing at all
    // when a stop was asked for after that start. A failure the sweep does not handle itself
    // passes on once the end-of-sweep steps have run.
    void run(std::uint64_t start_stamp);

private:
    void _run_autotune(std::uint64_t start_stamp);
    // The debug line of a start that a later stop withdrew.
    void note_withdrawn_start();
    // The points of a sweep, the ranking and the hand-over; the end-of-sweep steps are the
    // caller's.
    void run_autotune_points(const std::vector<AutoTunePoint>& points);
    // The end of every sweep, however it ended: not running, published, the stop request
    // forgotten, the poll job back and, unless the service is stopping, one poll.
    void finish_autotune();
    // The base clock in force (HotClockHold::base_in_force).
    std::optional<int> clock_in_force() const;
    // Whether sending `base_mhz` would clock up a miner whose latest reading is at or above
    // the emergency temperature.
    bool clock_up_while_hot(int base_mhz) const;
    // The sweep ended on the emergency temperature at `base_mhz`: no later point, and the
    // clock of before the sweep goes back.
    void stop_on_emergency(std::optional<int> base_mhz);
    // Sends the clock of before the sweep again, when the sweep changed the clock and
    // doing so clocks up no hot miner.
    void give_back_clock();
    // Whether `base_mhz` is held back because it would clock up hot chips; its warning is
    // logged once per run of hot readings.
    bool hold_clock(int base_mhz);
    AutoTuneResult _benchmark_autotune_point(const AutoTunePoint& point, int index, int total_points);
    void _apply_best_autotune_profile(const FrequencyTempBenchmarkProfile& best);
    AutoTuneResult point_result(const AutoTunePoint& point, const std::string& status, const std::string& reason,
                                const std::vector<MinerStats>& samples, double duration_seconds) const;

    // One reading of the miner, counted as a poll; empty when it failed (reported here).
    std::optional<MinerStats> _query_autotune_stats();
    bool _autotune_point_is_stable(const MinerStats& stats, const ControllerDecision& decision,
                                   const AutoTunePoint& point) const;
    // Fan target, decision, watchdog, alerts, fan command and snapshot for one reading.
    ControllerDecision autotune_control_cycle(const MinerStats& stats, const AutoTunePoint& point,
                                              const MinerStats* previous, const char* phase);
    // Empty when the point may go on to sampling; a rejection when it is to be given up.
    std::optional<AutoTuneResult> _run_autotune_settle(const AutoTunePoint& point, int index, int total_points);
    // The readings collected, however the phase ended.
    std::vector<MinerStats> _run_autotune_sample(const AutoTunePoint& point, int index, int total_points);

    int _effective_autotune_fan(const MinerStats& stats);
    int _autotune_fan_target(const MinerStats& stats, double target_temperature, int current_fan) const;
    ControllerDecision _autotune_decision(const MinerStats& stats, const AutoTunePoint& point,
                                          const MinerStats* previous, const std::string& phase, int desired_fan);

    // Sends the point's base clock; false when it was not set.
    bool _apply_autotune_frequency(const AutoTunePoint& point);
    // Sends `base_mhz` alone, as the sweep's clock steps do; false when it was not set.
    // `wording` goes before the clock in the command text ("to", "back to").
    bool send_autotune_clock(int base_mhz, const char* wording, bool override_applied);
    void _reset_autotune_frequency_status(const AutoTunePoint& point);
    // False when the point can no longer be trusted; never sends the clock again.
    bool _verify_autotune_frequency(const MinerStats& stats, const AutoTunePoint& point, std::string_view phase);

    // Sets the phase, the message and the given point fields, and publishes the record.
    void _set_autotune_status(const std::string& phase, const std::string& message,
                              const AutoTuneStatusFields& fields = {});
    void _publish_autotune_status();
    bool _autotune_wait(double seconds);
    bool _autotune_should_stop() const;

    std::shared_ptr<const AppSettings> settings() const;

    const std::shared_ptr<const Clock> clock_;
    const std::shared_ptr<SettingsSlot> settings_;
    AdaptiveFanController& adaptive_;
    SafetyWatchdog& watchdog_;
    SafetyStage& safety_;
    FanCommandPath& fan_path_;
    ClockControlState& clock_control_;
    HotClockHold& hot_clock_;
    AutoTuneRuntime& autotune_;
    std::string& last_fan_command_;
    NotificationSink& notifier_;
    const StopFlag& stop_event_;
    AutotuneStopRequests& autotune_stop_;
    AutotuneSweepHost& host_;
    Logger& logger_;

    // Of the sweep under way: the clock in force and whether an override was applied when
    // it started, and whether it has set a clock of its own since.
    std::optional<int> clock_before_sweep_;
    bool override_before_sweep_ = false;
    bool sweep_set_clock_ = false;
};

}  // namespace quillmont
