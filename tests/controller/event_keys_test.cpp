/*
 * Holds the key names that readers use against the JSON maps that the writers really produce. The
 * device and autotune maps are compared as complete ordered lists, while the other maps are
 * searched for the keys that are read and may hold more. The maps are built from empty or barely
 * filled values, because a key has to be there whether or not its value is known.
 */
#include "controller/event_keys.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/device_catalog.hpp"
#include "api/records.hpp"
#include "controller/controller_event.hpp"
#include "controller/event_payloads.hpp"
#include "fleet/fleet_relay.hpp"
#include "support/published_lists.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/session_stats.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {
namespace {

// Returns the keys in the order the map stores them, so one comparison with a list checks names,
// number and order.
std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> out;
    for (const auto& item : map.items()) out.push_back(item.key());
    return out;
}

// Each key a reader takes of a map is one its writer puts there.
void expect_written(const Json& map, std::initializer_list<const char*> keys, const char* what) {
    // EXPECT goes on after a miss, so one run names each key that is lacking. Extra keys in the
    // map are not reported.
    for (const char* key : keys) EXPECT_TRUE(map.contains(key)) << what << " lacks " << key;
}

void expect_written(const Json& map, const std::vector<std::string>& keys, const char* what) {
    for (const std::string& key : keys) EXPECT_TRUE(map.contains(key)) << what << " lacks " << key;
}

TEST(EventKeys, TheServicesOwnMapsHoldExactlyTheDeclaredKeysInOrder) {
    using namespace device_keys;
    // Without an identity the payload still has to write its whole key list, so a reader never
    // depends on what the miner answered.
    EXPECT_EQ(keys_of(device_payload(identify_vuzizo_device(std::nullopt), std::nullopt)),
              (std::vector<std::string>{DISPLAY_NAME, FAMILY, CONFIDENCE, MATCHED_ALIAS, CONTROLLER_TITLE, PRODUCT,
                                        MODEL, HARDWARE_TYPE, SOFTWARE_TYPE, FIRMWARE_VERSION, BUILD_VERSION,
                                        CGMINER_VERSION, API_VERSION}));
    using namespace autotune_keys;
    EXPECT_EQ(keys_of(field_map(AutoTuneRuntime{})),
              (std::vector<std::string>{RUNNING, PHASE, autotune_keys::MESSAGE, CURRENT_INDEX, TOTAL_POINTS, BASE_MHZ,
                                        TARGET_TEMPERATURE, BEST_SUMMARY, REQUESTED_BASE_MHZ,
                                        EXPECTED_FREQUENCY_PROFILE, OBSERVED_FREQUENCY_PROFILE, LIVE_FREQUENCY_MHZ,
                                        FREQUENCY_VERIFIED, FREQUENCY_MISMATCH_COUNT, FREQUENCY_STATUS}));
}

TEST(EventKeys, TheKeysReadOfTheLowerMapsAreTheOnesTheirModulesWrite) {
    using namespace stats_keys;
    // Readers name the reading's keys by stats_keys, the names its field list writes; the
    // fields and the published keys as the tests expect them are the shared lists.
    const Json reading = field_map(MinerStats(60.0, 65.0));
    // The reading's own field map and the published payload are checked apart, because they
    // differ: the payload adds the display hashrate and leaves out the keys tested at the end of
    // this block.
    expect_written(reading, test::miner_stats_fields(), "the reading");
    const Json payload = stats_payload(MinerStats(60.0, 65.0));
    expect_written(payload, test::snapshot_stats_keys(), "the published reading");
    EXPECT_TRUE(payload.contains(DISPLAY_HASHRATE_THS));
    // These names exist among the reading's keys, but a reader of the published map must not take
    // them from it.
    for (const char* dropped : {PLL_PROFILE, RAW_RESPONSE, TIMESTAMP}) EXPECT_FALSE(payload.contains(dropped));

    using namespace decision_keys;
    expect_written(ControllerDecision{}.field_map(),
                   {LEARNED_RECOMMENDATION, TREND_C_PER_MINUTE, PREDICTED_TEMPERATURE, EFFECTIVE_TARGET_TEMPERATURE,
                    BEST_BENCHMARK_TEMPERATURE, BEST_AUTOTUNE_PROFILE, BENCHMARK_STATUS, AUTOTUNE_CONFIDENCE},
                   "the decision");
    using namespace session_keys;
    expect_written(MiningSessionMetrics(WallTime{}, 0.0).to_payload(),
                   {SESSION_ACCEPTED_SHARES, SESSION_FOUND_BLOCKS, SESSION_BEST_DIFFICULTY, MEAN_BLOCK_SECONDS},
                   "the session");
    using namespace watchdog_keys;
    expect_written(field_map(WatchdogStatus{}),
                   {STATE, watchdog_keys::MESSAGE, RISK_SCORE, MISSED_POLLS, COMMAND_FAILURES, RECOMMENDED_ACTION},
                   "the watchdog");
}

// A row is flat: values that a snapshot keeps in nested maps, such as the hashrate and the
// predicted temperature, lie beside the row's own fields. They keep the snapshot's key names,
// which is why the list draws on several key sets.
TEST(EventKeys, AFleetRowCarriesTheSnapshotsNamesForWhatItFolds) {
    FleetMinerConfig profile;
    profile.id = "rack-1";
    profile.ip = "127.0.0.1";
    // base_status gets only the profile, without a reading or a snapshot, so these keys must be in
    // the row before the miner has answered.
    const Json row = base_status(profile);
    expect_written(row,
                   {fleet_keys::ID, fleet_keys::NAME, fleet_keys::IP, fleet_keys::PORT, fleet_keys::DEVICE,
                    fleet_keys::AUTOTUNE_STATUS, event_keys::CONNECTION_STATE, event_keys::CONTROLLER_STATE,
                    event_keys::LAST_UPDATE_TIME, event_keys::LAST_FAN_COMMAND, event_keys::POLL_COUNT,
                    stats_keys::HASHRATE_THS, decision_keys::PREDICTED_TEMPERATURE},
                   "a fleet row");
}

}  // namespace
}  // namespace quillmont
