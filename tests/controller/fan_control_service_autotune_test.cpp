#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "common/json_file.hpp"
#include "foundation/settings.hpp"
#include "support/autotune_miner_model.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/stepping_clock.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

using test::MinerModel;
using test::one_point_settings;
using test::sf0_table;

// A service on a stepping clock, driven by the test thread as its own service thread, so a
// sweep of any length runs at once in virtual time.
class ServiceAutotune : public ::testing::Test {
protected:
    std::shared_ptr<FanControlService> make_service(const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings = one_point_settings();
        if (change) change(settings);
        FanControlServiceOptions options;
        options.learning_path = learning_path();
        options.clock = clock;
        options.client_factory = [this](const AppSettings&) -> std::shared_ptr<MinerClient> {
            auto client = std::make_shared<test::FakeMinerClient>();
            test::FakeMinerClient* raw = client.get();
            client->set_on_call([this, raw](const test::MinerCall& call) { on_call(*raw, call); });
            clients_.push_back(client);
            return client;
        };
        service = std::make_shared<FanControlService>(std::make_shared<const AppSettings>(settings), events, notifier,
                                                      options);
        return service;
    }

    virtual void on_call(test::FakeMinerClient& client, const test::MinerCall& call) {
        if (call.name == "set_base_frequency" && model.follows_clock) model.clock_mhz = call.args["base_mhz"];
        if (call.name == "set_fan_speed" && model.follows_fan) model.fan = call.args["percent"].get<int>();
        if (service && service->TEST_state().autotune.running && call.name == "set_base_frequency")
            sweep_clocks.push_back(call.args["base_mhz"]);
        if (call.name == "query_stats") client.stats.set_fallback(model.reading());
        if (hook) hook(call);
    }

    test::FakeMinerClient& miner(std::size_t i = 0) { return *clients_.at(i); }
    test::FakeMinerClient& latest_miner() { return *clients_.back(); }
    std::size_t clients_built() const { return clients_.size(); }
    std::filesystem::path learning_path() const { return dir / "learning.json"; }
    Json learning_file() const {
        const std::optional<std::string> bytes = read_file_bytes(learning_path());
        const std::optional<Json> parsed = bytes ? parse_json(*bytes) : std::nullopt;
        return parsed ? *parsed : Json();
    }

    std::vector<ControllerEvent> take_events() { return events->take_up_to(1000000); }
    static std::vector<std::string> names(const std::vector<ControllerEvent>& published) {
        std::vector<std::string> out;
        for (const ControllerEvent& e : published) out.push_back(e.name);
        return out;
    }
    static std::vector<Json> named(const std::vector<ControllerEvent>& published, const std::string& name) {
        std::vector<Json> out;
        for (const ControllerEvent& e : published)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    // The clocks the sweep sent, the best profile's among them; not those of the poll after.
    const std::vector<int>& base_clocks_sent() const { return sweep_clocks; }
    // The regular poll runs again: one polling interval on, a turn polls the miner once.
    void expect_the_poll_job_back() {
        const std::size_t before = latest_miner().count("query_stats");
        clock->advance(std::chrono::seconds(service->settings()->polling_interval));
        service->TEST_run_turn();
        EXPECT_EQ(latest_miner().count("query_stats"), before + 1) << "the poll job is back";
    }
    bool logged(const std::string& message) const {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<test::SteppingClock> clock = std::make_shared<test::SteppingClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(200000);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    std::shared_ptr<FanControlService> service;
    MinerModel model;
    std::function<void(const test::MinerCall&)> hook;
    std::vector<int> sweep_clocks;

private:
    std::vector<std::shared_ptr<test::FakeMinerClient>> clients_;
};

// ---- the sweep through the service ------------------------------------------------------------
// The sweep's own rules are the sweep's tests; these show what the service does around one.

TEST_F(ServiceAutotune, ARefusedSweepKeepsThePollJobAndTheStopRequest) {
    make_service([](AppSettings& s) { s.autotune_frequency_candidates = "432,fast"; });
    service->TEST_reschedule();
    const MonoTime due = clock->monotonic() + std::chrono::seconds(service->settings()->polling_interval);
    service->post(StopAutotune{});
    service->post(StartAutotune{});
    service->TEST_run_turn();
    EXPECT_TRUE(take_events().empty());
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested);
    EXPECT_TRUE(latest_miner().calls().empty());
    EXPECT_EQ(log.records().back().message.rfind("invalid autotune settings: ", 0), 0u);

    // The poll job stands as it was: no poll before its time, one at it, and the sweep's
    // state it publishes is still the one of no sweep.
    clock->advance(due - clock->monotonic() - 1ms);
    service->TEST_run_turn();
    EXPECT_EQ(latest_miner().count("query_stats"), 0u);
    clock->advance(1ms);
    service->TEST_run_turn();
    EXPECT_EQ(latest_miner().count("query_stats"), 1u);
    const std::vector<Json> snapshots = named(take_events(), "snapshot");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["autotune"], field_map(AutoTuneRuntime{}));
}

