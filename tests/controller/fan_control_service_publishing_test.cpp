/*
 * Checks the events a poll puts on the queue: which ones appear, in what order, with which keys,
 * and that they stay as they were published. A poll that connects publishes the identity and then
 * a snapshot, later good polls a snapshot each, and a failed query a status. The tests run polls
 * first and drain the queue afterwards, comparing payloads with values built from the same helpers
 * or from the service's state. For a fleet child the snapshot travels unfinished and
 * complete_snapshot fills in its payload.
 */
#include "controller/fan_control_service.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "controller/event_payloads.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "support/published_lists.hpp"

namespace quillmont {
namespace {

using test::reading;
using test::ServiceFixture;
using test::settings_with;
using test::without_own_clock;

// ---- publishing ------------------------------------------------------------------------

using ServicePublishing = ServiceFixture;

// Returns the keys in the object's own iteration order, so comparing them with a list checks their
// order as well as their presence.
std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

// Three polls publish four events, the identity and snapshots 1 to 3, into a queue that holds
// three. The identity is the oldest and is the one lost, which leaves poll counts 1, 2 and 3.
TEST_F(ServicePublishing, AFullQueueLosesExactlyItsOldestEvent) {
    // Replaced before the service is built, so the service publishes into the same small queue
    // that take_events reads.
    events = std::make_shared<EventQueue>(3);
    auto service = make_service(settings_with());
    // The first poll publishes the identity and a snapshot, each later one a snapshot.
    for (int poll = 0; poll < 3; ++poll) service->TEST_poll_once();
    const auto published = take_events();
    ASSERT_EQ(published.size(), 3u);
    for (std::size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(published[i].name, "snapshot");
        EXPECT_EQ(published[i].payload["poll_count"], static_cast<int>(i) + 1);
    }
}

// Fixes the snapshot's layout. A value the miner did not report keeps its key and is null, as
// exhaust_temperature and the frequency cap show, so a reader can rely on each key being there.
TEST_F(ServicePublishing, SnapshotCarriesItsKeysInOrderWithNullForAbsentValues) {
    auto service = make_service(settings_with(without_own_clock));
    service->TEST_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    const Json& payload = published[0].payload;
    EXPECT_EQ(keys_of(payload),
              (std::vector<std::string>{"device", "connection_state", "controller_state", "last_fan_command",
                                        "last_update_time", "stats", "power_guard", "session", "poll_count", "decision",
                                        "autotune", "watchdog"}));
    EXPECT_EQ(payload["device"].size(), 13u);
    // The fake miner answers the identity read with an empty identity.
    EXPECT_EQ(payload["device"], device_of(MinerIdentity{}));
    EXPECT_EQ(payload["connection_state"], "Connected");
    EXPECT_EQ(payload["last_fan_command"], "None");
    // Can be compared exactly because the clock has not moved since the poll.
    EXPECT_EQ(payload["last_update_time"], format_update_time(clock->now()));
    EXPECT_EQ(keys_of(payload["stats"]), test::snapshot_stats_keys());
    EXPECT_EQ(payload["stats"]["display_hashrate_ths"], 6.1);
    EXPECT_TRUE(payload["stats"]["exhaust_temperature"].is_null());
    EXPECT_EQ(payload["power_guard"], (Json{{"enabled", true}, {"frequency_cap_mhz", nullptr}, {"last_reason", ""}}));
    EXPECT_EQ(payload["session"].size(), 13u);
    EXPECT_EQ(payload["decision"].size(), 13u);
    // The state at the top level is the same text as the decision's own, so the two may not drift
    // apart.
    EXPECT_EQ(payload["controller_state"], payload["decision"]["state"]);
    EXPECT_EQ(payload["autotune"], field_map(AutoTuneRuntime{}));
    EXPECT_EQ(payload["watchdog"], field_map(service->TEST_state().watchdog.last_status()));
}

TEST_F(ServicePublishing, AFleetChildDefersAllButTheRowsValuesAndCompletesToTheSameSnapshot) {
    // The same poll on a single miner's service and on a fleet child's: completed, the
    // child's snapshot is the single miner's, key for key and value for value.
    const auto snapshot_of = [&](bool defer) {
        // Both runs use the same fixture clock without advancing it, so last_update_time cannot
        // make the two snapshots differ. Only `defer` changes between them.
        auto service = make_service(settings_with(without_own_clock), "fan-control-m1", defer);
        service->TEST_poll_once();  // connected: the identity, then a snapshot
        std::vector<ControllerEvent> published;
        for (ControllerEvent& e : take_events()) {
            if (e.name == "snapshot")
                published.push_back(std::move(e));
            else
                EXPECT_EQ(e.deferred, nullptr) << e.name << ": only snapshots are deferred";
        }
        EXPECT_EQ(published.size(), 1u);
        // The lambda returns a value, so it cannot use ASSERT, which returns without one. The size
        // check above therefore lets execution go on, and an empty list has to be handled here
        // before front() is called.
        return published.empty() ? ControllerEvent{} : published.front();
    };
    const ControllerEvent eager = snapshot_of(false);
    const ControllerEvent deferred = snapshot_of(true);
    EXPECT_EQ(eager.deferred, nullptr);
    // Must be an ASSERT, since the checks below read through this pointer.
    ASSERT_NE(deferred.deferred, nullptr);
    // Until it is completed the child's event has an empty object as payload. The poll's values
    // are reached through `deferred`, from which the poll count can be read already.
    EXPECT_EQ(deferred.payload, Json::object());
    EXPECT_EQ(deferred.deferred->poll_count, 1);

    const ControllerEvent complete = complete_snapshot(deferred);
    EXPECT_EQ(complete.payload, eager.payload);
    EXPECT_EQ(keys_of(complete.payload), keys_of(eager.payload));
}

// The failed query comes first, so the miner is not connected yet: that poll gives a status
// without stats, decision or poll count, and no identity. The identity follows with the first good
// reading, ahead of its snapshot.
TEST_F(ServicePublishing, StatusAndIdentityCarryOnlyTheirKeys) {
    auto service = make_service(settings_with());
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    service->TEST_poll_once();  // offline: a status
    service->TEST_poll_once();  // connected: the identity, then a snapshot
    const auto published = take_events();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].name, "status");
    EXPECT_EQ(keys_of(published[0].payload), (std::vector<std::string>{"device", "connection_state", "controller_state",
                                                                       "last_update_time", "autotune", "watchdog"}));
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    EXPECT_EQ(published[0].payload["controller_state"], "timed out");
    EXPECT_EQ(published[1].name, "identity");
    EXPECT_EQ(published[1].payload, device_of(MinerIdentity{}));
    EXPECT_EQ(published[1].payload.size(), 13u);
    EXPECT_EQ(published[2].name, "snapshot");
}

