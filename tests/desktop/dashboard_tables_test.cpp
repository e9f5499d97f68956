/*
 * Checks the dashboard's fixed tables and the arithmetic of its layout. The detail items, the
 * default texts and the strip's items have to agree on keys, and shared keys on captions.
 * tile_cell turns a tile's index into a row and a column, while tile_spacing derives heights and
 * paddings from a size profile, with a flag that picks the strip or the grid.
 */
#include "desktop/dashboard_tables.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

TEST(DashboardTables, DetailItemsAndDefaultsHoldTheSameKeysAndTheStripIsASubset) {
    std::set<std::string_view> detail;
    for (const auto& item : DETAIL_DASHBOARD_ITEMS) EXPECT_TRUE(detail.insert(item.key).second) << item.key;
    std::set<std::string_view> defaults;
    for (const auto& [key, text] : DASHBOARD_VAR_DEFAULTS) EXPECT_TRUE(defaults.insert(key).second) << key;
    // Both sides are sets, so the order of the tables does not matter, but a key found in just one
    // of them fails. As the inserts above rule out repeats, 48 is also the number of entries in
    // each table.
    EXPECT_EQ(detail, defaults);
    EXPECT_EQ(detail.size(), 48u);
    for (const auto& item : OVERVIEW_DASHBOARD_ITEMS) {
        EXPECT_TRUE(detail.contains(item.key)) << item.key;
        // A key shown in both sets carries the same caption in both.
        for (const auto& d : DETAIL_DASHBOARD_ITEMS)
            if (d.key == item.key) {
                EXPECT_EQ(d.caption, item.caption);
            }
    }
}

TEST(DashboardTables, InitialTextsAreDashesButForTheStatefulTiles) {
    // Whole pairs are looked up. A listed key with a different text is not found here and then
    // fails the check for dashes.
    const std::set<std::pair<std::string_view, std::string_view>> not_dashes{
        {"connection", "Disconnected"}, {"controller", "Idle"},        {"last_command", "None"},
        {"poll_count", "0"},            {"frequency_check", "Idle"},   {"tuning_confidence", "No autotune yet"},
        {"benchmark_status", "Collecting"}, {"autotune_status", "Idle"}, {"watchdog", "Nominal"},
        {"watchdog_risk", "0/100"},     {"watchdog_action", "Monitor"},
    };
    std::size_t seen = 0;
    for (const auto& entry : DASHBOARD_VAR_DEFAULTS) {
        if (not_dashes.contains(entry)) {
            ++seen;
            continue;
        }
        EXPECT_EQ(entry.second, "--") << entry.first;
    }
    // Catches the opposite slip, a pair listed above that the defaults no longer hold: with one of
    // the 11 gone, seen would stop at 10.
    EXPECT_EQ(seen, not_dashes.size());
}

TEST(DashboardTables, TilesFillRowsAndTheLastRowIsPartial) {
    // The row is the index divided by the columns and the column is the remainder: 10 / 6 gives
    // row 1, column 4.
    EXPECT_EQ(tile_cell(10, 6), (GridCell{1, 4}));  // the strip's Watchdog tile
    EXPECT_EQ(tile_cell(47, 5), (GridCell{9, 2}));  // 9 full rows and 3 tiles in the 10th
    EXPECT_EQ(tile_cell(45, 5), (GridCell{9, 0}));
    EXPECT_EQ(tile_cell(44, 5), (GridCell{8, 4}));
    EXPECT_EQ(tile_cell(47, 4), (GridCell{11, 3}));  // exactly 12 rows
    EXPECT_EQ(tile_cell(0, 1), (GridCell{0, 0}));
    // Zero columns would mean a division by zero, so the call throws instead.
    EXPECT_THROW(tile_cell(0, 0), std::invalid_argument);
}

// What one profile should give: overview_height is compared with the strip's tile height and
// detail_height with the grid's.
struct ShapeCase {
    const char* profile;
    int overview_height;
    int detail_height;
    int detail_columns;
};

TEST(DashboardTables, SpacingGivesTheTileHeightsOfEachProfile) {
    for (const ShapeCase& c : {ShapeCase{"Compact", 50, 64, 5}, ShapeCase{"Comfortable", 58, 72, 4},
                               ShapeCase{"Large", 64, 78, 4}}) {
        const SizeProfile& p = resolve_ui_size_profile(c.profile);
        const TileSpacing strip = tile_spacing(p, true);
        const TileSpacing grid = tile_spacing(p, false);
        EXPECT_EQ(strip.tile_height, c.overview_height) << c.profile;
        EXPECT_EQ(grid.tile_height, c.detail_height) << c.profile;
        EXPECT_EQ(strip.tile_pad, p.tile_pad);
        EXPECT_EQ(grid.tile_pad, p.tile_pad);
        EXPECT_EQ(p.detail_dashboard_columns, c.detail_columns);
        // The strip has six columns in all three profiles, so ShapeCase needs no field for it.
        EXPECT_EQ(p.overview_dashboard_columns, 6);
    }
    const TileSpacing strip = tile_spacing(resolve_ui_size_profile("Compact"), true);
    EXPECT_EQ(strip.text_padx, 10);
    EXPECT_EQ(strip.caption_pady, (std::pair{5, 0}));
    EXPECT_EQ(strip.value_pady, (std::pair{0, 5}));
    const TileSpacing grid = tile_spacing(resolve_ui_size_profile("Compact"), false);
    // The grid is roomier than the strip within the same profile: 12 against 10 at the sides, and
    // 8 against 5 for the larger vertical paddings.
    EXPECT_EQ(grid.text_padx, 12);
    EXPECT_EQ(grid.caption_pady, (std::pair{8, 1}));
    EXPECT_EQ(grid.value_pady, (std::pair{0, 8}));
}

}  // namespace
}  // namespace quillmont::desktop
