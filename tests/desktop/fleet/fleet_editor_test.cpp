/*
 * Follows a miner entry from the editor to the saved list. The editor's texts become a
 * FleetMinerConfig or an exception, fleet_entry_id decides the id under which the entry is stored,
 * fleet_address_holder looks for another entry on the same host and port, and merge_fleet_miner
 * puts the record into the list. The id has to be settled before that merge, because the merge
 * finds its place by id. Finally, merge_fleet_edits applies the edits made since the start to the
 * list that the file holds now, and reports those it did not apply.
 */
#include "desktop/fleet/fleet_editor.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fleet_entries.hpp"

namespace quillmont::desktop {
namespace {

// Fills in values that the editor accepts, so a test can spoil one field at a time. The designated
// initialisers have to stay in the order in which the struct declares its members, as C++
// requires.
FleetEditorFields fields(std::string name, std::string ip, std::string port = "4028") {
    return {.enabled = true,
            .name = std::move(name),
            .ip = std::move(ip),
            .port = std::move(port),
            .frequency = "440 MHz - Balanced Candidate",
            .stock_frequency = "432 MHz - Stock High"};
}

// Reduces a list to its ids in order. That shows places, additions and removals, but not whether a
// record's other values changed, so tests that care about those check them separately.
std::vector<std::string> ids(const std::vector<FleetMinerConfig>& profiles) {
    std::vector<std::string> out;
    for (const FleetMinerConfig& m : profiles) out.push_back(m.id);
    return out;
}

TEST(FleetMinerFromEditor, IdFollowsTheAddressAndBlanksAreStripped) {
    FleetEditorFields f = fields("", "  10.0.0.5 ", " 4029 ");
    f.enabled = false;
    const FleetMinerConfig miner = fleet_miner_from_editor(f);
    // The id is made from the stripped address, with its dots turned into dashes.
    EXPECT_EQ(miner.id, "10-0-0-5");
    EXPECT_EQ(miner.ip, "10.0.0.5");
    EXPECT_EQ(miner.name, "10.0.0.5");  // an empty name takes the address
    EXPECT_EQ(miner.port, 4029);
    EXPECT_FALSE(miner.enabled);
    // The clock is the number in the label: "440 MHz - Balanced Candidate" gives 440.
    EXPECT_EQ(miner.frequency_base_mhz, 440);
    EXPECT_EQ(miner.stock_frequency_base_mhz, 432);
    // Without an address the id follows the name; the caller refuses the entry.
    const FleetMinerConfig unnamed = fleet_miner_from_editor(fields(" Rack A ", ""));
    // The name is stripped, put in lower case and its inner space becomes a dash, so " Rack A "
    // gives "rack-a".
    EXPECT_EQ(unnamed.id, "rack-a");
    EXPECT_EQ(unnamed.ip, "");
}

TEST(FleetMinerFromEditor, RefusesWhatTheEntryCannotHold) {
    struct Case {
        const char* why;
        FleetEditorFields fields;
    };
    // A port has to be a whole number from 1 to 65535. The last case is larger than any 64-bit
    // integer, so it must be refused as too large and not wrap round to some port that looks
    // valid.
    std::vector<Case> cases{
        {"port not an integer", fields("A", "10.0.0.5", "40x")},
        {"port with a fraction", fields("A", "10.0.0.5", "4028.5")},
        {"port empty", fields("A", "10.0.0.5", "")},
        {"port 0", fields("A", "10.0.0.5", "0")},
        {"port 65536", fields("A", "10.0.0.5", "65536")},
        {"port beyond 64 bits", fields("A", "10.0.0.5", "99999999999999999999")},
    };
    FleetEditorFields no_digits = fields("A", "10.0.0.5");
    // There is no digit anywhere in this label, so there is no number to take as the clock.
    no_digits.frequency = "MHz - Custom";
    cases.push_back({"clock without digits", no_digits});
    FleetEditorFields too_fast = fields("A", "10.0.0.5");
    too_fast.stock_frequency = "1200 MHz";
    cases.push_back({"clock out of range", too_fast});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(fleet_miner_from_editor(c.fields), std::invalid_argument);
    }
    // The two ends of the range are accepted, each one step away from a refused value, 65536 and
    // 0.
    EXPECT_EQ(fleet_miner_from_editor(fields("A", "10.0.0.5", "65535")).port, 65535);
    EXPECT_EQ(fleet_miner_from_editor(fields("A", "10.0.0.5", "1")).port, 1);
}

TEST(FleetMinerFromEditor, TakesIPv6EitherWayAndRefusesAPortInTheAddressAsTheSettingsDo) {
    for (const char* ip : {"::1", "[::1]", "fe80::1%eth0"}) {
        SCOPED_TRACE(ip);
        // The address is kept as typed, with its brackets or its %eth0 suffix. Nothing is
        // rewritten at this point.
        EXPECT_EQ(fleet_miner_from_editor(fields("A", ip)).ip, ip);
    }
    // A colon alone cannot mean a port, since "::1" passes above. What is refused is a port after
    // a complete host, as in "[::1]:4028".
    for (const char* ip : {"10.0.0.5:4028", "miner.local:4028", "[::1]:4028"}) {
        SCOPED_TRACE(ip);
        // A try block and not EXPECT_THROW, because the issues inside the exception are compared
        // too. ADD_FAILURE reports the case in which nothing is thrown.
        try {
            fleet_miner_from_editor(fields("A", ip));
            ADD_FAILURE() << "accepted";
        } catch (const ValidationError& e) {
            EXPECT_EQ(e.issues(), (std::vector<ValidationIssue>{{"ip", "give the port in the Port field"}}));
        }
    }
    // Brackets belong to IPv6 addresses, so an IPv4 address inside them is refused.
    EXPECT_THROW(fleet_miner_from_editor(fields("A", "[10.0.0.5]")), ValidationError);
}

// Builds an entry with a chosen id and port directly, without the editor's checks, so tests can
// set up stored lists with ids that do not follow from the address.
FleetMinerConfig on_host(const std::string& id, const std::string& ip, int port) {
    FleetMinerConfig miner = test::fleet_entry(id, ip);
    miner.port = port;
    return miner;
}

TEST(FleetAddress, AnIPv6AddressIsBracketedBeforeThePortWhicheverWayItWasTyped) {
    EXPECT_EQ(fleet_address(on_host("a", "10.0.0.5", 4029)), "10.0.0.5:4029");
    // Without brackets the port would run into the address: "::1:4029" is itself a valid IPv6
    // address.
    EXPECT_EQ(fleet_address(on_host("a", "::1", 4029)), "[::1]:4029");
    // Brackets that were already typed are not doubled.
    EXPECT_EQ(fleet_address(on_host("a", "[::1]", 4029)), "[::1]:4029");
}

TEST(FleetEntryId, ANewMinerTakesItsAddressesIdThenThePortThenACounter) {
    // The ids of a, b and c are the three steps in turn: the address alone, the address with the
    // port, and then a counter that starts at 2.
    const FleetMinerConfig a = on_host("10-0-0-5", "10.0.0.5", 4028);
    const FleetMinerConfig b = on_host("10-0-0-5-4029", "10.0.0.5", 4029);
    const FleetMinerConfig c = on_host("10-0-0-5-4029-2", "10.0.0.5", 4029);
    struct Case {
        const char* why;
        std::vector<FleetMinerConfig> profiles;
        int port;
        const char* id;
    };
    // Each step is used only when the one before it is taken. With a and b stored and port 4029,
    // both "10-0-0-5" and "10-0-0-5-4029" are taken, so the result ends in "-4029-2". The counter
    // takes the lowest free number, hence "-2" even when "-3" is in use. An address and port
    // already in the list still get an id here; finding that clash is the job of
    // fleet_address_holder.
    const std::vector<Case> cases{
        {"an empty list", {}, 4028, "10-0-0-5"},
        {"the address is free", {on_host("10-0-0-6", "10.0.0.6", 4028)}, 4029, "10-0-0-5"},
        {"the address is taken", {a}, 4029, "10-0-0-5-4029"},
        {"the same address and port again", {a}, 4028, "10-0-0-5-4028"},
        {"the port is taken too", {a, b}, 4029, "10-0-0-5-4029-2"},
        {"and the counter's first", {a, b, c}, 4029, "10-0-0-5-4029-3"},
        {"a gap is used", {a, b, on_host("10-0-0-5-4029-3", "10.0.0.5", 4029)}, 4029, "10-0-0-5-4029-2"},
        {"only the port's id is taken", {b}, 4029, "10-0-0-5"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.why);
        const FleetMinerConfig miner = fleet_miner_from_editor(fields("New", "10.0.0.5", std::to_string(item.port)));
        EXPECT_EQ(fleet_entry_id(item.profiles, "", miner), item.id);
        // A selection that names no saved entry is a new entry as well.
        EXPECT_EQ(fleet_entry_id(item.profiles, "gone", miner), item.id);
    }
}

TEST(FleetEntryId, AnEditedEntryKeepsItsStoredIdWhateverItsAddress) {
    // "rack-a" cannot be derived from the address, so getting it back shows that the stored id was
    // kept and not worked out again.
    const FleetMinerConfig a = on_host("rack-a", "10.0.0.5", 4028);
    const FleetMinerConfig b = on_host("10-0-0-6", "10.0.0.6", 4028);
    // Moved onto B's address, to a new port, or left as it was: still "rack-a".
    for (const FleetEditorFields& f :
         {fields("A", "10.0.0.6"), fields("A", "10.0.0.5", "4030"), fields("A", "10.0.0.5")})
        EXPECT_EQ(fleet_entry_id({a, b}, "rack-a", fleet_miner_from_editor(f)), "rack-a");
    // With its stored id the merge leaves every other entry in place.
    FleetMinerConfig moved = fleet_miner_from_editor(fields("A", "10.0.0.6"));
    // The editor gave this record the id "10-0-0-6", which is b's. Merged under that id it would
    // replace a and push b out of the list, so the stored id is put back first.
    moved.assign("id", fleet_entry_id({a, b}, "rack-a", moved));
    EXPECT_EQ(ids(merge_fleet_miner({a, b}, "rack-a", moved)), (std::vector<std::string>{"rack-a", "10-0-0-6"}));
    EXPECT_EQ(fleet_address(moved), "10.0.0.6:4028");
    EXPECT_EQ(fleet_address(on_host("x", "miner.local", 4031)), "miner.local:4031");
}

TEST(FleetAddressHolder, AnotherEntryWithTheSameHostAndPortHoldsTheAddress) {
    const FleetMinerConfig a = on_host("rack-a", "10.0.0.5", 4028);
    const FleetMinerConfig b = on_host("rack-b", "10.0.0.5", 4029);
    // This entry is stored with brackets and the next one with capitals, while the cases below ask
    // without brackets or in other letters. A match therefore needs hosts compared regardless of
    // both.
    const FleetMinerConfig v6 = on_host("rack-6", "[fd00::5]", 4028);
    const FleetMinerConfig named = on_host("rack-n", "Miner.LAN", 4028);
    const std::vector<FleetMinerConfig> fleet{a, b, v6, named};
    struct Case {
        const char* why;
        const char* selected;
        const char* ip;
        int port;
        const char* holder;  // empty: free
    };
    const std::vector<Case> cases{
        {"a new entry on A's address", "", "10.0.0.5", 4028, "rack-a"},
        {"a new entry on B's port of the same host", "", "10.0.0.5", 4029, "rack-b"},
        {"the same host on a port of its own", "", "10.0.0.5", 4031, ""},
        {"another host on A's port", "", "10.0.0.6", 4028, ""},
        {"A itself, edited in place", "rack-a", "10.0.0.5", 4028, ""},
        {"A moved onto B's port", "rack-a", "10.0.0.5", 4029, "rack-b"},
        {"a selection that names no entry is a new entry", "gone", "10.0.0.5", 4028, "rack-a"},
        {"an IPv6 host without its brackets", "", "fd00::5", 4028, "rack-6"},
        {"an IPv6 host in other letters", "", "[FD00::5]", 4028, "rack-6"},
        {"a host name in other letters", "", "miner.lan", 4028, "rack-n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The record asked about has the id "new", which no entry has. It is the selected id that
        // tells which entry is being edited and so does not count as a holder of its own address.
        const std::optional<FleetMinerConfig> holder =
            fleet_address_holder(fleet, c.selected, on_host("new", c.ip, c.port));
        EXPECT_EQ(holder ? holder->id : "", c.holder);
    }
    EXPECT_FALSE(fleet_address_holder({}, "", a));
}

TEST(MergeFleetMiner, ReplacesTheFirstMatchDropsLaterOnesOrAppends) {
    const FleetMinerConfig a = test::fleet_entry("a", "10.0.0.1");
    const FleetMinerConfig b = test::fleet_entry("b", "10.0.0.2");
    const FleetMinerConfig c = test::fleet_entry("c", "10.0.0.3");
    // Same id and address as b with another name, so the name is what tells the new record from
    // the old one.
    FleetMinerConfig new_b = test::fleet_entry("b", "10.0.0.2");
    new_b.name = "Renamed";
    // A edited to B's id: the new record at A's place, B gone.
    EXPECT_EQ(ids(merge_fleet_miner({a, b, c}, "a", new_b)), (std::vector<std::string>{"b", "c"}));
    // The ids alone prove little here: dropping a and keeping the old b would also leave b and c.
    // The name shows that the new record is the one that stayed.
    EXPECT_EQ(merge_fleet_miner({a, b, c}, "a", new_b)[0].name, "Renamed");
    // With B before A the new record takes B's place and A is dropped.
    EXPECT_EQ(ids(merge_fleet_miner({b, a, c}, "a", new_b)), (std::vector<std::string>{"b", "c"}));
    // Nothing selected and a new id: appended.
    const FleetMinerConfig d = test::fleet_entry("d", "10.0.0.4");
    EXPECT_EQ(ids(merge_fleet_miner({a, b}, "", d)), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(ids(merge_fleet_miner({}, "", d)), (std::vector<std::string>{"d"}));
    // Nothing selected and an existing id: updated in place.
    EXPECT_EQ(ids(merge_fleet_miner({a, b, c}, "", new_b)), (std::vector<std::string>{"a", "b", "c"}));
    // The ids are the same before and after an update in place, so only the name shows that it
    // happened.
    EXPECT_EQ(merge_fleet_miner({a, b, c}, "", new_b)[1].name, "Renamed");
}

// The owner's edits since the start over the file's list, miner by miner.
TEST(MergeFleetEdits, EditsSinceTheStartGoOverTheFilesListAndTheFilesOwnEntriesStayWhole) {
    using test::fleet_entry;
    const FleetMinerConfig a = fleet_entry("a", "10.0.0.21");
    const FleetMinerConfig b = fleet_entry("b", "10.0.0.22");
    const FleetMinerConfig c = fleet_entry("c", "10.0.0.23");
    // Three variants for the conflicts below: b with only its name changed, b's id on another
    // address, and c's id on a's address.
    FleetMinerConfig b_renamed = b;
    b_renamed.name = "Rack B";
    FleetMinerConfig b_elsewhere = b;
    b_elsewhere.ip = "10.0.0.99";
    FleetMinerConfig c_on_a = fleet_entry("c", "10.0.0.21");
    // The difference between start and edited gives the owner's edits, and stored is the list they
    // are applied to. An entry in start but not in edited is a removal, for example. merged holds
    // the expected ids in order, and not_saved one message for each edit that was not applied.
    struct Case {
        const char* what;
        std::vector<FleetMinerConfig> start, edited, stored;
        std::vector<std::string> merged;
        std::vector<std::string> not_saved;
    };
    // A change or removal goes through only while the file still holds the entry as it was at the
    // start, and an addition only while its id and address are free. Otherwise the file's entry
    // stays and a message says why: b's removal is refused once the file has b at 10.0.0.99. The
    // file's order is kept, so {b, a} stays that way. An entry that only the file has, such as c
    // in the removal case, survives. An addition the file already holds unchanged is neither
    // doubled nor reported.
    for (const Case& t : std::vector<Case>{
             {"nothing edited", {}, {}, {a, b}, {"a", "b"}, {}},
             {"a miner added", {}, {c}, {a, b}, {"a", "b", "c"}, {}},
             {"an added miner the file already holds as made", {}, {a}, {a, b}, {"a", "b"}, {}},
             {"a miner removed", {a, b}, {a}, {a, b, c}, {"a", "c"}, {}},
             {"a miner changed", {a, b}, {a, b_renamed}, {b, a}, {"b", "a"}, {}},
             {"an added id the file holds otherwise",
              {},
              {b_elsewhere},
              {a, b},
              {"a", "b"},
              {"new miner Miner b (10.0.0.99:4028): the file holds Miner b under its id"}},
             {"an added address the file holds",
              {},
              {c_on_a},
              {a, b},
              {"a", "b"},
              {"new miner Miner c (10.0.0.21:4028): the file holds that address as Miner a"}},
             {"a change of a miner the file changed",
              {b},
              {b_renamed},
              {b_elsewhere},
              {"b"},
              {"change of miner Rack B (10.0.0.22:4028): the file holds Miner b under its id"}},
             {"a change of a miner the file dropped",
              {a, b},
              {a, b_renamed},
              {a},
              {"a"},
              {"change of miner Rack B (10.0.0.22:4028): the file no longer holds it"}},
             {"a removal of a miner the file changed",
              {a, b},
              {a},
              {a, b_elsewhere},
              {"a", "b"},
              {"removal of miner Miner b (10.0.0.22:4028): the file holds it with other values"}},
         }) {
        SCOPED_TRACE(t.what);
        const FleetMerge merged = merge_fleet_edits(t.start, t.edited, t.stored);
        EXPECT_EQ(ids(merged.miners), t.merged);
        // The cases with an empty list matter as well: they check that an edit that was applied is
        // not reported as lost.
        EXPECT_EQ(merged.not_saved, t.not_saved);
    }
    // A change lands whole, the file's other entries untouched.
    const FleetMerge renamed = merge_fleet_edits({a, b}, {a, b_renamed}, {b, a});
    // Compares whole records, because the ids would read b, a even if the new name had been lost.
    EXPECT_EQ(renamed.miners, (std::vector<FleetMinerConfig>{b_renamed, a}));
}

}  // namespace
}  // namespace quillmont::desktop
