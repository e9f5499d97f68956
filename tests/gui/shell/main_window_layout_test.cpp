/*
 * Opens the whole main window against a temporary folder and a manual clock, and checks its
 * geometry, the place of tabs, cards and graphs, the late building of hidden pages, a rebuild of
 * the tree and closing. The fixture's open() writes the config, builds the window and, unless told
 * otherwise, every page; settle() then brings the layout up to date before sizes are read. Windows
 * opened in one test share the folder, clock and scheduler, so a later window starts from the
 * config on disk. The smoke test does without the fixture, and the last test saves pictures.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <QCheckBox>

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/pools/pool_texts.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/config.hpp"
#include "gui/cards/pools_card.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/gui_support.hpp"
#include "gui/pages/fleet_status_page.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/shell/orvix_logo_badge.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window_fixture.hpp"
#include "gui/window_samples.hpp"
#include "support/manual_scheduler.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

// A window of the tests: settings and secrets in a temporary folder, notifications off,
// timers on the manual clock so nothing fires unless a test moves it.
class LayoutWindow : public ::testing::Test {
protected:
    // The scheduler is built from the clock, so clock_ must stay declared before scheduler_:
    // members are initialised in the order of declaration.
    LayoutWindow()
        : clock_(std::make_shared<ManualClock>()), scheduler_(std::make_shared<desktop::ManualScheduler>(clock_)) {}

    // With every page built, unless `all_pages` is false: then as the window opens.
    std::unique_ptr<VuzizoControllerApp> open(const std::string& config = "", bool all_pages = true) {
        // The file has to be on disk before the window is made, since its settings are read at the
        // start. With an empty config nothing is written here and the window starts from whatever
        // the folder already holds.
        if (!config.empty()) {
            std::filesystem::create_directories(dir_ / "config");
            test::write_text(dir_ / "config" / "config.json", config);
        }
        AppOptions options = quiet_options(dir_);
        // The window gets the fixture's own clock and scheduler, so a test can count pending
        // timers and move time by hand.
        options.clock = clock_;
        options.scheduler = scheduler_;
        auto window = std::make_unique<VuzizoControllerApp>(std::move(options));
        if (all_pages) build_every_page(*window);
        return window;
    }
    // The first pass delivers queued layout requests, activate() computes the geometry at once,
    // and the second pass delivers what that posted. Without it, sizes read after a show or resize
    // could be stale.
    static void settle(QWidget& window) {
        QCoreApplication::sendPostedEvents();
        if (window.layout() != nullptr) window.layout()->activate();
        QCoreApplication::sendPostedEvents();
    }
    // Gives null when the widget in the page's first cell is of another kind, so callers assert on
    // it. The page must already have a grid layout, because the static_cast does not check.
    static ScrollableFrame* body(VuzizoControllerApp& window, std::string_view tab) {
        return dynamic_cast<ScrollableFrame*>(
            grid_widget_at(static_cast<QGridLayout*>(window.control_tabs()->tab(tab)->layout()), 0, 0));
    }
    // MetricGraph has no meta-object of its own, so findChildren cannot tell it apart.
    static std::size_t graph_count(QWidget& window) {
        // Goes through the QFrame descendants at every depth and lets dynamic_cast pick out the
        // graphs.
        std::size_t n = 0;
        for (QFrame* frame : window.findChildren<QFrame*>())
            if (dynamic_cast<MetricGraph*>(frame) != nullptr) ++n;
        return n;
    }
    static std::string card_title(QWidget* card) {
        // A missing card or title gives an empty string, so the caller's comparison fails with a
        // readable message instead of a crash.
        auto* title = card == nullptr ? nullptr : card->findChild<QLabel*>("card_title");
        return title == nullptr ? "" : title->text().toStdString();
    }

    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<desktop::ManualScheduler> scheduler_;
};

TEST_F(LayoutWindow, OpensAtTheBoundedProfileGeometryAndLogsOnlyItsStart) {
    // Starts capturing before the window exists, so the message of its start is caught too.
    test::ScopedLogCapture log;
    auto window = open();
    EXPECT_EQ(window->windowTitle().toStdString(), APP_NAME);
    // The tests' screen is 1920 x 1080.
    EXPECT_EQ(window->size(), QSize(1320, 780));
    EXPECT_EQ(window->pos(), QPoint(24, 24));
    EXPECT_EQ(window->minimumSize(), QSize(1120, 640));
    EXPECT_TRUE(window->styleSheet().contains("QMainWindow { background-color: #070a0f; }"));
    EXPECT_FALSE(window->windowIcon().isNull());  // the repository's assets/icon.ico
    EXPECT_EQ(log.messages(), std::vector<std::string>{"application started"});
    // Nothing written but the settings file.
    std::vector<std::string> files;
    // The order of a directory walk is unspecified among siblings, but a folder comes before its
    // contents, so with one entry at each level the list can be compared as it is.
    // generic_string() gives forward slashes on every platform.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
        files.push_back(entry.path().lexically_relative(dir_.path()).generic_string());
    EXPECT_EQ(files, (std::vector<std::string>{"config", "config/config.json"}));

    // Opens in the same folder while the first window still lives; the config written now is the
    // one that counts for the new window. Its 1580 x 940 still fits the screen.
    auto large = open("{\"ui_size\": \"Large\"}");
    EXPECT_EQ(large->size(), QSize(1580, 940));
    EXPECT_EQ(large->minimumSize(), QSize(1320, 780));
}

TEST_F(LayoutWindow, TabsCardsAndHelpSitInTheirPlaces) {
    auto window = open();
    const std::vector<std::string> control(desktop::CONTROL_TAB_NAMES.begin(), desktop::CONTROL_TAB_NAMES.end());
    const std::vector<std::string> main(desktop::MAIN_TAB_NAMES.begin(), desktop::MAIN_TAB_NAMES.end());
    EXPECT_EQ(window->control_tabs()->names(), control);
    EXPECT_EQ(window->main_tabs()->names(), main);
    EXPECT_EQ(window->control_tabs()->get(), "Control");
    EXPECT_EQ(window->main_tabs()->get(), "Live View");

    struct Placed {
        std::string_view tab;
        int row;
        std::string title;
    };
    // Turns profile units into pixels as the window does, so the expected margins hold at whatever
    // scale the style has.
    auto px = [&](int units) { return window->context().style.px(units); };
    for (const Placed& p :
         {Placed{"Control", 0, "Connection"}, Placed{"Control", 1, "Control"}, Placed{"Performance", 0, "Performance"},
          Placed{"Performance", 1, "Pools"}, Placed{"Fleet", 0, "Fleet Miners"}, Placed{"Safety", 0, "Safety"},
          Placed{"Alerts", 0, "Discord"}, Placed{"Alerts", 1, "Visual Events"}, Placed{"Settings", 0, "App Settings"},
          Placed{"Settings", 1, "Firmware Tools"}}) {
        SCOPED_TRACE(p.title);
        ScrollableFrame* frame = body(*window, p.tab);
        ASSERT_NE(frame, nullptr);
        QWidget* card = grid_widget_at(frame->grid(), p.row, 0);
        EXPECT_NE(qobject_cast<Card*>(card), nullptr);
        EXPECT_EQ(card_title(card), p.title);
        // The grid cell holds a layout around the card, and its margins are the card's outer
        // spacing. Only the first row has 12 units on top: Connection in row 0 gets 12, Control in
        // row 1 gets 8.
        const QMargins m = frame->grid()->itemAtPosition(p.row, 0)->layout()->contentsMargins();
        EXPECT_EQ(m, QMargins(px(8), px(p.row == 0 ? 12 : 8), px(8), px(8)));
    }
    // Help: the cards right on the page, no scrollable body of the sidebar's kind.
    QWidget* help = grid_widget_at(static_cast<QGridLayout*>(window->control_tabs()->tab("Help")->layout()), 0, 0);
    ASSERT_NE(help, nullptr);
    EXPECT_NE(help->findChild<QWidget*>("help_card_0"), nullptr);
    EXPECT_EQ(help->property(ROLE_PROPERTY).toString(), ROLE_PANEL);
    EXPECT_EQ(body(*window, "Control")->property(ROLE_PROPERTY).toString(), ROLE_SIDEBAR);

    // The header: badge, title, pill.
    auto* badge = window->findChild<OrvixLogoBadge*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->badge_size(), 56);
    EXPECT_EQ(window->findChild<QLabel*>("header_title")->text().toStdString(), APP_NAME);
    EXPECT_EQ(window->status_label()->text(), "Disconnected");
    // The label must follow the variable at once, as no events are processed between the set and
    // the check.
    window->context().vars.status_var.set("Connected");
    EXPECT_EQ(window->status_label()->text(), "Connected");
    EXPECT_NE(window->findChild<LogConsole*>(), nullptr);
    // Both must be the very same box, or logged lines would land somewhere other than the visible
    // console.
    EXPECT_EQ(window->log().log_box(), window->findChild<LogConsole*>()->box());
    EXPECT_NE(window->findChild<QFrame*>("fleet_status"), nullptr);
    EXPECT_NE(window->main_tabs()->tab("Diagnostics")->findChild<QWidget*>("tile_watchdog_action"), nullptr);
}

// The window opens without the pages its first frame does not show; each is built when its
// tab is first selected and then shows what arrived before it was.
TEST_F(LayoutWindow, HiddenPagesAreBuiltOnTheirFirstSelectionWithWhatCameBefore) {
    auto window = open("", false);
    TabView* sidebar = window->control_tabs();
    TabView* main = window->main_tabs();
    // Fleet and Settings are built from the start as well, although Control is the tab selected at
    // opening.
    for (const char* name : {"Control", "Fleet", "Settings"}) EXPECT_TRUE(sidebar->filled(name)) << name;
    for (const char* name : {"Performance", "Safety", "Alerts", "Help"}) EXPECT_FALSE(sidebar->filled(name)) << name;
    EXPECT_TRUE(main->filled("Live View"));
    EXPECT_FALSE(main->filled("Fleet Status"));
    EXPECT_FALSE(main->filled("Diagnostics"));
    // Looks for widgets by name besides asking filled(), which shows that the content itself does
    // not exist yet.
    for (const char* name : {"detail_dashboard", "pool_info_box", "fleet_status", "safety_card", "discord_card"})
        EXPECT_EQ(window->findChild<QWidget*>(name), nullptr) << name;
    window->show();
    settle(*window);

    // From here three kinds of data arrive for pages not yet built: a dashboard variable, a pool
    // snapshot and a fleet summary. Each has to be kept until its page is there to show it.
    window->context().vars.dashboard_vars.at("rail").set("12.0 V / 9.50 A / 114 W");
    const Json pools = Json::array({Json{{"index", 0},
                                         {"url", "stratum+tcp://a.example:3333"},
                                         {"status", "Alive"},
                                         {"priority", 0},
                                         {"quota", 1},
                                         {"user", "rig.a"},
                                         {"stratum_active", true}}});
    // The card objects exist before their pages, so a snapshot can be applied with no widgets to
    // write to.
    window->cards().pools->apply_pool_snapshot(pools);
    const Json fleet{{"miners", Json::array({Json{{"id", "a"}, {"name", "Alpha"}, {"connection_state", "Connected"}},
                                             Json{{"id", "b"}, {"name", "Bravo"}, {"connection_state", "Offline"}}})},
                     {"primary_miner_id", "a"},
                     {"clock_mode", "Shared"}};
    window->cards().fleet_status->apply_fleet_summary(fleet);
    // The summary names two miners, but tiles are made only with the page.
    EXPECT_TRUE(window->context().state.fleet_tile_cards.empty());

    // This page is opened by a real mouse click and the next two by set(), so both ways of
    // selecting a tab are seen to build it.
    QTest::mouseClick(main->button("Diagnostics"), Qt::LeftButton);
    EXPECT_TRUE(main->filled("Diagnostics"));
    auto* rail = window->findChild<QLabel*>("tile_value_rail");
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->text(), "12.0 V / 9.50 A / 114 W");
    EXPECT_TRUE(rail->isVisibleTo(window.get()));

    sidebar->set("Performance");
    ASSERT_TRUE(window->context().state.pool_info_box);
    // The expected text is formatted from the same snapshot that was applied before the page
    // existed.
    EXPECT_EQ(window->context().state.pool_info_box->text(), desktop::format_pool_details(pools));

    main->set("Fleet Status");
    // One tile for each miner in the summary, keyed by its id: \"b\" leads to the tile named
    // Bravo.
    ASSERT_EQ(window->context().state.fleet_tile_cards.size(), 2u);
    EXPECT_EQ(window->context().state.fleet_tile_cards.at("b")->findChild<QLabel*>("fleet_tile_name")->text(), "Bravo");
    // Qt shows widgets that a layout adds to a visible parent through a queued call, so posted
    // events must run before isVisible() can be true.
    settle(*window);
    EXPECT_TRUE(window->context().state.fleet_tile_cards.at("a")->isVisible());
}

TEST_F(LayoutWindow, ExactlyOneOfEachGraph) {
    auto window = open("{\"ui_size\": \"Comfortable\"}");
    // The total catches a surplus graph, which the three pointers checked below could not reveal.
    EXPECT_EQ(graph_count(*window), 3u);
    // What differs between the graphs; row is the place in the scroll area's grid. The hashrate
    // graph, for instance, has a far smaller padding and three digits where the others have one.
    struct Expected {
        MetricGraph* graph;
        const char* title;
        const char* unit;
        double min_padding;
        int digits;
        int row;
    };
    for (const Expected& e : {Expected{window->graphs().temp, "Chip Average Temperature", "C", 1.0, 1, 0},
                              Expected{window->graphs().fan, "Fan Speed", "%", 2.0, 1, 1},
                              Expected{window->graphs().hash, "Live Hashrate", "TH/s", 0.005, 3, 2}}) {
        SCOPED_TRACE(e.title);
        ASSERT_NE(e.graph, nullptr);
        EXPECT_EQ(e.graph->title(), e.title);
        EXPECT_EQ(e.graph->unit(), e.unit);
        EXPECT_EQ(e.graph->options().min_padding, e.min_padding);
        EXPECT_EQ(e.graph->options().scale_window, 180);
        EXPECT_EQ(e.graph->options().value_digits, e.digits);
        EXPECT_EQ(e.graph->options().canvas_height, 145);  // Comfortable's graph_height
        // Compares the widget found in the grid with the window's own pointer, so the graph that
        // is fed is also the one on display.
        auto* area = window->findChild<ScrollableFrame*>("graph_frame");
        EXPECT_EQ(grid_widget_at(area->grid(), e.row, 0), e.graph);
    }
}

TEST_F(LayoutWindow, SidebarKeepsItsWidthAndTheGraphsTakeExtraHeight) {
    auto window = open();
    window->show();
    settle(*window);
    auto* sidebar = window->findChild<QWidget*>("sidebar");
    auto* main_area = window->findChild<QWidget*>("main_area");
    auto* dashboard = window->findChild<QWidget*>("overview_dashboard");
    auto* graphs = window->findChild<QWidget*>("graph_frame");
    auto* console = window->findChild<QWidget*>("log_console");
    const int width = window->context().style.px(470);
    EXPECT_EQ(sidebar->width(), width);
    // The sizes before the resize are kept, so the checks below are about differences and need no
    // absolute heights for the graphs and the console.
    const int main_width = main_area->width();
    const int dashboard_height = dashboard->height();
    const int graphs_height = graphs->height();
    const int console_height = console->height();
    EXPECT_EQ(dashboard_height, window->context().style.px(118));

    // From 1320 x 780 the window becomes 200 narrower and 200 taller; 1120 is exactly the minimum
    // width, so the request is not clamped. The sidebar is fixed, so the main area loses all 200
    // in width. Dashboard and console keep their heights, so the graphs gain all 200.
    window->resize(1120, 980);
    settle(*window);
    EXPECT_EQ(sidebar->width(), width);
    EXPECT_EQ(main_area->width(), main_width - 200);
    EXPECT_EQ(dashboard->height(), dashboard_height);
    EXPECT_EQ(console->height(), console_height);
    EXPECT_EQ(graphs->height(), graphs_height + 200);
}

TEST_F(LayoutWindow, ASecondBuildReplacesTheTreeAndKeepsTheValues) {
    auto window = open();
    // These edits live in the context's variables, not in the widgets, which is how they can
    // outlast the tree. They also arm the autosave counted below.
    window->context().vars.deadband_var.set("3 C");
    window->context().vars.dry_run_var.set(true);
    // A QPointer turns null when its object is destroyed, so these three tell whether the old
    // widgets are really gone.
    QPointer<MetricGraph> old_graph = window->graphs().temp;
    QPointer<OrvixLogoBadge> old_badge = window->findChild<OrvixLogoBadge*>();
    QPointer<QWidget> old_card = window->findChild<Card*>("control_card");
    ASSERT_TRUE(old_graph && old_badge && old_card);
    EXPECT_EQ(scheduler_->pending(), 3u);  // the badge's tick, the event pump's and the edits' autosave

    // The old widgets must be destroyed before this returns: no event loop runs before the checks,
    // so a deleteLater() would leave the pointers set.
    window->build_ui();
    EXPECT_FALSE(old_graph);
    EXPECT_FALSE(old_badge);
    EXPECT_FALSE(old_card);
    // A tick left over from the old badge would make this four.
    EXPECT_EQ(scheduler_->pending(), 3u);  // the new badge's tick, the pump's and the autosave
    EXPECT_EQ(graph_count(*window), 3u);
    EXPECT_EQ(window->findChildren<OrvixLogoBadge*>().size(), 1);
    // The rebuilt tree needs its hidden pages filled again before the cards can be counted: ten in
    // all, matching the ten places listed in the test of tabs and cards.
    build_every_page(*window);
    EXPECT_EQ(window->findChildren<Card*>().size(), 10);
    EXPECT_EQ(window->control_tabs()->names().size(), 7u);
    auto* card = window->findChild<Card*>("control_card");
    ASSERT_NE(card, nullptr);
    // The cells are addressed by row and column, so moving a row of the control card means
    // changing these numbers. The new widgets must show the values set before the rebuild.
    EXPECT_EQ(qobject_cast<OptionMenu*>(grid_widget_at(card->grid(), 3, 1))->text(), "3 C");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(grid_widget_at(card->grid(), 15, 0))->isChecked());
    // Three seconds are enough for the autosave to fire and not return, while the badge's tick and
    // the event pump arm themselves again: three pending become two.
    scheduler_->advance(std::chrono::seconds(3));  // only the live tree's timers run
    EXPECT_EQ(scheduler_->pending(), 2u);
}

TEST_F(LayoutWindow, TheCloseButtonRunsTheCloseHandlerWhichClosesTheWindow) {
    auto window = open();
    window->show();
    window->resize(1200, 700);
    window->move(100, 90);
    // Called on a visible window, it puts the size back from 1200 x 700 to 1320 x 780 but leaves
    // the position at (100, 90) instead of returning to (24, 24).
    window->configure_window();  // shown, it keeps its place and takes the profile's size
    EXPECT_EQ(window->size(), QSize(1320, 780));
    EXPECT_EQ(window->pos(), QPoint(100, 90));
    // close() returns true only if the close event was accepted. The unique_ptr still owns the
    // window, so it can be asked about its visibility afterwards.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

TEST(GuiSmokeTest, BuildsRendersAndDestroysTheWindowWithoutATimer) {
    test::TempDir dir;
    test::ScopedLogCapture log;
    AppOptions options;
    options.notifications_enabled = true;  // the smoke test turns them off itself
    options.settings_manager = SettingsManager(dir / "config" / "config.json");
    options.secret_store = SecretStore(dir / "config" / "secrets.json");
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    options.scheduler = scheduler;
    // The window lives and dies inside this call, so what follows looks only at what it left
    // behind: the log and the scheduler.
    smoke_test_window(options);
    const std::vector<std::string> messages = log.messages();
    // Counts one message instead of comparing the whole list, so other lines may be logged during
    // the smoke test.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "application started"), 1);
    // Every timer armed while it lived went with the window.
    EXPECT_EQ(scheduler->pending(), 0u);
}

// Brings the window to its final layout first and only then asks the graphs to redraw, so that
// they paint at the size the picture shows.
void shoot(VuzizoControllerApp& window, const std::string& name) {
    window.show();
    QCoreApplication::sendPostedEvents();
    window.layout()->activate();
    for (MetricGraph* graph : {window.graphs().temp, window.graphs().fan, window.graphs().hash})
        graph->_request_redraw(true);
    test::save_screenshot(window, name);
}

// Saves one picture for each theme, then each tab, then each profile, and holds no expectations of
// its own.
TEST_F(LayoutWindow, ScreenshotsOfEveryThemeTabAndProfile) {
    for (std::string_view theme : desktop::THEME_NAMES) {
        auto window = open("{\"ui_theme\": \"" + std::string(theme) + "\"}");
        fill_window_samples(*window);
        shoot(*window, "window_theme_" + std::string(theme));
    }
    // One window serves both tab loops. The sidebar therefore stays on the last control tab in all
    // the pictures of the main tabs.
    auto window = open("{\"ui_theme\": \"Graphite\"}");
    fill_window_samples(*window);
    for (std::string_view tab : desktop::CONTROL_TAB_NAMES) {
        window->control_tabs()->set(tab);
        shoot(*window, "window_tab_" + std::string(tab));
    }
    for (std::string_view tab : desktop::MAIN_TAB_NAMES) {
        window->main_tabs()->set(tab);
        std::string name(tab);
        // Keeps spaces out of the file name: \"Live View\" is saved as window_main_Live_View.
        std::replace(name.begin(), name.end(), ' ', '_');
        shoot(*window, "window_main_" + name);
    }
    // Each pass writes a config that holds only the size, so these windows take the default theme
    // and not the Graphite set above.
    for (std::string_view size : {"Compact", "Comfortable", "Large"}) {
        auto sized = open("{\"ui_size\": \"" + std::string(size) + "\"}");
        fill_window_samples(*sized);
        shoot(*sized, "window_size_" + std::string(size));
    }
}

}  // namespace
}  // namespace quillmont::gui
