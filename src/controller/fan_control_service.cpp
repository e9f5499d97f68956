#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "common/host_address.hpp"
#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "common/thread_name.hpp"
#include "controller/event_beeper.hpp"
#include "controller/event_keys.hpp"
#include "controller/event_payloads.hpp"
#include "controller/settings_slot.hpp"
#include "controller/stop_guarded_client.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "notifications/null_notifier.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"

namespace quillmont {

namespace {

// The command queue is unbounded in effect: the operations that fill it must never block
// nor drop a command.
constexpr std::size_t COMMAND_QUEUE_CAPACITY = std::numeric_limits<std::size_t>::max();

std::shared_ptr<const AppSettings> required_settings(std::shared_ptr<const AppSettings> settings) {
    if (!settings) throw std::invalid_argument("a control service needs settings");
    return settings;
}

constexpr const char* MISSING = "--";

// A miner's text for a log line: "--" when it sent none.
std::string miner_text(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string(MISSING);
}

template <class T>
std::string number_or_dash(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : std::string(MISSING);
}

std::string three_decimals_or_dash(const std::optional<double>& value) {
    return value ? fmt::format("{:.3f}", *value) : std::string(MISSING);
}

constexpr double DEBUG_LINE_PERIOD_SECONDS = 30.0;
constexpr std::int64_t DEBUG_LINE_FIRST_POLLS = 3;

}  // namespace

FanControlService::FanControlService(std::shared_ptr<const AppSettings> settings,
                                     std::shared_ptr<EventQueue> event_queue,
                                     std::shared_ptr<NotificationSink> notifier, FanControlServiceOptions options)
    : name_(std::move(options.service_name)),
      log_prefix_(options.shared_log_prefix ? std::move(options.shared_log_prefix)
                                            : std::make_shared<const SharedLogPrefix>(std::move(options.log_prefix))),
      clock_(options.clock ? std::move(options.clock) : system_clock_instance()),
      defer_snapshot_statistics_(options.defer_snapshot_statistics),
      poll_on_shared_grid_(options.poll_on_shared_grid),
      poll_grid_offset_(options.poll_grid_offset),
      stop_signal_(std::make_shared<StopSignal>()),
      client_factory_(stop_guarded_factory(options.client_factory ? std::move(options.client_factory)
                                                                  : default_miner_client_factory(),
                                           stop_signal_)),
      event_queue_(std::move(event_queue)),
      notifier_(std::make_shared<NotificationHold>(notifier ? std::move(notifier) : std::make_shared<NullNotifier>())),
      logger_(get_logger()),
      settings_(std::make_shared<SettingsSlot>(required_settings(std::move(settings)))),
      commands_(COMMAND_QUEUE_CAPACITY),
      client_(_make_client(*settings_->get())),
      adaptive_(options.learning_path.empty() ? LEARNING_PATH() : options.learning_path, clock_,
                options.learning_file_system ? std::move(options.learning_file_system) : platform::real_file_system()),
      watchdog_(clock_),
      scheduler_(clock_),
      fan_path_(clock_, watchdog_, adaptive_, *notifier_, last_fan_command_, refused_writes_),
      safety_(clock_, watchdog_, *notifier_, fan_path_),
      device_match_(identify_vuzizo_device(std::nullopt)),
      session_tracker_(clock_),
      frequency_override_(clock_control_, adaptive_, watchdog_, *notifier_, *clock_, refused_writes_, hot_clock_),
      power_guard_(clock_control_, frequency_override_, *notifier_, *clock_, hot_clock_),
      chip_balancer_(clock_control_, frequency_override_, watchdog_, *clock_, refused_writes_, hot_clock_),
      led_speaker_(settings_, clock_),
      visual_effects_(led_speaker_, client_factory_, clock_,
                      options.beeper ? std::move(options.beeper) : platform_event_beeper()),
      mining_notifications_(notifier_, clock_),
      autotune_sweep_(AutotuneSweepParts{.clock = clock_,
                                         .settings = settings_,
                                         .adaptive = adaptive_,
                                         .watchdog = watchdog_,
                                         .safety = safety_,
                                         .fan_path = fan_path_,
                                         .clock_control = clock_control_,
                                         .hot_clock = hot_clock_,
                                         .record = autotune_,
                                         .last_fan_command = last_fan_command_,
                                         .notifier = *notifier_,
                                         .stop_event = stop_event_,
                                         .autotune_stop = autotune_stop_,
                                         .host = *this}) {
    if (!event_queue_) throw std::invalid_argument("a control service needs an event queue");
    adaptive_.set_learning_write_phase(options.learning_write_phase);
    // Written once a poll's commands are out (_poll_once), never ahead of them.
    adaptive_.defer_learning_writes();
    autotune_.best_summary = autotune_summary_or_dash(adaptive_.format_best_frequency_benchmark(*settings_->get()));
}

FanControlService::~FanControlService() = default;

// ---- any thread --------------------------------------------------------------------------

void FanControlService::start() {
    std::shared_ptr<FanControlService> self = shared_from_this();
    if (started_.exchange(true)) return;
    std::thread([self = std::move(self)] { self->thread_body(); }).detach();
}

void FanControlService::request_stop() {
    // The flag first: whoever sees a stopped exchange finds the service stopping.
    stop_event_.set();
    wake_.set();
    stop_signal_->raise();
}

void FanControlService::post(ServiceCommand command) {
    // A running sweep holds the service thread and watches this flag; the queued entry
    // only comes to the front once the sweep is over. The starts queued before it are
    // withdrawn by it: each carries the stamp of its posting.
    if (std::holds_alternative<StopAutotune>(command)) autotune_stop_.request_stop();
    if (const auto* update = std::get_if<ApplySettings>(&command); update && !update->settings) return;
    {
        // The moment of the first command the loop has not seen yet: it is taken at the
        // loop's first turn after it.
        std::scoped_lock lock(post_mutex_);
        if (!first_unseen_post_) first_unseen_post_ = clock_->monotonic();
        commands_.put_drop_oldest(QueuedCommand{std::move(command), autotune_stop_.stamp(), current_log_act()});
    }
    wake_.set();
}

bool FanControlService::wait_stopped(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(ended_mutex_);
    return ended_changed_.wait_for(lock, real_timeout, [&] { return ended_ || !started_; });
}

bool FanControlService::wait_finished(std::chrono::milliseconds real_timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + real_timeout;
    if (!wait_stopped(real_timeout)) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return visual_effects_.wait_workers_done(std::max(left, std::chrono::milliseconds(0)));
}

std::shared_ptr<const AppSettings> FanControlService::settings() const { return settings_->get(); }

// ---- test hooks ----------------------------------------------------------------------------

void FanControlService::TEST_poll_once() { _poll_once(); }

void FanControlService::TEST_run_turn() {
    _drain_commands();
    guarded([&] { scheduler_.run_pending(); });
}

void FanControlService::TEST_reschedule() { _reschedule(); }

FanControlService::TestView FanControlService::TEST_state() const {
    return TestView{connection_,       fan_path_.requests(),
                    clock_control_,    frequency_override_,
                    watchdog_,         safety_,
                    scheduler_,        autotune_,
                    backend_follower_, last_fan_command_,
                    poll_count_,       mining_events_.baselines(),
                    visual_effects_,   autotune_stop_.flag().is_set(),
                    commands_.size(),  adaptive_,
                    device_identity_};
}

void FanControlService::TEST_seed(const std::function<void(TestSeed&)>& seed) {
    TestSeed state{clock_control_, autotune_, last_fan_command_, device_identity_};
    seed(state);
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
        // Everything logged on this thread, by the service and by the parts it calls (client,
        // watchdog, autotune), and by the effect workers it starts, names the miner.
        const ScopedLogPrefix prefix(log_prefix_);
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
    } catch (const ExchangeStopped&) {
        note_stopped();
    } catch (const std::exception& error) {
        report_controller_error(error, false);
    } catch (...) {
        report_controller_error(std::runtime_error("unknown failure"), false);
    }
    release_notifications();
}

