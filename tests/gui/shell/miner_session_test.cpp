// The miner session: the service lifecycle and the direct miner actions, through the
// window's variables and handlers as the buttons call them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "controller/fan_control_service.hpp"
#include "desktop/dashboard/dashboard_tables.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/settings_form/control_targets.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/scheduler.hpp"
#include "foundation/config.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/window_fixture.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/fleet_entries.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/recording_control_service.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/snapshot_payload.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

// A door a worker or a notifier waits at until the test opens it.
class Gate {
public:
    // Sets waiting_ before blocking, so the test can tell that a thread has arrived. open_ is
    // never reset: once the gate has opened, later calls pass straight through, and one gate can
    // hold several threads and several calls.
    void wait() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Returns false if no thread has arrived within the limit. waiting_ stays set after a waiter
    // has gone through, so true means that someone has come, not that someone is still held.
    bool wait_until_waiting(milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_; });
    }
    // Wakes all waiters, because threads held in wait and a test in wait_until_waiting sleep on
    // the same condition variable with different predicates; waking just one could pick the wrong
    // one.
    void open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
};

// A notifier that answers only once its gate opens, like a webhook that does not answer.
class SilentNotifier final : public NotificationSink {
public:
    explicit SilentNotifier(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    // Blocks whichever thread posts the message, so a handler that posted on the UI thread would
    // hang the test here. Once the gate is open it reports failure.
    bool notify(const std::string&, const std::string&, const std::string&) override {
        gate_->wait();
        return false;
    }

private:
    // Shared with the test and the miner hooks, so the gate outlives the test body's own pointer
    // while a thread is still inside wait.
    std::shared_ptr<Gate> gate_;
};

// One service the window had the factory make.
struct MadeService {
    ServiceKind kind;
    // Kept as the pointer the window handed over, so a test can check that it is the very record
    // the saver holds and not just an equal one.
    std::shared_ptr<const AppSettings> settings;
    std::shared_ptr<NotificationSink> notifier;
    // The same object the window runs, under its recording type: the test can publish events
    // through it and read its calls even after the window has dropped it.
    std::shared_ptr<test::RecordingControlService> service;
};

// Each test calls open once its flags and gates are set, presses handlers through
// window->session(), moves time with the scheduler, and applies published events with
// process_queues. Nothing a service publishes reaches the tiles before that pump, which lets a
// test place an event before or after a press.
class WindowActions : public ::testing::Test {
protected:
    // The window is destroyed first, while the fakes it refers to still exist. Workers can outlive
    // it and still use the fixture's miners and log, so the members must not go before the workers
    // have ended.
    ~WindowActions() override {
        window.reset();
        EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
    }

    // The settings file the window loads, then the window; the log is captured from here on.
    void open(const std::function<void(AppSettings&)>& edit = {}) {
        // The settings travel through the real file, so the window loads them as it would at a
        // normal start. A second open in the same test writes over the same file, since dir stays
        // the same.
        AppSettings settings;
        if (edit) edit(settings);
        SettingsManager(dir / "config" / "config.json").save(settings);
        AppOptions options;
        options.notifications_enabled = notifications;
        options.autosave_enabled = autosave;
        options.settings_manager = SettingsManager(dir / "config" / "config.json");
        options.secret_store = SecretStore(dir / "config" / "secrets.json");
        options.clock = clock;
        options.scheduler = scheduler;
        options.dispatcher = dispatcher;
        options.client_factory = miners.factory();
        // Reads the members at the time of the call, not when the window is built, so a test can
        // swap the notifier or set notifier_to_give after open and the next notifier made is the
        // new one.
        options.notifier_factory = [this](NotifierOptions) -> std::shared_ptr<NotificationSink> {
            ++notifiers_made;
            return notifier_to_give ? notifier_to_give : notifier;
        };
        options.service_factory = [this](ServiceKind kind, std::shared_ptr<const AppSettings> record,
                                         std::shared_ptr<EventQueue> events,
                                         std::shared_ptr<NotificationSink> service_notifier) {
            // The recording service gets the queue the window made for it, so what a replaced
            // service publishes goes to its own queue and not to that of its successor.
            auto service = std::make_shared<test::RecordingControlService>(std::move(events));
            made.push_back({kind, std::move(record), std::move(service_notifier), service});
            return std::shared_ptr<ControlService>(service);
        };
        window = std::make_unique<VuzizoControllerApp>(std::move(options));
        build_every_page(*window);
        // What the start sent is not what these tests look at.
        notifier = std::make_shared<test::RecordingNotifier>();
        // Starts after the window is built, so the lines checked by a test are those of its own
        // actions. Tests replace the capture again to drop lines from their preparation.
        log = std::make_unique<test::ScopedLogCapture>();
        // Only this counter is set back; made is not cleared, so after a second open it would
        // still hold the services of the first.
        notifiers_made = 0;
    }
    // Puts a stand-in in place as if a service were running.
    std::shared_ptr<test::RecordingControlService> running_service() {
        // Skips the factory: made stays empty and no start is recorded, so the calls a test sees
        // come from the action under test. It must run after open, as it takes the session's
        // present event queue.
        auto service = std::make_shared<test::RecordingControlService>(window->session().event_queue());
        window->context().state.service = service;
        return service;
    }
    std::string var(desktop::TextVar& v) const { return v.get(); }
    std::string tile(std::string_view key) { return window->context().vars.dashboard_vars.at(key).get(); }
    // Keeps the order of tile_rows. Callers index the result with a desktop::Tile value, so the
    // rows must stay in the order of that enum.
    std::vector<std::string> tiles_now() {
        std::vector<std::string> out;
        for (const desktop::TileRow& row : desktop::tile_rows()) out.push_back(tile(row.key));
        return out;
    }
    // What the workers and the window's outbox have done by now.
    Strings worker_lines() {
        // Workers first, outbox second: a worker can hand the outbox a message as its last step,
        // and an outbox found idle before that would prove nothing. The dispatcher is not run
        // here, so tests whose worker needs the UI thread pump it themselves.
        EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
        EXPECT_TRUE(window->session().notification_outbox().wait_idle(seconds(10)));
        return log->lines();
    }

