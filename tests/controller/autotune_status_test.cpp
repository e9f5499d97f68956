/*
 * Checks the autotune status helpers: writing phase, message and progress into the runtime record,
 * building the texts shown for a point, and waiting in a way that a stop can cut short. The wait
 * answers true when the whole time has passed and false once either stop flag is set. The
 * fixture's wait tests run on a clock that steps through virtual time; one more test runs the wait
 * on a second thread and stops it from the first.
 */
#include "controller/autotune_status.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/stepping_clock.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

TEST(AutoTuneStatus, GivenFieldsAreStoredZeroIncludedAndAbsentOnesKept) {
    AutoTuneRuntime runtime;
    set_autotune_status(runtime, "Sampling", "m", {3, 12, 436, 83.0});
    EXPECT_EQ(runtime.current_index, 3);
    EXPECT_EQ(runtime.total_points, 12);
    EXPECT_EQ(runtime.base_mhz, 436);
    EXPECT_EQ(runtime.target_temperature, 83.0);

    set_autotune_status(runtime, AUTOTUNE_PHASE_STOPPED, AUTOTUNE_STOPPED_MESSAGE);
    EXPECT_EQ(runtime.phase, "Stopped");
    EXPECT_EQ(runtime.message, "Autotune stopped by user");
    EXPECT_EQ(runtime.current_index, 3);
    EXPECT_EQ(runtime.total_points, 12);
    EXPECT_EQ(runtime.base_mhz, 436);
    EXPECT_EQ(runtime.target_temperature, 83.0);

    // Fields left out of the initializer are empty optionals and keep the old value, whereas a 0
    // that is given is stored. The total of 12 and the 436 MHz therefore survive.
    set_autotune_status(runtime, "Complete", "Best", {.current_index = 0, .target_temperature = 0.0});
    EXPECT_EQ(runtime.current_index, 0);
    EXPECT_EQ(runtime.total_points, 12);
    EXPECT_EQ(runtime.base_mhz, 436);
    EXPECT_EQ(runtime.target_temperature, 0.0);
}

TEST(AutoTuneStatus, StartingRecordIsFreshApartFromRunningCountAndBestSummary) {
    AutoTuneRuntime expected;
    expected.running = true;
    expected.phase = "Starting";
    expected.message = "Starting 1 benchmark points";
    expected.total_points = 1;
    expected.best_summary = "432 MHz @ 80 C: ...";
    EXPECT_EQ(starting_autotune_record(1, "432 MHz @ 80 C: ..."), expected);
    EXPECT_EQ(starting_autotune_record(12, "--").message, "Starting 12 benchmark points");
}

TEST(AutoTuneStatus, PointMessagesShowTheTargetWithNoDecimals) {
    struct Case {
        double target;
        const char* shown;
    };
    for (const Case& c : {Case{83.0, "83"}, Case{82.5, "82"}, Case{83.5, "84"}, Case{80.4, "80"}}) {
        const AutoTunePoint point{436, c.target};
        EXPECT_EQ(autotune_point_message(2, 12, point), std::string("Point 2/12: 436 MHz @ ") + c.shown + " C");
        EXPECT_EQ(autotune_sampling_message(2, 12, point, 7),
                  std::string("Point 2/12: 436 MHz @ ") + c.shown + " C, samples 7");
    }
    // Rounding is for the text alone: the fields carry 82.5 unchanged.
    const AutoTuneStatusFields fields = autotune_point_fields(2, 12, {436, 82.5});
    EXPECT_EQ(fields.current_index, 2);
    EXPECT_EQ(fields.total_points, 12);
    EXPECT_EQ(fields.base_mhz, 436);
    EXPECT_EQ(fields.target_temperature, 82.5);
}

class AutoTuneWait : public ::testing::Test {
protected:
    bool wait(double seconds) { return autotune_wait(clock, stop, autotune_stop, seconds); }

    test::SteppingClock clock;
    StopFlag stop;
    StopFlag autotune_stop;
};

