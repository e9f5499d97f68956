/*
 * Checks the layout arithmetic of the dashboard tiles: the grid cell of a tile, the tile heights
 * and paddings of each size profile, and the vertical padding that lets a strip's rows fit its
 * height. The last test feeds the profiles' own measures through strip_tile_pady(), so a changed
 * profile value can fail here as well.
 */
#include "desktop/dashboard/dashboard_tables.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

// The row is the index divided by the column count and the column is the remainder: tile 47 in 5
// columns gives row 9, column 2, both counted from 0.
TEST(DashboardTables, TilesFillRowsAndTheLastRowIsPartial) {
    EXPECT_EQ(tile_cell(10, 6), (GridCell{1, 4}));  // the strip's Watchdog tile
    EXPECT_EQ(tile_cell(47, 5), (GridCell{9, 2}));  // 9 full rows and 3 tiles in the 10th
    EXPECT_EQ(tile_cell(45, 5), (GridCell{9, 0}));
    EXPECT_EQ(tile_cell(44, 5), (GridCell{8, 4}));
    EXPECT_EQ(tile_cell(47, 4), (GridCell{11, 3}));  // exactly 12 rows
    EXPECT_EQ(tile_cell(0, 1), (GridCell{0, 0}));
    // Zero columns would mean a division by zero, so the call has to throw instead.
    EXPECT_THROW(tile_cell(0, 0), std::invalid_argument);
}

struct ShapeCase {
    const char* profile;
    int overview_height;
    int detail_height;
    int detail_columns;
};

TEST(DashboardTables, SpacingGivesTheTileHeightsOfEachProfile) {
    for (const ShapeCase& c :
         {ShapeCase{"Compact", 50, 64, 5}, ShapeCase{"Comfortable", 58, 72, 4}, ShapeCase{"Large", 64, 78, 4}}) {
        const SizeProfile& p = resolve_ui_size_profile(c.profile);
        // The second argument chooses between the overview strip (true) and the detail grid
        // (false), whose tiles are 14 higher in all three profiles.
        const TileSpacing strip = tile_spacing(p, true);
        const TileSpacing grid = tile_spacing(p, false);
        EXPECT_EQ(strip.tile_height, c.overview_height) << c.profile;
        EXPECT_EQ(grid.tile_height, c.detail_height) << c.profile;
        EXPECT_EQ(strip.tile_pad, p.tile_pad);
        EXPECT_EQ(grid.tile_pad, p.tile_pad);
        EXPECT_EQ(p.detail_dashboard_columns, c.detail_columns);
        EXPECT_EQ(p.overview_dashboard_columns, 6);
    }
    const TileSpacing strip = tile_spacing(resolve_ui_size_profile("Compact"), true);
    EXPECT_EQ(strip.text_padx, 10);
    EXPECT_EQ(strip.caption_pady, (std::pair{5, 0}));
    EXPECT_EQ(strip.value_pady, (std::pair{0, 5}));
    const TileSpacing grid = tile_spacing(resolve_ui_size_profile("Compact"), false);
    EXPECT_EQ(grid.text_padx, 12);
    EXPECT_EQ(grid.caption_pady, (std::pair{8, 1}));
    EXPECT_EQ(grid.value_pady, (std::pair{0, 8}));
}

TEST(DashboardTables, AStripsRowsComeCloserOnlyWhereTheyWouldNotFitItsHeight) {
    // The expected padding is half of what a row has left beyond its tile, rounded down and held
    // between 0 and the wanted padding. For 138 and two rows of 58, a row has 69, which leaves 11
    // and so a padding of 5.
    struct Case {
        const char* why;
        int strip, rows, tile, pad, expected;
    };
    const std::vector<Case> cases{
        {"Compact at 0.88: 104 holds 2 x (44 + 2 x 4)", 104, 2, 44, 4, 4},
        {"Comfortable: 138 is 2 short of 2 x (58 + 2 x 6)", 138, 2, 58, 6, 5},
        {"Large at 1.12: 170 for 2 x (72 + 2 x 8)", 170, 2, 72, 8, 6},
        {"room to spare keeps the padding", 300, 2, 58, 6, 6},
        {"no room at all", 100, 2, 58, 6, 0},
        {"one row", 60, 1, 50, 4, 4},
        {"no rows", 60, 0, 50, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int pady = strip_tile_pady(c.strip, c.rows, c.tile, c.pad);
        EXPECT_EQ(pady, c.expected);
        // At padding 0 the tiles alone may exceed the strip, as two of 58 do in 100, so the fit is
        // checked only for a positive padding.
        if (c.rows > 0 && pady > 0) {
            EXPECT_LE(c.rows * (c.tile + 2 * pady), c.strip);
        }
    }
    // Every profile's own strip: two rows whole at its scale.
    for (const auto& [name, p] : UI_SIZE_PROFILES) {
        SCOPED_TRACE(name);
        // Strip, tile and padding are each rounded to whole pixels on their own, so rows that fit
        // before scaling may miss by a pixel or so afterwards.
        const auto px = [&p](double units) { return static_cast<int>(std::nearbyint(units * p.widget_scale)); };
        const int tile = px(p.tile_min_height);
        const int pady = strip_tile_pady(px(p.overview_dashboard_height), 2, tile, px(p.tile_pad));
        EXPECT_LE(2 * (tile + 2 * pady), px(p.overview_dashboard_height));
        EXPECT_GE(pady, 4);
    }
}

}  // namespace
}  // namespace quillmont::desktop
