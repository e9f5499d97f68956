/*
 * Passes work from worker threads to the UI thread through a dispatcher bound to a QObject, with
 * or without waiting for a result. The test's own thread plays the UI thread, so a worker's call
 * runs while that thread pumps events. Closing the dispatcher ends delivery, for calls already
 * queued as well as new ones.
 */
#include "gui/shell/qt_ui_dispatcher.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QObject>

#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "desktop/shell/background.hpp"
#include "gui/gui_support.hpp"

namespace quillmont::gui {
namespace {

TEST(QtUiDispatcher, APostFromAWorkerRunsOnTheUiThread) {
    QObject window;
    auto dispatcher = std::make_shared<QtUiDispatcher>(&window);
    const std::thread::id ui = std::this_thread::get_id();
    std::optional<bool> on_ui;
    desktop::spawn_background("restore-auto-fan", [dispatcher, &on_ui, ui] {
        dispatcher->post([&on_ui, ui] { on_ui = std::this_thread::get_id() == ui; });
    });
    ASSERT_TRUE(test::process_events_until([&] { return on_ui.has_value(); }));
    EXPECT_TRUE(*on_ui);
    dispatcher->close();
    EXPECT_TRUE(desktop::wait_for_background_workers(std::chrono::seconds(10)));
}

TEST(QtUiDispatcher, InvokeFromAWorkerReturnsTheUiThreadsResult) {
    QObject window;
    auto dispatcher = std::make_shared<QtUiDispatcher>(&window);
    set_current_thread_name("ui");
    std::optional<std::string> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        set_current_thread_name("restore-auto-fan");
        result = dispatcher->invoke_value([] { return current_thread_name(); });
        done = true;
    });
    // Pump before joining: the worker waits in invoke_value for this thread, so a join first would
    // block both.
    const bool finished = test::process_events_until([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, "ui");
    // Called on the UI thread itself, the function must run in place, since nobody else pumps
    // events for it.
    EXPECT_EQ(dispatcher->invoke_value([] { return 3; }), 3);
    dispatcher->close();
}

TEST(QtUiDispatcher, AfterTheWindowIsGoneAPostIsDroppedAndInvokeReturnsFalse) {
    auto window = std::make_unique<QObject>();
    auto dispatcher = std::make_shared<QtUiDispatcher>(window.get());
    int runs = 0;
    dispatcher->post([&] { ++runs; });  // queued while the window still stands
    dispatcher->close();
    window.reset();
    dispatcher->post([&] { ++runs; });
    std::optional<bool> invoked;
    // No events are pumped before the join, so invoke must return false without waiting for the UI
    // thread.
    std::thread worker([&] { invoked = dispatcher->invoke([&] { ++runs; }); });
    worker.join();
    bool ticked = false;
    QObject other;
    // Queued after both posts, on an object that still lives: once it has run, zero runs means the
    // posts were dropped, not merely late.
    QMetaObject::invokeMethod(
        &other, [&] { ticked = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(test::process_events_until([&] { return ticked; }));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(invoked, false);
}

}  // namespace
}  // namespace quillmont::gui