void FanControlService::release_notifications() noexcept {
    try {
        notifier_->release();
    } catch (...) {
        // A sink reports its own failures; the service goes on.
    }
}

void FanControlService::note_stopped() {
    logger_.debug(Category{CATEGORY_DEBUG}, "miner exchange stopped: the service is stopping");
}

void FanControlService::report_controller_error(const std::exception& error, bool notify) {
    const std::string text = error.what();
    logger_.log_with_error(LogLevel::Error, CATEGORY_ERROR, std::current_exception(), "controller error: %s", text);
    if (notify) notifier_->notify("controller_errors", "Controller Error", text);
    _publish_status("Error", text);
}

void FanControlService::run() {
    logger_.info(Category{CATEGORY_NORMAL}, "controller service started");
    guarded([&] { _poll_once(); });
    guarded([&] { _reschedule(); });
    for (;;) {
        // Lowered before the turn, so that a command or a stop that comes during the turn
        // ends the wait after it. The stop flag is looked at only here, so a turn that has
        // begun always completes.
        wake_.clear();
        if (stop_event_.is_set()) break;
        {
            std::scoped_lock lock(post_mutex_);
            first_unseen_post_.reset();
        }
        _drain_commands();
        guarded([&] { scheduler_.run_pending(); });
        _wait_for_next_turn();
    }
    // Every end of a service comes here (a stop, a Disconnect, a fleet child stopped, the
    // close, which waits for it): what was learned since the last write is not lost.
    guarded([&] { adaptive_.write_learning_now(); });
    write_stop_line();
}

