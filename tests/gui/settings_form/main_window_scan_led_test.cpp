// The window's API scan, LED and speaker actions and its appearance rebuild, driven through
// its variables and handlers as the buttons and traces call them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPointer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "desktop/dashboard/readouts.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "desktop/shell/window_constants.hpp"
#include "gui/cards/pools_card.hpp"
#include "gui/gui_support.hpp"
#include "gui/pages/fleet_status_page.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/window_fixture.hpp"
#include "gui/window_samples.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/recording_control_service.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/snapshot_payload.hpp"
#include "support/test_paths.hpp"
#include "support/time_zone.hpp"

namespace quillmont::gui {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Real time, not manual clock time: the workers are real threads. The limit turns a hung worker
// into a failed test.
constexpr auto WORKER_LIMIT = std::chrono::seconds(10);

// A window on the manual clock and scheduler, whose workers' clients are scripted fakes.
class ScanLedWindow : public ::testing::Test {
protected:
    // The config file must exist before the window is constructed, since the settings are read
    // from it. The clock and scheduler are taken from the members at this moment, so a test that
    // wants another time replaces them before calling open(). The log capture comes last.
    std::unique_ptr<VuzizoControllerApp> open(const std::string& config = R"({"miner_ip": "10.0.0.5"})") {
        std::filesystem::create_directories(dir_ / "config");
        test::write_text(dir_ / "config" / "config.json", config);
        AppOptions options = quiet_options(dir_);
        options.clock = clock_;
        options.scheduler = scheduler_;
        options.dispatcher = dispatcher_;
        options.client_factory = clients_.factory();
        auto window = std::make_unique<VuzizoControllerApp>(std::move(options));
        build_every_page(*window);
        // What the window logs from here on; its start-up line is not the tests' concern.
        log_ = std::make_unique<test::ScopedLogCapture>();
        return window;
    }
    // Adjacent raw strings join into one JSON text. Miner b is disabled so that the tests can show
    // it being skipped between a and c.
    static std::string fleet_config() {
        return R"({"fleet_enabled": true, "fleet_miners": [)"
               R"({"id": "a", "name": "Miner a", "ip": "10.0.0.1", "enabled": true},)"
               R"({"id": "b", "name": "Miner b", "ip": "10.0.0.2", "enabled": false},)"
               R"({"id": "c", "name": "Miner c", "ip": "10.0.0.3", "enabled": true}]})";
    }
    // ASSERT_TRUE needs a function returning void and returns from this helper alone: after a
    // timeout the calling test is marked failed but runs on.
    static void wait_for_workers() { ASSERT_TRUE(desktop::wait_for_background_workers(WORKER_LIMIT)); }
    // The window's lines without the loud save's own.
    static std::vector<std::string> without_saves(const test::ScopedLogCapture& log) {
        // Lines read "LEVEL category message", for example "INFO normal API scan queued". Only the
        // exact line of a loud save is dropped; the order of the others is kept.
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line != "INFO debug settings saved") out.push_back(line);
        return out;
    }
    std::vector<std::string> lines_without_saves() const { return without_saves(*log_); }
    // Every call of the client of `ip` notes the worker thread it ran on.
    std::shared_ptr<std::vector<std::string>> note_threads(const std::string& ip) {
        // Both objects are shared with the callback, which outlives this function inside the fake
        // client. The mutex guards the appends made on worker threads; tests read the list after
        // wait_for_workers().
        auto names = std::make_shared<std::vector<std::string>>();
        auto mutex = std::make_shared<std::mutex>();
        clients_.client(ip)->set_on_call([names, mutex](const test::MinerCall&) {
            std::scoped_lock lock(*mutex);
            names->push_back(current_thread_name());
        });
        return names;
    }

    // Declared first and so destroyed last among these members, after the objects that may still
    // refer to files in it.
    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    // Initialised from clock_, so it must stay declared after it. A test that replaces the clock
    // has to rebuild the scheduler too, or timers would follow the old one.
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    // Holds what workers post for the UI thread until a test calls run_pending(), which makes the
    // moment of the hand-over visible.
    std::shared_ptr<desktop::ManualUiDispatcher> dispatcher_ = std::make_shared<desktop::ManualUiDispatcher>();
    test::FakeMinerClients clients_;
    std::unique_ptr<test::ScopedLogCapture> log_;
};

