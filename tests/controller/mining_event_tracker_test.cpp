/*
 * Checks how running totals of accepted shares, rejected shares and found blocks become per-poll
 * counts. The totals helper builds a reading, track compares it with the baselines kept from
 * earlier readings and returns the deltas, and those baselines then carry over to the next call.
 * The order of readings within a test therefore decides every expected value.
 */
#include "controller/mining_event_tracker.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"

namespace quillmont {
namespace {

using Count = std::optional<std::int64_t>;

MinerStats totals(Count accepted, Count rejected, Count blocks) {
    MinerStats stats(60.0, 65.0);
    stats.accepted_shares = accepted;
    stats.rejected_shares = rejected;
    stats.found_blocks = blocks;
    return stats;
}

TEST(PositiveDelta, NeverNegativeAndZeroWithoutBothValues) {
    EXPECT_EQ(positive_delta(10, 7), 3);
    EXPECT_EQ(positive_delta(7, 10), 0);
    EXPECT_EQ(positive_delta(7, 7), 0);
    EXPECT_EQ(positive_delta(std::nullopt, 7), 0);
    EXPECT_EQ(positive_delta(7, std::nullopt), 0);
    // The true difference, the maximum plus 5, does not fit in 64 bits, so the result must stop at
    // the maximum instead of wrapping.
    EXPECT_EQ(positive_delta(std::numeric_limits<std::int64_t>::max(), -5), std::numeric_limits<std::int64_t>::max());
}

TEST(MiningEventTracker, FollowsTheTotalsPollByPoll) {
    struct Step {
        MinerStats stats;
        MiningEventDeltas expected;
    };
    const std::vector<Step> steps = {
        // The first reading only sets baselines, whatever the totals are.
        {totals(1000, 20, 3), {0, 0, 0}},
        {totals(1005, 22, 4), {5, 2, 1}},
        // A miner reboot: the lower totals count nothing and become the baselines.
        {totals(4, 0, 0), {0, 0, 0}},
        {totals(6, 1, 0), {2, 1, 0}},
        // A missing total counts nothing and keeps its baseline for the next reading.
        {totals(std::nullopt, std::nullopt, std::nullopt), {0, 0, 0}},
        {totals(9, 1, 1), {3, 0, 1}},
    };
    MiningEventTracker tracker;
    // One tracker takes all steps in order, so a step's delta depends on those before it: accepted
    // 9 gives 3 because the last known total was 6.
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(tracker.track(steps[i].stats), steps[i].expected) << i;
    EXPECT_EQ(tracker.baselines().last_accepted_shares, 9);
    EXPECT_EQ(tracker.baselines().last_rejected_shares, 1);
    EXPECT_EQ(tracker.baselines().last_found_blocks, 1);
}

TEST(MiningEventTracker, ReadingsWithoutTotalsSetNothingSoTheFirstTotalsStillOnlySetBaselines) {
    MiningEventTracker tracker;
    EXPECT_EQ(tracker.track(totals(std::nullopt, std::nullopt, std::nullopt)), MiningEventDeltas{});
    EXPECT_EQ(tracker.track(totals(50, 5, 1)), MiningEventDeltas{});
    EXPECT_EQ(tracker.track(totals(51, 5, 1)), (MiningEventDeltas{1, 0, 0}));
}

TEST(MiningEventTracker, ATotalSeenForTheFirstTimeCountsFromTheNextPoll) {
    MiningEventTracker tracker;
    tracker.track(totals(10, std::nullopt, std::nullopt));
    // Each total has its own baseline: accepted gives 12 - 10 = 2 while rejected 3 only sets one,
    // from which the next reading counts 5 - 3 = 2.
    EXPECT_EQ(tracker.track(totals(12, 3, std::nullopt)), (MiningEventDeltas{2, 0, 0}));
    EXPECT_EQ(tracker.track(totals(12, 5, std::nullopt)), (MiningEventDeltas{0, 2, 0}));
}

TEST(MiningEventTracker, EmptiedBaselinesMakeTheNextReadingAFirstOne) {
    MiningEventTracker tracker;
    tracker.track(totals(10, 1, 0));
    // Writes through the returned reference; with the old baselines kept, the next reading would
    // count 890 accepted shares.
    tracker.baselines() = MiningEventBaselines{};
    EXPECT_EQ(tracker.track(totals(900, 40, 7)), MiningEventDeltas{});
}

}  // namespace
}  // namespace quillmont