void FanControlService::write_stop_line() {
    if (!stop_line_written_.exchange(true)) logger_.info(Category{CATEGORY_NORMAL}, "controller service stopped");
}

void FanControlService::note_end_of_process() {
    if (!started_) return;
    // Not on the service thread: its miner's name goes before the line all the same.
    const ScopedLogPrefix prefix(log_prefix_);
    write_stop_line();
}

void FanControlService::_wait_for_next_turn() {
    const auto period =
        std::chrono::duration_cast<MonoTime::duration>(std::chrono::duration<double>(LOOP_WAIT_SECONDS));
    const MonoTime began = clock_->monotonic();
    const std::optional<MonoTime> due = scheduler_.next_due();
    const MonoTime until = due ? *due : began + period;
    MonoTime posted;
    for (;;) {
        if (!clock_->wait_until(wake_, until)) return;  // the poll is due
        if (stop_event_.is_set()) return;
        std::scoped_lock lock(post_mutex_);
        if (commands_.size() > 0) {
            posted = first_unseen_post_.value_or(clock_->monotonic());
            break;
        }
        // Raised for a command the last drain took already.
        first_unseen_post_.reset();
        wake_.clear();
    }
    // A command is taken at the first LOOP_WAIT_SECONDS step after it came, counted from
    // the wait's beginning, as a loop turning every LOOP_WAIT_SECONDS would take it; a stop
    // still ends the wait at once.
    const auto periods = (std::max(posted, began) - began) / period + 1;
    clock_->wait_until(stop_event_, std::min(until, began + periods * period));
}

void FanControlService::_drain_commands() {
    // One entry at a time, so that entries queued while a command runs are taken too. (Taken
    // as a one-entry batch: GCC 12 reports a false uninitialised read when the command is
    // moved out through try_take's optional.)
    for (;;) {
        const std::vector<QueuedCommand> next = commands_.take_up_to(1);
        if (next.empty()) return;
        const QueuedCommand& queued = next.front();
        const ScopedLogAct for_act(queued.act);
        guarded([&] {
            std::visit(
                [&](const auto& entry) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, StartAutotune>) {
                        run_command(entry, queued.autotune_stamp);
                    } else {
                        run_command(entry);
                    }
                },
                queued.command);
        });
    }
}