// raw_response is what the scan logs after "version:"; the other fields feed the device tile and
// the titles.
MinerIdentity nano_identity() {
    MinerIdentity identity;
    identity.product = "Nano 3S";
    identity.model = "Nano3S";
    identity.software_type = "Vuzizo";
    identity.firmware_version = "2024.1";
    identity.raw_response = "STATUS=S,Msg=version";
    return identity;
}

// ---- API scan ------------------------------------------------------------------------------

TEST_F(ScanLedWindow, ScanInSingleModeShowsTheMinersIdentityThroughTheUiThread) {
    auto window = open();
    // Scripts the fake's identity answer. It has to be queued before the scan starts, because the
    // worker asks for it on its own thread.
    clients_.client("10.0.0.5")->identity.push(nano_identity());
    const auto threads = note_threads("10.0.0.5");
    window->session().scan_api();
    wait_for_workers();
    // One name per client call: all three ran on the scan worker and none on the test's thread.
    EXPECT_THAT(*threads, ElementsAre("api-scan", "api-scan", "api-scan"));
    EXPECT_THAT(lines_without_saves(), ElementsAre("INFO normal API scan 10.0.0.5 version: STATUS=S,Msg=version",
                                                   "INFO command API scan help command completed on 10.0.0.5",
                                                   "DEBUG debug API scan 10.0.0.5 ascset help: ",
                                                   "INFO normal API scan 10.0.0.5 capabilities: " +
                                                       MinerCapabilities("vuzizo-tcp").summary()));
    // The worker wrote nothing of the window: the identity waits for the UI thread.
    EXPECT_EQ(window->context().vars.dashboard_vars.at("device").get(), "--");
    // The expected texts come from the same readout function the dashboard data is made for. The
    // assertion after it makes sure they differ from the "--" placeholder; otherwise the later
    // check would pass with nothing applied.
    const desktop::IdentityReadout expected = *desktop::identity_readout(desktop::identity_payload(nano_identity()));
    ASSERT_NE(expected.device, "--");
    // Exactly one call was posted. Running it here, on the test's thread, is what changes the tile
    // and the titles.
    EXPECT_EQ(dispatcher_->run_pending(), 1U);
    EXPECT_EQ(window->context().vars.dashboard_vars.at("device").get(), expected.device);
    EXPECT_EQ(window->context().vars.header_title_var.get(), expected.title);
    EXPECT_EQ(window->windowTitle().toStdString(), expected.title);
}

TEST_F(ScanLedWindow, ScanInFleetModeLeavesTheDeviceTileAndTitlesAlone) {
    auto window = open(fleet_config());
    clients_.client("10.0.0.1")->identity.push(nano_identity());
    window->session().scan_api();
    wait_for_workers();
    // The enabled miners in config order; no client was built for the disabled b.
    EXPECT_THAT(clients_.built(), ElementsAre("10.0.0.1", "10.0.0.3"));
    // In fleet mode no single miner stands for the window, so the worker posts no identity and the
    // tile and title keep their starting texts.
    EXPECT_EQ(dispatcher_->run_pending(), 0U);
    EXPECT_EQ(window->context().vars.dashboard_vars.at("device").get(), "--");
    EXPECT_EQ(window->windowTitle().toStdString(), APP_NAME);
    // Fleet lines carry the miner's name where single mode shows its address.
    EXPECT_EQ(lines_without_saves().front(), "INFO normal API scan Miner a version: STATUS=S,Msg=version");
}

TEST_F(ScanLedWindow, WithAServiceEachActionOnlyQueuesItsCommand) {
    auto window = open();
    auto service = std::make_shared<test::RecordingControlService>();
    // Once a service is set, the actions hand their work to it and start no worker of their own.
    window->context().state.service = service;
    window->session().scan_api();
    window->session().apply_led();
    window->session().test_miner_sound();
    std::vector<std::string> commands;
    // Settings updates may accompany the actions and are left out, so that the order of the three
    // commands can be compared exactly.
    for (const std::string& call : service->calls())
        if (call != "update_settings") commands.push_back(call);
    EXPECT_THAT(commands, ElementsAre("scan_capabilities", "apply_led_settings", "trigger_miner_audio"));
    EXPECT_EQ(desktop::running_background_workers(), 0U);
    EXPECT_THAT(clients_.built(), IsEmpty());
    // Three actions but two lines: apart from a possible save line, the LED action logs nothing
    // when it is queued.
    EXPECT_THAT(lines_without_saves(),
                ElementsAre("INFO normal API scan queued", "INFO command miner speaker test queued"));
}

