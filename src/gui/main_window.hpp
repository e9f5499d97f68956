#pragma once
// The main window. Built and used on the UI thread only; other threads reach it through
// its event and log queues.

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
#include "desktop/appearance.hpp"
#include "desktop/dashboard_tables.hpp"
#include "desktop/dashboard_vars.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/fleet_labels.hpp"
#include "desktop/form_vars.hpp"
#include "desktop/scheduler.hpp"
#include "desktop/ui_dispatcher.hpp"
#include "gui/style.hpp"
#include "gui/text_box.hpp"
#include "logger.hpp"
#include "secret_store.hpp"
#include "settings.hpp"
#include "settings_manager.hpp"

namespace quillmont::gui {

class Card;
class Entry;
class LogConsole;
class OptionMenu;
class ScrollableFrame;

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
};

class VuzizoControllerApp final : public QMainWindow {
    Q_OBJECT
public:
    explicit VuzizoControllerApp(AppOptions options = {}, QWidget* parent = nullptr);
    ~VuzizoControllerApp() override;

    const std::shared_ptr<EventQueue>& event_queue() const { return event_queue_; }
    const std::shared_ptr<LogQueue>& log_queue() const { return log_queue_; }
    const AppOptions& options() const { return options_; }
    const SettingsManager& settings_manager() const { return settings_manager_; }
    const AppSettings& settings() const { return settings_; }
    const SecretStore& secret_store() const { return secret_store_; }
    SecretStore& secret_store() { return secret_store_; }

    const desktop::SizeProfile& size_profile() const { return *size_profile_; }
    const desktop::Palette& colors() const { return *colors_; }
    const std::string& applied_theme() const { return applied_theme_; }
    const std::string& applied_ui_size() const { return applied_ui_size_; }
    // The palette, profile and scale every widget builder takes its looks from.
    const Style& ui_style() const { return style_; }

    const std::shared_ptr<const Clock>& clock() const { return clock_; }
    desktop::Scheduler& scheduler() { return *scheduler_; }
    const std::shared_ptr<desktop::UiDispatcher>& dispatcher() const { return dispatcher_; }
    desktop::Dialogs& dialogs() { return *dialogs_; }

    desktop::DashboardVars& dashboard_vars() { return form_vars_->dashboard_vars; }
    desktop::FormVars& form_vars() { return *form_vars_; }

    // The event pump: every GUI_PUMP_INTERVAL_MS after the end of the previous tick, the
    // planned events go to their handlers, then a batch of log records to the console.
    // A handler that fails is logged and the tick goes on; every tick arms exactly one
    // successor.
    void process_queues();
    void drain_event_queue();
    void drain_log_queue();
    // Hands the payload to the handler of the event's name; other names are dropped silently.
    void dispatch_controller_event(const ControllerEvent& event);

    // Write only a text that differs from the variable's, so an unchanged value notifies
    // nobody and redraws nothing. A key that is not a dashboard key throws std::out_of_range.
    void set_var(desktop::TextVar& variable, const std::string& value);
    void set_dashboard(std::string_view key, const std::string& value);

    // The handlers of the controller events, as the pump calls them.
    void apply_snapshot(const Json& payload);
    void apply_status(const Json& payload);
    void apply_autotune_status(const Json& payload);
    void apply_device_identity(const Json& payload);
    void apply_watchdog_status(const Json& payload);
    void apply_fleet_summary(const Json& payload);
    void apply_settings_patch(const Json& payload);
    // One batch of log records for the console, in the order taken.
    void append_log_batch(const std::vector<Json>& batch);

    // The title the identity read-out last gave the window; empty before the first.
    const std::string& current_controller_title() const { return current_controller_title_; }
    // The payload of the newest "fleet_summary" event; null before the first.
    const Json& latest_fleet_summary() const { return latest_fleet_summary_; }

