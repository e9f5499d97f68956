/*
 * Runs the window's link to its miners: one control service at a time, held in the shared window
 * state, fed with commands and publishing into a queue made here. Actions that need current
 * settings save the form first and stop if the save yields no record. Connecting lets the old
 * service go, then starts a new one, and both steps rewrite the service pointer, its address and
 * the connection line together. Direct commands go to the running service; with none running,
 * begin_miner_action hands back a job for a worker, while autotune starts a service instead.
 */
#include "gui/shell/miner_session.hpp"

#include <string>
#include <utility>

#include "controller/fan_control_service.hpp"
#include "desktop/fleet/fleet_editor.hpp"
#include "desktop/settings_form/api_scan.hpp"
#include "desktop/settings_form/led_speaker_actions.hpp"
#include "desktop/settings_form/service_target.hpp"
#include "desktop/shell/window_constants.hpp"
#include "fleet/fleet_control_service.hpp"
#include "foundation/logger.hpp"

namespace quillmont::gui {

namespace {

constexpr const char* CONNECTING = "Connecting";
constexpr const char* NO_TARGET = "miner IP is required";

}  // namespace

// The lambda keeps its own copy of the client factory and copies it again into the options of each
// service, so one factory can serve repeated connects. The settings, queue and notifier are moved
// on, as each call receives its own pointers.
ServiceFactory default_service_factory(MinerClientFactory client_factory) {
    return [client_factory = std::move(
                client_factory)](ServiceKind kind, std::shared_ptr<const AppSettings> settings,
                                 std::shared_ptr<EventQueue> events,
                                 std::shared_ptr<NotificationSink> notifier) -> std::shared_ptr<ControlService> {
        if (kind == ServiceKind::fleet) {
            FleetControlServiceOptions options;
            options.client_factory = client_factory;
            return std::make_shared<FleetControlService>(std::move(settings), std::move(events), std::move(notifier),
                                                         std::move(options));
        }
        FanControlServiceOptions options;
        options.client_factory = client_factory;
        return std::make_shared<FanControlService>(std::move(settings), std::move(events), std::move(notifier),
                                                   std::move(options));
    };
}

MinerSession::MinerSession(Links links)
    : links_(std::move(links)),
      outbox_(std::make_shared<NotificationOutbox>("notifications")),
      event_queue_(std::make_shared<EventQueue>(desktop::GUI_EVENT_QUEUE_MAX)) {
    // Reads links_, not the parameter, which has been moved from by now. The client factory is
    // copied rather than moved because the workers need it too.
    if (!links_.service_factory) links_.service_factory = default_service_factory(links_.client_factory);
    status_watch_ = links_.vars.status_var.observe([this](const std::string&) { update_connection_line(); });
    // Fills the line once at construction; later status changes reach it through the observer.
    update_connection_line();
}

// Members go in reverse order of declaration: alive_ first, so a late notifier_maker call finds it
// expired, then status_watch_, while the links_ its observer uses still exist. The service belongs
// to the window state, and no stop is requested here.
MinerSession::~MinerSession() = default;

void MinerSession::post_notification(std::string event, std::string title, std::string message) {
    outbox_->post(make_notifier(), std::move(event), std::move(title), std::move(message));
}

void MinerSession::update_connection_line() {
    links_.vars.connection_line_var.set_if_changed(desktop::connection_status_line(links_.vars.status_var.get(),
                                                                                   links_.state.service_address,
                                                                                   desktop::miner_address(settings())));
}

// Precondition: no service is running, since state.service is overwritten without a stop request.
// Callers either run let_go_of_service first or have checked that the pointer is null. `settings`
// must not be null, and is moved into the factory call, so everything read from it comes before
// that.
void MinerSession::start_service(ServiceKind kind, std::shared_ptr<const AppSettings> settings,
                                 const std::string& connecting) {
    WindowState& state = links_.state;
    const desktop::DashboardTarget target =
        kind == ServiceKind::fleet ? desktop::fleet_target() : desktop::single_target(*settings);
    // Another miner's figures must not stand under this one's name: the dashboard starts
    // clean before the new service can publish anything.
    if (!desktop::same_dashboard_target(state.dashboard_target, target) && links_.clear_dashboard)
        links_.clear_dashboard();
    // let_go_of_service leaves this value alone, so a reconnect to the same target skips the clear
    // above.
    state.dashboard_target = target;
    // The address first: what the state change tells ("Connecting to <address>") names it.
    state.service_address =
        kind == ServiceKind::single ? std::optional(desktop::miner_address(*settings)) : std::nullopt;
    links_.show_connection(connecting);
    // The service posts on its own thread: through the outbox, never to the webhook itself.
    state.service =
        links_.service_factory(kind, std::move(settings), event_queue_, queued_notifier(outbox_, make_notifier()));
    update_connection_line();
    if (links_.service_changed) links_.service_changed();
    // Started last, so the address, the target and the listeners are up to date before the service
    // begins to work.
    state.service->start();
}

// Does nothing without a service: the queue stays and service_changed is not called. Otherwise
// event_queue() names a new queue afterwards, and a pointer copied from it earlier still refers to
// the old one, so readers must fetch it again.
void MinerSession::let_go_of_service(bool stop_autotune) {
    std::shared_ptr<ControlService>& service = links_.state.service;
    // Never waited for: the old service ends on its own thread.
    if (!service) return;
    // Posted ahead of the stop request, so the autotune command is already with the service when
    // it is told to end.
    if (stop_autotune) service->post(StopAutotune{});
    service->request_stop();
    // `service` is a reference into the window state, so this clears the shared pointer itself. It
    // comes before the line update and the callback, which must both find no service.
    service.reset();
    links_.state.service_address.reset();
    update_connection_line();
    if (links_.service_changed) links_.service_changed();
    // A poll that ended just before, or one still running, must not put the old miner's state
    // back on the dashboard: its queue goes with it, unread, and the next service gets a new one.
    event_queue_ = std::make_shared<EventQueue>(desktop::GUI_EVENT_QUEUE_MAX);
}

void MinerSession::start_fleet_service(std::shared_ptr<const AppSettings> settings) {
    // Counted before `settings` is moved away, because the log line at the end still needs the
    // number. With zero enabled miners the method returns before letting go, so a running service
    // carries on.
    const std::size_t miners = settings->enabled_fleet_miners().size();
    if (miners == 0) {
        get_logger().error(Category{CATEGORY_ERROR}, desktop::NO_ENABLED_FLEET_MINER);
        return;
    }
    let_go_of_service(false);
    start_service(ServiceKind::fleet, std::move(settings), "Fleet Connecting");
    get_logger().info(Category{CATEGORY_NORMAL}, "connecting fleet with %s miner(s)", miners);
}

// The fleet setting wins over the single address: with fleet_enabled set, an empty miner_ip is no
// obstacle. The address is checked before the old service is let go, so a refused connect leaves
// the current connection as it was.
void MinerSession::connect_miner() {
    std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return;
    if (settings->fleet_enabled) return start_fleet_service(std::move(settings));
    if (settings->miner_ip.empty()) {
        get_logger().error(Category{CATEGORY_ERROR}, NO_TARGET);
        return;
    }
    let_go_of_service(false);
    start_service(ServiceKind::single, std::move(settings), CONNECTING);
}

// Works without a running service too: letting go is then a no-op, but the display, the
// notification and the log line still follow.
void MinerSession::disconnect_miner() {
    let_go_of_service(true);
    links_.show_disconnected();
    // Through the outbox: an unreachable webhook must not hold the window.
    post_notification("miner_disconnected", "Miner Disconnected", "Controller disconnected by user.");
    get_logger().info(Category{CATEGORY_NORMAL}, "disconnected by user");
}

void MinerSession::manual_save_settings() {
    // Drops the delayed save first, so it does not run again after the explicit one below.
    links_.saver.cancel_pending_save();
    const std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return;
    links_.save_webhook();
    // A file that could not be written has been reported by the save; claiming it saved would be false.
    if (!settings_write_failed()) get_logger().info(Category{CATEGORY_NORMAL}, "config saved to config/config.json");
    // Looks at both kinds of target whatever fleet_enabled says: an empty miner_ip with two
    // enabled fleet miners counts. apply_frequency then saves once more and works out the real
    // targets itself.
    const bool has_target = !settings->miner_ip.empty() || !settings->enabled_fleet_miners().empty();
    if (has_target && (settings->experimental_frequency_enabled || settings->use_autotune_profile)) {
        get_logger().info(Category{CATEGORY_COMMAND}, "clock override is enabled; applying saved clock");
        apply_frequency();
    }
}

// An empty result means there is nothing left for the caller to do: the save gave no record, there
// was no target, or the running service took the operation. A job comes back only when no service
// runs. Targets are required even when a service would take the command.
std::optional<desktop::MinerWorkerJob> MinerSession::begin_miner_action(
    const std::function<void(ControlService&)>& service_operation) {
    const std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return std::nullopt;
    std::vector<desktop::ControlTarget> targets = desktop::control_targets(settings);
    if (targets.empty()) {
        get_logger().error(Category{CATEGORY_ERROR}, NO_TARGET);
        return std::nullopt;
    }
    // The save has handed the new record to the service already, so it takes that first.
    if (links_.state.service) {
        service_operation(*links_.state.service);
        return std::nullopt;
    }
    // Factory and dispatcher are copied, as links_ must keep them for later actions.
    return desktop::MinerWorkerJob{std::move(targets), links_.client_factory, links_.dispatcher};
}

// `this` is touched only after the weak pointer locks; once the session is gone the maker returns
// null instead.
desktop::NotifierMaker MinerSession::notifier_maker() {
    // Run through the dispatcher only, which stops running calls before the window goes.
    return [this, alive = std::weak_ptr<int>(alive_)]() -> std::shared_ptr<NotificationSink> {
        return alive.lock() ? queued_notifier(outbox_, make_notifier()) : nullptr;
    };
}

void MinerSession::restore_auto() {
    if (auto job = begin_miner_action(posting(RestoreAutoFan{})))
        desktop::spawn_restore_auto_fan(std::move(*job), notifier_maker());
}

// Also called by manual_save_settings, so it must stay usable straight after another save.
void MinerSession::apply_frequency() {
    if (auto job = begin_miner_action(posting(ApplyFrequencyOverride{})))
        desktop::spawn_apply_frequency(std::move(*job));
}

void MinerSession::restore_stock_frequency() {
    if (auto job = begin_miner_action(posting(RestoreStockFrequency{})))
        desktop::spawn_restore_stock_frequency(std::move(*job));
}

// Does not use begin_miner_action, because a sweep has no worker path: it needs a service, and one
// is started if none runs.
void MinerSession::start_autotune() {
    std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return;
    if (desktop::control_targets(settings).empty()) {
        get_logger().error(Category{CATEGORY_ERROR}, NO_TARGET);
        return;
    }
    // A running service takes the sweep whatever its kind.
    if (!links_.state.service) {
        // Read in a statement of its own: inside the call below, the move of `settings` could be
        // evaluated before the read of fleet_enabled.
        const ServiceKind kind = settings->fleet_enabled ? ServiceKind::fleet : ServiceKind::single;
        start_service(kind, std::move(settings), CONNECTING);
    }
    // The pointer is set on both paths here, since start_service stores the new service before it
    // returns.
    links_.state.service->post(StartAutotune{});
    get_logger().info(Category{CATEGORY_NORMAL}, "autotune queued");
}

// Saves nothing and checks no targets, so a sweep can be stopped whatever the form holds.
void MinerSession::stop_autotune() {
    if (!links_.state.service) {
        get_logger().warning(Category{CATEGORY_WARNING}, "autotune is not running");
        return;
    }
    links_.state.service->post(StopAutotune{});
    get_logger().warning(Category{CATEGORY_WARNING}, "autotune stop requested");
}

void MinerSession::scan_api() {
    // Runs only when a service takes the scan, so the log line does not appear when a worker does
    // it.
    const auto queue_scan = [](ControlService& service) {
        service.post(ScanCapabilities{});
        get_logger().info(Category{CATEGORY_NORMAL}, "API scan queued");
    };
    // Posted through the job's dispatcher, which drops the call once the window is gone.
    if (auto job = begin_miner_action(queue_scan)) desktop::spawn_api_scan(std::move(*job), links_.show_identity);
}

void MinerSession::apply_led() {
    if (auto job = begin_miner_action(posting(ApplyLedSettings{})))
        desktop::spawn_apply_led(std::move(*job), links_.clock);
}

void MinerSession::test_miner_sound() {
    const auto queue_test = [](ControlService& service) {
        service.post(TriggerMinerAudio{});
        get_logger().info(Category{CATEGORY_COMMAND}, "miner speaker test queued");
    };
    if (auto job = begin_miner_action(queue_test)) desktop::spawn_speaker_test(std::move(*job));
}

}  // namespace quillmont::gui