// No regular poll while the sweep runs; the best profile goes to the miner through the
// service's clock override and into its settings; the poll job comes back and one poll runs.
TEST_F(ServiceAutotune, ASweepSuspendsThePollJobHandsOverTheBestProfileAndPollsAfter) {
    make_service();
    service->TEST_reschedule();
    service->post(StopAutotune{});  // left over from before the start: forgotten
    std::size_t polls_during_sweep = 0;
    hook = [&](const test::MinerCall& call) {
        if (call.name == "query_stats" && service->TEST_state().autotune.running)
            polls_during_sweep += service->TEST_state().scheduler.size();
    };
    service->post(StartAutotune{});
    service->TEST_run_turn();
    EXPECT_EQ(polls_during_sweep, 0u) << "no regular poll in a sweep";

    const std::vector<ControllerEvent> published = take_events();
    // The end: "Complete" still running, the patch, not running, the poll.
    const std::vector<std::string> all = names(published);
    ASSERT_GE(all.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(all.end() - 4, all.end()),
                ElementsAre("autotune", "settings_patch", "autotune", "snapshot"));
    const std::vector<Json> autotune = named(published, "autotune");
    EXPECT_EQ(autotune[autotune.size() - 2]["phase"], "Complete");
    EXPECT_EQ(autotune[autotune.size() - 2]["running"], true);
    EXPECT_EQ(autotune.back()["running"], false);
    EXPECT_EQ(published.back().payload["autotune"]["running"], false);
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432, 432)) << "the point, then the best profile";
    EXPECT_TRUE(service->settings()->use_autotune_profile);
    EXPECT_TRUE(service->settings()->experimental_frequency_enabled);
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, 432);
    EXPECT_TRUE(service->TEST_state().clock_control.frequency_override_applied);
    EXPECT_FALSE(service->TEST_state().autotune_stop_requested);
    expect_the_poll_job_back();
}

TEST_F(ServiceAutotune, EveryReadingCountsAsAPollAndIsPublishedAsASnapshot) {
    make_service([](AppSettings& s) { s.autotune_apply_best_on_finish = false; });
    service->post(StartAutotune{});
    service->TEST_run_turn();
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<Json> snapshots = named(published, "snapshot");
    const std::size_t readings = miner().count("query_stats");
    // Every reading but the first one of the point (taken only to lock the clock and set
    // the fan) is published; the poll after the sweep is one more of both.
    EXPECT_EQ(snapshots.size(), readings - 1);
    EXPECT_EQ(snapshots.back()["poll_count"], readings);
    EXPECT_EQ(snapshots.front()["controller_state"], "Autotune settling");
    EXPECT_EQ(snapshots.front()["decision"]["reason"], "432 MHz aiming for 80 C during settling");
    EXPECT_EQ(snapshots[snapshots.size() - 2]["controller_state"], "Autotune sampling");
    EXPECT_EQ(snapshots.front()["autotune"]["running"], true);
    // One minute of settling and one of sampling at 5 s: 12 cycles each, and the first
    // reading of the point.
    EXPECT_EQ(readings, 1u + 12u + 12u + 1u);
}

// The stop comes while the point's first reading is on its way: the reading still arrives,
// the fan command it asks for never leaves, and the point ends as any stopped point does.
TEST_F(ServiceAutotune, AServiceStopDuringAMinerCallLetsNoWriteFollowAndStoresThePointAsStopped) {
    make_service([](AppSettings& s) { s.autotune_frequency_candidates = "432,436"; });
    model.tmax = 86.0;  // above the point's target: the reading asks for more fan
    std::optional<std::size_t> stopped_at;
    hook = [&](const test::MinerCall& call) {
        if (call.name == "query_stats" && service->TEST_state().autotune.running && !stopped_at) {
            stopped_at = miner().calls().size();
            service->request_stop();
        }
    };
    service->post(StartAutotune{});
    service->TEST_run_turn();
    ASSERT_TRUE(stopped_at);
    const std::vector<test::MinerCall> calls = miner().calls();
    for (std::size_t i = *stopped_at; i < calls.size(); ++i)
        EXPECT_FALSE(calls[i].name.starts_with("set_")) << calls[i].name;
    EXPECT_TRUE(logged("miner exchange stopped: the service is stopping"));
    const Json stored = learning_file()["frequency_temp_benchmarks"];
    ASSERT_TRUE(stored.contains("432@80.0"));
    EXPECT_EQ(stored["432@80.0"]["status"], "stopped");
    EXPECT_FALSE(stored.contains("436@80.0"));
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432));
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_EQ(published.back().name, "autotune");
    EXPECT_EQ(published.back().payload["phase"], "Stopped");
    for (const std::string& message : log.messages()) EXPECT_EQ(message.find("failed"), std::string::npos) << message;
}

