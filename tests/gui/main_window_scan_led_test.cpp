// The window's API scan, LED and speaker actions and its appearance rebuild, driven through
// its variables and handlers as the buttons and traces call them.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLabel>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "desktop/background.hpp"
#include "desktop/readouts.hpp"
#include "desktop/scheduler.hpp"
#include "desktop/ui_dispatcher.hpp"
#include "desktop/window_constants.hpp"
#include "gui/main_window.hpp"
#include "gui_support.hpp"
#include "support/fake_client_factory.hpp"
#include "support/log_lines.hpp"
#include "support/recording_control_service.hpp"
#include "support/test_paths.hpp"
#include "support/time_zone.hpp"

namespace quillmont::gui {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using test::LogLine;

// Real time, not the manual clock's: the workers are real threads. It only bounds a wait that
// would otherwise hang, so a passing test does not take this long.
constexpr auto WORKER_LIMIT = std::chrono::seconds(10);

// A window on the manual clock and scheduler, whose workers' clients are scripted fakes.
class ScanLedWindow : public ::testing::Test {
protected:
    // Writes the settings file first, since the window reads it while it is constructed. The
    // window gets the fixture's clock, scheduler, dispatcher and client factory as they are at
    // this moment, so a test that wants another clock must replace the members before calling
    // this.
    std::unique_ptr<VuzizoControllerApp> open(const std::string& config = R"({"miner_ip": "10.0.0.5"})") {
        std::filesystem::create_directories(dir_ / "config");
        test::write_text(dir_ / "config" / "config.json", config);
        AppOptions options;
        options.notifications_enabled = false;
        options.settings_manager = SettingsManager(dir_ / "config" / "config.json");
        options.secret_store = SecretStore(dir_ / "config" / "secrets.json");
        options.clock = clock_;
        options.scheduler = scheduler_;
        options.dispatcher = dispatcher_;
        options.client_factory = clients_.factory();
        auto window = std::make_unique<VuzizoControllerApp>(std::move(options));
        // What the window logs from here on; its start-up line is not the tests' concern.
        log_ = std::make_unique<test::ScopedLogCapture>();
        return window;
    }
    // Three miners with the middle one disabled, so a fleet action is expected to reach a and c
    // and to skip b.
    static std::string fleet_config() {
        return R"({"fleet_enabled": true, "fleet_miners": [)"
               R"({"id": "a", "name": "Miner a", "ip": "10.0.0.1", "enabled": true},)"
               R"({"id": "b", "name": "Miner b", "ip": "10.0.0.2", "enabled": false},)"
               R"({"id": "c", "name": "Miner c", "ip": "10.0.0.3", "enabled": true}]})";
    }
    // A failed ASSERT returns from this helper only; the test is marked as failed but its next
    // lines still run.
    static void wait_for_workers() { ASSERT_TRUE(desktop::wait_for_background_workers(WORKER_LIMIT)); }
    // Needs open() to have run, since the capture does not exist before it. Lines about saved
    // settings are left out so that the tests can compare the exact list of an action's own lines.
    std::vector<LogLine> lines_without_saves() const {
        std::vector<LogLine> out;
        for (const LogLine& line : test::log_lines(*log_))
            if (line.message != "settings saved") out.push_back(line);
        return out;
    }
    // Every call of the client of `ip` notes the worker thread it ran on.
    std::shared_ptr<std::vector<std::string>> note_threads(const std::string& ip) {
        // The list and its mutex are shared with the callback, which stays with the client after
        // this function has returned. The caller gets the list without the mutex, so it should
        // read it only once wait_for_workers() is through.
        auto names = std::make_shared<std::vector<std::string>>();
        auto mutex = std::make_shared<std::mutex>();
        clients_.client(ip)->set_on_call([names, mutex](const test::MinerCall&) {
            std::scoped_lock lock(*mutex);
            names->push_back(current_thread_name());
        });
        return names;
    }

