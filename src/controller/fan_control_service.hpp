#pragma once
// The control service of one miner: a background thread that polls the miner, steers it
// and reports what it sees as ControllerEvents on its creator's queue.
//
// Threads: the creator builds the service and may call the ControlService operations from
// any thread; each only queues a command or raises a flag and returns at once. Everything
// else (the loop, every command, every poll and all publishing) runs on the service thread,
// and so do the private steps named with a leading "_". A test that never starts the service
// steps it through the TEST_ hooks and so acts as the service thread. The thread keeps the
// service alive while it runs, so dropping the service never blocks and never cuts a turn short.
//
// A stop is final for the miner: from request_stop on, neither the service nor its effect
// workers send a write, and the exchange in flight ends at once (every client the service
// builds is bound to its stop signal). The turn under way still runs to its end, without
// the miner, the learning not yet written goes to the learning file, and the thread ends.
//
// A service serves the one miner it was built for, and what it remembers (connection,
// identity, readings, alerts, refused writes, clock state, counters, sweep) is that miner's.
// Another miner gets a new service, which starts with none of it: the window's Connect makes
// one (a save hands a running service its own address back), and the fleet stops the child
// of a re-addressed entry and starts a new one. No settings update changes miner_ip or port.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/device_catalog.hpp"
#include "api/reply_records.hpp"
#include "common/bounded_queue.hpp"
#include "common/clock.hpp"
#include "controller/autotune_status.hpp"
#include "controller/autotune_stop_requests.hpp"
#include "controller/autotune_sweep.hpp"
#include "controller/backend_follower.hpp"
#include "controller/chip_clock_balancer.hpp"
#include "controller/clock_control_state.hpp"
#include "controller/connection_tracker.hpp"
#include "controller/control_service.hpp"
#include "controller/controller_event.hpp"
#include "controller/fan_command_path.hpp"
#include "controller/frequency_override.hpp"
#include "controller/hot_clock_hold.hpp"
#include "controller/job_runner.hpp"
#include "controller/led_speaker_commands.hpp"
#include "controller/miner_client_factory.hpp"
#include "controller/mining_event_tracker.hpp"
#include "controller/mining_notifications.hpp"
#include "controller/notification_hold.hpp"
#include "controller/power_guard.hpp"
#include "controller/refused_writes.hpp"
#include "controller/safety_stage.hpp"
#include "controller/visual_effects.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/autotune/autotune.hpp"
#include "tuning/session_stats.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {

struct AppSettings;
class EventBeeper;
class Logger;
class MinerClient;
class NotificationSink;
class SettingsSlot;
class SharedLogPrefix;
class StopSignal;
class VuzizoApiError;

struct FanControlServiceOptions {
    std::filesystem::path learning_path;  // empty: LEARNING_PATH()
    std::string service_name = "fan-control-service";
    std::shared_ptr<const Clock> clock = system_clock_instance();
    MinerClientFactory client_factory;    // empty: an AutoMinerApiClient for the settings
    std::shared_ptr<EventBeeper> beeper;  // empty: the platform's message beep
    // A fleet child: its snapshots carry their parts and only the values a fleet row shows
    // (ControllerEvent::deferred); the fleet completes those it forwards.
    bool defer_snapshot_statistics = false;
    // A fleet child: its polls fall on the grid of whole multiples of the polling interval
    // (JobRunner::every_on_grid), so that the children of a fleet poll in one burst.
    bool poll_on_shared_grid = false;
    // On the shared grid: how long after each point of it the service polls (seconds), so
    // that the children of a fleet poll one just after the other, not all at one moment
    // (FLEET_POLL_SPACING_SECONDS apart).
    double poll_grid_offset = 0.0;
    // A fleet child: how far into the learning file's write period its first write falls
    // early, a fraction of the period (AdaptiveFanController::set_learning_write_phase), so
    // that the children of a fleet do not all write in the same second.
    double learning_write_phase = 0.0;
    // Put before every record the service thread and its effect workers log ("[Rack 1] "
    // for a fleet miner); empty for a single miner, whose lines need no name.
    std::string log_prefix;
    // What the learning file is written through; empty: the real file system.
    std::shared_ptr<const platform::FileSystem> learning_file_system;
    // When set, in place of log_prefix: a prefix its owner may change while the service
    // runs (the fleet renames a miner), followed from the change on.
    std::shared_ptr<const SharedLogPrefix> shared_log_prefix;
};