// ---- outages ----------------------------------------------------------------------------------

TEST_F(ServiceAutotune, AnUnstableReadingRestartsTheStableCountAndAnOutageDoesNot) {
    make_service([](AppSettings& s) {
        s.autotune_settle_minutes = 10;
        s.autotune_stable_minutes = 3;
        s.autotune_sample_minutes = 1;
    });
    int reading = 0;
    hook = [&](const test::MinerCall& call) {
        if (call.name != "query_stats") return;
        ++reading;
        // Reading 11 (the 10th settle reading) is too hot to be stable; readings 20 to 30 fail.
        MinerModel hot = model;
        hot.tavg = 85.0;
        if (reading == 11) miner().stats.push(hot.reading());
        if (reading >= 20 && reading <= 30) miner().stats.push_throw(VuzizoConnectionError("miner went away"));
    };
    service->post(StartAutotune{});
    service->TEST_run_turn();
    // Reading 12 still sees the fall from the hot one; stable from reading 13 (55 s) on,
    // through the failed readings, for 180 s: reading 49 ends the phase. Had the outage
    // broken the run, it would have lasted to reading 67.
    EXPECT_TRUE(logged("autotune point stable after 3.0 min"));
    const std::vector<ControllerEvent> published = take_events();
    std::size_t settling = 0;
    for (const Json& p : named(published, "snapshot")) settling += p["controller_state"] == "Autotune settling";
    EXPECT_EQ(settling, 48u - 11u) << "settle readings 2 to 49 without the 11 failed ones";
    EXPECT_THAT(names(published), Contains("status"));
    EXPECT_EQ(named(published, "status").front()["connection_state"], "Offline");
    EXPECT_EQ(miner().count("query_identity"), 2u) << "the reconnection reads the identity again";
    EXPECT_THAT(notifier->events(), Contains("miner_offline"));
}

TEST_F(ServiceAutotune, AMinerBackFromAnOutageWithoutItsClockShowsAsAnSf0Change) {
    make_service();
    int reading = 0;
    hook = [&](const test::MinerCall& call) {
        if (call.name != "query_stats") return;
        ++reading;
        if (reading >= 3 && reading <= 8) miner().stats.push_throw(VuzizoConnectionError("miner rebooting"));
        if (reading == 8) model.clock_mhz = 420;  // back on its stock clock
    };
    service->post(StartAutotune{});
    service->TEST_run_turn();
    const Json point = learning_file()["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["reason"], "frequency profile changed during settle");
    EXPECT_EQ(miner().count("query_identity"), 2u) << "the reconnection reads the identity again";
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432)) << "the check never sends the clock again";
    const std::vector<test::Notification> told = notifier->calls();
    EXPECT_THAT(notifier->events(), Contains("miner_disconnected"));
    EXPECT_EQ(std::count(told.begin(), told.end(),
                         test::Notification{"miner_offline", "Miner Offline", "miner rebooting"}),
              1);
    const std::vector<Json> statuses = named(take_events(), "status");
    EXPECT_EQ(statuses.size(), 6u);
    for (const Json& status : statuses) EXPECT_EQ(status["connection_state"], "Offline");
}

// ---- failures and commands around the sweep ----------------------------------------------

TEST_F(ServiceAutotune, AnotherFailureStillEndsTheSweepAndTheServiceGoesOn) {
    make_service();
    service->TEST_reschedule();
    miner().write("set_base_frequency").push_throw(std::runtime_error("client broke"));
    service->post(StartAutotune{});
    service->TEST_run_turn();
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<Json> autotune = named(published, "autotune");
    EXPECT_EQ(autotune.back()["running"], false);
    EXPECT_TRUE(logged("controller error: client broke"));
    EXPECT_EQ(names(published).back(), "status");
    EXPECT_EQ(published.back().payload["connection_state"], "Error");
    EXPECT_THAT(names(published), Contains("snapshot")) << "the poll after the sweep ran first";
    expect_the_poll_job_back();
}