    test::TempDir dir_;
    // Members are initialised in the order of declaration, and the scheduler takes this clock, so
    // the clock has to stay above it.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    std::shared_ptr<desktop::ManualUiDispatcher> dispatcher_ = std::make_shared<desktop::ManualUiDispatcher>();
    test::FakeClientFactory clients_;
    std::unique_ptr<test::ScopedLogCapture> log_;
};

// A scripted answer to the version query. Its raw response is the text that the scan's first log
// line repeats.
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
    // The answer is queued before the scan starts, as the worker may ask for it at once.
    clients_.client("10.0.0.5")->identity.push(nano_identity());
    const auto threads = note_threads("10.0.0.5");
    window->scan_api();
    wait_for_workers();
    // Three client calls, all on the thread named api-scan, so none of them ran on the UI thread.
    EXPECT_THAT(*threads, ElementsAre("api-scan", "api-scan", "api-scan"));
    EXPECT_THAT(lines_without_saves(),
                ElementsAre(LogLine{LogLevel::Info, "normal", "API scan 10.0.0.5 version: STATUS=S,Msg=version"},
                            LogLine{LogLevel::Info, "command", "API scan help command completed on 10.0.0.5"},
                            LogLine{LogLevel::Debug, "debug", "API scan 10.0.0.5 ascset help: "},
                            LogLine{LogLevel::Info, "normal",
                                    "API scan 10.0.0.5 capabilities: " + MinerCapabilities("vuzizo-tcp").summary()}));
    // The worker wrote nothing of the window: the identity waits for the UI thread.
    EXPECT_EQ(window->dashboard_vars().at("device").get(), "--");
    // The expected texts come from the same readout functions, so this test checks how they travel
    // to the window and not their wording.
    const desktop::IdentityReadout expected = *desktop::identity_readout(desktop::identity_payload(nano_identity()));
    // A device text equal to the placeholder would let the check after the dispatch pass without
    // any update.
    ASSERT_NE(expected.device, "--");
    // One posted task carries the whole change: the device tile, the header and the window title
    // below are all set by it.
    EXPECT_EQ(dispatcher_->run_pending(), 1U);
    EXPECT_EQ(window->dashboard_vars().at("device").get(), expected.device);
    EXPECT_EQ(window->form_vars().header_title_var.get(), expected.title);
    EXPECT_EQ(window->windowTitle().toStdString(), expected.title);
}

TEST_F(ScanLedWindow, ScanInFleetModeLeavesTheDeviceTileAndTitlesAlone) {
    auto window = open(fleet_config());
    // Only miner a gets a scripted identity; the first log line below is the one that shows it.
    clients_.client("10.0.0.1")->identity.push(nano_identity());
    window->scan_api();
    wait_for_workers();
    // Disabled miner b gets no client at all, and the others are built in the order of the
    // settings.
    EXPECT_THAT(clients_.built_addresses(), ElementsAre("10.0.0.1", "10.0.0.3"));
    // Zero tasks ran, so the workers posted nothing: one miner's identity does not stand for a
    // whole fleet.
    EXPECT_EQ(dispatcher_->run_pending(), 0U);
    EXPECT_EQ(window->dashboard_vars().at("device").get(), "--");
    EXPECT_EQ(window->windowTitle().toStdString(), APP_NAME);
    // In fleet mode the line names the miner by its configured name, where single mode gives the
    // address.
    EXPECT_EQ(lines_without_saves().front().message, "API scan Miner a version: STATUS=S,Msg=version");
}

TEST_F(ScanLedWindow, WithAServiceEachActionOnlyQueuesItsCommand) {
    auto window = open();
    auto service = std::make_shared<test::RecordingControlService>();
    // Once a service is set, the same three actions hand it a command instead of starting a
    // worker.
    window->state().service = service;
    window->scan_api();
    window->apply_led();
    window->test_miner_sound();
    // The actions may also pass on the settings; those calls are left out to compare the commands
    // alone.
    std::vector<std::string> commands;
    for (const std::string& call : service->calls())
        if (call != "update_settings") commands.push_back(call);
    EXPECT_THAT(commands, ElementsAre("scan_capabilities", "apply_led_settings", "trigger_miner_audio"));
    // Checked without waiting: no worker may be running right after the calls, and the empty
    // client list shows that none had talked to a miner.
    EXPECT_EQ(desktop::running_background_workers(), 0U);
    EXPECT_THAT(clients_.built(), IsEmpty());
    // Two lines for three actions: queueing the LED settings logs nothing.
    EXPECT_THAT(lines_without_saves(), ElementsAre(LogLine{LogLevel::Info, "normal", "API scan queued"},
                                                   LogLine{LogLevel::Info, "command", "miner speaker test queued"}));
}

TEST_F(ScanLedWindow, WithoutATargetEachActionLogsTheMissingAddress) {
    // Two ways to have no target: single mode with an empty address, and fleet mode with no miners
    // listed.
    for (const char* config : {R"({"miner_ip": ""})", R"({"fleet_enabled": true})"}) {
        SCOPED_TRACE(config);
        auto window = open(config);
        auto service = std::make_shared<test::RecordingControlService>();
        // The service is there to show that the address is checked before a command is queued.
        window->state().service = service;
        test::ScopedLogCapture log;
        window->scan_api();
        window->apply_led();
        window->test_miner_sound();
        std::vector<LogLine> lines;
        for (const LogLine& line : test::log_lines(log))
            if (line.message != "settings saved") lines.push_back(line);
        const LogLine missing{LogLevel::Error, "error", "miner IP is required"};
        EXPECT_THAT(lines, ElementsAre(missing, missing, missing));
        // The calls are searched for each command rather than expected to be empty, since others,
        // such as a settings update, may be among them.
        EXPECT_THAT(service->calls(), Not(Contains("scan_capabilities")));
        EXPECT_THAT(service->calls(), Not(Contains("apply_led_settings")));
        EXPECT_THAT(service->calls(), Not(Contains("trigger_miner_audio")));
    }
}