void FanControlService::run_command(const ApplySettings& command) { _apply_settings(command.settings); }
// The user's own commands try their writes again, also those refused before, and their
// outcome is told whatever the polls told of the same failure before.
void FanControlService::run_command(const RestoreAutoFan&) {
    refused_writes_.forget({MinerWrite{MinerWriteKind::restore_auto_fan}});
    fan_path_.forget_restore_failures();
    fan_path_._restore_auto_fan(*client_, *settings());
}
void FanControlService::run_command(const ApplyFrequencyOverride&) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    const std::vector<MinerWrite> writes = FrequencyOverride::override_writes(*settings, settings->frequency_base_mhz);
    refused_writes_.forget(writes);
    hot_clock_.forget(writes);
    frequency_override_.forget_failures();
    _apply_frequency_override(true);
}
void FanControlService::run_command(const RestoreStockFrequency&) {
    const std::vector<MinerWrite> writes = FrequencyOverride::restore_writes(*settings());
    refused_writes_.forget(writes);
    hot_clock_.forget(writes);
    frequency_override_.forget_failures();
    _restore_stock_frequency();
}
void FanControlService::run_command(const StartAutotune&, std::uint64_t autotune_stamp) {
    autotune_sweep_.run(autotune_stamp);
}
void FanControlService::run_command(const StopAutotune&) { autotune_stop_.raise_flag(); }
void FanControlService::run_command(const ScanCapabilities&) { _scan_capabilities(); }
void FanControlService::run_command(const ApplyLedSettings&) { led_speaker_.apply_led_settings(*client_); }
void FanControlService::run_command(const TriggerMinerAudio&) { led_speaker_.trigger_miner_audio(*client_); }

void FanControlService::_reschedule() {
    scheduler_.clear();
    const double interval = settings()->polling_interval;
    if (poll_on_shared_grid_)
        scheduler_.every_on_grid(
            interval, [this] { _poll_once(); }, poll_grid_offset_);
    else
        scheduler_.every(interval, [this] { _poll_once(); });
}

void FanControlService::_apply_settings(std::shared_ptr<const AppSettings> next) {
    if (!next) return;
    const std::shared_ptr<const AppSettings> previous = settings();
    settings_->replace(next);
    // A new client on every update, so the next miner call detects the backend again.
    client_ = _make_client(*next);
    backend_follower_.new_client();
    if (clock_settings_reset_wanted(*previous, *next)) clock_control_.forget_applied();
    // What the program refused to send under the old settings may go out under the new ones.
    if (*previous != *next) refused_writes_.clear();
    _reschedule();
    logger_.info(Category{CATEGORY_DEBUG}, "settings updated");
}

void FanControlService::_poll_once() {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    if (settings->miner_ip.empty()) {
        _publish_status("Disconnected", "Enter a miner IP address");
        return;
    }
    std::optional<MinerStats> reading;
    try {
        reading = _read_stats(*settings);
    } catch (const VuzizoApiError& error) {
        _handle_offline(error);
        return;
    } catch (const std::exception& error) {
        // Not the miner's fault: the connection, the counters and the watchdog stay.
        report_controller_error(error, true);
        return;
    }
    const MinerStats& stats = *reading;
    count_good_reading(stats);

    ControllerDecision decision = adaptive_.decide(stats, *settings);
    decision = safety_._apply_startup_guard(*settings, stats, decision, _hashrate_ready(stats, *settings),
                                            connection_.state());
    decision = safety_._apply_watchdog(*client_, *settings, stats, decision);
    safety_._handle_alerts(*settings, stats, decision);
    fan_path_._apply_decision(*client_, *settings, stats, decision);
    _apply_frequency_override(false);
    _apply_power_guard(stats);
    _apply_chip_clock_balance(stats);
    const MiningEventDeltas deltas = mining_events_.track(stats);
    // The workers' clients take the backend this one found: the miner is probed once per
    // client of the service, not once per effect.
    visual_effects_.handle_visual_events(deltas, settings, client_->detected_backend());
    mining_notifications_.handle_mining_events(stats, deltas, *settings);
    mining_notifications_.handle_hashrate_summary(stats, decision, *settings);

    if (_should_log_poll_debug()) {
        logger_.debug(Category{CATEGORY_DEBUG},
                      "poll %s: TAvg %.1f C, TMax %.1f C, fan %s%%, hashrate %s TH/s, DH %s%%", poll_count_,
                      stats.chip_temp_avg, stats.chip_temp_max, number_or_dash(stats.fan_percent),
                      three_decimals_or_dash(stats.display_hashrate_ths()),
                      three_decimals_or_dash(stats.hash_error_percent));
    }
    // The last use of both: the snapshot takes them over.
    _publish_snapshot(std::move(*reading), std::move(decision));
    // After everything the poll sent: a slow disk holds back no command.
    adaptive_.write_learning_when_due();
}

