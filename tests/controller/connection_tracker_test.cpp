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

const WallTime T0 = WallTime{} + 24h * 365 * 50;

TEST(HashrateReady, TheFirstRuleThatAppliesDecides) {
    struct Case {
        double ready_ths;
        std::optional<double> hashrate_ths;
        bool ready;
    };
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
        EXPECT_EQ(_hashrate_ready(stats, settings), c.ready) << c.ready_ths << " / " << c.hashrate_ths.value_or(-1.0);
    }
}

TEST(ConnectionTracker, StartsOnceAndOpensTheWarmupWindow) {
    ConnectionTracker tracker;
    EXPECT_EQ(tracker.state(), ConnectionState{});
    ASSERT_TRUE(tracker.start(T0, 5));
    EXPECT_EQ(tracker.state(), (ConnectionState{true, false, T0, T0 + 5min, false}));
    EXPECT_FALSE(tracker.start(T0 + 1h, 9));
    EXPECT_EQ(tracker.state().connected_since, T0);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 5min);
}

TEST(ConnectionTracker, AnOutageIsToldOnceAndOnlyALostConnectionIsADisconnection) {
    ConnectionTracker never_connected;
    const OutageChange first = never_connected.lose();
    EXPECT_FALSE(first.connection_lost);
    EXPECT_TRUE(first.first_notice);
    const OutageChange again = never_connected.lose();
    EXPECT_FALSE(again.connection_lost);
    EXPECT_FALSE(again.first_notice);

    ConnectionTracker tracker;
    tracker.start(T0, 5);
    tracker.track_warmup(true, T0, 5);
    const OutageChange lost = tracker.lose();
    EXPECT_TRUE(lost.connection_lost);
    EXPECT_TRUE(lost.first_notice);
    // The window's end is left for the next connection to replace.
    EXPECT_EQ(tracker.state(), (ConnectionState{false, true, std::nullopt, std::nullopt, false}));
    tracker.start(T0 + 1h, 5);
    EXPECT_FALSE(tracker.state().offline_alerted);
    EXPECT_TRUE(tracker.lose().first_notice);
}

TEST(ConnectionTracker, AnOutageKeepsAnOpenWindowsEnd) {
    ConnectionTracker tracker;
    tracker.start(T0, 5);
    tracker.lose();
    EXPECT_EQ(tracker.state().warmup_until, T0 + 5min);
}

TEST(ConnectionTracker, WarmupClosesOnReadinessAndReopensOnceOnADrop) {
    ConnectionTracker tracker;
    tracker.start(T0, 5);
    EXPECT_EQ(tracker.track_warmup(false, T0 + 1min, 5), WarmupChange::none);
    EXPECT_EQ(tracker.state().warmup_until, T0 + 5min);  // the open window runs on
    EXPECT_EQ(tracker.track_warmup(true, T0 + 2min, 5), WarmupChange::completed);
    EXPECT_FALSE(tracker.state().warmup_until);
    EXPECT_TRUE(tracker.state().hashrate_ready_seen);
    EXPECT_EQ(tracker.track_warmup(true, T0 + 3min, 5), WarmupChange::none);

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
    EXPECT_EQ(tracker.track_warmup(true, T0 + 21min, 5), WarmupChange::none);
    EXPECT_FALSE(tracker.state().warmup_until);
}

TEST(ConnectionTracker, ResetIsNotYetConnected) {
    ConnectionTracker tracker;
    tracker.start(T0, 5);
    tracker.lose();
    tracker.reset();
    EXPECT_EQ(tracker.state(), ConnectionState{});
    EXPECT_TRUE(tracker.lose().first_notice);
}

}  // namespace
}  // namespace quillmont
