/*
 * Builds the main window over temporary directories and checks from outside what it loads, shows,
 * logs and writes to disk. Some tests set form variables or move widgets and read the bound
 * captions and sliders; others put events in the session's queue and step a manual clock, so that
 * a timer tick carries them to the dashboard variables. Reading the log queue empties it, so the
 * point at which a test drains it decides which records later checks see. The last test runs real
 * control services against fake miners and reads the log file once the window is gone.
 */
#include "gui/shell/main_window.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "controller/fan_control_service.hpp"
#include "desktop/dashboard/dashboard_tables.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/shell/dialogs.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "desktop/shell/window_constants.hpp"
#include "fleet/fleet_control_service.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/control_card.hpp"
#include "gui/cards/fleet_miners_card.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/shell/qt_dialogs.hpp"
#include "gui/shell/qt_scheduler.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window_fixture.hpp"
#include "platform/file_system.hpp"
#include "support/fake_miner.hpp"
#include "support/faulty_file_system.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/recording_dialogs.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/special_files.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

TEST(MainWindow, ConstructorLoadsTheSettingsAndLeavesTheDefaultFile) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    EXPECT_EQ(window.settings(), AppSettings{});
    EXPECT_EQ(window.saver().settings_manager().path(), dir / "config" / "config.json");
    // The whole text is compared with the data file, so a new setting, another default or a
    // changed layout of the written JSON must be carried over to default-config.json too.
    EXPECT_EQ(test::read_text(dir / "config" / "config.json"), test::read_text(test::data_path("default-config.json")));

    test::write_text(dir / "config" / "config.json", "{\"miner_ip\": \" 10.0.0.5 \"}");
    VuzizoControllerApp second(quiet_options(dir));
    EXPECT_EQ(second.settings().miner_ip, "10.0.0.5");
}

TEST(MainWindow, ConstructorAttachesItsQueuesAndLogsTheStart) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    EXPECT_EQ(window.windowTitle().toStdString(), APP_NAME);
    EXPECT_EQ(window.session().event_queue()->capacity(), desktop::GUI_EVENT_QUEUE_MAX);
    ASSERT_EQ(window.log_queue()->capacity(), desktop::GUI_LOG_QUEUE_MAX);
    // The loop overwrites last until the queue is empty, because the start message must be the
    // final record of the construction, whatever was logged before it.
    std::optional<Json> last;
    while (auto r = window.log_queue()->try_take()) last = r;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("message"), "application started");
    EXPECT_EQ(last->at("category"), "normal");
    EXPECT_EQ(last->at("level"), "INFO");
}

// The window's log records of its construction, oldest first.
std::vector<Json> start_up_records(VuzizoControllerApp& window) {
    // Taking the records removes them, so a second call returns just what was logged in between.
    // One test calls this for that effect alone, to start from an empty queue.
    std::vector<Json> records;
    while (auto r = window.log_queue()->try_take()) records.push_back(*r);
    return records;
}

TEST(MainWindow, StartsOnTheDefaultsWhenTheDiskRefusesThemAndSaysSoInTheConsole) {
    using Fault = test::FaultyFileSystem::Fault;
    // Two faults crossed with two starting states. The bad file pairs port 0 with the address "a",
    // and the window must still show an empty address: one refused value means that nothing of the
    // file is used, not that the remaining fields are kept.
    const struct {
        const char* name;
        Fault fault;
        const char* reason;
        const char* content;  // nullptr: no settings file yet
    } cases[] = {
        {"read-only, first start", Fault::read_only, "Read-only file system", nullptr},
        {"full disk, first start", Fault::disk_full, "No space left on device", nullptr},
        {"read-only, bad file", Fault::read_only, "Read-only file system", "{\"port\": 0, \"miner_ip\": \"a\"}"},
        {"full disk, bad file", Fault::disk_full, "No space left on device", "{\"port\": 0, \"miner_ip\": \"a\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::filesystem::path file = dir / "config" / "config.json";
        // The directory and the bad file are prepared before the faulty file system is handed to
        // the settings manager, so the fault meets the window's own writes and not the set-up.
        std::filesystem::create_directories(file.parent_path());
        if (c.content) test::write_text(file, c.content);
        AppOptions options = quiet_options(dir);
        options.settings_manager = SettingsManager(file, std::make_shared<test::FaultyFileSystem>(c.fault));
        VuzizoControllerApp window(std::move(options));
        EXPECT_EQ(window.settings(), AppSettings{});
        EXPECT_EQ(window.context().vars.ip_var.get(), "");
        const std::vector<Json> records = start_up_records(window);
        // Exactly two records are allowed, the warning and then the start message, and the count
        // is asserted because both are read by index below.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].at("level"), "WARNING");
        EXPECT_EQ(records[0].at("category"), "warning");
        const std::string warning = records[0].at("message");
        EXPECT_NE(warning.find(std::string("could not save settings: config.json: ") + c.reason), std::string::npos)
            << warning;
        EXPECT_EQ(records[1].at("message"), "application started");
        // The sidebar says so too, until a save gets through.
        ASSERT_TRUE(window.saver().settings_not_saved_reason());
        EXPECT_EQ(*window.saver().settings_not_saved_reason(), std::string("config.json: ") + c.reason);
        // Nothing of the user's is lost: the bad file is whole, where it was or moved aside.
        if (c.content) {
            // The fault may also refuse the rename, so either place is accepted for the bad file.
            // What is fixed is that its text is unchanged.
            const std::filesystem::path moved = dir / "config" / "config.invalid.json";
            const std::filesystem::path kept = std::filesystem::exists(moved) ? moved : file;
            EXPECT_EQ(test::read_text(kept), c.content);
            // A file that was moved must have its new path in the warning, as the user could not
            // find it otherwise; one that stayed needs no such mention.
            if (kept == moved) {
                EXPECT_NE(warning.find(moved.string()), std::string::npos) << warning;
            }
        } else {
            // On a first start the refused write must not leave an empty or partial config.json
            // behind, which the next start would take for the user's settings.
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

// A secrets file cut short says so in the console as the window opens, with the backup that
// keeps it and what must be typed again; the form's secret fields are empty.
TEST(MainWindow, ACutSecretsFileIsSaidInTheConsoleAtTheStart) {
    test::TempDir dir;
    const std::filesystem::path secrets = dir / "config" / "secrets.json";
    std::filesystem::create_directories(secrets.parent_path());
    // The raw string ends right after QUJD, inside an open JSON string with neither its quote nor
    // the two braces closed. The text is therefore not valid JSON at all, rather than valid JSON
    // with a wrong value.
    const std::string cut = R"({"discord_webhook_url": {"scheme": "user-key-v1", "value": "QUJD)";
    test::write_text(secrets, cut);
    VuzizoControllerApp window(quiet_options(dir));
    const std::vector<Json> records = start_up_records(window);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("level"), "WARNING");
    EXPECT_EQ(records[0].at("category"), "warning");
    const std::filesystem::path backup = dir / "config" / "secrets.invalid.json";
    // The message is compared in full, with both paths and the list of secrets to enter again. A
    // secret added to the store needs its name in this text as well.
    EXPECT_EQ(records[0].at("message"),
              "secrets file " + secrets.string() + " could not be used (not valid JSON); it was moved to " +
                  backup.string() +
                  " and the Discord webhook, the miner admin password and the pool worker password must be "
                  "entered again");
    EXPECT_EQ(records[1].at("message"), "application started");
    EXPECT_EQ(test::read_text(backup), cut);
    // The cut file is moved and not copied, and no empty replacement is written in its place at
    // the start.
    EXPECT_FALSE(std::filesystem::exists(secrets));
    EXPECT_EQ(window.context().vars.pool_worker_password_var.get(), "");
}

TEST(MainWindow, ASaveOnAFullDiskIsLoggedAndLeavesTheOldFile) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "config" / "config.json";
    // The disk starts without a fault, so that the window can write its first config.json. The
    // shared pointer is kept here to switch the fault on later, under a settings manager that is
    // already in use.
    auto disk = std::make_shared<test::FaultyFileSystem>();
    AppOptions options = quiet_options(dir);
    options.settings_manager = SettingsManager(file, disk);
    VuzizoControllerApp window(std::move(options));
    (void)start_up_records(window);
    // The text is read after the construction, which wrote the defaults, and before the fault, so
    // it is the last good state that the failed save must leave alone.
    const std::string before = test::read_text(file);
    disk->set_fault(test::FaultyFileSystem::Fault::disk_full);
    window.context().vars.ip_var.set("10.0.0.5");
    // The capture begins after the window's start-up messages, so the single record expected below
    // can only come from the save.
    test::ScopedLogCapture log;
    // The save still returns a result although the disk refused the write: the new address takes
    // effect in memory, settings_write_failed reports the problem, and the file keeps the old
    // text.
    ASSERT_NE(window.saver().save_settings(false), nullptr);
    EXPECT_TRUE(window.saver().settings_write_failed());
    EXPECT_EQ(window.settings().miner_ip, "10.0.0.5");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_NE(log.records()[0].message.find("No space left on device"), std::string::npos) << log.records()[0].message;
    EXPECT_EQ(test::read_text(file), before);
    // Any name other than config.json fails, whatever a temporary file might be called. An empty
    // directory would pass this loop, but the comparison just above has already read the file.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "config.json") << "a temporary file was left";
}

TEST(MainWindow, SettingsPathHoldingNoFileOpensOnTheDefaultsAndLeavesItThere) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "config" / "config.json";
    std::filesystem::create_directories(file.parent_path());
    const test::SpecialFile fifo = test::special_files(platform::MAX_CONFIG_FILE_BYTES).front();
    // The same size limit goes to the helper that lists the special files, to the one that makes
    // this one and to the final check, so that the three agree on what was put there.
    test::make_special_file(fifo, file, platform::MAX_CONFIG_FILE_BYTES);
    VuzizoControllerApp window(quiet_options(dir));
    EXPECT_EQ(window.settings(), AppSettings{});
    const std::vector<Json> records = start_up_records(window);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("level"), "WARNING");
    // The expected reason comes from the helper's own entry, so the warning has to say why this
    // kind of path was not read and not merely that it was skipped.
    EXPECT_NE(records[0].at("message").get<std::string>().find(file.string() + " was not read: " + fifo.reason),
              std::string::npos)
        << records[0].at("message");
    EXPECT_TRUE(test::special_file_untouched(fifo, file, platform::MAX_CONFIG_FILE_BYTES));
}