TEST_F(AutoTuneWait, ZeroOrNegativeReturnsAtOnceWithTheFlags) {
    for (double seconds : {0.0, -3.0}) {
        EXPECT_TRUE(wait(seconds));
        EXPECT_EQ(clock.elapsed(), 0.0);
    }
    autotune_stop.set();
    EXPECT_FALSE(wait(0.0));
    autotune_stop.clear();
    stop.set();
    EXPECT_FALSE(wait(-1.0));
    EXPECT_EQ(clock.elapsed(), 0.0);
}

TEST_F(AutoTuneWait, AFlagAlreadySetGivesFalseAtOnce) {
    autotune_stop.set();
    EXPECT_FALSE(wait(10.0));
    EXPECT_EQ(clock.elapsed(), 0.0);
    autotune_stop.clear();
    stop.set();
    EXPECT_FALSE(wait(10.0));
    EXPECT_EQ(clock.elapsed(), 0.0);
}

TEST_F(AutoTuneWait, AFullWaitLastsTheWholeTimeInSlicesOfAQuarterSecond) {
    // 10 s in slices of 0.25 s make 40 waits; 0.3 s is one full slice and one of 0.05 s.
    EXPECT_TRUE(wait(10.0));
    EXPECT_DOUBLE_EQ(clock.elapsed(), 10.0);
    EXPECT_EQ(clock.waits(), 40u);
    EXPECT_DOUBLE_EQ(clock.longest_wait(), 0.25);
    // An odd length ends on its deadline, with a short last slice.
    EXPECT_TRUE(wait(0.3));
    EXPECT_NEAR(clock.elapsed(), 10.3, 1e-9);
}

TEST_F(AutoTuneWait, ASweepStopIsSeenWithinOneSliceAndAServiceStopAtOnce) {
    // The sweep's flag is looked at between slices: they end at 1.0 and 1.25, so a stop set at 1.1
    // is seen at 1.25. The wait itself sleeps on the service flag, which wakes it at 1.1.
    clock.at(1.1, [&] { autotune_stop.set(); });
    EXPECT_FALSE(wait(10.0));
    EXPECT_DOUBLE_EQ(clock.elapsed(), 1.25);

    test::SteppingClock other;
    other.at(1.1, [&] { stop.set(); });
    autotune_stop.clear();
    EXPECT_FALSE(autotune_wait(other, stop, autotune_stop, 10.0));
    EXPECT_DOUBLE_EQ(other.elapsed(), 1.1);
}

TEST_F(AutoTuneWait, AStopInTheLastSliceStillCounts) {
    // The last slice runs from 0.75 to 1.0, so the flags must be looked at once more after the
    // time is up; otherwise a wait stopped at 0.95 would pass as complete.
    clock.at(0.95, [&] { autotune_stop.set(); });
    EXPECT_FALSE(wait(1.0));
    EXPECT_DOUBLE_EQ(clock.elapsed(), 1.0);
}

TEST(AutoTuneWaitOnTheManualClock, AnotherThreadsStopEndsTheWaitWithinOneSlice) {
    ManualClock clock;
    StopFlag stop;
    StopFlag autotune_stop;
    const MonoTime begin = clock.monotonic();
    bool result = true;
    std::thread waiter([&] { result = autotune_wait(clock, stop, autotune_stop, 10.0); });
    for (int slice = 0; slice < 4; ++slice) {
        // Advancing before the other thread waits could move the time ahead of its slice, and the
        // times checked below would then depend on scheduling.
        EXPECT_TRUE(clock.wait_until_waiting(1));
        clock.advance(250ms);
    }
    // One second in, while the fifth slice waits.
    EXPECT_TRUE(clock.wait_until_waiting(1));
    autotune_stop.set();
    clock.advance(250ms);
    // The join has to come before result is read, as it is a plain bool written by the other
    // thread.
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_LE(clock.monotonic() - begin, 1250ms);
    EXPECT_EQ(autotune_should_stop(stop, autotune_stop), true);
}

TEST(AutoTuneShouldStop, EitherFlagStops) {
    StopFlag stop;
    StopFlag autotune_stop;
    EXPECT_FALSE(autotune_should_stop(stop, autotune_stop));
    autotune_stop.set();
    EXPECT_TRUE(autotune_should_stop(stop, autotune_stop));
    autotune_stop.clear();
    stop.set();
    EXPECT_TRUE(autotune_should_stop(stop, autotune_stop));
}

}  // namespace
}  // namespace quillmont
