/*
 * Drives the service one poll at a time against a scripted fake miner and checks what each poll
 * leaves behind. Readings or exceptions are queued on the fake client, TEST_poll_once takes the
 * next one, and the outcome is read from the published events, the log, the recorded notifications
 * and TEST_state. Once the queue is empty, the client answers with its fallback reading, so a
 * queued answer must be pushed before the poll meant to see it. Warm-up deadlines and alert
 * repeats are measured on the fixture's clock, which the tests move by hand between polls.
 */
#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

using test::expect_record;
using test::reading;
using test::ServiceFixture;
using test::settings_with;
using test::without_own_clock;

// ---- the poll as far as the loop needs it ----------------------------------------------

using ServicePoll = ServiceFixture;

// An empty address ends the poll before the client is asked anything, so nothing that depends on
// an answer may move: the poll count stays 0, the connection and watchdog keep their default
// state, and there is neither a log line nor a notification. The one trace is the status event
// that tells the user what to enter.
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
    EXPECT_EQ(service->TEST_state().connection.state(), ConnectionState{});
    EXPECT_EQ(published[0].payload["watchdog"], field_map(WatchdogStatus{}));
    EXPECT_EQ(service->TEST_state().watchdog.missed_polls(), 0);
}

// The exception type picks the outcome: VuzizoConnectionError gives "Offline" and a miner_offline
// notification, any other std::exception tried here gives "Error" and a controller_errors one. The
// two throws are queued together, so the first poll takes the timeout and the second the
// logic_error. Both end in a status event that carries the exception's own text as
// controller_state.
TEST_F(ServicePoll, QueryFailuresEndThePollWithTheirStatus) {
    auto service = make_service(settings_with());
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

// The service is built by hand because it needs a null notifier. The query is made to throw, since
// a failing poll is one that would notify, and the event must still be published after the
// notification had nowhere to go.
TEST_F(ServicePoll, WithoutANotifierNothingFails) {
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto fake = std::make_shared<test::FakeMinerClient>();
    fake->stats.push_throw(std::runtime_error("boom"));
    options.client_factory = [fake](const AppSettings&) { return fake; };
    FanControlService service(settings_with(), events, nullptr, options);
    EXPECT_NO_THROW(service.TEST_poll_once());
    EXPECT_EQ(take_events().at(0).payload["connection_state"], "Error");
}

// Runs the real loop instead of single polls, then stops it and waits before reading the log, so
// no line can arrive during the check. The good reading is set as a fallback, which serves however
// many polls the loop makes. Connecting notifies once, hence the single dropped notification,
// logged at Debug with its event key and title.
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
    clock->advance(1s);
    // The wait is bounded, so a loop that ignores the stop request fails the test instead of
    // hanging it.
    ASSERT_TRUE(service->wait_stopped(10s));
    std::vector<LogRecord> dropped;
    for (const LogRecord& record : log.records())
        if (record.message.starts_with("notification skipped")) dropped.push_back(record);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].message, "notification skipped (miner_connected): Miner Connected");
    EXPECT_EQ(dropped[0].level, LogLevel::Debug);
}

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

// ---- warm-up ---------------------------------------------------------------------------

using ServiceWarmup = ServiceFixture;

// Trace with a ready level of 5.0 TH/s and a 5 minute guard, t being the first poll: low (3.0) at
// t opens the window until t+5, high at t+1 closes it, and a second high logs nothing new. Low at
// t+11 reopens it until t+16, low at t+12 leaves that deadline alone, and high closes it again.
// That makes two completions and one drop warning.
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
        for (const std::string& m : log.messages()) n += m == "hashrate warm-up complete";
        return n;
    };
    // A reference into the live state, so each check below sees the result of the latest poll
    // without fetching it again.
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

    // Seeds a clock override as already applied, so the drop has something to undo. The drop must
    // clear the applied flag but keep the 440 MHz base.
    service->TEST_seed([](auto& s) {
        s.clock_control.frequency_override_applied = true;
        s.clock_control.applied_frequency_base_mhz = 440;
    });
    clock->advance(10min);
    service->TEST_poll_once();
    const std::string dropped = "hashrate dropped below 5.000 TH/s; entering startup guard";
    expect_record(log, dropped, LogLevel::Warning, "warning");
    EXPECT_EQ(state.warmup_until, clock->now() + 5min);
    EXPECT_FALSE(state.hashrate_ready_seen);
    EXPECT_FALSE(service->TEST_state().clock_control.frequency_override_applied);
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, 440);

    // Copied out because `state` follows the service. The next low reading comes a minute later,
    // so a guard that restarted on every low poll would move the deadline by that minute and fail
    // the comparison.
    const WallTime reopened_until = *state.warmup_until;
    clock->advance(1min);
    service->TEST_poll_once();
    EXPECT_EQ(state.warmup_until, reopened_until);
    service->TEST_poll_once();
    EXPECT_EQ(completions(), 2u);
    EXPECT_FALSE(state.warmup_until);
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), dropped), 1);
    // The reopened guard is not a reconnect: the connection time is still that of the first poll.
    EXPECT_EQ(state.connected_since, connected_at);
}