MinerStats FanControlService::_read_stats(const AppSettings& settings) {
    const auto read = [&] { return client_->query_stats(true, settings.per_chip_balancer_enabled); };
    try {
        return read();
    } catch (const VuzizoIncompleteReply&) {
        // Half a reply comes from the API in use: no firmware change to look for, and no
        // second wait of a time-out in the same poll.
        throw;
    } catch (const VuzizoApiError&) {
        if (!backend_follower_.poll_failed(*client_)) throw;
    }
    return read();
}

bool poll_debug_line_due(std::int64_t poll_count, int polling_interval) {
    if (poll_count <= DEBUG_LINE_FIRST_POLLS) return true;
    const double per_period = DEBUG_LINE_PERIOD_SECONDS / std::max(polling_interval, 1);
    const auto every = std::max<std::int64_t>(static_cast<std::int64_t>(std::nearbyint(per_period)), 1);
    return poll_count % every == 0;
}

bool FanControlService::_should_log_poll_debug() const {
    return poll_debug_line_due(poll_count_, settings()->polling_interval);
}

void FanControlService::_mark_connected() {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    if (!connection_.start(clock_->now(), settings->startup_guard_minutes)) return;
    // The clock override is applied afresh on every connection, and no power-guard cap of
    // the last one is carried over.
    clock_control_.forget_for_new_connection();
    // A miner that was away may have rebooted under its firmware's fan control, so what
    // was asked of it before is no longer known to hold: the first poll asks again.
    fan_path_.requests() = FanRequestMemory{};
    _refresh_device_identity();
    logger_.info(Category{CATEGORY_NORMAL}, "miner connected");
    notifier_->notify("miner_connected", "Miner Connected",
                      "Connected to " + HostAddress(settings->miner_ip).with_port(settings->port));
}

void FanControlService::_refresh_device_identity() {
    MinerIdentity identity;
    VuzizoDeviceMatch match;
    try {
        identity = client_->query_identity();
        match = identify_vuzizo_device(identity);
    } catch (const VuzizoApiError& error) {
        device_identity_.reset();
        device_match_ = identify_vuzizo_device(std::nullopt);
        logger_.warning(Category{CATEGORY_WARNING}, "device identity detection failed: %s", std::string(error.what()));
        _publish_identity();
        return;
    }
    device_identity_ = std::move(identity);
    device_match_ = std::move(match);
    const MinerIdentity& known = *device_identity_;
    const std::optional<std::string>& firmware =
        known.firmware_version && !known.firmware_version->empty() ? known.firmware_version : known.build_version;
    logger_.info(Category{CATEGORY_NORMAL}, "detected miner: %s (PROD=%s, MODEL=%s, HWTYPE=%s, FW=%s)",
                 device_match_.display_name, miner_text(known.product), miner_text(known.model),
                 miner_text(known.hardware_type), miner_text(firmware));
    _publish_identity();
}

void FanControlService::_handle_offline(const VuzizoApiError& error) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    const std::string text = error.what();
    const WatchdogStatus status = watchdog_.record_poll_failure(*settings, text);
    const OutageChange outage = connection_.lose(text, clock_->now(), clock_->monotonic());
    if (outage.connection_lost) notifier_->notify("miner_disconnected", "Miner Disconnected", text);
    switch (outage.line) {
        case OutageLine::offline: logger_.warning(Category{CATEGORY_WARNING}, "miner offline: %s", text); break;
        case OutageLine::still_offline:
            logger_.warning(Category{CATEGORY_WARNING}, "miner still offline since %s: %s",
                            format_update_time(*connection_.outage().began_at()), text);
            break;
        case OutageLine::none: break;
    }
    std::string& last_alert = safety_.last_watchdog_alert();
    if (status.missed_polls >= settings->watchdog_missed_polls_limit && status.message != last_alert) {
        last_alert = status.message;
        logger_.error(Category{CATEGORY_ERROR}, "safety watchdog offline guard: %s", status.message);
    }
    if (outage.first_notice) notifier_->notify("miner_offline", "Miner Offline", text);
    _publish_status("Offline", text);
}

