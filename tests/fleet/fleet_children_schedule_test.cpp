// When a fleet's children poll and write their learning files: the children the fleet
// builds itself, on the manual clock, with fake miner clients. Each polls a spacing after the
// one before it in the list, and each writes its first learning file early by its place
// among the miners, so that a hundred children neither wake at one moment nor write in one
// second.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "fleet/fleet_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/fleet_entries.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FleetChildrenSchedule : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings s;
        s.fleet_enabled = true;
        s.polling_interval = 1;
        s.fleet_miners = {test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", "10.0.0.2")};
        MinerStats reading(62.0, 68.0);
        reading.fan_percent = 40;
        reading.hashrate_ths = 6.1;
        for (const char* ip : {"10.0.0.1", "10.0.0.2"}) miners[ip].stats.set_fallback(reading);
        FleetControlServiceOptions options;
        options.clock = clock;
        options.learning_dir = dir.path();
        options.client_factory = miners.factory();
        fleet = std::make_shared<FleetControlService>(std::make_shared<const AppSettings>(
                                                          AppSettings::model_validate(s.model_dump())),
                                                      std::make_shared<EventQueue>(256), nullptr, options);
    }
    void TearDown() override {
        fleet->request_stop();
        EXPECT_TRUE(fleet->wait_finished(10s));
    }
    // The polls the miner at `ip` has had.
    std::size_t polls(const std::string& ip) { return miners[ip].count("query_stats"); }
    // Moves the clock and lets the fleet thread and both children finish their turns.
    void advance(std::chrono::microseconds step) {
        clock->advance(step);
        ASSERT_TRUE(clock->wait_until_waiting(3));
    }

    test::TempDir dir;
    test::FakeMinerClients miners;
    // On a whole hour of monotonic time: a point of the one-second grid.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FleetControlService> fleet;
};

TEST_F(FleetChildrenSchedule, TheSecondChildPollsASpacingAfterTheFirstAtEveryPointOfTheGrid) {
    const auto spacing = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(FLEET_POLL_SPACING_SECONDS));
    ASSERT_GT(spacing, 1us);
    fleet->start();
    ASSERT_TRUE(clock->wait_until_waiting(3)) << "the fleet thread and both children";
    ASSERT_EQ(polls("10.0.0.1"), 1u) << "each child polls at its start";
    ASSERT_EQ(polls("10.0.0.2"), 1u);
    auto now = 0us;
    const auto move_to = [&](std::chrono::microseconds moment) {
        advance(moment - now);
        now = moment;
    };
    for (std::size_t point = 1; point <= 3; ++point) {
        SCOPED_TRACE(point);
        move_to(point * 1s - 250ms);
        EXPECT_EQ(polls("10.0.0.1"), point);
        EXPECT_EQ(polls("10.0.0.2"), point);
        move_to(point * 1s);
        EXPECT_EQ(polls("10.0.0.1"), point + 1);
        EXPECT_EQ(polls("10.0.0.2"), point);
        move_to(point * 1s + spacing - 1us);
        EXPECT_EQ(polls("10.0.0.2"), point);
        move_to(point * 1s + spacing);
        EXPECT_EQ(polls("10.0.0.2"), point + 1);
    }
}

TEST_F(FleetChildrenSchedule, TheChildrenWriteTheirLearningOneAfterTheOtherOverTheMinute) {
    fleet->start();
    ASSERT_TRUE(clock->wait_until_waiting(3)) << "the fleet thread and both children";
    // The second of two miners writes half a period early, the first a whole period after
    // its start; both within a minute of it.
    const auto run_for = [&](std::chrono::seconds span) {
        for (auto done = 0ms; done < span; done += 250ms) advance(250ms);
    };
    run_for(29s);
    EXPECT_FALSE(fs::exists(dir / "learning-b.json"));
    run_for(2s);
    EXPECT_TRUE(fs::exists(dir / "learning-b.json"));
    run_for(28s);
    EXPECT_FALSE(fs::exists(dir / "learning-a.json"));
    run_for(2s);
    EXPECT_TRUE(fs::exists(dir / "learning-a.json"));
}

}  // namespace
}  // namespace quillmont
