#include "controller/fan_control_service.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

using test::reading;
using test::ServiceFixture;
using test::settings_with;
using test::StockMinerEndToEnd;
using test::without_own_clock;

// ---- the stages of a poll --------------------------------------------------------------

using ServiceStages = ServiceFixture;

TEST_F(ServiceStages, TheDecisionOfTheFanControllerReachesTheSnapshotUnchanged) {
    auto service = make_service(settings_with(without_own_clock));
    client(0)->stats.set_fallback(reading(60.0, 66.0));
    service->TEST_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    // The controller learns from what it saw, so ask it about a fresh one of its own.
    AdaptiveFanController fresh(dir / "fresh-learning.json", clock);
    const ControllerDecision expected = fresh.decide(reading(60.0, 66.0), *service->settings());
    EXPECT_EQ(published[0].payload["decision"], expected.field_map());
    EXPECT_EQ(published[0].payload["last_fan_command"], "None");
    // A cool miner at the minimum fan: no stage talks to it beyond the reading and the
    // identity read.
    EXPECT_EQ(client(0)->call_names(), (std::vector<std::string>{"query_stats", "query_identity"}));
}

// Clock control is off, so the fan is the only thing a poll writes.
void without_clock_control(AppSettings& s) {
    s.experimental_frequency_enabled = false;
    s.use_autotune_profile = false;
    s.hashrate_priority_enabled = false;
    s.core_voltage_enabled = false;
    s.adaptive_power_guard_enabled = false;
    s.per_chip_balancer_enabled = false;
}

std::vector<int> fans_sent(const test::FakeMinerClient& fake) {
    std::vector<int> out;
    for (const test::MinerCall& call : fake.calls_named("set_fan_speed")) out.push_back(call.args["percent"]);
    return out;
}

TEST_F(ServiceStages, AHotMinerGetsTheEmergencyFanOncePerConnectionAndItsAlertsOncePerEpisode) {
    auto service = make_service(settings_with(without_clock_control));
    test::FakeMinerClient& fake = *client(0);
    MinerStats hot = reading(90.0, 96.0);
    fake.stats.set_fallback(hot);
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100}));
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].payload["controller_state"], "Safety watchdog: Critical");
    EXPECT_EQ(published[0].payload["decision"]["desired_fan"], 100);
    EXPECT_EQ(published[0].payload["decision"]["critical"], true);
    EXPECT_EQ(published[0].payload["last_fan_command"], "Set fan to 100%");

    // The miner drops out and comes back under its firmware's fan control: it is asked
    // once more, although nothing was refused.
    fake.stats.push_throw(VuzizoConnectionError("connection reset by peer"));
    service->TEST_poll_once();
    EXPECT_FALSE(service->TEST_state().connection.connected());
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100, 100}));

    // Back again already at the target: taken as requested, nothing sent.
    fake.stats.push_throw(VuzizoConnectionError("connection reset by peer"));
    service->TEST_poll_once();
    hot.fan_percent = 100;
    fake.stats.set_fallback(hot);
    service->TEST_poll_once();
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100, 100}));
    EXPECT_EQ(service->TEST_state().fan_requests, (FanRequestMemory{100, std::nullopt}));

    // The temperature alerts outlived both outages.
    EXPECT_EQ(notifier->calls_of("emergency_temperature").size(), 1u);
    EXPECT_EQ(notifier->calls_of("critical_temperature").size(), 1u);
    EXPECT_EQ(notifier->calls_of("miner_connected").size(), 3u);
    EXPECT_EQ(service->TEST_state().safety.alerts(), (TemperatureAlerts{true, true}));
}

TEST_F(ServiceStages, TwoRefusedWritesMakeTheNextPollRestoreAutomaticFanThenSendTheEmergencyFan) {
    auto service = make_service(settings_with(without_clock_control));
    test::FakeMinerClient& fake = *client(0);
    // Cool and above the minimum fan: the controller asks for less.
    MinerStats cool = reading();
    cool.fan_percent = 60;
    fake.stats.set_fallback(cool);
    for (int i = 0; i < 2; ++i) fake.write("set_fan_speed").push({false, "fan control locked", "STATUS=E"});
    service->TEST_poll_once();
    service->TEST_poll_once();
    ASSERT_EQ(fans_sent(fake).size(), 2u);

    fake.clear_calls();
    take_events();
    service->TEST_poll_once();
    EXPECT_EQ(fake.call_names(), (std::vector<std::string>{"query_stats", "restore_auto_fan", "set_fan_speed"}));
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100}));
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["controller_state"], "Safety watchdog: Command guard");
    // The watchdog step counted both refusals before this poll's writes went out.
    EXPECT_EQ(published[0].payload["watchdog"]["command_failures"], 2);
    EXPECT_EQ(published[0].payload["last_fan_command"], "Set fan to 100%");
    EXPECT_THAT(log.messages(), Contains("safety watchdog action: 2 write commands failed"));
    EXPECT_EQ(notifier->calls_of("restore_auto_fan").size(), 1u);
    EXPECT_EQ(notifier->calls_of("fan_speed_increased").size(), 1u);
}

