/*
 * Drives the control service's thread turn by turn on a manual clock and checks when it polls,
 * when it takes queued commands and how it stops. Posted commands wait in a queue that the service
 * thread drains on a turn, so a test moves the clock and waits until the thread is back in its
 * clock wait before it looks at counts, events or logs. Hooks on the fake client and on the client
 * factory run on the service thread, which lets a test act in the middle of a poll or a command.
 * Building a client leaves a record of the settings used, and that record shows which settings
 * updates really ran.
 */
#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using test::ServiceFixture;
using test::settings_with;

// ---- the loop --------------------------------------------------------------------------

using ServiceLoop = ServiceFixture;

TEST_F(ServiceLoop, PollsAtOnceThenAnIntervalAfterEachPollReturned) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    // Every poll takes two seconds of the clock.
    client(0)->set_on_call([this](const test::MinerCall& call) {
        // Moving the clock inside the call makes the poll itself take time: the first starts at 0
        // s and returns at 2 s, so with a 5 s interval the next is due at 7 s, not 5 s.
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
    // The third poll ran at 14 s and returned at 16 s. This jump lands on 76 s, where one overdue
    // poll runs until 78 s and sets the next for 83 s, so the turn at 78.25 s below stays quiet.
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
        // A promise takes one value, and a second query_stats would make set_value throw, so this
        // hook relies on the test staying within the first poll.
        if (call.name == "query_stats") seen.set_value(current_thread_name());
    });
    start(*service);
    service->start();
    EXPECT_EQ(seen.get_future().get(), "fan-control-rack-01-long-name");
    EXPECT_EQ(service->name(), "fan-control-rack-01-long-name");
    // Waits 50 ms of real time for a second waiter on the clock; a second service thread would
    // show up here.
    EXPECT_FALSE(clock->wait_until_waiting(2, 50ms));
    EXPECT_EQ(stats_queries(), 1u);
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

// Two promises form the handshake: one tells the test that the thread is inside query_stats, the
// other holds it there until the test has posted everything.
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
    // Started directly, because the fixture's start() waits for the thread to reach its clock
    // wait, which it can't do while the hook blocks it.
    service->start();
    entered.get_future().wait();

    service->post(ApplySettings{settings_with()});
    service->post(RestoreAutoFan{});
    service->post(ApplyFrequencyOverride{});
    service->post(RestoreStockFrequency{});
    service->post(StartAutotune{});
    service->post(StopAutotune{});
    service->post(ScanCapabilities{});
    service->post(ApplyLedSettings{});
    service->post(TriggerMinerAudio{});
    service->request_stop();
    EXPECT_EQ(service->TEST_state().pending_commands, 9u);
    // The flag is already set although the StopAutotune command is still in the queue, so a stop
    // request doesn't depend on the blocked thread.
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested);

    release.set_value();
    ASSERT_TRUE(service->wait_stopped(10s));
    // Stopped before the first turn: the queued commands never ran.
    EXPECT_EQ(clients_built(), 1u);
    // An ApplySettings that ran would have built a second client and shortened the queue.
    EXPECT_EQ(service->TEST_state().pending_commands, 9u);
    EXPECT_THAT(log.messages(), Not(Contains("settings updated")));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

// The stop is requested before the thread exists, yet the first poll still reads the miner. The
// posted settings stay unapplied, which the single client shows, and no snapshot follows the
// identity event because the poll is cut short.
TEST_F(ServiceLoop, StopBeforeStartStillPollsOnceAndSetsUpThePollJobButWritesNothing) {
    auto service = make_service(settings_with());
    service->post(ApplySettings{settings_with()});
    service->request_stop();
    service->start();
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(stats_queries(), 1u);
    EXPECT_EQ(service->TEST_state().scheduler.size(), 1u);
    EXPECT_EQ(clients_built(), 1u);
    // The poll reads, and ends at its first write (the clock), which never reaches the miner.
    EXPECT_THAT(event_names(), ElementsAre("identity"));
    for (const auto& call : client(0)->calls()) EXPECT_FALSE(call.name.starts_with("set_")) << call.name;
    EXPECT_THAT(log.lines(), Contains("DEBUG debug miner exchange stopped: the service is stopping"));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

TEST_F(ServiceLoop, StopDuringACommandLetsTheDrainFinishThenNothingRuns) {
    auto service = make_service(settings_with());
    start(*service);
    on_make_client([&](const AppSettings& s) {
        // Requests the stop from the service thread itself, while the first of the two queued
        // updates is building its client.
        if (s.polling_interval == 11) service->request_stop();
    });
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 11; })});
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 12; })});
    // Moves the clock directly: the fixture's advance() would wait for the thread to return to its
    // clock wait, but this turn ends the thread.
    clock->advance(250ms);
    ASSERT_TRUE(service->wait_stopped(10s));
    // 5 is the client built with the service; 12 proves that the command behind the stopping one
    // was still drained. The update with 13, posted after the thread ended, builds nothing.
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 11, 12}));
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 13; })});
    clock->advance(60s);
    EXPECT_EQ(clients_built(), 3u);
    EXPECT_EQ(stats_queries(), 1u);
}

TEST_F(ServiceLoop, SettingsQueuedDuringAPollAreTakenAtTheNextTurn) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    start(*service);
    // The hook sits on the first client alone. Once the update replaces that client, later polls
    // no longer queue another one.
    client(0)->set_on_call([&](const test::MinerCall& call) {
        if (call.name == "query_stats")
            service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 7; })});
    });
    advance(5s);  // the poll runs and queues the update
    // The update was posted from inside the poll, so this turn ends with the old client and
    // interval still in place.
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
    // Drops the first poll's events, so that the failure's status event is the one event left to
    // check.
    take_events();
    on_make_client([](const AppSettings& s) {
        // Throws before the factory records the client, which is why 9 is missing from the
        // intervals checked below.
        if (s.polling_interval == 9) throw std::logic_error("no client for this record");
    });
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 9; })});
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 6; })});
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
    // The update ran at 0.25 s, so its 6 s interval puts the next poll at 6.25 s, exactly where
    // this step lands. The query count adds up both clients: one poll before the update and one
    // after.
    advance(6s);
    EXPECT_EQ(stats_queries(), 2u);
    EXPECT_THAT(event_names(), ElementsAre("snapshot"));
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

}  // namespace
}  // namespace quillmont
