#pragma once
// The main window. Built and used on the UI thread only; other threads reach it through
// its event and log queues.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "common/clock.hpp"
#include "controller/controller_event.hpp"
#include "controller/miner_client_factory.hpp"
#include "desktop/dashboard/dashboard_tables.hpp"
// Declares Tile, which is only named here: the tile table (tile_table.hpp) changes with every
// new reading, and every whole-window object and test includes this header.
#include "desktop/dashboard/dashboard_vars.hpp"
#include "desktop/settings_form/control_targets.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "desktop/settings_form/miner_action_workers.hpp"
#include "desktop/settings_form/unsaved_settings.hpp"
#include "desktop/shell/appearance.hpp"
#include "desktop/shell/dialogs.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "foundation/logger.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings.hpp"
#include "foundation/settings_manager.hpp"
#include "gui/cards/firmware_tools_card.hpp"
#include "gui/dashboard/dashboard_writer.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/settings_form/settings_saver.hpp"
#include "gui/shell/log_feed.hpp"
#include "gui/shell/miner_session.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/shell/window_voice.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/text_box.hpp"
#include "notifications/notification_sink.hpp"
#include "notifications/notifier_options.hpp"

namespace quillmont::gui {

// What the stop line names ("stopping: <cause>") besides a termination signal's name.
inline constexpr std::string_view STOP_CAUSE_WINDOW_CLOSED = "the window was closed";
inline constexpr std::string_view STOP_CAUSE_DISPLAY_LOST = "the display connection was lost";
inline constexpr std::string_view STOP_CAUSE_QUIT = "the application was asked to quit";
inline constexpr std::string_view STOP_CAUSE_EXIT = "the program was told to exit";

class AppSettingsCard;
class AppearanceRebuild;
class ConnectionCard;
class ControlCard;
class DiscordCard;
class FleetMinersCard;
class FleetStatusPage;
class HelpPage;
class LogConsole;
class PerformanceCard;
class PoolsCard;
class SafetyCard;
class ScrollableFrame;
class VisualEventsCard;

struct AppOptions {
    bool autosave_enabled = true;
    bool notifications_enabled = true;
    // Keeps the settings file; none means the default file, CONFIG_PATH().
    std::optional<SettingsManager> settings_manager;
    // Keeps the secrets; none means the default file, SECRETS_PATH().
    std::optional<SecretStore> secret_store;
    // Seams for tests; none means the real ones: the system clock, Qt timers, queued calls
    // on the window's object and Qt's dialogs.
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<desktop::Scheduler> scheduler;
    std::shared_ptr<desktop::UiDispatcher> dispatcher;
    std::shared_ptr<desktop::Dialogs> dialogs;
    // None means a FanControlService or a FleetControlService.
    ServiceFactory service_factory;
    // Behind every miner client the window's actions make; none means an AutoMinerApiClient
    // for the record. Called on worker threads.
    MinerClientFactory client_factory;
    // None means a DiscordNotifier on the options' address.
    NotifierFactory notifier_factory;
    // The folder the window's images are found under (assets/ inside it); none means the
    // program folder, as resource_path has it.
    std::optional<std::filesystem::path> resource_root;
    // None means the real firmware tools. Called on worker threads.
    FirmwareRiskTool firmware_risk;
    FirmwarePackingTool firmware_packing;
    // How long the close waits at most for the running service to end after asking it to
    // stop. Tests of the close's order give it time enough for a loaded machine.
    std::chrono::milliseconds close_wait{1500};
    // How long the close gives the notifications still waiting (the window's own close
    // notification among them) from the moment it posts that one, at most; the service's
    // wait runs meanwhile. What is not sent by then is dropped and counted in the log.
    std::chrono::milliseconds notification_close_wait{1000};
    // Called once on the UI thread at the close, as soon as the window is out of sight and
    // the service has been told to stop: the program lets go of its one-copy lock there, so
    // that a copy started right after the window closed is not refused.
    std::function<void()> window_gone;
};

// The window's cards and pages: each lives as long as the window and builds its widgets
// anew on every build of the tree.
struct WindowCards {
    WindowCards();
    WindowCards(WindowCards&&) noexcept;
    ~WindowCards();

