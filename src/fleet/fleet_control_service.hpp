#pragma once
// Run one fan-control service per enabled fleet miner: a background thread that starts a
// child control service for every enabled fleet entry, relays their events (FleetRelay) and
// hands every window operation on to every child. The children follow the saved list: a
// settings update stops the child of every miner it removes, disables or re-addresses, and
// the fleet thread starts a child for every enabled entry that has none. A miner renamed
// keeps its child, which names it anew in its rows, log lines and notifications.
//
// Threads: the window builds the service and calls the ControlService operations; each only
// takes a short lock, raises a flag or queues commands on the children, and never waits for
// the fleet thread or a miner. The fleet thread ("fleet-control-service") starts the
// children, runs the relay turns and stops the children at its end. The settings, the
// primary miner and each child's entry and settings copy sit under one short lock, which is
// never held while a child is built or called. Under that lock every registered child serves
// an enabled entry of the settings with its id, address and port. The thread keeps the
// service alive while it runs, so dropping the service never blocks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "controller/control_service.hpp"
#include "controller/controller_event.hpp"
#include "controller/miner_client_factory.hpp"
#include "fleet/fleet_learning_files.hpp"
#include "fleet/fleet_relay.hpp"
#include "foundation/settings.hpp"

namespace quillmont {

class Logger;
class MinerPrefixedNotifier;
class NotificationSink;
class SharedLogPrefix;

// The capacity of every child's event queue.
inline constexpr std::size_t FLEET_EVENT_QUEUE_MAX = 120;
// The time between the polls of two children next to each other in the fleet's list
// (seconds): a hundred children still poll in one burst of 15 ms, but a few at a time
// instead of a hundred threads woken at the same moment. On a fleet of 100 near miners
// this cost less than polling together, and less than 0.3, 0.6 or 2 ms apart.
inline constexpr double FLEET_POLL_SPACING_SECONDS = 0.00015;

// What the fleet hands a child it starts.
struct FleetChildSpec {
    std::shared_ptr<const AppSettings> settings;  // the miner's settings copy
    std::shared_ptr<EventQueue> queue;            // FLEET_EVENT_QUEUE_MAX entries
    std::shared_ptr<NotificationSink> notifier;   // the window's notifier, labelled with the miner
    std::filesystem::path learning_path;
    std::string service_name;  // "fan-control-" + the miner id
    // "[" + the miner's label + "] ": the child's log lines name it, by its new name once
    // the miner is renamed.
    std::shared_ptr<const SharedLogPrefix> log_prefix;
    // The miner's place among the fleet's miners over their number, in [0, 1): where its
    // first learning write falls in the write period (FanControlServiceOptions).
    double learning_write_phase = 0.0;
    // Its place times FLEET_POLL_SPACING_SECONDS: how long after each point of the shared
    // poll grid it polls.
    double poll_grid_offset = 0.0;
};

// Builds one child, not yet started. Called on the fleet thread.
using FleetChildFactory = std::function<std::shared_ptr<ControlService>(const FleetChildSpec&)>;

struct FleetControlServiceOptions {
    std::shared_ptr<const Clock> clock = system_clock_instance();  // handed on to every child
    MinerClientFactory client_factory;   // handed on to every child; empty: the children's default
    FleetChildFactory child_factory;     // empty: a FanControlService with the clock and client factory
    std::filesystem::path learning_dir;  // empty: CONFIG_DIR()
};

// Runtime state for one managed miner.
struct FleetMinerRuntime {
    FleetMinerConfig profile;                     // replaced by update_settings
    std::shared_ptr<const AppSettings> settings;  // the copy last handed to the child
    std::shared_ptr<EventQueue> queue;
    std::shared_ptr<ControlService> service;
    // The child's labels: both follow the profile's name when a settings update renames it.
    std::shared_ptr<MinerPrefixedNotifier> notifier;
    std::shared_ptr<SharedLogPrefix> log_prefix;
};

class FleetControlService final : public ControlService, public std::enable_shared_from_this<FleetControlService> {
public:
    static constexpr double RELAY_WAIT_SECONDS = 0.15;
    static constexpr const char* THREAD_NAME = "fleet-control-service";