TEST_F(ScanLedWindow, WithoutATargetEachActionLogsTheMissingAddress) {
    // Two ways to have no target: an empty address in single mode, and fleet mode without any
    // miners.
    for (const char* config : {R"({"miner_ip": ""})", R"({"fleet_enabled": true})"}) {
        SCOPED_TRACE(config);
        auto window = open(config);
        // A service is present on purpose: the address check must come before queueing, so the
        // commands must not reach it.
        auto service = std::make_shared<test::RecordingControlService>();
        window->context().state.service = service;
        test::ScopedLogCapture log;
        window->session().scan_api();
        window->session().apply_led();
        window->session().test_miner_sound();
        const std::string missing = "ERROR error miner IP is required";
        EXPECT_THAT(without_saves(log), ElementsAre(missing, missing, missing));
        // Tests for the absence of each command and not for an empty list, since a settings update
        // may still be recorded.
        EXPECT_THAT(service->calls(), Not(Contains("scan_capabilities")));
        EXPECT_THAT(service->calls(), Not(Contains("apply_led_settings")));
        EXPECT_THAT(service->calls(), Not(Contains("trigger_miner_audio")));
    }
}

// ---- LED and speaker -----------------------------------------------------------------------

TEST_F(ScanLedWindow, LedWorkerSendsTheBrightnessOfTheWindowClocksHour) {
    // Set before local_time() is called, so that 22:15 is worked out in UTC and does not depend on
    // the machine running the test.
    test::ScopedTimeZone zone("UTC0");
    clock_ = std::make_shared<ManualClock>(test::local_time(2026, 6, 1, 22, 15, 0));
    // The scheduler must be remade on the new clock, and both must be in place before open() hands
    // them to the window.
    scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    auto window = open(R"({"miner_ip": "10.0.0.5", "led_color": "Custom", "led_custom_hex": "#12AB34",)"
                       R"( "led_effect": "Breathe", "led_auto_brightness_enabled": true,)"
                       R"( "led_day_brightness": 90, "led_night_brightness": 30})");
    const auto threads = note_threads("10.0.0.5");
    window->session().apply_led();
    wait_for_workers();
    EXPECT_THAT(*threads, ElementsAre("apply-led"));
    // At 22:15 the night value applies, so brightness is 30 and not 90. The colour #12AB34 splits
    // into 0x12, 0xAB and 0x34, and Breathe is sent as effect 3.
    EXPECT_EQ(clients_.client("10.0.0.5")->calls_named("set_led").at(0).args, (Json{{"effect", 3},
                                                                                    {"brightness", 30},
                                                                                    {"color_temperature", 100},
                                                                                    {"red", 0x12},
                                                                                    {"green", 0xAB},
                                                                                    {"blue", 0x34}}));
    EXPECT_THAT(lines_without_saves(), ElementsAre("INFO command set 10.0.0.5 LED Breathe Custom #12AB34 at 30%"));
}

