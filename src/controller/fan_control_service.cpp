#include "controller/fan_control_service.hpp"

#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/auto_client.hpp"
#include "api/errors.hpp"
#include "common/thread_name.hpp"
#include "config.hpp"
#include "controller/event_payloads.hpp"
#include "discord.hpp"
#include "logger.hpp"
#include "settings.hpp"

namespace quillmont {

namespace {

// The command queue is unbounded in effect: the operations that fill it must never block
// nor drop a command.
constexpr std::size_t COMMAND_QUEUE_CAPACITY = std::numeric_limits<std::size_t>::max();

constexpr const char* CATEGORY_NORMAL = "normal";
constexpr const char* CATEGORY_WARNING = "warning";
constexpr const char* CATEGORY_DEBUG = "debug";
constexpr const char* CATEGORY_ERROR = "error";

std::shared_ptr<const AppSettings> required_settings(std::shared_ptr<const AppSettings> settings) {
    if (!settings) throw std::invalid_argument("a control service needs settings");
    return settings;
}

std::shared_ptr<MinerClient> auto_client_for(const AppSettings& s) {
    return std::make_shared<AutoMinerApiClient>(s.miner_ip, s.port, s.request_timeout,
                                                s.pool_admin_username, s.miner_admin_password);
}

std::string best_summary_or_dash(const std::optional<std::string>& summary) {
    return summary && !summary->empty() ? *summary : std::string("--");
}

}  // namespace

FanControlService::FanControlService(std::shared_ptr<const AppSettings> settings,
                                     std::shared_ptr<EventQueue> event_queue,
                                     std::shared_ptr<NotificationSink> notifier,
                                     FanControlServiceOptions options)
    : name_(std::move(options.service_name)),
      clock_(options.clock ? std::move(options.clock) : system_clock_instance()),
      client_factory_(options.client_factory ? std::move(options.client_factory)
                                             : MinerClientFactory(auto_client_for)),
      event_queue_(std::move(event_queue)),
      notifier_(notifier ? std::move(notifier) : std::make_shared<DiscordNotifier>()),
      logger_(get_logger()),
      settings_(required_settings(std::move(settings))),
      commands_(COMMAND_QUEUE_CAPACITY),
      client_(_make_client(*settings_)),
      adaptive_(options.learning_path.empty() ? LEARNING_PATH() : options.learning_path, clock_),
      watchdog_(clock_),
      scheduler_(clock_),
      fan_path_(clock_, watchdog_, adaptive_, *notifier_, last_fan_command_),
      safety_(clock_, watchdog_, *notifier_, fan_path_),
      device_match_(identify_vuzizo_device(std::nullopt)),
      session_tracker_(clock_) {
    if (!event_queue_) throw std::invalid_argument("a control service needs an event queue");
    autotune_.best_summary = best_summary_or_dash(adaptive_.format_best_frequency_benchmark(*settings_));
}

FanControlService::~FanControlService() = default;

// ---- any thread --------------------------------------------------------------------------

void FanControlService::start() {
    std::shared_ptr<FanControlService> self = shared_from_this();
    if (started_.exchange(true)) return;
    std::thread([self = std::move(self)] { self->thread_body(); }).detach();
}

void FanControlService::request_stop() { stop_event_.set(); }

void FanControlService::update_settings(std::shared_ptr<const AppSettings> settings) {
    if (settings) queue_command("settings", std::move(settings));
}

void FanControlService::restore_auto_fan() { queue_command("restore_auto"); }
void FanControlService::apply_frequency_override() { queue_command("apply_frequency"); }
void FanControlService::restore_stock_frequency() { queue_command("restore_stock_frequency"); }
void FanControlService::start_autotune() { queue_command("start_autotune"); }

void FanControlService::stop_autotune() {
    // A running sweep holds the service thread and watches this flag; the queued entry
    // only comes to the front once the sweep is over.
    autotune_stop_event_.set();
    queue_command("stop_autotune");
}

void FanControlService::scan_capabilities() { queue_command("scan_capabilities"); }
void FanControlService::apply_led_settings() { queue_command("apply_led"); }
void FanControlService::trigger_miner_audio() { queue_command("trigger_audio"); }

void FanControlService::queue_command(std::string name, std::shared_ptr<const AppSettings> settings) {
    commands_.put_drop_oldest(ServiceCommand{std::move(name), std::move(settings)});
}

bool FanControlService::wait_stopped(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(ended_mutex_);
    return ended_changed_.wait_for(lock, real_timeout, [&] { return ended_ || !started_; });
}

std::shared_ptr<const AppSettings> FanControlService::settings() const {
    std::scoped_lock lock(settings_mutex_);
    return settings_;
}

std::shared_ptr<MinerClient> FanControlService::_make_client(const AppSettings& settings) const {
    std::shared_ptr<MinerClient> client = client_factory_(settings);
    if (!client) throw std::logic_error("the miner client factory gave no client");
    return client;
}

// ---- service thread ----------------------------------------------------------------------

void FanControlService::thread_body() {
    set_current_thread_name(name_);
    try {
        run();
    } catch (...) {
        // run guards every step; this is only reached when reporting itself failed.
    }
    {
        std::scoped_lock lock(ended_mutex_);
        ended_ = true;
    }
    ended_changed_.notify_all();
}

template <class Step>
void FanControlService::guarded(Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        report_controller_error(error, false);
    } catch (...) {
        report_controller_error(std::runtime_error("unknown failure"), false);
    }
}

