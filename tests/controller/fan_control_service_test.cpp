/*
 * Drives FanControlService against fake miners and checks what it asks, writes, logs, notifies and
 * publishes. Many tests script a fake client and call TEST_poll_once or TEST_run_turn, which do
 * the service's work before they return; the loop tests and several end to end tests start the
 * real thread and move a manual clock. The services of a test share its event queue, notifier, log
 * and clock. Clients are numbered in the order they were built, and an applied settings record
 * builds another, so later replies are scripted on client(1) and up. Events stay queued until
 * taken, so tests take them between steps.
 */
#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/auto_client.hpp"
#include "api/errors.hpp"
#include "api/rest/rest_client.hpp"
#include "api/stock/stock_client.hpp"
#include "common/text.hpp"
#include "common/thread_name.hpp"
#include "controller/event_beeper.hpp"
#include "controller/event_payloads.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/presets.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"
#include "support/thread_tagged_log.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using test::expect_record;
using test::find_record;
using test::nano_identity;
using test::reading;
using test::ServiceFixture;
using test::settings_with;
using test::SettingsPtr;
using test::StockMinerEndToEnd;
using test::without_own_clock;

// ---- the loop --------------------------------------------------------------------------

using ServiceLoop = ServiceFixture;

// The interval is counted from the moment a poll returns, not from its start. With two seconds
// spent in each reading and an interval of 5 s, polls begin at 0, 7 and 14 s; counted from the
// start they would begin at 0, 5 and 10 s.
TEST_F(ServiceLoop, PollsAtOnceThenAnIntervalAfterEachPollReturned) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    // Every poll takes two seconds of the clock.
    client(0)->set_on_call([this](const test::MinerCall& call) {
        // The hook runs inside the miner call, so the clock moves while the poll is still in
        // progress, just as a slow miner would make it.
        if (call.name == "query_stats") clock->advance(2s);
    });
    start(*service);
    EXPECT_EQ(log.messages().front(), "controller service started");
    // The test has not moved the clock yet, so this query shows that the first poll does not wait
    // out an interval.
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
    // The clock jumps from 16 s to 76 s in one step. The overdue poll runs once and returns at 78
    // s, which puts the next one at 83 s; intervals that were missed are not made up.
    EXPECT_EQ(stats_queries(), 4u);
    advance(250ms);
    EXPECT_EQ(stats_queries(), 4u);

    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

// The name is read inside the miner call and so comes from the thread that really polls. It has 29
// characters and must come back uncut.
TEST_F(ServiceLoop, ThreadCarriesTheServiceNameAndASecondStartDoesNothing) {
    auto service = make_service(settings_with(), "fan-control-rack-01-long-name");
    std::promise<std::string> seen;
    client(0)->set_on_call([&](const test::MinerCall& call) {
        // A promise takes one value and throws on the second, so this hook also relies on there
        // being a single reading during the test.
        if (call.name == "query_stats") seen.set_value(current_thread_name());
    });
    start(*service);
    service->start();
    EXPECT_EQ(seen.get_future().get(), "fan-control-rack-01-long-name");
    EXPECT_EQ(service->name(), "fan-control-rack-01-long-name");
    // A second service thread would show up as a second waiter on the clock. Its absence can only
    // be observed for a while, here for 50 ms, and the single reading counted next supports it.
    EXPECT_FALSE(clock->wait_until_waiting(2, 50ms));
    EXPECT_EQ(stats_queries(), 1u);
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

// The thread is held inside a reading while the test uses the public operations. If one of them
// waited for the thread, the test would hang here, because the reading is released only after they
// have returned.
TEST_F(ServiceLoop, OperationsReturnAtOnceWhileTheThreadIsBlockedInAMinerCall) {
    auto service = make_service(settings_with());
    // The first promise tells the test that the thread is inside the call, the second lets it out
    // again. Without the first, the posts could come before the poll and the test would prove
    // nothing about a blocked thread.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    client(0)->set_on_call([&](const test::MinerCall& call) {
        if (call.name != "query_stats") return;
        entered.set_value();
        released.wait();  // a miner that does not answer
    });
    // Started directly and not waited for on the clock: the thread cannot get as far as waiting
    // while the hook holds it.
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
    // Nine commands were posted and none was taken. The autotune stop is the exception to waiting
    // in line: posting it raises its flag at once, so a running sweep need not wait for the queue.
    EXPECT_EQ(service->TEST_state().pending_commands, 9u);
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested);

    release.set_value();
    ASSERT_TRUE(service->wait_stopped(10s));
    // Stopped before the first turn: the queued commands never ran.
    EXPECT_EQ(clients_built(), 1u);
    // The stop was already requested when the reading came back, so the loop ended before it took
    // the queue. The commands are still there, and the one client is the one from construction.
    EXPECT_EQ(service->TEST_state().pending_commands, 9u);
    EXPECT_THAT(log.messages(), Not(Contains("settings updated")));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

// A stop requested before the start does not skip the first poll. The reading goes out and the
// identity is published, but the poll breaks off at its first write, so no snapshot follows and
// the queued settings are never applied.
TEST_F(ServiceLoop, StopBeforeStartStillPollsOnceAndSetsUpThePollJobButWritesNothing) {
    auto service = make_service(settings_with());
    service->post(ApplySettings{settings_with()});
    service->request_stop();
    service->start();
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(stats_queries(), 1u);
    // The one scheduled job is the poll; it is set up although no turn will run it.
    EXPECT_EQ(service->TEST_state().scheduler.size(), 1u);
    EXPECT_EQ(clients_built(), 1u);
    // The poll reads, and ends at its first write (the clock), which never reaches the miner.
    EXPECT_THAT(event_names(), ElementsAre("identity"));
    // The prefix catches the clock, fan and LED setters alike, so the check does not depend on
    // which of them the poll would have tried first.
    for (const auto& call : client(0)->calls()) EXPECT_FALSE(call.name.starts_with("set_")) << call.name;
    EXPECT_THAT(log.lines(), Contains("DEBUG debug miner exchange stopped: the service is stopping"));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

// The stop arrives in the middle of a command. The turn still empties its queue, so the interval
// 12 behind the interval 11 is applied, but a command posted after the thread has ended stays
// where it is.
TEST_F(ServiceLoop, StopDuringACommandLetsTheDrainFinishThenNothingRuns) {
    auto service = make_service(settings_with());
    start(*service);
    // This hook runs while the service builds a client, which is part of applying settings, so it
    // can act at an exact point of a command.
    on_make_client([&](const AppSettings& s) {
        if (s.polling_interval == 11) service->request_stop();
    });
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 11; })});
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 12; })});
    // The clock is moved directly, since the thread ends within this turn and will not come back
    // to wait on it.
    clock->advance(250ms);
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 11, 12}));
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 13; })});
    clock->advance(60s);
    // One client from construction and one for each of the two drained commands; the interval 13
    // built none.
    EXPECT_EQ(clients_built(), 3u);
    EXPECT_EQ(stats_queries(), 1u);
}

// A turn takes its commands before it polls. What the poll itself queues therefore waits for the
// next turn, 250 ms later, and the poll in progress keeps the client and settings it began with.
TEST_F(ServiceLoop, SettingsQueuedDuringAPollAreTakenAtTheNextTurn) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    start(*service);
    client(0)->set_on_call([&](const test::MinerCall& call) {
        if (call.name == "query_stats")
            service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 7; })});
    });
    advance(5s);  // the poll runs and queues the update
    EXPECT_EQ(clients_built(), 1u);
    // The poll has returned and the update is queued, yet the settings in force are still the old
    // ones.
    EXPECT_EQ(service->settings()->polling_interval, 5);
    advance(250ms);
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 7}));
    EXPECT_EQ(service->settings()->polling_interval, 7);
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

// An exception from one command must not end the thread or lose the commands behind it. It is
// logged as an error and published as a status, and then the queue goes on.
TEST_F(ServiceLoop, AFailingCommandIsReportedAndTheServiceGoesOn) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    start(*service);
    // The first poll's events are dropped here, so that the status of the failure is the one event
    // found later.
    take_events();
    // The exception comes from building the client, in the midst of applying the record with
    // interval 9. That interval is missing from the list of built clients below.
    on_make_client([](const AppSettings& s) {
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
    // The interval of 6 s counts from the command that succeeded. A lone snapshot with no identity
    // before it shows that the failed command did not cost the connection.
    advance(6s);
    EXPECT_EQ(stats_queries(), 2u);
    EXPECT_THAT(event_names(), ElementsAre("snapshot"));
    service->request_stop();
    ASSERT_TRUE(service->wait_stopped(10s));
}

// ---- commands, driven as the service thread --------------------------------------------

using ServiceCommands = ServiceFixture;

// While 20 is applied, its hook posts 40. That goes behind 30, and the same turn takes it too,
// because it works until the queue is empty and not just through the commands it found at its
// start. The first 5 is the client from construction.
TEST_F(ServiceCommands, RunInQueueOrderWithCommandsQueuedMeanwhileInTheSameDrain) {
    auto service = make_service(settings_with());
    on_make_client([&](const AppSettings& s) {
        if (s.polling_interval == 20)
            service->post(ApplySettings{settings_with([](AppSettings& x) { x.polling_interval = 40; })});
    });
    for (int interval : {10, 20, 30})
        service->post(ApplySettings{settings_with([&](AppSettings& s) { s.polling_interval = interval; })});
    service->TEST_run_turn();
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 10, 20, 30, 40}));
    EXPECT_EQ(service->settings()->polling_interval, 40);
    EXPECT_THAT(log.messages(), Contains("settings updated"));
    // Nothing was left in the queue: another turn builds no client.
    service->TEST_run_turn();
    // Five clients before and after the extra turn: no command was left over and none ran twice.
    EXPECT_EQ(clients_built(), 5u);
}

// Start, Start, Stop, as a user presses the buttons while the service thread waits: the
// stop is the last word, so neither start begins a sweep and no clock reaches the miner;
// a start pressed after it still does.
TEST_F(ServiceCommands, StopAutotuneSetsItsFlagAtOnceAndWithdrawsTheStartsPostedBeforeIt) {
    auto service = make_service(settings_with([](AppSettings& s) {
        without_own_clock(s);
        // One clock candidate, one temperature target and a minute each for settling and sampling
        // make the shortest sweep that can still reach its end.
        s.autotune_frequency_candidates = "432";
        s.autotune_temperature_targets = "80";
        s.autotune_settle_minutes = 1;
        s.autotune_sample_minutes = 1;
    }));
    start(*service);
    service->post(StartAutotune{});
    service->post(StartAutotune{});
    service->post(StopAutotune{});
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested);
    // Counts the log lines by their beginning, so the details of a started sweep do not matter.
    const auto sweeps_started = [&] {
        const auto messages = log.messages();
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.starts_with("autotune started"); });
    };
    // Each call empties the event queue, so a phase is returned once. The loop further down
    // collects the phases into one list for that reason.
    const auto autotune_phases = [&] {
        std::vector<std::string> phases;
        for (const ControllerEvent& e : take_events())
            if (e.name == "autotune") phases.push_back(e.payload["phase"]);
        return phases;
    };
    // Eight turns are two seconds of the clock, more than the three queued commands need. What has
    // not begun by now will not begin.
    for (int step = 0; step < 8; ++step) advance(250ms);
    EXPECT_EQ(service->TEST_state().pending_commands, 0u);
    EXPECT_EQ(sweeps_started(), 0);
    EXPECT_TRUE(autotune_phases().empty());
    EXPECT_EQ(client(0)->count("set_base_frequency"), 0u);
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested) << "the queued entry raised it again";

    service->post(StartAutotune{});
    std::vector<std::string> phases;
    // The bound is 720 turns of 250 ms, three minutes of the clock. A minute of settling and a
    // minute of sampling fit into it, and a sweep that hangs ends the loop instead of blocking the
    // test.
    for (int step = 0; step < 4 * 60 * 3 && (phases.empty() || phases.back() != "Complete"); ++step) {
        advance(250ms);
        for (const std::string& phase : autotune_phases()) phases.push_back(phase);
    }
    EXPECT_EQ(sweeps_started(), 1);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "Starting");
    EXPECT_EQ(phases.back(), "Complete");
    // The flag of the earlier stop was still up when this start was posted. A sweep that took it
    // as its own would have ended as Stopped.
    EXPECT_THAT(phases, Not(Contains("Stopped")));
    EXPECT_GE(client(0)->count("set_base_frequency"), 1u);
}

// The poll is first due at 5 s. The update at 4 s moves it to 9 s, even though the settings are
// the very same record; had the old schedule stayed, a poll would run one second after the
// command.
TEST_F(ServiceCommands, SettingsUpdateBuildsAClientAndRestartsTheInterval) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    // Sets up the poll job without starting the thread, so that turns can be run by hand at exact
    // times.
    service->TEST_reschedule();
    clock->advance(4s);
    // The same settings again: still a new client, and the poll moves to 5 s from now.
    service->post(ApplySettings{service->settings()});
    service->TEST_run_turn();
    EXPECT_EQ(clients_built(), 2u);
    // The poll is due 5 s after the command, not a moment earlier.
    clock->advance(4999ms);
    service->TEST_run_turn();
    // The clock stands at 8.999 s, well past the old due time and one millisecond short of the new
    // one.
    EXPECT_EQ(stats_queries(), 0u);
    clock->advance(1ms);
    service->TEST_run_turn();
    // The due poll reads through the client the update built; the old client is not asked again.
    EXPECT_EQ(client(1)->count("query_stats"), 1u);
    EXPECT_EQ(client(0)->count("query_stats"), 0u);
}

// An update may clear what the service remembers about the clock, but only if it changes what the
// clock depends on. The test first lets a poll build that memory, then applies one update that
// must keep it and one that must clear it.
TEST_F(ServiceCommands, ClockStateIsResetOnlyWhenTheRuleSaysSo) {
    auto service = make_service(settings_with([](AppSettings& s) { s.experimental_frequency_enabled = true; }));
    // A poll that applies the clock and, for the power error it reads, caps it.
    MinerStats power_error = reading();
    // The error code in the reading makes the power guard act in the same poll that applies the
    // clock: the cap lands at 424, 8 MHz below the base of 432 that the default settings ask for.
    power_error.power_error_code = 3;
    client(0)->stats.push(power_error);
    service->TEST_poll_once();
    // A reference into the service, so the checks after each turn see the current values and not
    // those of this moment.
    const ClockControlState& state = service->TEST_state().clock_control;
    ASSERT_TRUE(state.frequency_override_applied);
    ASSERT_EQ(state.power_guard_frequency_cap_mhz, 424);
    ASSERT_EQ(state.last_power_guard_at, clock->monotonic());
    // Only the power-guard step changes: nothing is reset.
    service->post(ApplySettings{settings_with([](AppSettings& s) {
        s.experimental_frequency_enabled = true;
        s.power_guard_step_mhz = 16;
    })});
    service->TEST_run_turn();
    EXPECT_TRUE(state.frequency_override_applied);
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424);

    // Another base frequency makes the applied clock stale. The override flag falls, so the clock
    // is sent again, and the cap goes with it because it was worked out from the old base.
    service->post(ApplySettings{settings_with([](AppSettings& s) {
        s.experimental_frequency_enabled = true;
        s.frequency_base_mhz = 448;
    })});
    service->TEST_run_turn();
    EXPECT_FALSE(state.frequency_override_applied);
    EXPECT_FALSE(state.power_guard_frequency_cap_mhz);
    // The time of the last power guard action outlives the reset. The clock has not moved in this
    // test, so it is still the present moment.
    EXPECT_EQ(state.last_power_guard_at, clock->monotonic());
}

