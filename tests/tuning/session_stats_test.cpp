/*
 * Feeds sequences of miner readings to MiningSessionTracker and checks the session figures it
 * derives from them, along with its run time, its payload and the separate block time estimate. A
 * tracker remembers baselines and the last share between calls to update, so the order of readings
 * decides the result. The fixture supplies a hand-driven clock and a scoped time zone, which make
 * start times and run times exact.
 */
#include "tuning/session_stats.hpp"

#include <cstdint>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "support/time_zone.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using std::nullopt;

// An empty field means that the miner did not report the value, which the tracker treats
// differently from a reported 0.
struct Reading {
    std::optional<std::int64_t> accepted;
    std::optional<std::int64_t> blocks;
    std::optional<double> best;
    std::optional<std::int64_t> share_time;
    std::optional<double> share_difficulty;
};

MinerStats make_stats(const Reading& r) {
    MinerStats stats(60.0, 65.0);
    stats.accepted_shares = r.accepted;
    stats.found_blocks = r.blocks;
    stats.best_share = r.best;
    stats.last_share_time = r.share_time;
    stats.last_share_difficulty = r.share_difficulty;
    return stats;
}

struct Expected {
    std::optional<std::int64_t> session_accepted;
    std::optional<std::int64_t> session_blocks;
    std::optional<double> session_best;
};

// The steps go to one tracker in order, and each expectation depends on the readings before it.
struct Scenario {
    const char* name;
    std::vector<std::pair<Reading, Expected>> steps;
};

// Members are initialised in declaration order, so zone_ has to stay ahead of clock_: the start
// time is built with local_time once the zone is in place. The clock is shared with the trackers,
// so a test can move it between updates.
class SessionTracker : public ::testing::Test {
protected:
    SessionTracker() : zone_("QMT-01"), clock_(std::make_shared<ManualClock>(test::local_time(2026, 3, 5, 14, 7, 9))) {}

    test::ScopedTimeZone zone_;
    std::shared_ptr<ManualClock> clock_;
};

