/*
 * Checks when the jobs of a JobRunner come due, on a manual clock that moves only when a test or a
 * job advances it. A plain job is timed from the return of its last run, a grid job from fixed
 * points of monotonic time that an offset can move. The tests call run_pending() to start what is
 * due at the clock's present time, and next_due() to read the next moment without running
 * anything. A job that advances the clock stands for work that takes time.
 */
#include "controller/job_runner.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

using namespace std::chrono_literals;

class JobRunnerTest : public ::testing::Test {
protected:
    // Declared before the runner, which is built from it: members are initialised in the order of
    // their declaration.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    JobRunner runner{clock};
    int runs = 0;
};

TEST_F(JobRunnerTest, FirstRunOneIntervalAfterAddingThenIntervalAfterEachReturn) {
    runner.every(5.0, [&] {
        ++runs;
        clock->advance(2s);  // the job itself takes time
    });
    runner.run_pending();
    EXPECT_EQ(runs, 0);
    clock->advance(4999ms);
    runner.run_pending();
    EXPECT_EQ(runs, 0);
    clock->advance(1ms);
    // The due time itself counts as due: nothing at 4.999 s, a run at exactly 5 s.
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    // Next due 5 s after the run returned (t = 7 s), not after it began.
    clock->advance(4s);
    // At 11 s. Counted from the start of the first run, the job would have been due at 10 s and
    // would run here.
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    clock->advance(1s);
    runner.run_pending();
    EXPECT_EQ(runs, 2);
}

TEST_F(JobRunnerTest, OverdueRunsAreNotMadeUp) {
    runner.every(5.0, [&] { ++runs; });
    // Twelve intervals pass, yet one run settles them. The next is due at 65 s, so the second call
    // at 60 s finds nothing.
    clock->advance(60s);
    runner.run_pending();
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    clock->advance(5s);
    runner.run_pending();
    EXPECT_EQ(runs, 2);
}

TEST_F(JobRunnerTest, ClearRemovesEveryJob) {
    runner.every(1.0, [&] { ++runs; });
    runner.every(2.0, [&] { ++runs; });
    // The earliest of all the jobs: 1 s, not 2 s.
    EXPECT_EQ(runner.next_due(), clock->monotonic() + 1s);
    runner.clear();
    EXPECT_EQ(runner.size(), 0u);
    EXPECT_FALSE(runner.next_due());
    clock->advance(10s);
    runner.run_pending();
    EXPECT_EQ(runs, 0);
}

TEST_F(JobRunnerTest, AJobMayReplaceTheJobsWhileItRuns) {
    runner.every(1.0, [&] {
        ++runs;
        // The running job removes its own entry and then still uses its captures, so the runner
        // has to keep the callable alive until it returns. The entry added here must also keep its
        // own due time, 3 s from now, and not take over the old job's 1 s.
        runner.clear();
        runner.every(3.0, [&] { runs += 10; });
    });
    clock->advance(1s);
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(runner.size(), 1u);
    EXPECT_EQ(runner.next_due(), clock->monotonic() + 3s);
}

TEST_F(JobRunnerTest, AFailingJobKeepsItsInterval) {
    runner.every(5.0, [&] {
        ++runs;
        throw std::runtime_error("poll failed");
    });
    clock->advance(5s);
    // The exception reaches the caller, but the next due time is still set. Without that the job
    // would be due again in the very next call.
    EXPECT_THROW(runner.run_pending(), std::runtime_error);
    runner.run_pending();  // not due again at once
    EXPECT_EQ(runs, 1);
    clock->advance(5s);
    EXPECT_THROW(runner.run_pending(), std::runtime_error);
    EXPECT_EQ(runs, 2);
}

// ---- on the grid ----------------------------------------------------------------------
// The manual clock starts on a whole hour of monotonic time: a point of every grid used here.

TEST_F(JobRunnerTest, AGridJobIsFirstDueAtThePointAtLeastHalfAnIntervalAway) {
    struct Case {
        std::chrono::milliseconds added_at;
        std::chrono::milliseconds first_due;
    };
    // Half an interval is 500 ms. Added at 500 ms, the point at 1000 ms is exactly that far away
    // and is taken; at 501 ms only 499 ms are left, so the job waits for 2000 ms.
    for (const Case& c :
         {Case{0ms, 1000ms}, Case{300ms, 1000ms}, Case{500ms, 1000ms}, Case{501ms, 2000ms}, Case{999ms, 2000ms}}) {
        auto clock = std::make_shared<ManualClock>();
        const MonoTime origin = clock->monotonic();
        JobRunner runner(clock);
        clock->advance(c.added_at);
        runner.every_on_grid(1.0, [] {});
        EXPECT_EQ(runner.next_due(), origin + c.first_due) << c.added_at.count();
    }
}