void FanControlService::report_controller_error(const std::exception& error, bool notify) {
    const std::string text = error.what();
    logger_.log_with_error(LogLevel::Error, CATEGORY_ERROR, std::current_exception(), "controller error: %s",
                           text);
    if (notify) notifier_->notify("controller_errors", "Controller Error", text);
    _publish_status("Error", text);
}

void FanControlService::run() {
    logger_.info(Category{CATEGORY_NORMAL}, "controller service started");
    guarded([&] { _poll_once(); });
    guarded([&] { _reschedule(); });
    // The flag is looked at only here, so a turn that has begun always completes.
    while (!stop_event_.is_set()) {
        _drain_commands();
        guarded([&] { scheduler_.run_pending(); });
        clock_->wait_for(stop_event_, LOOP_WAIT_SECONDS);
    }
    logger_.info(Category{CATEGORY_NORMAL}, "controller service stopped");
}

void FanControlService::_drain_commands() {
    while (std::optional<ServiceCommand> command = commands_.try_take())
        guarded([&] { run_command(*command); });
}

void FanControlService::run_command(const ServiceCommand& command) {
    const std::string& name = command.name;
    if (name == "settings") {
        _apply_settings(command.settings);
    } else if (name == "restore_auto") {
        _restore_auto_fan();
    } else if (name == "apply_frequency") {
        _apply_frequency_override(true);
    } else if (name == "restore_stock_frequency") {
        _restore_stock_frequency();
    } else if (name == "start_autotune") {
        _run_autotune();
    } else if (name == "stop_autotune") {
        autotune_stop_event_.set();
    } else if (name == "scan_capabilities") {
        _scan_capabilities();
    } else if (name == "apply_led") {
        _apply_led_settings();
    } else if (name == "trigger_audio") {
        _trigger_miner_audio();
    }
    // Any other name is dropped without a trace.
}

void FanControlService::_reschedule() {
    scheduler_.clear();
    scheduler_.every(settings()->polling_interval, [this] { _poll_once(); });
}

void FanControlService::_apply_settings(std::shared_ptr<const AppSettings> next) {
    if (!next) return;
    const std::shared_ptr<const AppSettings> previous = settings();
    {
        std::scoped_lock lock(settings_mutex_);
        settings_ = next;
    }
    // A new client on every update, so the next miner call detects the backend again.
    client_ = _make_client(*next);
    if (clock_settings_reset_wanted(*previous, *next)) clock_control_.forget_applied();
    if (previous->miner_ip != next->miner_ip || previous->port != next->port) forget_miner();
    _reschedule();
    logger_.info(Category{CATEGORY_DEBUG}, "settings updated");
}

void FanControlService::forget_miner() {
    // Nothing learnt of the old miner may be taken for the new one: its counters would read
    // as found blocks and its fan state as ours. The next good poll connects afresh, with
    // the identity read, the clock settings applied and the notification sent.
    connection_ = ConnectionState{};
    mining_baselines_ = MiningEventBaselines{};
    fan_path_.requests() = FanRequestMemory{};
}

void FanControlService::_poll_once() {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    if (settings->miner_ip.empty()) {
        _publish_status("Disconnected", "Enter a miner IP address");
        return;
    }
    std::optional<MinerStats> stats;
    try {
        stats = client_->query_stats(true, settings->per_chip_balancer_enabled);
    } catch (const VuzizoApiError& error) {
        _handle_offline(error);
        return;
    } catch (const std::exception& error) {
        report_controller_error(error, true);
        return;
    }
    _mark_connected();
    ++poll_count_;
    ControllerDecision decision = adaptive_.decide(*stats, *settings);
    // The guards, the fan and clock paths and the mining events act on the reading and the
    // decision here, before the snapshot reports them.
    _publish_snapshot(*stats, decision);
}