    // Declared first and therefore destroyed last, so the folder is still there while the other
    // members are torn down.
    test::TempDir dir;
    // open copies this flag and the next into the options, so a test must set them before it calls
    // open.
    bool notifications = true;
    bool autosave = true;
    // Shared by the window and the scheduler, so timers and the window's idea of the time move
    // together. It must be declared before scheduler, which is built from it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    std::shared_ptr<desktop::ManualUiDispatcher> dispatcher = std::make_shared<desktop::ManualUiDispatcher>();
    test::FakeMinerClients miners;
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    // Takes the place of notifier when set. Being of the interface type, it can hold a notifier
    // that blocks, which the recording type cannot express.
    std::shared_ptr<NotificationSink> notifier_to_give;
    int notifiers_made = 0;
    // In the order of creation: made[0] is the first service, made.back() the one started last.
    std::vector<MadeService> made;
    std::unique_ptr<VuzizoControllerApp> window;
    std::unique_ptr<test::ScopedLogCapture> log;
};

const auto SINGLE = [](AppSettings& s) { s.miner_ip = "10.0.0.5"; };
// Three entries of which b is disabled, so actions and messages count two miners, a and c.
// miner_ip is left unset, so a test that finds a target found it through the fleet.
const auto FLEET = [](AppSettings& s) {
    s.fleet_enabled = true;
    s.fleet_miners = {test::fleet_entry("a", "10.0.1.1"), test::fleet_entry("b", "10.0.1.2", false),
                      test::fleet_entry("c", "10.0.1.3")};
};

// ---- Connect, Disconnect, autotune -------------------------------------------------------

TEST_F(WindowActions, ConnectStartsASingleServiceWithTheSavedRecordAndShowsConnecting) {
    open(SINGLE);
    window->session().connect_miner();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, ServiceKind::single);
    // Compares pointers: the service shares the saver's own record, so Connect must save before it
    // makes the service.
    EXPECT_EQ(made[0].settings, window->saver().shared_settings());
    // The form's notifier behind the window's outbox: the service never posts itself.
    ASSERT_NE(made[0].notifier, nullptr);
    EXPECT_NE(made[0].notifier, notifier);
    // The outbox accepts the message here and delivers it from its own thread, hence the wait
    // before the recorded calls are read.
    EXPECT_TRUE(made[0].notifier->notify("miner_connected", "Miner Connected", "Connected to 10.0.0.5:4028"));
    ASSERT_TRUE(window->session().notification_outbox().wait_idle(seconds(10)));
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{{"miner_connected", "Miner Connected", "Connected to 10.0.0.5:4028"}}));
    // No update_settings, because a new service already receives the record when it is made.
    EXPECT_EQ(made[0].service->calls(), (Strings{"start"}));
    EXPECT_EQ(window->context().state.service, made[0].service);
    EXPECT_EQ(var(window->context().vars.status_var), "Connecting");
    EXPECT_EQ(tile("connection"), "Connecting");
    EXPECT_EQ(log->lines(), (Strings{"INFO debug settings saved"}));
    test::save_screenshot(*window, "actions_header_connecting");
}

TEST_F(WindowActions, ConnectWhileConnectedOnlyAsksTheOldServiceToStopAndOnlyTheNewOneCounts) {
    open(SINGLE);
    window->session().connect_miner();
    const auto old = made.at(0).service;
    // Left in the queue on purpose. It is still waiting when the second Connect replaces the
    // service, which is the case where a late event could be taken for one of the new service.
    old->publish("status", Json{{"connection_state", "Connected"}, {"controller_state", "Auto"}});
    window->session().connect_miner();
    ASSERT_EQ(made.size(), 2u);
    // The save hands the record to the running service before it is replaced.
    EXPECT_EQ(old->calls(), (Strings{"start", "update_settings", "request_stop"}));
    EXPECT_EQ(window->context().state.service, made[1].service);
    EXPECT_EQ(var(window->context().vars.status_var), "Connecting");
    // Published before the second Connect or after it, the old service's events are never applied.
    old->publish("status", Json{{"connection_state", "Offline"}, {"controller_state", "Waiting"}});
    window->process_queues();
    EXPECT_EQ(var(window->context().vars.status_var), "Connecting");
    // Idle tells both stale events apart from a clean state: the one published before the second
    // Connect would show Auto, the one after it Waiting.
    EXPECT_EQ(tile("controller"), "Idle");
    // The same pump does apply the new service's status, so the unchanged tiles above come from
    // the old service being cut off and not from a pump that does nothing.
    made[1].service->publish("status", Json{{"connection_state", "Connected"}, {"controller_state", "Auto"}});
    window->process_queues();
    EXPECT_EQ(var(window->context().vars.status_var), "Connected");
    EXPECT_EQ(tile("controller"), "Auto");
}

TEST_F(WindowActions, ConnectWithoutAnAddressLogsAndLeavesTheServiceAlone) {
    open();
    const auto service = running_service();
    window->session().connect_miner();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(window->context().state.service, service);
    // The save comes before the check for an address, so the running service still gets the new
    // settings although Connect then gives up. It is neither stopped nor replaced.
    EXPECT_EQ(service->calls(), (Strings{"update_settings"}));
    EXPECT_EQ(log->lines(), (Strings{"INFO debug settings saved", "ERROR error miner IP is required"}));
}

TEST_F(WindowActions, ConnectInFleetModeStartsTheFleetService) {
    open(FLEET);
    const auto old = running_service();
    window->session().connect_miner();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, ServiceKind::fleet);
    EXPECT_EQ(made[0].service->calls(), (Strings{"start"}));
    EXPECT_EQ(old->calls(), (Strings{"update_settings", "request_stop"}));  // no autotune stop
    EXPECT_EQ(var(window->context().vars.status_var), "Fleet Connecting");
    EXPECT_EQ(tile("connection"), "Fleet Connecting");
    // The count leaves out the disabled entry: three miners are listed, two are connected. A
    // single Connect logs no such line.
    EXPECT_EQ(log->lines(), (Strings{"INFO debug settings saved", "INFO normal connecting fleet with 2 miner(s)"}));
}

TEST_F(WindowActions, AFleetWithoutEnabledMinersIsReportedAndNothingChanges) {
    open(SINGLE);
    const auto service = running_service();
    // Set by hand to a value the refused start would overwrite, so the check below shows that the
    // header was not touched.
    window->context().vars.status_var.set("Connected");
    // A copy, because the saver's record is shared and const. Passing it straight to
    // start_fleet_service also skips the save, so the running service records no calls at all.
    AppSettings record = *window->saver().shared_settings();
    // Neither entry counts, each for its own reason: a has an address but is disabled, b is
    // enabled but its address is empty.
    record.fleet_miners = {test::fleet_entry("a", "10.0.1.1", false), test::fleet_entry("b", "")};
    window->session().start_fleet_service(std::make_shared<const AppSettings>(record));
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(window->context().state.service, service);
    EXPECT_TRUE(service->calls().empty());
    EXPECT_EQ(var(window->context().vars.status_var), "Connected");
    EXPECT_EQ(log->lines(), (Strings{"ERROR error add at least one enabled fleet miner"}));
}

TEST_F(WindowActions, StartingTheFleetReplacesASingleServiceAtOnce) {
    open(FLEET);
    const auto single = running_service();
    window->session().start_fleet_service(window->saver().shared_settings());
    // Only the stop is asked for, and nothing waits for it to finish. There is no update_settings
    // as in a Connect, because this call does not go through the save.
    EXPECT_EQ(single->calls(), (Strings{"request_stop"}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].settings, window->saver().shared_settings());
    EXPECT_EQ(var(window->context().vars.status_var), "Fleet Connecting");
}

