/*
 * Builds whole main windows on settings in temporary folders and checks what the constructor
 * leaves behind: settings, log queue, theme, variables and the helpers it was given or made
 * itself. A test that needs particular settings writes the file before it constructs the window,
 * since they are read during construction. Some tests keep two windows alive at once, or hold on
 * to a window's shared parts after it is gone, to show which of them stops receiving log records
 * or posted calls.
 */
#include "gui/main_window.hpp"

#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include "config.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/scheduler.hpp"
#include "desktop/ui_dispatcher.hpp"
#include "desktop/window_constants.hpp"
#include "gui/qt_dialogs.hpp"
#include "gui/qt_scheduler.hpp"
#include "gui/widgets.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

// Windows of the tests keep their settings in a temporary folder, never beside the binary.
AppOptions quiet_options(const test::TempDir& dir) {
    // Clock, scheduler, dispatcher and dialogs stay unset, so a window built from these options
    // makes its own real ones unless a test fills them in.
    AppOptions options;
    options.notifications_enabled = false;
    options.settings_manager = SettingsManager(dir / "config" / "config.json");
    options.secret_store = SecretStore(dir / "config" / "secrets.json");
    return options;
}

TEST(MainWindow, ConstructorLoadsTheSettingsAndLeavesTheDefaultFile) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    // The folder is still empty here, so the window must come up with default settings and, as the
    // file comparison shows, write them out itself.
    EXPECT_EQ(window.settings(), AppSettings{});
    EXPECT_EQ(window.settings_manager().path(), dir / "config" / "config.json");
    EXPECT_EQ(test::read_text(dir / "config" / "config.json"), test::read_text(test::data_path("default-config.json")));

    // Spaces around the address show that loading trims it. The new text replaces the file the
    // first window wrote, and only the second window, built afterwards, is asked for it.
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
    // Empties the queue and keeps the final record, so the start line has to be the last thing
    // logged during construction; earlier records do not matter.
    std::optional<Json> last;
    while (auto r = window.log_queue()->try_take()) last = r;
    // Fatal, because the lines below dereference the record.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("message"), "application started");
    EXPECT_EQ(last->at("category"), "normal");
    EXPECT_EQ(last->at("level"), "INFO");
}

TEST(MainWindow, LaterRecordsReachTheNewestWindowOnly) {
    test::TempDir dir;
    // The order of construction matters: the second window takes over the log records from the
    // first, although the first is still alive.
    auto first = std::make_unique<VuzizoControllerApp>(quiet_options(dir));
    VuzizoControllerApp second(quiet_options(dir));
    auto first_queue = first->log_queue();
    // Drops what the first window logged while it started, so that an empty queue later means that
    // no new record arrived.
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
    // Without a store in the options the window opens one at the default path. Only that path is
    // compared here.
    defaults.secret_store.reset();
    VuzizoControllerApp by_default(std::move(defaults));
    EXPECT_EQ(by_default.secret_store().path(), SECRETS_PATH());
}

TEST(MainWindow, ResolvesTheThemeAndSizeOfTheSettingsBeforeAnyWidget) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "config");
    test::write_text(dir / "config" / "config.json", "{\"ui_theme\": \"Arctic\", \"ui_size\": \"Large\"}");
    VuzizoControllerApp window(quiet_options(dir));
    // Addresses are compared, not values: the window must refer to the very theme object the
    // lookup returns and hold no copy. The size profile is checked the same way.
    EXPECT_EQ(&window.colors(), &desktop::resolve_theme("Arctic"));
    EXPECT_EQ(&window.size_profile(), &desktop::resolve_ui_size_profile("Large"));
    EXPECT_EQ(window.applied_theme(), "Arctic");
    EXPECT_EQ(window.applied_ui_size(), "Large");
    EXPECT_DOUBLE_EQ(window.ui_style().scale, 1.12);
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#071119"));
    EXPECT_TRUE(window.styleSheet().contains("#183446"));

    // The unnamed folder lasts until the end of this declaration, long enough for the constructor.
    // It holds no settings file, so the window falls back to the default theme and size.
    VuzizoControllerApp defaults(quiet_options(test::TempDir()));
    EXPECT_EQ(&defaults.colors(), &desktop::resolve_theme("Graphite"));
    EXPECT_EQ(&defaults.size_profile(), &desktop::resolve_ui_size_profile("Compact"));
}

TEST(MainWindow, MakesTheDashboardVariablesWithTheirInitialTexts) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    EXPECT_EQ(window.dashboard_vars().size(), desktop::DASHBOARD_VAR_DEFAULTS.size());
    // Together with the equal sizes above, this shows that the window has exactly these variables,
    // with none added.
    for (const auto& [key, text] : desktop::DASHBOARD_VAR_DEFAULTS) EXPECT_EQ(window.dashboard_vars().at(key).get(), text);
    // An unknown key throws instead of quietly making a new variable.
    EXPECT_THROW(window.dashboard_vars().at("no_such_tile"), std::out_of_range);

    QWidget page;
    ScrollableFrame* strip = window.build_dashboard(&page, desktop::OVERVIEW_DASHBOARD_ITEMS, 6, 118, true);
    // The variable is set after the strip is built, so the label can show the new text only if it
    // follows the variable.
    window.dashboard_vars().at("fan").set("62%");
    EXPECT_EQ(strip->findChild<QLabel*>("tile_value_fan")->text(), "62%");
    // The 118 passed in is an unscaled height; the strip must apply the window's size profile to
    // it, as px() does.
    EXPECT_EQ(strip->height(), window.ui_style().px(118));
}

TEST(MainWindow, UsesTheSeamsItIsGivenAndClosesItsDispatcherWhenGone) {
    test::TempDir dir;
    AppOptions options = quiet_options(dir);
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    auto dispatcher = std::make_shared<desktop::ManualUiDispatcher>();
    auto dialogs = std::make_shared<desktop::RecordingDialogs>();
    options.clock = clock;
    options.scheduler = scheduler;
    options.dispatcher = dispatcher;
    options.dialogs = dialogs;
    // The options are copied, not moved, and the test keeps its own shared pointers, so the
    // dispatcher can still be asked after the window is destroyed.
    auto window = std::make_unique<VuzizoControllerApp>(options);
    EXPECT_EQ(window->clock(), clock);
    EXPECT_EQ(&window->scheduler(), scheduler.get());
    EXPECT_EQ(window->dispatcher(), dispatcher);
    EXPECT_EQ(&window->dialogs(), dialogs.get());
    window.reset();
    EXPECT_TRUE(dispatcher->closed());

    // The real ones: a post after the window is gone is dropped.
    auto real = std::make_unique<VuzizoControllerApp>(quiet_options(dir));
    std::shared_ptr<desktop::UiDispatcher> kept = real->dispatcher();
    // The casts check the concrete types: with nothing given, the window makes the Qt scheduler
    // and dialogs.
    EXPECT_NE(dynamic_cast<QtScheduler*>(&real->scheduler()), nullptr);
    EXPECT_NE(dynamic_cast<QtDialogs*>(&real->dialogs()), nullptr);
    int runs = 0;
    // Posted while the window lives but not yet run, as the event loop gets no turn before the
    // window goes. It must be dropped just like the later post.
    kept->post([&] { ++runs; });
    real.reset();
    kept->post([&] { ++runs; });
    // Gives any call that is still queued its chance to run, without which a count of zero would
    // prove nothing.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    // On a closed dispatcher invoke() reports false instead of running the call.
    EXPECT_FALSE(kept->invoke([&] { ++runs; }));
}

}  // namespace
}  // namespace quillmont::gui
