/*
 * Exercises a one-way signal that runs registered callbacks when raised. A callback belongs to its
 * registration object: it can run only while that object, or the one it was moved into, is alive.
 * Raising is final, so a second raise does nothing, and code that registers late has to ask
 * raised() itself.
 */
#include "common/stop_signal.hpp"

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(StopSignal, ARaiseWakesEveryRegistrationOnceAndIsFinal) {
    StopSignal stop;
    int first = 0;
    int second = 0;
    // The result has to be kept in a variable; a discarded registration would end at once.
    const StopSignal::Registration a = stop.on_raise([&] { ++first; });
    const StopSignal::Registration b = stop.on_raise([&] { ++second; });
    EXPECT_FALSE(stop.raised());
    EXPECT_NO_THROW(stop.throw_if_raised());
    stop.raise();
    stop.raise();
    EXPECT_TRUE(stop.raised());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_THROW(stop.throw_if_raised(), ExchangeStopped);
}

TEST(StopSignal, AnEndedOrMovedRegistrationWakesOnlyWhileItLives) {
    StopSignal stop;
    int ended = 0;
    int moved = 0;
    {
        const StopSignal::Registration gone = stop.on_raise([&] { ++ended; });
    }
    StopSignal::Registration kept;
    {
        StopSignal::Registration first = stop.on_raise([&] { ++moved; });
        // The moved-from object is destroyed at the closing brace, which must not end the
        // registration now held by kept.
        kept = std::move(first);
    }
    stop.raise();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(moved, 1);
}

TEST(StopSignal, ARegistrationAfterTheRaiseIsNeverWoken) {
    StopSignal stop;
    stop.raise();
    bool woken = false;
    const StopSignal::Registration late = stop.on_raise([&] { woken = true; });
    EXPECT_FALSE(woken);
    EXPECT_TRUE(stop.raised());
}

// Registrations come and go on other threads while the signal is raised: each wake-up runs
// at most once, and never after its registration has ended (the counter it touches goes
// with it).
TEST(StopSignal, RegistrationsEndingWhileTheSignalIsRaisedAreSafe) {
    StopSignal stop;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                int own = 0;
                {
                    // The callback writes to a local of this round, so ending r has to wait for a
                    // callback that is still running.
                    const StopSignal::Registration r = stop.on_raise([&] {
                        ++own;
                        ++woken;
                    });
                }
                EXPECT_LE(own, 1);
            }
        });
    stop.raise();
    for (auto& t : threads) t.join();
    // A thread holds one registration at a time and late ones are not woken, so four threads give
    // four wake-ups at most. Zero is also valid.
    EXPECT_LE(woken.load(), 4);
}

}  // namespace
}  // namespace quillmont