// Two ways in which there is nothing to wait for: a ready level of 0, where even 1.0 TH/s is
// enough, and a level of 5.0 with no hashrate reported. Treating the missing value as "not ready"
// would hold the warm-up open for a miner that never reports one.
TEST_F(ServiceWarmup, WithoutAReadyLevelOrAHashrateTheFirstReadingCompletesIt) {
    struct Case {
        double ready_ths;
        std::optional<double> hashrate_ths;
    };
    for (const Case& c : {Case{0.0, 1.0}, Case{5.0, std::nullopt}}) {
        // A fresh capture for each case, so the second cannot pass on the completion line of the
        // first.
        test::ScopedLogCapture seen;
        auto service = make_service(settings_with([&](AppSettings& s) {
            without_own_clock(s);
            s.hashrate_ready_ths = c.ready_ths;
        }));
        MinerStats stats = reading();
        stats.hashrate_ths = c.hashrate_ths;
        // Each round builds another service and with it another client, so the newest one is
        // addressed by its index, not as client(0).
        client(clients_built() - 1)->stats.set_fallback(stats);
        service->TEST_poll_once();
        EXPECT_THAT(seen.messages(), Contains("hashrate warm-up complete"));
        EXPECT_FALSE(service->TEST_state().connection.state().warmup_until);
        EXPECT_TRUE(_hashrate_ready(stats, *service->settings()));
    }
}

// ---- watchdog alerts over time ---------------------------------------------------------

// A miner at 96 to 109 C whose TMax moves on every 5 s poll, as on the bench where every
// degree sent the webhook an alert.
class ServiceWatchdogAlerts : public ServiceFixture {
protected:
    // Polls `count` times, 5 s apart, each at the TMax `tmax_of(poll)` gives.
    template <class F>
    void poll(FanControlService& service, int count, F tmax_of) {
        // `polls_` runs on across calls, so `tmax_of` gets the poll's number within the whole test
        // and poll k happens 5k seconds after the first. The clock moves after the poll, which
        // puts poll 0 at the starting time.
        for (int i = 0; i < count; ++i, ++polls_) {
            client(0)->stats.push(reading(90.0, tmax_of(polls_)));
            service.TEST_poll_once();
            clock->advance(5s);
        }
    }
    std::vector<std::string> watchdog_notices() const {
        std::vector<std::string> out;
        // Other failures share the controller_errors event, for example "Controller Error" from a
        // failed poll, so the title has to tell the watchdog's notices apart.
        for (const test::Notification& n : notifier->calls_of("controller_errors"))
            if (n.title == "Safety Watchdog") out.push_back(n.message);
        return out;
    }
    std::size_t action_lines() const {
        std::size_t n = 0;
        for (const std::string& m : log.messages()) n += m.starts_with("safety watchdog action: ");
        return n;
    }
    // Cycles through 96 to 109, so two polls in a row never have the same TMax. Poll 121 gives 96
    // + 121 % 14 = 96 + 9 = 105.0.
    static double moving_critical(int poll) { return 96.0 + poll % 14; }

    int polls_ = 0;
};

// The action text contains the temperature, so all 120 polls log a changed action while the alert
// goes out once, with the 96.0 of poll 0. Poll 120 at 85.0 ends the danger, and poll 121, only 605
// s after the start, alerts again. That is too early for the fifteen-minute repeat, so the second
// alert comes from the new danger.
TEST_F(ServiceWatchdogAlerts, TenMinutesOfACriticalMinerGiveOneAlertAndALogLinePerChangedAction) {
    auto service = make_service(settings_with(without_own_clock));
    poll(*service, 120, moving_critical);  // 10 minutes
    EXPECT_THAT(watchdog_notices(), ElementsAre("TMax 96.0 C reached critical threshold"));
    EXPECT_EQ(action_lines(), 120u);
    EXPECT_EQ(notifier->calls_of("critical_temperature").size(), 1u);
    EXPECT_EQ(notifier->calls_of("emergency_temperature").size(), 1u);

    // One poll below the danger, then back: a new danger, a new alert.
    poll(*service, 1, [](int) { return 85.0; });
    poll(*service, 10, moving_critical);
    EXPECT_EQ(watchdog_notices().size(), 2u);
    EXPECT_EQ(watchdog_notices().back(), fmt::format("TMax {:.1f} C reached critical threshold", moving_critical(121)));
}

