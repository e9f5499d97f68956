/*
 * Checks the JSON that events carry about a miner: its reading, its device and the complete
 * snapshot. stats_payload and device_payload build single parts, and snapshot_payload joins the
 * parts into one map. complete_snapshot does that joining late, for an event that so far holds
 * only its parts. Key order is compared as well as values, on nearly empty readings and on a
 * parsed reply from the test data.
 */
#include "controller/event_payloads.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/stock/stock_parser.hpp"
#include "foundation/config.hpp"
#include "support/published_lists.hpp"
#include "support/row_readings.hpp"
#include "support/test_paths.hpp"
#include "support/time_zone.hpp"

namespace quillmont {
namespace {

std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

TEST(StatsPayload, PublishesTheReadingsKeysInOrderWithoutTheRawParts) {
    MinerStats stats(61.5, 70.25);
    stats.pll_profile = "PLL";
    stats.raw_response = "raw";
    const Json map = stats_payload(stats);
    EXPECT_EQ(keys_of(map), test::snapshot_stats_keys());
    EXPECT_EQ(map["chip_temp_max"], 70.25);
    EXPECT_TRUE(map["fan_percent"].is_null());
    EXPECT_TRUE(map["display_hashrate_ths"].is_null());

    // The one computed value, after the rates it is computed from have been read.
    stats.hashrate_ths = 6.0;
    stats.hashrate_live_ths = 6.4;
    // With both rates present the live one, 6.4, is shown and not 6.0. The earlier map is a value
    // of its own and keeps the nearly empty reading, whose chip and pool lists are empty arrays,
    // not null.
    EXPECT_EQ(stats_payload(stats)["display_hashrate_ths"], 6.4);
    EXPECT_EQ(map["chip_telemetry"], Json::array());
    EXPECT_EQ(map["pools"], Json::array());
}

TEST(StatsPayload, HoldsTheReadingsFieldsAsTheirFieldMapHasThem) {
    // A real reply, with chips, pools and most figures present: the published map is the
    // reading's field map without the PLL table, the raw reply and the time, plus the
    // display hashrate, value for value.
    MinerStats stats =
        stock_parser::parse_stats(test::read_text(std::string(QUILLMONT_TEST_DATA_DIR) + "/nano3s-stats.json"));
    // Stops the test if the reply has no chips, since the comparison below would then pass without
    // having compared a single chip row.
    ASSERT_FALSE(stats.chip_telemetry.empty());
    // Gives the table a text, so that leaving it out is tested on a reading that has one.
    stats.pll_profile = "PLL";
    const Json published = stats_payload(stats);
    Json expected = field_map(stats);
    // Both sides are brought to the same keys before they are compared: the unpublished ones come
    // off the field map, and the computed one comes off a copy of the payload and is checked alone
    // afterwards.
    for (const char* left_out : {"pll_profile", "raw_response", "timestamp"}) expected.erase(left_out);
    Json without_display = published;
    without_display.erase("display_hashrate_ths");
    EXPECT_EQ(without_display, expected);
    EXPECT_EQ(published["display_hashrate_ths"], optional_json(stats.display_hashrate_ths()));
}

// Only a few values are set, so the rows show both cases: a set figure is written as it is, and an
// unset one keeps its key with null. A reader can therefore index a row without first testing for
// the key.
TEST(StatsPayload, ChipAndPoolRowsKeepEveryKeyWithNullForMissingValues) {
    MinerStats stats(60.0, 65.0);
    ChipTelemetry chip(1, 0, 3);
    chip.set_frequency_mhz = 432;
    stats.chip_telemetry = {chip};
    PoolInfo pool(0);
    pool.url = "stratum+tcp://pool.example:3333";
    stats.pools = {pool};
    const Json map = stats_payload(stats);
    const Json& row = map["chip_telemetry"].at(0);
    EXPECT_EQ(keys_of(row), test::chip_telemetry_fields());
    EXPECT_TRUE(row["temperature_c"].is_null());
    EXPECT_EQ(row["set_frequency_mhz"], 432);
    const Json& pool_row = map["pools"].at(0);
    EXPECT_EQ(keys_of(pool_row), test::pool_info_fields());
    EXPECT_EQ(pool_row["url"], "stratum+tcp://pool.example:3333");
    EXPECT_TRUE(pool_row["accepted"].is_null());
    EXPECT_TRUE(pool_row.contains("current_block_height"));
}

// The first five keys describe the match and the other eight come from the identity, which is why
// the test without an identity starts its null checks at index 5.
const std::vector<std::string> DEVICE_KEYS = {
    "display_name",  "family",        "confidence",       "matched_alias", "controller_title", "product",    "model",
    "hardware_type", "software_type", "firmware_version", "build_version", "cgminer_version",  "api_version"};

// The readings a completed snapshot is checked on: a real reply with chips and pools, and
// every kind of reading a row tells apart.
std::vector<MinerStats> snapshot_readings() {
    std::vector<MinerStats> out = test::row_readings();
    out.push_back(
        stock_parser::parse_stats(test::read_text(std::string(QUILLMONT_TEST_DATA_DIR) + "/nano3s-stats.json")));
    return out;
}

TEST(CompleteSnapshot, BuildsTheFullMapFromThePartsAndDropsThem) {
    ControllerDecision decision;
    decision.state = "Adaptive";
    decision.trend_c_per_minute = -0.2;
    decision.predicted_temperature = 70.0;
    for (const MinerStats& stats : snapshot_readings()) {
        // Designated initializers have to follow the order in which the members are declared, so
        // reordering SnapshotParts breaks this list.
        const SnapshotParts parts{.device_match = {"Nano 3S", "nano", "exact", std::nullopt},
                                  .identity = MinerIdentity{},
                                  .last_fan_command = "None",
                                  .last_update_time = "2026-12-19 12:00:00",
                                  .stats = stats,
                                  .power_guard_enabled = false,
                                  .power_guard_frequency_cap_mhz = std::nullopt,
                                  .power_guard_last_reason = "cooling",
                                  .session = MiningSessionMetrics(WallTime{}, 5.0),
                                  .poll_count = 3,
                                  .decision = decision,
                                  .autotune = AutoTuneRuntime{},
                                  .watchdog = WatchdogStatus{}};
        const Json full = snapshot_payload(parts);
        EXPECT_EQ(keys_of(full),
                  (std::vector<std::string>{"device", "connection_state", "controller_state", "last_fan_command",
                                            "last_update_time", "stats", "power_guard", "session", "poll_count",
                                            "decision", "autotune", "watchdog"}));
        EXPECT_EQ(full["stats"], stats_payload(stats));
        // The parts hold no controller state of their own; it is taken from the decision's state.
        EXPECT_EQ(full["controller_state"], "Adaptive");

        // The parts sit behind a shared pointer to const, so completing the event can't change
        // them. The result keeps the name, carries the same payload as the direct call and has no
        // pointer left, so completing it again would pass it through unchanged.
        ControllerEvent deferred{"snapshot"};
        deferred.deferred = std::make_shared<const SnapshotParts>(parts);
        const ControllerEvent complete = complete_snapshot(deferred);
        EXPECT_EQ(complete.name, "snapshot");
        EXPECT_EQ(complete.payload, full);
        EXPECT_EQ(complete.deferred, nullptr);
    }

    // Events without deferred parts pass as they are, whatever their payload.
    const ControllerEvent plain{"snapshot", Json{{"stats", {{"chip_temp_max", 1.0}}}}};
    EXPECT_EQ(complete_snapshot(plain).payload, plain.payload);
    const ControllerEvent status{"status", Json{{"connection_state", "Offline"}}};
    EXPECT_EQ(complete_snapshot(status).payload, status.payload);
}

TEST(DevicePayload, WithoutIdentityNamesNoMinerAndLeavesTheIdentityNull) {
    const Json map = device_payload(identify_vuzizo_device(std::nullopt), std::nullopt);
    EXPECT_EQ(keys_of(map), DEVICE_KEYS);
    EXPECT_EQ(map["display_name"], "Vuzizo Miner");
    EXPECT_EQ(map["family"], "Vuzizo");
    EXPECT_EQ(map["confidence"], "unknown");
    EXPECT_TRUE(map["matched_alias"].is_null());
    // With no device known the title is the application's name; with an identity it is formatted
    // from the match, as the next test checks.
    EXPECT_EQ(map["controller_title"], APP_NAME);
    for (std::size_t i = 5; i < DEVICE_KEYS.size(); ++i) EXPECT_TRUE(map[DEVICE_KEYS[i]].is_null()) << DEVICE_KEYS[i];
}

TEST(DevicePayload, IdentityTextsButNotItsPrivateParts) {
    MinerIdentity identity;
    identity.product = "Vuzizo Nano3s";
    identity.model = "Nano3s";
    identity.firmware_version = "25021401_56abae7";
    identity.api_version = "3.7";
    identity.dna = "02010000dc04db98";
    identity.mac = "00:11:22:33:44:55";
    identity.raw_response = "VERSION,PROD=Vuzizo Nano3s";
    const VuzizoDeviceMatch match = identify_vuzizo_device(identity);
    const Json map = device_payload(match, identity);
    EXPECT_EQ(keys_of(map), DEVICE_KEYS);
    EXPECT_EQ(map["display_name"], match.display_name);
    EXPECT_EQ(map["controller_title"], format_controller_title(match));
    EXPECT_EQ(map["product"], "Vuzizo Nano3s");
    EXPECT_EQ(map["firmware_version"], "25021401_56abae7");
    EXPECT_EQ(map["api_version"], "3.7");
    EXPECT_TRUE(map["hardware_type"].is_null());
    // The key list already rules out a field for this value. Searching the whole text also catches
    // it inside another field.
    EXPECT_EQ(map.dump().find("02010000dc04db98"), std::string::npos);
}

TEST(UpdateTime, LocalTimeToTheSecond) {
    // Zone strings in this form count westward, so the minus puts the zone 5:30 ahead of UTC, and
    // 13:28:12 UTC becomes 18:58:12. The .75 is cut off; rounding would have given 13 seconds.
    test::ScopedTimeZone zone("QMT-05:30");
    EXPECT_EQ(format_update_time(from_epoch_seconds(1775395692.75)), "2026-04-05 18:58:12");
}

}  // namespace
}  // namespace quillmont
