#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "common/thread_name.hpp"
#include "controller/event_payloads.hpp"
#include "settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using SettingsPtr = std::shared_ptr<const AppSettings>;

SettingsPtr settings_with(const std::function<void(AppSettings&)>& change = {}) {
    AppSettings settings;
    settings.miner_ip = "127.0.0.1";
    if (change) change(settings);
    return std::make_shared<const AppSettings>(std::move(settings));
}

MinerStats reading(double tavg = 62.0, double tmax = 68.0) {
    MinerStats stats(tavg, tmax);
    stats.fan_percent = 40;
    stats.hashrate_ths = 6.1;
    return stats;
}

// A service on the manual clock whose clients are fake miners, one per settings record.
class ServiceFixture : public ::testing::Test {
protected:
    std::shared_ptr<FanControlService> make_service(SettingsPtr settings,
                                                    std::string name = "fan-control-service") {
        FanControlServiceOptions options;
        options.learning_path = dir / "learning.json";
        options.service_name = std::move(name);
        options.clock = clock;
        options.client_factory = [this](const AppSettings& s) -> std::shared_ptr<MinerClient> {
            std::function<void(const AppSettings&)> hook;
            {
                std::scoped_lock lock(mutex_);
                hook = factory_hook_;
            }
            if (hook) hook(s);
            auto client = std::make_shared<test::FakeMinerClient>();
            client->stats.set_fallback(reading());
            std::scoped_lock lock(mutex_);
            clients_.push_back(client);
            built_for_.push_back(s);
            return client;
        };
        auto service = std::make_shared<FanControlService>(std::move(settings), events, notifier, options);
        services_.push_back(service);
        return service;
    }

    // A thread still running after a failed assertion must not outlive the fixture it uses.
    void TearDown() override {
        for (const auto& service : services_) {
            service->request_stop();
            clock->advance(1s);
            EXPECT_TRUE(service->wait_stopped(10s));
        }
    }

    void on_make_client(std::function<void(const AppSettings&)> hook) {
        std::scoped_lock lock(mutex_);
        factory_hook_ = std::move(hook);
    }
    std::shared_ptr<test::FakeMinerClient> client(std::size_t i) {
        std::scoped_lock lock(mutex_);
        return clients_.at(i);
    }
    std::size_t clients_built() {
        std::scoped_lock lock(mutex_);
        return clients_.size();
    }
    std::vector<int> intervals_built() {
        std::scoped_lock lock(mutex_);
        std::vector<int> out;
        for (const AppSettings& s : built_for_) out.push_back(s.polling_interval);
        return out;
    }
    std::size_t stats_queries() {
        std::size_t total = 0;
        for (std::size_t i = 0; i < clients_built(); ++i) total += client(i)->count("query_stats");
        return total;
    }

    // Moves the clock and lets the service thread finish the turn it starts.
    void advance(std::chrono::milliseconds d) {
        clock->advance(d);
        ASSERT_TRUE(clock->wait_until_waiting(1)) << "the service thread did not come back to its wait";
    }
    void start(FanControlService& service) {
        service.start();
        ASSERT_TRUE(clock->wait_until_waiting(1));
    }

    std::vector<ControllerEvent> take_events() { return events->take_up_to(10000); }
    std::vector<ControllerEvent> snapshots() {
        std::vector<ControllerEvent> out;
        for (ControllerEvent& e : take_events())
            if (e.name == "snapshot") out.push_back(std::move(e));
        return out;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const ControllerEvent& e : take_events()) names.push_back(e.name);
        return names;
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();

private:
    std::vector<std::shared_ptr<FanControlService>> services_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<test::FakeMinerClient>> clients_;  // guarded by mutex_
    std::vector<AppSettings> built_for_;                            // guarded by mutex_
    std::function<void(const AppSettings&)> factory_hook_;          // guarded by mutex_
};

// ---- the loop --------------------------------------------------------------------------

using ServiceLoop = ServiceFixture;

