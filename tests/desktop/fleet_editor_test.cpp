/*
 * Pins the two steps that save a miner from the fleet editor: turning the form's texts into a
 * FleetMinerConfig, and putting that record into the list of profiles. The first step strips,
 * parses and range-checks the texts and throws std::invalid_argument on what it cannot hold. The
 * second replaces, merges or appends by id, so that an id appears once in the result.
 */
#include "desktop/fleet_editor.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fleet_entries.hpp"

namespace quillmont::desktop {
namespace {

FleetEditorFields fields(std::string name, std::string ip, std::string port = "4028") {
    // Designated initialisers must follow the order in which FleetEditorFields declares its
    // members, so reordering that struct breaks this helper at compile time.
    return {.enabled = true,
            .name = std::move(name),
            .ip = std::move(ip),
            .port = std::move(port),
            .frequency = "440 MHz - Balanced Candidate",
            .stock_frequency = "432 MHz - Stock High"};
}

std::vector<std::string> ids(const std::vector<FleetMinerConfig>& profiles) {
    std::vector<std::string> out;
    for (const FleetMinerConfig& m : profiles) out.push_back(m.id);
    return out;
}

TEST(FleetMinerFromEditor, IdFollowsTheAddressAndBlanksAreStripped) {
    FleetEditorFields f = fields("", "  10.0.0.5 ", " 4029 ");
    f.enabled = false;
    const FleetMinerConfig miner = fleet_miner_from_editor(f);
    // The id is the stripped address with its dots turned into dashes, so editing the address also
    // changes the id. That is why merging needs the previously selected id as well.
    EXPECT_EQ(miner.id, "10-0-0-5");
    EXPECT_EQ(miner.ip, "10.0.0.5");
    EXPECT_EQ(miner.name, "10.0.0.5");  // an empty name takes the address
    EXPECT_EQ(miner.port, 4029);
    EXPECT_FALSE(miner.enabled);
    // The clock is read from the number in the choice's text; the words after it are not needed.
    EXPECT_EQ(miner.frequency_base_mhz, 440);
    EXPECT_EQ(miner.stock_frequency_base_mhz, 432);
    // Without an address the id follows the name; the caller refuses the entry.
    const FleetMinerConfig unnamed = fleet_miner_from_editor(fields(" Rack A ", ""));
    EXPECT_EQ(unnamed.id, "rack-a");
    EXPECT_EQ(unnamed.ip, "");
}

TEST(FleetMinerFromEditor, RefusesWhatTheEntryCannotHold) {
    struct Case {
        const char* why;
        FleetEditorFields fields;
    };
    std::vector<Case> cases{
        {"port not an integer", fields("A", "10.0.0.5", "40x")},
        {"port with a fraction", fields("A", "10.0.0.5", "4028.5")},
        {"port empty", fields("A", "10.0.0.5", "")},
        {"port 0", fields("A", "10.0.0.5", "0")},
        {"port 65536", fields("A", "10.0.0.5", "65536")},
        {"port beyond 64 bits", fields("A", "10.0.0.5", "99999999999999999999")},
    };
    FleetEditorFields no_digits = fields("A", "10.0.0.5");
    no_digits.frequency = "MHz - Custom";
    cases.push_back({"clock without digits", no_digits});
    FleetEditorFields too_fast = fields("A", "10.0.0.5");
    too_fast.stock_frequency = "1200 MHz";
    cases.push_back({"clock out of range", too_fast});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case spoils a single field and leaves the others valid, so the throw can only come
        // from the field named in its text.
        EXPECT_THROW(fleet_miner_from_editor(c.fields), std::invalid_argument);
    }
    // The two ends of the valid port range are accepted.
    EXPECT_EQ(fleet_miner_from_editor(fields("A", "10.0.0.5", "65535")).port, 65535);
    EXPECT_EQ(fleet_miner_from_editor(fields("A", "10.0.0.5", "1")).port, 1);
}

// A record matches if it has either the selected id or the new record's id. The first match is the
// place that is kept, and further matches are dropped.
TEST(MergeFleetMiner, ReplacesTheFirstMatchDropsLaterOnesOrAppends) {
    const FleetMinerConfig a = test::fleet_entry("a", "10.0.0.1");
    const FleetMinerConfig b = test::fleet_entry("b", "10.0.0.2");
    const FleetMinerConfig c = test::fleet_entry("c", "10.0.0.3");
    FleetMinerConfig new_b = test::fleet_entry("b", "10.0.0.2");
    new_b.name = "Renamed";
    // A edited to B's id: the new record at A's place, B gone.
    EXPECT_EQ(ids(merge_fleet_miner({a, b, c}, "a", new_b)), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(merge_fleet_miner({a, b, c}, "a", new_b)[0].name, "Renamed");
    // With B before A the new record takes B's place and A is dropped.
    EXPECT_EQ(ids(merge_fleet_miner({b, a, c}, "a", new_b)), (std::vector<std::string>{"b", "c"}));
    // Nothing selected and a new id: appended.
    const FleetMinerConfig d = test::fleet_entry("d", "10.0.0.4");
    EXPECT_EQ(ids(merge_fleet_miner({a, b}, "", d)), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(ids(merge_fleet_miner({}, "", d)), (std::vector<std::string>{"d"}));
    // Nothing selected and an existing id: updated in place.
    EXPECT_EQ(ids(merge_fleet_miner({a, b, c}, "", new_b)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(merge_fleet_miner({a, b, c}, "", new_b)[1].name, "Renamed");
}

}  // namespace
}  // namespace quillmont::desktop
