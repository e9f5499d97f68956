/*
 * Drives a connection tracker through connections, losses and warmup readings, with the times
 * passed in as arguments so that no test has to wait. A start opens a warmup window, a loss ends
 * the connection and says what the outage owes the log and the user, and track_warmup closes or
 * reopens the window from a ready flag. The state builds up from call to call, so the order of the
 * steps in a test is part of what it checks.
 */
#include "controller/connection_tracker.hpp"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/benchmarks.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

// Wall time dates the state and the window's end, and lose takes a monotonic time beside it. Both
// lie well past their epochs, so a default-constructed time can't pass for a real one.
const WallTime T0 = WallTime{} + 24h * 365 * 50;
const MonoTime M0 = MonoTime{} + 1h;

TEST(HashrateReady, TheFirstRuleThatAppliesDecides) {
    struct Case {
        double ready_ths;
        std::optional<double> hashrate_ths;
        bool ready;
    };
    // A threshold of zero or less passes whatever the reading, then a missing hashrate passes, and
    // only then are the two numbers compared. A hashrate of 0.0 is a real reading and fails
    // against 5.0, unlike a missing one.
    const Case cases[] = {
        {0.0, 0.1, true},                                // the test is switched off
        {-1.0, 0.0, true},   {5.0, std::nullopt, true},  // a reading without a hashrate
        {5.0, 4.999, false}, {5.0, 5.0, true},           // equal counts as ready
        {5.0, 6.2, true},    {5.0, 0.0, false},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        settings.hashrate_ready_ths = c.ready_ths;
        MinerStats stats(60.0, 65.0);
        stats.hashrate_ths = c.hashrate_ths;
        // A missing hashrate prints as -1.0 in the failure text; the function itself gets the
        // empty optional.
        EXPECT_EQ(_hashrate_ready(stats, settings), c.ready) << c.ready_ths << " / " << c.hashrate_ths.value_or(-1.0);
    }
}

// A second start while connected returns false and moves nothing: neither the later time nor the
// nine minutes replace T0 and its five-minute window.
TEST(ConnectionTracker, StartsOnceAndOpensTheWarmupWindow) {
    ConnectionTracker tracker;
    EXPECT_EQ(tracker.state(), ConnectionState{});
    ASSERT_TRUE(tracker.start(T0, 5));
    EXPECT_EQ(tracker.state(), (ConnectionState{true, false, T0, T0 + 5min, false}));
    EXPECT_FALSE(tracker.start(T0 + 1h, 9));
    EXPECT_EQ(tracker.state().connected_since, T0);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 5min);
}

// connection_lost needs a connection to have been open, while first_notice needs only that this
// outage was not yet told. A miner that never answered therefore gives false and true on its first
// failure, then false and false.
TEST(ConnectionTracker, AnOutageIsToldOnceAndOnlyALostConnectionIsADisconnection) {
    ConnectionTracker never_connected;
    const OutageChange first = never_connected.lose("timed out", T0, M0);
    EXPECT_FALSE(first.connection_lost);
    EXPECT_TRUE(first.first_notice);
    const OutageChange again = never_connected.lose("timed out", T0, M0);
    EXPECT_FALSE(again.connection_lost);
    EXPECT_FALSE(again.first_notice);

    ConnectionTracker tracker;
    tracker.start(T0, 5);
    // Closes the window before the loss. With it still open, lose would keep T0 + 5min in the
    // state and the comparison below would fail.
    tracker.track_warmup(true, T0, 5);
    const OutageChange lost = tracker.lose("timed out", T0, M0);
    EXPECT_TRUE(lost.connection_lost);
    EXPECT_TRUE(lost.first_notice);
    // The window's end is left for the next connection to replace.
    EXPECT_EQ(tracker.state(), (ConnectionState{false, true, std::nullopt, std::nullopt, false}));
    tracker.start(T0 + 1h, 5);
    EXPECT_FALSE(tracker.state().offline_alerted);
    EXPECT_TRUE(tracker.lose("timed out", T0, M0).first_notice);
}