// State that belongs to a miner must not carry over to another one: old share counters would be
// compared with strange totals, and a remembered fan request would keep the new miner from getting
// its own. An update that keeps the address has to leave all of it alone.
TEST_F(ServiceCommands, AnotherMinerAddressStartsOverAsNotYetConnected) {
    auto service = make_service(settings_with());
    service->TEST_poll_once();
    ASSERT_TRUE(service->TEST_state().connection.state().connected);
    // A poll of a warm miner with counters: the service keeps the counters and the fan it
    // asked for.
    auto remember = [&] {
        // The warm reading makes the service ask for a new fan speed, and the counters give it
        // baselines. The ASSERT lines make sure there is something to lose before the update is
        // applied.
        MinerStats counted = reading(80.0, 86.0);
        counted.accepted_shares = 10;
        counted.rejected_shares = 1;
        counted.found_blocks = 0;
        // Scripted on the newest client, since each applied record has replaced the one before.
        client(clients_built() - 1)->stats.push(counted);
        service->TEST_poll_once();
        ASSERT_EQ(service->TEST_state().mining_baselines.last_accepted_shares, 10);
        ASSERT_EQ(service->TEST_state().mining_baselines.last_found_blocks, 0);
        ASSERT_TRUE(service->TEST_state().fan_requests.last_requested_fan);
        ASSERT_TRUE(service->TEST_state().fan_requests.last_fan_commanded_at);
    };
    remember();

    // The same miner with another interval keeps everything.
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 9; })});
    service->TEST_run_turn();
    // Only the interval differs, so the connection and the counters go on, although the client was
    // replaced here as well.
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    EXPECT_EQ(service->TEST_state().mining_baselines.last_accepted_shares, 10);

    for (auto change : std::vector<std::function<void(AppSettings&)>>{[](AppSettings& s) { s.miner_ip = "127.0.0.2"; },
                                                                      [](AppSettings& s) {
                                                                          s.miner_ip = "127.0.0.2";
                                                                          s.port = 4029;
                                                                      }}) {
        // Connects to the miner in force, so that each round leaves a live connection and not one
        // already dropped.
        service->TEST_poll_once();
        ASSERT_TRUE(service->TEST_state().connection.state().connected);
        remember();
        service->post(ApplySettings{settings_with(change)});
        service->TEST_run_turn();
        EXPECT_FALSE(service->TEST_state().connection.state().connected);
        EXPECT_FALSE(service->TEST_state().connection.state().offline_alerted);
        EXPECT_FALSE(service->TEST_state().connection.state().connected_since);
        EXPECT_FALSE(service->TEST_state().mining_baselines.last_accepted_shares);
        EXPECT_FALSE(service->TEST_state().mining_baselines.last_found_blocks);
        EXPECT_FALSE(service->TEST_state().fan_requests.last_requested_fan);
        EXPECT_FALSE(service->TEST_state().fan_requests.last_fan_commanded_at);
    }
    // Leaving a miner is no outage: only the connections were told.
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected", "miner_connected"));
    // The next good poll connects to the new miner as after an outage.
    service->TEST_poll_once();
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    EXPECT_EQ(service->TEST_state().connection.state().connected_since, clock->now());
    // The identity is read at the first good poll of the new address and not when the settings are
    // applied.
    EXPECT_EQ(client(clients_built() - 1)->count("query_identity"), 1u);
    EXPECT_EQ(notifier->calls().back(),
              (test::Notification{"miner_connected", "Miner Connected", "Connected to 127.0.0.2:4029"}));
}

// ---- the poll as far as the loop needs it ----------------------------------------------

using ServicePoll = ServiceFixture;

// Without an address there is nothing to poll, which is a state of the settings and no failure. So
// it gives a status, but no log line, no notification, no missed poll and no step of the poll
// count.
TEST_F(ServicePoll, EmptyAddressOnlyPublishesDisconnected) {
    auto service = make_service(settings_with([](AppSettings& s) { s.miner_ip = ""; }));
    service->TEST_poll_once();
    EXPECT_TRUE(client(0)->calls().empty());
    const auto published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "status");
    EXPECT_EQ(published[0].payload["connection_state"], "Disconnected");
    EXPECT_EQ(published[0].payload["controller_state"], "Enter a miner IP address");
    EXPECT_EQ(service->TEST_state().poll_count, 0);
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(notifier->calls().empty());
    // The connection state equals a freshly made one: the poll ended before it touched it.
    EXPECT_EQ(service->TEST_state().connection.state(), ConnectionState{});
    EXPECT_EQ(published[0].payload["watchdog"], field_map(WatchdogStatus{}));
    EXPECT_EQ(service->TEST_state().watchdog.missed_polls(), 0);
}

// Two kinds of failure end a poll differently. The miner's own connection error gives Offline and
// a missed poll; any other exception gives Error. Both texts reach the status, the log and the
// notifier, and neither poll is counted.
TEST_F(ServicePoll, QueryFailuresEndThePollWithTheirStatus) {
    auto service = make_service(settings_with());
    // Queued failures are used up one per reading, in this order; after them the fake gives its
    // normal reading again, which the last poll needs.
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    client(0)->stats.push_throw(std::logic_error("parser bug"));
    service->TEST_poll_once();
    service->TEST_poll_once();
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
    EXPECT_FALSE(service->TEST_state().connection.state().connected);
    // Neither failure counted: the first good reading is the first poll.
    service->TEST_poll_once();
    EXPECT_EQ(snapshots().at(0).payload["poll_count"], 1);
}

// A failing poll would notify its owner. With a null notifier it must still run to its end and
// publish the status, so the exception here is chosen to take the path that notifies.
TEST_F(ServicePoll, WithoutANotifierNothingFails) {
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto fake = std::make_shared<test::FakeMinerClient>();
    fake->stats.push_throw(std::runtime_error("boom"));
    // The factory hands out the one fake the test scripted, however often the service asks for a
    // client.
    options.client_factory = [fake](const AppSettings&) { return fake; };
    FanControlService service(settings_with(), events, nullptr, options);
    EXPECT_NO_THROW(service.TEST_poll_once());
    EXPECT_EQ(take_events().at(0).payload["connection_state"], "Error");
}

// In place of a null notifier the service uses a sink that writes what it was given to the log at
// debug level. The notice of the first connection is the one notification of this run, so exactly
// one such line is expected.
TEST_F(ServicePoll, WithoutANotifierTheNullSinkLogsWhatItDropped) {
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto fake = std::make_shared<test::FakeMinerClient>();
    fake->stats.set_fallback(reading());
    options.client_factory = [fake](const AppSettings&) { return fake; };
    auto service = std::make_shared<FanControlService>(settings_with(), events, nullptr, options);
    start(*service);
    service->request_stop();
    // The stop was requested while the thread waits on the clock; moving the clock wakes it, so
    // that it can see the request and end.
    clock->advance(1s);
    ASSERT_TRUE(service->wait_stopped(10s));
    std::vector<LogRecord> dropped;
    for (const LogRecord& record : log.records())
        if (record.message.starts_with("notification skipped")) dropped.push_back(record);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].message, "notification skipped (miner_connected): Miner Connected");
    EXPECT_EQ(dropped[0].level, LogLevel::Debug);
}

// The per-chip balancer needs readings of the single chips, so with it switched on the query must
// ask for them as well as for the summary.
TEST_F(ServicePoll, ASuccessfulPollCountsAndPublishesASnapshotOfTheReading) {
    auto service = make_service(settings_with([](AppSettings& s) { s.per_chip_balancer_enabled = true; }));
    service->TEST_poll_once();
    EXPECT_EQ(client(0)->calls_named("query_stats").at(0).args,
              (Json{{"include_summary", true}, {"include_chip_stats", true}}));
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["poll_count"], 1);
    EXPECT_EQ(published[0].payload["stats"]["chip_temp_max"], 68.0);
}

// ---- publishing ------------------------------------------------------------------------

using ServicePublishing = ServiceFixture;

// The order of the keys is part of what is compared. It is the order in which the payload was
// filled, not the alphabet.
std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

// Three polls publish four events: the identity and three snapshots. The queue holds three, so the
// identity, as the oldest, is gone and the snapshots 1 to 3 remain.
TEST_F(ServicePublishing, AFullQueueLosesExactlyItsOldestEvent) {
    // The queue has to be replaced before the service is built, because the service is given it at
    // construction.
    events = std::make_shared<EventQueue>(3);
    auto service = make_service(settings_with());
    // The first poll publishes the identity and a snapshot, each later one a snapshot.
    for (int poll = 0; poll < 3; ++poll) service->TEST_poll_once();
    const auto published = take_events();
    ASSERT_EQ(published.size(), 3u);
    for (std::size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(published[i].name, "snapshot");
        EXPECT_EQ(published[i].payload["poll_count"], static_cast<int>(i) + 1);
    }
}

// A snapshot has a fixed shape. A value the miner did not give is present with null, so a reader
// can rely on the key being there, and the sizes checked here change when a field is added.
TEST_F(ServicePublishing, SnapshotCarriesTwelveKeysInOrderWithNullForAbsentValues) {
    auto service = make_service(settings_with(without_own_clock));
    service->TEST_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    const Json& payload = published[0].payload;
    EXPECT_EQ(keys_of(payload),
              (std::vector<std::string>{"device", "connection_state", "controller_state", "last_fan_command",
                                        "last_update_time", "stats", "power_guard", "session", "poll_count", "decision",
                                        "autotune", "watchdog"}));
    EXPECT_EQ(payload["device"].size(), 13u);
    // The fake miner answers the identity read with an empty identity.
    EXPECT_EQ(payload["device"], device_of(MinerIdentity{}));
    EXPECT_EQ(payload["connection_state"], "Connected");
    EXPECT_EQ(payload["last_fan_command"], "None");
    EXPECT_EQ(payload["last_update_time"], format_update_time(clock->now()));
    EXPECT_EQ(payload["stats"].size(), 44u);
    EXPECT_EQ(payload["stats"]["display_hashrate_ths"], 6.1);
    // The normal reading has no exhaust temperature, which makes it the example of a null in a
    // full map.
    EXPECT_TRUE(payload["stats"]["exhaust_temperature"].is_null());
    EXPECT_EQ(payload["power_guard"], (Json{{"enabled", true}, {"frequency_cap_mhz", nullptr}, {"last_reason", ""}}));
    EXPECT_EQ(payload["session"].size(), 13u);
    EXPECT_EQ(payload["decision"].size(), 13u);
    // The state is carried twice, at the top and within the decision, and the two must agree.
    EXPECT_EQ(payload["controller_state"], payload["decision"]["state"]);
    EXPECT_EQ(payload["autotune"], field_map(AutoTuneRuntime{}));
    EXPECT_EQ(payload["watchdog"], field_map(service->TEST_state().watchdog.last_status()));
}

// With deferred statistics a snapshot carries a small statistics map for the row of a list, and a
// pointer to the full reading. complete_snapshot turns such an event into the one a single miner's
// service would have published.
TEST_F(ServicePublishing, AFleetChildDefersTheStatisticsMapButNothingElse) {
    auto service = make_service(settings_with(without_own_clock), "fan-control-m1", /*defer_statistics=*/true);
    service->TEST_poll_once();  // connected: the identity, then a snapshot
    std::vector<ControllerEvent> published;
    for (ControllerEvent& e : take_events()) {
        if (e.name == "snapshot")
            published.push_back(std::move(e));
        else
            EXPECT_EQ(e.deferred_stats, nullptr) << e.name << ": only snapshots are deferred";
    }
    ASSERT_EQ(published.size(), 1u);
    ControllerEvent& event = published[0];
    ASSERT_NE(event.deferred_stats, nullptr);
    // The short map is in the payload itself, so a row can be drawn without completing the event.
    EXPECT_EQ(event.payload["stats"], row_stats_payload(reading()));
    EXPECT_EQ(event.payload["poll_count"], 1);

    const ControllerEvent complete = complete_snapshot(event);
    EXPECT_EQ(complete.payload["stats"], stats_payload(reading()));
    // The statistics are taken out of both payloads and the rest compared, which shows that
    // completing an event changes that one key. The key list that follows shows that it also keeps
    // its place in the order.
    Json rest = complete.payload, deferred_rest = event.payload;
    rest.erase("stats");
    deferred_rest.erase("stats");
    EXPECT_EQ(rest, deferred_rest);
    EXPECT_EQ(keys_of(complete.payload),
              (std::vector<std::string>{"device", "connection_state", "controller_state", "last_fan_command",
                                        "last_update_time", "stats", "power_guard", "session", "poll_count", "decision",
                                        "autotune", "watchdog"}));
}

// The first poll fails and gives a status, the second connects and gives the identity and a
// snapshot. A status has no statistics and no decision, because a failed poll has none; an
// identity is just the device map.
TEST_F(ServicePublishing, StatusAndIdentityCarryOnlyTheirKeys) {
    auto service = make_service(settings_with());
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    service->TEST_poll_once();  // offline: a status
    service->TEST_poll_once();  // connected: the identity, then a snapshot
    const auto published = take_events();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].name, "status");
    EXPECT_EQ(keys_of(published[0].payload), (std::vector<std::string>{"device", "connection_state", "controller_state",
                                                                       "last_update_time", "autotune", "watchdog"}));
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    EXPECT_EQ(published[0].payload["controller_state"], "timed out");
    EXPECT_EQ(published[1].name, "identity");
    EXPECT_EQ(published[1].payload, device_of(MinerIdentity{}));
    EXPECT_EQ(published[1].payload.size(), 13u);
    EXPECT_EQ(published[2].name, "snapshot");
}