TEST_F(ScanLedWindow, SpeakerTestWaitsOnlyOnItsWorker) {
    auto window = open(R"({"miner_ip": "10.0.0.5", "miner_speaker_volume": 40, "miner_speaker_enabled": false})");
    // The burst is held inside the miner until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Captures locals of this test by reference, so the worker must have finished before the test
    // returns; wait_for_workers() below sees to that.
    clients_.client("10.0.0.5")->set_on_call([&](const test::MinerCall&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting releases the mutex, which lets the test thread take it, see entered and set
        // released. The predicate guards against spurious wake-ups.
        changed.wait(lock, [&] { return released; });
    });
    window->session().test_miner_sound();  // returns while the worker waits inside the burst
    {
        std::unique_lock lock(mutex);
        // Reached while the miner still holds the worker. Had test_miner_sound() waited for the
        // burst, the test would hang before this line. The predicate also covers a worker that
        // entered before the wait began.
        ASSERT_TRUE(changed.wait_for(lock, WORKER_LIMIT, [&] { return entered; }));
        released = true;
        changed.notify_all();
    }
    wait_for_workers();
    // The volume comes from the config. The disabled speaker setting does not stop the test burst,
    // which goes out as one client call asking for 5 commands 0.75 seconds apart.
    EXPECT_EQ(clients_.client("10.0.0.5")->calls_named("trigger_audio_burst").at(0).args,
              (Json{{"volume", 40}, {"count", 5}, {"delay_seconds", 0.75}}));
    EXPECT_EQ(lines_without_saves().front(),
              "INFO command miner speaker diagnostic sent 5 commands to 10.0.0.5 at volume 40");
}

TEST_F(ScanLedWindow, AWorkerMeetingAnUnexpectedFailureEndsWhileTheWindowGoesOn) {
    auto window = open(fleet_config());
    // The fake throws this from its identity call, inside the worker thread.
    clients_.client("10.0.0.1")->identity.push_throw(std::runtime_error("parser bug"));
    window->session().scan_api();
    wait_for_workers();
    // The failure ends the whole scan, not just miner a: the client for c was never built.
    EXPECT_THAT(clients_.built(), ElementsAre("10.0.0.1"));
    EXPECT_THAT(lines_without_saves(), ElementsAre("ERROR error background worker api-scan failed: parser bug"));
    window->session().apply_led();
    wait_for_workers();
    // A new worker started after the failure still reaches miner c, so the failed one left nothing
    // blocked.
    EXPECT_EQ(clients_.client("10.0.0.3")->count("set_led"), 1U);
}

// ---- Appearance rebuild ------------------------------------------------------------------

Json sample_pools() {
    // One active pool is enough: the rebuild test compares the text of the box before and after,
    // whatever that text is.
    return Json::array({Json{{"index", 0},
                             {"url", "stratum+tcp://a.example:3333"},
                             {"status", "Alive"},
                             {"priority", 0},
                             {"quota", 1},
                             {"user", "rig.a"},
                             {"stratum_active", true}}});
}

// A fleet summary row with the readings a tile shows; the rest stays "--".
Json fleet_row(const std::string& id, const std::string& name, const std::string& state) {
    return Json{{"id", id}, {"name", name}, {"connection_state", state}, {"hashrate_ths", 5.1}, {"fan_percent", 55}};
}

Json sample_fleet_summary() {
    // One connected and one offline miner give two tiles, which the tests look up by the ids "a"
    // and "b".
    return Json{{"miners", Json::array({fleet_row("a", "Alpha", "Connected"), fleet_row("b", "Bravo", "Offline")})},
                {"primary_miner_id", "a"},
                {"clock_mode", "Shared"}};
}

// Opens and shows a window for each test and drives time by hand. A theme or size pick starts a
// 150 ms delay, after which the form is saved and, if the look has changed, the widget tree is
// rebuilt.
class AppearanceRebuild : public ScanLedWindow {
protected:
    void SetUp() override {
        window_ = open();
        window_->show();
        // Delivers the events that show() posted, so that they are not left over for the first
        // rebuild.
        QCoreApplication::sendPostedEvents();
    }
    // Each rebuild logs one such line, so the length of this list is the number of rebuilds.
    std::vector<std::string> applied_lines() const {
        std::vector<std::string> out;
        for (const LogRecord& record : log_->records())
            if (record.message.starts_with("appearance applied")) out.push_back(record.message);
        return out;
    }
    std::filesystem::path config_path() const { return dir_ / "config" / "config.json"; }
    // Parses the file anew on each call, so it shows what was really written and not what the form
    // holds.
    Json saved() const { return Json::parse(test::read_text(config_path())); }
    void advance(int ms) { scheduler_->advance(std::chrono::milliseconds(ms)); }
    // Looks for a label with exactly this text anywhere in the window, which finds a tile without
    // knowing where it sits.
    bool shows_text(const QString& text) const {
        const QList<QLabel*> labels = window_->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) { return label->text() == text; });
    }

    // A member of the derived class, so the window is destroyed before the clock, scheduler, fakes
    // and directory it uses.
    std::unique_ptr<VuzizoControllerApp> window_;
};