TEST_F(JobRunnerTest, AnOffsetMovesEveryPointOfTheGridAndCountsWithinOneInterval) {
    struct Case {
        double offset_seconds;
        std::chrono::milliseconds added_at;
        std::chrono::milliseconds first_due;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With 0.6 s the first point is 600 ms away at 0 ms and is taken, but only 400 ms away at 200
    // ms, which gives 1600 ms. An offset of 2.25 s acts as 0.25 s. A negative one and NaN act as
    // none: wrapped round to 0.75 s, -0.25 s would give 750 ms.
    for (const Case& c : {Case{0.25, 0ms, 1250ms}, Case{0.6, 0ms, 600ms}, Case{0.6, 200ms, 1600ms},
                          Case{2.25, 0ms, 1250ms}, Case{-0.25, 0ms, 1000ms}, Case{nan, 0ms, 1000ms}}) {
        SCOPED_TRACE(testing::Message() << c.offset_seconds << " s, added at " << c.added_at.count() << " ms");
        auto clock = std::make_shared<ManualClock>();
        const MonoTime origin = clock->monotonic();
        JobRunner runner(clock);
        clock->advance(c.added_at);
        std::vector<MonoTime> started;
        runner.every_on_grid(
            1.0, [&] { started.push_back(clock->monotonic()); }, c.offset_seconds);
        ASSERT_EQ(runner.next_due(), origin + c.first_due);
        // Runs that return at once start one interval apart, on the moved points.
        for (int step = 0; step < 12; ++step) {
            // Goes to an absolute time, since the first step starts from the moment of adding.
            // Twelve steps reach 2750 ms past the first due time, room for three runs.
            clock->advance(origin + c.first_due + step * 250ms - clock->monotonic());
            runner.run_pending();
        }
        EXPECT_EQ(started,
                  (std::vector<MonoTime>{origin + c.first_due, origin + c.first_due + 1s, origin + c.first_due + 2s}));
    }
}

TEST_F(JobRunnerTest, GridRunsStartOneIntervalApartAndALongRunSkipsPointsWithoutMakingThemUp) {
    const MonoTime origin = clock->monotonic();
    const std::vector<std::chrono::milliseconds> durations = {250ms, 750ms, 3500ms, 250ms};
    std::vector<MonoTime> started;
    runner.every_on_grid(2.0, [&] {
        started.push_back(clock->monotonic());
        // at() throws on a fifth run. None comes: the fourth returns at 12.25 s, its next point is
        // 14 s, and the last call is at 13 s.
        clock->advance(durations.at(started.size() - 1));
    });
    for (int step = 0; step < 34; ++step) {
        runner.run_pending();
        clock->advance(250ms);
    }
    // Runs of 0.25 s and 0.75 s keep the next point; the 3.5 s run returns at 9.5 s: the
    // point at 8 s has passed and the one at 10 s is less than half an interval away, so the
    // next run is at 12 s.
    EXPECT_EQ(started, (std::vector<MonoTime>{origin + 2s, origin + 4s, origin + 6s, origin + 12s}));
}

TEST_F(JobRunnerTest, GridJobsOfRunnersAddedAtOtherMomentsRunAtTheSameMoments) {
    const MonoTime origin = clock->monotonic();
    JobRunner late(clock);
    runner.every_on_grid(1.0, [&] { clock->advance(30ms); });
    clock->advance(350ms);
    late.every_on_grid(1.0, [] {});
    for (int step = 0; step < 20; ++step) {
        // Both are due at 1000 ms but first asked at 1050 ms, and this run returns at 1080 ms.
        // Both still go on to 2000 ms: neither the late start nor the run's length shifts the
        // grid.
        runner.run_pending();
        late.run_pending();
        clock->advance(100ms);
        ASSERT_EQ(runner.next_due(), late.next_due()) << step;
    }
    EXPECT_EQ(runner.next_due(), origin + 3s);
}

}  // namespace
}  // namespace quillmont