// Changes the service's state between two polls and reads both snapshots only after the second. A
// payload that still referred to the state would then show "fan 60%" in the first snapshot too.
// The first must keep its old values and the second show the new ones.
TEST_F(ServicePublishing, APublishedPayloadNeverChangesAfterwards) {
    auto service = make_service(settings_with(without_own_clock));
    service->TEST_poll_once();
    service->TEST_seed([](auto& s) {
        s.last_fan_command = "fan 60%";
        s.autotune.message = "Settling";
        s.clock_control.power_guard_frequency_cap_mhz = 400;
        // Set to an empty identity first so that `product` can be assigned through the optional.
        // The second snapshot shows this product, so a later poll does not replace the identity
        // with the fake's empty one.
        s.device_identity = MinerIdentity{};
        s.device_identity->product = "Vuzizo Nano3s";
    });
    service->TEST_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].payload["last_fan_command"], "None");
    EXPECT_EQ(published[0].payload["autotune"]["message"], "Idle");
    EXPECT_TRUE(published[0].payload["power_guard"]["frequency_cap_mhz"].is_null());
    EXPECT_TRUE(published[0].payload["device"]["product"].is_null());
    EXPECT_EQ(published[0].payload["poll_count"], 1);
    EXPECT_EQ(published[1].payload["last_fan_command"], "fan 60%");
    EXPECT_EQ(published[1].payload["power_guard"]["frequency_cap_mhz"], 400);
    EXPECT_EQ(published[1].payload["device"]["product"], "Vuzizo Nano3s");
    EXPECT_EQ(published[1].payload["poll_count"], 2);
}

}  // namespace
}  // namespace quillmont
