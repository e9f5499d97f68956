// Fleet children and their learning files: a child that a save removes, and every child at
// the fleet's stop, write what they learned since their last write as they end. Real child
// services on the manual clock, with fake miner clients.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/fan_control_service.hpp"
#include "fleet/fleet_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/fleet_entries.hpp"
#include "support/learning_file_samples.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/learning_store.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The record goes through model_validate, so the services get settings in their validated form.
// The short polling interval lets ten seconds of manual time hold more than five polls.
std::shared_ptr<const AppSettings> fleet_of(const std::vector<FleetMinerConfig>& miners) {
    AppSettings s;
    s.fleet_enabled = true;
    s.polling_interval = 1;
    s.fleet_miners = miners;
    return std::make_shared<const AppSettings>(AppSettings::model_validate(s.model_dump()));
}

class FleetLearningWrites : public ::testing::Test {
protected:
    void SetUp() override {
        FleetControlServiceOptions options;
        options.clock = clock;
        options.learning_dir = dir.path();
        // The factory keeps a handle to each child it builds, so a test can still read a child's
        // state after the fleet has let it go. Building order gives the index: child(0) is "a" and
        // child(1) is "b".
        options.child_factory = [this](const FleetChildSpec& spec) -> std::shared_ptr<ControlService> {
            FanControlServiceOptions child_options;
            child_options.learning_path = spec.learning_path;
            child_options.service_name = spec.service_name;
            child_options.clock = clock;
            child_options.client_factory = [](const AppSettings&) -> std::shared_ptr<MinerClient> {
                auto client = std::make_shared<test::FakeMinerClient>();
                MinerStats stats(62.0, 68.0);
                stats.fan_percent = 40;
                stats.hashrate_ths = 6.1;
                client->stats.set_fallback(stats);
                return client;
            };
            auto child = std::make_shared<FanControlService>(spec.settings, spec.queue, spec.notifier, child_options);
            // Taken for the push only, after the child is built; child() takes the same lock to
            // read the list.
            std::scoped_lock lock(mutex_);
            children_.push_back(child);
            return child;
        };
        fleet = std::make_shared<FleetControlService>(fleet_of({a, b}), window, nullptr, options);
    }
    void TearDown() override {
        // This runs after a failed assertion too, so the fleet is asked to end before the members
        // its factory reaches through this are destroyed. After a full test it is a second stop,
        // which must also succeed.
        fleet->request_stop();
        EXPECT_TRUE(fleet->wait_finished(10s));
    }
    std::shared_ptr<FanControlService> child(std::size_t i) {
        std::scoped_lock lock(mutex_);
        return children_.at(i);
    }
    // The fleet thread and its two children, each back at its wait after `span`.
    void run_for(std::chrono::milliseconds span, std::size_t threads) {
        // Time moves in steps of 250 ms, 20 of them for 5 s, and each step waits until the given
        // number of threads is waiting again. One jump of 5 s could pass several polls at once and
        // make the counts depend on scheduling.
        for (auto done = 0ms; done < span; done += 250ms) {
            clock->advance(250ms);
            ASSERT_TRUE(clock->wait_until_waiting(threads));
        }
    }

    const FleetMinerConfig a = test::fleet_entry("a", "10.0.0.1");
    const FleetMinerConfig b = test::fleet_entry("b", "10.0.0.2");
    // Declared before the fleet, so it is destroyed after it.
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> window = std::make_shared<EventQueue>(256);
    std::shared_ptr<FleetControlService> fleet;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FanControlService>> children_;  // guarded by mutex_
};

TEST_F(FleetLearningWrites, AChildASaveRemovesAndEveryChildAtTheFleetsStopWriteTheirLastState) {
    fleet->start();
    ASSERT_TRUE(clock->wait_until_waiting(3)) << "the fleet thread and both children";
    run_for(5s, 3);
    // No file exists yet, so the ones found later come from a child's end and not from an earlier
    // write.
    EXPECT_FALSE(fs::exists(dir / "learning-a.json"));
    EXPECT_FALSE(fs::exists(dir / "learning-b.json"));

    fleet->post(ApplySettings{fleet_of({a})});
    // The file is read only once the child has stopped, when its poll count can no longer move.
    ASSERT_TRUE(child(1)->wait_stopped(10s));
    EXPECT_EQ(test::learning_samples_in(dir / "learning-b.json"), child(1)->TEST_state().poll_count);
    EXPECT_FALSE(fs::exists(dir / "learning-a.json")) << "the kept child writes when it is due";

    // Two threads are left, the fleet's and the one of "a"; waiting for three would fail.
    run_for(5s, 2);
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_finished(10s));
    // Keeps the next comparison from passing on two counts near zero.
    ASSERT_GT(child(0)->TEST_state().poll_count, 5);
    EXPECT_EQ(test::learning_samples_in(dir / "learning-a.json"), child(0)->TEST_state().poll_count);
}

}  // namespace
}  // namespace quillmont