TEST_F(ServiceAutotune, CommandsQueuedDuringASweepRunAfterItOnTheNewSettings) {
    make_service();
    clock->at(30.0, [&] {
        service->post(ApplySettings{std::make_shared<const AppSettings>([&] {
            AppSettings next = *service->settings();
            next.polling_interval = 7;
            return next;
        }())});
        service->post(ScanCapabilities{});
        service->post(StopAutotune{});  // the flag ends this sweep; the queued entry sets it again after
    });
    service->post(StartAutotune{});
    service->TEST_run_turn();
    EXPECT_EQ(clients_built(), 2u);
    EXPECT_EQ(miner(1).count("query_stats"), 0u);
    EXPECT_EQ(miner(1).count("query_identity"), 1u) << "the scan ran on the new client";
    EXPECT_EQ(service->settings()->polling_interval, 7);
    EXPECT_DOUBLE_EQ(clock->longest_wait(), 0.25);
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested);
    // The queue is empty: another turn builds no client and asks the miner nothing.
    const std::size_t calls = miner(1).calls().size();
    service->TEST_run_turn();
    EXPECT_EQ(clients_built(), 2u);
    EXPECT_EQ(miner(1).calls().size(), calls);
}

// ---- stop as the last word ---------------------------------------------------------------------

// What the user pressed, in order: some before the service's turn, some while the sweep
// the first start began is running (30 s into its settling).
struct PressCase {
    const char* name;
    std::vector<ServiceCommand> before_the_turn;
    std::vector<ServiceCommand> during_the_sweep;
    long sweeps;
    std::vector<int> sweep_clocks;  // the points' clocks and the best profiles', in order
};

// A stop withdraws every start pressed before it, queued or running; a start pressed after
// the last stop still sweeps, and a stop before every start is forgotten by it.
TEST_F(ServiceAutotune, AStopWithdrawsEveryStartPressedBeforeItAndNoneAfter) {
    const StartAutotune start;
    const StopAutotune stop;
    const PressCase cases[] = {
        {"start, start, stop", {start, start, stop}, {}, 0, {}},
        {"start, start, stop, start", {start, start, stop, start}, {}, 1, {432, 432}},
        {"stop, start", {stop, start}, {}, 1, {432, 432}},
        {"start; in its sweep start, stop", {start}, {start, stop}, 1, {432}},
        {"start; in its sweep stop, start", {start}, {stop, start}, 2, {432, 432, 432}},
        {"start; in its sweep start, stop, start", {start}, {start, stop, start}, 2, {432, 432, 432}},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t earlier_lines = log.messages().size();
        clock = std::make_shared<test::SteppingClock>();
        sweep_clocks.clear();
        make_service();
        service->TEST_reschedule();
        std::optional<std::size_t> clocks_at_last_stop;
        if (!c.during_the_sweep.empty()) {
            clock->at(30.0, [&] {
                for (const ServiceCommand& command : c.during_the_sweep) {
                    service->post(command);
                    if (std::holds_alternative<StopAutotune>(command)) clocks_at_last_stop = base_clocks_sent().size();
                }
            });
        }
        for (const ServiceCommand& command : c.before_the_turn) {
            service->post(command);
            if (std::holds_alternative<StopAutotune>(command)) clocks_at_last_stop = 0;
        }
        service->TEST_run_turn();
        const std::vector<std::string> messages = log.messages();
        EXPECT_EQ(std::count_if(messages.begin() + static_cast<std::ptrdiff_t>(earlier_lines), messages.end(),
                                [](const std::string& m) { return m.starts_with("autotune started"); }),
                  c.sweeps);
        EXPECT_EQ(base_clocks_sent(), c.sweep_clocks);
        EXPECT_EQ(service->TEST_state().pending_commands, 0u);
        const bool stop_was_last = std::holds_alternative<StopAutotune>(
            (c.during_the_sweep.empty() ? c.before_the_turn : c.during_the_sweep).back());
        if (stop_was_last) {
            ASSERT_TRUE(clocks_at_last_stop);
            EXPECT_EQ(base_clocks_sent().size(), *clocks_at_last_stop) << "no clock of a sweep after the stop";
        }
        const std::vector<Json> autotune = named(take_events(), "autotune");
        if (c.sweeps == 0) {
            EXPECT_TRUE(autotune.empty());
        } else {
            ASSERT_FALSE(autotune.empty());
            EXPECT_EQ(autotune.back()["running"], false);
        }
    }
}

// ---- on the service thread -------------------------------------------------------------------