    // Starts nothing and contacts no miner. `settings` and `event_queue` must not be null; a
    // null notifier means notifications go nowhere.
    FleetControlService(std::shared_ptr<const AppSettings> settings, std::shared_ptr<EventQueue> event_queue,
                        std::shared_ptr<NotificationSink> notifier = nullptr, FleetControlServiceOptions options = {});
    ~FleetControlService() override;
    FleetControlService(const FleetControlService&) = delete;
    FleetControlService& operator=(const FleetControlService&) = delete;

    // Starts the fleet thread; later calls do nothing. The service must be owned by a
    // std::shared_ptr, which the thread shares.
    void start() override;
    // Ask all managed services to stop.
    void request_stop() override;
    // ApplySettings applies shared settings to all current fleet miners: the new record, its
    // primary miner and each kept child's entry and settings copy, built here and then
    // handed to the child. A child whose miner the record no longer lists as enabled at the
    // same address and port is stopped here and forgotten, so it gets no later command; the
    // fleet thread starts the new entries on its next turn. Logs "fleet changed: ..." when
    // the enabled miners changed. Throws ValidationError, changing nothing, when a copy
    // fails validation. Every other command is handed on to every running child.
    void post(ServiceCommand command) override;

    // Any thread.
    std::shared_ptr<const AppSettings> settings() const;
    std::string primary_miner_id() const;
    // The started children in start order.
    std::vector<FleetMinerRuntime> children() const;
    StopFlag& stop_event() { return stop_event_; }
    // For tests: waits in real time until the thread body has ended; true when it has.
    bool wait_stopped(std::chrono::milliseconds real_timeout) const;
    // The fleet thread, then every child it started, within the one time-out.
    bool wait_finished(std::chrono::milliseconds real_timeout) const override;
    // Passed on to every child, those let go of included.
    void note_end_of_process() override;

    // ---- Fleet thread ------------------------------------------------------------------
    // Start child services and relay their events.
    void run();

private:
    void thread_body();
    // Logs the failure being handled with its trace and publishes it as an "Error" status.
    void report_failure() noexcept;
    // Starts a child for every enabled entry without one and drops the rows of miners that
    // no longer run. True when it changed the children or the rows.
    bool reconcile_children(FleetLearningFiles& learning_files);
    // Where a wanted entry stands among the wanted entries of its settings, and how many
    // there are: where its child polls and first writes its learning.
    struct FleetPlace {
        std::size_t index = 0;
        std::size_t count = 1;
    };
    // Builds, registers and starts the child of one wanted entry of `base`, at `place`; a
    // child whose entry later settings dropped while it was built is neither registered nor
    // started. True when registered.
    bool start_child(std::shared_ptr<const AppSettings> base, const FleetMinerConfig& profile, FleetPlace place,
                     FleetLearningFiles& learning_files);
    // What the next relay turn reads, into `turn`.
    void read_turn(FleetTurn& turn) const;
    std::vector<std::shared_ptr<ControlService>> child_services() const;
    template <class Operation>
    void for_each_child(Operation operation) const;
    void update_settings(std::shared_ptr<const AppSettings> settings);

    const std::shared_ptr<const Clock> clock_;
    const MinerClientFactory client_factory_;
    const FleetChildFactory child_factory_;
    const std::filesystem::path learning_dir_;
    const std::shared_ptr<EventQueue> event_queue_;
    const std::shared_ptr<NotificationSink> notifier_;
    Logger& logger_;
    StopFlag stop_event_;

    mutable std::mutex mutex_;
    std::shared_ptr<const AppSettings> settings_;  // guarded by mutex_
    std::string primary_miner_id_;                 // guarded by mutex_
    std::vector<FleetMinerRuntime> children_;      // guarded by mutex_; in start order
    // Children a settings update stopped, until they have ended: the close waits for them too.
    std::vector<std::shared_ptr<ControlService>> retired_;  // guarded by mutex_

    // One settings update at a time; only window operations take it.
    std::mutex update_mutex_;

    std::atomic<bool> started_{false};
    mutable std::mutex ended_mutex_;
    mutable std::condition_variable ended_changed_;
    bool ended_ = false;  // guarded by ended_mutex_

    // Fleet thread only.
    FleetRelay relay_;
    // The settings whose enabled entries the children and the relay's rows last followed.
    std::shared_ptr<const AppSettings> reconciled_settings_;
};

}  // namespace quillmont
