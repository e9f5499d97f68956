/*
 * Builds the real window over a temporary directory and reads its cards back through their grids:
 * which widget sits in which cell, its text and its starting value. The fixture opens a window and
 * builds its pages in the constructor, so the tests can find a card by object name and address
 * cells by row and column. Two standalone tests write a config.json before constructing their
 * windows, because they check what the settings do to layout and fleet state. Some tests also
 * click or choose something and follow the effect into a form variable, the status line, the log
 * or a recording service.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "controller/fan_control_service.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/presets.hpp"
#include "gui/card_rows.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/color_swatch.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_control_service.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

using test::expect_menu_rows;
using test::texts;

// GoogleTest creates a new fixture object for each test, so a click or a changed choice in one
// test cannot reach the next. The fixture writes no config file itself; tests that depend on
// settings open their own window.
class CardsWindow : public ::testing::Test {
protected:
    // options() reads dir_ while the window is being initialised, which works because dir_ is
    // declared, and so constructed, first.
    CardsWindow() : window_(options()) { build_every_page(window_); }

    // Clock and scheduler share one ManualClock, so timers and timestamps follow the same
    // timeline. Nothing in this fixture advances it.
    AppOptions options() {
        AppOptions o = quiet_options(dir_);
        auto clock = std::make_shared<ManualClock>();
        o.clock = clock;
        o.scheduler = std::make_shared<desktop::ManualScheduler>(clock);
        return o;
    }
    // Searches the whole widget tree by object name and gives null when nothing matches, which is
    // why the tests assert the card before using it.
    Card* find(const char* name) { return window_.findChild<Card*>(name); }
    template <class W>
    static W* at(Card* card, int row, int column) {
        // Null means either an empty cell or a widget of another type. The safety card test relies
        // on the second case to show that a cell is not an Entry.
        return qobject_cast<W*>(grid_widget_at(card->grid(), row, column));
    }
    // Precondition: column 0 of the row holds a QLabel, since the result of the cast is
    // dereferenced directly.
    static std::string label_at(Card* card, int row) { return at<QLabel>(card, row, 0)->text().toStdString(); }

    // Must stay above window_: members are destroyed in reverse order, so the directory outlives
    // the window that uses it.
    test::TempDir dir_;
    VuzizoControllerApp window_;
};

// Walks the card from top to bottom: menus in rows 3 to 5 and 10, two captions with a slider under
// each in rows 6 to 9, check boxes in 11 to 15 and buttons in 16 and 17.
TEST_F(CardsWindow, ControlCardRowsAndEmptyRowTwo) {
    Card* card = find("control_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("card_title")->text(), "Control");
    EXPECT_NE(card->findChild<Slider*>("target_slider"), nullptr);
    // Row 2 is a deliberate part of the layout: both columns stay empty and the menus start at row
    // 3. Moving them up would shift the row numbers checked below.
    EXPECT_EQ(grid_widget_at(card->grid(), 2, 0), nullptr);
    EXPECT_EQ(grid_widget_at(card->grid(), 2, 1), nullptr);
    expect_menu_rows(card, {{3, "Deadband", texts(DEADBAND_CHOICES), "2 C"},
                            {4, "Polling Interval", texts(POLLING_CHOICES), "5 sec"},
                            {5, "Fan Step", texts(FAN_STEP_CHOICES), "2%"},
                            {10, "Benchmark Minutes", texts(MINUTE_CHOICES), "5 min"}});
    // The caption shows the selected limit at once, while the current value stays "--" because no
    // reading has reached this window.
    EXPECT_EQ(label_at(card, 6), "Minimum Fan: selected 25% | current --");
    EXPECT_NE(at<Slider>(card, 7, 0), nullptr);
    EXPECT_EQ(label_at(card, 8), "Maximum Fan: selected 100% | current --");
    EXPECT_NE(at<Slider>(card, 9, 0), nullptr);
    // List order is row order: entry i sits in row 11 + i, so "Dry Run Mode" at i = 4 is in row
    // 15, the box clicked below.
    const std::vector<std::pair<std::string, bool>> checks{{"Enable Adaptive Learning", true},
                                                           {"Enable Hashrate Benchmark", true},
                                                           {"Live Hashrate Tuning", true},
                                                           {"Use Best Benchmark Temp", false},
                                                           {"Dry Run Mode", false}};
    for (std::size_t i = 0; i < checks.size(); ++i) {
        auto* box = at<CheckBox>(card, 11 + static_cast<int>(i), 0);
        ASSERT_NE(box, nullptr) << i;
        EXPECT_EQ(box->text().toStdString(), checks[i].first);
        EXPECT_EQ(box->isChecked(), checks[i].second);
    }
    // The box was just seen unchecked, so one click turns it on. Reading the form variable
    // afterwards shows that the box is bound to it.
    at<CheckBox>(card, 15, 0)->click();
    EXPECT_TRUE(window_.context().vars.dry_run_var.get());
    EXPECT_EQ(at<Button>(card, 16, 0)->text(), "Save Config");
    EXPECT_EQ(at<Button>(card, 17, 0)->text(), "Restore Auto Fan");
    // Compares pointers, not texts: the handle kept in the context must be the very button in the
    // grid.
    EXPECT_EQ(window_.context().widgets.restore_auto_button, at<Button>(card, 17, 0));
}

TEST_F(CardsWindow, SafetyCardRowKindsFollowTheirFields) {
    Card* card = find("safety_card");
    ASSERT_NE(card, nullptr);
    // Indexed by row - 1, so row 4 reads entries[3], "Hashrate Ready TH/s" with "5.0". The blank
    // third pair keeps that arithmetic right for row 3, which holds a menu and is checked in its
    // own branch.
    const std::vector<std::pair<std::string, std::string>> entries{
        {"Emergency Temp", "92.0"},     {"Critical Warning", "95.0"}, {"", ""},
        {"Hashrate Ready TH/s", "5.0"}, {"Max DH Error %", "8.0"},    {"Watchdog Missed Polls", "3"},
        {"Watchdog Command Fails", "2"}};
    for (int row = 1; row <= 7; ++row) {
        SCOPED_TRACE(row);
        if (row == 3) {
            EXPECT_EQ(label_at(card, row), "Warmup Minutes");
            auto* menu = at<OptionMenu>(card, row, 1);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->choices(), texts(MINUTE_CHOICES));
            // The same cell cast to Entry must give null, so the row holds a menu in place of a
            // text field.
            EXPECT_EQ(at<Entry>(card, row, 1), nullptr);
            continue;
        }
        EXPECT_EQ(label_at(card, row), entries[static_cast<std::size_t>(row - 1)].first);
        auto* entry = at<Entry>(card, row, 1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text().toStdString(), entries[static_cast<std::size_t>(row - 1)].second);
        // Normal echo mode means the value is shown as typed and not masked.
        EXPECT_EQ(entry->echoMode(), QLineEdit::Normal);
    }
    EXPECT_EQ(label_at(card, 8), "Emergency Fan: selected 100% | current --");
    EXPECT_NE(at<Slider>(card, 9, 0), nullptr);
    EXPECT_EQ(label_at(card, 10), "Startup Fan: selected 100% | current --");
    EXPECT_NE(at<Slider>(card, 11, 0), nullptr);
    for (const auto& [row, text] : {std::pair{12, "Startup/Reboot Fan Guard"}, std::pair{13, "Safety Watchdog"},
                                    std::pair{14, "Restore Auto on Command Failure"}})
        EXPECT_EQ(at<CheckBox>(card, row, 0)->text(), text);
    // findChildren also matches subclasses, so the OptionMenu counts as a push button; the
    // difference is zero when the menus are the only ones. Searching direct children leaves out
    // buttons nested inside composite widgets.
    EXPECT_EQ(card->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly).size() -
                  card->findChildren<OptionMenu*>(QString(), Qt::FindDirectChildrenOnly).size(),
              0);  // no buttons but the menu
}

TEST_F(CardsWindow, PerformanceCardFixedRowsAndMenus) {
    Card* card = find("performance_card");
    ASSERT_NE(card, nullptr);
    // The rows missing from this list are not menus: 3 is the status line, and 9 to 12, 14, 18 and
    // 19 are check boxes. Both base menus offer the same choices and start at 432 MHz.
    expect_menu_rows(card,
                     {{1, "Base Frequency", texts(FREQUENCY_BASE_CHOICES), "432 MHz - Stock High"},
                      {2, "Stock Base", texts(FREQUENCY_BASE_CHOICES), "432 MHz - Stock High"},
                      {4, "Autotune Sweep", texts(AUTOTUNE_SWEEP_CHOICES), "432,436,440,448 - Balanced Sweep"},
                      {5, "Autotune Temps", texts(TEMPERATURE_TARGET_CHOICES), "80,83,85 - Hot Efficiency Sweep"},
                      {6, "Settle Minutes", texts(MINUTE_CHOICES), "10 min"},
                      {7, "Sample Minutes", texts(MINUTE_CHOICES), "5 min"},
                      {8, "Stable Minutes", texts(MINUTE_CHOICES), "3 min"},
                      {13, "Board Rail", texts(CORE_VOLTAGE_CHOICES), "3652 mV"},
                      {15, "Miner Budget (140 W max)", texts(desktop::PSU_POWER_CHOICES), "140 W"},
                      {16, "Chip Step", texts(PER_CHIP_STEP_CHOICES), "4 MHz"},
                      {17, "Chip Max Clock", texts(PER_CHIP_MAX_FREQUENCY_CHOICES), "1195 MHz - Source Maximum"}});
    EXPECT_EQ(label_at(card, 3), "Selected 432 MHz | live -- | SF0 --");
    const CardWidgets& w = window_.context().widgets;
    // Pairs each grid row with the handle stored in the context, so a handle assigned to the wrong
    // box fails even when the texts in the grid are right.
    for (const auto& [row, box, text] :
         {std::tuple{9, w.experimental_checkbox.data(), "Experimental Frequency Override"},
          std::tuple{10, w.per_chip_checkbox.data(), "Per-Chip Clock Balancer"},
          std::tuple{11, w.hashrate_priority_checkbox.data(), "Hashrate Priority"},
          std::tuple{12, w.voltage_checkbox.data(), "Direct Board Voltage"},
          std::tuple{14, w.power_guard_checkbox.data(), "Adaptive PSU Guard"},
          std::tuple{18, w.autotune_profile_checkbox.data(), "Use Best Autotune Profile"},
          std::tuple{19, w.apply_best_checkbox.data(), "Apply Best When Done"}}) {
        EXPECT_EQ(at<CheckBox>(card, row, 0), box) << text;
        EXPECT_EQ(box->text(), text);
    }
    // Rows 20 and 21 hold container widgets, so the buttons are reached through their parent or by
    // name and not as grid cells.
    QWidget* clock_strip = grid_widget_at(card->grid(), 20, 0);
    QWidget* tune_strip = grid_widget_at(card->grid(), 21, 0);
    ASSERT_TRUE(clock_strip && tune_strip);
    EXPECT_EQ(w.apply_clock_button->parentWidget(), clock_strip);
    EXPECT_EQ(w.apply_clock_button->text(), "Save + Apply Clock");
    EXPECT_EQ(clock_strip->findChild<Button*>("restore_stock_button")->text(), "Restore Stock");
    EXPECT_EQ(w.start_autotune_button->parentWidget(), tune_strip);
    EXPECT_EQ(w.start_autotune_button->text(), "Start Autotune");
    EXPECT_EQ(w.stop_autotune_button->text(), "Stop Autotune");

    // A new base choice shows in the status line at once.
    at<OptionMenu>(card, 1, 1)->choose(2);
    // The choice moves the selected part from 432 to 440 MHz. The live parts keep "--", as they
    // depend on readings and not on the form.
    EXPECT_EQ(label_at(card, 3), "Selected 440 MHz | live -- | SF0 --");
    test::save_screenshot(*card, "card_performance");
    test::save_screenshot(*find("safety_card"), "card_safety");
    test::save_screenshot(*find("control_card"), "card_control");
}

// The status line starts where the row labels do, in every profile's window.
TEST(CardsWindowLayout, ThePerformanceStatusLineLinesUpWithTheLabelColumn) {
    // The profile is read from the config file, so each one needs its own directory and window.
    for (const char* profile : {"Compact", "Comfortable", "Large"}) {
        SCOPED_TRACE(profile);
        test::TempDir dir;
        std::filesystem::create_directories(dir / "config");
        test::write_text(dir / "config" / "config.json", std::string("{\"ui_size\": \"") + profile + "\"}");
        AppOptions o = quiet_options(dir);
        auto clock = std::make_shared<ManualClock>();
        o.clock = clock;
        o.scheduler = std::make_shared<desktop::ManualScheduler>(clock);
        VuzizoControllerApp window(std::move(o));
        build_every_page(window);
        // Positions are final only after layout. Showing the window, selecting the tab that holds
        // the card and processing events makes Qt lay it out before anything is measured.
        window.show();
        window.control_tabs()->set("Performance");
        QCoreApplication::processEvents();
        Card* card = window.findChild<Card*>("performance_card");
        auto* status = card->findChild<QLabel*>("frequency_status");
        ASSERT_NE(status, nullptr);
        // Measures where the content begins, inside frame and margins, and maps it into the card
        // so that widgets with different margins can be compared.
        const auto left_in_card = [card](QWidget* widget) {
            return widget->mapTo(card, widget->contentsRect().topLeft()).x();
        };
        // Rows 1, 2 and 4 are the menu labels directly around the status line in row 3.
        for (int row : {1, 2, 4})
            EXPECT_EQ(left_in_card(status), left_in_card(grid_widget_at(card->grid(), row, 0))) << row;
        // The mask drops the vertical flags, so only horizontal alignment is compared.
        EXPECT_EQ(status->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    }
}

// The handler looks at state.service when clicked: without a service it logs a warning, with one
// it passes the request on.
TEST_F(CardsWindow, StopAutotuneAsksTheServiceOrOnlySaysNoneRuns) {
    {
        // The inner scope ends this capture before the second one starts, so the two halves are
        // judged separately.
        test::ScopedLogCapture log;
        window_.context().widgets.stop_autotune_button->click();
        const std::vector<LogRecord> records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "autotune is not running");
        EXPECT_EQ(records[0].level, LogLevel::Warning);
    }
    auto service = std::make_shared<test::RecordingControlService>();
    window_.context().state.service = service;
    test::ScopedLogCapture log;
    window_.context().widgets.stop_autotune_button->click();
    // Exact equality also rules out other calls: stopping must not send a settings update first.
    EXPECT_EQ(service->calls(), std::vector<std::string>{"stop_autotune"});
    EXPECT_EQ(log.messages(), std::vector<std::string>{"autotune stop requested"});
}

TEST_F(CardsWindow, AttributesStartAtTheirInitialValues) {
    const WindowState& s = window_.context().state;
    EXPECT_FALSE(s.service);
    EXPECT_FALSE(s.save_after_id);
    EXPECT_FALSE(s.appearance_after_id);
    EXPECT_TRUE(s.log_line_times.empty());
    EXPECT_EQ(s.last_log_trim_at, 0.0);
    EXPECT_EQ(s.last_pool_details_text, "");
    EXPECT_EQ(s.current_controller_title, "");
    // The first build has made the colour picker's swatch.
    EXPECT_EQ(s.led_preview, window_.findChild<ColorSwatch*>("led_preview"));
    // The comparison above would also hold for two null pointers, so this line proves that the
    // swatch exists.
    EXPECT_TRUE(s.led_preview);
    EXPECT_TRUE(s.pool_info_box);        // the Pools card is built with the window
    EXPECT_TRUE(s.firmware_report_box);  // the Settings tab holds the Firmware Tools card
    EXPECT_TRUE(s.latest_pools.empty());
    EXPECT_TRUE(s.fleet_profiles.empty());
    EXPECT_TRUE(s.fleet_choice_map.empty());
    // The Fleet Miners card and the Fleet Status tab of the first build hold these.
    EXPECT_TRUE(s.fleet_select_menu);
    EXPECT_TRUE(s.fleet_primary_menu);
    EXPECT_TRUE(s.fleet_tiles_frame);
    // Tiles come from a fleet summary. None has been applied yet, so the frame and its empty label
    // exist without tiles.
    EXPECT_TRUE(s.fleet_tile_cards.empty());
    EXPECT_TRUE(s.fleet_tile_vars.empty());
    EXPECT_TRUE(s.fleet_empty_label);
    // An empty JSON object, which does not compare equal to null.
    EXPECT_EQ(s.latest_fleet_summary, Json::object());
    EXPECT_EQ(s.selected_fleet_status_id, "");
}

TEST(CardsWindowFleet, FleetListAndPrimaryIdComeFromTheSettings) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "config");
    // The second miner has neither id nor name, yet it must still count as a profile, as the size
    // of 2 below shows.
    test::write_text(dir / "config" / "config.json",
                     R"({"fleet_miners": [{"id": "a", "name": "Rack A", "ip": "10.0.0.2"}, {"ip": "10.0.0.3"}],
                         "fleet_primary_miner_id": "a"})");
    AppOptions o = quiet_options(dir);
    VuzizoControllerApp window(std::move(o));
    build_every_page(window);
    // Compared with the loaded settings and not with the raw file, so whatever loading does to the
    // incomplete entry is accepted in both places.
    EXPECT_EQ(window.context().state.fleet_profiles, window.settings().fleet_miners);
    EXPECT_EQ(window.context().state.fleet_profiles.size(), 2u);
    EXPECT_EQ(window.context().state.selected_fleet_status_id, "a");
}

}  // namespace
}  // namespace quillmont::gui