TEST_F(WindowActions, DisconnectStopsTheServiceResetsTheHeaderAndNotifiesOffTheUiThread) {
    open(SINGLE);
    window->session().connect_miner();
    const auto service = made.at(0).service;
    // Fills the device tile and the title first, so that the reset has something to undo.
    window->dashboard().apply_device_identity(
        Json{{"display_name", "Nano 3S"}, {"controller_title", "Quillmont Controller - Nano 3S"}});
    // A measured figure, unlike the state tiles: Disconnect must leave the last reading on the
    // dashboard, so 62% is expected again below.
    window->context().vars.dashboard_vars.at("fan").set("62%");
    log = std::make_unique<test::ScopedLogCapture>();
    window->session().disconnect_miner();
    // Autotune is stopped before the service is asked to stop. Connect, which replaces a service,
    // sends no stop_autotune.
    EXPECT_EQ(service->calls(), (Strings{"start", "stop_autotune", "request_stop"}));
    EXPECT_EQ(window->context().state.service, nullptr);
    EXPECT_EQ(var(window->context().vars.status_var), "Disconnected");
    EXPECT_EQ(tile("connection"), "Disconnected");
    EXPECT_EQ(tile("controller"), "Idle");
    EXPECT_EQ(tile("device"), "--");
    EXPECT_EQ(tile("fan"), "62%");
    EXPECT_EQ(var(window->context().vars.header_title_var), APP_NAME);
    EXPECT_EQ(window->windowTitle().toStdString(), APP_NAME);
    // Must come before the notifier is read: worker_lines waits until the outbox has posted, and
    // the message is sent off the UI thread.
    EXPECT_EQ(worker_lines(), (Strings{"INFO normal disconnected by user"}));
    EXPECT_EQ(notifier->calls(), (std::vector<test::Notification>{{"miner_disconnected", "Miner Disconnected",
                                                                   "Controller disconnected by user."}}));
    test::save_screenshot(*window, "actions_header_disconnected");
}

// The offline guard said while the miner was away is no longer so once nothing watches it:
// the watchdog's tiles go back with the connection's.
TEST_F(WindowActions, DisconnectPutsTheWatchdogTilesBackWithTheOthers) {
    open(SINGLE);
    window->show();
    QTest::mouseClick(window->findChild<QPushButton*>("connect_button"), Qt::LeftButton);
    ASSERT_EQ(made.size(), 1u);
    made[0].service->publish("status", Json{{"connection_state", "Offline"},
                                            {"controller_state", "Waiting"},
                                            {"watchdog",
                                             {{"state", "Offline guard"},
                                              {"message", "timed out"},
                                              {"risk_score", 80},
                                              {"missed_polls", 3},
                                              {"command_failures", 0},
                                              {"recommended_action", "Raise fan"}}}});
    window->process_queues();
    // The tile joins four fields of the status: state, message, then missed_polls 3 and
    // command_failures 0. Checking it first shows that there is a warning for Disconnect to clear.
    ASSERT_EQ(tile("watchdog"), "Offline guard: timed out | missed 3, fails 0");
    ASSERT_EQ(tile("watchdog_risk"), "80/100");

    // Pressed through the real button, so the test also covers the wiring between the button and
    // the handler.
    QTest::mouseClick(window->findChild<QPushButton*>("disconnect_button"), Qt::LeftButton);
    EXPECT_EQ(tile("connection"), "Disconnected");
    EXPECT_EQ(tile("watchdog"), "Nominal");
    EXPECT_EQ(tile("watchdog_risk"), "0/100");
    EXPECT_EQ(tile("watchdog_action"), "Monitor");
}

// The race a poll can win: its status, published just before the press or while the old
// service winds down, arrives after the Disconnect has reset the header.
TEST_F(WindowActions, AfterDisconnectNothingTheOldServicePublishesChangesTheWindowButItsLogStillShows) {
    open(SINGLE);
    window->show();
    auto* connect = window->findChild<QPushButton*>("connect_button");
    auto* disconnect = window->findChild<QPushButton*>("disconnect_button");
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(disconnect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_EQ(made.size(), 1u);
    const auto old = made[0].service;
    // Published three times, before and after the press, with its device part sent once more as an
    // identity. Each field differs from the value after a Disconnect, so any of them that slipped
    // through would show.
    const Json connected{{"connection_state", "Connected"},
                         {"controller_state", "Auto 45%"},
                         {"last_update_time", "12:00:01"},
                         {"device",
                          {{"display_name", "Nano 3S"}, {"controller_title", "Quillmont Controller - Nano 3S"}}}};
    old->publish("status", connected);
    old->publish("snapshot", test::full_snapshot());
    window->process_queues();
    ASSERT_EQ(var(window->context().vars.status_var), "Connected");
    // Without this the title check at the end would hold even if the identity had never been
    // applied.
    ASSERT_NE(window->windowTitle().toStdString(), APP_NAME);

    // The poll that ended just before the press, then one more after it.
    old->publish("status", connected);
    old->publish("snapshot", test::full_snapshot());
    QTest::mouseClick(disconnect, Qt::LeftButton);
    EXPECT_EQ(old->calls(), (Strings{"start", "stop_autotune", "request_stop"}));
    // Taken right after the press, with the two events from before it still unread in the queue.
    // The later comparison therefore covers both those and the ones published afterwards.
    std::vector<std::string> after_press;
    for (const desktop::TileRow& row : desktop::tile_rows()) after_press.push_back(tile(row.key));
    const std::vector<double> fan_points = window->graphs().fan->values();
    Json later = test::full_snapshot();
    // The snapshot already applied shows a fan of 45%, so 77 would change both the tile and the
    // graph if this one were applied.
    later["stats"]["fan_percent"] = 77;
    old->publish("snapshot", later);
    old->publish("status", connected);
    old->publish("identity", connected["device"]);
    // The old service's thread still logs on its way out.
    std::thread([] { get_logger().warning(Category{"warning"}, "miner offline: %s", std::string("10.0.0.5")); }).join();
    // Pumped twice, so that an event merely put off to the next beat would be caught as well.
    window->process_queues();
    window->process_queues();

    EXPECT_EQ(var(window->context().vars.status_var), "Disconnected");
    EXPECT_EQ(window->windowTitle().toStdString(), APP_NAME);
    EXPECT_EQ(var(window->context().vars.header_title_var), APP_NAME);
    std::vector<std::string> now;
    for (const desktop::TileRow& row : desktop::tile_rows()) now.push_back(tile(row.key));
    EXPECT_EQ(now, after_press);
    EXPECT_EQ(window->graphs().fan->values(), fan_points);
    EXPECT_EQ(tile("connection"), "Disconnected");
    EXPECT_EQ(tile("controller"), "Idle");
    EXPECT_EQ(tile("device"), "--");
    // The log reaches the console by a way of its own: cutting off a service's events must not
    // silence the lines its thread still writes.
    ASSERT_NE(window->log().log_box(), nullptr);
    EXPECT_NE(window->log().log_box()->text().find("miner offline: 10.0.0.5"), std::string::npos);
}

TEST_F(WindowActions, DisconnectWithoutAServiceSaysAndSendsTheSame) {
    open(SINGLE);
    window->session().disconnect_miner();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(var(window->context().vars.status_var), "Disconnected");
    // The same line and message as with a service. Pressing Disconnect when nothing runs is not an
    // error, and no service is made just to be stopped.
    EXPECT_EQ(worker_lines(), (Strings{"INFO normal disconnected by user"}));
    EXPECT_EQ(notifier->events(), (Strings{"miner_disconnected"}));
}

TEST_F(WindowActions, AfterDisconnectTheMinersTitleShowsAgainOnItsNextIdentity) {
    open(SINGLE);
    const Json identity{{"display_name", "Nano 3S"}, {"controller_title", "Quillmont Controller - Nano 3S"}};
    window->dashboard().apply_device_identity(identity);
    const std::string titled = window->windowTitle().toStdString();
    ASSERT_NE(titled, APP_NAME);
    window->session().disconnect_miner();
    // The same identity as before the Disconnect. A shortcut that skipped an unchanged identity
    // would leave the title at APP_NAME here.
    window->dashboard().apply_device_identity(identity);
    EXPECT_EQ(window->windowTitle().toStdString(), titled);
}

TEST_F(WindowActions, StartAutotuneMakesAServiceWhenNoneRunsElseUsesTheRunningOne) {
    open(SINGLE);
    window->session().start_autotune();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, ServiceKind::single);
    // The first press makes the service with the freshly saved record, so only start comes before
    // start_autotune. The second press finds it running and hands over the settings first.
    EXPECT_EQ(made[0].service->calls(), (Strings{"start", "start_autotune"}));
    EXPECT_EQ(var(window->context().vars.status_var), "Connecting");
    window->session().start_autotune();
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].service->calls(), (Strings{"start", "start_autotune", "update_settings", "start_autotune"}));
    EXPECT_EQ(log->lines(), (Strings{"INFO debug settings saved", "INFO normal autotune queued",
                                     "INFO debug settings saved", "INFO normal autotune queued"}));
}