// A reader may take an event long after it was queued. Both snapshots stay in the queue here while
// the state behind them is changed, so a payload that shared data with the service would show the
// new values in the first one.
TEST_F(ServicePublishing, APublishedPayloadNeverChangesAfterwards) {
    auto service = make_service(settings_with(without_own_clock));
    service->TEST_poll_once();
    // Changes the service's state directly, in fields that both snapshots show: the last fan
    // command, the autotune message, the frequency cap and the device.
    service->TEST_seed([](auto& s) {
        s.last_fan_command = "fan 60%";
        s.autotune.message = "Settling";
        s.clock_control.power_guard_frequency_cap_mhz = 400;
        s.device_identity = MinerIdentity{};
        s.device_identity->product = "Vuzizo Nano3s";
    });
    service->TEST_poll_once();
    // Taken only after the second poll. Taken earlier, the first payload would have left the queue
    // before the change and the test would show nothing.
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

// ---- connection and outages ------------------------------------------------------------

// The lines a person reads: everything above debug level.
std::vector<std::string> visible_lines(const test::ScopedLogCapture& log) {
    std::vector<std::string> out;
    for (const LogRecord& r : log.records())
        if (r.level != LogLevel::Debug) out.push_back(r.message);
    return out;
}

using ServiceConnection = ServiceFixture;

// Disconnected means that a connection was lost, so a miner that never answered gives no such
// notice. Offline is told once, while the log line and the status come with each failed poll.
TEST_F(ServiceConnection, ANeverConnectedMinerIsToldOfflineOnceAndNeverDisconnected) {
    auto service = make_service(settings_with());
    // A fallback error, unlike a queued one, is not used up: each reading fails until it is
    // replaced.
    client(0)->stats.set_fallback_error(std::make_exception_ptr(VuzizoConnectionError("timed out")));
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(notifier->calls(), (std::vector<test::Notification>{{"miner_offline", "Miner Offline", "timed out"}}));
    EXPECT_THAT(log.messages(), ElementsAre("miner offline: timed out", "miner offline: timed out"));
    expect_record(log, "miner offline: timed out", LogLevel::Warning, "warning");
    const auto published = take_events();
    ASSERT_EQ(published.size(), 2u);
    for (const ControllerEvent& e : published) {
        EXPECT_EQ(e.name, "status");
        EXPECT_EQ(e.payload["connection_state"], "Offline");
        EXPECT_EQ(e.payload["controller_state"], "timed out");
    }
    // The missed polls go on counting although the owner is not told again.
    EXPECT_EQ(published[1].payload["watchdog"]["missed_polls"], 2);
    EXPECT_EQ(client(0)->count("query_identity"), 0u);
    // Read in order: not connected, offline already told, no time of connection, no warm-up
    // running, no ready hashrate seen. The second value is what holds back a repeated notice.
    EXPECT_EQ(service->TEST_state().connection.state(),
              (ConnectionState{false, true, std::nullopt, std::nullopt, false}));
}

// The life of a connection from the first reading through an outage to the recovery. Both notices
// of the outage go out at the first failed poll; the second adds only its log line and status.
TEST_F(ServiceConnection, ALostMinerIsDisconnectedThenOfflineAndReadAfreshAtRecovery) {
    auto service = make_service(settings_with());
    client(0)->identity.push(nano_identity());
    service->TEST_poll_once();
    EXPECT_THAT(event_names(), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{{"miner_connected", "Miner Connected", "Connected to 127.0.0.1:4028"}}));

    client(0)->stats.push_throw(VuzizoConnectionError("connection refused"));
    client(0)->stats.push_throw(VuzizoConnectionError("connection refused"));
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{{"miner_connected", "Miner Connected", "Connected to 127.0.0.1:4028"},
                                               {"miner_disconnected", "Miner Disconnected", "connection refused"},
                                               {"miner_offline", "Miner Offline", "connection refused"}}));
    std::vector<ControllerEvent> published = take_events();
    ASSERT_EQ(published.size(), 2u);
    for (const ControllerEvent& e : published) {
        EXPECT_EQ(e.name, "status");
        EXPECT_EQ(e.payload["connection_state"], "Offline");
        // The outage keeps the device of the last identity read.
        EXPECT_EQ(e.payload["device"], device_payload(identify_vuzizo_device(nano_identity()), nano_identity()));
    }

    clock->advance(10s);
    // The miner comes back with other firmware. If the identity were kept from the connection
    // before, the new version would not appear in the event or the snapshot.
    client(0)->identity.push(nano_identity("25060101_0badf00"));
    service->TEST_poll_once();
    EXPECT_EQ(client(0)->count("query_identity"), 2u);
    published = take_events();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].name, "identity");
    EXPECT_EQ(published[0].payload["firmware_version"], "25060101_0badf00");
    EXPECT_EQ(published[1].name, "snapshot");
    EXPECT_EQ(published[1].payload["device"]["firmware_version"], "25060101_0badf00");
    EXPECT_EQ(notifier->events().back(), "miner_connected");
    // The connection time is that of the recovery, 10 s after the first connection, and not the
    // old one.
    EXPECT_EQ(service->TEST_state().connection.state().connected_since, clock->now());

    // Everything up to the firmware is the same in both lines, so only the version and the closing
    // bracket are added where the text is used.
    const std::string detected = "detected miner: " + identify_vuzizo_device(nano_identity()).display_name +
                                 " (PROD=Vuzizo Nano3s, MODEL=Nano3s, HWTYPE=N_MM1v1_X1, FW=";
    EXPECT_THAT(visible_lines(log),
                ElementsAre(detected + "25021401_56abae7)", "miner connected", "hashrate warm-up complete",
                            "Set base frequency to 432 MHz (experimental)", "miner offline: connection refused",
                            "miner offline: connection refused", detected + "25060101_0badf00)", "miner connected",
                            "hashrate warm-up complete",
                            // A new connection applies the clock afresh.
                            "Set base frequency to 432 MHz (experimental)"));
    expect_record(log, "miner connected", LogLevel::Info, "normal");
    expect_record(log, detected + "25021401_56abae7)", LogLevel::Info, "normal");
}

// Notes how many events were queued when each notification went out, to see the order of
// notifications and events within one poll.
class QueueWatchingNotifier final : public NotificationSink {
public:
    explicit QueueWatchingNotifier(std::shared_ptr<EventQueue> events) : events_(std::move(events)) {}
    bool notify(const std::string& event, const std::string&, const std::string&) override {
        // Called in the middle of a poll, so the size of the queue tells which events were
        // published before this notification. The test reads the order from these numbers.
        seen.emplace_back(event, events_->size());
        return true;
    }
    std::vector<std::pair<std::string, std::size_t>> seen;

private:
    // Must be the same queue that the service publishes to, otherwise the sizes would say nothing.
    std::shared_ptr<EventQueue> events_;
};

// In the connecting poll the identity is queued first, so the notice sees one event and the
// snapshot comes after it. In the failing poll both notices see an empty queue, and the status is
// the one event there afterwards.
TEST_F(ServiceConnection, WithinOnePollTheIdentityComesFirstAndTheStatusLast) {
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto fake = std::make_shared<test::FakeMinerClient>();
    fake->stats.push(reading());
    fake->stats.push_throw(VuzizoConnectionError("timed out"));
    options.client_factory = [fake](const AppSettings&) { return fake; };
    auto watching = std::make_shared<QueueWatchingNotifier>(events);
    FanControlService service(settings_with(), events, watching, options);
    service.TEST_poll_once();
    // The queue is emptied so that the next notices start counting at zero; the two events of the
    // first poll would otherwise hide the order.
    take_events();
    service.TEST_poll_once();
    using Seen = std::pair<std::string, std::size_t>;
    // The identity is queued before the connection notice, the snapshot after it; both
    // outage notices go out before the status.
    EXPECT_EQ(watching->seen,
              (std::vector<Seen>{{"miner_connected", 1}, {"miner_disconnected", 0}, {"miner_offline", 0}}));
    EXPECT_EQ(events->size(), 1u);
}

// The reading has proved that the miner answers, so a failed identity read costs only the
// identity. The connection is recorded and told, the snapshot is published, and the device falls
// back to that of an unknown miner.
TEST_F(ServiceConnection, AFailedIdentityReadStillRecordsTheConnection) {
    auto service = make_service(settings_with());
    // Known from the connection before an outage: a failed read at the new one forgets it.
    client(0)->identity.push(nano_identity());
    service->TEST_poll_once();
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    service->TEST_poll_once();
    {
        const auto earlier = take_events();
        ASSERT_FALSE(earlier.empty());
        ASSERT_EQ(earlier.back().name, "status");
        ASSERT_EQ(earlier.back().payload["device"], device_of(nano_identity()));
        // Guards the test itself: if a known and an unknown device looked alike, the later checks
        // would pass without the old identity having been forgotten.
        ASSERT_NE(earlier.back().payload["device"], device_of(std::nullopt));
    }
    // Remembers how many notices were sent so far, so that only those of the new connection are
    // compared at the end.
    const std::size_t notified_before = notifier->events().size();

    client(0)->identity.push_throw(VuzizoMalformedResponse("no VERSION section"));
    service->TEST_poll_once();

    const auto published = take_events();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].name, "identity");
    EXPECT_EQ(published[0].payload, device_of(std::nullopt));
    EXPECT_EQ(published[1].payload["device"], device_of(std::nullopt));
    EXPECT_EQ(published[0].payload["display_name"], "Vuzizo Miner");
    EXPECT_TRUE(published[0].payload["product"].is_null());
    EXPECT_EQ(published[1].name, "snapshot");
    expect_record(log, "device identity detection failed: no VERSION section", LogLevel::Warning, "warning");
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    const std::vector<std::string> notified = notifier->events();
    EXPECT_THAT(std::vector<std::string>(notified.begin() + static_cast<std::ptrdiff_t>(notified_before),
                                         notified.end()),
                ElementsAre("miner_connected"));
    // Of the three polls the outage is not counted, which makes this the second.
    EXPECT_EQ(published[1].payload["poll_count"], 2);
}

// A miner that has just connected may have restarted and lost its clock setting. The service
// forgets that it applied one, and forgets the cap and its reason, while the chip targets stay.
// The warm-up starts with the length of the startup guard, 7 minutes here.
TEST_F(ServiceConnection, ANewConnectionAppliesTheClockAfreshAndOpensItsWarmup) {
    auto service = make_service(settings_with([](AppSettings& s) {
        without_own_clock(s);
        s.startup_guard_minutes = 7;
    }));
    MinerStats warming = reading();
    // Below the ready level, so that the warm-up stays open. With the normal hashrate the first
    // poll would close it at once and there would be no end time to check.
    warming.hashrate_ths = 1.0;
    client(0)->stats.set_fallback(warming);
    auto remember_clock = [&] {
        // Fills in what an earlier connection would have left behind. It is done before the first
        // poll, and again before the second to show that a running connection keeps the same
        // values.
        service->TEST_seed([](auto& s) {
            ClockControlState& state = s.clock_control;
            state.frequency_override_applied = true;
            state.applied_frequency_base_mhz = 440;
            state.power_guard_frequency_cap_mhz = 420;
            state.last_power_guard_reason = "rail sag";
            state.last_chip_frequency_targets = {{{0, 1}, 436}};
        });
    };
    remember_clock();
    service->TEST_poll_once();
    const ClockControlState& state = service->TEST_state().clock_control;
    EXPECT_FALSE(state.frequency_override_applied);
    EXPECT_FALSE(state.applied_frequency_base_mhz);
    {
        const auto published = snapshots();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].payload["power_guard"]["frequency_cap_mhz"], nullptr);
        EXPECT_EQ(published[0].payload["power_guard"]["last_reason"], "");
    }
    EXPECT_EQ(state.last_chip_frequency_targets, (std::map<ChipAddress, int>{{{0, 1}, 436}}));
    EXPECT_EQ(service->TEST_state().connection.state(),
              (ConnectionState{true, false, clock->now(), clock->now() + 7min, false}));

    // A running connection keeps all of it.
    remember_clock();
    clock->advance(5s);
    service->TEST_poll_once();
    EXPECT_TRUE(state.frequency_override_applied);
    {
        const auto published = snapshots();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].payload["power_guard"]["frequency_cap_mhz"], 420);
        EXPECT_EQ(published[0].payload["power_guard"]["last_reason"], "rail sag");
    }
    // The clock moved 5 s and the time of connection did not, so the second poll did not count as
    // a new one.
    EXPECT_EQ(service->TEST_state().connection.state().connected_since, clock->now() - 5s);
    EXPECT_EQ(client(0)->count("query_identity"), 1u);
}

// The guard speaks at the third missed poll and is then quiet until its message changes. With the
// watchdog on, the message is the error, so going from timed out to refused gives a second line;
// with it off the message stays the same and so does the count of lines.
TEST_F(ServiceConnection, OfflineGuardLineAtTheLimitThenOnlyWhenTheMessageChanges) {
    struct Case {
        bool watchdog_enabled;
        std::vector<std::string> guard_lines;
    };
    const Case cases[] = {
        {true, {"safety watchdog offline guard: timed out", "safety watchdog offline guard: refused"}},
        // Switched off, the watchdog still counts and always says the same.
        {false, {"safety watchdog offline guard: Safety watchdog disabled"}},
    };
    for (const Case& c : cases) {
        // Opened inside the loop, so each case sees only the lines of its own service.
        test::ScopedLogCapture seen;
        auto service = make_service(settings_with([&](AppSettings& s) {
            s.watchdog_missed_polls_limit = 3;
            s.safety_watchdog_enabled = c.watchdog_enabled;
        }));
        auto fake = client(clients_built() - 1);
        std::vector<std::size_t> guard_lines_after;
        // The counts after the six polls are 0, 0, 1, 1, 2, 2 with the watchdog on and 0, 0, 1, 1,
        // 1, 1 with it off.
        for (const char* error : {"timed out", "timed out", "timed out", "timed out", "refused", "refused"}) {
            fake->stats.push_throw(VuzizoConnectionError(error));
            service->TEST_poll_once();
            std::size_t count = 0;
            for (const LogRecord& r : seen.records())
                if (r.message.rfind("safety watchdog offline guard: ", 0) == 0) {
                    ++count;
                    EXPECT_EQ(r.level, LogLevel::Error);
                    EXPECT_EQ(r.category, "error");
                }
            guard_lines_after.push_back(count);
        }
        std::vector<std::string> lines;
        for (const std::string& m : seen.messages())
            if (m.rfind("safety watchdog offline guard: ", 0) == 0) lines.push_back(m);
        EXPECT_EQ(lines, c.guard_lines);
        // Nothing before the third missed poll.
        EXPECT_EQ(guard_lines_after[1], 0u);
        EXPECT_EQ(guard_lines_after[2], 1u);
        EXPECT_EQ(guard_lines_after[3], 1u);
        // The stage keeps the last message it told; comparing a new one with it is what holds back
        // repeats.
        EXPECT_EQ(service->TEST_state().safety.last_watchdog_alert(),
                  c.watchdog_enabled ? "refused" : "Safety watchdog disabled");
    }
}

