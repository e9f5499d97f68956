#include "gui/shell/main_window.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <QApplication>
#include <QCloseEvent>
#include <QPixmap>

#include "common/errors.hpp"
#include "controller/event_keys.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "desktop/dashboard/readouts.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/settings_form/form_captions.hpp"
#include "desktop/settings_form/miner_action_workers.hpp"
#include "desktop/settings_form/service_target.hpp"
#include "desktop/settings_form/settings_from_form.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/failure_log.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/config.hpp"
#include "gui/cards/app_settings_card.hpp"
#include "gui/cards/connection_card.hpp"
#include "gui/cards/control_card.hpp"
#include "gui/cards/discord_card.hpp"
#include "gui/cards/fleet_miners_card.hpp"
#include "gui/cards/performance_card.hpp"
#include "gui/cards/pools_card.hpp"
#include "gui/cards/safety_card.hpp"
#include "gui/cards/visual_events_card.hpp"
#include "gui/dashboard/dashboard.hpp"
#include "gui/pages/fleet_status_page.hpp"
#include "gui/pages/help_page.hpp"
#include "gui/shell/appearance_rebuild.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/shell/qt_dialogs.hpp"
#include "gui/shell/qt_scheduler.hpp"
#include "gui/shell/qt_ui_dispatcher.hpp"
#include "gui/shell/window_close_watch.hpp"
#include "gui/widgets/text_box.hpp"
#include "platform/file_system.hpp"
#include "platform/termination_signals.hpp"