TEST_F(WindowActions, StartAutotuneInFleetModeShowsConnectingAndAnyRunningKindTakesIt) {
    open(FLEET);
    window->session().start_autotune();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, ServiceKind::fleet);
    // Start Autotune shows the plain word even for a fleet, where Connect shows Fleet Connecting.
    EXPECT_EQ(var(window->context().vars.status_var), "Connecting");
    EXPECT_EQ(log->lines(), (Strings{"INFO debug settings saved", "INFO normal autotune queued"}));
}

TEST_F(WindowActions, StopAutotuneNeedsAServiceButNoValidForm) {
    open(SINGLE);
    // The first press finds no service and only warns; the second, with one in place, passes the
    // request on.
    window->session().stop_autotune();
    const auto service = running_service();
    window->session().stop_autotune();
    EXPECT_EQ(service->calls(), (Strings{"stop_autotune"}));
    // No settings saved line appears in either case: Stop does not read or save the form, which is
    // why it still works when the form is invalid.
    EXPECT_EQ(log->lines(),
              (Strings{"WARNING warning autotune is not running", "WARNING warning autotune stop requested"}));
}

// ---- The address in use and the dashboard's miner ----------------------------------------

const auto AT_4101 = [](AppSettings& s) {
    s.miner_ip = "127.0.0.1";
    s.port = 4101;
};

TEST_F(WindowActions, AnAutosavedAddressWaitsForConnectWhileTheServiceTakesEveryOtherSetting) {
    open(AT_4101);
    desktop::FormVars& form = window->context().vars;
    window->session().connect_miner();
    const auto service = made.at(0).service;
    service->publish("status", Json{{"connection_state", "Connected"}, {"controller_state", "Auto"}});
    window->process_queues();
    ASSERT_EQ(var(form.connection_line_var), "Connected");

    // Typing 4102 passes through 41, and a pause there is long enough for an autosave. Both ports
    // end up in the saved record, yet neither may reach the running service before a Connect.
    for (const char* port : {"41", "4102"}) {
        SCOPED_TRACE(port);
        form.port_var.set(port);
        // Changed together with the port, so each save also carries something the service must
        // take: 75 with port 41, 76 with port 4102.
        form.target_var.set(port == std::string("41") ? "75" : "76");
        // Moves the manual clock far enough for the pending autosave to run; no real time passes.
        scheduler->advance(milliseconds(900));
        EXPECT_EQ(window->saver().shared_settings()->port, std::stoi(port));
        // The saved record with the address in use put back: in the first round the file holds
        // port 41, while the service is handed 4101 together with the new target of 75.
        const auto handed = service->settings_updates().back();
        EXPECT_EQ(handed->miner_ip, "127.0.0.1");
        EXPECT_EQ(handed->port, 4101);
        EXPECT_EQ(handed->target_temperature, port == std::string("41") ? 75.0 : 76.0);
        EXPECT_EQ(var(form.connection_line_var),
                  "connected to 127.0.0.1:4101; Connect to switch to 127.0.0.1:" + std::string(port));
        // The header's pill keeps the connection's own word.
        EXPECT_EQ(var(form.status_var), "Connected");
    }
    // Two autosaves, two updates, and no stop or restart between them.
    EXPECT_EQ(service->calls(), (Strings{"start", "update_settings", "update_settings"}));
    // A state the service reports keeps the note on the card.
    service->publish("status", Json{{"connection_state", "Offline"}, {"controller_state", "refused"}});
    window->process_queues();
    EXPECT_EQ(var(form.status_var), "Offline");
    EXPECT_EQ(var(form.connection_line_var), "connected to 127.0.0.1:4101; Connect to switch to 127.0.0.1:4102");

    // Typed back, the note goes with the next save.
    form.port_var.set("4101");
    scheduler->advance(milliseconds(900));
    // Pointers again: once the form's address equals the one in use, the service receives the
    // saver's own record, with no adjusted copy needed.
    EXPECT_EQ(service->settings_updates().back(), window->saver().shared_settings());
    EXPECT_EQ(var(form.connection_line_var), "Offline");

    // The scheduler is not advanced after this edit, so it is Connect's own save that brings 4102
    // into the record the new service gets.
    form.port_var.set("4102");
    window->session().connect_miner();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].settings->port, 4102);
    EXPECT_EQ(var(form.connection_line_var), "Connecting");
    form.target_var.set("78");
    scheduler->advance(milliseconds(900));
    // 4102 is now the address in use, so the new service takes the saved record unchanged and the
    // note does not return.
    EXPECT_EQ(made[1].service->settings_updates().back(), window->saver().shared_settings());
    EXPECT_EQ(made[1].service->settings_updates().back()->port, 4102);
}

TEST_F(WindowActions, ActionsWhileTheServiceRunsGoToItsMinerAndDisconnectEndsTheNote) {
    open(AT_4101);
    desktop::FormVars& form = window->context().vars;
    window->session().connect_miner();
    const auto service = made.at(0).service;
    // Changes only the form. The action that follows saves it, but the service keeps the address
    // it was connected with.
    form.ip_var.set("[::1]");
    window->session().restore_auto();
    EXPECT_EQ(service->calls(), (Strings{"start", "update_settings", "restore_auto_fan"}));
    EXPECT_EQ(service->settings_updates().back()->miner_ip, "127.0.0.1");
    EXPECT_EQ(var(form.connection_line_var), "connected to 127.0.0.1:4101; Connect to switch to [::1]:4101");
    // No client was built in the window, so the command went through the service and to its miner,
    // not to the address just typed.
    EXPECT_TRUE(miners.built().empty());

    window->session().disconnect_miner();
    EXPECT_EQ(var(form.connection_line_var), "Disconnected");
    // With no service the worker takes the form's miner.
    window->session().apply_frequency();
    EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
    // With the service gone, the address in use no longer counts, and the same unsaved-for-Connect
    // address from the form is where the worker goes.
    EXPECT_EQ(miners.built(), (Strings{"[::1]"}));
    EXPECT_EQ(miners["[::1]"].count("set_base_frequency"), 1u);
}