// An exception that is not the miner's connection error says nothing about the miner. The
// connection state and the missed polls must stay as they were, whether it strikes during an
// outage or during a running connection.
TEST_F(ServiceConnection, AFailureThatIsNotTheMinersTakesTheErrorPathAndMovesNothing) {
    auto service = make_service(settings_with());
    service->TEST_poll_once();
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    service->TEST_poll_once();
    // A copy and not a reference, as it is compared with the state after the next failure.
    const ConnectionState outage = service->TEST_state().connection.state();
    take_events();
    const auto notified = notifier->calls().size();

    client(0)->stats.push_throw(std::runtime_error("parser bug"));
    service->TEST_poll_once();
    EXPECT_EQ(service->TEST_state().connection.state(), outage);
    EXPECT_EQ(service->TEST_state().watchdog.missed_polls(), 1);
    const auto published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["connection_state"], "Error");
    EXPECT_EQ(published[0].payload["controller_state"], "parser bug");
    ASSERT_EQ(notifier->calls().size(), notified + 1);
    EXPECT_EQ(notifier->calls().back(), (test::Notification{"controller_errors", "Controller Error", "parser bug"}));
    const std::optional<LogRecord> line = find_record(log, "controller error: parser bug");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, LogLevel::Error);
    EXPECT_EQ(line->category, "error");
    // The record has an error text besides the message, so the cause of an unexpected failure can
    // be found in the log.
    ASSERT_TRUE(line->error_text);
    EXPECT_THAT(*line->error_text, ::testing::HasSubstr("parser bug"));

    // From a running connection the same failure leaves it running: no new identity read.
    service->TEST_poll_once();
    // Neither failure counted as a poll.
    EXPECT_EQ(snapshots().back().payload["poll_count"], 2);
    client(0)->stats.push_throw(std::runtime_error("parser bug"));
    service->TEST_poll_once();
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    service->TEST_poll_once();
    // Two identity reads, for the first connection and for the return from the outage. A third
    // would mean that the later failure had broken the connection.
    EXPECT_EQ(client(0)->count("query_identity"), 2u);
}

// The line quotes text the miner sent, so it must stay one readable line whatever that text holds.
// The cases go from a full identity through empty and absent fields to one with control
// characters.
TEST_F(ServiceConnection, TheDetectedMinerLineShowsWhatTheMinerSentWithoutControlCharacters) {
    struct Case {
        const char* name;
        MinerIdentity identity;
        std::string fields;
    };
    // Empty text counts as absent and is shown as two dashes. The firmware is the exception: with
    // no firmware version the build version takes its place, hence FW=B25.
    MinerIdentity sparse;
    sparse.product = "";
    sparse.firmware_version = "";
    sparse.build_version = "B25";
    MinerIdentity forged = nano_identity();
    forged.product = "Nano\n2026-12-18 14:00:00 ERROR forged";
    forged.model = "\x1b[2J\x1b[31mred";
    // Ten bytes with the length given, as the literal holds a NUL. The last five are two line
    // separators outside ASCII, U+0085 and U+2028 in UTF-8, which a check of single bytes below
    // 0x20 would let through.
    forged.hardware_type = std::string("N\0X\t1\xc2\x85\xe2\x80\xa8", 10);
    const Case cases[] = {
        {"full", nano_identity(), "(PROD=Vuzizo Nano3s, MODEL=Nano3s, HWTYPE=N_MM1v1_X1, FW=25021401_56abae7)"},
        {"sparse", sparse, "(PROD=--, MODEL=--, HWTYPE=--, FW=B25)"},
        {"empty", MinerIdentity{}, "(PROD=--, MODEL=--, HWTYPE=--, FW=--)"},
        {"forged", forged,
         "(PROD=Nano\\n2026-12-18 14:00:00 ERROR forged, MODEL=\\x1b[2J\\x1b[31mred, "
         "HWTYPE=N\\x00X\\t1\\x85\\u2028, FW=25021401_56abae7)"},
    };
    for (const Case& c : cases) {
        test::ScopedLogCapture seen;
        auto service = make_service(settings_with());
        client(clients_built() - 1)->identity.push(c.identity);
        service->TEST_poll_once();  // a new connection reads the identity
        std::vector<std::string> lines;
        for (const std::string& line : seen.messages())
            if (line.rfind("detected miner: ", 0) == 0) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0],
                  "detected miner: " + escape_control_characters(identify_vuzizo_device(c.identity).display_name) +
                      " " + c.fields)
            << c.name;
        const auto published = take_events();
        ASSERT_FALSE(published.empty()) << c.name;
        EXPECT_EQ(published[0].name, "identity") << c.name;
        EXPECT_EQ(published[0].payload, device_of(c.identity)) << c.name;
    }
}

// ---- warm-up ---------------------------------------------------------------------------

using ServiceWarmup = ServiceFixture;

// The six readings are low, high, high, low, low, high against a ready level of 5 TH/s. The first
// opens the warm-up, the second closes it, the fourth opens it again, the fifth changes nothing
// and the last closes it for the second time.
TEST_F(ServiceWarmup, ClosedByTheFirstReadyReadingAndReopenedOnceByADrop) {
    auto service = make_service(settings_with([](AppSettings& s) {
        without_own_clock(s);
        s.hashrate_ready_ths = 5.0;
        s.startup_guard_minutes = 5;
    }));
    MinerStats low = reading();
    low.hashrate_ths = 3.0;
    const MinerStats high = reading();
    for (const MinerStats& stats : {low, high, high, low, low, high}) client(0)->stats.push(stats);
    auto completions = [&] {
        std::size_t n = 0;
        // The comparison adds one for a match and zero otherwise.
        for (const std::string& m : log.messages()) n += m == "hashrate warm-up complete";
        return n;
    };
    const ConnectionState& state = service->TEST_state().connection.state();

    service->TEST_poll_once();
    const WallTime connected_at = clock->now();
    EXPECT_EQ(state.warmup_until, connected_at + 5min);
    EXPECT_EQ(completions(), 0u);
    clock->advance(1min);
    service->TEST_poll_once();
    EXPECT_EQ(completions(), 1u);
    EXPECT_FALSE(state.warmup_until);
    EXPECT_TRUE(state.hashrate_ready_seen);
    expect_record(log, "hashrate warm-up complete", LogLevel::Info, "normal");
    service->TEST_poll_once();
    EXPECT_EQ(completions(), 1u);

    // Makes the clock look applied, so that the drop has something to clear. Only the flag falls,
    // which has the clock sent again; the value of 440 is kept.
    service->TEST_seed([](auto& s) {
        s.clock_control.frequency_override_applied = true;
        s.clock_control.applied_frequency_base_mhz = 440;
    });
    clock->advance(10min);
    service->TEST_poll_once();
    const std::string dropped = "hashrate dropped below 5.000 TH/s; entering startup guard";
    expect_record(log, dropped, LogLevel::Warning, "warning");
    // The reopened warm-up runs its full five minutes from the drop and not from the connection,
    // which is 11 minutes old by now.
    EXPECT_EQ(state.warmup_until, clock->now() + 5min);
    EXPECT_FALSE(state.hashrate_ready_seen);
    EXPECT_FALSE(service->TEST_state().clock_control.frequency_override_applied);
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, 440);

    const WallTime reopened_until = *state.warmup_until;
    clock->advance(1min);
    service->TEST_poll_once();
    // A minute later the hashrate is still low and the end has not moved. If each low reading
    // pushed it on, the guard would not end while the hashrate stayed low.
    EXPECT_EQ(state.warmup_until, reopened_until);
    service->TEST_poll_once();
    EXPECT_EQ(completions(), 2u);
    EXPECT_FALSE(state.warmup_until);
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), dropped), 1);
    // A drop of the hashrate is no new connection; its start time survives both warm-ups.
    EXPECT_EQ(state.connected_since, connected_at);
}

// Warm-up waits for a hashrate to reach a level. With a level of zero there is nothing to wait
// for, and with no hashrate in the reading there is nothing to compare, so both count as ready.
// Otherwise such a miner would sit in the startup guard for no reason.
TEST_F(ServiceWarmup, WithoutAReadyLevelOrAHashrateTheFirstReadingCompletesIt) {
    struct Case {
        double ready_ths;
        std::optional<double> hashrate_ths;
    };
    for (const Case& c : {Case{0.0, 1.0}, Case{5.0, std::nullopt}}) {
        test::ScopedLogCapture seen;
        auto service = make_service(settings_with([&](AppSettings& s) {
            without_own_clock(s);
            s.hashrate_ready_ths = c.ready_ths;
        }));
        MinerStats stats = reading();
        stats.hashrate_ths = c.hashrate_ths;
        client(clients_built() - 1)->stats.set_fallback(stats);
        service->TEST_poll_once();
        EXPECT_THAT(seen.messages(), Contains("hashrate warm-up complete"));
        EXPECT_FALSE(service->TEST_state().connection.state().warmup_until);
        // The same rule asked directly, so a failure shows whether the rule or the warm-up built
        // on it is at fault.
        EXPECT_TRUE(_hashrate_ready(stats, *service->settings()));
    }
}

// ---- the debug line --------------------------------------------------------------------

TEST(PollDebugCadence, TheFirstThreePollsThenAboutOneLinePerThirtySeconds) {
    // The second number is how many polls make up about 30 s: 30 divided by the interval, rounded,
    // and at least 1. Halves go to the even neighbour: 12 s gives 2.5 and so 2, while 20 s gives
    // 1.5 and also 2. An interval of 3600 s would round to 0 and is held at 1.
    const std::pair<int, std::int64_t> every[] = {{1, 30}, {2, 15}, {3, 10}, {4, 8},   {5, 6},  {6, 5},
                                                  {7, 4},  {8, 4},  {10, 3}, {12, 2},  {15, 2}, {20, 2},
                                                  {25, 1}, {30, 1}, {45, 1}, {3600, 1}};
    for (const auto& [interval, n] : every) {
        std::vector<std::int64_t> due;
        // Going to 3n + 4 covers three multiples of n and a little beyond, for each n in the
        // table.
        for (std::int64_t poll = 1; poll <= 3 * n + 4; ++poll)
            if (poll_debug_line_due(poll, interval)) due.push_back(poll);
        std::vector<std::int64_t> expected = {1, 2, 3};
        for (std::int64_t poll = 4; poll <= 3 * n + 4; ++poll)
            if (poll % n == 0) expected.push_back(poll);
        EXPECT_EQ(due, expected) << "polling_interval " << interval;
    }
}

using ServicePollDebug = ServiceFixture;

TEST_F(ServicePollDebug, TheLineShowsTheReadingWithDashesForWhatIsMissing) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    // The live hashrate is shown in preference to the other one, 6.123 and not 6.000. The hash
    // error prints as 0.512 because the stored value closest to 0.5125 lies slightly below it.
    MinerStats full(71.44, 78.0);
    full.fan_percent = 46;
    full.hashrate_ths = 6.0;
    full.hashrate_live_ths = 6.1234;
    full.hash_error_percent = 0.5125;
    const MinerStats bare(62.0, 68.05);
    client(0)->stats.push(full);
    client(0)->stats.push(bare);
    for (int i = 0; i < 13; ++i) service->TEST_poll_once();
    std::vector<std::string> lines;
    for (const LogRecord& r : log.records())
        if (r.level == LogLevel::Debug) {
            EXPECT_EQ(r.category, "debug");
            lines.push_back(r.message);
        }
    EXPECT_THAT(lines, ElementsAre("poll 1: TAvg 71.4 C, TMax 78.0 C, fan 46%, hashrate 6.123 TH/s, DH 0.512%",
                                   "poll 2: TAvg 62.0 C, TMax 68.0 C, fan --%, hashrate -- TH/s, DH --%",
                                   "poll 3: TAvg 62.0 C, TMax 68.0 C, fan 40%, hashrate 6.100 TH/s, DH --%",
                                   "poll 6: TAvg 62.0 C, TMax 68.0 C, fan 40%, hashrate 6.100 TH/s, DH --%",
                                   "poll 12: TAvg 62.0 C, TMax 68.0 C, fan 40%, hashrate 6.100 TH/s, DH --%"));
}

// ---- the stages of a poll --------------------------------------------------------------

using ServiceStages = ServiceFixture;

// For a normal reading the later stages must pass the controller's decision on as it is. The
// expected one is worked out by a second controller from the same reading and settings, so the
// test does not repeat the rules of the fan curve.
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

// ---- mining events, LED and speaker ------------------------------------------------------

MinerStats with_totals(std::int64_t accepted, std::int64_t rejected, std::int64_t blocks) {
    // Starts from the normal reading, so that only the three counters differ between two of these
    // and a mining event can come from nothing else.
    MinerStats stats = reading();
    stats.accepted_shares = accepted;
    stats.rejected_shares = rejected;
    stats.found_blocks = blocks;
    return stats;
}

// Lets the effect workers run to their end, moving the clock whenever something waits on it.
void finish_effects(FanControlService& service, ManualClock& clock) {
    // The limit is in real time, as the manual clock moves only when this loop moves it. A worker
    // that hangs makes the test fail after 20 s instead of holding it for good.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!service.TEST_state().visual_effects.wait_workers_done(1ms)) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the effect workers did not end";
            return;
        }
        // The clock is moved only once something waits on it. Moving it blindly would let it run
        // ahead while a worker is still busy between two steps.
        if (clock.wait_until_waiting(1, 5ms)) clock.advance(50ms);
    }
}

std::vector<std::string> detected_events(const test::ScopedLogCapture& log) {
    std::vector<std::string> out;
    // Matches the end of the message, so each kind of mining event is found without listing them.
    for (const std::string& message : log.messages())
        if (message.ends_with(" event detected")) out.push_back(message);
    return out;
}

using ServiceMiningEvents = ServiceFixture;

// A pattern takes seconds, and a poll must not wait for it. The effect runs on a worker with its
// own client, so its writes do not mix with the service's readings: the first client sees no LED
// write and the second no reading.
TEST_F(ServiceMiningEvents, AFoundBlockPlaysOnAClientOfItsOwnWhileThePollGoesOn) {
    auto service = make_service(settings_with([](AppSettings& s) {
        s.led_auto_brightness_enabled = false;
        s.led_brightness = 50;
    }));
    // The first totals are only the baseline. The second reading has one more block, and that
    // difference is the event.
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(10, 0, 1));
    service->TEST_poll_once();
    service->TEST_poll_once();
    // The poll has returned and published its snapshot while the pattern is on its first step.
    EXPECT_EQ(service->TEST_state().visual_effects.running_workers(), 1u);
    EXPECT_EQ(snapshots().size(), 2u);
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected", "found_block"));
    finish_effects(*service, *clock);
    ASSERT_EQ(clients_built(), 2u);
    EXPECT_EQ(client(0)->count("set_led"), 0u);
    // The twelve LED writes are the steps of the pattern and the write that restores the steady
    // light at the end.
    EXPECT_EQ(client(1)->count("set_led"), 12u);
    EXPECT_EQ(client(1)->count("trigger_audio_burst"), 1u);  // the speaker is on by default
    EXPECT_EQ(client(1)->calls_named("set_led")[0].args["brightness"], 50);
    EXPECT_THAT(client(1)->call_names(), Not(Contains("query_stats")));
}