    // The saved fleet as the fleet menus list it, and their label-to-id map.
    const std::vector<FleetMinerConfig>& fleet_profiles() const { return fleet_profiles_; }
    const desktop::FleetChoiceMap& fleet_choice_map() const { return fleet_choice_map_; }
    std::string fleet_label(const FleetMinerConfig& miner) const;
    // These rebuild fleet_choice_map from fleet_profiles.
    std::vector<std::string> fleet_labels();
    std::string first_fleet_label();
    std::string fleet_primary_label();
    // The miner id of the label the variable holds, or empty text.
    std::string selected_fleet_id(const desktop::TextVar& variable) const;

    // One tile set in a new scrollable panel of `parent`, unplaced (the Live View strip
    // with `compact`, the Diagnostics grid without).
    ScrollableFrame* build_dashboard(QWidget* parent, std::span<const desktop::DashboardItem> items, int columns,
                                     std::optional<int> height, bool compact);

    // The form rows every sidebar card is made of. A new card is unplaced; a row goes into
    // the given grid row of its card.
    Card* card(QWidget* parent, std::string_view title);
    Entry* entry(Card* parent, std::string_view label, desktop::TextVar& var, int row,
                 std::optional<char> show = std::nullopt);
    OptionMenu* option(Card* parent, std::string_view label, desktop::TextVar& var,
                       std::span<const std::string_view> values, int row);

    // The target-temperature block in one grid row of `parent`, and a fan slider with its
    // caption in rows `row` and `row` + 1.
    void target_temperature_control(Card* parent, int row);
    void fan_slider(Card* parent, desktop::TextVar& label_var, desktop::DoubleVar& var, int row);
    // The target slider's command: snaps it to a whole degree and writes the entry.
    void target_temperature_slider_changed(double value);
    // Runs on every write of the target entry's variable: moves the slider to a valid number.
    void target_temperature_entry_changed();
    void update_target_temperature_label();
    void update_fan_slider_labels();
    // The fan percent of the latest snapshot; a change rewrites the four fan captions.
    const std::optional<int>& live_fan_percent() const { return live_fan_percent_; }
    void set_live_fan_percent(std::optional<int> percent);
    // The status line under the base-frequency choice; null for a value not reported. Writes
    // the variable only when the line changes.
    void update_frequency_status_label(const Json& live_frequency = nullptr, const Json& frequency_profile = nullptr);

    // The "Controller Log" console, unplaced; its box becomes log_box().
    LogConsole* build_log_console(QWidget* parent);
    // The console's text box, or null while there is none.
    TextBox* log_box() const { return log_box_; }
    void clear_log();
    // The Help tab's cards, unplaced.
    ScrollableFrame* build_help_tab(QWidget* parent);

private:
    // Every variable the widgets bind to, once per window, before any widget is built.
    void make_variables();
    // Arms the next pump tick.
    void schedule_queue_pump();
    // The traces that keep captions, slider and status line in step with the form; once,
    // after the widgets are built, so the initial values trigger nothing.
    void install_variable_traces();

    AppOptions options_;
    SettingsManager settings_manager_;
    AppSettings settings_;  // replaced whole on every save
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
    std::shared_ptr<EventQueue> event_queue_;
    std::shared_ptr<LogQueue> log_queue_;
    std::vector<FleetMinerConfig> fleet_profiles_;
    desktop::FleetChoiceMap fleet_choice_map_;
    std::unique_ptr<desktop::FormVars> form_vars_;
    std::string current_controller_title_;
    Json latest_fleet_summary_;
    std::optional<desktop::TimerId> pump_timer_;
    // True only while one side of the target control writes the other.
    bool syncing_target_temperature_ = false;
    std::optional<int> live_fan_percent_;
    QPointer<TextBox> log_box_;
};

// Builds the window and runs the event loop until it is closed.
void run_app();
// Builds the window once with notifications off, lets pending idle work run once and
// destroys it; no timer of the window fires.
void run_gui_smoke_test();

}  // namespace quillmont::gui
