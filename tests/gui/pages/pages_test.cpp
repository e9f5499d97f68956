#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "desktop/dashboard/dashboard_vars.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/shell/appearance.hpp"
#include "desktop/shell/scheduler.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/gui_support.hpp"
#include "gui/pages/diagnostics_page.hpp"
#include "gui/pages/live_view_page.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/widgets/widgets.hpp"
#include "support/manual_scheduler.hpp"

namespace quillmont::gui {
namespace {

class Pages : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    const Style style_ = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Compact"));
    desktop::DashboardVars vars_;
};

// The strip's tiles show the variables, in the strip's order.
void expect_tiles(const QWidget& page, std::span<const desktop::Tile> tiles, const desktop::DashboardVars& vars) {
    for (const desktop::Tile tile : tiles) {
        const std::string key(desktop::tile_key(tile));
        const auto* value = page.findChild<QLabel*>(QString::fromStdString("tile_value_" + key));
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(value->text().toStdString(), vars.at(tile).get()) << key;
        const auto* caption = page.findChild<QLabel*>(QString::fromStdString("tile_caption_" + key));
        ASSERT_NE(caption, nullptr) << key;
        EXPECT_EQ(caption->text().toStdString(), desktop::tile_row(tile).caption) << key;
    }
}

TEST_F(Pages, TheLiveViewOwnsTheStripTheThreeGraphsAndTheConsole) {
    int cleared = 0;
    LiveViewPage page(nullptr, style_, vars_, clock_, scheduler_, [&] { ++cleared; });
    EXPECT_EQ(page.objectName(), "overview");
    EXPECT_EQ(page.property(ROLE_PROPERTY).toString(), ROLE_MAIN);
    vars_.at(desktop::Tile::fan).set("62%");
    expect_tiles(page, desktop::OVERVIEW_TILES, vars_);
    // Only the strip's tiles: the grid's others belong to Diagnostics.
    EXPECT_EQ(page.findChild<QLabel*>("tile_value_device"), nullptr);
    for (const char* name : {"overview_dashboard", "graph_frame", "log_console"})
        EXPECT_NE(page.findChild<QWidget*>(name), nullptr) << name;
    ASSERT_NE(page.temp_graph(), nullptr);
    EXPECT_EQ(page.temp_graph()->objectName(), "temp_graph");
    EXPECT_EQ(page.fan_graph()->objectName(), "fan_graph");
    EXPECT_EQ(page.hash_graph()->objectName(), "hash_graph");
    page.fan_graph()->add_value(40.0);
    EXPECT_EQ(page.fan_graph()->values(), std::vector<double>{40.0});
    EXPECT_TRUE(page.temp_graph()->values().empty());
    ASSERT_NE(page.log_box(), nullptr);
    EXPECT_EQ(page.log_box(), page.findChild<LogConsole*>("log_console")->box());
    QTest::mouseClick(page.findChild<QPushButton*>("log_clear"), Qt::LeftButton);
    EXPECT_EQ(cleared, 1);
}

TEST_F(Pages, DiagnosticsShowsEveryTileInTheProfilesColumns) {
    DiagnosticsPage page(nullptr, style_, vars_);
    vars_.at(desktop::Tile::watchdog_risk).set("40/100");
    expect_tiles(page, desktop::DETAIL_TILES, vars_);
    auto* details = page.findChild<ScrollableFrame*>("detail_dashboard");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->parentWidget(), &page);
    EXPECT_EQ(details->grid()->columnCount(), style_.size().detail_dashboard_columns);
}

}  // namespace
}  // namespace quillmont::gui