// Waiting for the service has to include its effect workers, because they still use the miner
// after the poll that started them. The service thread is not started here, so the worker is the
// one thing to wait for.
TEST_F(ServiceMiningEvents, TheServiceIsFinishedOnlyOnceItsEffectWorkersHaveEnded) {
    auto service = make_service(settings_with([](AppSettings&) {}));
    EXPECT_TRUE(service->wait_finished(0ms));  // nothing started, nothing to wait for
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(10, 0, 1));
    service->TEST_poll_once();
    service->TEST_poll_once();
    ASSERT_EQ(service->TEST_state().visual_effects.running_workers(), 1u);
    // The pattern waits on the manual clock, which does not move: the wait runs out.
    EXPECT_FALSE(service->wait_finished(20ms));
    EXPECT_EQ(service->TEST_state().visual_effects.running_workers(), 1u);
    // Moves the clock until the pattern has ended; only then can the wait succeed.
    finish_effects(*service, *clock);
    EXPECT_TRUE(service->wait_finished(10s));
}

// A fleet child's service thread and the effect workers it starts begin every line with
// its miner's name; a single miner's service has no prefix and its lines stay as they are.
class ServiceLogPrefix : public ServiceFixture, public ::testing::WithParamInterface<std::string> {};

// Lines are sorted by the name of the thread that wrote them. The service thread and the effect
// workers must both carry the prefix, and the worker's is the one easily lost, as it runs on a
// thread of its own.
TEST_P(ServiceLogPrefix, ReachesEveryLineOfTheServiceThreadAndItsEffectWorkers) {
    const std::string prefix = GetParam();
    test::ScopedThreadTaggedLog tagged;
    auto service = make_service(settings_with([](AppSettings& s) { s.led_auto_brightness_enabled = false; }),
                                "fan-control-rack-1", false, prefix);
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(10, 0, 1));
    start(*service);
    advance(5s);  // the second poll sees the block
    finish_effects(*service, *clock);
    service->request_stop();
    // Wakes the thread from its wait on the clock, so that it notices the stop.
    clock->advance(1s);
    ASSERT_TRUE(service->wait_stopped(10s));

    const std::vector<std::string> service_lines = tagged.messages_of("fan-control-rack-1");
    const std::vector<std::string> worker_lines = tagged.messages_of(VisualEffects::THREAD_NAME_PREFIX);
    EXPECT_THAT(service_lines, Contains(prefix + "controller service started"));
    EXPECT_THAT(service_lines, Contains(prefix + "found block event detected"));
    EXPECT_THAT(service_lines, Contains(prefix + "controller service stopped"));
    EXPECT_THAT(worker_lines, Contains(::testing::StartsWith(prefix + "set LED Breathe Green at ")));
    // Both groups are joined so that no line is left out of the check; looking for a few known
    // messages alone would miss a stray line without a prefix.
    std::vector<std::string> lines = service_lines;
    lines.insert(lines.end(), worker_lines.begin(), worker_lines.end());
    for (const std::string& line : lines) {
        if (prefix.empty())
            EXPECT_FALSE(line.starts_with("[")) << line;
        else
            EXPECT_TRUE(line.starts_with(prefix)) << line;
    }
    // The prefix belongs to the service's threads, not to the thread that built it.
    EXPECT_EQ(thread_log_prefix(), "");
}

// GoogleTest allows only letters, digits and underscores in the name of a parameter case. The
// prefixes hold brackets and blanks, or are empty, so the cases get names of their own.
INSTANTIATE_TEST_SUITE_P(FleetChildAndSingleMiner, ServiceLogPrefix, ::testing::Values("[Rack 1] ", ""),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("SingleMiner") : std::string("FleetChild");
                         });

TEST_F(ServiceMiningEvents, CountersStartAfreshOnlyForAnotherMiner) {
    // Dry run keeps the effects to their log lines; the notifications go out all the same.
    auto service = make_service(settings_with([](AppSettings& s) { s.dry_run = true; }));
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(12, 0, 0));
    service->TEST_poll_once();
    service->post(ApplySettings{settings_with([](AppSettings& s) {
        s.dry_run = true;
        s.polling_interval = 10;  // the same miner: the counters go on
    })});
    service->TEST_run_turn();
    // The baseline of 10 came from the first client, so the 12 here is news at once. The 13 in the
    // next poll gives no second line: the clock has not moved, and accepted shares have a
    // cool-down.
    client(1)->stats.push(with_totals(12, 0, 0));
    client(1)->stats.push(with_totals(13, 0, 0));
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_THAT(detected_events(log), ElementsAre("accepted share event detected"));

    // Another address makes the counters start over. Without that, the jump from 13 to 5000 shares
    // and from 0 to 3 blocks would be told as new events of the new miner.
    service->post(ApplySettings{settings_with([](AppSettings& s) {
        s.dry_run = true;
        s.miner_ip = "127.0.0.2";
    })});
    service->TEST_run_turn();
    // The other miner's totals are no news at its first reading, only from its second on.
    client(2)->stats.push(with_totals(5000, 40, 3));
    client(2)->stats.push(with_totals(5000, 40, 4));
    service->TEST_poll_once();
    EXPECT_EQ(detected_events(log).size(), 1u);
    EXPECT_THAT(notifier->events(), Not(Contains("found_block")));
    service->TEST_poll_once();
    EXPECT_THAT(detected_events(log), ElementsAre("accepted share event detected", "found block event detected"));
    EXPECT_EQ(notifier->events().back(), "found_block");
    // In a dry run the effects end at their log lines, so no worker was started that would have to
    // be waited for.
    EXPECT_EQ(service->TEST_state().visual_effects.running_workers(), 0u);
}

// Totals can be absent, or fall when the miner restarts. Neither may give an event, not even a
// negative one; the lower total becomes the new baseline, and counting goes on from there.
TEST_F(ServiceMiningEvents, ReadingsWithoutCountersOrGoingBackwardsGiveNothing) {
    // Notices for shares are switched on, as the absence of one would otherwise prove nothing.
    auto service = make_service(settings_with([](AppSettings& s) { s.discord_notify_shares = true; }));
    client(0)->stats.push(with_totals(100, 5, 2));
    client(0)->stats.push(reading());             // no counters at all
    client(0)->stats.push(with_totals(3, 0, 0));  // the miner restarted
    client(0)->stats.push(with_totals(3, 0, 0));
    for (int i = 0; i < 4; ++i) service->TEST_poll_once();
    EXPECT_THAT(detected_events(log), ::testing::IsEmpty());
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected"));
    // The restarted miner's total is the baseline now: two more are two new shares.
    client(0)->stats.push(with_totals(5, 0, 0));
    service->TEST_poll_once();
    EXPECT_THAT(detected_events(log), ElementsAre("accepted share event detected"));
    const std::vector<test::Notification> shares = notifier->calls_of("accepted_share");
    ASSERT_EQ(shares.size(), 1u);
    // From 3 to 5 is two new shares. Measured against the old total of 100 there would be none.
    EXPECT_THAT(shares[0].message, ::testing::StartsWith("+2 accepted shares | total 5 |"));
    // The share started an effect worker that waits on the manual clock; it is run to its end
    // before the test's objects go.
    finish_effects(*service, *clock);
}

// The period of one minute starts when the service is built and not with the first poll, so the
// poll at once gives no summary. At 59 s it is still too early, and at 60 s it is due.
TEST_F(ServiceMiningEvents, TheSummaryComesOnePeriodAfterTheServiceWasBuilt) {
    auto service = make_service(settings_with([](AppSettings& s) { s.discord_hashrate_summary_minutes = 1; }));
    service->TEST_poll_once();
    clock->advance(59s);
    service->TEST_poll_once();
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected"));
    clock->advance(1s);
    service->TEST_poll_once();
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected", "hashrate_summary"));
    // Values the reading does not have are shown as two dashes, so the summary keeps the same
    // layout for a miner that reports little.
    EXPECT_THAT(notifier->calls().back().message,
                ::testing::StartsWith("Live 6.100 TH/s | 1m -- | 5m -- | TAvg 62.0 C | TMax 68.0 C | fan 40% | "
                                      "accepted -- | rejected -- | blocks -- | controller "));
}

// Commands a user gives directly run within the turn on the service's client, in the order of the
// queue. They leave lines in the log but no event and no notification, since whoever gave them is
// looking at the program.
TEST_F(ServiceMiningEvents, LedApplyAndSpeakerTestRunOnTheServiceClientWithoutReportingAnything) {
    auto service = make_service(settings_with([](AppSettings& s) {
        s.led_color = "Mint";
        s.led_effect = "Breathe";
        s.led_auto_brightness_enabled = false;
        s.led_brightness = 30;
        s.miner_speaker_volume = 60;
    }));
    // Rejects the first LED command alone; the second finds no scripted answer left and gets the
    // fake's default.
    client(0)->write("set_led").push({false, "busy", ""});
    service->post(ApplyLedSettings{});
    service->post(TriggerMinerAudio{});
    service->post(ApplyLedSettings{});
    service->TEST_run_turn();
    EXPECT_EQ(client(0)->call_names(), (std::vector<std::string>{"set_led", "trigger_audio_burst", "set_led"}));
    // The second LED command, as sent: Breathe is effect 3, Mint is red 0, green 255, blue 190,
    // and the brightness is the configured 30 because the automatic one is off.
    EXPECT_EQ(
        client(0)->calls_named("set_led")[1].args,
        (Json{
            {"effect", 3}, {"brightness", 30}, {"color_temperature", 100}, {"red", 0}, {"green", 255}, {"blue", 190}}));
    EXPECT_EQ(client(0)->calls_named("trigger_audio_burst")[0].args,
              (Json{{"volume", 60}, {"count", 5}, {"delay_seconds", 0.75}}));
    EXPECT_THAT(log.messages(), Contains("LED command rejected: busy"));
    EXPECT_THAT(log.messages(), Contains("set LED Breathe Mint at 30%"));
    EXPECT_TRUE(notifier->calls().empty());
    EXPECT_TRUE(take_events().empty());
    // The rejected LED command counted as no write failure: the next poll's watchdog saw none.
    service->TEST_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    // If a refused LED command counted, two of them would trip the watchdog and have it take over
    // the fan, which has nothing to do with a light.
    EXPECT_EQ(published[0].payload["watchdog"]["command_failures"], 0);
}

// A stopped service must not go on commanding the miner from a worker. The pattern breaks off
// between two steps, and even the restore of the steady light is left out, as it would be one more
// write after the stop.
TEST_F(ServiceMiningEvents, APatternRunningWhenTheServiceStopsSendsNoFurtherStepNorItsRestore) {
    auto service = make_service(settings_with([](AppSettings& s) { s.miner_speaker_enabled = false; }));
    client(0)->stats.push(with_totals(0, 0, 0));
    client(0)->stats.push(with_totals(0, 0, 1));
    start(*service);
    clock->advance(5s);  // the second poll finds the block
    // Both threads have to be waiting before the stop. Then the worker is known to have sent its
    // first step and to be in the pause after it, so the count of one is exact.
    ASSERT_TRUE(clock->wait_until_waiting(2)) << "the service and the worker should both wait";
    service->request_stop();
    clock->advance(250ms);
    ASSERT_TRUE(service->wait_stopped(10s));
    finish_effects(*service, *clock);
    ASSERT_EQ(clients_built(), 2u);
    // Only the first step went out, before the stop.
    const auto leds = client(1)->calls_named("set_led");
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].args["effect"], 3);  // Breathe
    // Breaking off is logged at debug level as a stop and not as a failed effect, because nothing
    // went wrong with the miner.
    EXPECT_THAT(log.lines(), Contains("DEBUG debug found block effect stopped: the service is stopping"));
    EXPECT_THAT(log.messages(), Not(Contains(::testing::HasSubstr("effect failed"))));
}

// Clock control is off, so the fan is the only thing a poll writes.
void without_clock_control(AppSettings& s) {
    // Each of these switches can bring clock or voltage writes into a poll. A test that compares
    // the list of calls exactly needs them off.
    s.experimental_frequency_enabled = false;
    s.use_autotune_profile = false;
    s.hashrate_priority_enabled = false;
    s.core_voltage_enabled = false;
    s.adaptive_power_guard_enabled = false;
    s.per_chip_balancer_enabled = false;
}

std::vector<int> fans_sent(const test::FakeMinerClient& fake) {
    // Keeps the order and the repeats, so a list with 100 in it twice means two writes.
    std::vector<int> out;
    for (const test::MinerCall& call : fake.calls_named("set_fan_speed")) out.push_back(call.args["percent"]);
    return out;
}

// Two memories with different lifetimes. The requested fan holds back a repeated write, but only
// within one connection, since a miner that comes back may have dropped it. The temperature alerts
// last as long as the heat does, and an outage does not end them.
TEST_F(ServiceStages, AHotMinerGetsTheEmergencyFanOncePerConnectionAndItsAlertsOncePerEpisode) {
    auto service = make_service(settings_with(without_clock_control));
    test::FakeMinerClient& fake = *client(0);
    MinerStats hot = reading(90.0, 96.0);
    fake.stats.set_fallback(hot);
    service->TEST_poll_once();
    service->TEST_poll_once();
    // Two polls and one write: the second poll wants 100 as well and finds it already requested,
    // although the reading shows no change of the fan.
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
    // The outage itself does not clear the request; it is the new connection that makes the
    // service ask again.
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100, 100}));

    // Back again already at the target: taken as requested, nothing sent.
    fake.stats.push_throw(VuzizoConnectionError("connection reset by peer"));
    service->TEST_poll_once();
    // Now the reading itself shows 100 %, so there is nothing to send.
    hot.fan_percent = 100;
    fake.stats.set_fallback(hot);
    service->TEST_poll_once();
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100, 100}));
    // The target is remembered with no time of a command, because none was sent. That tells a fan
    // found at its target from one that was just commanded.
    EXPECT_EQ(service->TEST_state().fan_requests, (FanRequestMemory{100, std::nullopt}));

    // The temperature alerts outlived both outages.
    EXPECT_EQ(notifier->calls_of("emergency_temperature").size(), 1u);
    EXPECT_EQ(notifier->calls_of("critical_temperature").size(), 1u);
    // Three connections and still one alert of each kind, so the alerts did not begin again with
    // the connection.
    EXPECT_EQ(notifier->calls_of("miner_connected").size(), 3u);
    EXPECT_EQ(service->TEST_state().safety.alerts(), (TemperatureAlerts{true, true}));
}

