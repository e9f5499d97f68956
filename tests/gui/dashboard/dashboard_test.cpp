#include "gui/dashboard/dashboard.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "desktop/dashboard/tile_table.hpp"
#include "gui/gui_support.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/grid.hpp"
#include "support/published_lists.hpp"

namespace quillmont::gui {
namespace {

using desktop::DETAIL_TILES;
using desktop::OVERVIEW_TILES;

Style style_for(std::string_view theme, std::string_view size) {
    return Style::of(desktop::resolve_theme(theme), desktop::resolve_ui_size_profile(size));
}

// Searches below the given widget only, so passing the overview or the detail frame picks between
// two tiles of the same key. The result is null when no label has that name.
QLabel* value_label(QWidget* dashboard, std::string_view key) {
    return dashboard->findChild<QLabel*>(QString::fromStdString("tile_value_" + std::string(key)));
}

// A stand-in for the main area the dashboards live in, styled as the window is.
class Host {
public:
    Host(const Style& style, int width, int height) : style_(style) {
        widget_.setObjectName("host");
        apply_style(widget_, style);
        widget_.setAutoFillBackground(true);
        layout_ = new QVBoxLayout(&widget_);
        layout_->setContentsMargins(0, 0, 0, 0);
        widget_.resize(width, height);
    }
    QWidget* widget() { return &widget_; }
    ScrollableFrame* add(std::span<const desktop::Tile> items, int columns, std::optional<int> height, bool compact,
                         desktop::DashboardVars& vars) {
        // The frame becomes a child of widget_, so the returned pointer is good only as long as
        // this Host lives.
        ScrollableFrame* frame = build_dashboard(&widget_, items, columns, height, compact, vars, style_);
        const int pad = style_.px(8);
        // The overview strip gets padding above only; the detail dashboard gets it above and
        // below.
        layout_->setContentsMargins(0, pad, 0, compact ? 0 : pad);
        // The detail frame takes the spare height with stretch 1. The compact strip has stretch 0,
        // and the empty stretch added after it takes up the rest, which keeps the strip at the
        // top.
        layout_->addWidget(frame, compact ? 0 : 1);
        if (compact) layout_->addStretch(1);
        return frame;
    }
    void show() {
        widget_.show();
        // Runs the layout requests that showing the widget has queued, so sizes read after this
        // call are the settled ones.
        QCoreApplication::processEvents();
    }

private:
    Style style_;
    QWidget widget_;
    QVBoxLayout* layout_;
};

// The expected shape of each size profile, written out here rather than read from SizeProfile, so
// that a changed profile or tile height fails the test. Heights are units, and a test turns them
// into pixels with Style::px.
struct ProfileShape {
    const char* profile;
    int overview_tile_height;  // units
    int detail_tile_height;
    int detail_columns;
};
constexpr ProfileShape PROFILE_SHAPES[] = {{"Compact", 50, 64, 5}, {"Comfortable", 58, 72, 4}, {"Large", 64, 78, 4}};

TEST(Dashboard, TilesSitInTheirRowsAndColumnsAtTheProfilesHeights) {
    const int tiles = static_cast<int>(test::dashboard_tiles().size());
    for (const ProfileShape& shape : PROFILE_SHAPES) {
        SCOPED_TRACE(shape.profile);
        // Rounds up, so a partly filled row counts: 17 tiles in 5 columns would give (17 + 4) / 5
        // = 4 rows.
        const int detail_rows = (tiles + shape.detail_columns - 1) / shape.detail_columns;
        const Style style = style_for("Graphite", shape.profile);
        const desktop::SizeProfile& p = style.size();
        desktop::DashboardVars vars;
        Host overview_host(style, 900, 300);
        ScrollableFrame* overview =
            overview_host.add(OVERVIEW_TILES, p.overview_dashboard_columns, p.overview_dashboard_height, true, vars);
        Host detail_host(style, 900, 700);
        ScrollableFrame* detail = detail_host.add(DETAIL_TILES, p.detail_dashboard_columns, std::nullopt, false, vars);
        EXPECT_EQ(p.detail_dashboard_columns, shape.detail_columns);
        EXPECT_EQ(overview->height(), style.px(p.overview_dashboard_height));

        const std::vector<std::pair<ScrollableFrame*, std::span<const desktop::Tile>>> sets{{overview, OVERVIEW_TILES},
                                                                                            {detail, DETAIL_TILES}};
        for (const auto& [frame, items] : sets) {
            // Both sets run through the same checks; the frame pointer tells which column count
            // and tile height to expect.
            const bool compact = frame == overview;
            const int columns = compact ? p.overview_dashboard_columns : p.detail_dashboard_columns;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const auto cell = desktop::tile_cell(i, columns);
                QWidget* tile = grid_widget_at(frame->grid(), cell.row, cell.column);
                const desktop::TileRow& row = desktop::tile_row(items[i]);
                ASSERT_NE(tile, nullptr) << row.key;
                EXPECT_EQ(tile->objectName().toStdString(), "tile_" + std::string(row.key));
                EXPECT_EQ(tile->height(), style.px(compact ? shape.overview_tile_height : shape.detail_tile_height));
                EXPECT_EQ(tile->findChild<QLabel*>("tile_caption_" + QString::fromUtf8(row.key.data()))->text(),
                          QString::fromUtf8(row.caption.data(), static_cast<qsizetype>(row.caption.size())));
            }
        }
        EXPECT_EQ(grid_widget_at(overview->grid(), 1, 4)->objectName(), "tile_watchdog");
        // The overview fills no more than two rows in any of these profiles, so the third must be
        // empty.
        EXPECT_EQ(grid_widget_at(overview->grid(), 2, 0), nullptr);
        // The last row holds the tiles left over by the full rows before it, and no row follows.
        const int last_row = detail_rows - 1;
        // With 17 tiles in 5 columns, last_row is 3 and 17 - 3 * 5 = 2 tiles are left: column 1 is
        // the last one filled and column 2 must be empty.
        const int in_last_row = tiles - last_row * shape.detail_columns;
        EXPECT_EQ(grid_widget_at(detail->grid(), detail_rows, 0), nullptr);
        EXPECT_NE(grid_widget_at(detail->grid(), last_row, in_last_row - 1), nullptr);
        // When the last row is full, in_last_row equals the column count and there is no free cell
        // to look at.
        if (in_last_row < shape.detail_columns) {
            EXPECT_EQ(grid_widget_at(detail->grid(), last_row, in_last_row), nullptr);
        }
    }
}

TEST(Dashboard, ColumnsShareTheWidthEqually) {
    const Style style = style_for("Graphite", "Compact");
    desktop::DashboardVars vars;
    Host host(style, 881, 200);
    ScrollableFrame* overview = host.add(OVERVIEW_TILES, 6, 118, true, vars);
    host.show();
    // Written after the first layout, so a column that grew with its content would now be wider
    // than the others.
    vars.at("last_command").set("fan 62% (adaptive target 58.0 C)");
    QCoreApplication::processEvents();
    const int first = grid_widget_at(overview->grid(), 0, 0)->width();
    // The long text may land in any column, so each one is compared with the first. One pixel of
    // difference is allowed because the width need not divide evenly by six.
    for (int c = 1; c < 6; ++c) EXPECT_NEAR(grid_widget_at(overview->grid(), 1, c)->width(), first, 1) << c;
}

TEST(Dashboard, TilesStartWithTheInitialTextsAndOneWriteChangesBothTilesOfItsKey) {
    const Style style = style_for("Graphite", "Compact");
    desktop::DashboardVars vars;
    Host host(style, 900, 700);
    ScrollableFrame* overview = host.add(OVERVIEW_TILES, 6, 118, true, vars);
    // Both dashboards are built on the same vars, which is what lets one write reach two tiles.
    ScrollableFrame* detail = host.add(DETAIL_TILES, 5, std::nullopt, false, vars);
    for (const desktop::TileRow& row : desktop::tile_rows())
        EXPECT_EQ(value_label(detail, row.key)->text().toStdString(), row.initial) << row.key;
    EXPECT_EQ(value_label(overview, "watchdog")->text(), "Nominal");
    vars.at("fan").set("62%");
    // Read straight after the write, with no events processed: the labels must follow the value at
    // once.
    EXPECT_EQ(value_label(overview, "fan")->text(), "62%");
    EXPECT_EQ(value_label(detail, "fan")->text(), "62%");
    EXPECT_EQ(value_label(detail, "chip_avg")->text(), "--");
}

// Each round builds a dashboard in another theme and size over the same vars and destroys it at
// the end of the round, as the Host goes out of scope.
TEST(Dashboard, ARebuiltDashboardShowsTheCurrentTextsAndTheOldTilesLeaveNoObserver) {
    desktop::DashboardVars vars;
    vars.at("connection").set("Connected");
    vars.at("hashrate").set("2.41 TH/s");
    // The text the next build must show: 2.41 TH/s in the first round, then 2.45 TH/s, which was
    // written while the first dashboard was still up.
    std::string hashrate = "2.41 TH/s";
    for (int build = 0; build < 2; ++build) {
        const Style style = style_for(build == 0 ? "Graphite" : "Copper", build == 0 ? "Compact" : "Large");
        Host host(style, 900, 700);
        ScrollableFrame* detail =
            host.add(DETAIL_TILES, style.size().detail_dashboard_columns, std::nullopt, false, vars);
        EXPECT_EQ(value_label(detail, "connection")->text(), "Connected");
        EXPECT_EQ(value_label(detail, "hashrate")->text().toStdString(), hashrate);
        EXPECT_EQ(value_label(detail, "hashrate")->font().pixelSize(), style.px(style.size().tile_value_font));
        // In the second round a count of 2 would mean that the destroyed tile of the first round
        // is still registered, and the next write would call into it.
        EXPECT_EQ(vars.at("hashrate").observer_count(), 1u);
        hashrate = "2.45 TH/s";
        vars.at("hashrate").set(hashrate);
    }
    EXPECT_EQ(vars.at("hashrate").observer_count(), 0u);
    // The value belongs to the vars, so it stays after the last tile that showed it has gone.
    EXPECT_EQ(vars.at("hashrate").get(), "2.45 TH/s");
}

TEST(Dashboard, ALongValueWrapsInsideItsTileInsteadOfWideningTheColumn) {
    const Style style = style_for("Graphite", "Comfortable");
    desktop::DashboardVars vars;
    Host host(style, 1100, 700);
    ScrollableFrame* detail = host.add(DETAIL_TILES, 4, std::nullopt, false, vars);
    host.show();
    // The cast gives access to shown_lines() and elided(), which tell what is painted; text() on a
    // plain QLabel would not show how the value was wrapped or shortened.
    auto* value = dynamic_cast<FittedLabel*>(value_label(detail, "last_command"));
    ASSERT_NE(value, nullptr);
    QWidget* tile = detail->findChild<QWidget*>("tile_last_command");
    // Taken before the write, to be compared once the value has wrapped onto two lines.
    const int height = tile->height();
    vars.at("last_command").set("frequency 432 MHz applied to every chip");
    QCoreApplication::processEvents();
    ASSERT_EQ(value->shown_lines().size(), 2u);
    EXPECT_FALSE(value->elided());
    const QFontMetrics metrics(value->font());
    for (const QString& line : value->shown_lines())
        EXPECT_LE(metrics.horizontalAdvance(line), style.px(style.size().tile_wrap)) << line.toStdString();
    EXPECT_EQ(tile->height(), height);
    // The tooltip is for shortened values; this one is wrapped but complete, so there must be
    // none.
    EXPECT_TRUE(tile->toolTip().isEmpty());
    const int first = grid_widget_at(detail->grid(), 0, 0)->width();
    EXPECT_NEAR(grid_widget_at(detail->grid(), 0, 3)->width(), first, 1);
}

// The longest texts the tiles meet: a clock command, the watchdog's emergency, an outage.
const std::vector<std::pair<const char*, const char*>>& long_values() {
    // Built once and kept for the whole run, so the returned reference stays valid. Short texts
    // stand among the long ones, so tiles of both kinds are measured side by side.
    static const std::vector<std::pair<const char*, const char*>> values{
        {"last_command", "Set base frequency to 432 MHz"},
        {"watchdog", "Emergency: TMax 93.4 C reached emergency threshold | missed 3, fails 2"},
        {"controller", "could not communicate with 127.0.0.1:4029: Connection refused"},
        {"connection", "Offline"},
        {"device", "Vuzizo Nano 3S (Quillmont OS 2.4.1-rc3, board K230-NANO3S-REV-B)"},
        {"trend", "+0.4 C/min"},
    };
    return values;
}

TEST(Dashboard, TheLongestTextsLeaveEveryTileAtItsHeightShortenedWithTheWholeTextAsTooltip) {
    for (const ProfileShape& shape : PROFILE_SHAPES) {
        SCOPED_TRACE(shape.profile);
        const Style style = style_for("Graphite", shape.profile);
        const desktop::SizeProfile& p = style.size();
        desktop::DashboardVars vars;
        // Only the sidebar is taken off the window's width here, not the gutter and tab padding
        // that main_area_width also subtracts.
        const int width = desktop::parse_geometry_size(p.geometry).width - style.px(p.sidebar_width);
        // Host::add puts 8 of these 16 extra units above the strip, which leaves the rest free
        // below it.
        Host overview_host(style, width, style.px(p.overview_dashboard_height) + style.px(16));
        ScrollableFrame* overview =
            overview_host.add(OVERVIEW_TILES, p.overview_dashboard_columns, p.overview_dashboard_height, true, vars);
        Host detail_host(style, width, 900);
        ScrollableFrame* detail = detail_host.add(DETAIL_TILES, p.detail_dashboard_columns, std::nullopt, false, vars);
        overview_host.show();
        detail_host.show();
        for (const auto& [key, text] : long_values()) vars.at(key).set(text);
        QCoreApplication::processEvents();

        for (ScrollableFrame* frame : {overview, detail}) {
            const bool compact = frame == overview;
            // One branch is made a span by hand so that both branches of the conditional have a
            // common type.
            const std::span<const desktop::Tile> items =
                compact ? std::span<const desktop::Tile>(OVERVIEW_TILES) : DETAIL_TILES;
            for (const desktop::Tile item : items) {
                const std::string key(desktop::tile_key(item));
                SCOPED_TRACE(key + (compact ? " (overview)" : " (detail)"));
                QWidget* tile = frame->findChild<QWidget*>(QString::fromStdString("tile_" + key));
                auto* value = dynamic_cast<FittedLabel*>(value_label(frame, key));
                ASSERT_TRUE(tile != nullptr && value != nullptr);
                EXPECT_EQ(tile->height(), style.px(compact ? shape.overview_tile_height : shape.detail_tile_height));
                const QString whole = QString::fromStdString(vars.at(key).get());
                // text() must keep the whole value even when the tile paints a shortened one;
                // shown_lines() holds what is painted.
                EXPECT_EQ(value->text(), whole);
                const QFontMetrics metrics(value->font());
                const int lines = static_cast<int>(value->shown_lines().size());
                EXPECT_LE(lines, value->line_capacity());
                // The painted lines lie inside the tile, none cut at its bottom.
                const int last_line_bottom =
                    value->y() + value->contentsRect().top() + (lines - 1) * metrics.lineSpacing() + metrics.height();
                // The last line adds its own height, not a full line spacing. For a label at y 20
                // with no inner margin, spacing 16, height 15 and two lines, the bottom is 20 + 16
                // + 15 = 51, which may not exceed the tile's height.
                EXPECT_LE(last_line_bottom, tile->height());
                for (const QString& line : value->shown_lines())
                    EXPECT_LE(metrics.horizontalAdvance(line), value->line_width()) << line.toStdString();
                // A value may be shortened only once every line the tile has room for is used. It
                // then ends in an ellipsis, U+2026, and the tooltip carries the full text.
                if (value->elided()) {
                    EXPECT_EQ(lines, value->line_capacity());
                    EXPECT_TRUE(value->shown_lines().back().endsWith(QChar(0x2026)));
                    EXPECT_EQ(tile->toolTip(), whole);
                } else {
                    EXPECT_TRUE(tile->toolTip().isEmpty());
                }
            }
            // Nothing pushes a row out of the strip: every tile stays inside the panel's view,
            // which has nothing more to scroll to.
            if (compact) {
                // This tells something only because the host has been shown: in a hidden window no
                // scroll bar counts as visible.
                EXPECT_FALSE(frame->verticalScrollBar()->isVisible());
                EXPECT_LE(frame->content()->height(), frame->viewport()->height());
                // Direct children only, because the labels inside a tile have positions relative
                // to that tile and not to the panel.
                for (QWidget* tile : frame->content()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    EXPECT_LE(tile->geometry().bottom(), frame->viewport()->height())
                        << tile->objectName().toStdString();
            }
        }
        // These three never fit a tile of any profile: each shows shortened, tooltip whole.
        for (const char* key : {"watchdog", "controller", "device"}) {
            auto* value = dynamic_cast<FittedLabel*>(value_label(detail, key));
            EXPECT_TRUE(value->elided()) << key;
            EXPECT_EQ(detail->findChild<QWidget*>(QString("tile_") + key)->toolTip().toStdString(), vars.at(key).get());
        }
        test::save_screenshot(*overview_host.widget(), std::string("dashboard-overview-long-texts-") + shape.profile);
        test::save_screenshot(*detail_host.widget(), std::string("dashboard-detail-long-texts-") + shape.profile);

        // A short text again: whole, no tooltip.
        vars.at("watchdog").set("Nominal: Safety watchdog nominal");
        // The checks below follow without processing events, so the label and the tooltip must
        // both drop their shortened state on the write itself.
        vars.at("watchdog").set("OK");
        EXPECT_FALSE(dynamic_cast<FittedLabel*>(value_label(overview, "watchdog"))->elided());
        EXPECT_TRUE(overview->findChild<QWidget*>("tile_watchdog")->toolTip().isEmpty());
    }
}

// What a running miner shows, to look at the tiles with realistic texts.
void fill_sample_values(desktop::DashboardVars& vars) {
    for (const test::PublishedTile& tile : test::dashboard_tiles()) vars.at(tile.key).set(std::string(tile.sample));
}

// The main area beside the sidebar, as the window lays it out.
int main_area_width(const Style& style) {
    const desktop::SizeProfile& p = style.size();
    const int window = desktop::parse_geometry_size(p.geometry).width;
    // The padding counts twice, once for each side. At a scale of 1, a window of 1200 with a
    // sidebar of 300, a gutter of 10 and a padding of 5 leaves 1200 - 300 - 10 - 10 = 880.
    return window - style.px(p.sidebar_width) - style.px(p.sidebar_left_gutter) - 2 * style.px(p.sidebar_tab_pad);
}

void screenshot_dashboards(std::string_view theme, std::string_view size, bool sample) {
    const Style style = style_for(theme, size);
    const desktop::SizeProfile& p = style.size();
    desktop::DashboardVars vars;
    // Filled before the dashboards are built, so the tiles start with these texts; without samples
    // they show their initial ones.
    if (sample) fill_sample_values(vars);
    const int width = main_area_width(style);
    // Gives names such as Graphite-Compact and Graphite-Compact-initial. Without the suffix the
    // two picture sets of that theme and size would share their names.
    const std::string name = std::string(theme) + "-" + std::string(size) + (sample ? "" : "-initial");

    Host overview(style, width, style.px(p.overview_dashboard_height) + style.px(16));
    overview.add(OVERVIEW_TILES, p.overview_dashboard_columns, p.overview_dashboard_height, true, vars);
    overview.show();
    test::save_screenshot(*overview.widget(), "dashboard-overview-" + name);

    Host detail(style, width, desktop::parse_geometry_size(p.geometry).height - 120);
    detail.add(DETAIL_TILES, p.detail_dashboard_columns, std::nullopt, false, vars);
    detail.show();
    test::save_screenshot(*detail.widget(), "dashboard-detail-" + name);
}

// Expects nothing and only saves pictures to look at. Themes are varied at one size and sizes in
// one theme, which avoids a picture of every combination.
TEST(DashboardScreenshots, EveryThemeInCompactAndEveryProfileInGraphite) {
    for (std::string_view theme : desktop::THEME_NAMES) screenshot_dashboards(theme, "Compact", true);
    for (const auto& [size, profile] : desktop::UI_SIZE_PROFILES)
        if (size != "Compact") screenshot_dashboards("Graphite", size, true);
    // The same theme and size once more, this time with the texts the tiles have before any value
    // arrives.
    screenshot_dashboards("Graphite", "Compact", false);
}

}  // namespace
}  // namespace quillmont::gui