void FanControlService::count_good_reading(const MinerStats& stats) {
    // The two firmwares keep their own share and block counters: the first reading of the
    // new one is the baseline of its counters, not a jump of them.
    if (backend_follower_.poll_answered(*client_)) mining_events_.baselines() = MiningEventBaselines{};
    hot_clock_.note_reading(stats, *settings());
    _mark_connected();
    ++poll_count_;
    watchdog_.record_poll_success(*settings());
    _track_warmup(stats);
}

void FanControlService::_track_warmup(const MinerStats& stats) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    switch (
        connection_.track_warmup(_hashrate_ready(stats, *settings), clock_->now(), settings->startup_guard_minutes)) {
        case WarmupChange::completed: logger_.info(Category{CATEGORY_NORMAL}, "hashrate warm-up complete"); break;
        case WarmupChange::dropped:
            // The clock is applied again once the miner is back up; what was applied stays
            // known, so the same base is not taken for a change.
            clock_control_.frequency_override_applied = false;
            logger_.warning(Category{CATEGORY_WARNING}, "hashrate dropped below %.3f TH/s; entering startup guard",
                            settings->hashrate_ready_ths);
            break;
        case WarmupChange::none: break;
    }
}

// ---- capability scan ---------------------------------------------------------------------

void FanControlService::_scan_capabilities() {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    if (settings->miner_ip.empty()) {
        logger_.error(Category{CATEGORY_ERROR}, "miner IP is required for API scan");
        return;
    }
    // One query at a time: a failed one is told and the next is still made.
    try {
        MinerIdentity identity = client_->query_identity();
        VuzizoDeviceMatch match = identify_vuzizo_device(identity);
        device_identity_ = std::move(identity);
        device_match_ = std::move(match);
        _publish_identity();
        logger_.info(Category{CATEGORY_NORMAL}, "API scan version: %s",
                     compact_api_text(device_identity_->raw_response));
    } catch (const VuzizoApiError& error) {
        logger_.warning(Category{CATEGORY_WARNING}, "API scan version failed: %s", std::string(error.what()));
    }
    try {
        const std::string help = client_->query_command_help();
        logger_.info(Category{CATEGORY_COMMAND}, "API scan help command completed");
        logger_.debug(Category{CATEGORY_DEBUG}, "API scan ascset help: %s", compact_api_text(help, 1800));
    } catch (const VuzizoApiError& error) {
        logger_.warning(Category{CATEGORY_WARNING}, "API scan help failed: %s", std::string(error.what()));
    }
    try {
        const MinerCapabilities capabilities = client_->query_capabilities();
        logger_.info(Category{CATEGORY_NORMAL}, "API capabilities: %s", capabilities.summary());
    } catch (const VuzizoApiError& error) {
        logger_.warning(Category{CATEGORY_WARNING}, "API scan capabilities failed: %s", std::string(error.what()));
    }
    std::vector<PoolInfo> pools;
    try {
        pools = client_->query_pools();
    } catch (const VuzizoApiError& error) {
        logger_.warning(Category{CATEGORY_WARNING}, "API scan pools failed: %s", std::string(error.what()));
        return;
    }
    logger_.info(Category{CATEGORY_NORMAL}, "API scan pools: %s pool row(s) visible", pools.size());
    for (const PoolInfo& pool : pools) {
        logger_.debug(Category{CATEGORY_DEBUG}, "pool %s: status=%s priority=%s user=%s url=%s", pool.index,
                      miner_text(pool.status), number_or_dash(pool.priority), miner_text(pool.user),
                      miner_text(pool.url));
    }
}