TEST_F(WindowActions, AFleetTakesTheSavedRecordAsItIsAndShowsNoNote) {
    // A fleet that also has a single address. Editing that address would bring up the note if the
    // window compared it without regard to fleet mode.
    open([](AppSettings& s) {
        FLEET(s);
        s.miner_ip = "127.0.0.1";
    });
    desktop::FormVars& form = window->context().vars;
    window->session().connect_miner();
    const auto fleet = made.at(0).service;
    form.ip_var.set("127.0.0.9");
    scheduler->advance(milliseconds(900));
    // The fleet gets the saver's record itself: the address in use is put back only for a single
    // service.
    EXPECT_EQ(fleet->settings_updates().back(), window->saver().shared_settings());
    EXPECT_EQ(var(form.connection_line_var), "Fleet Connecting");
}

// What each Connect leaves on the dashboard before its service has published anything.
TEST_F(WindowActions, AConnectToAnotherTargetStartsTheDashboardCleanTheSameTargetKeepsIt) {
    open(AT_4101);
    window->show();
    desktop::FormVars& form = window->context().vars;
    // Identity and snapshot together fill everything a clean start must clear: title, tiles,
    // graphs and the fan label. One call adds one point to each graph.
    const auto feed = [&](test::RecordingControlService& service) {
        service.publish("identity",
                        Json{{"display_name", "Nano 3S"}, {"controller_title", "Quillmont Controller - Nano 3S"}});
        service.publish("snapshot", test::full_snapshot());
        window->process_queues();
    };
    const auto graph_sizes = [&] {
        return std::vector<std::size_t>{window->graphs().temp->values().size(), window->graphs().fan->values().size(),
                                        window->graphs().hash->values().size()};
    };
    // Each tile must show its row's initial text except the connection tile, which already has the
    // new state. The graphs, both titles and the fan label are checked too, because they are kept
    // apart from the tiles.
    const auto expect_clean = [&](const std::string& connecting) {
        for (const desktop::TileRow& row : desktop::tile_rows())
            EXPECT_EQ(tile(row.key), row.tile == desktop::Tile::connection ? connecting : std::string(row.initial))
                << row.key;
        EXPECT_EQ(graph_sizes(), (std::vector<std::size_t>{0, 0, 0}));
        EXPECT_EQ(var(form.header_title_var), APP_NAME);
        EXPECT_EQ(window->windowTitle().toStdString(), APP_NAME);
        EXPECT_TRUE(form.minimum_fan_label_var.get().ends_with("| current --")) << form.minimum_fan_label_var.get();
    };

    window->session().connect_miner();
    feed(*made.at(0).service);
    ASSERT_NE(tile("chip_max"), "--");
    // One snapshot, one point in each graph. The three checks here make sure there are old figures
    // to clear or to keep.
    ASSERT_EQ(graph_sizes(), (std::vector<std::size_t>{1, 1, 1}));
    ASSERT_TRUE(form.minimum_fan_label_var.get().ends_with("| current 45%")) << form.minimum_fan_label_var.get();

    // Connect again to the same miner, and after a Disconnect too: the figures stay.
    for (const bool disconnect_first : {false, true}) {
        // The first round reconnects over a running service, the second after a Disconnect, which
        // must not make the window forget whose figures it shows.
        SCOPED_TRACE(disconnect_first);
        if (disconnect_first) window->session().disconnect_miner();
        // Read after the Disconnect, so the tiles it resets itself are not counted as changes made
        // by Connect.
        std::vector<std::string> before = tiles_now();
        window->session().connect_miner();
        // The connection tile is the only one that may differ, so it is replaced in the expected
        // list and the rest is compared as it stands.
        before[static_cast<std::size_t>(desktop::Tile::connection)] = "Connecting";
        EXPECT_EQ(tiles_now(), before);
        EXPECT_EQ(graph_sizes(), (std::vector<std::size_t>{1, 1, 1}));
    }

    // A different port on the same address is already another target.
    form.port_var.set("4102");
    window->session().connect_miner();
    expect_clean("Connecting");
    // Fills the dashboard again, so the change to the fleet that follows has figures to clear.
    feed(*made.back().service);
    EXPECT_NE(tile("chip_max"), "--");

    // Single against fleet, both ways, and the fleet again.
    form.fleet_enabled_var.set(true);
    // The fleet's entries live in the window's state, not in a form variable, so they are set here
    // directly; the save that Connect makes picks them up.
    window->context().state.fleet_profiles = {test::fleet_entry("a", "10.0.1.1")};
    window->session().connect_miner();
    ASSERT_EQ(made.back().kind, ServiceKind::fleet);
    expect_clean("Fleet Connecting");
    feed(*made.back().service);
    const std::vector<std::string> fleet_figures = tiles_now();
    // The same fleet again counts as the same target: the single points stay, and so does the chip
    // temperature.
    window->session().connect_miner();
    EXPECT_EQ(graph_sizes(), (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(tile("chip_max"), fleet_figures[static_cast<std::size_t>(desktop::Tile::chip_max)]);
    // Back to the address and port of the earlier single connection. The dashboard is still
    // cleared, since what counts is the last target shown, and that was the fleet.
    form.fleet_enabled_var.set(false);
    window->session().connect_miner();
    ASSERT_EQ(made.back().kind, ServiceKind::single);
    expect_clean("Connecting");
}

// Start Autotune starts a service as Connect does, and by the same rule.
TEST_F(WindowActions, StartAutotuneOnAnotherMinerStartsTheDashboardCleanToo) {
    open(AT_4101);
    window->session().connect_miner();
    made.at(0).service->publish("snapshot", test::full_snapshot());
    window->process_queues();
    ASSERT_NE(tile("chip_max"), "--");
    // Disconnect keeps the figures, so the clearing checked below is the work of start_autotune.
    window->session().disconnect_miner();
    window->context().vars.port_var.set("4102");
    window->session().start_autotune();
    EXPECT_EQ(tile("chip_max"), "--");
    EXPECT_TRUE(window->graphs().temp->values().empty());
}

// ---- The action frame --------------------------------------------------------------------

using Action = void (MinerSession::*)();
// One action that saves the form, checks for a target and then goes to the service if one runs.
// service_call is the name the recording service notes for it.
struct FrameCase {
    const char* name;
    Action action;
    const char* service_call;
};
// Disconnect and Stop Autotune are not in this table, because they neither save the form nor need
// a target.
const std::vector<FrameCase> FRAME_CASES = {
    {"restore auto", &MinerSession::restore_auto, "restore_auto_fan"},
    {"apply clock", &MinerSession::apply_frequency, "apply_frequency_override"},
    {"restore stock", &MinerSession::restore_stock_frequency, "restore_stock_frequency"},
    {"start autotune", &MinerSession::start_autotune, "start_autotune"},
};

TEST_F(WindowActions, WithoutATargetEveryActionSaysMinerIpIsRequiredAndTouchesNothing) {
    open();
    const auto service = running_service();
    for (const FrameCase& c : FRAME_CASES) {
        SCOPED_TRACE(c.name);
        log = std::make_unique<test::ScopedLogCapture>();
        (window->session().*c.action)();
        EXPECT_EQ(worker_lines(), (Strings{"INFO debug settings saved", "ERROR error miner IP is required"}));
    }
    // One entry for each action, four in all: each save succeeds and reaches the service before
    // the missing address ends the action. No command follows any of them.
    EXPECT_EQ(service->calls(), Strings(FRAME_CASES.size(), "update_settings"));
    EXPECT_EQ(window->context().state.service, service);
    EXPECT_TRUE(miners.built().empty());
}

TEST_F(WindowActions, WithAServiceTheActionIsQueuedAfterTheSettingsAndNothingIsLogged) {
    open(FLEET);
    for (const FrameCase& c : FRAME_CASES) {
        SCOPED_TRACE(c.name);
        // A new service in each round, so its calls and updates are those of this action alone.
        // The settings must come first, or the command would run with the old ones.
        const auto service = running_service();
        log = std::make_unique<test::ScopedLogCapture>();
        (window->session().*c.action)();
        EXPECT_EQ(service->calls(), (Strings{"update_settings", c.service_call}));
        EXPECT_EQ(service->settings_updates().at(0), window->saver().shared_settings());
        Strings expected{"INFO debug settings saved"};
        // Start Autotune is the one action here with a line of its own when a service takes it.
        if (c.action == &MinerSession::start_autotune) expected.push_back("INFO normal autotune queued");
        EXPECT_EQ(log->lines(), expected);
    }
    // An action with a service present neither makes another service nor opens a client of its
    // own; all traffic to the miner stays with the one service.
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(miners.built().empty());
}

TEST_F(WindowActions, WithoutAServiceEachPressStartsItsOwnWorkerOverTheTargets) {
    open(FLEET);
    window->session().apply_frequency();
    window->session().apply_frequency();
    window->session().restore_stock_frequency();
    // Three workers may run at the same time, so their lines can mix. The checks below count lines
    // and do not rely on their order.
    const Strings lines = worker_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO command set Miner a base frequency to 432 MHz"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO command set Miner c base frequency to 432 MHz"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO command restored Miner c stock base frequency 432 MHz"), 1);
    // Two from Apply Clock and one from Restore Stock, which uses the same miner command. The
    // disabled miner b gets no call at all.
    EXPECT_EQ(miners["10.0.1.1"].count("set_base_frequency"), 3u);
    EXPECT_EQ(miners["10.0.1.2"].calls().size(), 0u);
    EXPECT_TRUE(made.empty());
}

TEST_F(WindowActions, RestoreAutoFanNotifiesThroughANotifierTheUiThreadMakes) {
    open(SINGLE);
    // The loop below takes turns between a short wait for the worker and the dispatcher, so work
    // the worker posts to the UI thread is run while the test waits. One long wait would leave it
    // undone.
    window->session().restore_auto();
    while (!desktop::wait_for_background_workers(milliseconds(5))) dispatcher->run_pending();
    EXPECT_EQ(notifiers_made, 1);
    // The worker hands it to the window's outbox, which posts it after the worker's write.
    ASSERT_TRUE(window->session().notification_outbox().wait_idle(seconds(10)));
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{
                  {"restore_auto_fan", "Restore Auto Fan", "10.0.0.5 returned to firmware-controlled fan mode."}}));
    EXPECT_EQ(log->lines(),
              (Strings{"INFO debug settings saved", "INFO command restored automatic fan mode on 10.0.0.5"}));
}