    std::unique_ptr<ConnectionCard> connection;
    std::unique_ptr<ControlCard> control;
    std::unique_ptr<PerformanceCard> performance;
    std::unique_ptr<PoolsCard> pools;
    std::unique_ptr<FleetMinersCard> fleet_miners;
    std::unique_ptr<SafetyCard> safety;
    std::unique_ptr<DiscordCard> discord;
    std::unique_ptr<VisualEventsCard> visual_events;
    std::unique_ptr<AppSettingsCard> app_settings;
    std::unique_ptr<FirmwareToolsCard> firmware;
    std::unique_ptr<FleetStatusPage> fleet_status;
    std::unique_ptr<HelpPage> help;
};

class VuzizoControllerApp final : public QMainWindow, public WindowView {
    Q_OBJECT
public:
    explicit VuzizoControllerApp(AppOptions options = {}, QWidget* parent = nullptr);
    ~VuzizoControllerApp() override;

    const std::shared_ptr<LogQueue>& log_queue() const { return log_queue_; }
    const AppOptions& options() const { return options_; }
    // The current record, its file and the form's saves.
    SettingsSaver& saver() { return saver_; }
    const AppSettings& settings() const { return *saver_.shared_settings(); }
    // The control service and the direct miner actions; the cards' WindowActions.
    MinerSession& session() { return *session_; }
    const std::string& applied_theme() const { return applied_theme_; }
    const std::string& applied_ui_size() const { return applied_ui_size_; }

    const std::shared_ptr<const Clock>& clock() const { return clock_; }
    // What the cards are built from: the current Style (palette, profile and scale), the
    // form's variables, the plain state, the widgets the cards hand back and the seams.
    const WindowContext& context() const { return *context_; }
    const WindowCards& cards() const { return cards_; }

    // Where a resource file of the window lives: under the options' resource root, else in
    // the program folder.
    std::filesystem::path resource(const std::filesystem::path& relative_path) const;
    // Titles, sizes, places and decorates the window from the current profile and palette.
    // A window not shown yet takes the profile's size and place; a shown one keeps its place
    // and its state: a normal one takes the profile's size where it is, a maximised or full
    // screen one stays so.
    void configure_window();
    // Builds the whole widget tree as the window's one central widget, replacing (and
    // deleting at once) a tree built before.
    void build_ui();
    // A sidebar tab's scrollable body, placed filling the page, named as its tab for a
    // screen reader.
    ScrollableFrame* build_tab_body(QWidget* parent, std::string_view tab_name);
    // The room of the line that says the settings are not saved, unplaced: the room stays,
    // and the line in it is hidden while they are saved.
    QWidget* build_settings_not_saved_line(QWidget* parent);

    // Widgets of the last build_ui; null before it and once gone.
    QLabel* status_label() const { return status_label_; }
    TabView* control_tabs() const override { return control_tabs_; }
    TabView* main_tabs() const { return main_tabs_; }
    const WindowGraphs& graphs() const { return graphs_; }

    // The event pump: every GUI_PUMP_INTERVAL_MS after the end of the previous tick, the
    // planned events go to their handlers, then a batch of log records to the console.
    // A handler that fails is logged and the tick goes on; every tick arms exactly one
    // successor.
    void process_queues();
    // The armed next tick.
    const std::optional<desktop::TimerId>& pump_timer() const { return pump_timer_; }
    void drain_event_queue();
    void drain_log_queue();
    // Hands the payload to the handler of the event's name, which may take it over; other
    // names are dropped silently.
    void dispatch_controller_event(ControllerEvent& event);

    // Snapshots, statuses and read-outs onto the tiles, the graphs and the captions.
    DashboardWriter& dashboard() { return *dashboard_; }

    // The log console's contents.
    LogFeed& log() { return *log_; }

    // One tile set in a new scrollable panel of `parent`, unplaced (the Live View strip
    // with `compact`, the Diagnostics grid without).
    ScrollableFrame* build_dashboard(QWidget* parent, std::span<const desktop::Tile> tiles, int columns,
                                     std::optional<int> height, bool compact);

    // Rewrites the four fan captions from the sliders and the live fan percent.
    void update_fan_slider_labels() override { dashboard_->update_fan_slider_labels(); }