// Checks both sides of the repeat limit. Poll 179 falls at 895 s and stays silent, poll 180 at 900
// s alerts with 96 + 180 % 14 = 108.0. The repeat counts from the last alert, so poll 359 at 1795
// s is silent and poll 360 at 1800 s gives the third. The log still gets a line for each of the
// 361 polls.
TEST_F(ServiceWatchdogAlerts, ADangerThatHoldsIsToldAgainEveryFifteenMinutes) {
    auto service = make_service(settings_with(without_own_clock));
    poll(*service, 180, moving_critical);  // 15 minutes: polls 0 to 179
    EXPECT_EQ(watchdog_notices().size(), 1u);
    poll(*service, 1, moving_critical);  // 15 minutes after the first
    EXPECT_EQ(watchdog_notices().size(), 2u);
    EXPECT_EQ(watchdog_notices().back(), fmt::format("TMax {:.1f} C reached critical threshold", moving_critical(180)));
    poll(*service, 179, moving_critical);
    EXPECT_EQ(watchdog_notices().size(), 2u);
    poll(*service, 1, moving_critical);
    EXPECT_EQ(watchdog_notices().size(), 3u);
    EXPECT_EQ(action_lines(), 361u);
}

// ---- the debug line --------------------------------------------------------------------

TEST(PollDebugCadence, TheFirstThreePollsThenAboutOneLinePerThirtySeconds) {
    // Pairs of polling interval and the number of polls between lines. The values match 30 /
    // interval rounded with halves going to the even number, and never below 1: 4 s gives 7.5 and
    // so 8, 12 s gives 2.5 and so 2, 3600 s gives 1.
    const std::pair<int, std::int64_t> every[] = {{1, 30}, {2, 15}, {3, 10}, {4, 8},   {5, 6},  {6, 5},
                                                  {7, 4},  {8, 4},  {10, 3}, {12, 2},  {15, 2}, {20, 2},
                                                  {25, 1}, {30, 1}, {45, 1}, {3600, 1}};
    for (const auto& [interval, n] : every) {
        std::vector<std::int64_t> due;
        // The range takes in three multiples of n and a few polls beyond. With n = 30 it ends at
        // poll 94, and the due polls are 1, 2, 3, 30, 60 and 90.
        for (std::int64_t poll = 1; poll <= 3 * n + 4; ++poll)
            if (poll_debug_line_due(poll, interval)) due.push_back(poll);
        std::vector<std::int64_t> expected = {1, 2, 3};
        // Starts at 4 because 1 to 3 are already listed; for a small n such as 2, poll 2 would
        // otherwise be expected twice.
        for (std::int64_t poll = 4; poll <= 3 * n + 4; ++poll)
            if (poll % n == 0) expected.push_back(poll);
        EXPECT_EQ(due, expected) << "polling_interval " << interval;
    }
}

using ServicePollDebug = ServiceFixture;

// At a 5 s interval a line is due every 6 polls, so 13 polls give lines for 1, 2, 3, 6 and 12. The
// first two show the queued readings, the rest the fallback. The live hashrate 6.1234 is preferred
// to the 6.0 beside it. 68.05 prints as 68.0 and 0.5125 as 0.512 because the nearest doubles lie
// just below those decimals.
TEST_F(ServicePollDebug, TheLineShowsTheReadingWithDashesForWhatIsMissing) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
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
            // Applies to every Debug record, so a Debug line from elsewhere in the poll would fail
            // here or in the list below.
            EXPECT_EQ(r.category, "debug");
            lines.push_back(r.message);
        }
    EXPECT_THAT(lines, ElementsAre("poll 1: TAvg 71.4 C, TMax 78.0 C, fan 46%, hashrate 6.123 TH/s, DH 0.512%",
                                   "poll 2: TAvg 62.0 C, TMax 68.0 C, fan --%, hashrate -- TH/s, DH --%",
                                   "poll 3: TAvg 62.0 C, TMax 68.0 C, fan 40%, hashrate 6.100 TH/s, DH --%",
                                   "poll 6: TAvg 62.0 C, TMax 68.0 C, fan 40%, hashrate 6.100 TH/s, DH --%",
                                   "poll 12: TAvg 62.0 C, TMax 68.0 C, fan 40%, hashrate 6.100 TH/s, DH --%"));
}

}  // namespace
}  // namespace quillmont