// A raw miner reply as one log line: NULs read as blanks, every run of white space becomes
// one blank, none at either end; past `limit` code points the line is cut there and "..."
// added. Any thread.
std::string compact_api_text(std::string_view value, std::size_t limit = 900);

// Whether the poll numbered `poll_count` writes its debug line: the first three, then
// about one every 30 seconds of `polling_interval`.
bool poll_debug_line_due(std::int64_t poll_count, int polling_interval);

class FanControlService final : public ControlService,
                                public std::enable_shared_from_this<FanControlService>,
                                private AutotuneSweepHost {
public:
    static constexpr double LOOP_WAIT_SECONDS = 0.25;
    static constexpr const char* NO_COMMAND_YET = "None";

    // Contacts no miner; reads the learning file. `settings` must not be null; a null
    // notifier means a NullNotifier: notifications go nowhere. The notifier is called on the
    // service thread, after the writes of the step that raised them: give one that never
    // waits for its channel (queued_notifier), or every notification holds up the next poll.
    FanControlService(std::shared_ptr<const AppSettings> settings, std::shared_ptr<EventQueue> event_queue,
                      std::shared_ptr<NotificationSink> notifier = nullptr, FanControlServiceOptions options = {});
    ~FanControlService() override;
    FanControlService(const FanControlService&) = delete;
    FanControlService& operator=(const FanControlService&) = delete;

    // Starts the service thread; later calls do nothing. The service must be owned by a
    // std::shared_ptr (std::bad_weak_ptr otherwise), which the thread shares.
    void start() override;
    void request_stop() override;
    // "stop autotune" raises its flag at once, so a running sweep sees it, and is queued too;
    // it withdraws every "start autotune" posted before it, queued or about to begin.
    void post(ServiceCommand command) override;

    // The thread's logical name.
    const std::string& name() const { return name_; }
    // Waits in real time until the thread body has ended; true when it has, or when the
    // service was never started. After request_stop the thread ends within one request
    // time-out and a second at worst, whatever the miner does.
    bool wait_stopped(std::chrono::milliseconds real_timeout) const;
    // The thread body and then the effect workers it started.
    bool wait_finished(std::chrono::milliseconds real_timeout) const override;
    // "controller service stopped", unless the thread has written it already.
    void note_end_of_process() override;
    // The settings in force; any thread.
    std::shared_ptr<const AppSettings> settings() const;

    // ---- Test hooks ---------------------------------------------------------------------
    // Named TEST_ and used by tests only. A test that never starts the service calls them
    // and so acts as the service thread.
    //
    // One poll of the miner, as the poll job runs it.
    void TEST_poll_once();
    // A loop turn without its wait: the queued commands, then the poll job when it is due.
    void TEST_run_turn();
    // Replaces the poll job, as the thread body does after its first poll.
    void TEST_reschedule();
    // What the service keeps between polls that no event shows, for reading. Building the
    // view reads nothing of the service-thread state, so a test may take it while the
    // service runs and read the thread-safe parts (the visual effects' workers, the flag,
    // the queue) from it.
    struct TestView {
        const ConnectionTracker& connection;
        const FanRequestMemory& fan_requests;
        const ClockControlState& clock_control;
        const FrequencyOverride& frequency_override;
        const SafetyWatchdog& watchdog;
        const SafetyStage& safety;
        const JobRunner& scheduler;
        const AutoTuneRuntime& autotune;
        const BackendFollower& backend_follower;
        const std::string& last_fan_command;
        const std::int64_t& poll_count;
        const MiningEventBaselines& mining_baselines;
        const VisualEffects& visual_effects;
        bool autotune_stop_requested;
        std::size_t pending_commands;
        const AdaptiveFanController& adaptive;
        const std::optional<MinerIdentity>& device_identity;
    };
    TestView TEST_state() const;
    // State a test puts in place before a poll instead of reaching it through earlier polls.
    struct TestSeed {
        ClockControlState& clock_control;
        AutoTuneRuntime& autotune;
        std::string& last_fan_command;
        std::optional<MinerIdentity>& device_identity;
    };
    void TEST_seed(const std::function<void(TestSeed&)>& seed);

private:
    // A command as queued, with the autotune stamp of the moment it was posted, so that a
    // start can tell whether a stop came after it.
    struct QueuedCommand {
        ServiceCommand command;
        std::uint64_t autotune_stamp = 0;
        // The owner's act that posted it: what the command logs reports on that act.
        std::uint64_t act = 0;
    };

    // ---- Service thread ----------------------------------------------------------------
    // Builds the miner client for `settings` with the factory, bound to the service's stop;
    // any thread.
    std::shared_ptr<MinerClient> _make_client(const AppSettings& settings) const;
    // The thread body: start line, a poll at once, the poll job, loop turns until the stop
    // flag is seen at the top of a turn, the learning file's last write, stop line.
    void run();
    // Waits until the poll is due or the stop is asked; a command queued meanwhile is taken
    // at the next LOOP_WAIT_SECONDS step after the wait began. An idle service so wakes
    // once per poll, not LOOP_WAIT_SECONDS apart.
    void _wait_for_next_turn();
    // Runs every queued command in queue order, also those queued meanwhile.
    void _drain_commands();
    // The one poll job, due `polling_interval` seconds from now.
    void _reschedule();
    // The "settings" command.
    void _apply_settings(std::shared_ptr<const AppSettings> settings);
    // The poll's reading. A failure that makes the third in a row over the backend in use
    // has the client look for the backend again, and the reading is tried once more at once
    // (the miner's firmware may have changed), unless the failure is a reply cut short,
    // which only the API in use sends; the failure that is left reaches the caller.
    MinerStats _read_stats(const AppSettings& settings);
    // One poll of the miner with everything that follows from it: the reading, the
    // connection and warm-up tracking, the stages of the parts in their order (the fan
    // decision with its start-up guard, watchdog and alerts; the fan command; the clock
    // override, power guard and chip balance; the mining events, effects, notifications and
    // hashrate summary), the debug line and the snapshot. Only the reading is guarded here.
    void _poll_once();
    bool _should_log_poll_debug() const;
    // A statistics query succeeded: starts a connection unless one is running, with the
    // identity read and published, the clock state made to apply afresh, and the notice.
    void _mark_connected();
    // Reads the identity, names the device and publishes "identity", also when the read
    // fails with a miner error (then the device is the one of no identity).
    void _refresh_device_identity();
    // A statistics query failed with this miner error: counts the missed poll, ends the
    // connection, tells of the outage once, logs it when it begins, when its reason changes
    // and every ConnectionTracker::OUTAGE_REMINDER_SECONDS while it lasts, and publishes the
    // "Offline" status.
    void _handle_offline(const VuzizoApiError& error);
    // Moves the warm-up window on one successful reading.
    void _track_warmup(const MinerStats& stats);
    // A reading came back: the connection, the poll count, the watchdog, the warm-up and the
    // latest reading the clock paths are judged by move on.
    void count_good_reading(const MinerStats& stats);

    // Clock commands and stages; each catches the miner and value errors of its own commands.
    void _apply_frequency_override(bool force, std::optional<int> base_mhz = std::nullopt);
    void _restore_stock_frequency();
    void _apply_power_guard(const MinerStats& stats);
    void _apply_chip_clock_balance(const MinerStats& stats);

    void _scan_capabilities();

    // Publishing; never waits for the consumer. A snapshot or a status ends what a poll or a
    // sweep's reading did: the notifications held until then go out just before it.
    void _publish_event(ControllerEvent event);
    void release_notifications() noexcept;
    // Takes the reading and the decision over: they become the snapshot's parts.
    void _publish_snapshot(MinerStats stats, ControllerDecision decision);
    void _publish_status(const std::string& state, const std::string& message);
    void _publish_identity();
    Json _identity_payload() const;

    // What the autotune sweep asks of the service.
    MinerClient& client() override;
    void suspend_polling() override;
    void restore_polling() override;
    void poll_once() override;
    void count_reading(const MinerStats& stats) override;
    void report_offline(const VuzizoApiError& error) override;
    void note_stopped() override;
    void apply_frequency_override(int base_mhz) override;
    void publish_event(ControllerEvent event) override;
    void publish_status(const std::string& state, const std::string& message) override;
    void publish_snapshot(const MinerStats& stats, const ControllerDecision& decision) override;

    void thread_body();
    // One handler per command, in the order of the command set.
    void run_command(const ApplySettings& command);
    void run_command(const RestoreAutoFan& command);
    void run_command(const ApplyFrequencyOverride& command);
    void run_command(const RestoreStockFrequency& command);
    void run_command(const StartAutotune& command, std::uint64_t autotune_stamp);
    void run_command(const StopAutotune& command);
    void run_command(const ScanCapabilities& command);
    void run_command(const ApplyLedSettings& command);
    void run_command(const TriggerMinerAudio& command);
    // Runs one step of the loop; a failure no step handles itself is logged with its trace
    // and published as an "Error" status, and the loop goes on. A step given up for the
    // stop is only noted. What the step notified goes out when it ends.
    template <class Step>
    void guarded(Step&& step);
    // Call inside the handler of `error`; the trace is that of the exception being handled.
    void report_controller_error(const std::exception& error, bool notify);
    // Copies what a clock action under `settings` changed into the service's own fields.
    void take_clock_outcome(const ClockActionOutcome& outcome, const AppSettings& settings);

    const std::string name_;
    const std::shared_ptr<const SharedLogPrefix> log_prefix_;
    const std::shared_ptr<const Clock> clock_;
    const bool defer_snapshot_statistics_;
    const bool poll_on_shared_grid_;
    const double poll_grid_offset_;
    // Raised by request_stop; every client the factory below builds is bound to it.
    const std::shared_ptr<StopSignal> stop_signal_;
    const MinerClientFactory client_factory_;
    const std::shared_ptr<EventQueue> event_queue_;
    // Every part notifies through it; what a step raised goes to the sink the service was
    // given once the step's writes are out (NotificationHold).
    const std::shared_ptr<NotificationHold> notifier_;
    Logger& logger_;

    // Replaced only on the service thread; effect workers read it too.
    const std::shared_ptr<SettingsSlot> settings_;

    BoundedQueue<QueuedCommand> commands_;
    StopFlag stop_event_;
    // Raised by every command queued and by the stop: the loop's wait ends for them.
    StopFlag wake_;
    std::mutex post_mutex_;
    // When the first command queued since the loop last looked came; guarded by post_mutex_,
    // which also makes this stamp and the command's entry one step.
    std::optional<MonoTime> first_unseen_post_;
    AutotuneStopRequests autotune_stop_;

    std::atomic<bool> started_{false};
    // The stop line is written once: by the thread as it ends, or by the end of the process.
    std::atomic<bool> stop_line_written_{false};
    void write_stop_line();
    mutable std::mutex ended_mutex_;
    mutable std::condition_variable ended_changed_;
    bool ended_ = false;  // guarded by ended_mutex_

    // Service thread only.
    std::shared_ptr<MinerClient> client_;
    AdaptiveFanController adaptive_;
    SafetyWatchdog watchdog_;
    JobRunner scheduler_;
    ConnectionTracker connection_;
    // Follows the miner's backend when its firmware changes under the client.
    BackendFollower backend_follower_;
    ClockControlState clock_control_;
    MiningEventTracker mining_events_;
    std::string last_fan_command_ = NO_COMMAND_YET;
    // The writes refused before they were sent, shared by the fan and clock paths; a
    // settings change clears it.
    RefusedWrites refused_writes_;
    // The miner's latest good reading as every clock path and the sweep judge it: no clock
    // above the one in force goes to hot chips.
    HotClockHold hot_clock_;
    FanCommandPath fan_path_;
    SafetyStage safety_;
    std::int64_t poll_count_ = 0;
    // A fleet child's last deferred snapshot (ControllerEvent::deferred).
    std::shared_ptr<const SnapshotParts> last_deferred_snapshot_;
    std::optional<MinerIdentity> device_identity_;
    VuzizoDeviceMatch device_match_;
    AutoTuneRuntime autotune_;
    MiningSessionTracker session_tracker_;
    // The clock paths share clock_control_ and act through the parts above.
    FrequencyOverride frequency_override_;
    PowerGuard power_guard_;
    ChipClockBalancer chip_balancer_;
    LedSpeakerCommands led_speaker_;
    VisualEffects visual_effects_;
    MiningNotifications mining_notifications_;
    // Steers the parts above while a sweep holds the service thread.
    AutotuneSweep autotune_sweep_;
};

}  // namespace quillmont