TEST_F(WindowActions, AWorkerThatOutlivesTheWindowSendsNoNotification) {
    open(SINGLE);
    auto gate = std::make_shared<Gate>();
    // Holds the worker inside its call to the miner. The hook has its own share of the gate, since
    // it may still be running after the test has let go.
    miners["10.0.0.5"].set_on_call([gate](const test::MinerCall&) { gate->wait(); });
    window->session().restore_auto();
    // Makes sure the worker is already in the middle of its command when the window goes,
    // otherwise the test could pass without meeting the case.
    ASSERT_TRUE(gate->wait_until_waiting(seconds(10)));
    window.reset();
    gate->open();
    ASSERT_TRUE(desktop::wait_for_background_workers(seconds(10)));
    EXPECT_TRUE(notifier->calls().empty());
    // The write still completes and is logged; only the notification is dropped along with the
    // window.
    EXPECT_EQ(log->lines().back(), "INFO command restored automatic fan mode on 10.0.0.5");
}

TEST_F(WindowActions, HandlersReturnAtOnceWhileMinersAndWebhooksDoNotAnswer) {
    open(SINGLE);
    auto gate = std::make_shared<Gate>();
    miners["10.0.0.5"].set_on_call([gate](const test::MinerCall&) { gate->wait(); });
    // The same gate holds both the miner and the notifier. If either handler waited for its
    // answer, the test would hang here, as the gate is opened only further down.
    notifier_to_give = std::make_shared<SilentNotifier>(gate);
    window->session().apply_frequency();
    window->session().disconnect_miner();
    // Satisfied as soon as either the worker or the outbox has reached the gate.
    ASSERT_TRUE(gate->wait_until_waiting(seconds(10)));
    // The pump keeps its beat meanwhile.
    const auto first_tick = window->pump_timer();
    scheduler->advance(milliseconds(200));
    ASSERT_TRUE(window->pump_timer());
    // A pump that ran has set its next timer, so the handle differs from the first one. An equal
    // handle would mean that no beat took place in these 200 ms.
    EXPECT_FALSE(*window->pump_timer() == *first_tick);
    EXPECT_EQ(var(window->context().vars.status_var), "Disconnected");
    // Opened before the wait, because the workers cannot end while the gate is shut.
    gate->open();
    ASSERT_TRUE(desktop::wait_for_background_workers(seconds(10)));
}

TEST_F(WindowActions, NoWorkerWritesAWindowVariable) {
    open(FLEET);
    const std::thread::id ui = std::this_thread::get_id();
    std::atomic<int> off_ui_writes{0};
    const auto watch = [&](desktop::TextVar& v) {
        // The trace runs on whichever thread sets the variable. The UI thread's id is captured by
        // value, and the counter is atomic because several workers could reach it at once.
        v.trace([&, ui](const std::string&) { off_ui_writes += std::this_thread::get_id() == ui ? 0 : 1; });
    };
    watch(window->context().vars.status_var);
    watch(window->context().vars.header_title_var);
    for (const char* key : {"connection", "controller", "device", "fan", "frequency"})
        watch(window->context().vars.dashboard_vars.at(key));
    // One refusal for miner c, so the failure path of a worker is watched too.
    miners["10.0.1.3"].write("set_base_frequency").push(ApiCommandResult(false, "refused", ""));
    window->session().apply_frequency();
    window->session().restore_stock_frequency();
    window->session().restore_auto();
    while (!desktop::wait_for_background_workers(milliseconds(5))) dispatcher->run_pending();
    EXPECT_EQ(off_ui_writes.load(), 0);
}