TEST(SecondCopy, IsToldInADialogOfTheDialogInterface) {
    desktop::RecordingDialogs dialogs;
    tell_already_running(dialogs, "Quillmont Controller is already running from /opt/quillmont");
    // The count is asserted first because the checks below index the recorded calls; it also fails
    // if the user were told twice.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "show_message");
    EXPECT_EQ(dialogs.calls[0].title, APP_NAME);
    EXPECT_EQ(dialogs.calls[0].detail, "Quillmont Controller is already running from /opt/quillmont");
    // Qt's own dialog returns at once on the offscreen platform, with or without a window.
    QtDialogs(nullptr).show_message(APP_NAME, "shown and gone");
    QWidget parent;
    QtDialogs(&parent).show_message(APP_NAME, "shown and gone");
    SUCCEED();
}

TEST(MainWindow, LaterRecordsReachTheNewestWindowOnly) {
    test::TempDir dir;
    auto first = std::make_unique<VuzizoControllerApp>(quiet_options(dir));
    VuzizoControllerApp second(quiet_options(dir));
    auto first_queue = first->log_queue();
    // The first window's own start-up records are taken out here. Without that, the check for an
    // empty queue would fail on them and say nothing about the record logged next.
    while (first_queue->try_take()) {
    }
    get_logger().info("after the second window");
    EXPECT_TRUE(first_queue->empty());
    // The second queue still holds that window's start-up records, so the last one is looked at
    // rather than the first.
    std::optional<Json> last;
    while (auto r = second.log_queue()->try_take()) last = r;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("message"), "after the second window");
}

TEST(MainWindow, OpensTheSecretStoreItIsGivenOrTheDefaultOne) {
    test::TempDir dir;
    VuzizoControllerApp given(quiet_options(dir));
    EXPECT_EQ(given.context().secrets.path(), dir / "config" / "secrets.json");
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "secrets.json"));  // opening writes nothing
    AppOptions defaults = quiet_options(dir);
    // With the store taken out of the options, the window has to open one itself at the default
    // path. The test compares the path alone and saves nothing there.
    defaults.secret_store.reset();
    VuzizoControllerApp by_default(std::move(defaults));
    EXPECT_EQ(by_default.context().secrets.path(), SECRETS_PATH());
}

TEST(MainWindow, ResolvesTheThemeAndSizeOfTheSettingsBeforeAnyWidget) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "config");
    test::write_text(dir / "config" / "config.json", "{\"ui_theme\": \"Arctic\", \"ui_size\": \"Large\"}");
    VuzizoControllerApp window(quiet_options(dir));
    // Addresses are compared, not colours: the style must refer to the very entry that
    // resolve_theme returns. A copy with equal values would fail here.
    EXPECT_EQ(&window.context().style.colors(), &desktop::resolve_theme("Arctic"));
    EXPECT_EQ(&window.context().style.size(), &desktop::resolve_ui_size_profile("Large"));
    EXPECT_EQ(window.applied_theme(), "Arctic");
    EXPECT_EQ(window.applied_ui_size(), "Large");
    EXPECT_DOUBLE_EQ(window.context().style.scale, 1.12);
    // The theme has to reach two places, the window's palette and its style sheet, so one colour
    // is looked up in each.
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#071119"));
    EXPECT_TRUE(window.styleSheet().contains("#183446"));

    // The unnamed temporary directory lasts just to the end of this declaration, so the checks
    // after it stay with what the window holds in memory. The fresh settings must give the
    // Graphite theme and the Compact size.
    VuzizoControllerApp defaults(quiet_options(test::TempDir()));
    EXPECT_EQ(&defaults.context().style.colors(), &desktop::resolve_theme("Graphite"));
    EXPECT_EQ(&defaults.context().style.size(), &desktop::resolve_ui_size_profile("Compact"));
}

TEST(MainWindow, MakesTheDashboardVariablesWithTheirInitialTexts) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    EXPECT_EQ(window.context().vars.dashboard_vars.size(), desktop::TILE_COUNT);
    // The walk follows the tile table, so a row added there is checked without a change here: its
    // variable must exist and hold the row's initial text.
    for (const desktop::TileRow& row : desktop::tile_rows())
        EXPECT_EQ(window.context().vars.dashboard_vars.at(row.tile).get(), row.initial);
    EXPECT_THROW(window.context().vars.dashboard_vars.at("no_such_tile"), std::out_of_range);

    // The page is declared after the window and is therefore destroyed first, which takes the
    // strip and its labels away while the variables they show still exist.
    QWidget page;
    ScrollableFrame* strip = window.build_dashboard(&page, desktop::OVERVIEW_TILES, 6, 118, true);
    // The variable is written after the strip was built, so the label has to follow it; a label
    // filled once at construction would still show the initial text.
    window.context().vars.dashboard_vars.at("fan").set("62%");
    EXPECT_EQ(strip->findChild<QLabel*>("tile_value_fan")->text(), "62%");
    // The height passed in is a design size before scaling. The strip must have that size as the
    // style converts it, not 118 raw pixels.
    EXPECT_EQ(strip->height(), window.context().style.px(118));
}

