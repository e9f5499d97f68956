// The service with a stock miner on loopback whose API grants no write access: every fan
// write is answered "Access denied to 'ascset' command", poll after poll. The failure is one
// episode: the log tells it when it begins, every ten minutes with its count and once when
// the writes go through again, the owner hears of it once, and the watchdog still counts
// every refusal.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/failure_episode.hpp"
#include "controller/fan_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* DENIED = "Access denied to 'ascset' command";
constexpr const char* DENIED_REPLY = "STATUS=E,When=1,Code=45,Msg=Access denied to 'ascset' command|";
constexpr const char* ACCEPTED_REPLY = "STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|";

class WritesDenied : public ::testing::Test {
protected:
    void SetUp() override {
        miner.on("estats", test::FakeStep::reply(test::cool_nano3s_stats()));
        miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
        miner.on_writes(test::FakeStep::reply(DENIED_REPLY));
        AppSettings settings;
        settings.miner_ip = miner.host();
        settings.port = miner.port();
        settings.request_timeout = 1.0;
        settings.hashrate_priority_enabled = false;  // no clock of the service's own: the fan is refused
        settings.minimum_fan = 80;                   // the miner runs below it: a fan write at every poll
        FanControlServiceOptions options;
        options.learning_path = dir.path() / "learning.json";
        options.clock = clock;
        service = std::make_shared<FanControlService>(std::make_shared<const AppSettings>(settings),
                                                      std::make_shared<EventQueue>(256), notifier, options);
    }
    // `count` polls, 5 s apart as with the default interval.
    void poll(int count) {
        for (int i = 0; i < count; ++i) {
            service->TEST_poll_once();
            clock->advance(5s);
        }
    }
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> out;
        for (const std::string& message : log.messages())
            if (message.find(text) != std::string::npos) out.push_back(message);
        return out;
    }
    std::vector<std::string> lines_starting(const std::string& text) const {
        std::vector<std::string> out;
        for (const std::string& message : log.messages())
            if (message.starts_with(text)) out.push_back(message);
        return out;
    }
    std::size_t posts_with(const std::string& text) const {
        const std::vector<test::Notification> calls = notifier->calls();
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const test::Notification& n) {
            return n.message.find(text) != std::string::npos;
        }));
    }
    std::size_t fan_writes() const {
        const std::vector<std::string> writes = miner.writes();
        return static_cast<std::size_t>(std::count_if(writes.begin(), writes.end(), [](const std::string& command) {
            return command.starts_with("ascset|0,fan-spd,") && command != "ascset|0,fan-spd,-1";
        }));
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    test::FakeMiner miner;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    std::shared_ptr<FanControlService> service;
};

TEST_F(WritesDenied, SixtyPollsOfRefusedFanWritesAreOneEpisodeThatEndsWithOneLine) {
    const std::string began = episode_time_text(clock->now());
    poll(60);
    // Every poll asked again, and the watchdog counted each refusal.
    EXPECT_GE(fan_writes(), 60u);
    EXPECT_GE(service->TEST_state().watchdog.command_failures(), 60);
    EXPECT_THAT(lines_starting("fan command failed: "), ElementsAre(std::string("fan command failed: ") + DENIED));
    EXPECT_LE(lines_with(DENIED).size(), 3u) << "the fan and the watchdog's restore, each told once";
    EXPECT_EQ(notifier->calls_of("controller_errors").size(), 2u) << "the failure and the watchdog's danger";
    EXPECT_EQ(posts_with(DENIED), 1u);

    miner.on_writes(test::FakeStep::reply(ACCEPTED_REPLY));
    poll(1);
    const std::vector<std::string> ended = lines_starting("fan command accepted again");
    EXPECT_THAT(ended, ElementsAre(StartsWith("fan command accepted again (failed ")));
    EXPECT_THAT(ended.front(), HasSubstr(" times since " + began + ")"));
    EXPECT_THAT(lines_starting("set fan to "), ElementsAre(StartsWith("set fan to ")))
        << "the write that went through is logged as every accepted write";
    EXPECT_EQ(posts_with(DENIED), 1u) << "the end of a failure is no post, as the end of a danger is none";
    // A later refusal is a new episode, told and posted again.
    miner.on_writes(test::FakeStep::reply(DENIED_REPLY));
    clock->advance(1min);  // past the settle time of the accepted write
    poll(2);
    EXPECT_EQ(lines_starting("fan command failed: ").size(), 2u);
    EXPECT_EQ(posts_with(DENIED), 2u);
}

TEST_F(WritesDenied, TenMinutesOfRefusalsGiveTheLineWithItsCount) {
    const std::string began = episode_time_text(clock->now());
    poll(121);  // ten minutes of polls 5 s apart, the first one included
    const std::vector<std::string> fan_lines = lines_starting("fan command failed: ");
    ASSERT_EQ(fan_lines.size(), 2u);
    EXPECT_EQ(fan_lines[0], std::string("fan command failed: ") + DENIED);
    EXPECT_EQ(fan_lines[1], std::string("fan command failed: ") + DENIED + " (again 120 times since " + began + ")");
    EXPECT_EQ(posts_with(DENIED), 1u);
}

}  // namespace
}  // namespace quillmont
