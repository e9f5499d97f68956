#pragma once
// What a card or page of the main window is built from: the window's looks, its variables,
// its plain state, its seams (scheduler, dispatcher, dialogs, secrets, miner clients) and the
// few things a card asks of the window itself. The window makes one and outlives every card
// that holds it. UI thread only.

#include <memory>

#include "controller/miner_client_factory.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "desktop/shell/dialogs.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/style.hpp"
#include "notifications/notification_sink.hpp"
#include "notifications/notifier_options.hpp"

class QWidget;

namespace quillmont::gui {

class TabView;

// What the cards ask of the miner session: the form's save, the service's lifecycle and the
// direct miner actions. Each returns at once.
class WindowActions {
public:
    virtual ~WindowActions() = default;

    // Makes the form's record current; null when the form was invalid (a loud save has logged it).
    virtual std::shared_ptr<const AppSettings> save_settings(bool quiet) = 0;
    // Save Pool Login's save: the form quietly, or, while another field refuses the form,
    // the record in force with the new admin password alone, so that a running service
    // writes with the login just stored either way.
    virtual void save_pool_login_settings() = 0;
    // The current record.
    virtual const AppSettings& settings() const = 0;
    // Whether the last save that made a record current failed to write the settings file.
    virtual bool settings_write_failed() const = 0;
    virtual void manual_save_settings() = 0;
    virtual void connect_miner() = 0;
    virtual void disconnect_miner() = 0;
    virtual void start_fleet_service(std::shared_ptr<const AppSettings> settings) = 0;
    virtual void restore_auto() = 0;
    virtual void apply_frequency() = 0;
    virtual void restore_stock_frequency() = 0;
    virtual void start_autotune() = 0;
    virtual void stop_autotune() = 0;
    virtual void scan_api() = 0;
    virtual void apply_led() = 0;
    virtual void test_miner_sound() = 0;
    // A notifier for the form's notification settings, and what it is made from.
    virtual std::shared_ptr<NotificationSink> make_notifier() = 0;
    virtual NotifierOptions notifier_options() const = 0;
};

// What the cards ask of the window's own widgets.
class WindowView {
public:
    virtual ~WindowView() = default;

    // Rewrites the four fan captions from the sliders and the live fan percent.
    virtual void update_fan_slider_labels() = 0;
    // The sidebar's tabs; null while there are none.
    virtual TabView* control_tabs() const = 0;
};

struct WindowContext {
    // The window itself, for what only a widget can do (an immediate repaint).
    QWidget& window;
    // The window's current Style; an appearance rebuild replaces it before the cards build anew.
    const Style& style;
    desktop::FormVars& vars;
    WindowState& state;
    CardWidgets& widgets;
    desktop::Scheduler& scheduler;
    std::shared_ptr<desktop::UiDispatcher> dispatcher;
    desktop::Dialogs& dialogs;
    SecretStore& secrets;
    // Behind every miner client the cards' workers make; called on worker threads.
    MinerClientFactory client_factory;
    WindowActions& actions;
    WindowView& view;
};

}  // namespace quillmont::gui