TEST(MainWindow, UsesTheSeamsItIsGivenAndClosesItsDispatcherWhenGone) {
    test::TempDir dir;
    AppOptions options = quiet_options(dir);
    auto clock = std::make_shared<ManualClock>();
    // The scheduler is given the same clock as the window, so that moving it by hand would change
    // both the time and the timers that depend on it.
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    auto dispatcher = std::make_shared<desktop::ManualUiDispatcher>();
    auto dialogs = std::make_shared<desktop::RecordingDialogs>();
    options.clock = clock;
    options.scheduler = scheduler;
    options.dispatcher = dispatcher;
    options.dialogs = dialogs;
    // The options are copied in and the test keeps its own pointers, so it can compare identities
    // now and still ask the dispatcher about its state after the window is destroyed.
    auto window = std::make_unique<VuzizoControllerApp>(options);
    EXPECT_EQ(window->clock(), clock);
    EXPECT_EQ(&window->context().scheduler, scheduler.get());
    EXPECT_EQ(window->context().dispatcher, dispatcher);
    EXPECT_EQ(&window->context().dialogs, dialogs.get());
    window.reset();
    EXPECT_TRUE(dispatcher->closed());

    // The real ones: a post after the window is gone is dropped.
    auto real = std::make_unique<VuzizoControllerApp>(quiet_options(dir));
    // Holding the dispatcher keeps the object alive after its window. That is the situation of a
    // worker thread that finishes late and still has a result to post.
    std::shared_ptr<desktop::UiDispatcher> kept = real->context().dispatcher;
    EXPECT_NE(dynamic_cast<QtScheduler*>(&real->context().scheduler), nullptr);
    EXPECT_NE(dynamic_cast<QtDialogs*>(&real->context().dialogs), nullptr);
    int runs = 0;
    // This post is made while the window lives, but no events are processed before the window
    // goes. The count of 0 below therefore covers work that was already waiting as well as work
    // posted too late.
    kept->post([&] { ++runs; });
    real.reset();
    kept->post([&] { ++runs; });
    // The event queue is flushed so that a callback which had survived would run now. Without
    // these two calls the count would be 0 simply because nothing had had a chance to run.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    // Unlike post, invoke has an answer to give: false tells the caller that the function was not
    // run, instead of leaving it waiting for a window that is gone.
    EXPECT_FALSE(kept->invoke([&] { ++runs; }));
}

// A window over default settings with its form variables at hand.
class FormWindow : public ::testing::Test {
protected:
    FormWindow() : window_(quiet_options(dir_)), form_(window_.context().vars) {}

    // The order of these members matters. They are built from top to bottom, and the window needs
    // the directory while form_ refers to variables inside the window; destruction runs the other
    // way, so the window goes before its directory.
    test::TempDir dir_;
    VuzizoControllerApp window_;
    desktop::FormVars& form_;
};

// The selected part of each caption comes from the default settings, while the live part reads
// "--" until a first reading arrives. The target temperature has no live part.
TEST_F(FormWindow, CaptionsAndStatusLineStartFromTheSettings) {
    EXPECT_EQ(form_.target_label_var.get(), "Target Temperature: selected 80 C");
    EXPECT_EQ(form_.minimum_fan_label_var.get(), "Minimum Fan: selected 25% | current --");
    EXPECT_EQ(form_.maximum_fan_label_var.get(), "Maximum Fan: selected 100% | current --");
    EXPECT_EQ(form_.emergency_fan_label_var.get(), "Emergency Fan: selected 100% | current --");
    EXPECT_EQ(form_.startup_fan_label_var.get(), "Startup Fan: selected 100% | current --");
    EXPECT_EQ(form_.frequency_status_var.get(), "Selected 432 MHz | live -- | SF0 --");
    EXPECT_FALSE(window_.dashboard().live_fan_percent());
}

TEST_F(FormWindow, ASliderMoveSnapsToAWholeDegreeAndWritesEntryAndCaptionOnce) {
    Card* card = new Card(nullptr, "Control", window_.context().style);
    // The card has no parent widget that would delete it, so this pointer owns it. It is destroyed
    // at the end of the test body, before the fixture's window with the style and variables the
    // card uses.
    std::unique_ptr<Card> owner(card);
    window_.cards().control->target_temperature_control(card, 1);
    auto* slider = card->findChild<Slider*>("target_slider");
    ASSERT_NE(slider, nullptr);
    // The counter watches the entry's variable, since slider and entry write to each other: a
    // change that echoed back would show up as more than one write per move.
    int entry_writes = 0;
    form_.target_var.trace([&](const std::string&) { ++entry_writes; });

    window_.cards().control->target_temperature_slider_changed(84.5);  // halves to even
    EXPECT_EQ(form_.target_slider_var.get(), 84.0);
    EXPECT_EQ(form_.target_var.get(), "84");
    EXPECT_EQ(form_.target_label_var.get(), "Target Temperature: selected 84 C");
    EXPECT_EQ(entry_writes, 1);

    // A drag to 85 through the widget: the handler's writes do not call it again.
    slider->setValue(45);
    // The widget counts whole degrees from the lower end of the range, which is 40, so position 45
    // means 40 + 45 = 85.
    EXPECT_EQ(form_.target_slider_var.get(), 85.0);
    EXPECT_EQ(form_.target_var.get(), "85");
    EXPECT_EQ(form_.target_label_var.get(), "Target Temperature: selected 85 C");
    EXPECT_EQ(card->findChild<Entry*>("target_entry")->text(), "85");
    EXPECT_EQ(card->findChild<QLabel*>("target_caption")->text(), "Target Temperature: selected 85 C");
    // One write came from the direct call and one from the drag. Three or more would mean that a
    // handler had been called again by its own writes.
    EXPECT_EQ(entry_writes, 2);
}

TEST_F(FormWindow, TypedNumbersInsideTheRangeMoveTheSliderUnrounded) {
    Card* card = new Card(nullptr, "Control", window_.context().style);
    std::unique_ptr<Card> owner(card);
    window_.cards().control->target_temperature_control(card, 1);
    auto* entry = card->findChild<Entry*>("target_entry");
    auto* slider = card->findChild<Slider*>("target_slider");
    // The entry already holds the default 80, so its text is selected for the first key to replace
    // it. Otherwise the digits would be added to the old number.
    entry->selectAll();
    // The keys arrive one at a time, so the text passes through 8, 82 and "82." before it is 82.5.
    // The out-of-range 8 on the way must not spoil the final state.
    QTest::keyClicks(entry, "82.5");
    EXPECT_EQ(form_.target_var.get(), "82.5");
    EXPECT_EQ(form_.target_slider_var.get(), 82.5);
    // The knob has whole steps: 82.5 - 40 = 42.5 is shown at position 42. The variable keeps 82.5
    // all the same, so setting the knob must not write its coarser value back.
    EXPECT_EQ(slider->value(), 42);
    EXPECT_EQ(form_.target_label_var.get(), "Target Temperature: selected 82.5 C");

    struct Typed {
        const char* text;
        double slider;
        const char* caption;
    };
    // The rows depend on their order, because a text that does not move the slider leaves it where
    // the row before put it. After 110 come 110.5 and 39.9, both out of range, and the slider
    // stays at 110 instead of jumping to the nearer end; "80 C" then moves it to 80, where the two
    // refused texts leave it. An out-of-range number still appears in the caption, while a refused
    // text is answered with the allowed range.
    for (const Typed& t : {Typed{"40", 40.0, "Target Temperature: selected 40 C"},
                           Typed{"110", 110.0, "Target Temperature: selected 110 C"},
                           Typed{"110.5", 110.0, "Target Temperature: selected 110.5 C"},
                           Typed{"39.9", 110.0, "Target Temperature: selected 39.9 C"},
                           Typed{"80 C", 80.0, "Target Temperature: selected 80 C"},
                           // A text a save refuses moves nothing and asks for a number.
                           Typed{"81,7", 80.0, "Target Temperature: enter 40-110 C"},
                           Typed{"", 80.0, "Target Temperature: enter 40-110 C"}}) {
        SCOPED_TRACE(t.text);
        form_.target_var.set(t.text);
        EXPECT_EQ(form_.target_slider_var.get(), t.slider);
        EXPECT_EQ(form_.target_label_var.get(), t.caption);
        EXPECT_EQ(form_.target_var.get(), t.text);  // the entry keeps what was typed
    }
    // A write from code, as an autotune patch makes, moves the knob.
    form_.target_var.set("88");
    EXPECT_EQ(slider->value(), 48);
}