// The log hears of an outage when it begins, when its reason changes, and as a reminder
// every ten minutes while one reason lasts; a connection in between starts over.
TEST(ConnectionTracker, AnOutageIsLoggedWhenItChangesAndRemindedEveryTenMinutes) {
    struct Step {
        std::chrono::seconds at;  // after the first failure
        const char* reason;
        OutageLine line;
    };
    // The ten minutes restart with a new reason: the change at 700s puts the next reminder at
    // 1300s. Counting on from the reminder at 600s would have made it due at 1200s, and the step
    // at 1299s shows that it is not.
    const Step steps[] = {
        {0s, "timed out", OutageLine::offline},
        {1s, "timed out", OutageLine::none},
        {599s, "timed out", OutageLine::none},
        {600s, "timed out", OutageLine::still_offline},
        {601s, "timed out", OutageLine::none},
        {700s, "host not found", OutageLine::offline},  // a new reason is news at once
        {701s, "host not found", OutageLine::none},
        {1299s, "host not found", OutageLine::none},
        {1300s, "host not found", OutageLine::still_offline},
    };
    ConnectionTracker tracker;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(tracker.lose(step.reason, T0 + step.at, M0 + step.at).line, step.line);
        // The reminder names when the outage began, whatever its reason now.
        EXPECT_EQ(tracker.outage().began_at(), T0);
        EXPECT_EQ(tracker.outage().text(), step.reason);
    }
    // The start ends the outage, so the same reason one second later gets a beginning of its own
    // instead of counting as a repeat.
    tracker.start(T0 + 2000s, 5);
    EXPECT_FALSE(tracker.outage().active());
    EXPECT_EQ(tracker.lose("host not found", T0 + 2001s, M0 + 2001s).line, OutageLine::offline);
    EXPECT_EQ(tracker.outage().began_at(), T0 + 2001s);
}

// Here the loss comes while warmup is still running. The end stays in the state without a
// connection, so a set warmup_until does not by itself mean that the miner is connected.
TEST(ConnectionTracker, AnOutageKeepsAnOpenWindowsEnd) {
    ConnectionTracker tracker;
    tracker.start(T0, 5);
    tracker.lose("timed out", T0, M0);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 5min);
}

// Whether readiness was seen decides what a reading below the threshold means. Before it, the
// running window is left alone; after it, the reading is a drop and opens a new window. The drop
// also clears the flag, so the next low reading at 11 minutes does not push the end from 17 to 18
// minutes.
TEST(ConnectionTracker, WarmupClosesOnReadinessAndReopensOnceOnADrop) {
    ConnectionTracker tracker;
    tracker.start(T0, 5);
    EXPECT_EQ(tracker.track_warmup(false, T0 + 1min, 5), WarmupChange::none);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 5min);  // the open window runs on
    EXPECT_EQ(tracker.track_warmup(true, T0 + 2min, 5), WarmupChange::completed);
    EXPECT_FALSE(tracker.state().warmup_until);
    EXPECT_TRUE(tracker.state().hashrate_ready_seen);
    EXPECT_EQ(tracker.track_warmup(true, T0 + 3min, 5), WarmupChange::none);

    // The new window runs from the drop with the minutes given in this call: 10 + 7 makes 17.
    EXPECT_EQ(tracker.track_warmup(false, T0 + 10min, 7), WarmupChange::dropped);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 17min);
    EXPECT_FALSE(tracker.state().hashrate_ready_seen);
    EXPECT_EQ(tracker.track_warmup(false, T0 + 11min, 7), WarmupChange::none);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 17min);
    EXPECT_EQ(tracker.track_warmup(true, T0 + 12min, 7), WarmupChange::completed);
    EXPECT_FALSE(tracker.state().warmup_until);
}

TEST(ConnectionTracker, AReadyReadingClosesAWindowAClockChangeOpened) {
    ConnectionTracker tracker;
    tracker.start(T0, 5);
    tracker.track_warmup(true, T0, 5);
    tracker.open_warmup(T0 + 20min, 5);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 25min);
    EXPECT_TRUE(tracker.state().hashrate_ready_seen);
    // Readiness had been seen before the clock change, so the window closes with none instead of
    // completed and the caller hears of no second completion.
    EXPECT_EQ(tracker.track_warmup(true, T0 + 21min, 5), WarmupChange::none);
    EXPECT_FALSE(tracker.state().warmup_until);
}

}  // namespace
}  // namespace quillmont