namespace quillmont::gui {

WindowCards::WindowCards() = default;
WindowCards::WindowCards(WindowCards&&) noexcept = default;
WindowCards::~WindowCards() = default;

VuzizoControllerApp::VuzizoControllerApp(AppOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      saver_(options_.settings_manager ? *options_.settings_manager : SettingsManager(), options_.autosave_enabled),
      // Resolved before any widget exists, so every widget is built at the profile's scale.
      size_profile_(&desktop::resolve_ui_size_profile(settings().ui_size)),
      secret_store_(options_.secret_store ? *options_.secret_store : SecretStore()),
      colors_(&desktop::resolve_theme(settings().ui_theme)),
      applied_theme_(settings().ui_theme),
      applied_ui_size_(settings().ui_size),
      style_(Style::of(*colors_, *size_profile_)),
      clock_(options_.clock ? options_.clock : system_clock_instance()),
      scheduler_(options_.scheduler ? options_.scheduler : std::make_shared<QtScheduler>()),
      dispatcher_(options_.dispatcher ? options_.dispatcher : std::make_shared<QtUiDispatcher>(this)),
      dialogs_(options_.dialogs ? options_.dialogs : std::make_shared<QtDialogs>(this)),
      client_factory_(options_.client_factory ? options_.client_factory : default_miner_client_factory()) {
    Logger& logger = get_logger();
    log_queue_ = std::make_shared<LogQueue>(desktop::GUI_LOG_QUEUE_MAX);
    attach_gui_queue(logger, log_queue_);
    // Logged only now, so that the console shows it too.
    if (saver_.load().warning) logger.warning(Category{CATEGORY_WARNING}, "%s", *saver_.load().warning);
    // A damaged secrets file is said here too, once, as a damaged settings file is.
    (void)secret_store_.check_at_start();
    state_.fleet_profiles = settings().fleet_miners;
    state_.selected_fleet_status_id = settings().fleet_primary_miner_id;
    make_variables();
    voice_ = std::make_unique<WindowVoice>(*form_vars_, state_, saver_);
    voice_->build(this);
    saver_.attach({*form_vars_, state_, *scheduler_, secret_store_, options_.notifications_enabled,
                   options_.notifier_factory,
                   [this](const AppSettings& record) {
                       cards_.fleet_status->follow_saved_fleet();
                       cards_.fleet_miners->update_fleet_summary_text();
                       cards_.pools->follow_settings(record);
                       if (session_) session_->update_connection_line();
                       if (appearance_) appearance_->follow_saved(record);
                   },
                   [this] {
                       if (cards_.fleet_miners) cards_.fleet_miners->refresh_fleet_controls(true);
                   }});
    session_ = std::make_unique<MinerSession>(
        MinerSession::Links{saver_, *form_vars_, state_, dispatcher_, client_factory_, options_.service_factory, clock_,
                            [this](const Json& payload) { dashboard_->apply_device_identity(payload); },
                            [this] { cards_.discord->save_discord_webhook(true); },
                            [this] { dashboard_->clear_miner_figures(); },
                            [this](const std::string& text) { dashboard_->show_connection(text); },
                            [this] { dashboard_->show_disconnected(); },
                            [this] {
                                if (cards_.pools) cards_.pools->follow_settings(settings());
                                if (cards_.fleet_status) cards_.fleet_status->follow_service();
                            }});
    make_cards();
    appearance_ = std::make_unique<AppearanceRebuild>(*this);
    dashboard_ = std::make_unique<DashboardWriter>(*this, *form_vars_, state_, *cards_.pools, graphs_);
    log_ = std::make_unique<LogFeed>(style_, clock_, *form_vars_, state_);
    // The captions read only the form's own variables; header, status and tiles are
    // independent of them, so making those with the rest changes no value.
    dashboard_->update_fan_slider_labels();
    dashboard_->update_frequency_status_label();
    configure_window();
    build_ui();
    // The record in memory is what the form shows; the sidebar says it cannot be kept.
    if (saver_.load().not_saved) saver_.show_settings_not_saved(*saver_.load().not_saved);
    install_variable_traces();
    voice_->install();
    schedule_queue_pump();
    if (options_.notifications_enabled) {
        // Made here from the form, sent by the outbox's thread: an unreachable webhook must
        // not hold the window's opening for the notifier's whole time-out.
        session_->post_notification("application_started", "Application Started",
                                    std::string(APP_NAME) + " " + APP_VERSION);
    }
    logger.info(Category{"normal"}, "application started");
}

VuzizoControllerApp::~VuzizoControllerApp() {
    // The scheduler may outlive the window (tests share it): no tick may find it gone.
    if (pump_timer_) scheduler_->cancel(*pump_timer_);
    // Workers may still hold the dispatcher: from here on their calls find no window.
    dispatcher_->close();
}

void VuzizoControllerApp::make_cards() {
    context_.emplace(WindowContext{*this, style_, *form_vars_, state_, card_widgets_, *scheduler_, dispatcher_,
                                   *dialogs_, secret_store_, client_factory_, *session_, *this});
    const WindowContext& context = *context_;
    cards_.connection = std::make_unique<ConnectionCard>(context);
    cards_.control = std::make_unique<ControlCard>(context);
    cards_.performance = std::make_unique<PerformanceCard>(context);
    cards_.pools = std::make_unique<PoolsCard>(context);
    cards_.fleet_miners = std::make_unique<FleetMinersCard>(context);
    cards_.safety = std::make_unique<SafetyCard>(context);
    cards_.discord = std::make_unique<DiscordCard>(context);
    cards_.visual_events = std::make_unique<VisualEventsCard>(context);
    cards_.app_settings = std::make_unique<AppSettingsCard>(context);
    cards_.firmware = std::make_unique<FirmwareToolsCard>(context, options_.firmware_risk, options_.firmware_packing);
    cards_.fleet_status = std::make_unique<FleetStatusPage>(context, *cards_.fleet_miners);
    cards_.help = std::make_unique<HelpPage>(style_);
    // The target caption reads only the form's own variables, as the captions made with
    // the variables do.
    cards_.control->update_target_temperature_label();
}

void VuzizoControllerApp::make_variables() {
    form_vars_ = std::make_unique<desktop::FormVars>(
        desktop::VarSources{settings(), secret_store_, state_.fleet_profiles, state_.fleet_choice_map});
}

void VuzizoControllerApp::install_variable_traces() {
    desktop::FormVars& form = *form_vars_;
    // The autosave first: every refresher below sees a write whose save is already armed.
    for (const desktop::AnyFormVar& variable : desktop::autosave_variables(form))
        std::visit(
            [this](auto* var) { var->trace(desktop::guarded_trace("autosave", [this] { saver_.schedule_save(); })); },
            variable);
    form.target_var.trace(desktop::guarded_trace("target temperature entry",
                                                 [this] { cards_.control->target_temperature_entry_changed(); }));
    for (desktop::DoubleVar* fan :
         {&form.minimum_fan_var, &form.maximum_fan_var, &form.emergency_fan_var, &form.startup_fan_var})
        fan->trace(desktop::guarded_trace("fan slider captions", [this] { update_fan_slider_labels(); }));
    form.frequency_base_var.trace(
        desktop::guarded_trace("frequency status", [this] { dashboard_->update_frequency_status_label(); }));
    form.led_color_var.trace(
        desktop::guarded_trace("LED colour choice", [this] { cards_.visual_events->led_color_selection_changed(); }));
    form.led_custom_hex_var.trace(
        desktop::guarded_trace("LED preview", [this] { cards_.visual_events->update_led_preview(); }));
    form.led_hue_var.trace(
        desktop::guarded_trace("LED preview", [this] { cards_.visual_events->update_led_preview(); }));
    // Last, after the autosave traces of the same variables.
    for (desktop::TextVar* appearance : {&form.theme_var, &form.ui_size_var})
        appearance->trace(desktop::guarded_trace("appearance", [this] { appearance_->schedule(); }));
}

void VuzizoControllerApp::schedule_queue_pump() {
    pump_timer_ = scheduler_->after(desktop::GUI_PUMP_INTERVAL_MS, [this] { process_queues(); });
}

void VuzizoControllerApp::process_queues() {
    // Run by its timer the id has fired already; run by hand, its pending tick gives way to
    // this one's successor, so there is never more than one.
    if (pump_timer_) scheduler_->cancel(*pump_timer_);
    pump_timer_.reset();
    // Each step is guarded on its own, so whatever fails the pump keeps running.
    try {
        drain_event_queue();
    } catch (...) {
        desktop::log_current_failure("event pump");
    }
    drain_log_queue();
    schedule_queue_pump();
}

void VuzizoControllerApp::drain_event_queue() {
    for (ControllerEvent& event : desktop::drain_events(*session_->event_queue())) {
        try {
            dispatch_controller_event(event);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            get_logger().log_with_error(LogLevel::Error, std::string("error"), error, "could not apply %s event: %s",
                                        event.name, exception_message(error));
        }
    }
}

namespace {

// A handler may take the payload over: the event is the tick's own and goes after it.
using EventHandler = void (*)(VuzizoControllerApp&, Json&);
constexpr std::array<std::pair<std::string_view, EventHandler>, 6> EVENT_HANDLERS{{
    {event_kind::SNAPSHOT,
     [](VuzizoControllerApp& window, Json& payload) { window.dashboard().apply_snapshot(payload); }},
    {event_kind::STATUS, [](VuzizoControllerApp& window, Json& payload) { window.dashboard().apply_status(payload); }},
    {event_kind::AUTOTUNE,
     [](VuzizoControllerApp& window, Json& payload) { window.dashboard().apply_autotune_status(payload); }},
    {event_kind::IDENTITY,
     [](VuzizoControllerApp& window, Json& payload) { window.dashboard().apply_device_identity(payload); }},
    {event_kind::FLEET_SUMMARY,
     [](VuzizoControllerApp& window, Json& payload) {
         // A hundred miners' rows: moved into the held summary rather than copied.
         window.cards().fleet_status->apply_fleet_summary(std::move(payload));
     }},
    {event_kind::SETTINGS_PATCH,
     [](VuzizoControllerApp& window, Json& payload) { window.saver().apply_settings_patch(payload); }},
}};

}  // namespace

void VuzizoControllerApp::dispatch_controller_event(ControllerEvent& event) {
    for (const auto& [name, handler] : EVENT_HANDLERS)
        if (name == event.name) return handler(*this, event.payload);
}

void VuzizoControllerApp::drain_log_queue() {
    try {
        std::vector<Json> batch = desktop::drain_log_records(*log_queue_);
        if (!batch.empty()) log_->append_log_batch(batch);
        voice_->tell_answers(batch);
    } catch (...) {
        // Logging this would feed the very console that failed: the batch is dropped and
        // only standard error hears of it.
        try {
            const std::string description = describe_exception(std::current_exception());
            std::fprintf(stderr, "could not show log records: %s\n", description.c_str());
        } catch (...) {
        }
    }
}

ScrollableFrame* VuzizoControllerApp::build_dashboard(QWidget* parent, std::span<const desktop::Tile> tiles,
                                                      int columns, std::optional<int> height, bool compact) {
    return gui::build_dashboard(parent, tiles, columns, height, compact, form_vars_->dashboard_vars, style_);
}

namespace {

// Waits at most `wait` for the service to end. One that has not ended by then (its thread
// held by a disk that does not finish the learning save, say) has its stop written to the
// log now, and the temporaries still being written are removed: the process ends without
// leaving them behind, and the log says which file was not saved.
void finish_at_close(ControlService* service, std::chrono::milliseconds wait) {
    if (service == nullptr || service->wait_finished(wait)) return;
    service->note_end_of_process();
    for (const std::filesystem::path& target : platform::remove_temporaries_being_written())
        get_logger().warning(Category{CATEGORY_WARNING}, "%s not saved at close: the disk did not finish in time",
                             target.filename().string());
}

}  // namespace

void VuzizoControllerApp::on_close() {
    // The steps run inside the close event: only a close of a window still shown ends
    // the event loop, and the steps hide it.
    if (!in_close_event_) {
        close();
        return;
    }
    get_logger().info(Category{CATEGORY_NORMAL}, "stopping: %s",
                      stop_cause_.value_or(std::string(STOP_CAUSE_WINDOW_CLOSED)));
    // Each step on its own guard: whatever fails, the window still closes.
    try {
        // The save itself stays silent: one line says what the close leaves unsaved.
        if (options_.autosave_enabled) {
            if (const std::optional<std::string> reason = saver_.save_at_close(false))
                get_logger().warning(Category{CATEGORY_WARNING}, "settings not saved at close: %s", *reason);
        }
    } catch (...) {
        desktop::log_current_failure("settings save at close");
    }
    if (state_.service) {
        state_.service->post(StopAutotune{});
        state_.service->request_stop();
    }
    hide();
    // The window is gone and the miners get no more commands: a copy started from now on
    // may run, while this one finishes the bounded steps below.
    try {
        if (options_.window_gone) std::exchange(options_.window_gone, {})();
    } catch (...) {
        desktop::log_current_failure("window gone at close");
    }
    const auto close_began = std::chrono::steady_clock::now();
    try {
        if (options_.notifications_enabled)
            session_->post_notification("application_stopped", "Application Stopped", APP_NAME);
    } catch (...) {
        desktop::log_current_failure("close notification");
    }
    // The process ends after this line: the service's own last lines (its stop, a child's,
    // an effect cut short) come first. The window is out of sight meanwhile, and every wait
    // is bounded, so neither a miner, a webhook nor a disk can hold the program open.
    try {
        finish_at_close(state_.service.get(), options_.close_wait);
    } catch (...) {
        desktop::log_current_failure("service stop at close");
    }
    try {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - close_began);
        session_->notification_outbox().close_within(
            std::max(options_.notification_close_wait - waited, std::chrono::milliseconds(0)));
    } catch (...) {
        desktop::log_current_failure("notifications at close");
    }
    get_logger().info(Category{CATEGORY_NORMAL}, "application stopped");
    closing_ = true;
}

void VuzizoControllerApp::note_stop_cause(std::string cause) {
    if (!stop_cause_) stop_cause_ = std::move(cause);
}

void VuzizoControllerApp::stop_without_display(std::string_view cause) noexcept {
    if (closing_) return;
    closing_ = true;
    try {
        Logger& logger = get_logger();
        logger.info(Category{CATEGORY_NORMAL}, "stopping: %s", std::string(cause));
        // From here on no worker's call may reach a widget: Qt is going away under them.
        dispatcher_->close();
        if (options_.autosave_enabled) {
            if (const std::optional<std::string> reason = saver_.save_at_close(true))
                logger.warning(Category{CATEGORY_WARNING}, "settings not saved at close: %s", *reason);
        }
        if (state_.service) {
            state_.service->post(StopAutotune{});
            state_.service->request_stop();
        }
        finish_at_close(state_.service.get(), options_.close_wait);
        if (session_) session_->notification_outbox().close_within(std::chrono::milliseconds(0));
        logger.info(Category{CATEGORY_NORMAL}, "application stopped");
    } catch (...) {
        // The process is ending: there is nobody left to tell.
    }
}

void VuzizoControllerApp::closeEvent(QCloseEvent* event) {
    // The close button only asks: on_close decides, and the close goes through once it has.
    if (!closing_) {
        in_close_event_ = true;
        try {
            on_close();
        } catch (...) {
            desktop::log_current_failure("window close");
        }
        in_close_event_ = false;
    }
    if (closing_)
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}

int run_window(VuzizoControllerApp& window) {
    new WindowCloseWatch(window, platform::watch_termination_signals());
    window.show();
    return QApplication::exec();
}

void run_app(int argc, char** argv, std::function<void()> window_gone) {
    QApplication app(argc, argv);
    install_application_style(app);
    AppOptions options;
    options.window_gone = std::move(window_gone);
    VuzizoControllerApp window(std::move(options));
    run_window(window);
}

void smoke_test_window(AppOptions options) {
    options.notifications_enabled = false;
    auto window = std::make_unique<VuzizoControllerApp>(std::move(options));
    // Geometry and the first drawing, as an idle pass would do them; no event loop runs,
    // so no timer can fire.
    QCoreApplication::sendPostedEvents();
    const QPixmap frame = window->grab();
    if (frame.isNull()) throw std::runtime_error("the window rendered no frame");
    window.reset();
}

void tell_already_running(desktop::Dialogs& dialogs, const std::string& message) {
    dialogs.show_message(APP_NAME, message);
}

void show_already_running(int argc, char** argv, const std::string& message) {
    QApplication app(argc, argv);
    install_application_style(app);
    QtDialogs dialogs(nullptr);
    tell_already_running(dialogs, message);
}

void run_gui_smoke_test(int argc, char** argv) {
    QApplication app(argc, argv);
    install_application_style(app);
    smoke_test_window();
}

}  // namespace quillmont::gui
