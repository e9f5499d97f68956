/*
 * Checks a notifier that puts a miner's name and address on each notification and hands it to
 * another notifier. The tests build it over a recording notifier with one miner entry, send a
 * notification and read from the recorder what came out. The name goes before the title, and name
 * and address form a line of their own above the message.
 */
#include "fleet/miner_prefixed_notifier.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json_file.hpp"
#include "support/recording_notifier.hpp"

namespace quillmont {
namespace {

using ::testing::ElementsAre;

FleetMinerConfig entry(std::string name, std::string ip) {
    FleetMinerConfig e;
    e.id = "m1";
    e.name = std::move(name);
    e.ip = std::move(ip);
    return e;
}

TEST(MinerPrefixedNotifier, LabelsTitleAndMessageWithTheMiner) {
    struct Case {
        FleetMinerConfig profile;
        std::string title;
        std::string message;
    };
    const std::vector<Case> cases = {
        {entry("Rack 1", "192.168.1.20"), "Rack 1: X", "Rack 1 (192.168.1.20)\nY"},
        // An entry saved without a name is named after its address.
        {FleetMinerConfig::model_validate(Json{{"ip", "192.168.1.20"}}), "192.168.1.20: X",
         "192.168.1.20 (192.168.1.20)\nY"},
    };
    for (const Case& c : cases) {
        auto sink = std::make_shared<test::RecordingNotifier>();
        MinerPrefixedNotifier notifier(sink, c.profile);
        EXPECT_TRUE(notifier.notify("found_block", "X", "Y"));
        EXPECT_THAT(sink->calls(), ElementsAre(test::Notification{"found_block", c.title, c.message}));
    }
}

TEST(MinerPrefixedNotifier, PassesTheDownstreamAnswerOn) {
    auto sink = std::make_shared<test::RecordingNotifier>();
    sink->set_answer(false);
    MinerPrefixedNotifier notifier(sink, entry("Rack 1", "10.0.0.1"));
    EXPECT_FALSE(notifier.notify("shares", "t", "m"));
    EXPECT_EQ(sink->calls().size(), 1u);
    // A null notifier behind it is accepted: the call answers false, as for a refused delivery.
    EXPECT_FALSE(MinerPrefixedNotifier(nullptr, entry("Rack 1", "10.0.0.1")).notify("shares", "t", "m"));
}

TEST(MinerPrefixedNotifier, KeepsTheEntryItWasBuiltWith) {
    auto sink = std::make_shared<test::RecordingNotifier>();
    FleetMinerConfig profile = entry("Rack 1", "10.0.0.1");
    MinerPrefixedNotifier notifier(sink, profile);
    // The caller's entry changes after construction, yet the labels below must keep the old name
    // and address, so the notifier cannot just refer to the caller's object.
    profile.name = "Renamed";
    profile.ip = "10.0.0.2";
    notifier.notify("status", "t", "m");
    EXPECT_THAT(sink->calls(), ElementsAre(test::Notification{"status", "Rack 1: t", "Rack 1 (10.0.0.1)\nm"}));
}

}  // namespace
}  // namespace quillmont