TEST_F(FormWindow, FanCaptionsFollowTheLivePercentAndEverySliderMove) {
    Card* card = new Card(nullptr, "Control", window_.context().style);
    std::unique_ptr<Card> owner(card);
    window_.cards().control->fan_slider(card, form_.minimum_fan_label_var, form_.minimum_fan_var, 6);
    // The card was told to use row 6: the caption goes there and the slider into row 7, which is
    // why the two are looked up by grid position.
    auto* slider = qobject_cast<Slider*>(grid_widget_at(card->grid(), 7, 0));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->range().from, 20.0);
    EXPECT_EQ(slider->range().to, 100.0);
    // The range from 20 to 100 gives 100 - 20 = 80 steps, so a widget position is the percentage
    // less 20.
    EXPECT_EQ(slider->maximum(), 80);  // whole percent steps
    EXPECT_EQ(qobject_cast<QLabel*>(grid_widget_at(card->grid(), 6, 0))->text(),
              "Minimum Fan: selected 25% | current --");

    // One counter is shared by the four captions, so a full refresh adds four to it.
    int rewrites = 0;
    for (desktop::TextVar* caption : {&form_.minimum_fan_label_var, &form_.maximum_fan_label_var,
                                      &form_.emergency_fan_label_var, &form_.startup_fan_label_var})
        caption->trace([&](const std::string&) { ++rewrites; });
    window_.dashboard().set_live_fan_percent(45);
    // One new live reading has to rewrite all four captions, as the current percentage is part of
    // each text.
    EXPECT_EQ(rewrites, 4);
    window_.dashboard().set_live_fan_percent(45);  // unchanged: nothing to rewrite
    EXPECT_EQ(rewrites, 4);
    for (desktop::TextVar* caption : {&form_.minimum_fan_label_var, &form_.maximum_fan_label_var,
                                      &form_.emergency_fan_label_var, &form_.startup_fan_label_var})
        EXPECT_TRUE(caption->get().ends_with("| current 45%")) << caption->get();

    // Position 10 on a slider that starts at 20 is 20 + 10 = 30 percent.
    slider->setValue(10);
    EXPECT_EQ(form_.minimum_fan_var.get(), 30.0);
    EXPECT_EQ(form_.minimum_fan_label_var.get(), "Minimum Fan: selected 30% | current 45%");
    // The number of refreshes that one move causes is left open. It just has to be whole
    // refreshes, at least one more than before, so that no caption is left behind the others.
    EXPECT_EQ(rewrites % 4, 0);  // every rewrite covers all four
    EXPECT_GT(rewrites, 4);

    form_.emergency_fan_var.set(72.5);  // a write from code runs the trace as well
    EXPECT_EQ(form_.emergency_fan_label_var.get(), "Emergency Fan: selected 72% | current 45%");
}

TEST_F(FormWindow, FrequencyStatusLineWritesOnlyWhatChanged) {
    int writes = 0;
    form_.frequency_status_var.trace([&](const std::string&) { ++writes; });
    // The number and the text are two separate readings: the first is printed with one decimal as
    // 432.0 MHz, the second is shown as it came after SF0.
    window_.dashboard().update_frequency_status_label(432, "432");
    EXPECT_EQ(form_.frequency_status_var.get(), "Selected 432 MHz | live 432.0 MHz | SF0 432");
    EXPECT_EQ(writes, 1);
    window_.dashboard().update_frequency_status_label(432, "432");
    EXPECT_EQ(writes, 1);
    // A live frequency of 0 is a reading and is shown as 0.0 MHz, unlike the "--" that stands for
    // no reading yet. The empty SF0 text, on the other hand, does turn into "--".
    window_.dashboard().update_frequency_status_label(0, "");
    EXPECT_EQ(form_.frequency_status_var.get(), "Selected 432 MHz | live 0.0 MHz | SF0 --");
    // A new base choice resets the live parts until the next snapshot.
    form_.frequency_base_var.set("500 MHz - Overclock");
    EXPECT_EQ(form_.frequency_status_var.get(), "Selected 500 MHz | live -- | SF0 --");
    // Four actions were taken and three changed the text: the first update, the one to zero and
    // the new base frequency. The repeated update wrote nothing.
    EXPECT_EQ(writes, 3);
}

TEST_F(FormWindow, ACardBuiltTwiceShowsTheSameValuesAndOutlivesTheFirst) {
    // The two cards bind to the same form variables, so the variables and not the widgets hold the
    // state. Building a card again must show the current values without resetting them.
    auto build = [&] {
        auto card = std::unique_ptr<Card>(new Card(nullptr, "Control", window_.context().style));
        window_.cards().control->target_temperature_control(card.get(), 1);
        card->add_option("Base Frequency", form_.frequency_base_var, FREQUENCY_BASE_CHOICES, 3);
        window_.cards().control->fan_slider(card.get(), form_.minimum_fan_label_var, form_.minimum_fan_var, 6);
        return card;
    };
    form_.target_var.set("86");
    auto first = build();
    auto second = build();
    for (Card* card : {first.get(), second.get()}) {
        EXPECT_EQ(card->findChild<Entry*>("target_entry")->text(), "86");
        // The target of 86 lies 86 - 40 = 46 steps above the slider's lower end.
        EXPECT_EQ(card->findChild<Slider*>("target_slider")->value(), 46);
        EXPECT_EQ(card->findChild<OptionMenu*>()->text(), "432 MHz - Stock High");
    }
    // The first card goes while its variables stay in use. A handler it left on them would run on
    // destroyed widgets at the next write, which the moves below would bring out.
    first.reset();
    second->findChild<Slider*>("target_slider")->setValue(50);
    EXPECT_EQ(form_.target_var.get(), "90");
    EXPECT_EQ(second->findChild<Entry*>("target_entry")->text(), "90");
    // The fan slider starts at 20, so position 20 gives the 40 percent expected in the caption.
    qobject_cast<Slider*>(grid_widget_at(second->grid(), 7, 0))->setValue(20);
    EXPECT_EQ(form_.minimum_fan_label_var.get(), "Minimum Fan: selected 40% | current --");
    // The first choice is picked by index and the expected text is built from the same table, so
    // the check holds when the list of frequencies changes.
    second->findChild<OptionMenu*>()->choose(0);
    EXPECT_EQ(form_.frequency_status_var.get(),
              "Selected " + std::to_string(first_int(FREQUENCY_BASE_CHOICES[0])) + " MHz | live -- | SF0 --");
}

