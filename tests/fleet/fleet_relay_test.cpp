/*
 * Follows miner events from the children's queues to the window. The first tests treat a status
 * row as plain data: base_status makes it from an entry, and the fold functions bring one event at
 * a time into it. The next ones cover the choice of the primary miner and the lookup of entries.
 * The last group drives a FleetRelay by hand, without threads: events are put in the children's
 * queues, drain_child_events runs one turn, and the window's queue is emptied and compared. A turn
 * forwards the primary's events and ends with one fleet_summary if it folded an event into a row.
 */
#include "fleet/fleet_relay.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/json_file.hpp"
#include "controller/event_payloads.hpp"
#include "support/fleet_entries.hpp"
#include "support/row_readings.hpp"

namespace quillmont {
namespace {

using test::fleet_entry;

// The record is used as built, without model_validate, so a test can hand over entries with an
// empty address, a repeated id or a primary that does not exist.
std::shared_ptr<const AppSettings> fleet_settings(std::vector<FleetMinerConfig> miners, const std::string& primary = "",
                                                  const std::string& clock_mode = "Shared") {
    AppSettings s;
    s.fleet_enabled = true;
    s.fleet_primary_miner_id = primary;
    s.fleet_clock_mode = clock_mode;
    s.fleet_miners = std::move(miners);
    return std::make_shared<const AppSettings>(std::move(s));
}

ControllerEvent event(const std::string& name, Json payload = Json::object()) { return {name, std::move(payload)}; }

// Only the poll count varies, so it marks which snapshot a row came from. The reported rate, 5.9,
// differs from the display rate, 6.1, to show which one the row takes. This function hides
// quillmont::snapshot_payload, which builds the map from SnapshotParts; tests that need that one
// write the qualified name.
Json snapshot_payload(int poll_count) {
    return Json{
        {"device", {{"display_name", "Vuzizo Nano 3S"}, {"family", "Vuzizo"}}},
        {"connection_state", "Connected"},
        {"controller_state", "Holding"},
        {"last_fan_command", "fan 40%"},
        {"last_update_time", "2026-12-18 10:00:00"},
        {"stats",
         {{"chip_temp_avg", 71.5},
          {"chip_temp_max", 74.0},
          {"exhaust_temperature", 50.0},
          {"fan_percent", 40},
          {"hashrate_ths", 5.9},
          {"display_hashrate_ths", 6.1},
          {"hashrate_live_ths", 6.1},
          {"frequency_mhz", 432.0},
          {"frequency_profile", "432/432/432/432"},
          {"accepted_shares", 120},
          {"rejected_shares", 2},
          {"found_blocks", 0},
          {"best_share", 123456}}},
        {"power_guard", {{"enabled", true}}},
        {"session", Json::object()},
        {"poll_count", poll_count},
        {"decision", {{"trend_c_per_minute", 0.25}, {"predicted_temperature", 73.0}, {"state", "Holding"}}},
        {"autotune", {{"phase", "Idle"}}},
        {"watchdog", {{"state", "OK"}}},
    };
}

// The same value with the members of every map in it in the opposite order.
Json reversed(const Json& value) {
    // Anything but a map is returned as it is, so lists keep their order, which is part of their
    // value. For example {"a":1,"b":{"c":2,"d":3}} becomes {"b":{"d":3,"c":2},"a":1}.
    if (!value.is_object()) return value;
    Json out = Json::object();
    for (auto it = value.rbegin(); it != value.rend(); ++it) out[it.key()] = reversed(it.value());
    return out;
}

// A queue holds no more than its capacity, so one call with that limit empties it.
std::vector<ControllerEvent> drain(EventQueue& queue) { return queue.take_up_to(queue.capacity()); }

std::vector<std::string> names(const std::vector<ControllerEvent>& events) {
    std::vector<std::string> out;
    for (const ControllerEvent& e : events) out.push_back(e.name);
    return out;
}

// ---- Rows -------------------------------------------------------------------------------

TEST(FleetStatusRow, NewRowHoldsTheEntryAndStarting) {
    FleetMinerConfig m = fleet_entry("rack-1", "10.0.0.7");
    m.port = 4029;
    const Json row = base_status(m);
    // Compared as text because the order of the keys counts too. Figures that no poll has
    // delivered yet are null, while the text fields start as "--".
    EXPECT_EQ(json_compact(row),
              R"({"id":"rack-1","name":"Miner rack-1","ip":"10.0.0.7","port":4029,"connection_state":"Starting",)"
              R"("controller_state":"--","last_update_time":"--","last_fan_command":"--","poll_count":0,)"
              R"("device":"--","chip_temp_avg":null,"chip_temp_max":null,"fan_percent":null,"hashrate_ths":null,)"
              R"("frequency_mhz":null,"frequency_profile":null,"accepted_shares":null,"rejected_shares":null,)"
              R"("found_blocks":null,"best_share":null,"trend_c_per_minute":null,"predicted_temperature":null,)"
              R"("autotune_status":"Idle"})");
    // An entry without a name shows its address instead. It is built through model_validate, so a
    // default filled in there counts as well.
    EXPECT_EQ(base_status(FleetMinerConfig::model_validate(Json{{"ip", "10.0.0.9"}}))["name"], "10.0.0.9");
}

TEST(FleetStatusRow, SnapshotFillsTheRowAndKeepsTheKeyOrder) {
    const Json before = base_status(fleet_entry("a", "10.0.0.1"));
    // The row gathers values from several parts of the payload: the device from display_name, the
    // figures from stats, and the trend and prediction from decision.
    const Json row = fold_child_event(before, event("snapshot", snapshot_payload(7)));
    EXPECT_EQ(json_compact(row),
              R"({"id":"a","name":"Miner a","ip":"10.0.0.1","port":4028,"connection_state":"Connected",)"
              R"("controller_state":"Holding","last_update_time":"2026-12-18 10:00:00","last_fan_command":"fan 40%",)"
              R"("poll_count":7,"device":"Vuzizo Nano 3S","chip_temp_avg":71.5,"chip_temp_max":74.0,)"
              R"("fan_percent":40,"hashrate_ths":6.1,"frequency_mhz":432.0,"frequency_profile":"432/432/432/432",)"
              R"("accepted_shares":120,"rejected_shares":2,"found_blocks":0,"best_share":123456,)"
              R"("trend_c_per_minute":0.25,"predicted_temperature":73.0,"autotune_status":"Idle"})");
    // fold_child_event returns a new row and must leave the one it was given alone; later tests
    // fold several events into the same start and rely on that.
    EXPECT_EQ(before, base_status(fleet_entry("a", "10.0.0.1"))) << "the stored row was changed";
}

// One key of the row after one event folded into a new row.
struct FoldCase {
    std::string label;
    ControllerEvent event;
    // The key read from the row, which need not be the payload's: display_name of an identity ends
    // up under "device".
    std::string key;
    Json expected;
};

// The cases fix what a fold does with missing or malformed input. The hash rate is the first of
// display, live and reported that is neither zero nor null, so 0.0, 12.5 and 3.0 give 12.5. A
// missing connection state in a snapshot means "Connected", but one present as null stays null. A
// part of the wrong type counts as an empty map. A missing value can replace what the row had: a
// status without a payload turns "Starting" into "--".
std::vector<FoldCase> fold_cases() {
    return {
        {"live hashrate when the display one is zero",
         event("snapshot",
               {{"stats", {{"display_hashrate_ths", 0.0}, {"hashrate_live_ths", 12.5}, {"hashrate_ths", 3.0}}}}),
         "hashrate_ths", 12.5},
        {"reported hashrate when both others are empty",
         event("snapshot",
               {{"stats", {{"display_hashrate_ths", nullptr}, {"hashrate_live_ths", 0}, {"hashrate_ths", 3.0}}}}),
         "hashrate_ths", 3.0},
        {"no hashrate at all", event("snapshot", {{"stats", Json::object()}}), "hashrate_ths", nullptr},
        {"stats not a map", event("snapshot", {{"stats", "broken"}}), "fan_percent", nullptr},
        {"decision not a map", event("snapshot", {{"decision", Json::array({1})}}), "trend_c_per_minute", nullptr},
        {"snapshot without connection state", event("snapshot"), "connection_state", "Connected"},
        {"snapshot with an empty connection state", event("snapshot", {{"connection_state", nullptr}}),
         "connection_state", nullptr},
        {"snapshot without poll count", event("snapshot"), "poll_count", 0},
        {"snapshot without controller state", event("snapshot"), "controller_state", "--"},
        {"snapshot without device", event("snapshot"), "device", "--"},
        {"snapshot with an empty device", event("snapshot", {{"device", Json::object()}}), "device", "--"},
        {"snapshot with an unnamed device", event("snapshot", {{"device", {{"display_name", ""}}}}), "device", "--"},
        {"snapshot with a device that is not a map", event("snapshot", {{"device", "Nano"}}), "device", "--"},
        {"status without controller state", event("status", {{"connection_state", "Offline"}}), "controller_state",
         "--"},
        {"status sets the connection", event("status", {{"connection_state", "Offline"}}), "connection_state",
         "Offline"},
        {"status without a time", event("status"), "last_update_time", "--"},
        {"autotune phase", event("autotune", {{"phase", "Sampling"}}), "autotune_status", "Sampling"},
        {"autotune without a phase", event("autotune", {{"running", true}}), "autotune_status", "Idle"},
        {"identity names the device", event("identity", {{"display_name", "Nano 3S"}}), "device", "Nano 3S"},
        {"payload that is not a map", event("status", nullptr), "connection_state", "--"},
    };
}

TEST(FleetStatusRow, FoldTakesDefaultsForWhatIsMissing) {
    const std::vector<FoldCase> cases = fold_cases();
    const Json start = base_status(fleet_entry("a", "10.0.0.1"));
    // Each case folds into the same untouched start, so no case sees the result of another.
    for (const FoldCase& c : cases) EXPECT_EQ(fold_child_event(start, c.event)[c.key], c.expected) << c.label;
}

TEST(FleetStatusRow, ASnapshotWithItsKeysInAnotherOrderGivesTheSameRow) {
    const Json start = base_status(fleet_entry("a", "10.0.0.1"));
    const Json payload = snapshot_payload(7);
    // Without a real change in the text, the comparison below would prove nothing.
    ASSERT_NE(json_compact(reversed(payload)), json_compact(payload));
    // Members have to be found by key: a fold that trusted their position would put values in the
    // wrong place for the reversed payload.
    EXPECT_EQ(fold_child_event(start, event("snapshot", reversed(payload))),
              fold_child_event(start, event("snapshot", payload)));
}

TEST(FleetStatusRow, ARowKeepsItsKeysWhereTheyAreAndGetsTheMissingOnesAtItsEnd) {
    // The start row has three keys, in an order base_status would not give.
    const Json row = fold_child_event(Json{{"poll_count", 1}, {"id", "a"}, {"chip_temp_max", 50.0}},
                                      event("snapshot", snapshot_payload(7)));
    // The three existing keys are updated in place, and the missing ones follow in the order of
    // base_status. The name, address and port are not added, since they belong to the entry. Nor
    // is autotune_status, although the payload has an autotune part: a snapshot does not write
    // that key.
    EXPECT_EQ(json_compact(row),
              R"({"poll_count":7,"id":"a","chip_temp_max":74.0,"connection_state":"Connected",)"
              R"("controller_state":"Holding","last_update_time":"2026-12-18 10:00:00","last_fan_command":"fan 40%",)"
              R"("device":"Vuzizo Nano 3S","chip_temp_avg":71.5,"fan_percent":40,"hashrate_ths":6.1,)"
              R"("frequency_mhz":432.0,"frequency_profile":"432/432/432/432","accepted_shares":120,)"
              R"("rejected_shares":2,"found_blocks":0,"best_share":123456,"trend_c_per_minute":0.25,)"
              R"("predicted_temperature":73.0})");
}

TEST(FleetStatusRow, TakingAnEventsValuesGivesTheRowThatCopyingThemGives) {
    // Besides the ordinary snapshot, the list has one with its keys reversed, an identity with an
    // empty name and an event that is not folded; the malformed cases of fold_cases are added
    // below.
    std::vector<ControllerEvent> events = {event("snapshot", snapshot_payload(7)),
                                           event("snapshot", reversed(snapshot_payload(8))),
                                           event("identity", {{"display_name", ""}}),
                                           event("settings_patch", {{"frequency_base_mhz", 440}})};
    for (const FoldCase& c : fold_cases()) events.push_back(c.event);
    const Json fresh = base_status(fleet_entry("a", "10.0.0.1"));
    // A row with figures of its own: the values it gives up must not come back.
    const Json filled = fold_child_event(fresh, event("snapshot", reversed(snapshot_payload(3))));
    for (const Json& start : {fresh, filled}) {
        for (const ControllerEvent& e : events) {
            Json taken = start;
            // take_child_event_into may move values out of the event it gets, so it works on a
            // copy and the untouched original goes to fold_child_event for the expected row.
            ControllerEvent owned = e;
            take_child_event_into(taken, owned);
            EXPECT_EQ(taken, fold_child_event(start, e)) << e.name << " " << e.payload.dump();
        }
    }
}

// Snapshots as a child defers them: the parts of one poll of every kind of reading
// (test::row_readings), and of a device the catalogue could not name.
std::vector<SnapshotParts> deferred_parts() {
    const std::vector<MinerStats> readings = test::row_readings();
    std::vector<SnapshotParts> out;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        ControllerDecision decision;
        decision.state = i % 2 == 0 ? "Holding" : "Predictive cooling";
        // The figures step with the index so that neighbouring polls differ: the first has trend
        // 0.0 and prediction 70.0, the second 0.1 and 71.0. A value left over from the poll before
        // would show.
        decision.trend_c_per_minute = 0.1 * static_cast<double>(i);
        decision.predicted_temperature = 70.0 + static_cast<double>(i);
        // The fourth reading gets the empty device name, which a row has to show as "--".
        out.push_back(SnapshotParts{.device_match = {i == 3 ? "" : "Nano 3S", "nano", "exact", std::nullopt},
                                    .identity = std::nullopt,
                                    .last_fan_command = i % 2 == 0 ? "None" : "fan 45% at 2026-12-19 12:00:01",
                                    .last_update_time = "2026-12-19 12:00:0" + std::to_string(i),
                                    .stats = readings[i],
                                    .power_guard_enabled = false,
                                    .power_guard_frequency_cap_mhz = std::nullopt,
                                    .power_guard_last_reason = "",
                                    .session = MiningSessionMetrics(WallTime{}, 5.0),
                                    .poll_count = static_cast<std::int64_t>(i) + 1,
                                    .decision = decision,
                                    .autotune = AutoTuneRuntime{},
                                    .watchdog = WatchdogStatus{}});
    }
    return out;
}

TEST(FleetStatusRow, ADeferredSnapshotGivesTheRowOfItsFullMap) {
    // Folded one after the other, forwards and backwards, so that every kind of value follows
    // every other in a row's slots: the rows match text for text, which tells 40 from 40.0.
    std::vector<SnapshotParts> parts = deferred_parts();
    for (int pass = 0; pass < 2; ++pass) {
        // Both rows start afresh in each pass and are then carried from poll to poll, so a slot
        // that one of the folds failed to overwrite stays visible in the comparison.
        Json from_parts = base_status(fleet_entry("a", "10.0.0.1"));
        Json from_map = from_parts;
        for (const SnapshotParts& p : parts) {
            ControllerEvent deferred = event("snapshot");
            // The event's payload stays an empty map; the fold has to take its values from the
            // parts attached here.
            deferred.deferred = std::make_shared<const SnapshotParts>(p);
            fold_child_event_into(from_parts, deferred);
            fold_child_event_into(from_map, event("snapshot", quillmont::snapshot_payload(p)));
            EXPECT_EQ(from_parts.dump(), from_map.dump()) << "poll " << p.poll_count << " of pass " << pass;
        }
        // Sets up the second pass, where the same polls arrive last to first.
        std::reverse(parts.begin(), parts.end());
    }
}

TEST(FleetStatusRow, IdentityWithoutANameKeepsTheDevice) {
    Json row =
        fold_child_event(base_status(fleet_entry("a", "10.0.0.1")), event("identity", {{"display_name", "Nano 3S"}}));
    // Empty, null and absent all count as no name. A snapshot behaves differently: there an
    // unnamed device sets the row to "--".
    for (const Json& payload : {Json{{"display_name", ""}}, Json{{"display_name", nullptr}}, Json::object()})
        EXPECT_EQ(fold_child_event(row, event("identity", payload))["device"], "Nano 3S") << payload.dump();
}

TEST(FleetStatusRow, OtherEventsAndIdentityFieldsLeaveTheRowAsItIs) {
    const Json row =
        fold_child_event(base_status(fleet_entry("a", "10.0.0.1")), event("snapshot", snapshot_payload(3)));
    // A settings_patch is not folded, so the whole row has to compare equal.
    EXPECT_EQ(fold_child_event(row, event("settings_patch", {{"frequency_base_mhz", 440}})), row);
    // The entry's own fields never follow what a miner reports.
    const Json after = fold_child_event(row, event("status", {{"connection_state", "Offline"}, {"id", "x"}}));
    // The payload's id "x" is ignored. A row that took it over would no longer match its entry.
    EXPECT_EQ(after["id"], "a");
    EXPECT_EQ(after["poll_count"], 3);
}

TEST(FleetStatusRow, TheUpdateTimeIsTheLastReadingsNotTheLastStatus) {
    // An outage reported after the last reply must not make the row look fresh.
    Json row =
        fold_child_event(base_status(fleet_entry("a", "10.0.0.1")),
                         event("snapshot", {{"last_update_time", "03:16:50"}, {"stats", {{"hashrate_ths", 6.2}}}}));
    row = fold_child_event(row, event("status", {{"connection_state", "Offline"},
                                                 {"controller_state", "Miner offline"},
                                                 {"last_update_time", "03:17:35"}}));
    EXPECT_EQ(row["connection_state"], "Offline");
    EXPECT_EQ(row["controller_state"], "Miner offline");
    // The status came at 03:17:35, but the row keeps 03:16:50, the time of its last snapshot; only
    // the next snapshot, at 03:18:05, moves it on.
    EXPECT_EQ(row["last_update_time"], "03:16:50");
    EXPECT_EQ(row["hashrate_ths"], 6.2) << "the tile keeps its last figures";
    row = fold_child_event(row, event("snapshot", {{"last_update_time", "03:18:05"}}));
    EXPECT_EQ(row["last_update_time"], "03:18:05");
}

// ---- Primary miner and entries -----------------------------------------------------------

TEST(FleetPrimaryMiner, FallsBackToTheFirstEnabledEntry) {
    // The first entry is disabled and the second has no address, so neither can be primary, and
    // "b" is the first that can.
    const std::vector<FleetMinerConfig> list = {fleet_entry("off", "10.0.0.1", false), fleet_entry("noip", ""),
                                                fleet_entry("b", "10.0.0.2"), fleet_entry("c", "10.0.0.3")};
    // A configured id counts only if it matches a usable entry exactly, case included: "C" does
    // not find "c" and falls back to "b".
    const std::vector<std::pair<std::string, std::string>> cases = {{"c", "c"},    {"", "b"},       {"off", "b"},
                                                                    {"noip", "b"}, {"nobody", "b"}, {"C", "b"}};
    for (const auto& [configured, primary] : cases)
        EXPECT_EQ(resolve_primary_miner_id(*fleet_settings(list, configured)), primary) << configured;
    // With no usable entry the result is an empty id, even though the configured one is in the
    // list.
    EXPECT_EQ(resolve_primary_miner_id(*fleet_settings({fleet_entry("off", "10.0.0.1", false)}, "off")), "");
}

TEST(FleetEntries, ByIdTakesTheFirstEntryOfTheWholeList) {
    FleetMinerConfig disabled = fleet_entry("a", "10.0.0.9", false);
    const auto settings = fleet_settings({fleet_entry("b", "10.0.0.2"), disabled, fleet_entry("a", "10.0.0.1")});
    // The lookup goes by list order and does not skip disabled entries, so of the two entries
    // called "a" the disabled one is returned.
    EXPECT_EQ(profile_by_id(*settings, "a"), disabled);
    EXPECT_FALSE(profile_by_id(*settings, "z"));
    const auto enabled = enabled_profiles(*settings);
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_EQ(enabled[0].id, "b");
    // enabled_profiles drops the disabled "a", so the later entry with the same id takes second
    // place.
    EXPECT_EQ(enabled[1].ip, "10.0.0.1");
}

TEST(FleetNoMinerStatus, HasExactlyThreeKeys) {
    // This status belongs to no miner, so it has none of a row's identity or figures.
    EXPECT_EQ(
        json_compact(no_enabled_miner_status()),
        R"({"connection_state":"Disconnected","controller_state":"No enabled fleet miners","last_update_time":"--"})");
}

// ---- Relay turns ---------------------------------------------------------------------------

class FleetRelayTurns : public testing::Test {
protected:
    FleetRelayTurns() {
        // The queues are made in the order of the enabled entries, so index 0 is "a", 1 is "b" and
        // 2 is "c"; the tests address children by these numbers.
        for (const FleetMinerConfig& profile : enabled_profiles(*settings_)) {
            queues_.push_back(std::make_shared<EventQueue>(120));
            relay_.add_miner(profile);
        }
    }

