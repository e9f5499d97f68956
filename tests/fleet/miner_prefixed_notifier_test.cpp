#include "fleet/miner_prefixed_notifier.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_file.hpp"

namespace quillmont {
namespace {

struct Sent {
    std::string event;
    std::string title;
    std::string message;
};

class KeepingSink final : public NotificationSink {
public:
    bool notify(const std::string& event, const std::string& title, const std::string& message) override {
        sent.push_back({event, title, message});
        return answer;
    }
    std::vector<Sent> sent;
    bool answer = true;
};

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
        auto sink = std::make_shared<KeepingSink>();
        MinerPrefixedNotifier notifier(sink, c.profile);
        EXPECT_TRUE(notifier.notify("found_block", "X", "Y"));
        ASSERT_EQ(sink->sent.size(), 1u);
        EXPECT_EQ(sink->sent[0].event, "found_block");
        EXPECT_EQ(sink->sent[0].title, c.title);
        EXPECT_EQ(sink->sent[0].message, c.message);
    }
}

TEST(MinerPrefixedNotifier, PassesTheDownstreamAnswerOn) {
    auto sink = std::make_shared<KeepingSink>();
    sink->answer = false;
    MinerPrefixedNotifier notifier(sink, entry("Rack 1", "10.0.0.1"));
    EXPECT_FALSE(notifier.notify("shares", "t", "m"));
    EXPECT_EQ(sink->sent.size(), 1u);
    EXPECT_FALSE(MinerPrefixedNotifier(nullptr, entry("Rack 1", "10.0.0.1")).notify("shares", "t", "m"));
}

TEST(MinerPrefixedNotifier, KeepsTheEntryItWasBuiltWith) {
    auto sink = std::make_shared<KeepingSink>();
    FleetMinerConfig profile = entry("Rack 1", "10.0.0.1");
    MinerPrefixedNotifier notifier(sink, profile);
    profile.name = "Renamed";
    profile.ip = "10.0.0.2";
    notifier.notify("status", "t", "m");
    EXPECT_EQ(sink->sent.at(0).title, "Rack 1: t");
    EXPECT_EQ(sink->sent.at(0).message, "Rack 1 (10.0.0.1)\nm");
}

}  // namespace
}  // namespace quillmont