TEST_F(FormWindow, ClearEmptiesTheConsoleAndAGoneConsoleIsNoBox) {
    auto console = std::unique_ptr<LogConsole>(window_.log().build_log_console(nullptr));
    // The log view learns of the console from the build call. It must hand out this console's box,
    // as appending and clearing both go through it.
    ASSERT_EQ(window_.log().log_box(), console->box());
    window_.log().log_box()->append_text("connected\n", "normal");
    console->findChild<QPushButton*>("log_clear")->click();
    EXPECT_EQ(console->box()->text(), "");
    console.reset();
    // The console is destroyed without the log view being told by the test, and the view must then
    // report no box rather than a pointer to the old one. The call after this one relies on that.
    EXPECT_EQ(window_.log().log_box(), nullptr);
    window_.log().clear_log();  // nothing to clear
}

// A window whose time and timers run by hand, as the pump sees them.
class PumpWindow : public ManualWindowTest {
protected:
    // The base fixture has already built the window when this runs, so the count is that of a
    // window at rest. Later checks compare with it instead of a fixed number.
    PumpWindow() : timers_(scheduler_->pending()) {}
    // The pump has its one tick armed, and nothing else was added to the window's timers.
    void expect_one_tick_armed() {
        // A failed assertion leaves this helper but not the test that called it. It guards the
        // line below, which reads the optional timer.
        ASSERT_TRUE(window_.pump_timer());
        EXPECT_TRUE(scheduler_->is_pending(*window_.pump_timer()));
        // An equal count shows that a tick has replaced its predecessor. A tick that armed two
        // successors, or left the old one armed, would still pass the check before this one.
        EXPECT_EQ(scheduler_->pending(), timers_);
    }

    std::size_t timers_;  // the pump's and the logo badge's
};

// A full status map from the middle of an autotune run. Tests use it whole, by section, or as a
// copy to damage, and they compare texts composed from it: phase, current_index, total_points and
// message become "Sampling (3/12): sampling 440 MHz". A value changed here has to be changed in
// those texts as well.
const Json RUNNING_STATUS{
    {"connection_state", "Connected"},
    {"device", {{"display_name", "Vuzizo Nano 3S"}, {"controller_title", "Quillmont Controller - Vuzizo Nano 3S"}}},
    {"controller_state", "Adaptive hold"},
    {"last_update_time", "2026-12-18 14:32:07"},
    {"autotune",
     {{"phase", "Sampling"},
      {"message", "sampling 440 MHz"},
      {"current_index", 3},
      {"total_points", 12},
      {"best_summary", "440 MHz @ 80 C"},
      {"requested_base_mhz", 440},
      {"frequency_status", "Verifying"},
      {"expected_frequency_profile", "440"}}},
    {"watchdog",
     {{"state", "Warning"},
      {"message", "miner slow to answer"},
      {"risk_score", 35},
      {"missed_polls", 2},
      {"command_failures", 0},
      {"recommended_action", "Monitor"}}},
};

TEST_F(PumpWindow, ConstructionArmsOnlyTheFirstTick200MsOnAndLeavesNoFanPercent) {
    expect_one_tick_armed();
    EXPECT_FALSE(window_.context().state.save_after_id);  // construction arms no autosave
    EXPECT_FALSE(window_.context().state.appearance_after_id);
    EXPECT_FALSE(window_.dashboard().live_fan_percent());
    EXPECT_EQ(form_.status_var.get(), "Disconnected");
    EXPECT_EQ(form_.header_title_var.get(), APP_NAME);
    EXPECT_EQ(window_.context().state.current_controller_title, "");
    put("status", {{"connection_state", "Connected"}});
    // The event is already waiting, so 199 ms without a change and the change at 199 + 1 = 200 ms
    // pin the first tick to its exact time.
    scheduler_->advance(std::chrono::milliseconds(199));
    EXPECT_EQ(form_.status_var.get(), "Disconnected");
    scheduler_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(form_.status_var.get(), "Connected");
    expect_one_tick_armed();
}

TEST_F(PumpWindow, EachTickArmsOneSuccessor200MsAfterItEnds) {
    // A handler that takes 50 ms of the clock: the next tick comes 200 ms after that.
    const desktop::Subscription slow =
        form_.status_var.observe([&](const std::string&) { clock_->advance(std::chrono::milliseconds(50)); });
    put("status", {{"connection_state", "Connected"}});
    // The timer's id is noted before the tick, to show afterwards that the armed timer is a new
    // one and not the same one still pending.
    const desktop::TimerId first = *window_.pump_timer();
    tick();
    expect_one_tick_armed();
    EXPECT_FALSE(scheduler_->is_pending(first));
    put("status", {{"connection_state", "Offline"}});
    // The handler used 50 ms, so a tick that starts at T ends at T + 50 and the next is due at T +
    // 250. Counted from the start it would be due at T + 200, 150 ms into this step, and the text
    // would already have changed.
    scheduler_->advance(std::chrono::milliseconds(199));
    EXPECT_EQ(form_.status_var.get(), "Connected");
    scheduler_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(form_.status_var.get(), "Offline");
    expect_one_tick_armed();
    window_.process_queues();  // a tick run by hand takes the place of the armed one
    expect_one_tick_armed();
}

TEST_F(PumpWindow, ABacklogDrainsOverTheFollowingTicksWithinTheLimits) {
    // Both queues get more than one tick may take: 150 events against a limit of 120 per tick, and
    // 200 log records against 80. The remainders are 30 and then 0 events, and 120, 40 and then 0
    // records.
    for (int i = 0; i < 150; ++i) put("status", {{"connection_state", "state " + std::to_string(i)}});
    for (int i = 0; i < 200; ++i) window_.log_queue()->try_put(Json{{"message", i}});
    tick();
    EXPECT_EQ(form_.status_var.get(), "state 119");  // 120 taken, the newest applied
    EXPECT_EQ(window_.session().event_queue()->size(), 30u);
    EXPECT_EQ(window_.log_queue()->size(), 120u);
    tick();
    EXPECT_EQ(form_.status_var.get(), "state 149");
    EXPECT_TRUE(window_.session().event_queue()->empty());
    EXPECT_EQ(window_.log_queue()->size(), 40u);
    tick();
    EXPECT_TRUE(window_.log_queue()->empty());
}

TEST_F(PumpWindow, CoalescedKindsGoFirstInTheFixedOrder) {
    // Identity queued before status is applied after it, so it names the device last; the
    // fleet summary is in place before the status is applied.
    Json summary_seen;
    // The summary is copied at the moment the status text changes. Looking after the tick could
    // not tell whether it had been in place before the status was applied or came later.
    const desktop::Subscription seen = form_.status_var.observe(
        [&](const std::string&) { summary_seen = window_.context().state.latest_fleet_summary; });
    put("identity", {{"display_name", "From identity"}});
    put("status", {{"connection_state", "Connected"}, {"device", {{"display_name", "From status"}}}});
    // Two summaries are queued and the newer one, with 3 miners, must be the one in place. They
    // are also queued after the status yet applied before it, so arrival order does not decide
    // between kinds.
    put("fleet_summary", {{"miners", 2}});
    put("fleet_summary", {{"miners", 3}});
    tick();
    EXPECT_EQ(tile("device"), "From identity");
    EXPECT_EQ(summary_seen, (Json{{"miners", 3}}));
    EXPECT_EQ(window_.context().state.latest_fleet_summary, (Json{{"miners", 3}}));
}

