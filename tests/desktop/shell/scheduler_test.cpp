/*
 * Checks the scheduler that other tests drive by hand. A timer is armed with after, and nothing
 * runs until advance moves the shared ManualClock forward, running due callbacks on the way. The
 * fixture's arm records a name in ran when its timer fires, so the order of that list is the order
 * of execution.
 */
#include "desktop/shell/scheduler.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/manual_scheduler.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::desktop {
namespace {

using std::chrono::milliseconds;

class ManualSchedulerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualScheduler scheduler{clock};
    std::vector<std::string> ran;
    // The name is captured by value because the callback runs long after arm has returned.
    TimerId arm(int ms, std::string name) {
        return scheduler.after(ms, [this, name] { ran.push_back(name); });
    }
};

TEST_F(ManualSchedulerTest, RunsInDueOrderWithTiesInArmingOrder) {
    arm(900, "autosave");
    arm(200, "pump");
    arm(150, "appearance");
    arm(200, "pump-2");
    scheduler.advance(milliseconds(199));
    EXPECT_EQ(ran, (std::vector<std::string>{"appearance"}));
    // One more millisecond reaches 200 exactly, which is already due. Both pumps share that moment
    // and run in the order they were armed.
    scheduler.advance(milliseconds(1));
    EXPECT_EQ(ran, (std::vector<std::string>{"appearance", "pump", "pump-2"}));
    scheduler.advance(milliseconds(1000));
    EXPECT_EQ(ran.back(), "autosave");
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(ManualSchedulerTest, EachCallbackSeesItsOwnMomentAndTimersArmedMeanwhileRun) {
    const MonoTime start = clock->monotonic();
    std::vector<milliseconds> at;
    // A pump that re-arms itself 200 ms after each run.
    std::function<void()> pump = [&] {
        at.push_back(std::chrono::duration_cast<milliseconds>(clock->monotonic() - start));
        // The delay counts from the moment the callback sees, not from the end of the advance.
        // Within 650 ms it therefore runs at 200, 400 and 600, and the timer for 800 stays
        // pending.
        scheduler.after(200, pump);
    };
    scheduler.after(200, pump);
    scheduler.after(0, [&] { scheduler.after(0, [&] { ran.push_back("nested zero delay"); }); });
    scheduler.advance(milliseconds(650));
    EXPECT_EQ(at, (std::vector<milliseconds>{milliseconds(200), milliseconds(400), milliseconds(600)}));
    EXPECT_EQ(ran, (std::vector<std::string>{"nested zero delay"}));
    // The clock goes on to the full 650 after the last callback at 600.
    EXPECT_EQ(clock->monotonic() - start, milliseconds(650));
    EXPECT_EQ(scheduler.pending(), 1u);
}

TEST_F(ManualSchedulerTest, CancelledTimersAreSkippedAndStaleIdsIgnored) {
    const TimerId autosave = arm(900, "autosave");
    const TimerId pump = arm(200, "pump");
    arm(100, "graph");
    scheduler.cancel(autosave);
    EXPECT_FALSE(scheduler.is_pending(autosave));
    scheduler.advance(milliseconds(150));
    scheduler.cancel(pump);
    // Cancelling the same timer twice, an id the test was never given or a default one must change
    // nothing.
    scheduler.cancel(pump);
    scheduler.cancel(TimerId{12345});
    scheduler.cancel(TimerId{});
    scheduler.advance(milliseconds(2000));
    EXPECT_EQ(ran, (std::vector<std::string>{"graph"}));
    // A callback may cancel a timer that is due in the same advance.
    TimerId later = arm(20, "later");
    // Captured by reference, and due at 10 ms, before the timer at 20 that it cancels.
    scheduler.after(10, [&] { scheduler.cancel(later); });
    scheduler.advance(milliseconds(30));
    EXPECT_EQ(ran, (std::vector<std::string>{"graph"}));
}

TEST_F(ManualSchedulerTest, AThrowingCallbackIsLoggedAndTheOthersStillRun) {
    test::ScopedLogCapture log;
    scheduler.after(10, [] { throw std::runtime_error("tile gone"); });
    arm(10, "after it");
    arm(-5, "negative delay");
    scheduler.advance(milliseconds(10));
    // The negative delay is due at once and so runs before both timers at 10 ms. The throwing one
    // was armed ahead of "after it", which shows that the loop goes on past an exception.
    EXPECT_EQ(ran, (std::vector<std::string>{"negative delay", "after it"}));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "error");
    EXPECT_NE(records[0].message.find("tile gone"), std::string::npos);
}

}  // namespace
}  // namespace quillmont::desktop
