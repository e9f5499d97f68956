/*
 * Checks the dashboard's tile table row by row against published lists, and then the three ways in
 * which a tile gets its text. Snapshot texts come from each row's own function, fed with a
 * SnapshotSource whose SnapshotValues have to be worked out first. Status and read-out texts come
 * from status_tiles and readout_tiles instead. The results are flattened to key and text pairs, so
 * a single comparison covers the texts, their number and their order.
 */
#include "desktop/dashboard/tile_table.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/published_lists.hpp"
#include "support/snapshot_payload.hpp"

namespace quillmont::desktop {
namespace {

// Copies the tiles, in order, into owned strings, so a failed comparison prints readable pairs and
// the result does not depend on the TileTexts, which is often a temporary here.
std::vector<std::pair<std::string, std::string>> named(const TileTexts& tiles) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TileText& tile : tiles) out.emplace_back(std::string(tile_key(tile.tile)), tile.text);
    return out;
}

TEST(TileTable, EveryTileHasOneRowWithItsKeyCaptionAndInitialTextInGridOrder) {
    const auto published = test::dashboard_tiles();
    // The size checks are fatal because the loop below indexes published by the position of the
    // row.
    ASSERT_EQ(tile_rows().size(), published.size());
    ASSERT_EQ(TILE_COUNT, published.size());
    std::set<std::string_view> keys;
    std::set<std::string_view> captions;
    for (std::size_t i = 0; i < tile_rows().size(); ++i) {
        const TileRow& row = tile_rows()[i];
        EXPECT_EQ(row.key, published[i].key) << i;
        EXPECT_EQ(row.caption, published[i].caption) << row.key;
        EXPECT_EQ(row.initial, published[i].initial) << row.key;
        // A row's position in the table is its enum value, so rows may not be reordered without
        // the enum.
        EXPECT_EQ(row.tile, static_cast<Tile>(i)) << row.key;
        // Compares addresses and not contents: tile_row has to hand back the table's own row, not
        // a copy of it.
        EXPECT_EQ(&tile_row(row.tile), &row);
        // insert reports false in second when the key is already in the set, so a repeated key
        // fails at the later row.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_EQ(tile_of_key(row.key), row.tile);
        EXPECT_EQ(DETAIL_TILES[i], row.tile);
        // Every tile has a writer: a snapshot, a status or a read-out.
        const bool written = row.from_snapshot != nullptr || row.from_status != nullptr ||
                             !std::holds_alternative<std::monostate>(row.readout);
        EXPECT_TRUE(written) << row.key;
        // Group and function go together. A row with a function but no group would be left out
        // when snapshot_tiles is asked group by group, and a row with a group but no function
        // would have nothing to call.
        EXPECT_EQ(row.group == SnapshotGroup::none, row.from_snapshot == nullptr) << row.key;
    }
    // The two "Controller" and "Watchdog" captions are each one tile's; no caption repeats.
    for (const TileRow& row : tile_rows()) captions.insert(row.caption);
    EXPECT_EQ(captions.size(), TILE_COUNT);
    EXPECT_EQ(tile_of_key("no_such_tile"), std::nullopt);
    // Text written in the manner of a caption, with capitals and a space, is not accepted as a
    // key.
    EXPECT_EQ(tile_of_key("Chip Avg"), std::nullopt);
}

TEST(TileTable, TheStripShowsGridTilesInItsOwnOrder) {
    std::vector<std::string> keys;
    for (const Tile tile : OVERVIEW_TILES) keys.emplace_back(tile_key(tile));
    EXPECT_EQ(keys, test::strip_tile_keys());
    EXPECT_EQ(tile_row(Tile::hashrate).caption, "Live Hashrate");
    EXPECT_EQ(tile_row(Tile::frequency).caption, "Live Clock");
}

TEST(TileTable, TheInitialTilesAreEveryTileWithItsInitialTextInTableOrder) {
    const TileTexts initial = initial_tiles();
    ASSERT_EQ(initial.size(), TILE_COUNT);
    for (std::size_t i = 0; i < initial.size(); ++i) {
        EXPECT_EQ(initial[i].tile, tile_rows()[i].tile);
        EXPECT_EQ(initial[i].text, tile_rows()[i].initial) << tile_rows()[i].key;
    }
}