    FleetTurn turn() const {
        FleetTurn t{settings_, primary_, {}};
        const auto profiles = enabled_profiles(*settings_);
        // Entries and queues are paired by position from the settings in force at the call. A test
        // that changes settings_ so that the enabled entries are others, or in another order, has
        // to set the children itself.
        for (std::size_t i = 0; i < queues_.size(); ++i) t.children.push_back({profiles[i], queues_[i]});
        return t;
    }

    // The primary is the second entry, so a relay that simply forwarded the first child would
    // fail.
    std::shared_ptr<const AppSettings> settings_ =
        fleet_settings({fleet_entry("a", "10.0.0.1"), fleet_entry("b", "10.0.0.2"), fleet_entry("c", "10.0.0.3")}, "b");
    std::string primary_ = "b";
    std::shared_ptr<EventQueue> window_ = std::make_shared<EventQueue>(256);
    // Built from window_, which therefore has to be declared above it.
    FleetRelay relay_{window_};
    std::vector<std::shared_ptr<EventQueue>> queues_;
};

TEST_F(FleetRelayTurns, PrimaryEventsReachTheWindowOnceUnchangedAndInOrder) {
    // The list mixes events that change a row with ones that do not, and has a name the row
    // functions do not handle, "custom": for the primary all five have to be forwarded.
    const std::vector<ControllerEvent> primary_events = {event("identity", {{"display_name", "Nano 3S"}}),
                                                         event("snapshot", snapshot_payload(1)),
                                                         event("settings_patch", {{"frequency_base_mhz", 440}}),
                                                         event("snapshot", snapshot_payload(2)),
                                                         event("custom", {{"x", 1}})};
    for (const ControllerEvent& e : primary_events) queues_[1]->put_drop_oldest(e);
    // The other two children also have something to say, and neither event may appear in the
    // window as itself.
    queues_[0]->put_drop_oldest(event("snapshot", snapshot_payload(9)));
    queues_[2]->put_drop_oldest(event("settings_patch", {{"frequency_base_mhz", 500}}));

    EXPECT_TRUE(relay_.drain_child_events(turn()));
    const auto out = drain(*window_);
    // Five forwarded events and one summary.
    ASSERT_EQ(out.size(), primary_events.size() + 1);
    for (std::size_t i = 0; i < primary_events.size(); ++i) {
        EXPECT_EQ(out[i].name, primary_events[i].name);
        EXPECT_EQ(out[i].payload, primary_events[i].payload);
    }
    EXPECT_EQ(out.back().name, "fleet_summary");
    const Json& rows = out.back().payload["miners"];
    EXPECT_EQ(rows[0]["poll_count"], 9) << "another miner reaches the window through its row";
    EXPECT_EQ(rows[1]["poll_count"], 2);
    // This miner sent only a settings_patch, which is not folded, so its row is still the one
    // add_miner gave it.
    EXPECT_EQ(rows[2]["connection_state"], "Starting");

    // The first turn emptied the queues, so this one has nothing to fold and says so.
    EXPECT_FALSE(relay_.drain_child_events(turn()));
    EXPECT_TRUE(window_->empty()) << "an empty turn publishes nothing";
}

TEST_F(FleetRelayTurns, DeferredSnapshotsAreCompletedForTheWindowAndGiveTheSameRows) {
    // A child that defers its snapshots and one that does not, for the same parts: the
    // window gets the same snapshot from the primary, and both give the same rows.
    MinerStats stats = test::row_readings().at(1);  // its display rate is the 5 s one, 6.1
    // Chip and pool entries give the full map lists as well, which have no key in a row but must
    // reach the window.
    stats.chip_telemetry.emplace_back(0, 0, 0);
    stats.pools.emplace_back(0);
    ControllerDecision decision;
    decision.state = "Holding";
    decision.trend_c_per_minute = 0.4;
    decision.predicted_temperature = 72.5;
    const SnapshotParts parts{.device_match = {"Nano 3S", "nano", "exact", std::nullopt},
                              .identity = std::nullopt,
                              .last_fan_command = "45%",
                              .last_update_time = "2026-12-19 12:00:00",
                              .stats = stats,
                              .power_guard_enabled = true,
                              .power_guard_frequency_cap_mhz = 432,
                              .power_guard_last_reason = "",
                              .session = MiningSessionMetrics(WallTime{}, 60.0),
                              .poll_count = 4,
                              .decision = decision,
                              .autotune = AutoTuneRuntime{},
                              .watchdog = WatchdogStatus{}};
    // Makes the same snapshot in either form: with the parts attached and an empty payload, or
    // with the full map already built.
    const auto snapshot = [&](bool deferring) {
        ControllerEvent e = event("snapshot");
        if (deferring) {
            e.deferred = std::make_shared<const SnapshotParts>(parts);
        } else {
            e.payload = quillmont::snapshot_payload(parts);
        }
        return e;
    };
    // "a" and the primary "b" defer, "c" does not. So one turn covers the completion for the
    // window and both ways of making a row.
    queues_[0]->put_drop_oldest(snapshot(true));
    queues_[1]->put_drop_oldest(snapshot(true));
    queues_[2]->put_drop_oldest(snapshot(false));

    ASSERT_TRUE(relay_.drain_child_events(turn()));
    const auto out = drain(*window_);
    ASSERT_EQ(names(out), (std::vector<std::string>{"snapshot", "fleet_summary"}));
    EXPECT_EQ(out[0].payload, snapshot(false).payload);
    // The window gets a finished map and no parts, so its reader need not know about deferring.
    EXPECT_EQ(out[0].deferred, nullptr);
    const Json& rows = out[1].payload["miners"];
    Json deferred_row = rows[0], eager_row = rows[2];
    // These four keys come from the entry and differ between the two miners; what remains must be
    // equal.
    for (const char* key : {"id", "name", "ip", "port"}) {
        deferred_row.erase(key);
        eager_row.erase(key);
    }
    EXPECT_EQ(deferred_row, eager_row);
    EXPECT_EQ(deferred_row["device"], "Nano 3S");
    EXPECT_EQ(deferred_row["predicted_temperature"], 72.5);
    EXPECT_EQ(rows[0]["hashrate_ths"], 6.1);
    // latest gives the stored row, which has to match the one sent in the summary.
    EXPECT_EQ(rows[1], *relay_.latest("b"));
}

TEST_F(FleetRelayTurns, ATurnTakesAtMostTwentyEventsPerChild) {
    // With 25 events and a limit of 20, the first turn forwards polls 1 to 20 and leaves 5, and
    // the second forwards 21 to 25. A summary closes each turn, which makes 21 and then 6 events.
    for (int i = 1; i <= 25; ++i) queues_[1]->put_drop_oldest(event("snapshot", snapshot_payload(i)));
    for (int i = 1; i <= 3; ++i) queues_[0]->put_drop_oldest(event("status", {{"connection_state", "Offline"}}));

    relay_.drain_child_events(turn());
    auto out = drain(*window_);
    ASSERT_EQ(out.size(), 21u);
    EXPECT_EQ(out[19].payload["poll_count"], 20);
    EXPECT_EQ(out[20].name, "fleet_summary");
    // The row reflects the last event taken in this turn, not the newest one still waiting in the
    // queue.
    EXPECT_EQ(out[20].payload["miners"][1]["poll_count"], 20);
    EXPECT_EQ(queues_[1]->size(), 5u);
    // The limit counts per child: the three events of "a" are taken in the same turn although "b"
    // uses up its twenty.
    EXPECT_TRUE(queues_[0]->empty());

    relay_.drain_child_events(turn());
    out = drain(*window_);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].payload["poll_count"], 21);
    EXPECT_EQ(out[4].payload["poll_count"], 25);
    EXPECT_EQ(names(out).back(), "fleet_summary");
}