// When writes keep failing the service cannot trust its hold on the fan. At two failures the
// watchdog first gives the fan back to the firmware and then asks for full speed, so the miner has
// its own control even if the second write fails too.
TEST_F(ServiceStages, TwoRefusedWritesMakeTheNextPollRestoreAutomaticFanThenSendTheEmergencyFan) {
    auto service = make_service(settings_with(without_clock_control));
    test::FakeMinerClient& fake = *client(0);
    // Cool and above the minimum fan: the controller asks for less.
    MinerStats cool = reading();
    // A fan well above what a cool reading needs makes each poll try to lower it, which provides
    // the writes to be refused.
    cool.fan_percent = 60;
    fake.stats.set_fallback(cool);
    for (int i = 0; i < 2; ++i) fake.write("set_fan_speed").push({false, "fan control locked", "STATUS=E"});
    service->TEST_poll_once();
    service->TEST_poll_once();
    ASSERT_EQ(fans_sent(fake).size(), 2u);

    // Calls and events of the two refused polls are dropped, so that the third poll can be
    // compared as a whole.
    fake.clear_calls();
    take_events();
    service->TEST_poll_once();
    // The order matters: restoring the automatic fan after the emergency speed would undo it.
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
    // Asks the guard alone, with an empty decision as input, so the state that comes back can only
    // have been set by the guard. The rest of the safety stage and its alerts are not involved.
    return state.safety
               ._apply_startup_guard(settings, stats, ControllerDecision{}, _hashrate_ready(stats, settings),
                                     state.connection.state())
               .state == SafetyStage::STARTUP_GUARD_STATE;
}

// After a connection the fan is held at 100 % while the hashrate is below the ready level, because
// a warming miner reads cooler than it soon will be. The first ready reading releases it.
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
    // A fan that was just commanded gets time to settle. The 20 s take the test past that, so the
    // controller's own target counts again.
    clock->advance(20s);
    service->TEST_poll_once();
    EXPECT_FALSE(startup_guard_active(*service, reading()));
    EXPECT_EQ(snapshots().at(0).payload["controller_state"], "Noise reduction");
    EXPECT_EQ(fans_sent(fake), (std::vector<int>{100}));
    // The target of 40 equals the speed in the reading, so it is remembered without a write. The
    // list of sent speeds still holds the single 100.
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 40);
}

// ---- compact_api_text ------------------------------------------------------------------

TEST(CompactApiText, EveryWhiteSpaceOfTheSetFoldsAndNothingElse) {
    // These characters all fold. Putting each one twice inside and once at the end checks three
    // things in one string: that it is recognised, that a run gives one blank, and that the end is
    // trimmed.
    const char32_t white[] = {0x20,   0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,
                              0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                              0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : white) {
        std::string text = "a";
        append_utf8(text, cp);
        append_utf8(text, cp);
        text += "b";
        append_utf8(text, cp);
        EXPECT_EQ(compact_api_text(text), "a b") << static_cast<unsigned>(cp);
    }
    // Characters that look blank or are controls but do not fold. The text must come back byte for
    // byte, which also shows that compact_api_text does not escape controls; a caller that logs
    // such text needs another step for that.
    for (char32_t cp : {char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x1B}, char32_t{0x7F}}) {
        std::string text = "a";
        append_utf8(text, cp);
        text += "b";
        EXPECT_EQ(compact_api_text(text), text) << static_cast<unsigned>(cp);
    }
    using namespace std::string_literals;
    // A NUL counts as a blank. Miner replies can end with one, and the last case shows it
    // disappear behind the final bar. The s suffix keeps it in the test string.
    EXPECT_EQ(compact_api_text("a\0b"s), "a b");
    EXPECT_EQ(compact_api_text("\0 \0\t\r\n"s), "");
    EXPECT_EQ(compact_api_text(""), "");
    EXPECT_EQ(compact_api_text("  STATUS=S,\r\n  Msg=ok |\0"s), "STATUS=S, Msg=ok |");
}

// Blanks are folded before the length is measured, and the length is in code points. A reply
// padded with blanks is therefore not cut for its padding, and a letter of several bytes is not
// split in the middle.
TEST(CompactApiText, TheCutCountsCodePointsAfterFolding) {
    const std::string x900(900, 'x');
    EXPECT_EQ(compact_api_text(x900), x900);
    EXPECT_EQ(compact_api_text(x900 + "y"), x900 + "...");
    EXPECT_EQ(cp_length(compact_api_text(x900 + "yz")), 903u);
    std::string e_901;
    // One letter in two bytes, 901 times, is one code point past the limit of 900. The expected
    // result ends at byte 1800, on the border between two letters.
    for (int i = 0; i < 901; ++i) e_901 += "\xc3\xa9";
    EXPECT_EQ(compact_api_text(e_901), e_901.substr(0, 1800) + "...");
    // Under a limit of 1800 these 901 letters pass uncut. Their 1802 bytes would not, so this case
    // tells the two ways of counting apart.
    EXPECT_EQ(compact_api_text(e_901, 1800), e_901);
    // Folded first: 900 characters once the blanks are joined.
    EXPECT_EQ(compact_api_text("  " + std::string(449, 'a') + " \n\t " + std::string(450, 'b') + "  "),
              std::string(449, 'a') + " " + std::string(450, 'b'));
    // A limit of zero is allowed and leaves only the dots.
    EXPECT_EQ(compact_api_text("abc", 0), "...");
    EXPECT_EQ(compact_api_text("abc", 2), "ab...");
}

// Replies come from the network and can hold any bytes. Whatever they are, the result has to be
// valid UTF-8, free of NUL and within the limit plus the three dots, as it goes on to the log.
TEST(CompactApiText, NoInputThrows) {
    // A fixed seed makes the same bytes on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(25);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 3000);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(length(random), '\0');
        for (char& c : bytes) c = static_cast<char>(byte(random));
        std::string compact;
        ASSERT_NO_THROW(compact = compact_api_text(bytes, 1 + round % 1000));
        EXPECT_TRUE(is_valid_utf8(compact));
        EXPECT_LE(cp_length(compact), static_cast<std::size_t>(1 + round % 1000) + 3);
        EXPECT_EQ(compact.find('\0'), std::string::npos);
    }
}

// ---- the capability scan ---------------------------------------------------------------

using ServiceScan = ServiceFixture;

// A log record reduced to what the scan tests compare. The defaulted comparison covers the three
// fields, so whole lists can be checked with one EXPECT_EQ.
struct LineSeen {
    std::string message;
    LogLevel level;
    std::string category;
    bool operator==(const LineSeen&) const = default;
    friend void PrintTo(const LineSeen& l, std::ostream* os) {
        *os << "{" << l.message << ", " << level_name(l.level) << ", " << l.category << "}";
    }
};

std::vector<LineSeen> lines_seen(const test::ScopedLogCapture& log) {
    std::vector<LineSeen> out;
    // A record without a category is taken as one with an empty category, so that it can be
    // compared at all.
    for (const LogRecord& r : log.records()) out.push_back({r.message, r.level, r.category.value_or("")});
    return out;
}

// The order the scan must keep. Since it is compared with the full list of calls, a query that is
// left out, repeated or added fails the test.
const std::vector<std::string> SCAN_QUERIES = {"query_identity", "query_command_help", "query_capabilities",
                                               "query_pools"};

// One scan with a full set of answers. The long help text is at debug level and its completion at
// info level, and so are the single pool rows and their number, so the normal log stays short.
TEST_F(ServiceScan, FourQueriesInOrderEachWithItsLines) {
    auto service = make_service(settings_with());
    MinerIdentity identity = nano_identity();
    // The length is given because the reply holds a NUL at its end; 59 counts it. In the expected
    // line the NUL is gone and the line break has become a blank.
    identity.raw_response = std::string("STATUS=S,Msg=CGMiner versions|\nVERSION,PROD=Vuzizo Nano3s|\0", 59);
    client(0)->identity.push(identity);
    client(0)->command_help.push("ascset help:\n  fan-spd\n  ledset   audio\n");
    MinerCapabilities capabilities("vuzizo-tcp");
    capabilities.model = "Nano3s";
    client(0)->capabilities.push(capabilities);
    PoolInfo in_use(0);
    in_use.url = "stratum+tcp://pool.example:3333";
    in_use.status = "Alive";
    in_use.priority = 0;
    in_use.user = "peer.worker1";
    // A pool with only its index known. The empty status and the unset fields must come out the
    // same way in the log.
    PoolInfo sparse(1);
    sparse.status = "";
    client(0)->pools.push({in_use, sparse});

    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    EXPECT_EQ(client(0)->call_names(), SCAN_QUERIES);
    EXPECT_EQ(lines_seen(log),
              (std::vector<LineSeen>{
                  {"API scan version: STATUS=S,Msg=CGMiner versions| VERSION,PROD=Vuzizo Nano3s|", LogLevel::Info,
                   "normal"},
                  {"API scan help command completed", LogLevel::Info, "command"},
                  {"API scan ascset help: ascset help: fan-spd ledset audio", LogLevel::Debug, "debug"},
                  {"API capabilities: " + capabilities.summary(), LogLevel::Info, "normal"},
                  {"API scan pools: 2 pool row(s) visible", LogLevel::Info, "normal"},
                  {"pool 0: status=Alive priority=0 user=peer.worker1 url=stratum+tcp://pool.example:3333",
                   LogLevel::Debug, "debug"},
                  {"pool 1: status=-- priority=-- user=-- url=--", LogLevel::Debug, "debug"},
              }));
    const auto published = take_events();
    // The scan publishes the identity it read and nothing else: the help, the capabilities and the
    // pools go to the log only.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "identity");
    EXPECT_EQ(published[0].payload, device_of(identity));
    EXPECT_EQ(published[0].payload["product"], "Vuzizo Nano3s");
    EXPECT_TRUE(notifier->calls().empty());
    EXPECT_EQ(service->TEST_state().watchdog.missed_polls(), 0);
}

// The four queries stand on their own. A miner that refuses one of them still shows the rest, and
// a failed identity read must not wipe out the identity known from before.
TEST_F(ServiceScan, AFailedQueryIsWarnedAndTheNextOneIsStillMade) {
    struct Case {
        std::string failing;
        std::string warning;
    };
    const Case cases[] = {
        {"query_identity", "API scan version failed: refused"},
        {"query_command_help", "API scan help failed: refused"},
        {"query_capabilities", "API scan capabilities failed: refused"},
        {"query_pools", "API scan pools failed: refused"},
    };
    for (const Case& c : cases) {
        auto service = make_service(settings_with());
        // The clients of all cases are kept in one list, so the newest one belongs to the service
        // just built.
        auto fake = client(clients_built() - 1);
        // The identity an earlier scan read.
        const MinerIdentity earlier = nano_identity("earlier");
        fake->identity.push(earlier);
        service->post(ScanCapabilities{});
        service->TEST_run_turn();
        {
            const auto scanned = take_events();
            ASSERT_EQ(scanned.size(), 1u) << c.failing;
            ASSERT_EQ(scanned[0].payload, device_of(earlier)) << c.failing;
        }
        fake->clear_calls();

        // Opened only after the first scan, so it holds the lines of the second scan alone and
        // they can be counted.
        test::ScopedLogCapture seen;
        const VuzizoConnectionError refused("refused");
        if (c.failing == "query_identity") fake->identity.push_throw(refused);
        if (c.failing == "query_command_help") fake->command_help.push_throw(refused);
        if (c.failing == "query_capabilities") fake->capabilities.push_throw(refused);
        if (c.failing == "query_pools") fake->pools.push_throw(refused);
        service->post(ScanCapabilities{});
        service->TEST_run_turn();
        EXPECT_EQ(fake->call_names(), SCAN_QUERIES) << c.failing;
        const std::vector<std::string> messages = seen.messages();
        EXPECT_THAT(messages, Contains(c.warning)) << c.failing;
        expect_record(seen, c.warning, LogLevel::Warning, "warning");
        // Five lines make a scan with the fake's default answers: version, help completed, help
        // text, capabilities and pools. A refused help query replaces two of them by a warning and
        // leaves four.
        EXPECT_EQ(messages.size(), c.failing == "query_command_help" ? 4u : 5u) << c.failing;
        const auto published = take_events();
        if (c.failing == "query_identity") {
            EXPECT_TRUE(published.empty());
            EXPECT_EQ(messages.front(), c.warning);
            // The service still names the miner by the identity read before: an outage's
            // status shows it.
            fake->stats.push_throw(VuzizoConnectionError("timed out"));
            // This poll fails, and so its status has to take the device from what the service
            // remembers. A good poll would connect and read the identity anew, which would hide
            // whether the old one was kept.
            service->TEST_poll_once();
            const auto outage = take_events();
            ASSERT_EQ(outage.size(), 1u);
            EXPECT_EQ(outage[0].name, "status");
            EXPECT_EQ(outage[0].payload["device"], device_of(earlier));
        } else {
            ASSERT_EQ(published.size(), 1u) << c.failing;
            EXPECT_EQ(published[0].name, "identity");
        }
        // After the pools the scan ends, failed or not.
        if (c.failing == "query_pools") {
            EXPECT_EQ(messages.back(), c.warning);
        } else {
            EXPECT_EQ(messages.back(), "API scan pools: 0 pool row(s) visible");
        }
    }
}

// Without an address the command ends in an error line before any query. The poll after it shows
// that the scan left no half-filled identity behind.
TEST_F(ServiceScan, WithoutAnAddressOnlyTheErrorLine) {
    auto service = make_service(settings_with([](AppSettings& s) { s.miner_ip = ""; }));
    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    EXPECT_EQ(lines_seen(log),
              (std::vector<LineSeen>{{"miner IP is required for API scan", LogLevel::Error, "error"}}));
    EXPECT_TRUE(client(0)->calls().empty());
    EXPECT_TRUE(take_events().empty());
    // No identity was stored: a poll's status still names the device of no identity.
    service->TEST_poll_once();
    const auto published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["device"], device_of(std::nullopt));
}