TEST_F(ServiceLoop, PollsAtOnceThenAnIntervalAfterEachPollReturned) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    // Every poll takes two seconds of the clock.
    client(0)->set_on_call([this](const test::MinerCall& call) {
        if (call.name == "query_stats") clock->advance(2s);
    });
    start(*service);
    EXPECT_EQ(log.messages().front(), "controller service started");
    EXPECT_EQ(stats_queries(), 1u);

    advance(4750ms);  // 6.75 s: the next poll is due at 7 s
    EXPECT_EQ(stats_queries(), 1u);
    advance(250ms);
    EXPECT_EQ(stats_queries(), 2u);
    advance(4750ms);  // that poll returned at 9 s, so the next is due at 14 s
    EXPECT_EQ(stats_queries(), 2u);
    advance(250ms);
    EXPECT_EQ(stats_queries(), 3u);

    // A minute without turns: one poll, not twelve.
    advance(60s);
    EXPECT_EQ(stats_queries(), 4u);
    advance(250ms);
    EXPECT_EQ(stats_queries(), 4u);

    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

TEST_F(ServiceLoop, ThreadCarriesTheServiceNameAndASecondStartDoesNothing) {
    auto service = make_service(settings_with(), "fan-control-rack-01-long-name");
    std::promise<std::string> seen;
    client(0)->set_on_call([&](const test::MinerCall& call) {
        if (call.name == "query_stats") seen.set_value(current_thread_name());
    });
    start(*service);
    service->start();
    EXPECT_EQ(seen.get_future().get(), "fan-control-rack-01-long-name");
    EXPECT_EQ(service->name(), "fan-control-rack-01-long-name");
    EXPECT_FALSE(clock->wait_until_waiting(2, 50ms));
    EXPECT_EQ(stats_queries(), 1u);
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

TEST_F(ServiceLoop, OperationsReturnAtOnceWhileTheThreadIsBlockedInAMinerCall) {
    auto service = make_service(settings_with());
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    client(0)->set_on_call([&](const test::MinerCall& call) {
        if (call.name != "query_stats") return;
        entered.set_value();
        released.wait();  // a miner that does not answer
    });
    service->start();
    entered.get_future().wait();

    service->update_settings(settings_with());
    service->restore_auto_fan();
    service->apply_frequency_override();
    service->restore_stock_frequency();
    service->start_autotune();
    service->stop_autotune();
    service->scan_capabilities();
    service->apply_led_settings();
    service->trigger_miner_audio();
    service->request_stop();
    EXPECT_EQ(service->pending_commands(), 9u);
    EXPECT_TRUE(service->autotune_stop_event().is_set());

    release.set_value();
    ASSERT_TRUE(service->wait_stopped(10s));
    // Stopped before the first turn: the queued commands never ran.
    EXPECT_EQ(clients_built(), 1u);
    EXPECT_EQ(service->pending_commands(), 9u);
    EXPECT_THAT(log.messages(), Not(Contains("settings updated")));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

TEST_F(ServiceLoop, StopBeforeStartStillPollsOnceAndSetsUpThePollJob) {
    auto service = make_service(settings_with());
    service->update_settings(settings_with());
    service->request_stop();
    service->start();
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(stats_queries(), 1u);
    EXPECT_EQ(service->scheduler().size(), 1u);
    EXPECT_EQ(clients_built(), 1u);
    EXPECT_THAT(event_names(), ElementsAre("identity", "snapshot"));
}

TEST_F(ServiceLoop, StopDuringACommandLetsTheDrainFinishThenNothingRuns) {
    auto service = make_service(settings_with());
    start(*service);
    on_make_client([&](const AppSettings& s) {
        if (s.polling_interval == 11) service->request_stop();
    });
    service->update_settings(settings_with([](AppSettings& s) { s.polling_interval = 11; }));
    service->update_settings(settings_with([](AppSettings& s) { s.polling_interval = 12; }));
    clock->advance(250ms);
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 11, 12}));
    service->update_settings(settings_with([](AppSettings& s) { s.polling_interval = 13; }));
    clock->advance(60s);
    EXPECT_EQ(clients_built(), 3u);
    EXPECT_EQ(stats_queries(), 1u);
}