TEST_F(FleetRelayTurns, OnlyFoldedEventsMakeASummary) {
    queues_[0]->put_drop_oldest(event("settings_patch"));
    queues_[1]->put_drop_oldest(event("settings_patch"));
    // The result is false although the primary's patch was forwarded: it reports whether an event
    // was folded, not whether the window got something. The patch of "a" is dropped, as it is
    // neither folded nor from the primary.
    EXPECT_FALSE(relay_.drain_child_events(turn()));
    EXPECT_EQ(names(drain(*window_)), std::vector<std::string>{"settings_patch"});

    // One recorded event makes one summary even when the row stays as it was.
    queues_[0]->put_drop_oldest(event("autotune", {{"phase", "Idle"}}));
    EXPECT_TRUE(relay_.drain_child_events(turn()));
    EXPECT_EQ(names(drain(*window_)), std::vector<std::string>{"fleet_summary"});
}

TEST_F(FleetRelayTurns, SummaryFollowsTheSettingsInForce) {
    queues_[2]->put_drop_oldest(event("snapshot", snapshot_payload(4)));
    queues_[1]->put_drop_oldest(event("snapshot", snapshot_payload(5)));
    // The window disabled "c" and enabled "d", which has no child, and made "a" primary.
    settings_ = fleet_settings({fleet_entry("d", "10.0.0.4"), fleet_entry("a", "10.0.0.1"),
                                fleet_entry("b", "10.0.0.2"), fleet_entry("c", "10.0.0.3", false)},
                               "a", "Per Miner");
    // The turn carries the primary id beside the settings, so both are changed together.
    primary_ = "a";
    FleetTurn t = turn();
    // turn() would now pair the queues with "d", "a" and "b". The children are set by hand to the
    // ones still running from before the change, each with its own queue.
    t.children = {{fleet_entry("a", "10.0.0.1"), queues_[0]},
                  {fleet_entry("b", "10.0.0.2"), queues_[1]},
                  {fleet_entry("c", "10.0.0.3"), queues_[2]}};
    relay_.drain_child_events(t);

    const auto out = drain(*window_);
    // The snapshot of "b" was queued while "b" was primary, but the primary of the turn that takes
    // it decides, so it only shows in the row.
    ASSERT_EQ(names(out), std::vector<std::string>{"fleet_summary"}) << "b is no longer primary";
    const Json& payload = out[0].payload;
    EXPECT_EQ(payload["primary_miner_id"], "a");
    EXPECT_EQ(payload["clock_mode"], "Per Miner");
    ASSERT_EQ(payload["miners"].size(), 3u);
    // A miner without a child still gets a row, the starting one of its entry, so the summary
    // lists every enabled miner in the order of the settings.
    EXPECT_EQ(payload["miners"][0], base_status(fleet_entry("d", "10.0.0.4")));
    EXPECT_EQ(payload["miners"][1]["id"], "a");
    EXPECT_EQ(payload["miners"][2]["poll_count"], 5);
    // The disabled miner's child still reports and its row is still kept.
    ASSERT_NE(relay_.latest("c"), nullptr);
    EXPECT_EQ((*relay_.latest("c"))["poll_count"], 4);
}

