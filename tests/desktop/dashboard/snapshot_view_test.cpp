/*
 * Checks how snapshot_view turns one JSON snapshot into what the dashboard shows: groups of tile
 * texts, the optional identity, autotune and watchdog readouts, the pool list and the points for
 * the graphs. The tests start from a full payload or from a bare one with just the required keys,
 * change a little, and look the resulting tiles up by key. Missing readings become default texts,
 * whereas a missing required key or a value of the wrong kind makes the whole call throw. Each
 * test builds its own payload, so they do not depend on one another.
 */
#include "desktop/dashboard/snapshot_view.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/snapshot_payload.hpp"

namespace quillmont::desktop {
namespace {

// The tile writes in application order, groups joined.
test::TileList all_tiles(const SnapshotView& view) {
    test::TileList out;
    const auto add = [&](const TileTexts& tiles) {
        for (const TileText& tile : tiles) out.emplace_back(std::string(tile_key(tile.tile)), tile.text);
    };
    // The full-snapshot test compares this sequence as a whole, so the order of these calls
    // matters: the session group belongs between the readings and the tuning tiles, and adds
    // nothing when it is absent.
    add(view.state_tiles);
    add(view.telemetry_tiles);
    add(view.reading_tiles);
    if (view.session_tiles) add(*view.session_tiles);
    add(view.tuning_tiles);
    add(view.trend_tiles);
    return out;
}

// Returns the text of the first tile with that key. The marker for a missing tile differs from
// "--", so a test can tell a tile that was left alone from one written with its default.
std::string tile_of(const SnapshotView& view, std::string_view key) {
    for (const auto& [name, text] : all_tiles(view))
        if (name == key) return text;
    return "<not written>";
}

// Only the required keys, with empty maps.
Json bare_snapshot() {
    // The device, autotune, watchdog, session and poll_count keys are left out on purpose, which
    // lets a test see what each of them defaults to.
    return {{"stats", Json::object()},         {"decision", Json::object()},
            {"connection_state", "Connected"}, {"controller_state", "Starting"},
            {"last_fan_command", "None"},      {"last_update_time", "2026-12-18 14:32:07"}};
}

SnapshotView with_stats(const Json& stats) {
    Json payload = bare_snapshot();
    // Replaces the empty stats map, so the row's fields are the only readings in the snapshot.
    payload["stats"] = stats;
    return snapshot_view(payload);
}

TEST(SnapshotView, AFullSnapshotGivesEveryTileInTheOrderOfWriting) {
    const SnapshotView view = snapshot_view(test::full_snapshot());
    EXPECT_EQ(all_tiles(view), test::full_snapshot_tiles());
    EXPECT_EQ(view.connection_state, "Connected");
    ASSERT_TRUE(view.identity);
    EXPECT_EQ(view.identity->device, "Vuzizo Nano 3S");
    ASSERT_TRUE(view.autotune);
    EXPECT_EQ(view.autotune->best, "440 MHz @ 80 C");
    EXPECT_EQ(view.autotune->status, "Complete (12/12): best 440 MHz");
    ASSERT_TRUE(view.watchdog);
    EXPECT_EQ(view.watchdog->status, "Nominal: Safety watchdog nominal");
    EXPECT_EQ(view.live_frequency, 500);
    EXPECT_EQ(view.frequency_profile, "500,500,500,500");
    // The pool list is handed through unchanged, not turned into text.
    EXPECT_EQ(view.pools, test::full_snapshot().at("stats").at("pools"));
    EXPECT_EQ(view.values.live_fan, 45);
    EXPECT_EQ(view.temperature_point, 61.5);
    EXPECT_EQ(view.fan_point, 45.0);
    EXPECT_EQ(view.hashrate_point, 6.123);
}

TEST(SnapshotView, ABareSnapshotShowsTheDefaults) {
    const SnapshotView view = snapshot_view(bare_snapshot());
    for (const auto& [key, text] : all_tiles(view)) {
        // These four tiles show strings that the bare payload itself supplies, so no default
        // applies to them.
        if (key == "connection" || key == "controller" || key == "last_command" || key == "last_update") continue;
        const std::string expected = key == "poll_count" ? "0" : key == "tuning_confidence" ? "No autotune yet" : "--";
        EXPECT_EQ(text, expected) << key;
    }
    EXPECT_EQ(tile_of(view, "last_command"), "None");
    // No autotune map: the decision's profile (here none) is the tile's only writer.
    EXPECT_EQ(tile_of(view, "best_autotune"), "--");
    EXPECT_FALSE(view.identity);
    EXPECT_FALSE(view.autotune);
    EXPECT_FALSE(view.watchdog);
    ASSERT_TRUE(view.session_tiles);  // an absent session is an empty one
    EXPECT_EQ(view.session_tiles->size(), 4u);
    EXPECT_EQ(view.pools, Json::array());
    // The live frequency is a Json value and not an optional, so a missing reading is a JSON null
    // here.
    EXPECT_TRUE(view.live_frequency.is_null());
    EXPECT_FALSE(view.values.live_fan);
    EXPECT_FALSE(view.temperature_point);
    EXPECT_FALSE(view.fan_point);
    EXPECT_FALSE(view.hashrate_point);
}

// The shown hashrate is the first nonzero value among display, live and hashrate_ths; the stable
// one is the average when nonzero, else hashrate_ths. With display 0.0, live absent and
// hashrate_ths 5.9, both tiles read "5.900 TH/s". When the reported values are all zero the result
// is "0.000 TH/s" with a point at 0.0, which stays distinct from nothing reported: "--" and no
// point.
TEST(SnapshotView, HashratesFallBackFromDisplayToLiveToStable) {
    struct Case {
        const char* name;
        Json stats;
        const char* hashrate;
        std::optional<double> point;
        const char* stable;
    };
    const Case cases[] = {
        {"display zero, live absent",
         {{"display_hashrate_ths", 0.0}, {"hashrate_ths", 5.9}},
         "5.900 TH/s",
         5.9,
         "5.900 TH/s"},
        {"display set", {{"display_hashrate_ths", 6.2}, {"hashrate_ths", 5.9}}, "6.200 TH/s", 6.2, "5.900 TH/s"},
        {"average set",
         {{"display_hashrate_ths", 6.2}, {"hashrate_ths", 5.9}, {"hashrate_average_ths", 6.01}},
         "6.200 TH/s",
         6.2,
         "6.010 TH/s"},
        {"average zero", {{"hashrate_ths", 5.9}, {"hashrate_average_ths", 0}}, "5.900 TH/s", 5.9, "5.900 TH/s"},
        {"display absent, live set",
         {{"hashrate_live_ths", 6.05}, {"hashrate_ths", 5.9}},
         "6.050 TH/s",
         6.05,
         "5.900 TH/s"},
        {"display and live zero",
         {{"display_hashrate_ths", 0}, {"hashrate_live_ths", 0.0}, {"hashrate_ths", 5.9}},
         "5.900 TH/s",
         5.9,
         "5.900 TH/s"},
        {"nothing reported", Json::object(), "--", std::nullopt, "--"},
        {"only zeros", {{"hashrate_live_ths", 0}, {"hashrate_ths", 0}}, "0.000 TH/s", 0.0, "0.000 TH/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapshotView view = with_stats(c.stats);
        EXPECT_EQ(tile_of(view, "hashrate"), c.hashrate);
        EXPECT_EQ(view.hashrate_point, c.point);
        EXPECT_EQ(tile_of(view, "hashrate_stable"), c.stable);
    }
    // Calls the derivation directly on a stats map, without a snapshot around it. The hashrate
    // field follows the displayed value, 6.05 from the live reading, and not the hashrate_ths key,
    // which ends up in stable_hashrate.
    const SnapshotValues derived = snapshot_values({{"hashrate_live_ths", 6.05}, {"hashrate_ths", 5.9}});
    EXPECT_EQ(derived.display_hashrate, 6.05);
    EXPECT_EQ(derived.stable_hashrate, 5.9);
    EXPECT_EQ(derived.hashrate, 6.05);
}

TEST(SnapshotView, TheLiveFanIsTheReportedPercentCutTowardZero) {
    struct Case {
        Json stats;
        const char* tile;
        std::optional<int> live;
        std::optional<double> point;
    };
    // The tile joins whichever of percent and RPM is reported. With 45.9 and 2310.6 it cuts both
    // and reads "45% / 2310 RPM", the live value is 45, and the graph point keeps 45.9. A percent
    // of 0 is a reading and not a gap, so it gives "0%" and a point.
    const Case cases[] = {
        {{{"fan_rpm", 2310}}, "2310 RPM", std::nullopt, std::nullopt},
        {{{"fan_percent", 45}}, "45%", 45, 45.0},
        {{{"fan_percent", 45.9}, {"fan_rpm", 2310.6}}, "45% / 2310 RPM", 45, 45.9},
        {{{"fan_percent", 0}}, "0%", 0, 0.0},
        {Json::object(), "--", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stats.dump());
        const SnapshotView view = with_stats(c.stats);
        EXPECT_EQ(tile_of(view, "fan"), c.tile);
        EXPECT_EQ(view.values.live_fan, c.live);
        EXPECT_EQ(view.fan_point, c.point);  // the value as reported, not the integer
    }
}

TEST(SnapshotView, TextTilesTakeTheirStatedDefaults) {
    struct Case {
        const char* key;
        const char* map;
        Json fields;
        const char* text;
    };
    // An empty string is not treated alike everywhere: benchmark_status shows it as it is and
    // turns only null into "--", while the confidence, best profile and frequency profile tiles
    // replace it with their default. The learned percentage keeps its fraction, 45.5 as "45.5%",
    // but the trend is rounded to two decimals, -1.234 to "-1.23".
    const Case cases[] = {
        {"learned", "decision", {{"learned_recommendation", 45}}, "45%"},
        {"learned", "decision", {{"learned_recommendation", 45.5}}, "45.5%"},
        {"benchmark_status", "decision", {{"benchmark_status", ""}}, ""},
        {"benchmark_status", "decision", {{"benchmark_status", nullptr}}, "--"},
        {"tuning_confidence", "decision", {{"autotune_confidence", ""}}, "No autotune yet"},
        {"best_autotune", "decision", {{"best_autotune_profile", ""}}, "--"},
        {"best_autotune", "decision", {{"best_autotune_profile", "500 MHz"}}, "500 MHz"},
        {"frequency_profile", "stats", {{"frequency_profile", ""}}, "--"},
        {"frequency_profile", "stats", {{"frequency_profile", "480,500"}}, "480,500"},
        {"chip_balance", "stats", {{"chip_telemetry", Json::array()}}, "--"},
        {"rail", "stats", {{"power_error_code", 7}}, "ERR 7"},
        {"trend", "decision", {{"trend_c_per_minute", -1.234}}, "-1.23 C/min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        Json payload = bare_snapshot();
        // The row's fields replace the whole map, so every other key of that map is absent in this
        // case.
        payload[c.map] = c.fields;
        EXPECT_EQ(tile_of(snapshot_view(payload), c.key), c.text);
    }
    // poll_count sits at the top level of the snapshot and not inside a map, so the table above
    // cannot express it.
    Json polled = bare_snapshot();
    polled["poll_count"] = 7;
    EXPECT_EQ(tile_of(snapshot_view(polled), "poll_count"), "7");
}

TEST(SnapshotView, TheAutotuneReadOutAloneWritesTheBestProfileWhenItHasOne) {
    Json payload = test::full_snapshot();
    // With autotune data present, the readout's own best text fills this place, so no tile is
    // written; a tile as well would give the same place two competing texts.
    EXPECT_EQ(tile_of(snapshot_view(payload), "best_autotune"), "<not written>");
    payload["autotune"] = Json::object();  // no autotune data: the decision's profile shows
    SnapshotView view = snapshot_view(payload);
    EXPECT_FALSE(view.autotune);
    EXPECT_EQ(tile_of(view, "best_autotune"), "500 MHz profile");
    // Written in its place in the table: between "best_benchmark" and "tuning_confidence".
    const test::TileList tiles = all_tiles(view);
    const auto at =
        std::find(tiles.begin(), tiles.end(), std::pair<std::string, std::string>{"best_autotune", "500 MHz profile"});
    // Has to stop the test on a miss, since the neighbours of the end iterator must not be read
    // below.
    ASSERT_NE(at, tiles.end());
    EXPECT_EQ((at - 1)->first, "best_benchmark");
    EXPECT_EQ((at + 1)->first, "tuning_confidence");
    // An absent autotune key must behave like the empty map tested above.
    payload.erase("autotune");
    EXPECT_EQ(tile_of(snapshot_view(payload), "best_autotune"), "500 MHz profile");
}

// The session is treated more leniently than the other maps: a string, array or number gives no
// session tiles, yet the rest of the snapshot is still shown. Null counts as an empty session,
// whose tiles are written with their defaults.
TEST(SnapshotView, ASessionThatIsNoMapLeavesItsTilesAlone) {
    Json payload = bare_snapshot();
    for (const Json& session : {Json("broken"), Json::array({1, 2}), Json(3)}) {
        payload["session"] = session;
        EXPECT_FALSE(snapshot_view(payload).session_tiles) << session.dump();
    }
    payload["session"] = nullptr;
    EXPECT_TRUE(snapshot_view(payload).session_tiles);
}

TEST(SnapshotView, RefusesWhatItCannotShowWhole) {
    for (const char* key :
         {"stats", "decision", "connection_state", "controller_state", "last_fan_command", "last_update_time"}) {
        // A fresh copy for each key, so that every round lacks exactly one required key and the
        // message can name it.
        Json payload = test::full_snapshot();
        payload.erase(key);
        try {
            snapshot_view(payload);
            // Reached only when nothing was thrown; without it, an accepted snapshot would pass
            // unnoticed.
            ADD_FAILURE() << "accepted a snapshot without " << key;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), std::string("snapshot lacks ") + key);
        }
        // The key was erased above, so this assignment adds it back holding null, which must be
        // refused just as a missing key is.
        payload[key] = nullptr;
        EXPECT_THROW(snapshot_view(payload), std::invalid_argument) << key;
    }
    struct Broken {
        const char* name;
        const char* map;
        const char* key;
        Json value;
        const char* message;
    };
    // Text is refused even when it looks like a number, as "45" does, and a truth value does not
    // count as 1. The value 1e12 is a number but does not fit an int, so it is rejected instead of
    // being cut to some other value. The watchdog row shows that an error in an optional readout
    // also fails the whole snapshot.
    const Broken cases[] = {
        {"fan as text", "stats", "fan_percent", "45", "fan_percent is not a number: 45"},
        {"fan as truth value", "stats", "fan_percent", true, "fan_percent is not a number: True"},
        {"fan beyond an int", "stats", "fan_percent", 1e12, "fan_percent is out of range: 1000000000000.0"},
        {"rpm as text", "stats", "fan_rpm", "fast", "not a whole number: 'fast'"},
        {"watchdog risk as text", "watchdog", "risk_score", "high", "risk_score is not a number: high"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        Json payload = test::full_snapshot();
        // Changes one value inside an otherwise complete snapshot, so the exact message checked
        // below can be traced to that value.
        payload[c.map][c.key] = c.value;
        try {
            snapshot_view(payload);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // An empty array is not taken for an empty map, not even for the optional device, autotune and
    // watchdog entries. The session is missing from this list because it tolerates such values.
    for (const char* map : {"stats", "decision", "device", "autotune", "watchdog"}) {
        Json payload = test::full_snapshot();
        payload[map] = Json::array();
        EXPECT_THROW(snapshot_view(payload), std::invalid_argument) << map;
    }
    EXPECT_THROW(snapshot_view(Json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace quillmont::desktop
