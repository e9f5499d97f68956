// What a poll waits for: its miner, and nothing else. A webhook that never answers, the
// notifications of a poll and the learning file's write all come after the fan command that
// answers a dangerous reading.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "controller/fan_control_service.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "notifications/discord_notifier.hpp"
#include "notifications/notification_outbox.hpp"
#include "platform/file_system.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/test_certificates.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

using test::StockMinerEndToEnd;

constexpr const char* FAN_TO_FULL = "ascset|0,fan-spd,100";
constexpr const char* STATS = "estats";

// The positions of `command` in what the miner received, in order.
std::vector<std::size_t> positions(const std::vector<std::string>& commands, const std::string& command) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (commands[i] == command) at.push_back(i);
    return at;
}

bool contains(const std::vector<std::string>& commands, const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// The recorded reading is at TMax 96 C: every first poll meets the emergency and the
// critical temperature and answers them with the fan at 100%.
class PollAgainstSlowPeers : public StockMinerEndToEnd {
protected:
    std::shared_ptr<FanControlService> start_with(std::shared_ptr<NotificationSink> sink,
                                                  FanControlServiceOptions options = {}) {
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        service = std::make_shared<FanControlService>(settings_for(miner.port()), events, std::move(sink), options);
        service->start();
        EXPECT_TRUE(clock->wait_until_waiting(1));
        return service;
    }
};

// A sink that notes, at each notification, what the miner had received by then.
class MinerWatchingSink final : public NotificationSink {
public:
    explicit MinerWatchingSink(const test::FakeMiner& miner) : miner_(miner) {}
    bool notify(const std::string& event, const std::string&, const std::string&) override {
        std::scoped_lock lock(mutex_);
        seen_.emplace_back(event, miner_.commands());
        return true;
    }
    // What the miner had received when `event` was notified; empty when it never was.
    std::vector<std::string> at(const std::string& event) const {
        std::scoped_lock lock(mutex_);
        for (const auto& [name, commands] : seen_)
            if (name == event) return commands;
        return {};
    }

private:
    const test::FakeMiner& miner_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> seen_;  // guarded by mutex_
};

TEST_F(PollAgainstSlowPeers, AWebhookThatNeverAnswersHoldsBackNeitherTheEmergencyFanNorThePolls) {
    answer(miner);
    test::TestCertificateAuthority authority;
    authority.write_certificate(dir / "ca.pem");
    test::FakeRestMiner black_hole(authority.issue_server_identity());
    black_hole.hold_new_connections(true);
    DiscordNotifierOptions webhook;
    webhook.webhook_url = black_hole.base_url() + "/api/webhooks/1/token";
    webhook.timeout = 60.0;  // far beyond every bound below
    webhook.ca_file = dir / "ca.pem";
    auto outbox = std::make_shared<NotificationOutbox>("notifications");

    const auto began = std::chrono::steady_clock::now();
    start_with(queued_notifier(outbox, std::make_shared<DiscordNotifier>(webhook)));
    // The poll that read 96 C sent the fan to 100%, after its reading.
    std::vector<std::string> commands = miner.commands();
    ASSERT_EQ(positions(commands, FAN_TO_FULL).size(), 1u);
    ASSERT_EQ(positions(commands, STATS).size(), 1u);
    EXPECT_LT(positions(commands, STATS)[0], positions(commands, FAN_TO_FULL)[0]);
    // Each of the following polls comes at its interval, with its reading.
    for (std::size_t poll = 2; poll <= 3; ++poll) {
        turn(5s);
        commands = miner.commands();
        EXPECT_EQ(positions(commands, STATS).size(), poll);
    }
    // Had a poll waited for the webhook, each of its notifications would have taken a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    // A stop at once as well: the learning file, the stop line.
    service->request_stop();
    clock->advance(1s);
    EXPECT_TRUE(service->wait_stopped(10s));
    EXPECT_EQ(log.messages().back(), "controller service stopped");
    // None of the notifications ever went out.
    EXPECT_GE(outbox->close_within(0ms), 3u);
}

TEST_F(PollAgainstSlowPeers, APollsNotificationsGoOutAfterItsFanCommand) {
    answer(miner);
    auto sink = std::make_shared<MinerWatchingSink>(miner);
    start_with(sink);
    ASSERT_TRUE(contains(miner.commands(), FAN_TO_FULL));
    // The alerts are raised before the fan command (their log lines say so) and told after it.
    for (const char* event : {"emergency_temperature", "critical_temperature", "fan_speed_increased"}) {
        SCOPED_TRACE(event);
        const std::vector<std::string> sent_before = sink->at(event);
        ASSERT_FALSE(sent_before.empty()) << "not notified";
        EXPECT_TRUE(contains(sent_before, FAN_TO_FULL));
    }
    const std::vector<std::string> messages = log.messages();
    const auto alert = std::find(messages.begin(), messages.end(), "emergency temperature 96.0 C, forcing fan to 100%");
    const auto write = std::find_if(messages.begin(), messages.end(),
                                    [](const std::string& m) { return m.rfind("set fan to 100% (", 0) == 0; });
    EXPECT_NE(alert, messages.end());
    EXPECT_LT(alert, write);
}

// The real disk, noting what the miner had received whenever a file is opened to be written.
class MinerWatchingDisk final : public platform::FileSystem {
public:
    explicit MinerWatchingDisk(const test::FakeMiner& miner) : miner_(miner) {}
    int open(const std::filesystem::path& file, int flags, mode_t mode) const override {
        {
            std::scoped_lock lock(mutex_);
            seen_.push_back(miner_.commands());
        }
        return platform::FileSystem::open(file, flags, mode);
    }
    std::vector<std::vector<std::string>> seen() const {
        std::scoped_lock lock(mutex_);
        return seen_;
    }

private:
    const test::FakeMiner& miner_;
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::string>> seen_;  // guarded by mutex_
};

TEST_F(PollAgainstSlowPeers, TheLearningFileIsWrittenAfterThePollsFanCommand) {
    answer(miner);
    auto disk = std::make_shared<MinerWatchingDisk>(miner);
    FanControlServiceOptions options;
    options.learning_file_system = disk;
    // The first write falls due at once: a second after the service was made.
    options.learning_write_phase = 0.99;
    std::shared_ptr<FanControlService> made;
    {
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        made = std::make_shared<FanControlService>(settings_for(miner.port()), events, notifier, options);
    }
    clock->advance(1s);
    service = made;
    service->start();
    ASSERT_TRUE(clock->wait_until_waiting(1));
    const std::vector<std::vector<std::string>> writes = disk->seen();
    ASSERT_FALSE(writes.empty()) << "the first poll wrote no learning file";
    EXPECT_TRUE(contains(writes.front(), FAN_TO_FULL));
    EXPECT_TRUE(std::filesystem::exists(dir / "learning.json"));
}

}  // namespace
}  // namespace quillmont