TEST_F(WindowActions, AnInvalidFormStopsEveryActionAfterTheSavesLineButNotDisconnectOrStop) {
    open(SINGLE);
    const auto service = running_service();
    // Not a number, so the form cannot be turned into a record and every action that begins with a
    // save stops there.
    window->context().vars.emergency_temp_var.set("abc");
    const std::vector<std::pair<const char*, Action>> saving = {
        {"connect", &MinerSession::connect_miner},
        {"save config", &MinerSession::manual_save_settings},
        {"restore auto", &MinerSession::restore_auto},
        {"apply clock", &MinerSession::apply_frequency},
        {"restore stock", &MinerSession::restore_stock_frequency},
        {"start autotune", &MinerSession::start_autotune},
    };
    for (const auto& [name, action] : saving) {
        SCOPED_TRACE(name);
        log = std::make_unique<test::ScopedLogCapture>();
        (window->session().*action)();
        const Strings lines = worker_lines();
        // Exactly one line: no settings saved before it and no complaint about the address after
        // it.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("ERROR error invalid settings: ")) << lines[0];
    }
    // Unlike with a missing address, not even update_settings arrives, because there is no valid
    // record to hand over.
    EXPECT_TRUE(service->calls().empty());
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(miners.built().empty());

    log = std::make_unique<test::ScopedLogCapture>();
    window->session().stop_autotune();
    window->session().disconnect_miner();
    // The first stop_autotune belongs to the Stop button, the other two calls to Disconnect. Both
    // work although the form is still invalid.
    EXPECT_EQ(service->calls(), (Strings{"stop_autotune", "stop_autotune", "request_stop"}));
    EXPECT_EQ(worker_lines(), (Strings{"WARNING warning autotune stop requested", "INFO normal disconnected by user"}));
}

// ---- Save Config -------------------------------------------------------------------------

TEST_F(WindowActions, SaveConfigCancelsThePendingAutosaveAndConfirms) {
    open();
    bool autosaved = false;
    // Plays the part of a pending autosave: its handle is placed where the window keeps it, and
    // the flag tells whether it ever ran.
    window->context().state.save_after_id = scheduler->after(900, [&] { autosaved = true; });
    scheduler->advance(milliseconds(300));
    window->session().manual_save_settings();
    EXPECT_FALSE(window->context().state.save_after_id);
    // 300 ms and 1000 ms make 1300, well past the 900 at which the callback would have run had it
    // not been cancelled.
    scheduler->advance(milliseconds(1000));
    EXPECT_FALSE(autosaved);
    EXPECT_EQ(log->lines(), (Strings{"INFO debug settings saved", "INFO normal config saved to config/config.json"}));
}

struct SaveClockCase {
    const char* name;
    std::function<void(AppSettings&)> edit;
    // Lines expected after the two that each successful Save Config writes.
    Strings after_confirmation;
    const char* last_service_call;
};

TEST_F(WindowActions, SaveConfigAfterAFailedWriteClaimsNoSavedFileAndStillAppliesTheClock) {
    open([](AppSettings& s) {
        s.miner_ip = "10.0.0.5";
        s.experimental_frequency_enabled = true;
    });
    const auto service = running_service();
    // The folder is replaced by a plain file of the same name, so the write fails without any need
    // for file permissions.
    std::filesystem::remove_all(dir / "config");
    test::write_text(dir / "config", "not a folder");
    window->session().manual_save_settings();
    const Strings lines = log->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("config saved to") != std::string::npos; }),
              0);
    EXPECT_TRUE(lines.at(0).starts_with("ERROR error could not save settings: ")) << lines.at(0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO command clock override is enabled; applying saved clock"),
              lines.end());
    // The clock is applied from the record in memory, so a disk that cannot be written does not
    // hold it back.
    EXPECT_EQ(service->calls().back(), "apply_frequency_override");
}

TEST_F(WindowActions, SaveConfigAppliesTheClockOnlyWithATargetAndAnOverride) {
    // The second line comes from the clock action, which saves the form once more before it acts.
    const Strings applying{"INFO command clock override is enabled; applying saved clock", "INFO debug settings saved"};
    const std::vector<SaveClockCase> cases = {
        {"override without a target",
         [](AppSettings& s) { s.experimental_frequency_enabled = true; },
         {},
         "update_settings"},
        {"a target without an override", SINGLE, {}, "update_settings"},
        {"address and autotune profile",
         [](AppSettings& s) {
             s.miner_ip = "10.0.0.5";
             // An autotune profile counts as an override by itself; the experimental frequency
             // switch is left alone in this case.
             s.use_autotune_profile = true;
         },
         applying, "apply_frequency_override"},
        // Counts as a target, though the clock action then finds none outside fleet mode.
        {"an enabled fleet entry while fleet mode is off",
         [](AppSettings& s) {
             s.experimental_frequency_enabled = true;
             s.fleet_miners = {test::fleet_entry("a", "10.0.1.1")};
         },
         {applying[0], applying[1], "ERROR error miner IP is required"},
         "update_settings"},
    };
    for (const SaveClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new window and log in the same fixture, with its settings written over
        // those of the case before.
        open(c.edit);
        const auto service = running_service();
        window->session().manual_save_settings();
        Strings expected{"INFO debug settings saved", "INFO normal config saved to config/config.json"};
        // With an address and a profile this makes four lines: saved, confirmed, applying, and
        // saved again by the clock action.
        expected.insert(expected.end(), c.after_confirmation.begin(), c.after_confirmation.end());
        EXPECT_EQ(log->lines(), expected);
        EXPECT_EQ(service->calls().back(), c.last_service_call);
    }
}

// ---- Close -------------------------------------------------------------------------------

TEST_F(WindowActions, CloseSavesStopsTheServiceNotifiesAndLogsInThatOrder) {
    open(SINGLE);
    const auto service = running_service();
    window->show();
    // Goes through Qt's own close handling, as the title bar's button does; the tests below call
    // on_close directly.
    window->close();
    EXPECT_FALSE(window->isVisible());
    // The last settings are handed over before the stops, so the service ends with what the form
    // held at the close.
    EXPECT_EQ(service->calls(), (Strings{"update_settings", "stop_autotune", "request_stop"}));
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{{"application_stopped", "Application Stopped", APP_NAME}}));
    // The first line says why the program stops, the last that it has.
    EXPECT_EQ(log->lines(),
              (Strings{"INFO normal stopping: the window was closed", "INFO normal application stopped"}));
}