// The recorded snapshot through every group, each row's own function.
TEST(TileTable, EachRowsSnapshotTextFromARecordedSnapshot) {
    const Json payload = test::full_snapshot();
    // The values are worked out from the stats before any tile is made, because the source takes
    // them ready for use.
    const SnapshotValues values = snapshot_values(payload.at("stats"));
    const SnapshotSource source{payload, payload.at("stats"), payload.at("decision"), payload.at("session"), values};
    std::vector<std::pair<std::string, std::string>> all;
    // The expected list follows this order of groups, so changing the order here breaks the
    // comparison even when each text is right.
    for (const SnapshotGroup group : {SnapshotGroup::state, SnapshotGroup::telemetry, SnapshotGroup::reading,
                                      SnapshotGroup::session, SnapshotGroup::tuning, SnapshotGroup::trend})
        for (auto& tile : named(snapshot_tiles(group, source))) {
            // The read-out owns this tile whenever a snapshot carries one, as this one does.
            if (tile.first != "best_autotune") all.push_back(std::move(tile));
        }
    EXPECT_EQ(all, test::full_snapshot_tiles());
    // The loop above leaves this tile out, so its row function is called directly to show that it
    // still gives a text.
    EXPECT_EQ(tile_row(Tile::best_autotune).from_snapshot(source), "500 MHz profile");
    EXPECT_TRUE(snapshot_tiles(SnapshotGroup::none, source).empty());
}

TEST(TileTable, AnEmptySnapshotGivesTheRowsFallbacks) {
    const Json empty = Json::object();
    const Json payload{{"connection_state", "Connected"},
                       {"controller_state", "Starting"},
                       {"last_fan_command", "None"},
                       {"last_update_time", "2026-12-18 14:32:07"}};
    // Stats, decision and session all share one empty object, so a lookup in any of them finds
    // nothing. Only the four top-level entries of the payload are there to be read.
    const SnapshotValues values = snapshot_values(empty);
    const SnapshotSource source{payload, empty, empty, empty, values};
    for (const TileRow& row : tile_rows()) {
        if (row.from_snapshot == nullptr) continue;
        // Called before the state group is skipped, so the functions of the state rows run on the
        // empty source too, and an exception from one of them would fail the test.
        const std::string text = row.from_snapshot(source);
        if (row.group == SnapshotGroup::state) continue;
        const std::string_view expected = row.tile == Tile::tuning_confidence ? "No autotune yet" : "--";
        EXPECT_EQ(text, expected) << row.key;
    }
    // The payload carries no count, and the tile then shows 0 where the rows checked in the loop
    // show dashes.
    EXPECT_EQ(tile_row(Tile::poll_count).from_snapshot(source), "0");
    EXPECT_EQ(tile_row(Tile::last_command).from_snapshot(source), "None");
}

TEST(TileTable, AFanThatIsNoNumberIsRefusedBeforeAnyTile) {
    // A number inside a string is refused, not parsed.
    EXPECT_THROW(snapshot_values(Json{{"fan_percent", "45"}}), std::invalid_argument);
    // 1e12 is a number, but far beyond what a 32-bit int can hold, so it is refused instead of
    // converted.
    EXPECT_THROW(snapshot_values(Json{{"fan_percent", 1e12}}), std::invalid_argument);
    // The fraction is cut off and not rounded: 45.9 gives 45, where rounding would give 46.
    EXPECT_EQ(snapshot_values(Json{{"fan_percent", 45.9}}).live_fan, 45);
}

TEST(TileTable, AStatusWritesTheStatesAndTheUpdateTime) {
    // The device entry in this status produces no tile.
    EXPECT_EQ(named(status_tiles(Json{{"connection_state", "Error"},
                                      {"controller_state", "timed out"},
                                      {"last_update_time", "2026-12-18 14:32:07"},
                                      {"device", {{"display_name", "Vuzizo Nano 3S"}}}})),
              (std::vector<std::pair<std::string, std::string>>{{"connection", "Error"},
                                                                {"controller", "timed out"},
                                                                {"last_update", "2026-12-18 14:32:07"}}));
    // Missing entries still give all three tiles, each with dashes, so the number of tiles does
    // not depend on what the status holds.
    EXPECT_EQ(named(status_tiles(Json::object())),
              (std::vector<std::pair<std::string, std::string>>{{"connection", "--"},
                                                                {"controller", "--"},
                                                                {"last_update", "--"}}));
}

TEST(TileTable, EachReadOutWritesItsOwnTiles) {
    using List = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(named(readout_tiles(IdentityReadout{"Vuzizo Nano 3S", "title"})), (List{{"device", "Vuzizo Nano 3S"}}));
    // The tiles do not come out in the order of the fields: the first field, "Complete: done", is
    // the last tile.
    EXPECT_EQ(named(readout_tiles(AutotuneReadout{"Complete: done", "440 MHz @ 80 C", "440 MHz", "Verified"})),
              (List{{"requested_frequency", "440 MHz"},
                    {"frequency_check", "Verified"},
                    {"best_autotune", "440 MHz @ 80 C"},
                    {"autotune_status", "Complete: done"}}));
    EXPECT_EQ(named(readout_tiles(WatchdogReadout{"Nominal: ok", "12/100", "Monitor"})),
              (List{{"watchdog", "Nominal: ok"}, {"watchdog_risk", "12/100"}, {"watchdog_action", "Monitor"}}));
}

}  // namespace
}  // namespace quillmont::desktop