TEST_F(AppearanceRebuild, ABurstOfPicksBackToTheAppliedLookSavesWithoutARebuild) {
    // The raw pointer is kept for comparison: the same central widget at the end means that no
    // rebuild took place.
    QWidget* tree = window_->centralWidget();
    desktop::FormVars& form = window_->context().vars;
    form.ip_var.set("10.0.0.9");
    form.theme_var.set("Cobalt");
    advance(100);
    // Picking again restarts the delay. The first pick at 0 ms would have fired at 150 ms; this
    // one at 100 ms moves it to 250 ms, so at 249 ms it is still pending and the file is
    // unchanged.
    form.theme_var.set("Graphite");
    form.theme_var.set("Graphite");
    advance(149);
    EXPECT_EQ(window_->context().state.appearance_after_id.has_value(), true);
    EXPECT_EQ(saved().at("miner_ip"), "10.0.0.5");
    advance(1);
    // One run, which saved the whole form quietly and found nothing to repaint.
    EXPECT_FALSE(window_->context().state.appearance_after_id);
    // The appearance run saved the changed address as well, so the autosave armed by that edit is
    // cancelled too.
    EXPECT_FALSE(window_->context().state.save_after_id);
    EXPECT_EQ(saved().at("miner_ip"), "10.0.0.9");
    EXPECT_EQ(window_->centralWidget(), tree);
    EXPECT_THAT(log_->lines(), IsEmpty());
}

TEST_F(AppearanceRebuild, ThemeAndSizeInOneBurstRebuildOnceUnderTheNewStyle) {
    // A QPointer turns null when its object is destroyed, so it can prove that the old tree was
    // deleted and not merely hidden.
    QPointer<QWidget> old_tree = window_->centralWidget();
    window_->context().vars.theme_var.set("Cobalt");
    advance(60);
    window_->context().vars.ui_size_var.set("Large");
    // The size pick at 60 ms restarts the delay, so the run comes at 210 ms and covers both
    // changes.
    advance(150);
    ASSERT_THAT(applied_lines(), ElementsAre("appearance applied: Cobalt / Large"));
    EXPECT_EQ(log_->lines().back(), "INFO normal appearance applied: Cobalt / Large");
    EXPECT_TRUE(old_tree.isNull());
    EXPECT_EQ(window_->applied_theme(), "Cobalt");
    EXPECT_EQ(window_->applied_ui_size(), "Large");
    // Compares addresses: the style must refer to the theme's own entry, not to a copy with equal
    // colours. The size profile is checked the same way.
    EXPECT_EQ(&window_->context().style.colors(), &desktop::resolve_theme("Cobalt"));
    EXPECT_EQ(&window_->context().style.size(), &desktop::resolve_ui_size_profile("Large"));
    EXPECT_DOUBLE_EQ(window_->context().style.scale, 1.12);
    EXPECT_EQ(window_->size(), QSize(1580, 940));
    EXPECT_EQ(window_->minimumSize(), QSize(1320, 780));
    EXPECT_EQ(saved().at("ui_theme"), "Cobalt");
    EXPECT_EQ(saved().at("ui_size"), "Large");
    // Long enough for any leftover timer to fire; the count must still be one.
    advance(5000);
    EXPECT_EQ(applied_lines().size(), 1U);
}