TEST_F(ServiceLoop, SettingsQueuedDuringAPollAreTakenAtTheNextTurn) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    start(*service);
    client(0)->set_on_call([&](const test::MinerCall& call) {
        if (call.name == "query_stats")
            service->update_settings(settings_with([](AppSettings& s) { s.polling_interval = 7; }));
    });
    advance(5s);  // the poll runs and queues the update
    EXPECT_EQ(clients_built(), 1u);
    EXPECT_EQ(service->settings()->polling_interval, 5);
    advance(250ms);
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 7}));
    EXPECT_EQ(service->settings()->polling_interval, 7);
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

TEST_F(ServiceLoop, AFailingCommandIsReportedAndTheServiceGoesOn) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    start(*service);
    take_events();
    on_make_client([](const AppSettings& s) {
        if (s.polling_interval == 9) throw std::logic_error("no client for this record");
    });
    service->update_settings(settings_with([](AppSettings& s) { s.polling_interval = 9; }));
    service->update_settings(settings_with([](AppSettings& s) { s.polling_interval = 6; }));
    advance(250ms);

    const auto records = log.records();
    const auto error = std::find_if(records.begin(), records.end(), [](const LogRecord& r) {
        return r.message == "controller error: no client for this record";
    });
    ASSERT_NE(error, records.end());
    EXPECT_EQ(error->level, LogLevel::Error);
    EXPECT_EQ(error->category, "error");
    ASSERT_TRUE(error->error_text);
    EXPECT_THAT(*error->error_text, ::testing::HasSubstr("no client for this record"));
    std::vector<ControllerEvent> published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "status");
    EXPECT_EQ(published[0].payload["connection_state"], "Error");
    EXPECT_EQ(published[0].payload["controller_state"], "no client for this record");

    // The command behind it ran, and so does the next poll (6 s after that command).
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 6}));
    advance(6s);
    EXPECT_EQ(stats_queries(), 2u);
    EXPECT_THAT(event_names(), ElementsAre("snapshot"));
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

// ---- commands, driven as the service thread --------------------------------------------

using ServiceCommands = ServiceFixture;

TEST_F(ServiceCommands, RunInQueueOrderWithCommandsQueuedMeanwhileInTheSameDrain) {
    auto service = make_service(settings_with());
    on_make_client([&](const AppSettings& s) {
        if (s.polling_interval == 20)
            service->update_settings(settings_with([](AppSettings& x) { x.polling_interval = 40; }));
    });
    for (int interval : {10, 20, 30})
        service->update_settings(settings_with([&](AppSettings& s) { s.polling_interval = interval; }));
    service->_drain_commands();
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 10, 20, 30, 40}));
    EXPECT_EQ(service->settings()->polling_interval, 40);
    EXPECT_EQ(service->pending_commands(), 0u);
    EXPECT_THAT(log.messages(), Contains("settings updated"));
}

TEST_F(ServiceCommands, StopAutotuneSetsItsFlagAtOnceAndAgainWhenTaken) {
    auto service = make_service(settings_with());
    service->stop_autotune();
    EXPECT_TRUE(service->autotune_stop_event().is_set());
    service->autotune_stop_event().clear();  // as a sweep does when it starts
    service->_drain_commands();
    EXPECT_TRUE(service->autotune_stop_event().is_set());
}

TEST_F(ServiceCommands, SettingsUpdateBuildsAClientAndRestartsTheInterval) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    service->_reschedule();
    clock->advance(4s);
    // The same settings again: still a new client, and the poll moves to 5 s from now.
    service->update_settings(service->settings());
    service->_drain_commands();
    EXPECT_EQ(clients_built(), 2u);
    EXPECT_EQ(service->scheduler().next_due(), clock->monotonic() + 5s);
    clock->advance(4s);
    service->scheduler().run_pending();
    EXPECT_EQ(stats_queries(), 0u);
    clock->advance(1s);
    service->scheduler().run_pending();
    EXPECT_EQ(client(1)->count("query_stats"), 1u);
    EXPECT_EQ(client(0)->count("query_stats"), 0u);
}

