#pragma once
// The window's one control service and the actions that command miners directly: making,
// starting, replacing and letting go of the service, and the workers that act on the miners
// while none runs. The cards reach it as their WindowActions. UI thread only; the workers it
// starts report back through the dispatcher.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "controller/control_service.hpp"
#include "controller/controller_event.hpp"
#include "controller/miner_client_factory.hpp"
#include "desktop/settings_form/control_targets.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "desktop/settings_form/miner_action_workers.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "gui/settings_form/settings_saver.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/shell/window_state.hpp"
#include "notifications/notification_outbox.hpp"

namespace quillmont::gui {

// Which control service Connect or Start Autotune makes.
enum class ServiceKind { single, fleet };
// Makes (does not start) the window's control service from the current record, the window's
// event queue and a notifier.
using ServiceFactory =
    std::function<std::shared_ptr<ControlService>(ServiceKind, std::shared_ptr<const AppSettings>,
                                                  std::shared_ptr<EventQueue>, std::shared_ptr<NotificationSink>)>;

// The services Connect and Start Autotune make when no factory is given: a FanControlService
// or a FleetControlService, their miner clients from `client_factory`.
ServiceFactory default_service_factory(MinerClientFactory client_factory);

class MinerSession final : public WindowActions {
public:
    // What the session works with; every reference outlives it.
    struct Links {
        SettingsSaver& saver;
        desktop::FormVars& vars;
        WindowState& state;
        std::shared_ptr<desktop::UiDispatcher> dispatcher;
        // Behind every miner client of the workers; called on worker threads.
        MinerClientFactory client_factory;
        // None means default_service_factory over `client_factory`.
        ServiceFactory service_factory;
        std::shared_ptr<const Clock> clock;
        // What an API scan's worker found out about the miner, on the UI thread.
        std::function<void(const Json&)> show_identity;
        // The Discord card's webhook into the secrets, for the manual save.
        std::function<void()> save_webhook;
        // Puts the dashboard back as before any miner, for a service of another target.
        std::function<void()> clear_dashboard;
        // The connection's word in the status line and its tile.
        std::function<void(const std::string&)> show_connection;
        // What the dashboard says once Disconnect has let the service go.
        std::function<void()> show_disconnected;
        // The miner a running service is about has changed (a service started or let go).
        std::function<void()> service_changed;
    };

    explicit MinerSession(Links links);
    MinerSession(const MinerSession&) = delete;
    MinerSession& operator=(const MinerSession&) = delete;
    ~MinerSession() override;

    // The queue the window's pump drains, which the running service publishes into. Letting
    // a service go (Disconnect, a new Connect) makes a fresh queue, so nothing that service
    // published, before or after, reaches the dashboard.
    const std::shared_ptr<EventQueue>& event_queue() const { return event_queue_; }
    // Where the window's notifications and those of its services wait for the channel: on
    // a thread of their own, so that neither the UI thread nor a service thread ever waits
    // for the webhook. The close gives them a bounded time (NotificationOutbox::close_within).
    NotificationOutbox& notification_outbox() { return *outbox_; }
    // Posts through the outbox to the form's notifier as it is now; never waits.
    void post_notification(std::string event, std::string title, std::string message);

    // The form's saves, as the actions' first step (the saver has the rest).
    std::shared_ptr<const AppSettings> save_settings(bool quiet) override { return links_.saver.save_settings(quiet); }
    const AppSettings& settings() const override { return *links_.saver.shared_settings(); }
    bool settings_write_failed() const override { return links_.saver.settings_write_failed(); }
    void save_pool_login_settings() override { links_.saver.save_pool_login(); }
    std::shared_ptr<NotificationSink> make_notifier() override { return links_.saver.make_notifier(); }
    NotifierOptions notifier_options() const override { return links_.saver.notifier_options(); }

    void start_fleet_service(std::shared_ptr<const AppSettings> settings) override;
    void connect_miner() override;
    void disconnect_miner() override;
    void manual_save_settings() override;
    // Each saves the form loudly and hands the action to the running service, else to one
    // worker over the control targets; they return at once.
    void restore_auto() override;
    void apply_frequency() override;
    void restore_stock_frequency() override;
    void start_autotune() override;
    void stop_autotune() override;
    void scan_api() override;
    void apply_led() override;
    void test_miner_sound() override;

    // Rewrites the Connection card's status line from the connection state, the address
    // the running service uses and the saved one; every save calls it.
    void update_connection_line();

private:
    // Makes the service of `kind` for the record through the factory, starts it and keeps it;
    // the connection shows `connecting` until its first event.
    void start_service(ServiceKind kind, std::shared_ptr<const AppSettings> settings, const std::string& connecting);
    // Asks the running service to stop (its autotune first, when asked) and lets it go with
    // the queue it publishes into. Never waits for it.
    void let_go_of_service(bool stop_autotune);
    // The frame of the direct miner actions: a loud save, the targets, then the running
    // service's operation. The job for the action's worker when no service runs; none
    // when the action has ended here.
    std::optional<desktop::MinerWorkerJob> begin_miner_action(
        const std::function<void(ControlService&)>& service_operation);
    // For a worker: makes the form's notifier on the UI thread while the session lives.
    desktop::NotifierMaker notifier_maker();

    Links links_;
    std::shared_ptr<NotificationOutbox> outbox_;
    std::shared_ptr<EventQueue> event_queue_;
    // The connection state's changes reach the card's line while the session lives.
    desktop::Subscription status_watch_;
    // Calls the dispatcher runs late find it expired once the session is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quillmont::gui