// Pool rows and capabilities are text from outside. The values here hold a line break with a
// forged record, a carriage return and terminal sequences, and the log must show them as escapes
// within one line.
TEST_F(ServiceScan, ControlCharactersInPoolValuesAndTheSummaryAreWrittenAsEscapes) {
    auto service = make_service(settings_with());
    MinerCapabilities capabilities("vuzizo-tcp");
    capabilities.model = "Nano\n2026-12-18 14:00:00 ERROR forged";
    capabilities.firmware_version = "\x1b[2Jfw";
    client(0)->capabilities.push(capabilities);
    PoolInfo pool(0);
    pool.status = "Alive\r\n";
    pool.user = "w\n2026-12-18 14:00:00 ERROR forged";
    pool.url = "stratum+tcp://x\x1b[31m";
    pool.priority = 2;
    client(0)->pools.push({pool});
    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    const std::vector<std::string> messages = log.messages();
    EXPECT_THAT(messages, Contains("pool 0: status=Alive\\r\\n priority=2 user=w\\n2026-12-18 14:00:00 ERROR forged "
                                   "url=stratum+tcp://x\\x1b[31m"));
    EXPECT_THAT(messages, Contains(::testing::StartsWith(
                              "API capabilities: vuzizo-tcp Nano\\n2026-12-18 14:00:00 ERROR forged fw=\\x1b[2Jfw ")));
    // Goes through the whole log and not only the two expected lines, so an unescaped copy of a
    // value in some other line would be found as well.
    for (const std::string& m : messages) {
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        EXPECT_EQ(m.find('\x1b'), std::string::npos) << m;
        EXPECT_EQ(m.find('\r'), std::string::npos) << m;
    }
}

// The default limit of 900 would cut a normal help text, so the scan passes 1800. One character
// more is enough to see where the cut falls.
TEST_F(ServiceScan, AHelpTextPastItsLimitIsCut) {
    auto service = make_service(settings_with());
    client(0)->command_help.push(std::string(1801, 'h'));
    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    EXPECT_THAT(log.messages(), Contains("API scan ascset help: " + std::string(1800, 'h') + "..."));
}

// ---- end to end ------------------------------------------------------------------------

TEST_F(StockMinerEndToEnd, TheFirstPollConnectsReadsTheIdentityAndPublishesTheReading) {
    answer(miner);
    start_service(miner.port());
    EXPECT_EQ(connection_notices(),
              (std::vector<test::Notification>{
                  {"miner_connected", "Miner Connected", "Connected to 127.0.0.1:" + std::to_string(miner.port())}}));
    const auto published = take_events();
    ASSERT_THAT(names(published), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(published[0].payload["product"], "Vuzizo Nano3s");
    EXPECT_EQ(published[0].payload["model"], "Nano3s");
    EXPECT_EQ(published[0].payload["firmware_version"], "25021401_56abae7");
    const Json& snapshot = published[1].payload;
    // The snapshot carries the same device map as the identity event, so a reader that missed the
    // event still learns which miner it is.
    EXPECT_EQ(snapshot["device"], published[0].payload);
    EXPECT_EQ(snapshot["stats"]["chip_temp_avg"], 90.0);
    EXPECT_EQ(snapshot["stats"]["chip_temp_max"], 96.0);
    EXPECT_EQ(snapshot["stats"]["fan_percent"], 36);
    ASSERT_TRUE(snapshot["stats"]["display_hashrate_ths"].is_number());
    EXPECT_NEAR(snapshot["stats"]["display_hashrate_ths"].get<double>(), 6.42303, 1e-9);
    EXPECT_EQ(snapshot["poll_count"], 1);
    EXPECT_EQ(count(miner, "version"), 1);
    EXPECT_THAT(log.messages(),
                Contains("detected miner: " + published[0].payload["display_name"].get<std::string>() +
                         " (PROD=Vuzizo Nano3s, MODEL=Nano3s, HWTYPE=N_MM1v1_X1, FW=25021401_56abae7)"));
}

// The miner fails in two ways, by closing the connection and by sending an answer without
// readings. Both must count as one outage: the second adds a missed poll and a log line but no
// further notice, and the recovery is a full new connection.
TEST_F(StockMinerEndToEnd, OutagesFromClosedConnectionsAndGarbageThenANewConnection) {
    answer(miner);
    // One step for each poll: a good reading, a closed connection, garbage, and a good reading
    // again.
    miner.on_sequence("estats", {test::FakeStep::reply(stats_reply()), test::FakeStep::close_at_once(),
                                 test::FakeStep::reply("STATUS=S,Msg=Garbage|no readings here|"),
                                 test::FakeStep::reply(stats_reply())});
    start_service(miner.port());
    take_events();

    turn(5s);  // the miner closes the connection without a word
    std::vector<ControllerEvent> published = take_events();
    ASSERT_THAT(names(published), ElementsAre("status"));
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    // The wording of a closed connection comes from the layers below, so the test takes it from
    // the status and checks that the notices and the log use the same text.
    const std::string closed = published[0].payload["controller_state"];
    EXPECT_FALSE(closed.empty());
    EXPECT_EQ(connection_notices(),
              (std::vector<test::Notification>{{"miner_connected", "Miner Connected",
                                                "Connected to 127.0.0.1:" + std::to_string(miner.port())},
                                               {"miner_disconnected", "Miner Disconnected", closed},
                                               {"miner_offline", "Miner Offline", closed}}));
    EXPECT_THAT(log.messages(), Contains("miner offline: " + closed));

    turn(5s);  // an answer without temperatures
    published = take_events();
    ASSERT_THAT(names(published), ElementsAre("status"));
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    const std::string garbage = published[0].payload["controller_state"];
    EXPECT_THAT(log.messages(), Contains("miner offline: " + garbage));
    EXPECT_EQ(published[0].payload["watchdog"]["missed_polls"], 2);
    EXPECT_EQ(connection_notices().size(), 3u);

    turn(5s);  // answering again: a new connection
    published = take_events();
    ASSERT_THAT(names(published), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(published[1].payload["stats"]["chip_temp_max"], 96.0);
    EXPECT_EQ(published[1].payload["watchdog"]["missed_polls"], 0);
    EXPECT_EQ(connection_notices().back().event, "miner_connected");
    EXPECT_EQ(count(miner, "version"), 2);
    // Four polls, of which two gave a reading.
    EXPECT_EQ(published[1].payload["poll_count"], 2);
}

// The scan through the real client. The help text, the capabilities and the pools come from
// different commands to the miner, and each has to end in its own log line.
TEST_F(StockMinerEndToEnd, TheScanLogsTheVersionTheHelpTheCapabilitiesAndThePoolRows) {
    answer(miner);
    const std::string help = "ascset|0,help:\n fan-spd <percent>\n ledset <effect-bright-temp-r-g-b>\n audio <volume>";
    miner.on("ascset|0,help", test::FakeStep::reply(help));
    miner.on("pools", test::FakeStep::reply(test::read_text(test::data_path("cgminer/pools.txt"))));
    start_service(miner.port());
    take_events();
    // The first poll has logged its own lines already; the scan's begin at this index.
    const std::size_t before = log.records().size();

    service->post(ScanCapabilities{});
    turn(250ms);
    std::vector<std::string> lines;
    const auto records = log.records();
    for (std::size_t i = before; i < records.size(); ++i) lines.push_back(records[i].message);
    // Five lines for the four queries, and one for each of the three pool rows.
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "API scan version: " + compact_api_text(version_reply()));
    EXPECT_EQ(lines[1], "API scan help command completed");
    EXPECT_EQ(lines[2], "API scan ascset help: " + compact_api_text(help, 1800));
    EXPECT_THAT(lines[3], ::testing::StartsWith("API capabilities: vuzizo-tcp Vuzizo Nano3s fw=25021401_56abae7 "));
    EXPECT_THAT(lines[3], ::testing::HasSubstr("led,audio"));
    EXPECT_EQ(lines[4], "API scan pools: 3 pool row(s) visible");
    EXPECT_EQ(lines[5], "pool 0: status=Alive priority=1 user=peer.worker1 url=stratum+tcp://127.0.0.1:33333");
    EXPECT_EQ(lines[6], "pool 1: status=Alive priority=0 user=peer.worker2 url=stratum+tcp://127.0.0.1:33334");
    // The user name holds an equals sign and a comma, which are the separators of the miner's own
    // format. It must arrive whole and not be cut at the comma.
    EXPECT_EQ(lines[7], "pool 2: status=Dead priority=2 user=peer.worker3=odd,name url=stratum+tcp://127.0.0.1:1");
    EXPECT_THAT(names(take_events()), ElementsAre("identity"));
}

// A handler of the application logger for the lifetime of the object.
class ScopedHandler {
public:
    // The same handler is added here and removed in the destructor, so a test that ends early does
    // not leave it in the application's logger for the tests after it. Copies are forbidden,
    // because each copy would remove the handler once more.
    explicit ScopedHandler(std::shared_ptr<LogHandler> handler) : handler_(std::move(handler)) {
        get_logger().add_handler(handler_);
    }
    ~ScopedHandler() { get_logger().remove_handler(handler_); }
    ScopedHandler(const ScopedHandler&) = delete;
    ScopedHandler& operator=(const ScopedHandler&) = delete;

private:
    std::shared_ptr<LogHandler> handler_;
};

// Anyone who can answer on the miner's port can put text into its refusals: here a line
// break with a record of its own, a terminal escape and a carriage return. The reads and
// writes it refuses are logged with that text on every poll, and still every record is one
// line of the log file and one clean message of the window's queue.
TEST_F(StockMinerEndToEnd, ARefusalThatForgesLogLinesGivesOneEscapedLinePerRecord) {
    const std::string forged = "refused\n2026-12-18 00:00:00 CRITICAL injected line \x1b[31m...\r";
    const test::FakeStep refusal =
        test::FakeStep::reply("STATUS=E,When=1797599092,Code=45,Msg=" + forged + ",Description=cgminer 4.11.1|");
    // Readings work as usual; only the version, the fan command and whatever is not scripted are
    // refused. So the poll gets far enough to log a refused read and a refused write.
    answer(miner);
    miner.on("version", refusal);
    miner.on("ascset|0,fan-spd,100", refusal);
    miner.otherwise(refusal);  // the clock commands, and the REST probe
    test::TempDir logs;
    // Added next to the captured log, so that the same records also go through the real file
    // handler and the real queue of the window.
    const ScopedHandler file(std::make_shared<RotatingFileHandler>(logs.path(), clock));
    auto window = std::make_shared<LogQueue>(2000);
    const ScopedHandler queue(std::make_shared<QueueLogHandler>(window));

    start_service(miner.port());
    turn(5s);
    const std::vector<LogRecord> records = log.records();
    const std::string text = test::read_text(logs / LOG_FILE_NAME);

    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return c == '\n' || static_cast<unsigned char>(c) >= 0x20; }));
    // The text ends with a line break, so splitting it leaves an empty last piece. It is checked
    // and taken away, or the number of lines would be one too high.
    std::vector<std::string> lines = split(text, "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    std::size_t expected_lines = 0;
    // A record takes one line for its message and, if it has an error text, one for each line of
    // that. A forged line break would make the file longer than this sum.
    for (const LogRecord& record : records)
        expected_lines += 1 + (record.error_text ? split(*record.error_text, "\n").size() : 0);
    EXPECT_EQ(lines.size(), expected_lines);
    // A read's refusal and a write's both end their message at the first comma.
    const std::string escaped = "refused\\n2026-12-18 00:00:00 CRITICAL injected line \\x1b[31m...";
    const auto lines_with = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(lines_with(" WARNING device identity detection failed: miner refused 'version': " + escaped), 1);
    EXPECT_EQ(lines_with(" ERROR fan command failed: " + escaped), 2);  // once per poll
    EXPECT_EQ(lines_with("Description=cgminer"), 0);
    // The word comes only from the forged text, so each line that holds it must be one that holds
    // the escaped form.
    EXPECT_EQ(lines_with("CRITICAL"), lines_with(escaped));
    for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("2026-12-18 00:00:00 ")) << line;

    const std::vector<Json> shown = window->take_up_to(2000);
    // The window's queue got each record once, and the loop checks that none of the messages
    // brings a control character to the screen.
    EXPECT_EQ(shown.size(), records.size());
    for (const Json& record : shown) {
        const std::string message = record["message"].get<std::string>();
        EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20;
        })) << message;
    }
}

// Both miners have the same address and differ in the port, which is enough to make them two. The
// first must not be asked again after the update, and the second is greeted as a new connection.
TEST_F(StockMinerEndToEnd, AnUpdateNamingAnotherMinerReadsItsIdentityAndConnects) {
    test::FakeMiner second;
    answer(miner);
    answer(second);
    start_service(miner.port());
    turn(5s);
    EXPECT_EQ(count(miner, "estats"), 2);

    service->post(ApplySettings{settings_for(second.port())});
    // The first turn takes the update, which starts the interval afresh; only 5 s later does the
    // new miner get its first poll.
    turn(250ms);
    turn(5s);
    EXPECT_EQ(count(miner, "estats"), 2);
    EXPECT_EQ(count(second, "estats"), 1);
    EXPECT_EQ(count(second, "version"), 1);
    EXPECT_EQ(count(miner, "version"), 1);
    EXPECT_EQ(connection_notices(),
              (std::vector<test::Notification>{
                  {"miner_connected", "Miner Connected", "Connected to 127.0.0.1:" + std::to_string(miner.port())},
                  {"miner_connected", "Miner Connected", "Connected to 127.0.0.1:" + std::to_string(second.port())}}));
    // Two polls of the first miner give an identity and two snapshots, one poll of the second
    // gives an identity and a snapshot.
    EXPECT_THAT(names(take_events()), ElementsAre("identity", "snapshot", "snapshot", "identity", "snapshot"));
}

// ---- mining events and the speaker, end to end -------------------------------------------

// Each beep with the number of commands the stock miner had received when it sounded.
class CountingBeeper final : public EventBeeper {
public:
    // Holds only a reference, so the miner has to outlive the beeper.
    explicit CountingBeeper(const test::FakeMiner& miner) : miner_(miner) {}
    bool available() const override { return true; }
    void beep(platform::MessageBeepKind kind) override {
        std::scoped_lock lock(mutex_);
        // The number of commands the miner had received when the beep came fixes its place among
        // them, without comparing times.
        beeps_.emplace_back(kind, miner_.commands().size());
    }
    std::vector<std::pair<platform::MessageBeepKind, std::size_t>> beeps() const {
        std::scoped_lock lock(mutex_);
        return beeps_;
    }

private:
    const test::FakeMiner& miner_;
    mutable std::mutex mutex_;
    std::vector<std::pair<platform::MessageBeepKind, std::size_t>> beeps_;  // guarded by mutex_
};

