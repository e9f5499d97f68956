/*
 * Checks the stop flag and the two clocks that wait on it: SystemClock, which waits in real time,
 * and ManualClock, whose time the tests move with advance. A wait returns true when the flag is
 * set and false when its time ran out. For long waits the tests start the wait on another thread,
 * then set the flag or advance the clock, and read the result through a future.
 */
#include "common/clock.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

using namespace std::chrono_literals;

TEST(StopFlag, SetClearAndRead) {
    StopFlag flag;
    EXPECT_FALSE(flag.is_set());
    flag.set();
    flag.set();
    EXPECT_TRUE(flag.is_set());
    // One clear undoes both sets: the flag is a state, not a count.
    flag.clear();
    EXPECT_FALSE(flag.is_set());
}

TEST(SystemClockWait, ZeroOrLessOnlyLooksAtTheFlag) {
    SystemClock clock;
    StopFlag flag;
    EXPECT_FALSE(clock.wait_for(flag, 0.0));
    EXPECT_FALSE(clock.wait_for(flag, -5.0));
    flag.set();
    EXPECT_TRUE(clock.wait_for(flag, 0.0));
    EXPECT_TRUE(clock.wait_for(flag, 3600.0));  // already set: no wait at all
}

TEST(SystemClockWait, SetFromAnotherThreadEndsALongWait) {
    SystemClock clock;
    StopFlag flag;
    // launch::async gives the wait a thread of its own; a deferred call would not start until
    // get().
    auto waiter = std::async(std::launch::async, [&] { return clock.wait_for(flag, 3600.0); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    flag.set();
    // Ten seconds is far below the 3600 of the wait, so being ready shows that the flag ended it.
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST(SystemClockWait, UntilAPassedDeadlineOnlyLooksAtTheFlagAndASetEndsALongOne) {
    SystemClock clock;
    StopFlag flag;
    EXPECT_FALSE(clock.wait_until(flag, clock.monotonic() - 1s));
    auto waiter = std::async(std::launch::async, [&] { return clock.wait_until(flag, clock.monotonic() + 1h); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    flag.set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    // With the deadline passed and the flag set, the flag decides the result.
    EXPECT_TRUE(clock.wait_until(flag, clock.monotonic() - 1s));
}

class ManualClockWait : public ::testing::Test {
protected:
    ManualClock clock;
    StopFlag flag;
};

TEST_F(ManualClockWait, EndsExactlyWhenAdvanceReachesTheDeadline) {
    auto waiter = std::async(std::launch::async, [&] { return clock.wait_for(flag, 0.25); });
    // If advance came before the wait had begun, the 0.25 seconds would count from the later time
    // and the steps below would not end it.
    ASSERT_TRUE(clock.wait_until_waiting(1));
    clock.advance(240ms);
    EXPECT_EQ(clock.waiting(), 1u);
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    // 240 ms and 10 ms add up to the 0.25 seconds, so the wait is due at exactly this step.
    clock.advance(10ms);
    // advance returns only once the wait it ended has returned.
    EXPECT_EQ(clock.waiting(), 0u);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
}

TEST_F(ManualClockWait, FlagEndsTheWaitWithoutMovingTime) {
    const MonoTime before = clock.monotonic();
    auto waiter = std::async(std::launch::async, [&] { return clock.wait_for(flag, 3600.0); });
    ASSERT_TRUE(clock.wait_until_waiting(1));
    flag.set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(clock.monotonic(), before);
    EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(ManualClockWait, ZeroOrLessReturnsAtOnce) {
    EXPECT_FALSE(clock.wait_for(flag, 0.0));
    flag.set();
    EXPECT_TRUE(clock.wait_for(flag, -1.0));
    EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(ManualClockWait, SleepEndsOnlyByAdvanceAndAdvanceReleasesOnlyDueWaits) {
    // Atomic because the sleeper thread writes it while this one reads it.
    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        clock.sleep_for(2.0);
        slept = true;
    });
    auto short_wait = std::async(std::launch::async, [&] { return clock.wait_for(flag, 1.0); });
    // The sleep counts as waiting just as the wait on the flag does, hence 2. The first second
    // then ends only the wait of 1.0, and the second one completes the sleep of 2.0.
    ASSERT_TRUE(clock.wait_until_waiting(2));
    clock.advance(1s);
    EXPECT_FALSE(short_wait.get());
    EXPECT_FALSE(slept);
    EXPECT_EQ(clock.waiting(), 1u);
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(slept);
}

TEST_F(ManualClockWait, UntilEndsAtItsDeadlineAndAPassedDeadlineIsNoWait) {
    // Fixed before the thread starts, so a late start does not shift it. Waiting for the waiter is
    // still needed for the count of 1 checked below.
    const MonoTime deadline = clock.monotonic() + 1s;
    auto waiter = std::async(std::launch::async, [&] { return clock.wait_until(flag, deadline); });
    ASSERT_TRUE(clock.wait_until_waiting(1));
    clock.advance(999ms);
    EXPECT_EQ(clock.waiting(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(clock.waiting(), 0u);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    // The deadline has come: the call returns at once and no one ever counts it as waiting.
    EXPECT_FALSE(clock.wait_until(flag, deadline));
    flag.set();
    EXPECT_TRUE(clock.wait_until(flag, deadline - 1s));
    EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(ManualClockWait, WaitingForWaitersGivesUpAfterTheRealTimeout) {
    // No one advances the manual clock here, so the limit of 20 ms has to run in real time.
    EXPECT_FALSE(clock.wait_until_waiting(1, 20ms));
}

}  // namespace
}  // namespace quillmont
