// The service's lifecycle and the actions that command miners directly.
#include "gui/main_window.hpp"

#include <utility>

#include "config.hpp"
#include "controller/fan_control_service.hpp"
#include "desktop/failure_log.hpp"
#include "desktop/miner_action_workers.hpp"
#include "desktop/window_constants.hpp"
#include "fleet/fleet_control_service.hpp"
#include "gui/cards/discord_card.hpp"

namespace quillmont::gui {

namespace {

constexpr const char* CONNECTING = "Connecting";
constexpr const char* NO_TARGET = "miner IP is required";

}  // namespace

ServiceFactory VuzizoControllerApp::default_service_factory(MinerClientFactory client_factory) {
    return [client_factory = std::move(client_factory)](
               ServiceKind kind, std::shared_ptr<const AppSettings> settings, std::shared_ptr<EventQueue> events,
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

std::shared_ptr<MinerClient> VuzizoControllerApp::miner_client(const AppSettings& settings) const {
    return client_factory_(settings);
}

std::vector<desktop::ControlTarget> VuzizoControllerApp::control_targets(
    const std::shared_ptr<const AppSettings>& settings) const {
    return desktop::control_targets(settings);
}

std::shared_ptr<ControlService> VuzizoControllerApp::start_service(ServiceKind kind,
                                                                   std::shared_ptr<const AppSettings> settings) {
    const ServiceFactory factory =
        options_.service_factory ? options_.service_factory : default_service_factory(client_factory_);
    state_.service = factory(kind, std::move(settings), event_queue_, make_notifier());
    state_.service->start();
    return state_.service;
}

void VuzizoControllerApp::stop_service_for_replacement() { let_go_of_service(false); }

void VuzizoControllerApp::let_go_of_service(bool stop_autotune) {
    // Never waited for: the old service ends on its own thread.
    if (!state_.service) return;
    if (stop_autotune) state_.service->post(StopAutotune{});
    state_.service->request_stop();
    state_.service.reset();
    // A poll that ended just before, or one still running, must not put the old miner's state
    // back on the dashboard: its queue goes with it, unread, and the next service gets a new one.
    event_queue_ = std::make_shared<EventQueue>(desktop::GUI_EVENT_QUEUE_MAX);
}

void VuzizoControllerApp::start_fleet_service(std::shared_ptr<const AppSettings> settings) {
    const std::size_t miners = settings->enabled_fleet_miners().size();
    if (miners == 0) {
        get_logger().error(Category{CATEGORY_ERROR}, "add at least one enabled fleet miner");
        return;
    }
    stop_service_for_replacement();
    set_var(form_vars_->status_var, "Fleet Connecting");
    set_dashboard(desktop::Tile::connection, "Fleet Connecting");
    start_service(ServiceKind::fleet, std::move(settings));
    get_logger().info(Category{CATEGORY_NORMAL}, "connecting fleet with %s miner(s)", miners);
}

void VuzizoControllerApp::connect_miner() {
    std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return;
    if (settings->fleet_enabled) return start_fleet_service(std::move(settings));
    if (settings->miner_ip.empty()) {
        get_logger().error(Category{CATEGORY_ERROR}, NO_TARGET);
        return;
    }
    stop_service_for_replacement();
    set_var(form_vars_->status_var, CONNECTING);
    set_dashboard(desktop::Tile::connection, CONNECTING);
    start_service(ServiceKind::single, std::move(settings));
}

void VuzizoControllerApp::disconnect_miner() {
    let_go_of_service(true);
    set_var(form_vars_->status_var, "Disconnected");
    // Connection, controller and device show their initial texts again.
    for (const desktop::Tile tile : {desktop::Tile::connection, desktop::Tile::controller, desktop::Tile::device})
        set_dashboard(tile, std::string(desktop::tile_row(tile).initial));
    set_var(form_vars_->header_title_var, APP_NAME);
    // Forgetting the miner's title lets the next identity after a reconnect show it again.
    state_.current_controller_title = APP_NAME;
    setWindowTitle(QString::fromUtf8(APP_NAME));
    // Sent on a worker: an unreachable webhook would hold the window for the notifier's
    // whole time-out.
    desktop::spawn_notification(desktop::DISCONNECT_NOTIFY_WORKER, make_notifier(), "miner_disconnected",
                                "Miner Disconnected", "Controller disconnected by user.");
    get_logger().info(Category{CATEGORY_NORMAL}, "disconnected by user");
}

void VuzizoControllerApp::manual_save_settings() {
    saver_.cancel_pending_save();
    const std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return;
    cards_.discord->save_discord_webhook(true);
    // A file that could not be written has been reported by the save; claiming it saved would be false.
    if (!settings_write_failed()) get_logger().info(Category{CATEGORY_NORMAL}, "config saved to config/config.json");
    const bool has_target = !settings->miner_ip.empty() || !settings->enabled_fleet_miners().empty();
    if (has_target && (settings->experimental_frequency_enabled || settings->use_autotune_profile)) {
        get_logger().info(Category{CATEGORY_COMMAND}, "clock override is enabled; applying saved clock");
        apply_frequency();
    }
}

desktop::MinerWorkerJob VuzizoControllerApp::worker_job(std::vector<desktop::ControlTarget> targets) const {
    return {std::move(targets), client_factory_, dispatcher_};
}

std::optional<desktop::MinerWorkerJob> VuzizoControllerApp::begin_miner_action(
    const std::function<void(ControlService&)>& service_operation) {
    const std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return std::nullopt;
    std::vector<desktop::ControlTarget> targets = control_targets(settings);
    if (targets.empty()) {
        get_logger().error(Category{CATEGORY_ERROR}, NO_TARGET);
        return std::nullopt;
    }
    // The save has handed the new record to the service already, so it takes that first.
    if (state_.service) {
        service_operation(*state_.service);
        return std::nullopt;
    }
    return worker_job(std::move(targets));
}

desktop::NotifierMaker VuzizoControllerApp::notifier_maker() {
    // Run through the dispatcher only, which stops running calls before the window goes.
    return [window = QPointer<VuzizoControllerApp>(this)]() -> std::shared_ptr<NotificationSink> {
        return window ? window->make_notifier() : nullptr;
    };
}

void VuzizoControllerApp::restore_auto() {
    if (auto job = begin_miner_action(posting(RestoreAutoFan{})))
        desktop::spawn_restore_auto_fan(std::move(*job), notifier_maker());
}

void VuzizoControllerApp::apply_frequency() {
    if (auto job = begin_miner_action(posting(ApplyFrequencyOverride{})))
        desktop::spawn_apply_frequency(std::move(*job));
}

void VuzizoControllerApp::restore_stock_frequency() {
    if (auto job = begin_miner_action(posting(RestoreStockFrequency{})))
        desktop::spawn_restore_stock_frequency(std::move(*job));
}

void VuzizoControllerApp::start_autotune() {
    std::shared_ptr<const AppSettings> settings = save_settings(false);
    if (!settings) return;
    if (control_targets(settings).empty()) {
        get_logger().error(Category{CATEGORY_ERROR}, NO_TARGET);
        return;
    }
    // A running service takes the sweep whatever its kind.
    if (!state_.service) {
        set_var(form_vars_->status_var, CONNECTING);
        set_dashboard(desktop::Tile::connection, CONNECTING);
        const ServiceKind kind = settings->fleet_enabled ? ServiceKind::fleet : ServiceKind::single;
        start_service(kind, std::move(settings));
    }
    state_.service->post(StartAutotune{});
    get_logger().info(Category{CATEGORY_NORMAL}, "autotune queued");
}

void VuzizoControllerApp::stop_autotune() {
    if (!state_.service) {
        get_logger().warning(Category{CATEGORY_WARNING}, "autotune is not running");
        return;
    }
    state_.service->post(StopAutotune{});
    get_logger().warning(Category{CATEGORY_WARNING}, "autotune stop requested");
}

void VuzizoControllerApp::on_close() {
    // The steps run inside the close event: only a close of a window still shown ends
    // the event loop, and the steps hide it.
    if (!in_close_event_) {
        close();
        return;
    }
    // Each step on its own guard: whatever fails, the window still closes.
    try {
        // The save itself stays silent: one line says what the close leaves unsaved.
        if (options_.autosave_enabled) {
            const bool saved = saver_.save(SettingsSaver::Voice::silent) && !saver_.settings_write_failed();
            if (!saved)
                get_logger().warning(Category{CATEGORY_WARNING}, "settings not saved at close: %s",
                                     saver_.settings_not_saved_reason().value_or(""));
        }
    } catch (...) {
        desktop::log_current_failure("settings save at close");
    }
    if (state_.service) {
        state_.service->post(StopAutotune{});
        state_.service->request_stop();
    }
    // Out of sight before a slow webhook can hold it on screen.
    hide();
    try {
        if (options_.notifications_enabled)
            make_notifier()->notify("application_stopped", "Application Stopped", APP_NAME);
    } catch (...) {
        desktop::log_current_failure("close notification");
    }
    get_logger().info(Category{CATEGORY_NORMAL}, "application stopped");
    closing_ = true;
}

}  // namespace quillmont::gui