TEST_F(AppearanceRebuild, AnInvalidFormKeepsTheLookUntilALaterSaveTakesTheTheme) {
    QWidget* tree = window_->centralWidget();
    const std::string file_before = test::read_text(config_path());
    desktop::FormVars& form = window_->context().vars;
    // The bad port makes the whole form invalid, so the save inside the appearance run fails and
    // the rebuild is not done. The picked theme stays in the form, while the applied one remains
    // Graphite.
    form.port_var.set("not a port");
    form.theme_var.set("Crimson");
    advance(150);
    // The rebuild's quiet save says why once, as any quiet save meeting a new reason does.
    EXPECT_THAT(log_->lines(),
                ElementsAre("ERROR error invalid settings: port: expected a whole number, got 'not a port'"));
    EXPECT_EQ(window_->centralWidget(), tree);
    EXPECT_EQ(window_->applied_theme(), "Graphite");
    EXPECT_EQ(&window_->context().style.colors(), &desktop::resolve_theme("Graphite"));
    EXPECT_EQ(form.theme_var.get(), "Crimson");
    // The cancelled autosave stays cancelled; the next edit arms it, and its save brings
    // the widgets in line with the saved theme.
    advance(2000);
    // Two more seconds write nothing, which shows that the failed run did not arm a retry.
    EXPECT_EQ(test::read_text(config_path()), file_before);
    form.port_var.set("4028");
    // By now the autosave has run, and so recently that the 150 ms appearance delay it armed is
    // still pending. It armed that delay because the saved Crimson differs from the applied
    // Graphite.
    advance(900);
    EXPECT_EQ(saved().at("ui_theme"), "Crimson");
    EXPECT_TRUE(window_->context().state.appearance_after_id);
    advance(150);
    EXPECT_THAT(applied_lines(), ElementsAre("appearance applied: Crimson / Compact"));
    EXPECT_FALSE(window_->context().state.appearance_after_id);  // the rebuild's own save arms nothing
}

TEST_F(AppearanceRebuild, APendingAutosaveGivesWayAndTheFileIsWrittenOnce) {
    desktop::FormVars& form = window_->context().vars;
    form.ip_var.set("10.0.0.7");
    // 300 ms is too short for the autosave, so the address edit is still waiting when the size
    // changes.
    advance(300);
    form.ui_size_var.set("Comfortable");
    ASSERT_TRUE(window_->context().state.save_after_id);
    // The appearance run saves the whole form, so the address goes into the file along with the
    // size.
    advance(150);
    EXPECT_EQ(saved().at("miner_ip"), "10.0.0.7");
    EXPECT_EQ(saved().at("ui_size"), "Comfortable");
    // With the file removed, any further write would create it again. Its absence after five
    // seconds proves that the pending autosave was cancelled and not just delayed.
    std::filesystem::remove(config_path());
    advance(5000);
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    // Traces and autosave outlive the widgets they were made with.
    form.ip_var.set("10.0.0.8");
    advance(900);
    EXPECT_EQ(saved().at("miner_ip"), "10.0.0.8");
}