TEST_F(ServiceCommands, ClockStateIsResetOnlyWhenTheRuleSaysSo) {
    auto service = make_service(settings_with([](AppSettings& s) { s.experimental_frequency_enabled = true; }));
    ClockControlState& state = service->clock_control();
    state.frequency_override_applied = true;
    state.power_guard_frequency_cap_mhz = 420;
    state.last_power_guard_at = clock->monotonic();
    // Only the power-guard step changes: nothing is reset.
    service->update_settings(settings_with([](AppSettings& s) {
        s.experimental_frequency_enabled = true;
        s.power_guard_step_mhz = 16;
    }));
    service->_drain_commands();
    EXPECT_TRUE(state.frequency_override_applied);
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 420);

    service->update_settings(settings_with([](AppSettings& s) {
        s.experimental_frequency_enabled = true;
        s.frequency_base_mhz = 448;
    }));
    service->_drain_commands();
    EXPECT_FALSE(state.frequency_override_applied);
    EXPECT_FALSE(state.power_guard_frequency_cap_mhz);
    EXPECT_EQ(state.last_power_guard_at, clock->monotonic());
}

TEST_F(ServiceCommands, AnotherMinerAddressStartsOverAsNotYetConnected) {
    auto service = make_service(settings_with());
    service->_poll_once();
    ASSERT_TRUE(service->connection().state().connected);
    auto remember = [&] {
        service->mining_baselines() = {10, 1, 0};
        service->fan_requests() = {55, clock->monotonic()};
    };
    remember();

    // The same miner with another interval keeps everything.
    service->update_settings(settings_with([](AppSettings& s) { s.polling_interval = 9; }));
    service->_drain_commands();
    EXPECT_TRUE(service->connection().state().connected);
    EXPECT_EQ(service->mining_baselines().last_accepted_shares, 10);

    for (auto change : std::vector<std::function<void(AppSettings&)>>{
             [](AppSettings& s) { s.miner_ip = "127.0.0.2"; },
             [](AppSettings& s) { s.miner_ip = "127.0.0.2"; s.port = 4029; }}) {
        service->_poll_once();
        ASSERT_TRUE(service->connection().state().connected);
        remember();
        service->update_settings(settings_with(change));
        service->_drain_commands();
        EXPECT_FALSE(service->connection().state().connected);
        EXPECT_FALSE(service->connection().state().offline_alerted);
        EXPECT_FALSE(service->connection().state().connected_since);
        EXPECT_FALSE(service->mining_baselines().last_accepted_shares);
        EXPECT_FALSE(service->mining_baselines().last_found_blocks);
        EXPECT_FALSE(service->fan_requests().last_requested_fan);
        EXPECT_FALSE(service->fan_requests().last_fan_commanded_at);
    }
    // Leaving a miner is no outage: only the connections were told.
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected", "miner_connected"));
    // The next good poll connects to the new miner as after an outage.
    service->_poll_once();
    EXPECT_TRUE(service->connection().state().connected);
    EXPECT_EQ(service->connection().state().connected_since, clock->now());
    EXPECT_EQ(client(clients_built() - 1)->count("query_identity"), 1u);
    EXPECT_EQ(notifier->calls().back(),
              (test::Notification{"miner_connected", "Miner Connected", "Connected to 127.0.0.2:4029"}));
}

// ---- the poll as far as the loop needs it ----------------------------------------------

using ServicePoll = ServiceFixture;