// ---- LED and speaker -----------------------------------------------------------------------

TEST_F(ScanLedWindow, LedWorkerSendsTheBrightnessOfTheWindowClocksHour) {
    // The zone is fixed before the local time is computed, so that 22:15 means the same hour on
    // every machine.
    test::ScopedTimeZone zone("UTC0");
    // At 22:15 the night value applies, so 30 and not 90 must reach the miner. The scheduler is
    // rebuilt along with the clock, as the old one still holds the old clock, and both are
    // replaced before open() hands them over.
    clock_ = std::make_shared<ManualClock>(test::local_time(2026, 6, 1, 22, 15, 0));
    scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    auto window = open(R"({"miner_ip": "10.0.0.5", "led_color": "Custom", "led_custom_hex": "#12AB34",)"
                       R"( "led_effect": "Breathe", "led_auto_brightness_enabled": true,)"
                       R"( "led_day_brightness": 90, "led_night_brightness": 30})");
    const auto threads = note_threads("10.0.0.5");
    window->apply_led();
    wait_for_workers();
    EXPECT_THAT(*threads, ElementsAre("apply-led"));
    // The custom colour #12AB34 is split into its bytes: red 0x12 (18), green 0xAB (171) and blue
    // 0x34 (52). Should no call have been made, at(0) throws and the test fails.
    EXPECT_EQ(clients_.client("10.0.0.5")->calls_named("set_led").at(0).args,
              (Json{{"effect", 3}, {"brightness", 30}, {"color_temperature", 100}, {"red", 0x12}, {"green", 0xAB},
                    {"blue", 0x34}}));
    EXPECT_THAT(lines_without_saves(),
                ElementsAre(LogLine{LogLevel::Info, "command", "set 10.0.0.5 LED Breathe Custom #12AB34 at 30%"}));
}

TEST_F(ScanLedWindow, SpeakerTestWaitsOnlyOnItsWorker) {
    // The speaker is switched off in these settings, yet the test sound is still expected to go
    // out, at the configured volume of 40.
    auto window = open(R"({"miner_ip": "10.0.0.5", "miner_speaker_volume": 40, "miner_speaker_enabled": false})");
    // The burst is held inside the miner until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Runs on the worker thread and uses the test's locals by reference, so the worker has to
    // finish before this test returns.
    clients_.client("10.0.0.5")->set_on_call([&](const test::MinerCall&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test thread take it and set the flag. The
        // predicate covers spurious wake-ups.
        changed.wait(lock, [&] { return released; });
    });
    window->test_miner_sound();  // returns while the worker waits inside the burst
    {
        std::unique_lock lock(mutex);
        // If the worker came in before this line, the predicate already holds and there is no
        // wait, so a missed notification does no harm.
        ASSERT_TRUE(changed.wait_for(lock, WORKER_LIMIT, [&] { return entered; }));
        released = true;
        changed.notify_all();
    }
    wait_for_workers();
    // The five sounds are one client call with a count of 5, and the log line reports that count
    // as commands sent.
    EXPECT_EQ(clients_.client("10.0.0.5")->calls_named("trigger_audio_burst").at(0).args,
              (Json{{"volume", 40}, {"count", 5}, {"delay_seconds", 0.75}}));
    EXPECT_EQ(lines_without_saves().front(),
              (LogLine{LogLevel::Info, "command", "miner speaker diagnostic sent 5 commands to 10.0.0.5 at volume 40"}));
}

TEST_F(ScanLedWindow, AWorkerMeetingAnUnexpectedFailureEndsWhileTheWindowGoesOn) {
    auto window = open(fleet_config());
    // A runtime_error stands for a failure the scan does not expect from a miner.
    clients_.client("10.0.0.1")->identity.push_throw(std::runtime_error("parser bug"));
    window->scan_api();
    wait_for_workers();
    // Miner c never got a client: the failure at a ended the whole scan instead of moving on to
    // the next miner.
    EXPECT_THAT(clients_.built_addresses(), ElementsAre("10.0.0.1"));
    EXPECT_THAT(lines_without_saves(),
                ElementsAre(LogLine{LogLevel::Error, "error", "background worker api-scan failed: std::runtime_error: parser bug"}));
    // A new action after the failure starts its own worker, and that one reaches miner c exactly
    // once.
    window->apply_led();
    wait_for_workers();
    EXPECT_EQ(clients_.client("10.0.0.3")->count("set_led"), 1U);
}

}  // namespace
}  // namespace quillmont::gui