TEST_F(PumpWindow, ANameOutsideTheTableChangesAndLogsNothing) {
    const test::ScopedLogCapture log;
    const std::vector<std::string> before = tiles();
    // A watchdog section is normally read as part of a status, but it is no event name by itself.
    // The other event carries a complete status map under an unknown name, so the name has to
    // decide and not the shape of the data.
    put("watchdog", RUNNING_STATUS.at("watchdog"));
    put("reboot", RUNNING_STATUS);
    tick();
    EXPECT_EQ(tiles(), before);
    EXPECT_EQ(form_.status_var.get(), "Disconnected");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PumpWindow, AFailingHandlerIsLoggedOnceAndTheTickGoesOn) {
    const test::ScopedLogCapture log;
    // The shared map is constant, so a copy is damaged. A word in place of the risk number makes
    // the watchdog step fail after the connection and autotune steps have done their work.
    Json broken = RUNNING_STATUS;
    broken["watchdog"]["risk_score"] = "high";
    put("status", broken);
    put("identity", {{"display_name", "Vuzizo Q"}});
    put("autotune", {{"total_points", Json::array()}});
    // The patch is empty and still leads to a save, which accounts for the last two of the four
    // records below.
    put("settings_patch", Json::object());
    tick();
    EXPECT_EQ(form_.status_var.get(), "Connected");  // the steps before the failure
    // This text comes from the status event. The autotune event after it failed on its
    // total_points and must leave the tile as it was.
    EXPECT_EQ(tile("autotune_status"), "Sampling (3/12): sampling 440 MHz");
    EXPECT_EQ(tile("watchdog"), "Nominal");  // the step that failed
    EXPECT_EQ(tile("device"), "Vuzizo Q");   // the next event
    std::vector<LogRecord> records = log.records();
    // The settings patch, applied after the coalesced kinds, saves the form.
    ASSERT_EQ(records.size(), 4u);
    // The records are in the order they were logged: the two failures of the coalesced events,
    // then the two messages of the settings patch.
    EXPECT_EQ(records[2].message, "settings saved");
    EXPECT_EQ(records[3].message, "best autotune profile saved to config");
    EXPECT_EQ(records[0].message, "could not apply status event: risk_score is not a number: high");
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].category, "error");
    EXPECT_TRUE(records[1].message.starts_with("could not apply autotune event: ")) << records[1].message;
    // The failures must not keep the tick from arming its successor, or the window would stop
    // updating after one bad event. The event sent next shows the same from the outside.
    expect_one_tick_armed();

    put("status", {{"connection_state", "Offline"}});
    tick();
    EXPECT_EQ(form_.status_var.get(), "Offline");
}

TEST_F(PumpWindow, AGuardedWriteOfTheSameTextNotifiesNobody) {
    int notified = 0;
    const desktop::Subscription counting = form_.status_var.observe([&](const std::string&) { ++notified; });
    // The text written is the one the window starts with, so even the first guarded write finds
    // nothing to change.
    window_.dashboard().set_var(form_.status_var, "Disconnected");
    EXPECT_EQ(notified, 0);
    window_.dashboard().set_var(form_.status_var, "Connected");
    window_.dashboard().set_var(form_.status_var, "Connected");
    EXPECT_EQ(notified, 1);
    int tile_writes = 0;
    const desktop::Subscription fan =
        window_.context().vars.dashboard_vars.at("fan").observe([&](const std::string&) { ++tile_writes; });
    window_.dashboard().set_dashboard(desktop::Tile::fan, "--");
    window_.dashboard().set_dashboard(desktop::Tile::fan, "45%");
    window_.dashboard().set_dashboard(desktop::Tile::fan, "45%");
    // Of the three writes, the first repeats the tile's initial "--" and the last repeats 45%,
    // which leaves one change.
    EXPECT_EQ(tile_writes, 1);
    // A tile is written by its Tile value; only a lookup by key text can miss.
    EXPECT_THROW(window_.context().vars.dashboard_vars.at("no_such_tile"), std::out_of_range);
}

TEST_F(PumpWindow, StatusAppliesEveryKeyOrItsDefault) {
    // The map is applied directly, past the queue and the tick, so the results can be read at once
    // and a failure would reach the test instead of the log.
    window_.dashboard().apply_status(RUNNING_STATUS);
    EXPECT_EQ(form_.status_var.get(), "Connected");
    EXPECT_EQ(tile("connection"), "Connected");
    EXPECT_EQ(tile("controller"), "Adaptive hold");
    EXPECT_EQ(tile("last_update"), "2026-12-18 14:32:07");
    EXPECT_EQ(tile("device"), "Vuzizo Nano 3S");
    EXPECT_EQ(tile("autotune_status"), "Sampling (3/12): sampling 440 MHz");
    EXPECT_EQ(tile("best_autotune"), "440 MHz @ 80 C");
    EXPECT_EQ(tile("requested_frequency"), "440 MHz");
    // This tile joins two fields, frequency_status and expected_frequency_profile, and the
    // watchdog tile below joins four. A missing or swapped field shows up in the text.
    EXPECT_EQ(tile("frequency_check"), "Verifying: 440");
    EXPECT_EQ(tile("watchdog"), "Warning: miner slow to answer | missed 2, fails 0");
    EXPECT_EQ(tile("watchdog_risk"), "35/100");
    EXPECT_EQ(tile("watchdog_action"), "Monitor");
    EXPECT_EQ(form_.header_title_var.get(), "Quillmont Controller - Vuzizo Nano 3S");

    // The fleet service's status: three keys; device, autotune and watchdog stay.
    const std::vector<std::string> before = tiles();
    window_.dashboard().apply_status({{"connection_state", "Disconnected"},
                                      {"controller_state", "No enabled fleet miners"},
                                      {"last_update_time", "--"}});
    EXPECT_EQ(form_.status_var.get(), "Disconnected");
    EXPECT_EQ(tile("connection"), "Disconnected");
    EXPECT_EQ(tile("controller"), "No enabled fleet miners");
    EXPECT_EQ(tile("last_update"), "--");
    std::vector<std::string> after = tiles();
    // The texts are in the order of the tile table, so an index gives the matching key. The three
    // keys the map contained are left out, and the other tiles must not have moved.
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string_view key = desktop::tile_rows()[i].key;
        if (key != "connection" && key != "controller" && key != "last_update") {
            EXPECT_EQ(after[i], before[i]) << key;
        }
    }

    // A miner away for a reason the owner can act on: the header names it, the tile keeps
    // the state and the controller tile the whole failure.
    const std::string no_host = "could not communicate with rig-a.lan:4028: Host not found (authoritative)";
    // One failure text gives three results: the header shortens it to the cause, the connection
    // tile stays at the plain state and the controller tile keeps the full text.
    window_.dashboard().apply_status({{"connection_state", "Offline"}, {"controller_state", no_host}});
    EXPECT_EQ(form_.status_var.get(), "Offline: host not found");
    EXPECT_EQ(tile("connection"), "Offline");
    EXPECT_EQ(tile("controller"), no_host);

    // An absent top-level text falls back to "--" and does not keep its old value. That differs
    // from absent device, autotune and watchdog sections, which leave their tiles alone.
    window_.dashboard().apply_status(Json::object());
    EXPECT_EQ(form_.status_var.get(), "--");
    EXPECT_EQ(tile("connection"), "--");
    EXPECT_EQ(tile("controller"), "--");
    EXPECT_EQ(tile("last_update"), "--");
}