TEST_F(WindowActions, CloseGoesOnAfterAFailedWriteAndWithAnInvalidForm) {
    open(SINGLE);
    const auto service = running_service();
    std::filesystem::remove_all(dir / "config");
    test::write_text(dir / "config", "not a folder");
    window->on_close();
    // The failed write does not keep the record from the service, nor does it prevent the stops.
    EXPECT_EQ(service->calls(), (Strings{"update_settings", "stop_autotune", "request_stop"}));
    Strings lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "INFO normal stopping: the window was closed");
    // One line says what stays unsaved, with the write's own reason.
    EXPECT_TRUE(lines[1].starts_with("WARNING warning settings not saved at close: ")) << lines[1];
    EXPECT_NE(lines[1].find("config"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "INFO normal application stopped");
    EXPECT_EQ(notifier->events(), (Strings{"application_stopped"}));

    // Takes away the plain file, so that the second open can create the folder again.
    std::filesystem::remove(dir / "config");
    open(SINGLE);
    window->context().vars.emergency_temp_var.set("abc");
    window->on_close();
    // The reason names the field and the text that was typed. The form is invalid this time, but
    // as after the failed write, the close goes on to its last line.
    EXPECT_EQ(
        log->lines(),
        (Strings{"INFO normal stopping: the window was closed",
                 "WARNING warning settings not saved at close: emergency_temperature: expected a number, got 'abc'",
                 "INFO normal application stopped"}));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowActions, CloseWithNothingToStopNoNotificationsAndNoAutosave) {
    notifications = false;
    autosave = false;
    open(SINGLE);
    // Removes the file open wrote, so that finding it again after the close could only mean that
    // the close had saved.
    std::filesystem::remove(dir / "config" / "config.json");
    window->on_close();
    // With notifications off, not even the notifier is made, let alone called.
    EXPECT_EQ(notifiers_made, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "config.json"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(log->lines(),
              (Strings{"INFO normal stopping: the window was closed", "INFO normal application stopped"}));
}

// ---- Screenshots and the real service ----------------------------------------------------

TEST_F(WindowActions, TheConsoleShowsAnApplyClockRun) {
    open(FLEET);
    // A fallback answers each call of this command, while the error on the next line is queued for
    // a single call.
    miners["10.0.1.1"].write("set_hashrate_priority").set_fallback(ApiCommandResult(false, "no priority here", ""));
    miners["10.0.1.3"].write("set_base_frequency").push_throw(VuzizoConnectionError("timed out"));
    window->session().apply_frequency();
    ASSERT_TRUE(desktop::wait_for_background_workers(seconds(10)));
    // The dry run is made from a copy of the shared record and called directly, so no save of the
    // form can put the switches back.
    AppSettings dry = *window->saver().shared_settings();
    dry.dry_run = true;
    dry.core_voltage_enabled = true;
    desktop::run_apply_frequency({desktop::control_targets(std::make_shared<const AppSettings>(dry)), {}, nullptr});
    // Moves the lines logged so far into the console; until then the box would not have them.
    window->process_queues();
    auto* console = window->findChild<LogConsole*>();
    ASSERT_NE(console, nullptr);
    ASSERT_NE(window->log().log_box(), nullptr);
    const std::string text = window->log().log_box()->text();
    EXPECT_NE(text.find("frequency override failed on Miner c: timed out"), std::string::npos);
    EXPECT_NE(text.find("DRY RUN would set Miner a base frequency to 432 MHz and core voltage to 3652 mV"),
              std::string::npos);
    // A fixed size, so the screenshot does not depend on the layout of the window around it.
    console->resize(1100, 320);
    test::save_screenshot(*console, "actions_console_apply_clock");
}

// A window with the real service of one miner, the stock miner on loopback and the
// learning file in the test's folder.
class RealServiceWindow {
public:
    // The timeout goes into the saved settings, so the real client takes it from there. The
    // factory captures this, so the object must stay in place for as long as the window can make
    // services.
    explicit RealServiceWindow(const test::FakeMiner& miner, double request_timeout = 2.0) {
        AppSettings settings;
        settings.miner_ip = miner.host();
        settings.port = miner.port();
        settings.request_timeout = request_timeout;
        SettingsManager(dir / "config" / "config.json").save(settings);
        AppOptions options = quiet_options(dir);
        options.service_factory = [this](ServiceKind, std::shared_ptr<const AppSettings> record,
                                         std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
            FanControlServiceOptions service_options;
            service_options.learning_path = dir / "config" / "learning.json";
            // Kept beside the window's own pointer, so a test can still wait for the thread to
            // stop after Disconnect has released it.
            service = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                          std::move(service_options));
            return std::shared_ptr<ControlService>(service);
        };
        window = std::make_unique<VuzizoControllerApp>(std::move(options));
        build_every_page(*window);
    }

    // Destroyed in reverse order: the window goes first, then the service, and the folder with the
    // learning file last.
    test::TempDir dir;
    std::shared_ptr<FanControlService> service;
    std::unique_ptr<VuzizoControllerApp> window;
};

TEST(WindowWithRealService, ConnectReachesTheStockMinerAndShowsWhatItReports) {
    test::FakeMiner miner;
    miner.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
    miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    // Answers any other command with a success, so commands the service sends on its own do not
    // fail the connection.
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
    RealServiceWindow real(miner);
    VuzizoControllerApp& window = *real.window;
    window.session().connect_miner();
    EXPECT_EQ(window.context().vars.status_var.get(), "Connecting");
    // The service reports from its own thread and the window takes it up on a timer, so Qt's
    // events must run while the test waits; a plain sleep would never show Connected.
    ASSERT_TRUE(test::process_events_until([&] { return window.context().vars.status_var.get() == "Connected"; }));
    EXPECT_EQ(window.context().vars.dashboard_vars.at("connection").get(), "Connected");
    // The miner's identity names the device in its tile and the title bar, its reading the tiles.
    EXPECT_NE(window.context().vars.dashboard_vars.at("device").get(), "--");
    EXPECT_NE(window.windowTitle().toStdString(), APP_NAME);
    EXPECT_NE(window.context().vars.dashboard_vars.at("chip_max").get(), "--");
    EXPECT_NE(window.context().vars.dashboard_vars.at("fan").get(), "--");
    window.session().disconnect_miner();
    // Disconnect only asks for the stop. The thread must have ended before the fake miner it talks
    // to is destroyed at the end of the test.
    EXPECT_TRUE(real.service->wait_stopped(seconds(10)));
    EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
}

// Background threads never hold the program: closed while a worker and the service wait on
// a miner that never answers, it ends at once and cleanly.
TEST(WindowCloseDeathTest, ClosingWhileAWorkerAndTheServiceWaitOnASilentMinerExitsAtOnce) {
    // This style runs the test program anew for the child, so the child does not start as a fork
    // of a process whose threads and locks are already in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two connections are awaited because the service and the worker each open one. The window and
    // the miner are allocated and never deleted, so no destructor waits for a thread, and the
    // folder is removed by hand for the same reason. The zero timer closes the window once exec is
    // running. Exit code 0 needs both: the miner was reached and the window is hidden; otherwise
    // stderr says which failed.
    EXPECT_EXIT(
        {
            auto* miner = new test::FakeMiner();  // left to the process's end, as the threads are
            miner->otherwise(test::FakeStep::silent());
            // The client gives up after a minute, longer than the test takes even at full load.
            auto* real = new RealServiceWindow(*miner, 60.0);
            VuzizoControllerApp& window = *real->window;
            window.session().connect_miner();
            window.session().restore_auto();
            const bool waiting = test::process_events_until([&] { return miner->connections() >= 2; }, seconds(50));
            window.show();
            QTimer::singleShot(0, &window, [&window] { window.close(); });
            QApplication::exec();
            // The stop wakes the service's exchange, so its thread may or may not have ended by
            // now; either way the process ends here at once, with whatever threads are left.
            std::error_code ignored;
            std::filesystem::remove_all(real->dir.path(), ignored);
            if (!waiting) std::fputs("the service never reached the miner\n", stderr);
            if (window.isVisible()) std::fputs("the window is still shown\n", stderr);
            std::exit(waiting && !window.isVisible() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmont::gui
