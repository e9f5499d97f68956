/*
 * Pins the text a fleet chooser shows for each miner and the way back from that text to a miner
 * id. fleet_labels clears the caller's map, fills it from the profiles and returns the texts in
 * profile order; selected_fleet_id then reads the map. A lookup therefore answers for the profiles
 * last put into it.
 */
#include "desktop/fleet/fleet_labels.hpp"

#include <gtest/gtest.h>

#include "support/fleet_entries.hpp"

namespace quillmont::desktop {
namespace {

TEST(FleetLabels, NameAddressPortAndStateMakeTheLabel) {
    FleetMinerConfig miner = test::fleet_entry("a1", "10.0.0.7");
    miner.port = 4029;
    EXPECT_EQ(fleet_label(miner), "Miner a1 | 10.0.0.7:4029 | on");
    miner.enabled = false;
    EXPECT_EQ(fleet_label(miner), "Miner a1 | 10.0.0.7:4029 | off");
    miner.name = "";  // the display name falls back to the address
    EXPECT_EQ(fleet_label(miner), "10.0.0.7 | 10.0.0.7:4029 | off");
    // An IPv6 address is bracketed before its port, however it was typed.
    for (const char* ip : {"::1", "[::1]"}) {
        miner.ip = ip;
        miner.name = "Six";
        EXPECT_EQ(fleet_label(miner), "Six | [::1]:4029 | off") << ip;
    }
}

TEST(FleetLabels, NoProfilesGiveTheEmptyChoiceWhichMapsToNothing) {
    // The leftover entry proves that an empty profile list still clears the map instead of
    // returning early.
    FleetChoiceMap map{{"stale", "x"}};
    EXPECT_EQ(fleet_labels({}, map), std::vector<std::string>{"No miners saved"});
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(first_fleet_label({}, map), "No miners saved");
    EXPECT_EQ(fleet_primary_label({}, "", map), "No miners saved");
    // The placeholder text is never a key, so choosing it gives the empty id.
    EXPECT_EQ(selected_fleet_id(map, "No miners saved"), "");
}

TEST(FleetLabels, TheMapIsRebuiltAndALaterEqualLabelWins) {
    FleetMinerConfig a = test::fleet_entry("a", "10.0.0.1");
    FleetMinerConfig b = a;
    b.id = "b";  // same name, address and state: the same label
    FleetMinerConfig c = test::fleet_entry("a", "10.0.0.1");
    c.port = 4030;
    FleetChoiceMap map{{"stale", "x"}};
    const std::vector<FleetMinerConfig> profiles{a, b, c};
    const std::vector<std::string> labels = fleet_labels(profiles, map);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], labels[1]);
    EXPECT_NE(labels[0], labels[2]);
    // Three profiles give two keys: a and b share one label, and b overwrites a's id because it
    // comes later.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(selected_fleet_id(map, labels[0]), "b");
    EXPECT_EQ(selected_fleet_id(map, labels[2]), "a");
    EXPECT_EQ(selected_fleet_id(map, "stale"), "");
    EXPECT_EQ(fleet_primary_label(profiles, "a", map), labels[0]);  // the first entry with the id
    // An id that no profile has falls back to the first profile's label.
    EXPECT_EQ(fleet_primary_label(profiles, "zzz", map), labels[0]);
}

}  // namespace
}  // namespace quillmont::desktop