    // The window's close request: says why it stops, saves, stops the service, notifies,
    // then closes.
    void on_close();
    // Why the window is going, for the close's first line ("stopping: <cause>"): a signal's
    // name, STOP_CAUSE_QUIT. The first cause noted wins; a close with none noted is the
    // window's own (STOP_CAUSE_WINDOW_CLOSED).
    void note_stop_cause(std::string cause);
    // The close where the display is gone and the process is ending (Qt ends it when its
    // connection to the X server breaks): the same stop line, the form's record written,
    // the service stopped and waited for, and the last line, touching no widget and nothing
    // of Qt. Nothing once the window has closed. UI thread; never throws.
    void stop_without_display(std::string_view cause) noexcept;
    // Whether the close has run; the window is gone or going.
    bool closed() const { return closing_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Every variable the widgets bind to, once per window, before any widget is built.
    void make_variables();
    // The cards and pages over the window's context, once, after the variables.
    void make_cards();
    // Arms the next pump tick.
    void schedule_queue_pump();
    // The traces that keep captions, slider and status line in step with the form; once,
    // after the widgets are built, so the initial values trigger nothing.
    void install_variable_traces();

    AppOptions options_;
    // Holds the current record from the start: every look below is taken from it.
    SettingsSaver saver_;
    const desktop::SizeProfile* size_profile_;
    SecretStore secret_store_;
    const desktop::Palette* colors_;
    std::string applied_theme_;
    std::string applied_ui_size_;
    Style style_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<desktop::Scheduler> scheduler_;
    std::shared_ptr<desktop::UiDispatcher> dispatcher_;
    std::shared_ptr<desktop::Dialogs> dialogs_;
    std::shared_ptr<LogQueue> log_queue_;
    std::unique_ptr<desktop::FormVars> form_vars_;
    // The next pump tick; it never stops while the window lives.
    std::optional<desktop::TimerId> pump_timer_;
    WindowState state_;
    CardWidgets card_widgets_;
    QPointer<QLabel> status_label_;
    // What the window reads out to a screen reader of its own accord.
    std::unique_ptr<WindowVoice> voice_;
    QPointer<TabView> control_tabs_;
    QPointer<TabView> main_tabs_;
    WindowGraphs graphs_;
    // Set once on_close has run: the close that follows is the real one.
    bool closing_ = false;
    bool in_close_event_ = false;
    std::optional<std::string> stop_cause_;
    MinerClientFactory client_factory_;
    std::unique_ptr<MinerSession> session_;
    std::unique_ptr<DashboardWriter> dashboard_;
    std::unique_ptr<LogFeed> log_;
    std::optional<WindowContext> context_;
    // The rebuild after a theme or size change: a part of the window that reaches into it.
    friend class AppearanceRebuild;
    std::unique_ptr<AppearanceRebuild> appearance_;
    // Last, so that they go first: the cards refer to the members above.
    WindowCards cards_;
};

// Builds the one QApplication from the command line, then the window, and runs the event
// loop until the window is closed.
// `window_gone`: AppOptions::window_gone of the window.
void run_app(int argc, char** argv, std::function<void()> window_gone = {});
// Under a running QApplication: shows the window and runs the event loop until the window
// has closed the regular way, whatever asked it to go: its close button, a termination
// signal of the process, the window system destroying it, or the loop told to exit. Installs
// the process's termination signal handlers. Returns the event loop's exit code.
int run_window(VuzizoControllerApp& window);
// Builds the one QApplication from the command line, then the window once with
// notifications off as smoke_test_window does.
void run_gui_smoke_test(int argc, char** argv);
// A second copy's word to the user: `message` in a dialog of `dialogs`.
void tell_already_running(desktop::Dialogs& dialogs, const std::string& message);
// Builds the one QApplication from the command line and tells the user, in a dialog, that
// another copy runs (tell_already_running); no window is built.
void show_already_running(int argc, char** argv, const std::string& message);
// Under a running QApplication: builds the window with notifications off, processes the
// pending idle tasks once (posted events and one rendered frame, no event loop, so no
// timer fires) and destroys it.
void smoke_test_window(AppOptions options = {});

}  // namespace quillmont::gui
