// The control service and its learning file: nothing is written while learning is younger
// than the write period, and every end of the service writes what was learned since the
// last write. On the manual clock; writes counted through the file system.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/fan_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/learning_file_samples.hpp"
#include "support/test_paths.hpp"
#include "support/write_counting_file_system.hpp"
#include "tuning/adaptive_controller/learning_store.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

MinerStats reading() {
    MinerStats stats(62.0, 68.0);
    stats.fan_percent = 40;
    stats.hashrate_ths = 6.1;  // ready: learning runs from the first poll
    return stats;
}

// Runs the real service thread against a fake miner, with time under the test's control. A test
// makes the service, lets it run for a span and stops it, then compares the samples in the file
// with the number of polls.
class ServiceLearningFile : public ::testing::Test {
protected:
    // Builds the service without starting it; run_for does that. The factory gives a client whose
    // fallback reading answers any number of polls, so the count of polls is not limited by queued
    // answers.
    std::shared_ptr<FanControlService> make_service(bool learning = true) {
        AppSettings settings;
        settings.miner_ip = "127.0.0.1";
        settings.polling_interval = 1;
        settings.minimum_fan = 40;
        settings.adaptive_learning_enabled = learning;
        FanControlServiceOptions options;
        options.learning_path = path;
        options.clock = clock;
        options.learning_file_system = file_system;
        options.client_factory = [](const AppSettings&) -> std::shared_ptr<MinerClient> {
            auto client = std::make_shared<test::FakeMinerClient>();
            client->stats.set_fallback(reading());
            return client;
        };
        service = std::make_shared<FanControlService>(std::make_shared<const AppSettings>(settings), events, nullptr,
                                                      options);
        return service;
    }
    // Runs even when a fatal check has ended the test early, so the thread is stopped before the
    // members it uses are destroyed. After a test that has already stopped the service, this asks
    // a second time.
    void TearDown() override {
        if (!service) return;
        service->request_stop();
        EXPECT_TRUE(service->wait_stopped(10s));
    }
    // The first poll runs as the thread starts; then turns of the loop, a quarter second each.
    void run_for(std::chrono::seconds span) {
        service->start();
        // Waits until the service thread is back in its wait on the clock. Advancing before that
        // could move time while a poll is still running, and the number of polls would depend on
        // scheduling.
        ASSERT_TRUE(clock->wait_until_waiting(1));
        for (auto done = 0ms; done < span; done += 250ms) {
            clock->advance(250ms);
            ASSERT_TRUE(clock->wait_until_waiting(1)) << "the service thread did not come back to its wait";
        }
    }
    void stop() {
        service->request_stop();
        ASSERT_TRUE(service->wait_stopped(10s));
    }
    std::int64_t polls() const { return service->TEST_state().poll_count; }

    test::TempDir dir;
    fs::path path = dir / "learning.json";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::WriteCountingFileSystem> file_system = std::make_shared<test::WriteCountingFileSystem>(clock);
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(10000);
    std::shared_ptr<FanControlService> service;
};

// 30 s at an interval of 1 s give the poll at the start and 30 more, hence more than 30. As each
// poll is one sample, equal numbers in the file and the poll count show that the write at the stop
// left none out.
TEST_F(ServiceLearningFile, AStopWritesWhatWasLearnedSinceTheLastWrite) {
    make_service();
    run_for(30s);
    EXPECT_EQ(file_system->writes(), 0u) << "learning younger than the write period stays in memory";
    stop();
    EXPECT_EQ(file_system->writes(), 1u);
    ASSERT_GT(polls(), 30);
    EXPECT_EQ(test::learning_samples_in(path), polls());
}

TEST_F(ServiceLearningFile, AServiceRunningPastTheWritePeriodWritesOnceInItAndOnceAtItsStop) {
    make_service();
    run_for(90s);
    EXPECT_EQ(file_system->writes(), 1u);
    const std::optional<int> written = test::learning_samples_in(path);
    ASSERT_TRUE(written.has_value());
    // The file is behind by the polls made since its write. This gap is what the stop has to save,
    // and without it the second write would prove nothing.
    EXPECT_LT(*written, polls());
    stop();
    EXPECT_EQ(file_system->writes(), 2u);
    EXPECT_EQ(test::learning_samples_in(path), polls());
}

// The service polls as usual here, but with learning switched off there is nothing to save, so not
// even an empty file may appear.
TEST_F(ServiceLearningFile, AStopWithNothingLearnedWritesNothing) {
    make_service(/*learning=*/false);
    run_for(10s);
    stop();
    EXPECT_EQ(file_system->writes(), 0u);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quillmont
