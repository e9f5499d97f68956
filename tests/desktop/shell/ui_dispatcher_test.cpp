/*
 * Checks how worker threads hand work to the UI thread. post queues a call and returns at once,
 * while invoke waits until the call has run and reports whether it did. The thread running each
 * test plays the UI thread: it creates the dispatcher and runs the queue with run_pending. The
 * tests with a waiting worker first use wait_for_pending, then run or close the queue, and only
 * then join.
 */
#include "desktop/shell/ui_dispatcher.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ManualUiDispatcher, PostsWaitUntilTheUiThreadRunsThemInOrder) {
    auto dispatcher = std::make_shared<ManualUiDispatcher>();
    std::vector<std::string> ran;
    std::thread worker([dispatcher, &ran] {
        dispatcher->post([&ran] { ran.push_back("first"); });
        dispatcher->post([&ran, dispatcher] {
            ran.push_back("second");
            dispatcher->post([&ran] { ran.push_back("posted by the second"); });
        });
    });
    // Once the worker has ended, ran is touched by this thread alone and needs no lock.
    worker.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(dispatcher->pending(), 2u);
    // The count includes the call that the second one posts while the queue is being run, so 2
    // pending become 3 run.
    EXPECT_EQ(dispatcher->run_pending(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by the second"}));
}

TEST(ManualUiDispatcher, AfterCloseAPostIsDroppedAndAQueuedOneNeverRuns) {
    ManualUiDispatcher dispatcher;
    int runs = 0;
    dispatcher.post([&] { ++runs; });
    dispatcher.close();
    dispatcher.post([&] { ++runs; });
    dispatcher.run_pending();
    EXPECT_EQ(runs, 0);
    // A refused invoke answers false and leaves its function uncalled, even on the thread that
    // created the dispatcher.
    EXPECT_FALSE(dispatcher.invoke([&] { ++runs; }));
    EXPECT_EQ(runs, 0);
}

TEST(ManualUiDispatcher, InvokeFromAWorkerReturnsTheUiThreadsResult) {
    ManualUiDispatcher dispatcher;
    set_current_thread_name("ui");
    std::optional<std::string> result;
    std::thread worker([&] {
        set_current_thread_name("apply-frequency");
        result = dispatcher.invoke_value([] { return current_thread_name() + " read the form"; });
    });
    // Without this wait run_pending could find the queue still empty, and the worker would be left
    // waiting in invoke while this thread joins it.
    ASSERT_TRUE(dispatcher.wait_for_pending(seconds(10)));
    dispatcher.run_pending();
    worker.join();
    // The name shows which thread ran the function: the worker calls itself "apply-frequency", yet
    // the result says "ui".
    EXPECT_EQ(result, "ui read the form");
    // On the UI thread itself it runs at once.
    EXPECT_EQ(dispatcher.invoke_value([] { return 7; }), 7);
}

TEST(ManualUiDispatcher, AnInvokeThatThrowsThrowsOnTheCaller) {
    ManualUiDispatcher dispatcher;
    std::string caught;
    std::thread worker([&] {
        try {
            // The exception is raised on the UI thread inside run_pending, but must come out here,
            // on the worker that called invoke.
            dispatcher.invoke([] { throw std::runtime_error("no such tile"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    ASSERT_TRUE(dispatcher.wait_for_pending(seconds(10)));
    dispatcher.run_pending();
    worker.join();
    EXPECT_EQ(caught, "no such tile");
}

TEST(ManualUiDispatcher, AWaitingInvokeReturnsFalseWhenTheWindowGoes) {
    ManualUiDispatcher dispatcher;
    std::atomic<bool> ran = false;
    // Optional, so that an invoke that never answered is not mistaken for one that returned false.
    std::optional<bool> answer;
    std::thread worker([&] { answer = dispatcher.invoke([&] { ran = true; }); });
    ASSERT_TRUE(dispatcher.wait_for_pending(seconds(10)));
    dispatcher.close();
    worker.join();
    // Run after the close to show that the abandoned call is not made late either.
    dispatcher.run_pending();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(ran);
}

TEST(ManualUiDispatcher, AnInvokePastItsLimitIsAbandonedAndNeverRunsLater) {
    // Nobody runs the queue before the join, so the one-millisecond limit is sure to expire.
    ManualUiDispatcher dispatcher(milliseconds(1));
    std::optional<bool> answer;
    std::thread worker([&] {
        // The queued function refers to this local, which is gone once the worker ends. A call
        // made after the limit would write to a dead stack frame, so the entry left in the queue
        // must not reach the function.
        int on_the_workers_stack = 0;
        answer = dispatcher.invoke([&] { ++on_the_workers_stack; });
    });
    worker.join();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(dispatcher.run_pending(), 1u);  // runs the stale call, which does nothing
}

TEST(ManualUiDispatcher, APostThatThrowsIsLogged) {
    test::ScopedLogCapture log;
    ManualUiDispatcher dispatcher;
    dispatcher.post([] { throw std::runtime_error("label gone"); });
    dispatcher.run_pending();
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "error");
    EXPECT_NE(records[0].message.find("label gone"), std::string::npos);
}

}  // namespace
}  // namespace quillmont::desktop