TEST_F(ServicePoll, EmptyAddressOnlyPublishesDisconnected) {
    auto service = make_service(settings_with([](AppSettings& s) { s.miner_ip = ""; }));
    service->_poll_once();
    EXPECT_TRUE(client(0)->calls().empty());
    const auto published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "status");
    EXPECT_EQ(published[0].payload["connection_state"], "Disconnected");
    EXPECT_EQ(published[0].payload["controller_state"], "Enter a miner IP address");
    EXPECT_EQ(service->poll_count(), 0);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ServicePoll, QueryFailuresEndThePollWithTheirStatus) {
    auto service = make_service(settings_with());
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    client(0)->stats.push_throw(std::logic_error("parser bug"));
    service->_poll_once();
    service->_poll_once();
    const auto published = take_events();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    EXPECT_EQ(published[0].payload["controller_state"], "timed out");
    EXPECT_EQ(published[0].payload["watchdog"]["missed_polls"], 1);
    EXPECT_EQ(published[1].payload["connection_state"], "Error");
    EXPECT_EQ(published[1].payload["controller_state"], "parser bug");
    EXPECT_THAT(log.messages(), ElementsAre("miner offline: timed out", "controller error: parser bug"));
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{{"miner_offline", "Miner Offline", "timed out"},
                                               {"controller_errors", "Controller Error", "parser bug"}}));
    EXPECT_EQ(service->poll_count(), 0);
    EXPECT_FALSE(service->connection().state().connected);
}

TEST_F(ServicePoll, WithoutANotifierNothingFails) {
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto fake = std::make_shared<test::FakeMinerClient>();
    fake->stats.push_throw(std::runtime_error("boom"));
    options.client_factory = [fake](const AppSettings&) { return fake; };
    FanControlService service(settings_with(), events, nullptr, options);
    EXPECT_NO_THROW(service._poll_once());
    EXPECT_EQ(take_events().at(0).payload["connection_state"], "Error");
}

TEST_F(ServicePoll, ASuccessfulPollCountsAndPublishesASnapshotOfTheReading) {
    auto service = make_service(settings_with([](AppSettings& s) { s.per_chip_balancer_enabled = true; }));
    service->_poll_once();
    EXPECT_EQ(client(0)->calls_named("query_stats").at(0).args,
              (Json{{"include_summary", true}, {"include_chip_stats", true}}));
    EXPECT_EQ(service->poll_count(), 1);
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["poll_count"], 1);
    EXPECT_EQ(published[0].payload["stats"]["chip_temp_max"], 68.0);
}

// ---- publishing ------------------------------------------------------------------------

using ServicePublishing = ServiceFixture;

std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

TEST_F(ServicePublishing, AFullQueueLosesExactlyItsOldestEvent) {
    events = std::make_shared<EventQueue>(3);
    auto service = make_service(settings_with());
    for (const char* name : {"first", "second", "third", "fourth"})
        service->_publish_event(ControllerEvent{name, Json::object()});
    EXPECT_EQ(events->size(), 3u);
    EXPECT_THAT(event_names(), ElementsAre("second", "third", "fourth"));
}

TEST_F(ServicePublishing, SnapshotCarriesTwelveKeysInOrderWithNullForAbsentValues) {
    auto service = make_service(settings_with());
    service->_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    const Json& payload = published[0].payload;
    EXPECT_EQ(keys_of(payload),
              (std::vector<std::string>{"device", "connection_state", "controller_state",
                                        "last_fan_command", "last_update_time", "stats",
                                        "power_guard", "session", "poll_count", "decision",
                                        "autotune", "watchdog"}));
    EXPECT_EQ(payload["device"].size(), 13u);
    EXPECT_EQ(payload["device"], service->_identity_payload());
    EXPECT_EQ(payload["connection_state"], "Connected");
    EXPECT_EQ(payload["last_fan_command"], "None");
    EXPECT_EQ(payload["last_update_time"], format_update_time(clock->now()));
    EXPECT_EQ(payload["stats"].size(), 44u);
    EXPECT_EQ(payload["stats"]["display_hashrate_ths"], 6.1);
    EXPECT_TRUE(payload["stats"]["exhaust_temperature"].is_null());
    EXPECT_EQ(payload["power_guard"],
              (Json{{"enabled", true}, {"frequency_cap_mhz", nullptr}, {"last_reason", ""}}));
    EXPECT_EQ(payload["session"].size(), 13u);
    EXPECT_EQ(payload["decision"].size(), 13u);
    EXPECT_EQ(payload["controller_state"], payload["decision"]["state"]);
    EXPECT_EQ(payload["autotune"], field_map(AutoTuneRuntime{}));
    EXPECT_EQ(payload["watchdog"], field_map(service->watchdog().last_status()));
}

