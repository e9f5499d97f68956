#include "gui/main_window.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "desktop/window_constants.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

// Windows of the tests keep their settings in a temporary folder, never beside the binary.
AppOptions quiet_options(const test::TempDir& dir) {
    AppOptions options;
    options.notifications_enabled = false;
    options.settings_manager = SettingsManager(dir / "config" / "config.json");
    options.secret_store = SecretStore(dir / "config" / "secrets.json");
    return options;
}

TEST(MainWindow, ConstructorLoadsTheSettingsAndLeavesTheDefaultFile) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    EXPECT_EQ(window.settings(), AppSettings{});
    EXPECT_EQ(window.settings_manager().path(), dir / "config" / "config.json");
    EXPECT_EQ(test::read_text(dir / "config" / "config.json"), test::read_text(test::data_path("default-config.json")));

    test::write_text(dir / "config" / "config.json", "{\"miner_ip\": \" 10.0.0.5 \"}");
    VuzizoControllerApp second(quiet_options(dir));
    EXPECT_EQ(second.settings().miner_ip, "10.0.0.5");
}

TEST(MainWindow, ConstructorAttachesItsQueuesAndLogsTheStart) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    EXPECT_EQ(window.windowTitle().toStdString(), APP_NAME);
    EXPECT_EQ(window.event_queue()->capacity(), desktop::GUI_EVENT_QUEUE_MAX);
    ASSERT_EQ(window.log_queue()->capacity(), desktop::GUI_LOG_QUEUE_MAX);
    std::optional<Json> last;
    while (auto r = window.log_queue()->try_take()) last = r;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("message"), "application started");
    EXPECT_EQ(last->at("category"), "normal");
    EXPECT_EQ(last->at("level"), "INFO");
}

TEST(MainWindow, LaterRecordsReachTheNewestWindowOnly) {
    test::TempDir dir;
    auto first = std::make_unique<VuzizoControllerApp>(quiet_options(dir));
    VuzizoControllerApp second(quiet_options(dir));
    auto first_queue = first->log_queue();
    while (first_queue->try_take()) {}
    get_logger().info("after the second window");
    EXPECT_TRUE(first_queue->empty());
    std::optional<Json> last;
    while (auto r = second.log_queue()->try_take()) last = r;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("message"), "after the second window");
}

TEST(MainWindow, OpensTheSecretStoreItIsGivenOrTheDefaultOne) {
    test::TempDir dir;
    VuzizoControllerApp given(quiet_options(dir));
    EXPECT_EQ(given.secret_store().path(), dir / "config" / "secrets.json");
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "secrets.json"));  // opening writes nothing
    AppOptions defaults = quiet_options(dir);
    defaults.secret_store.reset();
    VuzizoControllerApp by_default(std::move(defaults));
    EXPECT_EQ(by_default.secret_store().path(), SECRETS_PATH());
}

}  // namespace
}  // namespace quillmont::gui