// Whether the service's safety stage holds the start-up guard for this reading now.
bool startup_guard_active(const FanControlService& service, const MinerStats& stats) {
    const FanControlService::TestView state = service.TEST_state();
    const AppSettings& settings = *service.settings();
    return state.safety
               ._apply_startup_guard(settings, stats, ControllerDecision{}, _hashrate_ready(stats, settings),
                                     state.connection.state())
               .state == SafetyStage::STARTUP_GUARD_STATE;
}

TEST_F(ServiceStages, TheStartupGuardHoldsTheFanHighUntilTheHashrateIsReady) {
    auto service = make_service(settings_with(without_clock_control));
    test::FakeMinerClient& fake = *client(0);
    MinerStats warming = reading();
    warming.hashrate_ths = 1.2;
    fake.stats.set_fallback(warming);
    service->TEST_poll_once();
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100}));
    auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["controller_state"], "Startup guard");
    EXPECT_EQ(published[0].payload["decision"]["reason"], "waiting for post-reboot hashrate warm-up");
    EXPECT_TRUE(startup_guard_active(*service, warming));

    // Ready: the guard lets go. Once the request has settled, the controller's own target
    // is what the miner already runs, so it is only taken as requested.
    fake.stats.set_fallback(reading());
    clock->advance(20s);
    service->TEST_poll_once();
    EXPECT_FALSE(startup_guard_active(*service, reading()));
    EXPECT_EQ(snapshots().at(0).payload["controller_state"], "Noise reduction");
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100}));
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 40);
}

// ---- the fan road against a stock miner ------------------------------------------------

// The recorded reading at TMax 96 C, through the real client, with clock control off so
// that the fan is the only thing written.
class StockMinerFanRoad : public StockMinerEndToEnd {
protected:
    static constexpr const char* FAN_100 = "ascset|0,fan-spd,100";
    static constexpr const char* FAN_AUTO = "ascset|0,fan-spd,-1";
    static test::FakeStep refused_write() {
        return test::FakeStep::reply(
            "STATUS=E,When=1797599092,Code=45,Msg=Access denied to 'ascset' command,Description=cgminer 4.11.1|");
    }
    // The refusal as the stock client's result message gives it.
    static constexpr const char* REFUSAL = "Access denied to 'ascset' command";
    void SetUp() override {
        answer(miner);
        miner.on(FAN_AUTO, accepted_write());
    }
    std::shared_ptr<FanControlService> make_fan_service(double request_timeout = 2.0) {
        FanControlServiceOptions options;
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        service = std::make_shared<FanControlService>(settings_with([&](AppSettings& s) {
                                                          s.port = miner.port();
                                                          s.request_timeout = request_timeout;
                                                          without_clock_control(s);
                                                      }),
                                                      events, notifier, options);
        return service;
    }
    void start_fan_service() {
        make_fan_service()->start();
        ASSERT_TRUE(clock->wait_until_waiting(1));
    }
    const LogRecord* first_line_starting(const std::string& prefix) {
        records_ = log.records();
        for (const LogRecord& r : records_)
            if (r.message.rfind(prefix, 0) == 0) return &r;
        return nullptr;
    }

private:
    std::vector<LogRecord> records_;
};

TEST_F(StockMinerFanRoad, TheEmergencyReadingSendsTheEmergencyFanOnceAndNotifiesOnce) {
    start_fan_service();
    EXPECT_EQ(count(miner, FAN_100), 1);
    EXPECT_THAT(log.messages(), Contains("set fan to 100% (TMax 96.0 C reached critical threshold)"));
    EXPECT_EQ(notifier->calls_of("emergency_temperature"),
              (std::vector<test::Notification>{
                  {"emergency_temperature", "Emergency Temperature", "TMax is 96.0 C. Fan forced to 100%."}}));
    EXPECT_EQ(notifier->calls_of("fan_speed_increased"),
              (std::vector<test::Notification>{{"fan_speed_increased", "Fan Increased",
                                                "Fan moved from 36% to 100% because TMax 96.0 C reached "
                                                "critical threshold."}}));
    const auto published = take_events();
    ASSERT_EQ(names(published).back(), "snapshot");
    EXPECT_EQ(published.back().payload["last_fan_command"], "Set fan to 100%");

    // The same reading again: the miner still reports 36 %, but the request went out.
    const std::size_t notifications = notifier->calls().size();
    turn(5s);
    EXPECT_EQ(count(miner, "estats"), 2);
    EXPECT_EQ(count(miner, FAN_100), 1);
    EXPECT_EQ(notifier->calls().size(), notifications);
}

TEST_F(StockMinerFanRoad, RestoreAutoHandsTheFanBackToTheFirmware) {
    start_fan_service();
    service->post(RestoreAutoFan{});
    turn(250ms);
    EXPECT_EQ(count(miner, FAN_AUTO), 1);
    EXPECT_EQ(service->TEST_state().fan_requests, FanRequestMemory{});
    EXPECT_EQ(service->TEST_state().last_fan_command, "Restored automatic fan mode");
    EXPECT_EQ(notifier->calls_of("restore_auto_fan").size(), 1u);
    // Nothing is requested any more, so the next poll asks for its target afresh.
    turn(5s);
    EXPECT_EQ(count(miner, FAN_100), 2);
}

