#include "gui/main_window.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include "config.hpp"

namespace quillmont::gui {
namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "quillmont_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

TEST(MainWindow, ConstructorAttachesItsQueuesAndLogsTheStart) {
    app();
    VuzizoControllerApp window(AppOptions{true, false});
    EXPECT_EQ(window.windowTitle().toStdString(), APP_NAME);
    EXPECT_EQ(window.event_queue()->capacity(), GUI_EVENT_QUEUE_MAX);
    ASSERT_EQ(window.log_queue()->capacity(), GUI_LOG_QUEUE_MAX);
    std::optional<Json> last;
    while (auto r = window.log_queue()->try_take()) last = r;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("message"), "application started");
    EXPECT_EQ(last->at("category"), "normal");
    EXPECT_EQ(last->at("level"), "INFO");
}

TEST(MainWindow, LaterRecordsReachTheNewestWindowOnly) {
    app();
    auto first = std::make_unique<VuzizoControllerApp>(AppOptions{true, false});
    VuzizoControllerApp second(AppOptions{true, false});
    auto first_queue = first->log_queue();
    while (first_queue->try_take()) {}
    get_logger().info("after the second window");
    EXPECT_TRUE(first_queue->empty());
    std::optional<Json> last;
    while (auto r = second.log_queue()->try_take()) last = r;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("message"), "after the second window");
}

}  // namespace
}  // namespace quillmont::gui