// Session counts are the difference from a baseline taken at the first reading that has the
// counter. A counter that falls becomes its own new baseline: accepted shares of 120, 135, 3 and
// 10 give 0, 15, 0 and 7. Shares and blocks keep separate baselines. From INT64_MIN to INT64_MAX
// the difference does not fit, so it stays at INT64_MAX.
TEST_F(SessionTracker, CountsFromTheSessionBaseline) {
    // A share counts as new when its time is later than the last one remembered, so after 1000 and
    // 990 a time of 995 is new. Without a time, growth of the accepted counter decides. The first
    // reading only sets what later ones are compared with. When the miner's best drops from 5000
    // to 2000, the session best is cleared before the share in the same reading is considered,
    // which leaves 1500. The next reading brings no new share, but its best of 2500 is above the
    // new baseline of 2000 and is taken.
    const Scenario scenarios[] = {
        {"first reading is the baseline and no new share", {{{120, 1, 5000.0, 1000, 70000.0}, {0, 0, nullopt}}}},
        {"accepted counter grows, resets and grows again",
         {{{120, 1, nullopt, nullopt, nullopt}, {0, 0, nullopt}},
          {{135, 1, nullopt, nullopt, nullopt}, {15, 0, nullopt}},
          {{3, 0, nullopt, nullopt, nullopt}, {0, 0, nullopt}},
          {{10, 2, nullopt, nullopt, nullopt}, {7, 2, nullopt}}}},
        {"a reading without counters leaves the baselines",
         {{{120, 1, nullopt, nullopt, nullopt}, {0, 0, nullopt}},
          {{nullopt, nullopt, nullopt, nullopt, nullopt}, {nullopt, nullopt, nullopt}},
          {{125, 3, nullopt, nullopt, nullopt}, {5, 2, nullopt}}}},
        {"a baseline is taken from the first reading that has the counter",
         {{{nullopt, nullopt, nullopt, nullopt, nullopt}, {nullopt, nullopt, nullopt}},
          {{40, nullopt, nullopt, nullopt, nullopt}, {0, nullopt, nullopt}},
          {{45, 7, nullopt, nullopt, nullopt}, {5, 0, nullopt}}}},
        {"new shares raise the session best, weaker ones leave it, the miner's best raises it",
         {{{100, 0, 5000.0, 1000, 1.0}, {0, 0, nullopt}},
          {{101, 0, 5000.0, 1010, 70000.0}, {1, 0, 70000.0}},
          {{102, 0, 5000.0, 1020, 30000.0}, {2, 0, 70000.0}},
          {{103, 0, 90000.0, 1030, 30000.0}, {3, 0, 90000.0}}}},
        {"a share difficulty without a new share is not a candidate",
         {{{100, 0, nullopt, 1000, 1.0}, {0, 0, nullopt}},
          {{100, 0, nullopt, 1000, 99999.0}, {0, 0, nullopt}},
          {{100, 0, nullopt, 990, 99999.0}, {0, 0, nullopt}},  // went down: remembered, not new
          {{100, 0, nullopt, 995, 500.0}, {0, 0, 500.0}}}},
        {"without a share time the accepted counter tells a new share",
         {{{100, 0, nullopt, nullopt, 800.0}, {0, 0, nullopt}},
          {{100, 0, nullopt, nullopt, 900.0}, {0, 0, nullopt}},
          {{nullopt, 0, nullopt, nullopt, 950.0}, {nullopt, 0, nullopt}},
          {{101, 0, nullopt, nullopt, 1000.0}, {1, 0, 1000.0}}}},
        {"the miner's best falling below its baseline clears the session best",
         {{{100, 0, 5000.0, 1000, 1.0}, {0, 0, nullopt}},
          {{101, 0, 5000.0, 1010, 70000.0}, {1, 0, 70000.0}},
          {{102, 0, 2000.0, 1020, 1500.0}, {2, 0, 1500.0}},
          {{103, 0, 2500.0, 1020, 1500.0}, {3, 0, 2500.0}}}},
        {"counters of opposite sign saturate the session count",
         {{{INT64_MIN, -5, nullopt, nullopt, nullopt}, {0, 0, nullopt}},
          {{INT64_MAX, 5, nullopt, nullopt, nullopt}, {INT64_MAX, 10, nullopt}}}},
        {"a best-share reset alone clears the session best",
         {{{100, 0, 5000.0, 1000, 1.0}, {0, 0, nullopt}},
          {{100, 0, 9000.0, 1000, 1.0}, {0, 0, 9000.0}},
          {{100, 0, 1000.0, 1000, 1.0}, {0, 0, nullopt}}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new tracker for each scenario keeps baselines from carrying over into the next one.
        MiningSessionTracker tracker(clock_);
        int step = 0;
        for (const auto& [reading, expected] : scenario.steps) {
            SCOPED_TRACE(step++);
            const auto metrics = tracker.update(make_stats(reading));
            // The totals repeat the reading as it came, including missing values, whatever happens
            // to the baselines.
            EXPECT_EQ(metrics.total_accepted_shares, reading.accepted);
            EXPECT_EQ(metrics.total_found_blocks, reading.blocks);
            EXPECT_EQ(metrics.miner_best_share, reading.best);
            EXPECT_EQ(metrics.session_accepted_shares, expected.session_accepted);
            EXPECT_EQ(metrics.session_found_blocks, expected.session_blocks);
            EXPECT_EQ(metrics.session_best_difficulty, expected.session_best);
        }
    }
}

// The estimate is difficulty x 2^32 hashes divided by the hashrate in TH/s x 10^12. For 2.0 TH/s
// and a difficulty of 1000000 that is 4294967296000000 / 2000000000000 = 2147.483648 seconds. A
// missing, zero or negative input gives no estimate, which also avoids a division by zero.
TEST(MeanBlockSeconds, FromHashrateAndNetworkDifficulty) {
    struct Case {
        std::optional<double> hashrate, difficulty, seconds;
    };
    const Case cases[] = {
        {2.0, 1000000.0, 2147.483648}, {1.0, 1.0, 0.004294967296},    {0.0, 1000000.0, nullopt},
        {-1.0, 1000000.0, nullopt},    {nullopt, 1000000.0, nullopt}, {2.0, 0.0, nullopt},
        {2.0, -5.0, nullopt},          {2.0, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        const auto seconds = estimate_mean_block_seconds(c.hashrate, c.difficulty);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *c.seconds);
        }
    }
}

TEST_F(SessionTracker, CopiesTheReadingAndEstimatesTheBlockTime) {
    MiningSessionTracker tracker(clock_);
    MinerStats stats(60.0, 65.0);
    stats.hashrate_ths = 2.0;
    stats.network_difficulty = 1000000.0;
    // This is the first reading, so the share is not a new one for the session, yet its difficulty
    // is still passed through.
    stats.last_share_difficulty = 512.0;
    stats.difficulty_accepted = 123456.0;
    stats.current_block_height = 901234;
    const auto metrics = tracker.update(stats);
    EXPECT_DOUBLE_EQ(*metrics.mean_block_seconds, 2147.483648);
    EXPECT_EQ(metrics.last_share_difficulty, 512.0);
    EXPECT_EQ(metrics.difficulty_accepted, 123456.0);
    EXPECT_EQ(metrics.network_difficulty, 1000000.0);
    EXPECT_EQ(metrics.current_block_height, 901234);
}

// Run time counts from the construction of the tracker to each update, in whole microseconds. It
// follows changes to the wall clock, so it can go down as well as up.
TEST_F(SessionTracker, RuntimeFollowsTheWallClock) {
    MiningSessionTracker tracker(clock_);
    const MinerStats stats(60.0, 65.0);
    EXPECT_EQ(tracker.update(stats).runtime_seconds, 0.0);
    clock_->advance(90s + 250ms + 1us);
    EXPECT_DOUBLE_EQ(tracker.update(stats).runtime_seconds, 90.250001);
    // Sub-microsecond parts do not count.
    clock_->advance(999ns);
    EXPECT_DOUBLE_EQ(tracker.update(stats).runtime_seconds, 90.250001);
    // Putting the clock back shortens the session.
    clock_->set_wall(clock_->now() - 60s);
    EXPECT_DOUBLE_EQ(tracker.update(stats).runtime_seconds, 30.250001);
}

// The start time is written without a zone offset. Its fraction is left out when it is zero and
// otherwise has six digits, so 7us becomes ".000007".
TEST_F(SessionTracker, PayloadHasEveryFieldInOrder) {
    struct Case {
        std::chrono::microseconds fraction;
        const char* started_at;
    };
    for (const Case c : {Case{0us, "2026-03-05T14:07:09"}, Case{250000us, "2026-03-05T14:07:09.250000"},
                         Case{7us, "2026-03-05T14:07:09.000007"}}) {
        SCOPED_TRACE(c.started_at);
        auto clock = std::make_shared<ManualClock>(test::local_time(2026, 3, 5, 14, 7, 9) + c.fraction);
        // The tracker has to exist before the clock moves: started_at keeps the earlier time and
        // the run time comes out as 2.0.
        MiningSessionTracker tracker(clock);
        clock->advance(2s);
        MinerStats stats(60.0, 65.0);
        stats.accepted_shares = 10;
        stats.best_share = 5000.0;
        const Json payload = tracker.update(stats).to_payload();
        std::vector<std::string> keys;
        for (const auto& item : payload.items()) keys.push_back(item.key());
        // The keys are not in alphabetical order, so this also requires a Json type that keeps the
        // order of insertion.
        EXPECT_EQ(keys, (std::vector<std::string>{"started_at", "runtime_seconds", "total_accepted_shares",
                                                  "session_accepted_shares", "total_found_blocks",
                                                  "session_found_blocks", "miner_best_share", "session_best_difficulty",
                                                  "last_share_difficulty", "difficulty_accepted", "network_difficulty",
                                                  "current_block_height", "mean_block_seconds"}));
        EXPECT_EQ(payload["started_at"], c.started_at);
        EXPECT_EQ(payload["runtime_seconds"], 2.0);
        EXPECT_EQ(payload["total_accepted_shares"], 10);
        // The only reading sets the baselines, so 10 accepted shares count as 0, and a miner's
        // best of 5000 leaves the session best null. Values that are missing appear as null and
        // keep their keys.
        EXPECT_EQ(payload["session_accepted_shares"], 0);
        EXPECT_TRUE(payload["total_found_blocks"].is_null());
        EXPECT_EQ(payload["miner_best_share"], 5000.0);
        EXPECT_TRUE(payload["session_best_difficulty"].is_null());
        EXPECT_TRUE(payload["mean_block_seconds"].is_null());
    }
}

}  // namespace
}  // namespace quillmont