TEST_F(ServicePublishing, StatusAndIdentityCarryOnlyTheirKeys) {
    auto service = make_service(settings_with());
    service->_publish_status("Offline", "timed out");
    service->_publish_identity();
    const auto published = take_events();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(keys_of(published[0].payload),
              (std::vector<std::string>{"device", "connection_state", "controller_state",
                                        "last_update_time", "autotune", "watchdog"}));
    EXPECT_EQ(published[1].name, "identity");
    EXPECT_EQ(published[1].payload, service->_identity_payload());
    EXPECT_EQ(published[1].payload.size(), 13u);
}

TEST_F(ServicePublishing, APublishedPayloadNeverChangesAfterwards) {
    auto service = make_service(settings_with());
    service->_poll_once();
    service->last_fan_command() = "fan 60%";
    service->autotune().message = "Settling";
    service->clock_control().power_guard_frequency_cap_mhz = 400;
    service->device_identity() = MinerIdentity{};
    service->device_identity()->product = "Vuzizo Nano3s";
    service->_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].payload["last_fan_command"], "None");
    EXPECT_EQ(published[0].payload["autotune"]["message"], "Idle");
    EXPECT_TRUE(published[0].payload["power_guard"]["frequency_cap_mhz"].is_null());
    EXPECT_TRUE(published[0].payload["device"]["product"].is_null());
    EXPECT_EQ(published[0].payload["poll_count"], 1);
    EXPECT_EQ(published[1].payload["last_fan_command"], "fan 60%");
    EXPECT_EQ(published[1].payload["power_guard"]["frequency_cap_mhz"], 400);
    EXPECT_EQ(published[1].payload["device"]["product"], "Vuzizo Nano3s");
    EXPECT_EQ(published[1].payload["poll_count"], 2);
}

// ---- end to end ------------------------------------------------------------------------

TEST(ServiceEndToEnd, PollsTheStockMinerAndFollowsAnAddressChange) {
    auto answer = [](test::FakeMiner& miner) {
        miner.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
        miner.on("summary+lcd+coin+pools",
                 test::FakeStep::reply(test::read_text(test::data_path("cgminer-summary-lcd-coin-pools.txt"))));
    };
    test::FakeMiner first;
    test::FakeMiner second;
    answer(first);
    answer(second);
    auto count = [](const test::FakeMiner& miner, const std::string& command) {
        const auto commands = miner.commands();
        return std::count(commands.begin(), commands.end(), command);
    };

    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    auto events = std::make_shared<EventQueue>(256);
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto service = std::make_shared<FanControlService>(
        settings_with([&](AppSettings& s) { s.port = first.port(); s.request_timeout = 2.0; }),
        events, std::make_shared<test::RecordingNotifier>(), options);
    service->start();
    ASSERT_TRUE(clock->wait_until_waiting(1));
    EXPECT_EQ(count(first, "estats"), 1);
    clock->advance(5s);
    ASSERT_TRUE(clock->wait_until_waiting(1));
    EXPECT_EQ(count(first, "estats"), 2);

    service->update_settings(settings_with([&](AppSettings& s) { s.port = second.port(); s.request_timeout = 2.0; }));
    clock->advance(250ms);
    ASSERT_TRUE(clock->wait_until_waiting(1));
    clock->advance(5s);
    ASSERT_TRUE(clock->wait_until_waiting(1));
    EXPECT_EQ(count(first, "estats"), 2);
    EXPECT_EQ(count(second, "estats"), 1);

    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
    std::vector<std::string> names;
    for (const ControllerEvent& e : events->take_up_to(100)) names.push_back(e.name);
    EXPECT_THAT(names, ElementsAre("identity", "snapshot", "snapshot", "identity", "snapshot"));
}

}  // namespace
}  // namespace quillmont
