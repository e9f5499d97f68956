/*
 * Tests the fleet part of the main window: the tiles and detail on the Fleet Status page, and the
 * card where saved miners are added, edited, removed and connected. Most tests use one fixture,
 * which writes a settings file, opens a window on it with a hand-driven clock and a factory of
 * recording services, then finds widgets by object name. Summaries are either handed straight to
 * the status page or published on the event queue and drained by the pump. Results are read back
 * from the form variables, the window state, the captured log and the settings file on disk. One
 * test at the end of the chain runs the real fleet service against fake miners and waits in real
 * time.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAction>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "controller/fan_control_service.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/window_constants.hpp"
#include "fleet/fleet_control_service.hpp"
#include "foundation/logger.hpp"
#include "gui/cards/fleet_miners_card.hpp"
#include "gui/fleet/fleet_tile.hpp"
#include "gui/gui_support.hpp"
#include "gui/pages/fleet_status_page.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/shell/miner_session.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window_fixture.hpp"
#include "support/fake_miner.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_control_service.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

Json row(const std::string& id, const std::string& name, const std::string& state = "Connected",
         double hashrate = 5.0) {
    return Json{{"id", id},
                {"name", name},
                {"ip", "10.0.0." + std::to_string(static_cast<int>(id.back()))},
                {"port", 4028},
                {"connection_state", state},
                {"device", "Nano 3S"},
                {"chip_temp_avg", 62.5},
                {"chip_temp_max", 66.75},
                {"fan_percent", 55},
                {"hashrate_ths", hashrate},
                {"frequency_mhz", 432},
                {"frequency_profile", "432/432/432/432"},
                {"accepted_shares", 1200},
                {"autotune_status", "Idle"},
                {"last_update_time", "2026-12-18 17:30:00"}};
}

// Wraps rows in the shape the status page takes. The primary id is not checked against the rows,
// so a test can name a primary that has no row, or pass an empty id for a fleet without one.
Json summary(std::vector<Json> rows, const std::string& primary, const std::string& mode = "Shared") {
    return Json{{"miners", rows}, {"primary_miner_id", primary}, {"clock_mode", mode}};
}

// A fleet of saved miners "a", "b", "c" (the first the primary) in a settings file of its own.
std::string fleet_config(const std::string& extra = "") {
    // The extra text is spliced in after the bracket that closes the miner list, so it has to
    // begin with a comma and hold further top-level keys. No entry gives a port, which is why the
    // labels in the tests show the default 4028. Charlie is saved but disabled, so this fleet
    // counts as 2 enabled out of 3 saved.
    return R"({"fleet_primary_miner_id": "a", "fleet_miners": [)"
           R"({"id": "a", "name": "Alpha", "ip": "10.0.0.97"},)"
           R"({"id": "b", "name": "Bravo", "ip": "10.0.0.98"},)"
           R"({"id": "c", "name": "Charlie", "ip": "10.0.0.99", "enabled": false}])" +
           extra + "}";
}

// Owns one window and what was recorded around it. A test calls open() first, since window_ and
// scheduler_ are null until then and the accessors below dereference them unchecked.
class FleetWindow : public ::testing::Test {
protected:
    // The fleet editor's widgets a person types into and clicks.
    struct Editor {
        OptionMenu* select;
        QLineEdit* name;
        QLineEdit* ip;
        QLineEdit* port;
        Button* save;
    };
    // Looks the widgets up afresh on each call, as a rebuilt page has new ones. A lookup that
    // fails gives a null pointer, so callers assert on the five before use. The order here has to
    // match the struct, because tests unpack the result by position into select, name, ip, port
    // and save.
    Editor editor() const {
        return {window_->findChild<OptionMenu*>("fleet_select_menu"),
                window_->findChild<QLineEdit*>("fleet_name_entry"), window_->findChild<QLineEdit*>("fleet_ip_entry"),
                window_->findChild<QLineEdit*>("fleet_port_entry"), window_->findChild<Button*>("fleet_save_button")};
    }

    // Writes the settings file before the window is constructed, so the window starts from it. The
    // options and the scheduler share one manual clock, so the window's scheduled work moves when
    // a test advances the scheduler. A second call in one test overwrites the file and replaces
    // the window; the new window is constructed before the old one is destroyed.
    void open(const std::string& config = "{}") {
        std::filesystem::create_directories(dir_ / "config");
        test::write_text(dir_ / "config" / "config.json", config);
        AppOptions o = quiet_options(dir_);
        auto clock = std::make_shared<ManualClock>();
        o.clock = clock;
        scheduler_ = std::make_shared<desktop::ManualScheduler>(clock);
        o.scheduler = scheduler_;
        // Stands in for the real service factory. It records the kind and the settings of each
        // start and returns a service that notes the calls made on it, so a test can check what
        // was started without any network. The lambda captures the fixture, so the fixture's lists
        // have to outlive the window.
        o.service_factory = [this](ServiceKind kind, std::shared_ptr<const AppSettings> settings,
                                   std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink>) {
            kinds_.push_back(kind);
            started_settings_.push_back(settings);
            services_.push_back(std::make_shared<test::RecordingControlService>(std::move(events)));
            return services_.back();
        };
        window_ = std::make_unique<VuzizoControllerApp>(std::move(o));
        // The tests look up widgets on pages they never switch to, so the pages have to exist
        // before the first findChild.
        build_every_page(*window_);
        window_->resize(1320, 860);
    }

    VuzizoControllerApp& w() { return *window_; }
    desktop::FormVars& vars() { return window_->context().vars; }
    WindowState& st() { return window_->context().state; }
    ScrollableFrame* tile_area() { return window_->findChild<ScrollableFrame*>("fleet_tiles"); }
    // Gives null for an id without a tile, which lets a test assert on presence. The pointer is
    // good until the next summary or rebuild that drops the tile, so tests that look across one
    // keep a QPointer instead.
    FleetTile* tile(const std::string& id) {
        const auto it = st().fleet_tile_cards.find(id);
        return it == st().fleet_tile_cards.end() ? nullptr : qobject_cast<FleetTile*>(it->second.data());
    }
    // The widget in column 0 of the given row of the tile grid, null when the cell is empty. The
    // empty-state label takes row 0 of the same grid, so the result need not be a tile.
    QWidget* tile_at(int grid_row) { return grid_widget_at(tile_area()->grid(), grid_row, 0); }
    // Reads the variable behind a tile's text, not the label. An unknown id or key throws from
    // at() and fails the test.
    std::string tile_text(const std::string& id, const char* key) { return st().fleet_tile_vars.at(id).at(key)->get(); }
    // The key has to be one the detail map holds, since the result of find() is dereferenced
    // without a check.
    std::string detail(const char* key) { return vars().fleet_detail_vars.find(key)->second.get(); }
    void expect_cleared_detail() {
        EXPECT_EQ(vars().fleet_detail_title_var.get(), "Select a fleet miner");
        for (const auto& [key, var] : vars().fleet_detail_vars) EXPECT_EQ(var.get(), "--") << key;
    }
    // Lists border keys in the order of the ids asked for, with "none" for an id that has no tile,
    // so one comparison covers both which tiles exist and how each is marked.
    std::vector<std::string> borders(const std::vector<std::string>& ids) {
        std::vector<std::string> out;
        for (const std::string& id : ids) out.push_back(tile(id) ? tile(id)->border_key() : "none");
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<desktop::ManualScheduler> scheduler_;
    // These three lists grow together, one entry per service the factory made, so the same index
    // in each belongs to the same start. They are not cleared by a second open().
    std::vector<ServiceKind> kinds_;
    std::vector<std::shared_ptr<const AppSettings>> started_settings_;
    std::vector<std::shared_ptr<test::RecordingControlService>> services_;
    // Declared last so that it is destroyed first: the window goes while the lists its factory
    // writes to, the scheduler and the settings folder still exist.
    std::unique_ptr<VuzizoControllerApp> window_;
};

// A summary whose "miners" is not an array is taken as one with no rows. The clock mode is absent
// too and shows as "--".
TEST_F(FleetWindow, ASummaryWithoutRowsShowsTheEmptyStateAndClearsTheDetail) {
    open();
    EXPECT_EQ(st().fleet_tiles_frame.data(), tile_area());
    ASSERT_NE(st().fleet_empty_label, nullptr);
    EXPECT_EQ(grid_widget_at(tile_area()->grid(), 0, 0), nullptr);  // placed only by a summary
    // A leftover title makes the later check meaningful: the summary has to write the cleared text
    // itself, it cannot just find it there.
    vars().fleet_detail_title_var.set("stale");
    w().cards().fleet_status->apply_fleet_summary(Json{{"miners", "not a list"}});
    EXPECT_EQ(vars().fleet_summary_var.get(), "0/0 online | 0.000 TH/s | hottest 0.0 C | clock --");
    // Compares the label with the variable, which shows that the widget follows it and not only
    // that the variable was set.
    EXPECT_EQ(window_->findChild<QLabel*>("fleet_status_summary")->text().toStdString(),
              vars().fleet_summary_var.get());
    EXPECT_EQ(grid_widget_at(tile_area()->grid(), 0, 0), st().fleet_empty_label.data());
    EXPECT_FALSE(st().fleet_empty_label->isHidden());
    expect_cleared_detail();
    EXPECT_TRUE(st().fleet_tile_cards.empty());
}

// Traces the totals through one online and one starting row. "CONNECTED" counts as online whatever
// its case, "Starting" does not, so the line says 1/2. The hashrate 5.1234 is shown as 5.123 and
// the maximum 71.26 as 71.3.
TEST_F(FleetWindow, TheLineCountsOnlineRowsAndTheTilesShowTheFormattedTexts) {
    open();
    Json starting = row("b", "Bravo", "Starting");
    // A null reading must show as "--" in the tile and must not break the totals, so this row has
    // no hashrate and no maximum temperature.
    starting["hashrate_ths"] = nullptr;
    starting["chip_temp_max"] = nullptr;
    Json first = row("a", "Alpha", "CONNECTED", 5.1234);
    first["chip_temp_max"] = 71.26;
    w().cards().fleet_status->apply_fleet_summary(summary({first, starting}, "a"));
    EXPECT_EQ(vars().fleet_summary_var.get(), "1/2 online | 5.123 TH/s | hottest 71.3 C | clock Shared");
    EXPECT_EQ(tile_text("a", "state"), "CONNECTED | Primary");
    EXPECT_EQ(tile_text("b", "state"), "Starting");
    EXPECT_EQ(tile_text("b", "hashrate"), "--");
    EXPECT_EQ(tile_text("a", "temperature"), "62.5 C avg / 71.3 C max");
    EXPECT_EQ(tile("a")->findChild<QLabel*>("fleet_tile_fan")->text(), "Fan 55%");
    EXPECT_EQ(tile("a")->findChild<QLabel*>("fleet_tile_shares")->text(), "Shares 1,200");
    EXPECT_TRUE(tile("a")->findChild<QLabel*>("fleet_tile_name")->text() == "Alpha");
    // The page keeps the summary exactly as it came. Make Primary and a page rebuild work from
    // this held copy.
    EXPECT_EQ(st().latest_fleet_summary, summary({first, starting}, "a"));
}

// To a screen reader a tile is a single item of static text: the name is the miner's name and the
// value joins the texts the tile shows, with the state first and the temperature second.
TEST_F(FleetWindow, ATileReadsAsOneItemNamedByItsMinerAndValuedByWhatItShows) {
    open();
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), row("b", "Bravo", "Offline")}, "a"));
    for (const auto& [id, name] : {std::pair("a", "Alpha"), std::pair("b", "Bravo")}) {
        SCOPED_TRACE(id);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(tile(id));
        EXPECT_EQ(reader->role(), QAccessible::StaticText);
        EXPECT_EQ(reader->text(QAccessible::Name).toStdString(), name);
        const std::string value = reader->text(QAccessible::Value).toStdString();
        // rfind with position 0 can match only at the start, so this is a "begins with" test. The
        // same idiom is used on log messages further down.
        EXPECT_EQ(value.rfind(tile_text(id, "state") + ", " + tile_text(id, "temperature") + ", ", 0), 0u) << value;
        EXPECT_NE(value.find("Fan 55%"), std::string::npos) << value;
        EXPECT_NE(value.find("Shares 1,200"), std::string::npos) << value;
        // No children are offered, otherwise a reader would go through the tile's labels a second
        // time, one by one.
        EXPECT_EQ(reader->childCount(), 0);
        QAccessibleTextInterface* text = reader->textInterface();
        ASSERT_NE(text, nullptr);
        // The text interface gives the name, a space and the value as one run, so reading by
        // character covers the same content as reading the item.
        EXPECT_EQ(text->text(0, text->characterCount()).toStdString(), std::string(name) + " " + value);
    }
}

TEST_F(FleetWindow, SummariesFromTheServiceArriveThroughThePump) {
    open();
    // Built on the session's own event queue, so what it publishes takes the path of a running
    // service's events: into the queue first, then to the page when the pump runs.
    auto service = std::make_shared<test::RecordingControlService>(w().session().event_queue());
    st().service = service;
    service->publish("fleet_summary", summary({row("a", "Alpha")}, "a"));
    service->publish("fleet_summary", summary({row("a", "Alpha"), row("b", "Bravo", "Offline")}, "a"));
    // The pump runs on the manual scheduler, so the two published summaries wait in the queue
    // until the clock has moved by one pump interval.
    scheduler_->advance(std::chrono::milliseconds(desktop::GUI_PUMP_INTERVAL_MS));
    // Only the newest summary of the tick is applied.
    // The offline row is shown but not counted in the total.
    EXPECT_EQ(vars().fleet_summary_var.get(), "1/2 online | 5.000 TH/s | hottest 66.8 C | clock Shared");
    EXPECT_NE(tile("b"), nullptr);
    // Nothing was selected before, so the selection falls to the primary, and the detail title
    // carries its "Primary View" mark.
    EXPECT_EQ(st().selected_fleet_status_id, "a");
    EXPECT_EQ(vars().fleet_detail_title_var.get(), "Alpha | Primary View");
    EXPECT_EQ(detail("connection"), "Connected | Primary View");
    EXPECT_EQ(detail("address"), "10.0.0.97:4028");
    EXPECT_EQ(detail("clock"), "432 MHz | SF0 432/432/432/432");
}

// Selection rule: a selected id that is still a row is kept, otherwise the primary is taken if it
// is a row, otherwise the first row. Border rule: "accent" for the selected tile, else "success"
// for the primary, else "tile_border". A tile that is both selected and primary therefore shows
// "accent".
TEST_F(FleetWindow, TheSelectionStaysValidAndBordersFollowSelectionThenPrimary) {
    open();
    st().selected_fleet_status_id = "gone";
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "A"), row("b", "B"), row("c", "C")}, "b"));
    EXPECT_EQ(st().selected_fleet_status_id, "b");  // the primary, when it is a row
    EXPECT_EQ(borders({"a", "b", "c"}), (std::vector<std::string>{"tile_border", "accent", "tile_border"}));

    st().selected_fleet_status_id = "a";
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "A"), row("b", "B")}, "b"));
    EXPECT_EQ(st().selected_fleet_status_id, "a");  // still a row: kept
    EXPECT_EQ(borders({"a", "b"}), (std::vector<std::string>{"accent", "success"}));

    // The selected "a" has left the fleet, so the selection moves to the new primary "c" and not
    // to the first row "b".
    w().cards().fleet_status->apply_fleet_summary(summary({row("b", "B"), row("c", "C")}, "c"));
    EXPECT_EQ(st().selected_fleet_status_id, "c");
    // Selects an id that is not a row again. Without it the valid "c" from the step before would
    // simply be kept and the fallback to the first row would not be reached.
    st().selected_fleet_status_id = "a";
    w().cards().fleet_status->apply_fleet_summary(summary({row("b", "B"), row("c", "C")}, ""));
    EXPECT_EQ(st().selected_fleet_status_id, "b");  // no primary: the first row
    EXPECT_EQ(vars().fleet_detail_title_var.get(), "B");
}

// Follows three tiles through removal, reordering, an empty summary and a return. A tile belongs
// to an id, so a reorder moves the existing widgets in the grid instead of refilling them in
// place.
TEST_F(FleetWindow, TilesAreKeptMovedAndDestroyedByTheirIds) {
    open();
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "A"), row("b", "B"), row("c", "C")}, "a"));
    // QPointers turn null when the widget is deleted. They let the test tell a tile that was kept
    // from one that was made anew, and look at a destroyed one without touching freed memory.
    const QPointer<FleetTile> a = tile("a");
    const QPointer<FleetTile> b = tile("b");
    const QPointer<FleetTile> c = tile("c");
    EXPECT_EQ(tile_at(2), c.data());

    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "A"), row("c", "C")}, "a"));
    // The tile of a miner that left is already gone when the call returns, with no turn of the
    // event loop in between, and its text variables go with it.
    EXPECT_TRUE(b.isNull());
    EXPECT_FALSE(st().fleet_tile_vars.contains("b"));
    EXPECT_EQ(tile("a"), a.data());
    EXPECT_EQ(tile_at(1), c.data());
    EXPECT_EQ(tile_at(2), nullptr);

    // The same two rows in the other order: each row of the grid now holds the other tile, with
    // the same pointers as before.
    w().cards().fleet_status->apply_fleet_summary(summary({row("c", "C"), row("a", "A")}, "a"));
    EXPECT_EQ(tile_at(0), c.data());
    EXPECT_EQ(tile_at(1), a.data());
    EXPECT_EQ(st().fleet_tile_cards.size(), 2u);

    // An empty summary is not treated as every miner leaving. The tiles are hidden and taken out
    // of the grid but kept, the selection stays on "a", and the detail is cleared.
    w().cards().fleet_status->apply_fleet_summary(summary({}, "a"));
    EXPECT_EQ(tile_at(0), st().fleet_empty_label.data());
    EXPECT_EQ(tile_at(1), nullptr);
    EXPECT_TRUE(a->isHidden());
    EXPECT_EQ(st().fleet_tile_cards.size(), 2u);  // out of the grid, not gone
    EXPECT_EQ(st().selected_fleet_status_id, "a");
    expect_cleared_detail();

    // The first summary with rows after the empty one settles what is kept: "c" returns as the
    // same widget, while "a", hidden until now, is destroyed because it has no row. With "a" and
    // its primary mark gone, the selection falls to the first row, "c".
    w().cards().fleet_status->apply_fleet_summary(summary({row("c", "C")}, "a"));
    EXPECT_EQ(tile_at(0), c.data());
    EXPECT_FALSE(c->isHidden());
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(st().fleet_empty_label->isHidden());
    EXPECT_EQ(st().selected_fleet_status_id, "c");
}

TEST_F(FleetWindow, ATextTooLongForItsTileLineEndsInAnEllipsisWithTheWholeTextAsTooltip) {
    open(fleet_config());
    // Whether a text is cut depends on the width its label really has, so the window is shown and
    // the page brought to the front before anything is measured.
    window_->show();
    w().main_tabs()->set("Fleet Status");
    Json loud = row("b", "Bravo with a name as long as a tile name may get");
    loud["connection_state"] =
        "Error: could not communicate with 127.0.0.1:4029: Connection refused; no answer to the last 3 polls, the next "
        "one in 5 s";
    loud["frequency_profile"] = "432/436/440/448";
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), loud}, "a"));
    // Lets pending layout and paint events run. Before that the labels may not have their final
    // widths, and shown_lines() and elided() would describe an earlier size.
    QCoreApplication::processEvents();
    for (const char* id : {"a", "b"}) {
        FleetTile* card = tile(id);
        ASSERT_NE(card, nullptr);
        // A long text must not make its tile taller: both tiles keep the height of 136 units
        // scaled by the style.
        EXPECT_EQ(card->height(), w().context().style.px(136)) << id;
        for (FittedLabel* label : card->findChildren<FittedLabel*>()) {
            // Removes the "fleet_tile_" prefix from the object name, so "fleet_tile_state" gives
            // "state", which is also the key of the tile's text variable. A new fitted label in a
            // tile has to keep to this naming, or the tile_text lookup below throws.
            const std::string key = label->objectName().toStdString().substr(std::string("fleet_tile_").size());
            SCOPED_TRACE(std::string(id) + " " + key);
            EXPECT_EQ(label->shown_lines().size(), 1u);  // no tile line wraps
            // text() stays the whole text even when the label shows a cut one, so a comparison
            // with the variable holds in both cases.
            EXPECT_EQ(label->text().toStdString(), tile_text(id, key.c_str()));
            if (label->elided()) {
                // U+2026 is the single ellipsis character, not three dots. The tooltip carries the
                // whole text only while the label is cut; a label that fits has none, as the other
                // branch checks.
                EXPECT_TRUE(label->shown_lines()[0].endsWith(QChar(0x2026)));
                EXPECT_EQ(label->toolTip(), label->text());
            } else {
                EXPECT_TRUE(label->toolTip().isEmpty());
            }
        }
    }
    // The loop above accepts either outcome for each label, so these checks make sure both occur:
    // the long error state is cut and the plain "Connected | Primary" is not.
    auto* state = tile("b")->findChild<FittedLabel*>("fleet_tile_state");
    EXPECT_TRUE(state->elided());
    EXPECT_EQ(state->toolTip().toStdString(), tile_text("b", "state"));
    EXPECT_FALSE(tile("a")->findChild<FittedLabel*>("fleet_tile_state")->elided());
    test::save_screenshot(w(), "fleet-status-long-texts");
}

TEST_F(FleetWindow, RowsSharingAnIdShareOneTileShowingTheLaterRow) {
    open();
    // Two rows with one id write to the same tile, so the second overwrites the first, while the
    // lookup for the detail stops at its first match.
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "First"), row("a", "Second")}, ""));
    EXPECT_EQ(st().fleet_tile_cards.size(), 1u);
    EXPECT_EQ(tile_text("a", "name"), "Second");
    // The detail shows the first row of that id.
    EXPECT_EQ(vars().fleet_detail_title_var.get(), "First");
}

// Counts the writes of every tile variable and of the summary line, by tile key ("line"
// for the summary line).
class WriteCounter {
public:
    // Subscribes only to the variables that exist at this moment, so the first summary has to be
    // applied before a counter is made; a tile created later is not counted. The observers capture
    // this object's address, so a counter has to stay where it was built. Keys look like "b.fan"
    // or "line".
    WriteCounter(WindowState& state, desktop::FormVars& vars) {
        for (auto& [id, tile_vars] : state.fleet_tile_vars)
            for (auto& [key, var] : tile_vars)
                subscriptions_.push_back(
                    var->observe([this, key = id + "." + key](const std::string&) { ++writes_[key]; }));
        subscriptions_.push_back(vars.fleet_summary_var.observe([this](const std::string&) { ++writes_["line"]; }));
    }
    const std::map<std::string, int>& writes() const { return writes_; }

private:
    std::vector<desktop::Subscription> subscriptions_;
    std::map<std::string, int> writes_;
};

// Each block starts a counter of its own, so it sees the writes of its one summary and none from
// the blocks before. The window state carries over from block to block.
TEST_F(FleetWindow, ASummaryWritesOnlyTheTextsThatChanged) {
    open();
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), row("b", "Bravo")}, "a"));
    {
        WriteCounter counter(st(), vars());
        w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), row("b", "Bravo")}, "a"));
        EXPECT_TRUE(counter.writes().empty());
    }
    {
        // Changes only the fan of "b". The fan is not part of the summary line, so exactly one
        // write is expected, to "b.fan".
        Json warmer = row("b", "Bravo");
        warmer["fan_percent"] = 70;
        WriteCounter counter(st(), vars());
        w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), warmer}, "a"));
        EXPECT_EQ(counter.writes(), (std::map<std::string, int>{{"b.fan", 1}}));
        EXPECT_EQ(tile_text("b", "fan"), "Fan 70%");
        EXPECT_EQ(tile("b")->findChild<QLabel*>("fleet_tile_fan")->text(), "Fan 70%");
    }
    {
        // The primary mark is part of a tile's texts although no row changed.
        WriteCounter counter(st(), vars());
        // Repeats the row of the block before, 70 percent fan included, so the primary id is the
        // one thing that differs. Had the fan gone back to 55, a write to "b.fan" would be counted
        // as well.
        Json warmer = row("b", "Bravo");
        warmer["fan_percent"] = 70;
        w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), warmer}, "b"));
        EXPECT_EQ(counter.writes(), (std::map<std::string, int>{{"a.state", 1}, {"b.state", 1}}));
        EXPECT_EQ(tile_text("a", "state"), "Connected");
        EXPECT_EQ(tile_text("b", "state"), "Connected | Primary");
    }
    {
        WriteCounter counter(st(), vars());
        // Offline rows count neither for the total nor for the hottest value, so with "a" the
        // single row the line drops to 0.000 TH/s and 0.0 C. The tile of "b" goes away without a
        // write to its variables.
        w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha", "Offline")}, "b"));
        EXPECT_EQ(counter.writes(), (std::map<std::string, int>{{"a.state", 1}, {"line", 1}}));
        EXPECT_EQ(vars().fleet_summary_var.get(), "0/1 online | 0.000 TH/s | hottest 0.0 C | clock Shared");
    }
}

// The other side of writing only what changed: a comparison with the previous summary alone is not
// enough. A tile made anew starts without texts and has to be filled even if its row is the same,
// and the line has to be compared with what it says now.
TEST_F(FleetWindow, AnUnchangedSummaryStillFillsTilesMadeAnewAndRewritesAnotherLine) {
    open(fleet_config());
    const Json fleet = summary({row("a", "Alpha"), row("b", "Bravo")}, "a");
    w().cards().fleet_status->apply_fleet_summary(fleet);
    // A settings save writes its count line into the same variable; the same summary again
    // puts the live line back.
    vars().fleet_summary_var.set("3 enabled / 3 saved");
    w().cards().fleet_status->apply_fleet_summary(fleet);
    EXPECT_EQ(vars().fleet_summary_var.get(), "2/2 online | 10.000 TH/s | hottest 66.8 C | clock Shared");
    // A rebuild makes every tile anew; the held summary, the same rows, fills them all.
    vars().theme_var.set("Crimson");
    // Moves the manual clock on, so that work scheduled by the theme variable has run before the
    // applied theme is asserted.
    scheduler_->advance(std::chrono::seconds(1));
    ASSERT_EQ(w().applied_theme(), "Crimson");
    // The theme change replaces the pages, so they are built again before their tiles are looked
    // up.
    build_every_page(w());
    EXPECT_EQ(tile_text("a", "name"), "Alpha");
    EXPECT_EQ(tile_text("b", "temperature"), "62.5 C avg / 66.8 C max");
    EXPECT_EQ(tile("b")->findChild<QLabel*>("fleet_tile_shares")->text(), "Shares 1,200");
    // So does a tile that left the fleet and came back with the row it had.
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha")}, "a"));
    // The one-row summary destroyed the tile of "b". This one brings back a row equal to its last,
    // and the new tile still has to get every text.
    w().cards().fleet_status->apply_fleet_summary(fleet);
    EXPECT_EQ(tile_text("b", "name"), "Bravo");
    EXPECT_EQ(tile_text("b", "hashrate"), "5.000 TH/s");
}

// A press on a label inside a tile has to act like a press on the tile itself. It selects the
// miner, fills the detail, moves the border and, if the miner is saved, loads it into the editor.
TEST_F(FleetWindow, APressAnywhereOnATileSelectsItAndLoadsASavedMiner) {
    open(fleet_config());
    w().cards().fleet_status->apply_fleet_summary(
        summary({row("a", "Alpha"), row("b", "Bravo"), row("x", "Unsaved")}, "a"));
    FleetTile* bravo = tile("b");
    EXPECT_EQ(bravo->cursor().shape(), Qt::PointingHandCursor);
    for (const char* part : {"fleet_tile_state", "fleet_tile_hashrate", "fleet_tile_metrics", ""}) {
        SCOPED_TRACE(part);
        // Puts the selection and the editor's name back to other values on each pass. Otherwise
        // the first press would leave the expected state behind and the later ones would pass
        // without doing anything.
        st().selected_fleet_status_id = "a";
        vars().fleet_miner_name_var.set("typed");
        // The child widget is looked up for a named part; otherwise the press goes to the tile's
        // own area.
        QWidget* target = *part == '\0' ? bravo : bravo->findChild<QWidget*>(part);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_EQ(st().selected_fleet_status_id, "b");
        EXPECT_EQ(vars().fleet_detail_title_var.get(), "Bravo");
        // "a" is the primary and no longer selected, so it shows "success", while the pressed "b"
        // takes "accent".
        EXPECT_EQ(borders({"a", "b"}), (std::vector<std::string>{"success", "accent"}));
        // This label is built from the saved entry, not from the summary row: name, address with
        // port, and "on" or "off" for enabled.
        EXPECT_EQ(vars().fleet_select_var.get(), "Bravo | 10.0.0.98:4028 | on");
        EXPECT_EQ(vars().fleet_miner_name_var.get(), "Bravo");
        EXPECT_EQ(vars().fleet_miner_ip_var.get(), "10.0.0.98");
    }
    QTest::mouseClick(bravo, Qt::RightButton, {}, QPoint(5, 5));
    // A miner not among the saved ones shows its detail and leaves the editor alone.
    QTest::mouseClick(tile("x"), Qt::LeftButton);
    EXPECT_EQ(vars().fleet_detail_title_var.get(), "Unsaved");
    EXPECT_EQ(vars().fleet_select_var.get(), "Bravo | 10.0.0.98:4028 | on");
    // An id that names no row clears the detail and stays selected.
    w().cards().fleet_status->select_fleet_status_miner("nobody");
    EXPECT_EQ(st().selected_fleet_status_id, "nobody");
    expect_cleared_detail();
}

TEST_F(FleetWindow, WithoutATileContainerNothingChanges) {
    open();
    // Detaches the tile container, as when no page holds one. The summary line is still written,
    // but no tile is made and the selection is not checked against the rows, so "kept" survives
    // although no row has that id.
    st().fleet_tiles_frame = nullptr;
    st().selected_fleet_status_id = "kept";
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "A")}, "a"));
    EXPECT_TRUE(st().fleet_tile_cards.empty());
    EXPECT_EQ(st().selected_fleet_status_id, "kept");
    EXPECT_EQ(vars().fleet_summary_var.get(), "1/1 online | 5.000 TH/s | hottest 66.8 C | clock Shared");
}

// A theme change throws the widgets away, while the variables and the window state stay. The new
// tiles are filled from the held summary and take their borders from the selection, which is not
// reset to the primary "a".
TEST_F(FleetWindow, AThemeChangeKeepsTheLineTheSelectionAndTheDetail) {
    open(fleet_config());
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), row("b", "Bravo")}, "a"));
    w().cards().fleet_status->select_fleet_status_miner("b");
    const std::string line = vars().fleet_summary_var.get();
    const QPointer<FleetTile> old_tile = tile("b");
    vars().theme_var.set("Crimson");
    scheduler_->advance(std::chrono::seconds(1));
    ASSERT_EQ(w().applied_theme(), "Crimson");
    build_every_page(w());
    // Shows that the tile really was rebuilt, so the checks after it speak of a new widget and not
    // of one that was never touched.
    EXPECT_TRUE(old_tile.isNull());
    ASSERT_NE(tile("b"), nullptr);
    // The new tile has to sit in the content widget of the new scroll area, not in that of the
    // replaced page.
    EXPECT_EQ(tile("b")->parentWidget(), tile_area()->content());
    EXPECT_EQ(vars().fleet_summary_var.get(), line);
    EXPECT_EQ(st().selected_fleet_status_id, "b");
    EXPECT_EQ(vars().fleet_detail_title_var.get(), "Bravo");
    EXPECT_EQ(window_->findChild<QLabel*>("fleet_detail_title")->text(), "Bravo");
    EXPECT_EQ(borders({"a", "b"}), (std::vector<std::string>{"success", "accent"}));
}

TEST_F(FleetWindow, MakePrimaryAndEditMinerWantASavedSelection) {
    open(fleet_config());
    // With no primary the first row is selected, so there is a selection, "x", but it matches no
    // saved entry. Both buttons treat that like no selection and log a warning.
    w().cards().fleet_status->apply_fleet_summary(summary({row("x", "Unsaved")}, ""));
    test::ScopedLogCapture log;
    window_->findChild<Button*>("fleet_make_primary_button")->click();
    window_->findChild<Button*>("fleet_edit_button")->click();
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"select a fleet miner first", "select a fleet miner first"}));
    EXPECT_EQ(log.records()[0].category, "warning");
}

TEST_F(FleetWindow, EditMinerOpensTheFleetTabWithTheMinerLoaded) {
    open(fleet_config());
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), row("c", "Charlie")}, "a"));
    // Sets the state directly instead of selecting through the page, so the editor is not loaded
    // yet and the button has to do it.
    st().selected_fleet_status_id = "c";
    // Starts from another tab, so that the switch to "Fleet" is the button's doing.
    w().control_tabs()->set("Control");
    window_->findChild<Button*>("fleet_edit_button")->click();
    EXPECT_EQ(w().control_tabs()->get(), "Fleet");
    EXPECT_EQ(vars().fleet_select_var.get(), "Charlie | 10.0.0.99:4028 | off");
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "Charlie");
    EXPECT_FALSE(vars().fleet_miner_enabled_var.get());
}

// The primary menu lists the saved miners, and the select menu lists them with "New Miner" after
// the last. That makes index 3 the new choice for a fleet of three. "New Miner" has no entry in
// the choice map, so code that looks a choice up there has to handle it apart.
TEST_F(FleetWindow, TheCardsMenusListTheSavedMinersAndTheNewChoice) {
    open(fleet_config());
    auto* primary = window_->findChild<OptionMenu*>("fleet_primary_menu");
    auto* select = window_->findChild<OptionMenu*>("fleet_select_menu");
    const std::vector<std::string> labels{"Alpha | 10.0.0.97:4028 | on", "Bravo | 10.0.0.98:4028 | on",
                                          "Charlie | 10.0.0.99:4028 | off"};
    EXPECT_EQ(primary->choices(), labels);
    std::vector<std::string> with_new = labels;
    with_new.emplace_back("New Miner");
    EXPECT_EQ(select->choices(), with_new);
    EXPECT_EQ(vars().fleet_primary_var.get(), labels[0]);
    EXPECT_EQ(vars().fleet_select_var.get(), labels[0]);
    EXPECT_FALSE(st().fleet_choice_map.contains("New Miner"));
    // The card's build loaded the Edit Miner entry and wrote the count line.
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "Alpha");
    EXPECT_EQ(vars().fleet_summary_var.get(), "2 enabled / 3 saved miners | clock mode Shared");

    select->choose(1);
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "Bravo");
    // The new choice empties the name and the address and puts the port back to the default 4028,
    // so nothing of Bravo is carried over into a new entry.
    select->choose(3);
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "");
    EXPECT_EQ(vars().fleet_miner_ip_var.get(), "");
    EXPECT_EQ(vars().fleet_miner_port_var.get(), "4028");
    // A refresh keeps the new choice.
    w().cards().fleet_miners->refresh_fleet_controls(false);
    EXPECT_EQ(vars().fleet_select_var.get(), "New Miner");
}

// Without saved miners both menus hold one placeholder, and "New Miner" is not offered. Loading or
// removing with the placeholder chosen must leave a half-typed entry alone.
TEST_F(FleetWindow, AnEmptyFleetOffersOnlyTheEmptyChoice) {
    open();
    auto* select = window_->findChild<OptionMenu*>("fleet_select_menu");
    EXPECT_EQ(select->choices(), std::vector<std::string>{"No miners saved"});
    EXPECT_EQ(window_->findChild<OptionMenu*>("fleet_primary_menu")->choices(),
              std::vector<std::string>{"No miners saved"});
    EXPECT_TRUE(st().fleet_choice_map.empty());
    EXPECT_EQ(vars().fleet_summary_var.get(), "0 enabled / 0 saved miners | clock mode Shared");
    vars().fleet_miner_name_var.set("typed");
    w().cards().fleet_miners->load_fleet_editor();
    w().cards().fleet_miners->remove_fleet_miner();
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "typed");
    EXPECT_TRUE(st().fleet_profiles.empty());
}

// Use Current starts a new entry from the window's connection settings: address, port and base
// frequency, with enabled ticked again whatever it was before.
TEST_F(FleetWindow, UseCurrentFillsANewEntryFromTheConnection) {
    open(fleet_config(R"(, "miner_ip": "192.168.1.40", "port": 4029)"));
    // "--" is what the dashboard shows for an unknown device, and it must not become a miner's
    // name, so the name is left empty.
    w().context().vars.dashboard_vars.at("device").set("--");
    vars().fleet_miner_enabled_var.set(false);
    window_->findChild<Button*>("fleet_use_current_button")->click();
    EXPECT_EQ(vars().fleet_select_var.get(), "New Miner");
    EXPECT_TRUE(vars().fleet_miner_enabled_var.get());
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "");
    EXPECT_EQ(vars().fleet_miner_ip_var.get(), "192.168.1.40");
    EXPECT_EQ(vars().fleet_miner_port_var.get(), "4029");
    EXPECT_EQ(vars().fleet_miner_frequency_var.get(), vars().frequency_base_var.get());
    // Each "--" is dropped from the device text and the ends are trimmed, but the spaces on both
    // sides of the dashes stay. " Nano 3S -- Rack " therefore becomes "Nano 3S  Rack", with two
    // spaces inside.
    w().context().vars.dashboard_vars.at("device").set(" Nano 3S -- Rack ");
    w().cards().fleet_miners->use_current_miner_for_fleet();
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "Nano 3S  Rack");
}

TEST_F(FleetWindow, BadEditorInputChangesNothing) {
    open(fleet_config());
    // The list and the file as they were before any input. They are compared after the refused
    // saves, so a change that a later case undid in the menus alone would still show.
    const std::vector<FleetMinerConfig> before = st().fleet_profiles;
    const std::string file = test::read_text(dir_ / "config" / "config.json");
    struct Case {
        const char* ip;
        const char* port;
        const char* clock;
        const char* message;
        const char* detail = "";  // a part of the message after its start
    };
    // Each case spoils one field and leaves the others valid, so the message can come from that
    // field alone. Ports 0 and 65536 lie just outside the valid range of 1 to 65535. A port or a
    // scheme in the address is refused instead of being split off, and an address of spaces counts
    // as none.
    const std::vector<Case> cases{
        {"10.0.0.5:4028", "4028", "432 MHz - Stock High",
         "invalid fleet miner: ", "ip: give the port in the Port field"},
        {"http://10.0.0.5", "4028", "432 MHz - Stock High",
         "invalid fleet miner: ", "ip: give a host name or an IPv4 or IPv6 address"},
        {"[10.0.0.5]", "4028", "432 MHz - Stock High", "invalid fleet miner: ", "ip: "},
        {"10.0.0.5", "40x", "432 MHz - Stock High", "invalid fleet miner: "},
        {"10.0.0.5", "0", "432 MHz - Stock High", "invalid fleet miner: "},
        {"10.0.0.5", "65536", "432 MHz - Stock High", "invalid fleet miner: "},
        {"10.0.0.5", "4028", "MHz", "invalid fleet miner: "},
        {"   ", "4028", "432 MHz - Stock High", "fleet miner IP is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.port);
        test::ScopedLogCapture log;
        // Sets the four text fields in each case, because a refused save leaves the form as it is
        // and the bad value of the case before would still be there.
        vars().fleet_miner_name_var.set("Named");
        vars().fleet_miner_ip_var.set(c.ip);
        vars().fleet_miner_port_var.set(c.port);
        vars().fleet_miner_frequency_var.set(c.clock);
        window_->findChild<Button*>("fleet_save_button")->click();
        // Exactly one record: an error is reported once, and no line about saving comes with it.
        // Asserted, since the checks below index the first record.
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message.rfind(c.message, 0), 0u) << log.records()[0].message;
        EXPECT_NE(log.records()[0].message.find(c.detail), std::string::npos) << log.records()[0].message;
        // The message has to stay on one line in the log and must not show the wording of the
        // validator underneath.
        EXPECT_EQ(log.records()[0].message.find_first_of("\r\n"), std::string::npos) << log.records()[0].message;
        EXPECT_EQ(log.records()[0].message.find("validation error"), std::string::npos) << log.records()[0].message;
        EXPECT_EQ(log.records()[0].category, "error");
        EXPECT_EQ(st().fleet_profiles, before);
        EXPECT_EQ(window_->findChild<OptionMenu*>("fleet_primary_menu")->choices().size(), 3u);
    }
    EXPECT_EQ(test::read_text(dir_ / "config" / "config.json"), file);
}

// Looks for an exact message anywhere in the capture, for tests where a save may log other lines
// around the one of interest.
bool logged(const test::ScopedLogCapture& log, const std::string& message) {
    const std::vector<std::string> messages = log.messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// The saved fleet list, as the settings file holds it.
std::vector<std::string> saved_ids(const std::filesystem::path& config) {
    // Reads the file again on each call, so it shows what was written and not what the window
    // holds in memory. A file that does not parse, or an entry without an id, throws and fails the
    // test.
    std::vector<std::string> ids;
    const Json saved = Json::parse(test::read_text(config));
    for (const Json& miner : saved.at("fleet_miners")) ids.push_back(miner.at("id"));
    return ids;
}

// Sets the variables behind the entries, without key events. The port, the clock and the enabled
// switch keep their current values.
void type_miner(desktop::FormVars& vars, const std::string& name, const std::string& ip) {
    vars.fleet_miner_name_var.set(name);
    vars.fleet_miner_ip_var.set(ip);
}

TEST_F(FleetWindow, MinersAddedToAnEmptyListAreSavedInOrder) {
    open();
    test::ScopedLogCapture log;
    type_miner(vars(), "", "  10.0.0.5 ");
    window_->findChild<Button*>("fleet_save_button")->click();
    ASSERT_EQ(st().fleet_profiles.size(), 1u);
    EXPECT_EQ(st().fleet_profiles[0].id, "10-0-0-5");
    EXPECT_EQ(st().fleet_profiles[0].name, "10.0.0.5");
    const std::string first = "10.0.0.5 | 10.0.0.5:4028 | on";
    // The first entry is the primary view; the editor goes on with a new one.
    EXPECT_EQ(vars().fleet_select_var.get(), "New Miner");
    EXPECT_EQ(vars().fleet_primary_var.get(), first);
    type_miner(vars(), "Rack B", "10.0.0.6");
    vars().fleet_miner_enabled_var.set(false);
    window_->findChild<Button*>("fleet_save_button")->click();
    EXPECT_EQ(saved_ids(dir_ / "config" / "config.json"), (std::vector<std::string>{"10-0-0-5", "10-0-0-6"}));
    // The first miner added became the primary, and adding a second does not change that.
    EXPECT_EQ(w().settings().fleet_primary_miner_id, "10-0-0-5");
    EXPECT_EQ(vars().fleet_primary_var.get(), first);
    EXPECT_EQ(window_->findChild<OptionMenu*>("fleet_primary_menu")->choices(),
              (std::vector<std::string>{first, "Rack B | 10.0.0.6:4028 | off"}));
    EXPECT_EQ(vars().fleet_summary_var.get(), "1 enabled / 2 saved miners | clock mode Shared");
    const std::vector<std::string> messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "saved fleet miner 10.0.0.5 (10.0.0.5)"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "saved fleet miner Rack B (10.0.0.6)"), messages.end());
}

// Replaces an entry's text by typing, as a person does.
void retype(QLineEdit* entry, const QString& text) {
    // Select all and Backspace clear the old text first, otherwise the typed characters would be
    // added to it. Keys are used instead of setText so that the entry goes through the same edits
    // as under a person's hands.
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
}

// Address and port together tell miners apart, while ids have to be unique in the list. "10-0-0-5"
// is taken by Rack A, so the third miner on that host gets its port appended: "10-0-0-5-4031".
TEST_F(FleetWindow, TwoMinersOnOneHostWithTheirOwnPortsStayTwo) {
    open(R"({"fleet_miners": [{"id": "10-0-0-5", "name": "Rack A", "ip": "10.0.0.5", "port": 4028},)"
         R"({"id": "10-0-0-5-4029", "name": "Rack B", "ip": "10.0.0.5", "port": 4029}]})");
    window_->show();
    w().control_tabs()->set("Fleet");
    const auto [select, name, ip, port, save] = editor();
    ASSERT_TRUE(select && name && ip && port && save);

    // A third miner on the same host, on a port of its own: its address's id is taken.
    test::ScopedLogCapture log;
    // Chosen first so that the save adds an entry; with Rack A still chosen it would change Rack A
    // instead.
    test::pick(select, "New Miner");
    EXPECT_EQ(vars().fleet_select_var.get(), "New Miner");
    retype(name, "Rack D");
    retype(ip, "10.0.0.5");
    retype(port, "4031");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(saved_ids(dir_ / "config" / "config.json"),
              (std::vector<std::string>{"10-0-0-5", "10-0-0-5-4029", "10-0-0-5-4031"}));
    EXPECT_EQ(select->choices(), (std::vector<std::string>{"Rack A | 10.0.0.5:4028 | on", "Rack B | 10.0.0.5:4029 | on",
                                                           "Rack D | 10.0.0.5:4031 | on", "New Miner"}));
    EXPECT_TRUE(logged(log, "saved fleet miner Rack D (10.0.0.5)"));

    // Moving Rack A onto a port of its own keeps its id, and every other miner stays.
    test::pick(select, "Rack A | 10.0.0.5:4028 | on");
    EXPECT_EQ(name->text(), "Rack A");
    retype(port, "4030");
    QTest::mouseClick(save, Qt::LeftButton);
    // The id is fixed when the entry is made. Rack A now listens on 4030 and keeps "10-0-0-5", and
    // the order in the file is the same.
    EXPECT_EQ(saved_ids(dir_ / "config" / "config.json"),
              (std::vector<std::string>{"10-0-0-5", "10-0-0-5-4029", "10-0-0-5-4031"}));
    EXPECT_EQ(w().settings().fleet_miners[0].port, 4030);
    EXPECT_TRUE(logged(log, "updated fleet miner Rack A: 10.0.0.5:4028 -> 10.0.0.5:4030"));
    EXPECT_EQ(vars().fleet_summary_var.get(), "3 enabled / 3 saved miners | clock mode Shared");
}

// Two miners typed into the editor one after the other, each followed by Add / Update: the
// second is added beside the first, not in its place; an entry is edited once it is chosen.
TEST_F(FleetWindow, TwoEntriesTypedOneAfterTheOtherAreBothKept) {
    open();
    window_->show();
    w().control_tabs()->set("Fleet");
    const auto [select, name, ip, port, save] = editor();
    ASSERT_TRUE(select && name && ip && port && save);
    // Captures from before the first save, so that the loop below can check that neither addition
    // was logged as an update.
    test::ScopedLogCapture log;
    retype(name, "Rack 001");
    retype(ip, "127.0.0.1");
    retype(port, "4701");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(vars().fleet_select_var.get(), "New Miner");
    retype(name, "Rack 002");
    retype(port, "4702");
    QTest::mouseClick(save, Qt::LeftButton);

    const std::vector<std::string> labels{"Rack 001 | 127.0.0.1:4701 | on", "Rack 002 | 127.0.0.1:4702 | on"};
    ASSERT_EQ(st().fleet_profiles.size(), 2u);
    EXPECT_EQ(st().fleet_profiles[0].name, "Rack 001");
    EXPECT_EQ(st().fleet_profiles[1].name, "Rack 002");
    // The first entry takes the plain id of the address. The second finds it taken and gets
    // "127-0-0-1-4702".
    EXPECT_EQ(saved_ids(dir_ / "config" / "config.json"), (std::vector<std::string>{"127-0-0-1", "127-0-0-1-4702"}));
    EXPECT_EQ(select->choices(), (std::vector<std::string>{labels[0], labels[1], "New Miner"}));
    EXPECT_EQ(vars().fleet_select_var.get(), "New Miner");
    EXPECT_EQ(vars().fleet_primary_var.get(), labels[0]);
    EXPECT_TRUE(logged(log, "saved fleet miner Rack 001 (127.0.0.1)"));
    EXPECT_TRUE(logged(log, "saved fleet miner Rack 002 (127.0.0.1)"));
    for (const std::string& message : log.messages())
        EXPECT_EQ(message.rfind("updated fleet miner", 0), std::string::npos) << message;

    // Editing starts from choosing: the chosen entry is changed in place and stays chosen.
    test::pick(select, QString::fromStdString(labels[0]));
    EXPECT_EQ(name->text(), "Rack 001");
    retype(name, "Rack 001 East");
    QTest::mouseClick(save, Qt::LeftButton);
    // Still two entries: with a saved miner chosen the same button changes it in place, and the
    // menu label follows the new name.
    ASSERT_EQ(st().fleet_profiles.size(), 2u);
    EXPECT_EQ(st().fleet_profiles[0].name, "Rack 001 East");
    EXPECT_EQ(st().fleet_profiles[0].id, "127-0-0-1");
    EXPECT_EQ(vars().fleet_select_var.get(), "Rack 001 East | 127.0.0.1:4701 | on");
    EXPECT_EQ(w().settings().fleet_miners[0].name, "Rack 001 East");
}

// A name with a control character or longer than 64 characters is refused where it is
// typed, as the editor's other errors are, and nothing is saved.
TEST_F(FleetWindow, ANameThatIsNotOneShortLineIsRefusedAndNothingIsSaved) {
    open(fleet_config());
    const std::vector<FleetMinerConfig> before = st().fleet_profiles;
    const std::string file = test::read_text(dir_ / "config" / "config.json");
    const struct {
        std::string name;
        const char* detail;
    } cases[] = {
        {std::string(65, 'r'), "name: must be at most 64 characters"},
        {"Rack\x1B[31m1", "name: must not contain control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        test::ScopedLogCapture log;
        vars().fleet_miner_name_var.set(c.name);
        window_->findChild<Button*>("fleet_save_button")->click();
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, std::string("invalid fleet miner: ") + c.detail);
        EXPECT_EQ(st().fleet_profiles, before);
        EXPECT_EQ(test::read_text(dir_ / "config" / "config.json"), file);
    }
}

// No two entries may share host and port. The check compares the trimmed host, covers new and
// edited entries alike, and names the miner already there.
TEST_F(FleetWindow, OneMinerTwiceInTheFleetIsRefused) {
    open(R"({"fleet_miners": [{"id": "10-0-0-5", "name": "Rack A", "ip": "10.0.0.5", "port": 4028},)"
         R"({"id": "10-0-0-5-4029", "name": "Rack B", "ip": "10.0.0.5", "port": 4029}]})");
    window_->show();
    w().control_tabs()->set("Fleet");
    const auto [select, name, ip, port, save] = editor();
    ASSERT_TRUE(select && name && ip && port && save);
    const std::string file = test::read_text(dir_ / "config" / "config.json");
    const std::vector<FleetMinerConfig> before = st().fleet_profiles;
    const std::vector<std::string> choices = select->choices();

    struct Case {
        const char* why;
        const char* pick;
        const char* name;
        const char* ip;
        const char* port;
        const char* message;
    };
    // The first two cases add an entry and the third edits one. In the third Rack A may keep its
    // own address but not take Rack B's, so the check has to leave out the entry being edited and
    // look at the others.
    const std::vector<Case> cases{
        {"a new entry on Rack B's host and port", "New Miner", "Rack C", "10.0.0.5", "4029",
         "10.0.0.5:4029 is already in the fleet as Rack B"},
        {"the host written another way", "New Miner", "Rack C", " 10.0.0.5 ", "4028",
         "10.0.0.5:4028 is already in the fleet as Rack A"},
        {"Rack A moved onto Rack B's port", "Rack A | 10.0.0.5:4028 | on", "Rack A", "10.0.0.5", "4029",
         "10.0.0.5:4029 is already in the fleet as Rack B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        test::ScopedLogCapture log;
        // Choosing an entry loads it into the form even if it was already chosen, so each case
        // begins from the saved values and not from what was typed before.
        test::pick(select, c.pick);
        retype(name, c.name);
        retype(ip, c.ip);
        retype(port, c.port);
        QTest::mouseClick(save, Qt::LeftButton);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, c.message);
        EXPECT_EQ(log.records()[0].level, LogLevel::Error);
        EXPECT_EQ(log.records()[0].category, "error");
        // The list, the menus, the file and the form are as they were.
        EXPECT_EQ(st().fleet_profiles, before);
        EXPECT_EQ(select->choices(), choices);
        // A refused save keeps the choice and the typed text, the spaces around the address
        // included, so a person can correct the entry and try again.
        EXPECT_EQ(vars().fleet_select_var.get(), c.pick);
        EXPECT_EQ(name->text().toStdString(), c.name);
        EXPECT_EQ(ip->text().toStdString(), c.ip);
        EXPECT_EQ(port->text().toStdString(), c.port);
        EXPECT_EQ(test::read_text(dir_ / "config" / "config.json"), file);
        // Shown where the editor's other errors are: the window's log.
        w().process_queues();
        EXPECT_NE(w().log().log_box()->text().find(c.message), std::string::npos);
    }
    // Rack A keeps its place when it stays on its own port.
    test::pick(select, "Rack A | 10.0.0.5:4028 | on");
    // Picking Rack A loaded its port 4028 again in place of the refused 4029. Saving it unchanged
    // must not clash with itself.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(st().fleet_profiles, before);
    EXPECT_EQ(saved_ids(dir_ / "config" / "config.json"), (std::vector<std::string>{"10-0-0-5", "10-0-0-5-4029"}));
}

// The menu label is made of name, address and enabled state, so a change of clock leaves it the
// same and the choice still matches. "500 MHz" is stored as the number 500.
TEST_F(FleetWindow, ChangingOnlyTheClocksKeepsIdLabelAndMenus) {
    // Ids as the editor makes them, from the address.
    open(R"({"fleet_primary_miner_id": "10-0-0-97", "fleet_miners": [)"
         R"({"id": "10-0-0-97", "name": "Alpha", "ip": "10.0.0.97"},)"
         R"({"id": "10-0-0-98", "name": "Bravo", "ip": "10.0.0.98"}]})");
    auto* select = window_->findChild<OptionMenu*>("fleet_select_menu");
    select->choose(1);  // Bravo
    const std::string bravo = vars().fleet_select_var.get();
    vars().fleet_miner_frequency_var.set("500 MHz");
    window_->findChild<Button*>("fleet_save_button")->click();
    EXPECT_EQ(st().fleet_profiles[1].id, "10-0-0-98");
    EXPECT_EQ(st().fleet_profiles[1].frequency_base_mhz, 500);
    EXPECT_EQ(st().fleet_profiles.size(), 2u);
    EXPECT_EQ(vars().fleet_select_var.get(), bravo);
    EXPECT_EQ(vars().fleet_primary_var.get(), "Alpha | 10.0.0.97:4028 | on");
    EXPECT_EQ(w().settings().fleet_miners[1].frequency_base_mhz, 500);
}

// The primary is stored by id and shown by label. The rename changes the label in the primary menu
// while the id "a" stays the same, so the choice has to be mapped again through the id.
TEST_F(FleetWindow, RenamingThePrimaryKeepsItPrimary) {
    open(fleet_config());
    vars().fleet_miner_name_var.set("Alpha Prime");  // Alpha is loaded and primary
    window_->findChild<Button*>("fleet_save_button")->click();
    EXPECT_EQ(vars().fleet_primary_var.get(), "Alpha Prime | 10.0.0.97:4028 | on");
    EXPECT_EQ(w().settings().fleet_primary_miner_id, "a");  // a stored id never changes
    EXPECT_EQ(st().fleet_profiles.size(), 3u);
}

// An id made from the new address would be "b", which Bravo already has. Since a stored id is not
// derived again, Alpha stays "a" and Bravo is neither replaced nor renumbered.
TEST_F(FleetWindow, AnAddressChangeKeepsTheStoredIdAndEveryOtherEntry) {
    open(fleet_config());
    test::ScopedLogCapture log;
    window_->findChild<OptionMenu*>("fleet_select_menu")->choose(0);  // Alpha, id "a"
    vars().fleet_miner_ip_var.set("b");                               // what Bravo's id would be made from
    vars().fleet_miner_port_var.set("4030");
    window_->findChild<Button*>("fleet_save_button")->click();
    ASSERT_EQ(st().fleet_profiles.size(), 3u);
    EXPECT_EQ(st().fleet_profiles[0].id, "a");
    EXPECT_EQ(st().fleet_profiles[0].name, "Alpha");
    EXPECT_EQ(st().fleet_profiles[0].ip, "b");
    EXPECT_EQ(st().fleet_profiles[1].id, "b");
    EXPECT_EQ(st().fleet_profiles[1].name, "Bravo");
    EXPECT_EQ(saved_ids(dir_ / "config" / "config.json"), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_GE(log.records().size(), 2u);
    // The line about the move comes before the line about the save and gives the old and the new
    // address with their ports.
    EXPECT_EQ(log.records()[0].message, "updated fleet miner Alpha: 10.0.0.97:4028 -> b:4030");
    EXPECT_EQ(log.records()[0].level, LogLevel::Info);
    EXPECT_EQ(log.records()[0].category, "normal");
    EXPECT_TRUE(logged(log, "saved fleet miner Alpha (b)"));

    // An update that keeps the address says nothing of one.
    test::ScopedLogCapture quiet;
    vars().fleet_miner_name_var.set("Alpha Two");
    window_->findChild<Button*>("fleet_save_button")->click();
    for (const std::string& message : quiet.messages())
        EXPECT_EQ(message.rfind("updated fleet miner", 0), std::string::npos);
    EXPECT_TRUE(logged(quiet, "saved fleet miner Alpha Two (b)"));
}

// Removing the last miner brings back the placeholder in both menus and writes an empty list. The
// name typed in the editor stays, since there is no entry left to load in its place.
TEST_F(FleetWindow, RemovingTheLastEntryLeavesTheEmptyChoice) {
    open(R"({"fleet_miners": [{"id": "a", "name": "Alpha", "ip": "10.0.0.97"}]})");
    test::ScopedLogCapture log;
    vars().fleet_miner_name_var.set("typed");
    window_->findChild<Button*>("fleet_remove_button")->click();
    EXPECT_TRUE(st().fleet_profiles.empty());
    EXPECT_EQ(vars().fleet_select_var.get(), "No miners saved");
    EXPECT_EQ(vars().fleet_primary_var.get(), "No miners saved");
    EXPECT_EQ(vars().fleet_miner_name_var.get(), "typed");
    EXPECT_TRUE(saved_ids(dir_ / "config" / "config.json").empty());
    EXPECT_EQ(log.messages().back(), "removed fleet miner");
    // With "New Miner" chosen Remove does nothing.
    open(fleet_config());
    window_->findChild<OptionMenu*>("fleet_select_menu")->choose(3);
    w().cards().fleet_miners->remove_fleet_miner();
    EXPECT_EQ(st().fleet_profiles.size(), 3u);
}

// The lines "saved fleet miner" and "removed fleet miner" are promises about the file, so they
// must not appear when the save fails. Two ways to fail are covered: a form that does not validate
// and a file that cannot be written.
TEST_F(FleetWindow, AFailedSaveLogsNoSavedOrRemovedLine) {
    open(fleet_config());
    test::ScopedLogCapture log;
    // The fleet save writes the whole settings form, so a bad value in a field outside the fleet
    // card is enough to stop it.
    vars().port_var.set("not a port");  // the settings form no longer validates
    window_->findChild<OptionMenu*>("fleet_select_menu")->choose(3);
    type_miner(vars(), "Delta", "10.0.0.100");
    window_->findChild<Button*>("fleet_save_button")->click();
    // The change stays in the window until a save succeeds.
    EXPECT_EQ(st().fleet_profiles.size(), 4u);
    window_->findChild<OptionMenu*>("fleet_select_menu")->choose(3);  // Delta, the one just added
    window_->findChild<Button*>("fleet_remove_button")->click();
    EXPECT_EQ(st().fleet_profiles.size(), 3u);
    for (const std::string& message : log.messages()) {
        EXPECT_EQ(message.find("saved fleet miner"), std::string::npos) << message;
        EXPECT_NE(message, "removed fleet miner");
    }
    // The file never saw Delta, neither its addition nor its removal.
    EXPECT_EQ(saved_ids(dir_ / "config" / "config.json"), (std::vector<std::string>{"a", "b", "c"}));

    // A settings file that cannot be written: the record changes, the line stays away.
    vars().port_var.set("4028");
    std::filesystem::remove_all(dir_ / "config");
    // A plain file now stands where the folder was, so nothing can be created beneath it and the
    // write fails, while the form itself is valid again.
    test::write_text(dir_ / "config", "not a folder");
    // Delta was removed, so three miners are left and index 3 is "New Miner" once more.
    window_->findChild<OptionMenu*>("fleet_select_menu")->choose(3);
    type_miner(vars(), "Echo", "10.0.0.101");
    window_->findChild<Button*>("fleet_save_button")->click();
    EXPECT_TRUE(w().saver().settings_write_failed());
    // Here validation passed, so the settings held in memory take Echo although the file did not,
    // unlike in the first half, where the save stopped earlier.
    EXPECT_EQ(w().settings().fleet_miners.size(), 4u);
    for (const std::string& message : log.messages())
        EXPECT_EQ(message.find("saved fleet miner"), std::string::npos) << message;
}

// The page does not wait for the service's next summary. It changes the primary id in the summary
// it holds and applies that again, so both tiles and the detail title are right as soon as the
// click returns.
TEST_F(FleetWindow, MakePrimarySavesAndMarksTheNewPrimaryAtOnce) {
    open(fleet_config());
    w().cards().fleet_status->apply_fleet_summary(summary({row("a", "Alpha"), row("b", "Bravo")}, "a"));
    w().cards().fleet_status->select_fleet_status_miner("b");
    test::ScopedLogCapture log;
    window_->findChild<Button*>("fleet_make_primary_button")->click();
    EXPECT_EQ(vars().fleet_primary_var.get(), "Bravo | 10.0.0.98:4028 | on");
    EXPECT_EQ(Json::parse(test::read_text(dir_ / "config" / "config.json")).at("fleet_primary_miner_id"), "b");
    EXPECT_EQ(st().latest_fleet_summary.at("primary_miner_id"), "b");
    EXPECT_EQ(tile_text("b", "state"), "Connected | Primary");
    EXPECT_EQ(tile_text("a", "state"), "Connected");
    EXPECT_EQ(vars().fleet_detail_title_var.get(), "Bravo | Primary View");
    const std::vector<std::string> messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "fleet primary view set to Bravo"), messages.end());
}

TEST_F(FleetWindow, MakePrimaryBeforeAnySummarySavesWithoutApplyingOne) {
    open(fleet_config());
    // A selection without any summary, set by hand. The choice is saved, but the held summary has
    // to stay empty: one made up of a primary id alone would be applied as a fleet without rows.
    st().selected_fleet_status_id = "c";
    window_->findChild<Button*>("fleet_make_primary_button")->click();
    EXPECT_EQ(w().settings().fleet_primary_miner_id, "c");
    EXPECT_TRUE(st().latest_fleet_summary.empty());
    EXPECT_TRUE(st().fleet_tile_cards.empty());
}

// One click does the whole change: it ticks fleet mode, saves, asks the running service to stop,
// then makes and starts a fleet service. The order of calls on the old service shows the save
// coming before the stop.
TEST_F(FleetWindow, ConnectFleetTurnsFleetModeOnSavesAndStartsAFleetService) {
    open(fleet_config());
    // A recognisable value that the last check looks for in the log messages; a password in the
    // form must not be written there.
    vars().pool_admin_password_var.set("s3cret-admin");
    auto single = std::make_shared<test::RecordingControlService>();
    st().service = single;
    test::ScopedLogCapture log;
    window_->findChild<Button*>("fleet_connect_button")->click();
    EXPECT_TRUE(vars().fleet_enabled_var.get());
    EXPECT_TRUE(Json::parse(test::read_text(dir_ / "config" / "config.json")).at("fleet_enabled").get<bool>());
    // The save hands the old service the record, then only its stop flag is raised.
    EXPECT_EQ(single->calls(), (std::vector<std::string>{"update_settings", "request_stop"}));
    // One start, of the fleet kind. Asserted, because the next lines take the first element of the
    // lists.
    ASSERT_EQ(kinds_, std::vector<ServiceKind>{ServiceKind::fleet});
    EXPECT_TRUE(started_settings_[0]->fleet_enabled);
    EXPECT_EQ(services_[0]->calls(), std::vector<std::string>{"start"});
    EXPECT_EQ(st().service, services_[0]);
    EXPECT_EQ(vars().status_var.get(), "Fleet Connecting");
    EXPECT_EQ(w().context().vars.dashboard_vars.at("connection").get(), "Fleet Connecting");
    // Two of the three saved miners are counted, as Charlie is disabled.
    EXPECT_TRUE(logged(log, "connecting fleet with 2 miner(s)"));
    for (const std::string& message : log.messages()) EXPECT_EQ(message.find("s3cret-admin"), std::string::npos);
}

// The check for an enabled miner comes before anything is changed, so the running service gets no
// call, the factory is not asked and the status text stays.
TEST_F(FleetWindow, WithoutAnEnabledMinerTheFleetDoesNotStart) {
    open(R"({"fleet_miners": [{"id": "c", "name": "C", "ip": "10.0.0.99", "enabled": false}]})");
    auto single = std::make_shared<test::RecordingControlService>();
    st().service = single;
    vars().status_var.set("Connected");
    test::ScopedLogCapture log;
    // Calls the session directly first, so that its own refusal is tested apart from the button,
    // which is pressed further down.
    w().session().start_fleet_service(w().saver().shared_settings());
    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().back().message, "add at least one enabled fleet miner");
    EXPECT_EQ(log.records().back().category, "error");
    EXPECT_TRUE(single->calls().empty());
    EXPECT_TRUE(kinds_.empty());
    EXPECT_EQ(vars().status_var.get(), "Connected");
    // Connect Fleet says the same and changes nothing: no switch ticked, no save, no red line.
    const std::string file_before = test::read_text(dir_ / "config" / "config.json");
    const std::size_t logged_before = log.records().size();
    window_->findChild<Button*>("fleet_connect_button")->click();
    // Gives a delayed save the time to run. Without it, a fleet switch ticked by mistake might not
    // have reached the file yet, and the comparison would pass too early.
    scheduler_->advance(std::chrono::seconds(5));
    EXPECT_FALSE(vars().fleet_enabled_var.get());
    EXPECT_FALSE(w().settings().fleet_enabled);
    EXPECT_EQ(test::read_text(dir_ / "config" / "config.json"), file_before);
    EXPECT_EQ(w().saver().not_saved_line().get(), "");
    ASSERT_EQ(log.records().size(), logged_before + 1);
    EXPECT_EQ(log.records().back().message, "add at least one enabled fleet miner");
    EXPECT_EQ(log.records().back().category, "error");
    EXPECT_TRUE(kinds_.empty());
    EXPECT_TRUE(single->calls().empty());
    EXPECT_EQ(st().service, single);
}

// The button applies to the fleet, not to the selected tile: "m2" is selected, yet "m1" gets the
// command as well, and the disabled "m3" does not.
TEST_F(FleetWindow, ApplyFleetClocksReachesEveryEnabledMinerWhicheverIsSelected) {
    test::FakeMiner first;
    test::FakeMiner second;
    test::FakeMiner disabled;
    // Each fake answers whatever it is sent with a success status, so no exchange fails before the
    // frequency command is reached.
    for (test::FakeMiner* miner : {&first, &second, &disabled})
        miner->otherwise(test::FakeStep::reply("STATUS=S,When=0,Code=0,Msg=ok,Description=cgminer 4.11.1|"));
    // Makes a miner entry that points to the fake's own port on the loopback address. The id
    // doubles as the name, and the switch is written as a JSON boolean, not a string.
    const auto entry = [](const char* id, const test::FakeMiner& miner, bool enabled) {
        return std::string(R"({"id": ")") + id + R"(", "name": ")" + id + R"(", "ip": "127.0.0.1", "port": )" +
               std::to_string(miner.port()) + R"(, "enabled": )" + (enabled ? "true" : "false") + "}";
    };
    open(R"({"fleet_enabled": true, "frequency_base_mhz": 450, "request_timeout": 2, "fleet_miners": [)" +
         entry("m1", first, true) + "," + entry("m2", second, true) + "," + entry("m3", disabled, false) + "]}");
    w().cards().fleet_status->apply_fleet_summary(summary({row("m2", "m2")}, "m1"));
    w().cards().fleet_status->select_fleet_status_miner("m2");
    window_->findChild<Button*>("fleet_apply_clocks_button")->click();
    // Looks through the commands the fake has received for one that sets the frequency. Only the
    // prefix is compared, so the values after it do not matter here.
    const auto got_clock = [](const test::FakeMiner& miner) {
        for (const std::string& command : miner.commands())
            if (command.rfind("ascset|0,frequency,", 0) == 0) return true;
        return false;
    };
    // The commands travel over real sockets, so the test runs the event loop until both miners
    // have theirs, or gives up after 30 seconds. The disabled one is checked after that, when the
    // other two are known to have been reached.
    EXPECT_TRUE(
        test::process_events_until([&] { return got_clock(first) && got_clock(second); }, std::chrono::seconds(30)));
    EXPECT_FALSE(got_clock(disabled));
}

// Connect Fleet against two hot stock miners (the recorded TMax 96 C), with the real fleet
// service and the program's log file: each child's lines, its critical-temperature alert
// among them, begin with its miner's name in the file and in the console alike, and the
// fleet's own lines name no miner.
TEST(FleetWindowWithRealMiners, EachMinersLinesNameItInTheLogFileAndTheConsole) {
    // Two local miners with recorded answers: the status queries return the recordings and any
    // other command gets a plain success reply, so settings sent by the service do not fail.
    test::FakeMiner alpha;
    test::FakeMiner bravo;
    for (test::FakeMiner* miner : {&alpha, &bravo}) {
        miner->on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
        miner->on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        miner->on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
        miner->otherwise(
            test::FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
    }
    test::TempDir dir;
    const auto entry = [](const char* id, const char* name, const test::FakeMiner& miner) {
        return std::string(R"({"id": ")") + id + R"(", "name": ")" + name + R"(", "ip": "127.0.0.1", "port": )" +
               std::to_string(miner.port()) + "}";
    };
    std::filesystem::create_directories(dir / "config");
    test::write_text(dir / "config" / "config.json", R"({"request_timeout": 2, "fleet_primary_miner_id": "a", )"
                                                     R"("fleet_miners": [)" +
                                                         entry("a", "Alpha", alpha) + "," + entry("b", "Bravo", bravo) +
                                                         "]}");
    // The program's log file, for as long as the test runs.
    std::filesystem::create_directories(dir / "logs");
    const auto file = std::make_shared<RotatingFileHandler>(dir / "logs", system_clock_instance());
    // The logger is shared by the whole process, so this handler would go on writing for later
    // tests if it were not removed.
    get_logger().add_handler(file);
    // Removes the handler when the test is left, also when a failed ASSERT returns early. It is
    // declared after the folder and before the window, so it runs once the window is gone and
    // while the folder still exists.
    struct Detach {
        std::shared_ptr<LogHandler> handler;
        ~Detach() { get_logger().remove_handler(handler); }
    } detach{file};

    AppOptions options = quiet_options(dir);
    std::shared_ptr<ControlService> started;
    // Passes each start on to the real factory and keeps a reference to the service it made. The
    // test needs that reference after the disconnect, to wait for the service to stop.
    options.service_factory =
        [&started, make = default_service_factory({})](ServiceKind kind, std::shared_ptr<const AppSettings> settings,
                                                       std::shared_ptr<EventQueue> events,
                                                       std::shared_ptr<NotificationSink> sink) {
            started = make(kind, std::move(settings), std::move(events), std::move(sink));
            return started;
        };
    VuzizoControllerApp window(std::move(options));
    window.resize(1320, 860);
    window.show();
    QTest::mouseClick(window.control_tabs()->button("Fleet"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton*>("fleet_connect_button"), Qt::LeftButton);
    // The cast is a check as well: it gives null unless Connect Fleet started a fleet service.
    auto fleet = std::dynamic_pointer_cast<FleetControlService>(started);
    ASSERT_NE(fleet, nullptr);

    auto* console = window.findChild<QPlainTextEdit*>("log_box");
    ASSERT_NE(console, nullptr);
    // Each line's level and message; the console pads the level, the file does not.
    const std::vector<std::pair<std::string, std::string>> wanted = {{"INFO", "[Alpha] controller service started"},
                                                                     {"ERROR", "[Alpha] critical temperature 96.0 C"},
                                                                     {"INFO", "[Bravo] controller service started"},
                                                                     {"ERROR", "[Bravo] critical temperature 96.0 C"}};
    // Splits a text into lines and drops empty ones, such as the piece after a final line break.
    // The console and the file go through the same helper, so one predicate serves both.
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::string& line : split(text, "\n"))
            if (!line.empty()) out.push_back(std::move(line));
        return out;
    };
    // A line matches if it ends with the message and holds the level between spaces. This leaves
    // out the timestamp and works with or without padding after the level. Order is not checked,
    // since the two miners run side by side.
    const auto holds_every_wanted_line = [&](const std::vector<std::string>& lines) {
        return std::all_of(wanted.begin(), wanted.end(), [&](const auto& level_and_message) {
            const auto& [level, message] = level_and_message;
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.ends_with(" " + message) && line.find(" " + level + " ") != std::string::npos;
            });
        });
    };
    // Waits for the console because its lines pass through the window's queue after they are
    // logged. On a timeout the whole console text is printed with the failure.
    EXPECT_TRUE(test::process_events_until(
        [&] { return holds_every_wanted_line(lines_of(console->toPlainText().toStdString())); },
        std::chrono::seconds(30)))
        << console->toPlainText().toStdString();
    QTest::mouseClick(window.findChild<QPushButton*>("disconnect_button"), Qt::LeftButton);
    // The services are waited for one after the other, first the fleet, then each child, then the
    // background workers. The log file is read after that, so that the lines written while
    // stopping are in it.
    EXPECT_TRUE(fleet->wait_stopped(std::chrono::seconds(10)));
    for (const FleetMinerRuntime& child : fleet->children())
        EXPECT_TRUE(
            std::dynamic_pointer_cast<FanControlService>(child.service)->wait_stopped(std::chrono::seconds(10)));
    EXPECT_TRUE(desktop::wait_for_background_workers(std::chrono::seconds(10)));

    const std::vector<std::string> file_lines = lines_of(test::read_text(dir / "logs" / LOG_FILE_NAME));
    EXPECT_TRUE(holds_every_wanted_line(file_lines)) << test::read_text(dir / "logs" / LOG_FILE_NAME);
    // A child's line names its miner once, wherever it goes; the fleet's lines name none.
    for (const std::string& line : file_lines) {
        // The name is searched for with a space on either side, as it stands between level and
        // message. A child's controller lines must have it and the fleet's own lines must not.
        const bool names_a_miner =
            line.find(" [Alpha] ") != std::string::npos || line.find(" [Bravo] ") != std::string::npos;
        if (line.find("fleet service") != std::string::npos) {
            EXPECT_FALSE(names_a_miner) << line;
        }
        if (line.find("controller service") != std::string::npos) {
            EXPECT_TRUE(names_a_miner) << line;
        }
    }
    // Exactly one such line, and since the match runs to the end of the line with the level
    // directly before the message, a miner's name in between would make it fail.
    EXPECT_EQ(std::count_if(file_lines.begin(), file_lines.end(),
                            [](const std::string& line) { return line.ends_with(" INFO fleet service stopped"); }),
              1);
}

// Saves the page in three stages for each of two themes: before any summary, with an empty one,
// and with tiles. The theme is set in the settings file, so each window starts in it.
TEST_F(FleetWindow, ScreenshotsOfTheCardAndTheTab) {
    for (const char* theme : {"Graphite", "Crimson"}) {
        // A running fleet of three, every miner enabled, Charlie not answering.
        open(std::string(R"({"fleet_enabled": true, "fleet_primary_miner_id": "a", "fleet_miners": [)"
                         R"({"id": "a", "name": "Alpha", "ip": "10.0.0.97"},)"
                         R"({"id": "b", "name": "Bravo", "ip": "10.0.0.98"},)"
                         R"({"id": "c", "name": "Charlie", "ip": "10.0.0.99"}], "ui_theme": ")") +
             theme + "\"}");
        w().main_tabs()->set("Fleet Status");
        w().control_tabs()->set("Fleet");
        test::save_screenshot(w(), std::string("fleet-status-before-summary-") + theme);
        w().cards().fleet_status->apply_fleet_summary(summary({}, ""));
        test::save_screenshot(w(), std::string("fleet-status-no-rows-") + theme);
        // Charlie has no hashrate and null temperatures, so the pictures also show a tile without
        // readings beside two full ones.
        Json quiet = row("c", "Charlie", "Offline", 0.0);
        quiet["chip_temp_avg"] = nullptr;
        quiet["chip_temp_max"] = nullptr;
        w().cards().fleet_status->apply_fleet_summary(
            summary({row("a", "Alpha"), row("b", "Bravo", "Connected", 4.875), quiet}, "a"));
        w().cards().fleet_status->select_fleet_status_miner("b");
        // The primary miner's snapshots show in the header while the fleet runs.
        w().context().vars.status_var.set("Connected");
        test::save_screenshot(w(), std::string("fleet-status-tiles-") + theme);
        test::save_screenshot(*window_->findChild<Card*>("fleet_card"), std::string("fleet-card-") + theme);
        // Destroys the window before the next pass. open() constructs the new window before it
        // lets go of the old one, so without this both would exist for a moment.
        window_.reset();
    }
}

}  // namespace
}  // namespace quillmont::gui