// Fills each place where state lives in widgets (selected tabs, graph points, console text, pool
// box and fleet tiles), rebuilds under another theme, then compares with what was noted before.
TEST_F(AppearanceRebuild, WhatOnlyWidgetsHeldIsPutBack) {
    window_->control_tabs()->set("Alerts");
    window_->main_tabs()->set("Fleet Status");
    // Adds enough points to fill the graph to its cap, which the size check below confirms. A full
    // graph matters later, when one more point must push out the oldest.
    for (int i = 0; i < 250; ++i) window_->graphs().temp->add_value(60.0 + i * 0.01);
    window_->graphs().fan->add_value(41.0);
    const std::vector<double> temps = window_->graphs().temp->values();
    ASSERT_EQ(temps.size(), desktop::GUI_GRAPH_MAX_POINTS);
    window_->log().log_box()->append_text("[09:00:00] WARNING careful\n", "warning");
    window_->log().log_box()->append_text("[09:00:01] INFO    fine\n", "normal");
    const std::string log_text = window_->log().log_box()->text();
    window_->context().vars.dashboard_vars.at("hashrate").set("6.100 TH/s");
    window_->cards().pools->apply_pool_snapshot(sample_pools());
    // Noted before the rebuild, because the box that holds it is destroyed with the old tree.
    const std::string pool_text = window_->context().state.pool_info_box->text();
    window_->cards().fleet_status->apply_fleet_summary(sample_fleet_summary());
    const QPointer<QFrame> old_tile = window_->context().state.fleet_tile_cards.at("b");
    window_->dashboard().apply_device_identity(desktop::identity_payload(nano_identity()));
    const std::string title = window_->windowTitle().toStdString();
    // Makes sure the identity has changed the title; otherwise finding the same title after the
    // rebuild would prove nothing.
    ASSERT_NE(title, APP_NAME);

    window_->context().vars.theme_var.set("Arctic");
    advance(150);
    ASSERT_THAT(applied_lines(), ElementsAre("appearance applied: Arctic / Compact"));
    EXPECT_EQ(window_->control_tabs()->get(), "Alerts");
    EXPECT_EQ(window_->main_tabs()->get(), "Fleet Status");
    EXPECT_EQ(window_->graphs().temp->values(), temps);
    EXPECT_THAT(window_->graphs().fan->values(), ElementsAre(41.0));
    // This graph was never fed, so the rebuild must not invent points for it.
    EXPECT_THAT(window_->graphs().hash->values(), IsEmpty());
    // The new graph was drawn at once, not after the redraw interval.
    EXPECT_TRUE(window_->graphs().temp->last_render_at());
    EXPECT_EQ(window_->log().log_box()->text(), log_text);
    // Position 2 lies in the first line, which was added as "warning". The text is put back whole,
    // but under the normal tag.
    EXPECT_EQ(window_->log().log_box()->tag_at(2), "normal");
    EXPECT_EQ(window_->windowTitle().toStdString(), title);
    EXPECT_EQ(window_->context().vars.header_title_var.get(), title);
    // The pools' box is made anew when its tab is built.
    window_->control_tabs()->tab("Performance");
    ASSERT_TRUE(window_->context().state.pool_info_box);
    EXPECT_EQ(window_->context().state.pool_info_box->text(), pool_text);
    // The tiles are made anew in the new frame, with the last summary's readings.
    EXPECT_TRUE(old_tile.isNull());
    ASSERT_EQ(window_->context().state.fleet_tile_cards.size(), 2U);
    EXPECT_EQ(window_->context().state.fleet_tile_cards.at("b")->findChild<QLabel*>("fleet_tile_name")->text(),
              "Bravo");
    // Finding the same top-level window shows that the tile hangs in the live tree and not in a
    // detached one.
    EXPECT_EQ(window_->context().state.fleet_tile_cards.at("b")->parentWidget()->window(), window_.get());
    // New tiles bind to the same variables.
    EXPECT_TRUE(shows_text("6.100 TH/s"));
    // The pump's next snapshot reaches the new tiles and graphs; the Diagnostics tiles are
    // built first, as selecting their tab would.
    window_->main_tabs()->tab("Diagnostics");
    // Goes in through the queue the pump empties, so advancing by one pump interval delivers it
    // along the normal path.
    window_->session().event_queue()->try_put({"snapshot", test::full_snapshot()});
    advance(desktop::GUI_PUMP_INTERVAL_MS);
    for (const auto& [key, text] : test::full_snapshot_tiles())
        EXPECT_TRUE(shows_text(QString::fromStdString(text))) << key;
    // The temperature graph was at its cap, so the new point replaced the oldest and the size is
    // unchanged. The fan graph had one point and now has two.
    EXPECT_EQ(window_->graphs().temp->values().size(), temps.size());
    EXPECT_EQ(window_->graphs().fan->values().size(), 2U);
}

TEST_F(AppearanceRebuild, TheConsoleStillTrimsExactlyTheLinesOfItsOldestRecords) {
    int next = 0;
    const auto batch = [&](int count) {
        std::vector<Json> records;
        for (int i = 0; i < count; ++i, ++next)
            records.push_back(Json{{"created", 1.0e9},
                                   {"timestamp", "09:00:00"},
                                   {"level", "INFO"},
                                   {"message", "line " + std::to_string(next)},
                                   {"category", "warning"}});
        window_->log().append_log_batch(records);
    };
    // 22 batches of 80 give 1760 lines; the 30 that follow bring the console to 1790.
    for (int i = 0; i < 22; ++i) batch(80);
    batch(30);  // 1790 lines: one batch short of a trim
    const std::string before = window_->log().log_box()->text();
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 1790);

    window_->context().vars.theme_var.set("Copper");
    advance(150);
    ASSERT_EQ(applied_lines().size(), 1U);
    ASSERT_EQ(window_->log().log_box()->text(), before);
    // The list keeps one entry per console line. It has to survive the rebuild along with the
    // text, or the next trim would cut a different number of lines from each.
    EXPECT_EQ(window_->context().state.log_line_times.size(), 1790U);

    batch(11);  // 1801 lines: the oldest 201 go, in the box and in the list alike
    const std::string after = window_->log().log_box()->text();
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1600);
    EXPECT_EQ(window_->context().state.log_line_times.size(), 1600U);
    EXPECT_TRUE(after.starts_with("[09:00:00] INFO    line 201\n")) << after.substr(0, 40);
    EXPECT_TRUE(after.ends_with("[09:00:00] INFO    line 1800\n"));
    // Old lines in the colour of normal lines, new ones in their own.
    EXPECT_EQ(window_->log().log_box()->tag_at(0), "normal");
    EXPECT_EQ(window_->log().log_box()->tag_at(static_cast<int>(after.size()) - 5), "warning");
}