TEST_F(StockMinerFanRoad, ARefusedFanCommandIsCountedAndSentAgainAtTheNextPoll) {
    miner.on_sequence(FAN_100, {refused_write(), accepted_write()});
    start_fan_service();
    EXPECT_EQ(count(miner, FAN_100), 1);
    EXPECT_THAT(log.messages(), Contains(std::string("fan command failed: ") + REFUSAL));
    EXPECT_EQ(notifier->calls_of("controller_errors").back(),
              (test::Notification{"controller_errors", "Fan Command Failed", REFUSAL}));
    EXPECT_FALSE(service->TEST_state().fan_requests.last_requested_fan);
    take_events();

    // Each poll's watchdog step sees the count the writes before it left: the refusal,
    // then, after the accepted command, none.
    turn(5s);
    EXPECT_EQ(count(miner, FAN_100), 2);
    auto published = take_events();
    ASSERT_EQ(names(published).back(), "snapshot");
    EXPECT_EQ(published.back().payload["watchdog"]["command_failures"], 1);
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
    turn(5s);
    EXPECT_EQ(count(miner, FAN_100), 2);
    published = take_events();
    ASSERT_EQ(names(published).back(), "snapshot");
    EXPECT_EQ(published.back().payload["watchdog"]["command_failures"], 0);
}

TEST_F(StockMinerFanRoad, AMinerVanishingBeforeTheFanCommandIsOfflineAtTheNextPollAndGetsItsFanOnReturn) {
    miner.on_sequence(FAN_100, {test::FakeStep::reset_connection(), accepted_write()});
    miner.on_sequence("estats", {test::FakeStep::reply(stats_reply()), test::FakeStep::reset_connection(),
                                 test::FakeStep::reply(stats_reply())});
    start_fan_service();
    const LogRecord* failed = first_line_starting("fan command failed: ");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->level, LogLevel::Error);
    EXPECT_EQ(notifier->calls_of("controller_errors").back().title, "Fan Command Failed");
    EXPECT_THAT(names(take_events()), ElementsAre("identity", "snapshot"));

    turn(5s);
    const auto published = take_events();
    ASSERT_THAT(names(published), ElementsAre("status"));
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    EXPECT_EQ(count(miner, FAN_100), 1);

    turn(5s);
    EXPECT_THAT(names(take_events()), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(count(miner, FAN_100), 2);
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
}

TEST_F(StockMinerFanRoad, AStopWhileTheFanCommandWaitsOnASilentMinerEndsTheWaitAtOnce) {
    miner.on(FAN_100, test::FakeStep::silent());
    // Only the stop can end the wait in time: the client alone would wait a minute.
    make_fan_service(60.0)->start();
    ASSERT_TRUE(miner.wait_for_command(FAN_100));
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(20s));
    const std::vector<std::string> lines = log.messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "controller service stopped");
    // Stopped, not failed: nothing is counted, told or published as the miner's fault.
    EXPECT_EQ(first_line_starting("fan command failed: "), nullptr);
    const LogRecord* stopped = first_line_starting("miner exchange stopped: ");
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->level, LogLevel::Debug);
    EXPECT_EQ(service->TEST_state().watchdog.command_failures(), 0);
    for (const test::Notification& n : notifier->calls_of("controller_errors"))
        EXPECT_EQ(n.title, "Safety Watchdog");  // the hot reading's own, before the fan command
    EXPECT_EQ(count(miner, "estats"), 1);
    EXPECT_THAT(names(take_events()), ElementsAre("identity"));
}

// The miner answers reads at once and drips the reply to every write a byte at a time: the
// client alone would keep the exchange for four request time-outs. The stop ends it, and
// the thread with it, within one time-out and a second (far less in fact; the bound is
// what a loaded machine may take), and no write follows the stop.
TEST_F(StockMinerFanRoad, AStopDuringADrippedWriteReplyEndsTheThreadInTimeAndNoWriteFollows) {
    miner.on_writes(test::FakeStep::trickle(accepted_write().bytes, 50ms, true));
    constexpr double timeout = 5.0;
    make_fan_service(timeout)->start();
    ASSERT_TRUE(miner.wait_for_writes(1));
    service->request_stop();
    EXPECT_TRUE(service->wait_stopped(std::chrono::milliseconds(static_cast<int>((timeout + 1.0) * 1000.0))));
    ASSERT_TRUE(service->wait_stopped(60s));
    EXPECT_EQ(miner.writes(), std::vector<std::string>{FAN_100});
    EXPECT_EQ(first_line_starting("fan command failed: "), nullptr);
    EXPECT_NE(first_line_starting("miner exchange stopped: "), nullptr);
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

}  // namespace
}  // namespace quillmont