TEST_F(PumpWindow, TheWindowTitleIsSetOnlyWhenTheIdentityTitleChanges) {
    const Json nano{{"display_name", "Vuzizo Nano 3S"}, {"controller_title", "Quillmont Controller - Vuzizo Nano 3S"}};
    window_.dashboard().apply_device_identity(nano);
    EXPECT_EQ(window_.windowTitle().toStdString(), "Quillmont Controller - Vuzizo Nano 3S");
    EXPECT_EQ(window_.context().state.current_controller_title, "Quillmont Controller - Vuzizo Nano 3S");
    // Someone else resets the title bar; the same identity again leaves it alone.
    window_.setWindowTitle(QString::fromUtf8(APP_NAME));
    // The title bar now differs from current_controller_title, but the identity still matches the
    // stored title, so nothing is written. The title bar keeps the text given to it from outside
    // while the header variable keeps the device's.
    window_.dashboard().apply_device_identity(nano);
    EXPECT_EQ(window_.windowTitle().toStdString(), APP_NAME);
    EXPECT_EQ(form_.header_title_var.get(), "Quillmont Controller - Vuzizo Nano 3S");

    window_.dashboard().apply_device_identity(Json::object());  // changes nothing
    EXPECT_EQ(tile("device"), "Vuzizo Nano 3S");
    // The name "Unknown Miner" stands for no device: the tile goes back to "--", and the
    // controller title sent along is ignored in favour of the application's name.
    window_.dashboard().apply_device_identity({{"display_name", "Unknown Miner"}, {"controller_title", "anything"}});
    EXPECT_EQ(tile("device"), "--");
    EXPECT_EQ(form_.header_title_var.get(), APP_NAME);
    EXPECT_EQ(window_.windowTitle().toStdString(), APP_NAME);
    EXPECT_EQ(window_.context().state.current_controller_title, APP_NAME);
}

TEST_F(PumpWindow, ReadOutsOfEmptyMapsChangeNothing) {
    // The tiles are filled first. On a fresh window a read-out that reset its tiles to their
    // initial texts could go unnoticed.
    window_.dashboard().apply_status(RUNNING_STATUS);
    const std::vector<std::string> before = tiles();
    window_.dashboard().apply_autotune_status(Json::object());
    window_.dashboard().apply_watchdog_status(Json::object());
    window_.dashboard().apply_device_identity(Json::object());
    EXPECT_EQ(tiles(), before);
}

TEST_F(PumpWindow, DestroyingTheWindowDisarmsItsTick) {
    AppOptions options = make_options();
    // The second window is built from the fixture's options and arms its timers on the same manual
    // scheduler, so the two windows' timers stand side by side in one count.
    auto second = std::make_unique<VuzizoControllerApp>(options);
    const desktop::TimerId tick_of_second = *second->pump_timer();
    EXPECT_TRUE(scheduler_->is_pending(tick_of_second));
    second.reset();
    EXPECT_FALSE(scheduler_->is_pending(tick_of_second));
    // The count is back at the first window's own timers, so the second window has withdrawn
    // everything it had armed and not just its tick.
    EXPECT_EQ(scheduler_->pending(), timers_);
    // Time moves on past the point where the second window's tick was due. A callback still armed
    // for it would now run on a destroyed window.
    tick();  // only the first window's tick runs
}

TEST(WindowPump, RunsOnTheEventLoopWithQtTimers) {
    test::TempDir dir;
    VuzizoControllerApp window(quiet_options(dir));
    // No scheduler was put in the options, so the ticks come from real timers and need a running
    // event loop. The test waits for the text to appear instead of counting milliseconds.
    window.session().event_queue()->try_put({"status", {{"connection_state", "Connected"}}});
    EXPECT_TRUE(test::process_events_until([&] { return window.context().vars.status_var.get() == "Connected"; }));
    window.session().event_queue()->try_put({"status", {{"connection_state", "Offline"}}});  // the tick re-armed itself
    EXPECT_TRUE(test::process_events_until([&] { return window.context().vars.status_var.get() == "Offline"; }));
}

TEST(WindowVariables, TheWebhookComesFromTheStoreElseTheEnvironment) {
    test::TempDir dir;
    // The variable is set before either window is built and holds for the whole test, so in the
    // second half the store and the environment both offer an address and the store has to win.
    const test::ScopedEnv env(DISCORD_WEBHOOK_ENV, "https://env.example/hook");
    {
        VuzizoControllerApp window(quiet_options(dir));
        EXPECT_EQ(window.context().vars.webhook_var.get(), "https://env.example/hook");
    }
    AppOptions options = quiet_options(dir);
    // The store is filled before the window is built, as the form variables take their secrets
    // from it during the construction.
    options.secret_store->set_discord_webhook("https://store.example/hook");
    options.secret_store->set_pool_worker_password("worker-secret");
    VuzizoControllerApp window(std::move(options));
    EXPECT_EQ(window.context().vars.webhook_var.get(), "https://store.example/hook");
    EXPECT_EQ(window.context().vars.pool_worker_password_var.get(), "worker-secret");
    EXPECT_EQ(window.cards().fleet_miners->first_fleet_label(), "No miners saved");
    // With no saved miners the choice shows a label that is not a miner. It must translate to an
    // empty id and not be passed on as if it named one.
    EXPECT_EQ(window.cards().fleet_miners->selected_fleet_id(window.context().vars.fleet_primary_var), "");
}

// The header and the Diagnostics tab after one map of each read-out, for a person to look at.
TEST_F(PumpWindow, ScreenshotsOfHeaderAndDiagnosticsAfterStatusIdentityAutotuneAndWatchdog) {
    window_.show();
    QCoreApplication::sendPostedEvents();
    // The pending events are delivered and the layout is brought up to date first, because a grab
    // made right after show could catch widgets without their final size and place.
    window_.layout()->activate();
    QWidget* header = window_.findChild<QWidget*>("header");
    ASSERT_NE(header, nullptr);
    test::save_screenshot(*header, "pump-header-before");

    put("status", RUNNING_STATUS);
    put("identity", RUNNING_STATUS.at("device"));
    // The status sent in the same tick carries an autotune section of its own, still at 3 of 12.
    // This event is applied after it, so the finished run is what remains on the tiles.
    put("autotune", {{"phase", "Complete"},
                     {"message", "best 440 MHz"},
                     {"current_index", 12},
                     {"total_points", 12},
                     {"best_summary", "440 MHz @ 80 C, 6.21 TH/s"},
                     {"base_mhz", 440},
                     {"frequency_verified", true},
                     {"expected_frequency_profile", "440,440,440,440"}});
    tick();
    // The watchdog has no event of its own: a later map, as the next snapshot brings one.
    window_.dashboard().apply_watchdog_status({{"state", "Warning"},
                                               {"message", "command failures"},
                                               {"risk_score", 48.6},
                                               {"missed_polls", 1},
                                               {"command_failures", 2},
                                               {"recommended_action", "Restore auto fan"}});
    EXPECT_EQ(tile("autotune_status"), "Complete (12/12): best 440 MHz");
    EXPECT_EQ(tile("frequency_check"), "Verified: 440,440,440,440");
    EXPECT_EQ(tile("watchdog"), "Warning: command failures | missed 1, fails 2");
    // The fraction is cut off and not rounded: 48.6 is shown as 48, where rounding would give 49.
    EXPECT_EQ(tile("watchdog_risk"), "48/100");
    EXPECT_EQ(window_.findChild<QLabel*>("header_title")->text().toStdString(),
              "Quillmont Controller - Vuzizo Nano 3S");
    EXPECT_EQ(window_.findChild<QLabel*>("status_pill")->text().toStdString(), "Connected");
    EXPECT_EQ(window_.windowTitle().toStdString(), "Quillmont Controller - Vuzizo Nano 3S");

    // The tab is changed after the read-outs were applied, so the picture shows whether a page
    // that was not in front has kept up with its variables.
    window_.main_tabs()->set("Diagnostics");
    QCoreApplication::sendPostedEvents();
    window_.layout()->activate();
    test::save_screenshot(*header, "pump-header-after-readouts");
    test::save_screenshot(window_, "pump-diagnostics-after-readouts");
}