// The real loop on the manual clock: the queued command starts the sweep on the service
// thread, which holds the loop until a service stop ends the sweep, with no poll after.
TEST(AutoTuneOnTheServiceThread, ASweepHoldsTheLoopAndAServiceStopEndsItWithoutAPoll) {
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    auto events = std::make_shared<EventQueue>(10000);
    auto client = std::make_shared<test::FakeMinerClient>();
    MinerModel model;
    model.clock_mhz = 432;
    client->stats.set_fallback(model.reading());
    AppSettings settings = one_point_settings();
    settings.autotune_frequency_candidates = "432,436";
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    options.client_factory = [client](const AppSettings&) -> std::shared_ptr<MinerClient> { return client; };
    auto service = std::make_shared<FanControlService>(std::make_shared<const AppSettings>(settings), events,
                                                       std::make_shared<test::RecordingNotifier>(), options);
    service->start();
    ASSERT_TRUE(clock->wait_until_waiting(1));
    service->post(StartAutotune{});
    service->post(ScanCapabilities{});  // waits for the sweep
    // Half a minute into the first point's settling.
    for (int step = 0; step < 4 * 32; ++step) {
        clock->advance(250ms);
        ASSERT_TRUE(clock->wait_until_waiting(1));
    }
    EXPECT_EQ(client->count("set_base_frequency"), 2u) << "the first poll's override, then the point's";
    EXPECT_EQ(client->count("query_capabilities"), 0u) << "queued commands wait for the sweep";
    const std::size_t readings = client->count("query_stats");
    EXPECT_GE(readings, 1u + 1u + 6u);
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(client->count("query_stats"), readings) << "no poll after a service stop";
    Json last_autotune;
    for (const ControllerEvent& e : events->take_up_to(10000))
        if (e.name == "autotune") last_autotune = e.payload;
    EXPECT_EQ(last_autotune["running"], false);
    EXPECT_EQ(last_autotune["phase"], "Stopped");
    EXPECT_EQ(last_autotune["current_index"], 1);
    EXPECT_EQ(log.messages().back(), "controller service stopped");
    EXPECT_EQ(client->count("query_capabilities"), 1u) << "the turn under way completes its drain";
}

// ---- end to end ------------------------------------------------------------------------------

// A one-point sweep through the real client against a fake stock miner whose readings
// report the requested SF0 table, all on the stepping clock.
TEST(AutoTuneOnStockMiner, AOnePointSweepIsAcceptedAppliedPatchedAndStored) {
    constexpr const char* ACCEPTED = "STATUS=S,When=0,Code=118,Msg=ASC 0 set OK,Description=cgminer 4.11.1|";
    const std::string stats = test::cool_nano3s_stats();

    test::FakeMiner miner;
    miner.on("estats", test::FakeStep::reply(stats));
    miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    miner.on("ascset|0,frequency,432:432:432:432", test::FakeStep::reply(ACCEPTED));

    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<test::SteppingClock>();
    auto events = std::make_shared<EventQueue>(10000);
    AppSettings settings = one_point_settings();
    settings.miner_ip = miner.host();
    settings.port = miner.port();
    settings.request_timeout = 2.0;
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto service = std::make_shared<FanControlService>(std::make_shared<const AppSettings>(settings), events,
                                                       std::make_shared<test::RecordingNotifier>(), options);
    service->post(StartAutotune{});
    service->TEST_run_turn();

    const auto commands = miner.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ascset|0,frequency,432:432:432:432"), 2)
        << "the point's clock and the best profile's";
    std::vector<ControllerEvent> published = events->take_up_to(10000);
    std::vector<std::string> names;
    for (const ControllerEvent& e : published) names.push_back(e.name);
    EXPECT_THAT(names, Contains("settings_patch"));
    Json complete;
    for (const ControllerEvent& e : published)
        if (e.name == "autotune" && e.payload["phase"] == "Complete") complete = e.payload;
    ASSERT_TRUE(complete.is_object());
    EXPECT_EQ(complete["base_mhz"], 432);
    EXPECT_EQ(complete["frequency_status"], "Holding SF0 432 432 432 432");
    const std::optional<Json> learning = parse_json(*read_file_bytes(dir / "learning.json"));
    ASSERT_TRUE(learning);
    const Json& point = (*learning)["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["status"], "accepted");
    EXPECT_EQ(point["reason"], "passed");
    EXPECT_EQ(point["frequency_profile"], "432 432 432 432");
    EXPECT_GT(point["samples"].get<int>(), 10);
    EXPECT_GE(clock->elapsed(), 120.0);
}

}  // namespace
}  // namespace quillmont