TEST_F(FleetRelayTurns, RowsHandedOutNeverChange) {
    queues_[0]->put_drop_oldest(event("snapshot", snapshot_payload(1)));
    relay_.drain_child_events(turn());
    const auto first = drain(*window_);
    // A copy by value, taken before the next turn, to compare with the event the window still
    // holds.
    const Json handed_out = first.back().payload;

    queues_[0]->put_drop_oldest(event("status", {{"connection_state", "Offline"}}));
    relay_.drain_child_events(turn());
    const auto second = drain(*window_);
    // The window may read a summary while later turns run, so a new event has to go into a new row
    // and not into one already handed out.
    EXPECT_EQ(first.back().payload, handed_out);
    EXPECT_EQ(handed_out["miners"][0]["connection_state"], "Connected");
    EXPECT_EQ(second.back().payload["miners"][0]["connection_state"], "Offline");
    EXPECT_EQ(second.back().payload["miners"][0]["poll_count"], 1) << "a status keeps the snapshot's figures";
}

TEST_F(FleetRelayTurns, AFullWindowQueueLosesItsOldestEntry) {
    // A relay of its own with room for three events. Publishing a fourth pushes out the one with n
    // = 1 and leaves 2, 3 and the new one, so a slow window misses old events, not the latest.
    auto small = std::make_shared<EventQueue>(3);
    FleetRelay relay(small);
    for (int i = 1; i <= 3; ++i) small->put_drop_oldest(event("old", {{"n", i}}));
    relay.publish_event(event("new"));
    const auto out = drain(*small);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].payload["n"], 2);
    EXPECT_EQ(out[2].name, "new");
}