// ---- The close's last line, against the real services of a miner and of a fleet

void answer_as_a_nano(test::FakeMiner& miner) {
    // Three commands get recorded answers so that the service sees a plausible miner. Any other
    // command, such as one for the LED, falls through to a plain success reply, so the service
    // does not take it for a failure.
    miner.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
    miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
}

// The log file's lines, as a person reads them after the program ended.
std::vector<std::string> file_lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    const std::string text = test::read_text(path);
    for (std::size_t start = 0; start < text.size();) {
        // For a last line without a line break, find returns npos and the minimum turns that into
        // the end of the text, so the line is kept. Empty lines are skipped: "a\n\nb" gives end 1
        // and the line a, then start 2 with end 2 and nothing, then start 3 with end 4 and the
        // line b; start 5 ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A Nano that finds a block between its first reading and the next: the service plays the
// block's LED pattern, whose first step holds the effect worker for more than a second.
void answer_as_a_nano_finding_a_block(test::FakeMiner& miner) {
    answer_as_a_nano(miner);
    const std::string summary = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    std::string found = summary;
    // The search text has 14 characters, and so has its replacement, so the rest of the reply
    // keeps its place. The next search starts at the same position but finds a 1 there and moves
    // on, which ends the loop once no zero count is left.
    for (std::size_t at = 0; (at = found.find("Found Blocks=0", at)) != std::string::npos;)
        found.replace(at, 14, "Found Blocks=1");
    // This has to follow answer_as_a_nano, which set a fixed reply for the same command. The first
    // reading reports no block and the second reports one, so the service sees the count rise
    // while it runs.
    miner.on_sequence("summary+lcd+coin+pools", {test::FakeStep::reply(summary), test::FakeStep::reply(found)});
}

bool got_led_command(const test::FakeMiner& miner) {
    // The writes are held in a local vector so that begin and end belong to the same sequence; two
    // separate calls need not return the same one.
    const std::vector<std::string> writes = miner.writes();
    return std::any_of(writes.begin(), writes.end(),
                       [](const std::string& w) { return w.starts_with("ascset|0,ledset"); });
}

// The services' last lines (a child's stop, the fleet's, an effect cut short by the stop)
// come before the application's, also while an effect worker is between two LED steps.
TEST(WindowClose, TheLastLineIsApplicationStoppedAfterTheServicesOwnLines) {
    for (const bool fleet : {false, true}) {
        SCOPED_TRACE(fleet ? "fleet" : "single miner");
        // The miners are declared before the service and the window, so they outlive both and can
        // still answer while those shut down.
        test::FakeMiner alpha;
        test::FakeMiner beta;
        answer_as_a_nano_finding_a_block(alpha);
        answer_as_a_nano_finding_a_block(beta);
        test::TempDir dir;
        AppSettings settings;
        settings.miner_ip = alpha.host();
        settings.port = alpha.port();
        settings.request_timeout = 2.0;
        // The block appears with the second reading, so a short polling interval brings the LED
        // pattern on soon after the connection.
        settings.polling_interval = 1;
        settings.fleet_enabled = fleet;
        // Both miners are saved in both runs. What differs is fleet_enabled: the single run uses
        // the address set above, which is the first miner's, and the fleet run uses this list.
        for (const auto& [id, miner] : {std::pair{"alpha", &alpha}, std::pair{"beta", &beta}}) {
            FleetMinerConfig entry;
            entry.id = id;
            entry.name = id;
            entry.ip = miner->host();
            entry.port = miner->port();
            settings.fleet_miners.push_back(entry);
        }
        settings.fleet_primary_miner_id = "alpha";
        // The settings are written before the window is built, because the window reads them from
        // this file during its construction.
        SettingsManager(dir / "config" / "config.json").save(settings);

        // The factory stores the service here by reference, so the variable has to outlive the
        // window. The extra handle allows the test to ask the service, after the close, whether
        // its threads have ended.
        std::shared_ptr<ControlService> service;
        AppOptions options = quiet_options(dir);
        // However slowly a loaded machine ends the service threads, the close waits for them.
        options.close_wait = std::chrono::minutes(2);
        options.service_factory = [&](ServiceKind kind, std::shared_ptr<const AppSettings> record,
                                      std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
            if (kind == ServiceKind::fleet) {
                FleetControlServiceOptions fleet_options;
                // What the services learn goes to the temporary directory in both branches, so the
                // runs neither read nor change data from elsewhere.
                fleet_options.learning_dir = dir / "config";
                service = std::make_shared<FleetControlService>(std::move(record), std::move(events), std::move(sink),
                                                                std::move(fleet_options));
            } else {
                FanControlServiceOptions single_options;
                single_options.learning_path = dir / "config" / "learning.json";
                service = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                              std::move(single_options));
            }
            return service;
        };
        std::filesystem::create_directories(dir / "logs");
        const auto file = std::make_shared<RotatingFileHandler>(dir / "logs", system_clock_instance());
        // The file is attached to the shared logger before the window exists, so it holds the
        // complete course of the run from the start message to the last line.
        get_logger().add_handler(file);
        {
            VuzizoControllerApp window(std::move(options));
            window.show();
            // The fleet's connect button is on a tab that is not in front at first. The tab has to
            // be opened for the button to be visible, which is asserted before the click.
            if (fleet) QTest::mouseClick(window.control_tabs()->button("Fleet"), Qt::LeftButton);
            auto* connect = window.findChild<QPushButton*>(fleet ? "fleet_connect_button" : "connect_button");
            ASSERT_NE(connect, nullptr);
            ASSERT_TRUE(connect->isVisible());
            QTest::mouseClick(connect, Qt::LeftButton);
            // The service is made by the click and not with the window, so this is the earliest
            // point at which it can be checked.
            ASSERT_NE(service, nullptr);
            // An LED command at the miner means that the effect worker has begun the pattern and
            // is held in its first step, so the close below falls in the middle of an effect. In
            // the fleet run both miners must have got that far, because each has to stop its own.
            ASSERT_TRUE(
                test::process_events_until([&] { return got_led_command(alpha) && (!fleet || got_led_command(beta)); },
                                           std::chrono::seconds(60)));
            window.close();
            EXPECT_FALSE(window.isVisible());
            // Nothing is left to log: every thread of the service has ended.
            EXPECT_TRUE(service->wait_finished(std::chrono::milliseconds(0)));
        }
        // The handler comes off after the window's scope has ended, so lines logged during its
        // destruction are still in the file. The next run attaches a new handler for its own
        // directory.
        get_logger().remove_handler(file);
        const std::vector<std::string> lines = file_lines(dir / "logs" / LOG_FILE_NAME);
        ASSERT_FALSE(lines.empty());
        // The check is on the very last line, so a service thread that logged anything after the
        // application's message would fail it.
        EXPECT_TRUE(lines.back().ends_with(" application stopped")) << lines.back();
        std::size_t service_stops = 0;
        for (const std::string& line : lines)
            if (line.ends_with(" controller service stopped")) ++service_stops;
        // Each miner has a controller service that reports its own stop: two children in the fleet
        // run and one service in the single run. A child that was dropped without a stop would
        // leave the count short.
        EXPECT_EQ(service_stops, fleet ? 2u : 1u);
        if (fleet) {
            const auto fleet_stop = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.ends_with(" fleet service stopped");
            });
            // Finding the line is enough to fix its order, since the last line of the file is
            // already known to be the application's.
            EXPECT_NE(fleet_stop, lines.end());
        }
    }
}

}  // namespace
}  // namespace quillmont::gui