// One found block, followed through to the miner's port. The order is part of the behaviour: the
// beep on the computer, then the miner's speaker, then the light, and at the end the configured
// steady light again.
TEST_F(StockMinerEndToEnd, AFoundBlockBeepsThenSoundsThenPlaysItsPatternAndRestores) {
    answer(miner);
    const std::string summary = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    std::string one_block = summary;
    // Replaces the 14 characters of the counter in the recorded answer, so that the two readings
    // differ in this one digit.
    one_block.replace(one_block.find("Found Blocks=0"), 14, "Found Blocks=1");
    miner.on_sequence("summary+lcd+coin+pools", {test::FakeStep::reply(summary), test::FakeStep::reply(one_block)});
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    auto beeper = std::make_shared<CountingBeeper>(miner);

    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    options.beeper = beeper;
    // The real selector, with the burst pauses on the test's clock.
    options.client_factory = [clock = clock](const AppSettings& s) -> std::shared_ptr<MinerClient> {
        // The same choice between the REST and the stock client that the program uses, except that
        // the stock client's pauses wait on the test's clock. With real pauses the three speaker
        // commands would hold the test up.
        return std::make_shared<AutoMinerApiClient>(
            std::make_unique<UlvoApiClient>(s.miner_ip, s.port, 1.0),
            std::make_unique<VuzizoApiClient>(s.miner_ip, s.port, s.request_timeout,
                                              [clock](std::chrono::duration<double> d) {
                                                  clock->sleep_for(d.count());
                                              }));
    };
    SettingsPtr settings = settings_with([&](AppSettings& s) {
        s.port = miner.port();
        s.request_timeout = 2.0;
        s.local_sound_enabled = true;
        s.miner_speaker_enabled = true;
        s.miner_speaker_volume = 80;
        s.led_auto_brightness_enabled = false;
        s.led_brightness = 70;
        s.led_color = "Violet";
        s.led_effect = "Breathe";
    });
    service = std::make_shared<FanControlService>(settings, events, notifier, options);
    service->start();
    ASSERT_TRUE(clock->wait_until_waiting(1));
    turn(5s);  // the second poll sees the block
    finish_effects(*service, *clock);
    turn(5s);  // and a later poll with the same total plays nothing more

    const std::vector<std::string> commands = miner.commands();
    std::vector<std::string> effect_commands;
    // Begins past the end, so that the smallest index of an effect command replaces it.
    std::size_t first_effect = commands.size();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].starts_with("ascset|0,audio") || commands[i].starts_with("ascset|0,ledset")) {
            effect_commands.push_back(commands[i]);
            first_effect = std::min(first_effect, i);
        }
    }
    // The expected list is built from the pattern itself: three speaker commands at volume 80,
    // then one LED command per step with effect, brightness 70, temperature 100 and the three
    // colours.
    std::vector<std::string> expected(3, "ascset|0,audio,80");
    for (const LedStep& step : VisualEffects::block_found_pattern(70)) {
        const Rgb rgb = LED_RGB.at(step.color);
        expected.push_back(fmt::format("ascset|0,ledset,{}-70-100-{}-{}-{}", LED_EFFECT_VALUES.at(step.effect), rgb.red,
                                       rgb.green, rgb.blue));
    }
    expected.push_back("ascset|0,ledset,3-70-100-130-70-255");  // the configured Violet Breathe
    EXPECT_EQ(effect_commands, expected);
    const auto beeps = beeper->beeps();
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_EQ(beeps[0].first, platform::MessageBeepKind::Exclamation);
    // The first value is how many commands had arrived at the beep, the second the index of the
    // first effect command. If the beep came after, say, nine commands, the first effect command
    // has index nine or more.
    EXPECT_LE(beeps[0].second, first_effect);
    const std::vector<std::string> sent = notifier->events();
    // The last poll reads the same total again and adds no second notice.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "found_block"), 1);
}

// Found blocks in three polls in a row against a stock miner, through the real selector:
// the service's client probes for the REST firmware once, and each effect worker's client
// takes the stock backend it found, so the patterns reach the miner with no probe of their own.
TEST_F(StockMinerEndToEnd, EffectWorkersTakeTheStockBackendTheServiceFoundWithoutAProbe) {
    answer(miner);
    const std::string summary = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    std::vector<test::FakeStep> summaries;
    // Four readings with totals 0 to 3. The first is the baseline, and each of the others is one
    // block more.
    for (int blocks = 0; blocks <= 3; ++blocks) {
        std::string reply = summary;
        reply.replace(reply.find("Found Blocks=0"), 14, "Found Blocks=" + std::to_string(blocks));
        summaries.push_back(test::FakeStep::reply(reply));
    }
    miner.on_sequence("summary+lcd+coin+pools", summaries);
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    service = std::make_shared<FanControlService>(settings_with([&](AppSettings& s) {
                                                      s.port = miner.port();
                                                      s.request_timeout = 2.0;
                                                      s.miner_speaker_enabled = false;
                                                      s.led_auto_brightness_enabled = false;
                                                  }),
                                                  events, notifier, options);
    // Each pattern is run to its end before the next poll, so the three effects do not overlap and
    // their commands can be counted.
    for (int poll = 0; poll < 4; ++poll) {
        service->TEST_poll_once();
        finish_effects(*service, *clock);
    }

    EXPECT_EQ(detected_events(log), std::vector<std::string>(3, "found block event detected"));
    const std::vector<std::string> commands = miner.commands();
    // The probe speaks HTTP to the port of the stock miner, which records the request line like
    // any other command. That makes it countable here. A probe by each worker would bring the
    // number to four.
    const auto probes = std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
        return command.starts_with("GET /api/system/info ");
    });
    EXPECT_EQ(probes, 1);
    const auto led_commands = std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
        return command.starts_with("ascset|0,ledset,");
    });
    // Each pattern's steps and the restore of the steady state.
    EXPECT_EQ(led_commands, 3 * static_cast<long>(VisualEffects::block_found_pattern(0).size() + 1));
}

// Accepted shares in three polls against the REST firmware: the service's client probes
// once and reads on its connection; the effect workers' clients take the backend and the
// write routing it found, so their connections carry the LED writes and nothing else.
TEST(RestMinerEndToEnd, EffectWorkersAskTheMinerNothingTheServiceKnows) {
    test::FakeRestMiner rest;
    Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
    rest.set_json("GET", "/api/system/info", info);
    rest.set_json("GET", "/api/system/asic", Json{{"minFrequency", 400}, {"maxFrequency", 600}});
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    // Counts the reads of the one path that serves as probe, reading and identity alike, so any
    // extra question to the miner shows up in it.
    const auto info_reads = [&rest] {
        const std::vector<test::RecordedRequest> requests = rest.requests();
        return std::count_if(requests.begin(), requests.end(), [](const test::RecordedRequest& request) {
            return request.method == "GET" && request.path == "/api/system/info";
        });
    };
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto service = std::make_shared<FanControlService>(settings_with([&](AppSettings& s) {
                                                           s.port = rest.port();
                                                           s.led_auto_brightness_enabled = false;
                                                       }),
                                                       std::make_shared<EventQueue>(256),
                                                       std::make_shared<test::RecordingNotifier>(), options);
    // The connection: the probe, the reading, the identity and the service's first writes
    // with the capabilities they are routed by.
    service->TEST_poll_once();
    // What the connection itself costs is not the subject here, so the count is taken after it and
    // only the difference is compared.
    const auto reads_at_connection = info_reads();
    constexpr int effects = 3;
    for (int i = 1; i <= effects; ++i) {
        // Raises the total of accepted shares by one in each round, which gives each poll its
        // event.
        info["sharesAccepted"] = 1990 + i;
        rest.set_json("GET", "/api/system/info", info);
        clock->advance(3s);  // past the accepted-share cool-down
        service->TEST_poll_once();
        finish_effects(*service, *clock);
    }

    EXPECT_EQ(detected_events(log), std::vector<std::string>(effects, "accepted share event detected"));
    // One reading per later poll and nothing more.
    EXPECT_EQ(info_reads() - reads_at_connection, effects);
    const std::vector<test::RecordedRequest> requests = rest.requests();
    ASSERT_FALSE(requests.empty());
    // The first request of all is the service's probe, so its connection is the service's.
    // Requests on any other connection come from an effect worker.
    const std::size_t service_connection = requests.front().connection;  // the probe's
    std::size_t worker_writes = 0;
    for (const test::RecordedRequest& request : requests) {
        if (request.connection == service_connection) continue;
        EXPECT_EQ(request.method + " " + request.path, "PATCH /api/system") << "connection " << request.connection;
        ++worker_writes;
    }
    // Each pattern's steps and the restore of the steady state, one connection per worker.
    EXPECT_EQ(worker_writes, effects * (VisualEffects::accepted_share_pattern(0).size() + 1));
    // One connection that the service keeps open for its readings, and one for each of the three
    // workers.
    EXPECT_EQ(rest.connection_count(), 1u + effects);
}

// The REST firmware has no command for a speaker. The request must end in a clear refusal in the
// log, and the client may read from the miner to find that out but must not write anything.
TEST(RestMinerEndToEnd, TheSpeakerTestSendsNoWriteAndEndsInTheRejection) {
    test::FakeRestMiner rest;
    rest.set_json("GET", "/api/system/info", Json::parse(test::read_text(test::data_path("rest-system-info.json"))));
    rest.set_json("GET", "/api/system/asic", Json{{"minFrequency", 400}, {"maxFrequency", 600}});
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto service = std::make_shared<FanControlService>(settings_with([&](AppSettings& s) {
                                                           s.port = rest.port();
                                                           s.pool_admin_username = "admin";
                                                           s.miner_admin_password = "pw";
                                                       }),
                                                       std::make_shared<EventQueue>(256),
                                                       std::make_shared<test::RecordingNotifier>(), options);
    service->TEST_poll_once();  // the poll may write the fan; the speaker test itself writes nothing
    // The poll before has its own requests, possibly with writes, so only what comes after this
    // index belongs to the speaker test.
    const std::size_t before = rest.requests().size();
    service->post(TriggerMinerAudio{});
    service->TEST_run_turn();
    const auto requests = rest.requests();
    for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, "GET") << requests[i].path;
    EXPECT_THAT(log.messages(), Contains("miner speaker command rejected: Ulvo REST firmware API docs do not expose "
                                         "a speaker command"));
    EXPECT_THAT(log.messages(), Not(Contains(::testing::StartsWith("triggered miner speaker"))));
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
    // Accepts both fan commands from the start. A test that wants a refusal or silence scripts the
    // command again before it starts the service.
    void SetUp() override {
        answer(miner);
        miner.on(FAN_AUTO, accepted_write());
    }
    // No client factory is set, so the service chooses and builds its real client. The time-out
    // can be given because the tests about stopping need one longer than the stop may take.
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
        // Once the thread waits on the clock the first poll is over, so the tests can check its
        // results at once.
        ASSERT_TRUE(clock->wait_until_waiting(1));
    }
    const LogRecord* first_line_starting(const std::string& prefix) {
        // The records are kept in a member so that the returned pointer stays valid after the
        // function ends. The next call replaces them, so a result must be used before another line
        // is looked for.
        records_ = log.records();
        for (const LogRecord& r : records_)
            if (r.message.rfind(prefix, 0) == 0) return &r;
        return nullptr;
    }

private:
    std::vector<LogRecord> records_;
};

// At 96 C the fan goes to 100 % in the first poll, with one log line and one notice of each kind.
// The recorded reading does not change after the command, so the second poll shows that the
// service goes by its own request and not by the reported 36 %.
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

// Handing the fan back clears the memory of the request. If the 100 stayed remembered, the next
// poll would take it as still in force and leave a hot miner to the firmware.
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

// A refused speed is not remembered as requested, and that alone makes the next poll send it
// again. The failure count follows one poll behind: 1 in the second snapshot, 0 in the third after
// the write was accepted.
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

// The miner breaks the connection at the fan command, after a good reading. That is a failed write
// and not yet an outage, so the poll still publishes its snapshot; the next poll finds the miner
// gone, and its return brings the fan command again.
TEST_F(StockMinerFanRoad, AMinerVanishingBeforeTheFanCommandIsOfflineAtTheNextPollAndGetsItsFanOnReturn) {
    miner.on_sequence(FAN_100, {test::FakeStep::reset_connection(), accepted_write()});
    // The readings of the three polls: good, broken off, good.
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
    // Still one fan command: the failed poll ended before the stage that writes the fan.
    EXPECT_EQ(count(miner, FAN_100), 1);

    turn(5s);
    EXPECT_THAT(names(take_events()), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(count(miner, FAN_100), 2);
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
}

// A miner that accepts a command and then says nothing would hold the thread until the time-out.
// The stop has to break that wait, and since the service itself ended it, nothing may be blamed on
// the miner.
TEST_F(StockMinerFanRoad, AStopWhileTheFanCommandWaitsOnASilentMinerEndsTheWaitAtOnce) {
    miner.on(FAN_100, test::FakeStep::silent());
    // Only the stop can end the wait in time: the client alone would wait a minute.
    make_fan_service(60.0)->start();
    // Makes sure that the thread is inside the wait for the reply. A stop that came earlier would
    // only test the refusal of a write not yet sent.
    ASSERT_TRUE(miner.wait_for_command(FAN_100));
    service->request_stop();
    // 20 s is generous for a slow machine and still far below the time-out of 60 s, so running it
    // out cannot be mistaken for a stop.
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
    // The identity went out before the write. The snapshot would have come after it and is
    // missing, because the poll ended there.
    EXPECT_THAT(names(take_events()), ElementsAre("identity"));
}

// The miner answers reads at once and drips the reply to every write a byte at a time: the
// client alone would keep the exchange for four request time-outs. The stop ends it, and
// the thread with it, within one time-out and a second (far less in fact; the bound is
// what a loaded machine may take), and no write follows the stop.
TEST_F(StockMinerFanRoad, AStopDuringADrippedWriteReplyEndsTheThreadInTimeAndNoWriteFollows) {
    // Each byte arrives well within the time-out, so a limit on the silence between bytes would
    // not end this exchange. Only a check for the stop during the reply can.
    miner.on_writes(test::FakeStep::trickle(accepted_write().bytes, 50ms, true));
    constexpr double timeout = 5.0;
    make_fan_service(timeout)->start();
    ASSERT_TRUE(miner.wait_for_writes(1));
    service->request_stop();
    // The bound is 6000 ms, the time-out of 5 s and one second more.
    EXPECT_TRUE(service->wait_stopped(std::chrono::milliseconds(static_cast<int>((timeout + 1.0) * 1000.0))));
    // A second wait with a wide limit. If the first was missed, the test has failed already, but
    // the thread should still be at its end before the lists are read and the test's objects go.
    ASSERT_TRUE(service->wait_stopped(60s));
    // The list holds just the write that was in progress, so neither a retry nor a restore of the
    // automatic fan was sent on the way out.
    EXPECT_EQ(miner.writes(), std::vector<std::string>{FAN_100});
    EXPECT_EQ(first_line_starting("fan command failed: "), nullptr);
    EXPECT_NE(first_line_starting("miner exchange stopped: "), nullptr);
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

}  // namespace
}  // namespace quillmont
