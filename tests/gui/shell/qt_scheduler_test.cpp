/*
 * Runs one-shot timers through the Qt event loop and checks what is left after a cancel, a
 * throwing callback or the scheduler's end. Callbacks write to locals captured by reference, and
 * the test pumps events until the expected write shows. A later timer marks the point by which an
 * unwanted one would have run.
 */
#include "gui/shell/qt_scheduler.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/gui_support.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::gui {
namespace {

TEST(QtScheduler, RunsTimersOnceAndSkipsCancelledOnes) {
    QtScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.after(0, [&] { ran.push_back("zero"); });
    const desktop::TimerId cancelled = scheduler.after(0, [&] { ran.push_back("cancelled"); });
    scheduler.after(5, [&] { ran.push_back("later"); });
    scheduler.cancel(cancelled);
    scheduler.cancel(cancelled);
    scheduler.cancel(desktop::TimerId{999});
    // The 5 ms timer comes last, so a cancelled callback that still ran would fill the second
    // place and give "zero", "cancelled".
    ASSERT_TRUE(test::process_events_until([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"zero", "later"}));
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(QtScheduler, AThrowingCallbackIsLoggedAndCancellingItLaterDoesNothing) {
    test::ScopedLogCapture log;
    QtScheduler scheduler;
    bool after_it = false;
    const desktop::TimerId id = scheduler.after(0, [] { throw std::runtime_error("graph gone"); });
    // Queued behind the throwing timer: its run shows that the exception did not stop the event
    // loop.
    scheduler.after(0, [&] { after_it = true; });
    const bool ran = test::process_events_until([&] { return after_it; });
    ASSERT_TRUE(ran);
    scheduler.cancel(id);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "timer callback failed: graph gone");
}

TEST(QtScheduler, PendingTimersEndWithTheScheduler) {
    bool fired = false;
    {
        QtScheduler scheduler;
        scheduler.after(0, [&] { fired = true; });
    }
    QtScheduler other;
    bool other_fired = false;
    other.after(1, [&] { other_fired = true; });
    ASSERT_TRUE(test::process_events_until([&] { return other_fired; }));
    EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace quillmont::gui