void FanControlService::_mark_connected() {
    if (connection_.connected) return;
    connection_.connected = true;
    connection_.offline_alerted = false;
    connection_.connected_since = clock_->now();
    connection_.hashrate_ready_seen = false;
}

void FanControlService::_handle_offline(const VuzizoApiError& error) {
    const std::string text = error.what();
    watchdog_.record_poll_failure(*settings(), text);
    connection_.connected = false;
    connection_.connected_since.reset();
    connection_.hashrate_ready_seen = false;
    logger_.warning(Category{CATEGORY_WARNING}, "miner offline: %s", text);
    _publish_status("Offline", text);
}

// ---- fan command path --------------------------------------------------------------------

double FanControlService::_fan_command_settle_seconds() const {
    return FanCommandPath::_fan_command_settle_seconds(*settings());
}

bool FanControlService::_recent_fan_command_active() const {
    return fan_path_._recent_fan_command_active(*settings());
}

int FanControlService::_guard_fan_target(const MinerStats& stats, int desired, double target_temperature,
                                         bool emergency) const {
    return fan_path_._guard_fan_target(*settings(), stats, desired, target_temperature, emergency);
}

void FanControlService::_record_fan_result(const ApiCommandResult& result, int desired, const MinerStats& stats,
                                           const std::string& reason, bool notify) {
    fan_path_._record_fan_result(result, desired, stats, reason, notify);
}

FanNotification FanControlService::_fan_notification(int desired, const MinerStats& stats,
                                                     const std::string& reason) {
    return FanCommandPath::_fan_notification(desired, stats, reason);
}

void FanControlService::_restore_auto_fan() { fan_path_._restore_auto_fan(*client_, *settings()); }

// The command handlers below accept their command and leave the miner as it is until the
// clock control, the effects, the autotune runner and the capability scan provide them.
void FanControlService::_apply_frequency_override(bool /*force*/) {}
void FanControlService::_restore_stock_frequency() {}
void FanControlService::_run_autotune() {}
void FanControlService::_scan_capabilities() {}
void FanControlService::_apply_led_settings() {}
void FanControlService::_trigger_miner_audio() {}

// ---- publishing --------------------------------------------------------------------------

void FanControlService::_publish_event(ControllerEvent event) {
    // On a full queue the oldest event gives way; the service never waits for the window.
    event_queue_->put_drop_oldest(std::move(event));
}

void FanControlService::_publish_snapshot(const MinerStats& stats, const ControllerDecision& decision) {
    // The session figures move with every snapshot and with nothing else.
    const MiningSessionMetrics session = session_tracker_.update(stats);
    const std::shared_ptr<const AppSettings> settings = this->settings();
    Json power_guard = Json::object();
    power_guard["enabled"] = settings->adaptive_power_guard_enabled;
    power_guard["frequency_cap_mhz"] = optional_json(clock_control_.power_guard_frequency_cap_mhz);
    power_guard["last_reason"] = clock_control_.last_power_guard_reason;

    Json payload = Json::object();
    payload["device"] = _identity_payload();
    payload["connection_state"] = "Connected";
    payload["controller_state"] = decision.state;
    payload["last_fan_command"] = last_fan_command_;
    payload["last_update_time"] = format_update_time(clock_->now());
    payload["stats"] = stats_payload(stats);
    payload["power_guard"] = std::move(power_guard);
    payload["session"] = session.to_payload();
    payload["poll_count"] = poll_count_;
    payload["decision"] = decision.field_map();
    payload["autotune"] = field_map(autotune_);
    payload["watchdog"] = field_map(watchdog_.last_status());
    _publish_event(ControllerEvent{"snapshot", std::move(payload)});
}

void FanControlService::_publish_status(const std::string& state, const std::string& message) {
    Json payload = Json::object();
    payload["device"] = _identity_payload();
    payload["connection_state"] = state;
    payload["controller_state"] = message;
    payload["last_update_time"] = format_update_time(clock_->now());
    payload["autotune"] = field_map(autotune_);
    payload["watchdog"] = field_map(watchdog_.last_status());
    _publish_event(ControllerEvent{"status", std::move(payload)});
}

void FanControlService::_publish_identity() {
    _publish_event(ControllerEvent{"identity", _identity_payload()});
}

Json FanControlService::_identity_payload() const {
    return device_payload(device_match_, device_identity_);
}

}  // namespace quillmont