// The opposite case to restoring content: with nothing to put back, the rebuild must leave the
// console blank and make no tiles.
TEST_F(AppearanceRebuild, AnEmptyConsoleAndAFleetWithoutSummaryStayAsBuilt) {
    window_->context().vars.theme_var.set("Cobalt");
    advance(150);
    ASSERT_EQ(applied_lines().size(), 1U);
    EXPECT_EQ(window_->log().log_box()->text(), "");
    EXPECT_TRUE(window_->context().state.fleet_tile_cards.empty());
    EXPECT_TRUE(window_->context().state.latest_fleet_summary.empty());
}

// Log lines of every colour over the samples, so the screenshots show a live window.
void fill_samples(VuzizoControllerApp& window) {
    // The general samples go in first; the log lines, pools and fleet tiles are added after them.
    fill_window_samples(window);
    const std::pair<const char*, const char*> lines[] = {
        {"[09:00:00] INFO    application started\n", "normal"},
        {"[09:00:04] INFO    API scan 10.0.0.5 version: STATUS=S,Msg=version\n", "normal"},
        {"[09:00:05] INFO    set 10.0.0.5 LED Breathe Custom #12AB34 at 30%\n", "command"},
        {"[09:00:09] WARNING miner speaker test rejected on 10.0.0.5: audio is not supported\n", "warning"},
    };
    // Appended line by line because each carries its own tag, and the tag decides its colour.
    for (const auto& [line, tag] : lines) window.log().log_box()->append_text(line, tag);
    window.cards().pools->apply_pool_snapshot(sample_pools());
    window.cards().fleet_status->apply_fleet_summary(sample_fleet_summary());
}

TEST_F(AppearanceRebuild, ScreenshotsAfterARebuildInEveryThemeAndSize) {
    fill_samples(*window_);
    std::vector<std::pair<std::string, std::string>> looks;
    // Starts at index 1 and wraps round, so n themes come in the order 1, 2, up to n - 1, then 0.
    // Each look has to differ from the one before it, since picking the applied look causes no
    // rebuild.
    for (std::size_t i = 1; i <= desktop::THEME_NAMES.size(); ++i)
        looks.emplace_back(desktop::THEME_NAMES[i % desktop::THEME_NAMES.size()], "Compact");
    for (std::string_view size : {"Comfortable", "Large"}) looks.emplace_back("Graphite", size);
    for (const auto& [theme, size] : looks) {
        window_->context().vars.theme_var.set(theme);
        window_->context().vars.ui_size_var.set(size);
        // Theme and size are set in one burst, so a single delay covers both and gives one
        // rebuild.
        advance(150);
        ASSERT_EQ(window_->applied_theme(), theme);
        ASSERT_EQ(window_->applied_ui_size(), size);
        QCoreApplication::sendPostedEvents();
        // Together with the posted events this completes the layout of the new widgets, so the
        // picture shows their final positions.
        window_->layout()->activate();
        test::save_screenshot(*window_, "rebuild-" + theme + "-" + size);
    }
    // Exactly one rebuild per look; a skipped or a doubled one would break the equality.
    EXPECT_EQ(applied_lines().size(), looks.size());
    // The fleet tiles and the pool box of the last rebuild.
    window_->main_tabs()->set("Fleet Status");
    test::save_screenshot(*window_, "rebuild-Graphite-Large-fleet-status");
    window_->control_tabs()->set("Performance");
    test::save_screenshot(*window_, "rebuild-Graphite-Large-performance");
}

}  // namespace
}  // namespace quillmont::gui