TEST_F(FleetRelayTurns, ARestartedChildStartsWithANewRow) {
    queues_[0]->put_drop_oldest(event("snapshot", snapshot_payload(8)));
    relay_.drain_child_events(turn());
    // Adding an id that already has a row replaces the row, so the figures of the earlier run,
    // here poll count 8, do not carry over.
    relay_.add_miner(fleet_entry("a", "10.0.0.1"));
    EXPECT_EQ(*relay_.latest("a"), base_status(fleet_entry("a", "10.0.0.1")));
    // An id without a row gives null, so callers have to check before they dereference.
    EXPECT_EQ(relay_.latest("zz"), nullptr);
}

TEST_F(FleetRelayTurns, RowsOfStoppedMinersAreForgotten) {
    queues_[1]->put_drop_oldest(event("snapshot", snapshot_payload(5)));
    relay_.drain_child_events(turn());
    // The result tells whether a row was removed. Keeping all three removes none, leaving out "b"
    // removes one, and the same call again finds nothing left to remove.
    EXPECT_FALSE(relay_.retain_miners({"a", "b", "c"})) << "every miner still runs";
    EXPECT_TRUE(relay_.retain_miners({"a", "c"}));
    EXPECT_EQ(relay_.latest("b"), nullptr);
    ASSERT_NE(relay_.latest("a"), nullptr);
    EXPECT_FALSE(relay_.retain_miners({"a", "c"}));
    // Started again, it begins with a new row, not the one it had.
    relay_.add_miner(fleet_entry("b", "10.0.0.2"));
    EXPECT_EQ(*relay_.latest("b"), base_status(fleet_entry("b", "10.0.0.2")));
}

}  // namespace
}  // namespace quillmont