std::string compact_api_text(std::string_view value, std::size_t limit) {
    // Bytes that are no UTF-8 count as one U+FFFD each, so the cut falls between characters.
    std::string text = sanitize_utf8(value);
    std::replace(text.begin(), text.end(), '\0', ' ');
    std::string joined;
    for (const std::string& piece : split_whitespace(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += piece;
    }
    if (cp_length(joined) <= limit) return joined;
    return cp_cut(joined, limit) + "...";
}

// ---- publishing --------------------------------------------------------------------------

void FanControlService::_publish_event(ControllerEvent event) {
    // On a full queue the oldest event gives way; the service never waits for the window.
    event_queue_->put_drop_oldest(std::move(event));
}

void FanControlService::_publish_snapshot(MinerStats stats, ControllerDecision decision) {
    // The session figures move with every snapshot and with nothing else.
    const MiningSessionMetrics session = session_tracker_.update(stats);
    const std::shared_ptr<const AppSettings> settings = this->settings();
    SnapshotParts parts{.device_match = device_match_,
                        .identity = device_identity_,
                        .last_fan_command = last_fan_command_,
                        .last_update_time = format_update_time(clock_->now()),
                        .stats = std::move(stats),
                        .power_guard_enabled = settings->adaptive_power_guard_enabled,
                        .power_guard_frequency_cap_mhz = clock_control_.power_guard_frequency_cap_mhz,
                        .power_guard_last_reason = clock_control_.last_power_guard_reason,
                        .session = session,
                        .poll_count = poll_count_,
                        .decision = std::move(decision),
                        .autotune = autotune_,
                        .watchdog = watchdog_.last_status()};
    ControllerEvent event{event_kind::SNAPSHOT};
    if (defer_snapshot_statistics_) {
        event.deferred = std::make_shared<const SnapshotParts>(std::move(parts));
        // The fleet lets go of its copy a turn later; the last one goes here, a poll later.
        last_deferred_snapshot_ = event.deferred;
    } else {
        event.payload = snapshot_payload(parts);
    }
    // What the poll or the reading notified goes out before what it shows, after its writes.
    release_notifications();
    _publish_event(std::move(event));
}

void FanControlService::_publish_status(const std::string& state, const std::string& message) {
    Json payload = Json::object();
    payload[event_keys::DEVICE] = _identity_payload();
    payload[event_keys::CONNECTION_STATE] = state;
    payload[event_keys::CONTROLLER_STATE] = message;
    payload[event_keys::LAST_UPDATE_TIME] = format_update_time(clock_->now());
    payload[event_keys::AUTOTUNE] = field_map(autotune_);
    payload[event_keys::WATCHDOG] = field_map(watchdog_.last_status());
    release_notifications();
    _publish_event(ControllerEvent{event_kind::STATUS, std::move(payload)});
}

void FanControlService::_publish_identity() {
    _publish_event(ControllerEvent{event_kind::IDENTITY, _identity_payload()});
}

Json FanControlService::_identity_payload() const { return device_payload(device_match_, device_identity_); }

// ---- the sweep's host --------------------------------------------------------------------

MinerClient& FanControlService::client() { return *client_; }
void FanControlService::suspend_polling() { scheduler_.clear(); }
void FanControlService::restore_polling() { _reschedule(); }
void FanControlService::poll_once() { _poll_once(); }
void FanControlService::count_reading(const MinerStats& stats) { count_good_reading(stats); }
void FanControlService::report_offline(const VuzizoApiError& error) { _handle_offline(error); }
void FanControlService::apply_frequency_override(int base_mhz) { _apply_frequency_override(true, base_mhz); }
void FanControlService::publish_event(ControllerEvent event) { _publish_event(std::move(event)); }
void FanControlService::publish_status(const std::string& state, const std::string& message) {
    _publish_status(state, message);
}
void FanControlService::publish_snapshot(const MinerStats& stats, const ControllerDecision& decision) {
    _publish_snapshot(stats, decision);
}

}  // namespace quillmont
