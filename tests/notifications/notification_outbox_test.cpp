#include "notifications/notification_outbox.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "foundation/logger.hpp"
#include "notifications/discord_notifier.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_certificates.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

// A channel that holds every delivery until the test opens it, and notes each one with the
// thread that made it.
class GatedChannel final : public NotificationSink {
public:
    bool notify(const std::string& event, const std::string&, const std::string&) override {
        std::unique_lock lock(mutex_);
        started_.push_back(event);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        delivered_.push_back(event + "@" + current_thread_name());
        return true;
    }
    void open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `count` deliveries have begun; real time only bounds the wait.
    bool wait_started(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
    }
    std::vector<std::string> delivered() const {
        std::scoped_lock lock(mutex_);
        return delivered_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;                   // guarded by mutex_
    std::vector<std::string> started_;    // guarded by mutex_
    std::vector<std::string> delivered_;  // guarded by mutex_
};

std::vector<std::string> warnings(const test::ScopedLogCapture& log) {
    std::vector<std::string> out;
    for (const LogRecord& record : log.records())
        if (record.level == LogLevel::Warning) out.push_back(record.message);
    return out;
}

TEST(NotificationOutbox, PostsNeverWaitAndGoOutInOrderOnTheOutboxThread) {
    test::ScopedLogCapture log;
    auto channel = std::make_shared<GatedChannel>();
    NotificationOutbox outbox("notifications");
    const auto began = std::chrono::steady_clock::now();
    for (const char* event : {"first", "second", "third"}) EXPECT_TRUE(outbox.post(channel, event, "Title", "text"));
    ASSERT_TRUE(channel->wait_started(1));
    // The channel holds the first delivery; the posts came back all the same.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(channel->delivered().empty());
    channel->open();
    ASSERT_TRUE(outbox.wait_idle(10s));
    EXPECT_EQ(channel->delivered(),
              (std::vector<std::string>{"first@notifications", "second@notifications", "third@notifications"}));
    EXPECT_EQ(outbox.dropped_when_full(), 0u);
    EXPECT_TRUE(warnings(log).empty());
}

TEST(NotificationOutbox, AFullQueueDropsItsOldestAndTheLogCountsThem) {
    test::ScopedLogCapture log;
    auto channel = std::make_shared<GatedChannel>();
    NotificationOutbox outbox("notifications", 3);
    ASSERT_TRUE(outbox.post(channel, "held", "Title", "text"));
    ASSERT_TRUE(channel->wait_started(1));
    // Three wait; five more push the two oldest of them and the first three of the five out.
    for (const char* event : {"a", "b", "c", "d", "e", "f", "g", "h"})
        EXPECT_TRUE(outbox.post(channel, event, "T", ""));
    EXPECT_EQ(outbox.dropped_when_full(), 5u);
    channel->open();
    ASSERT_TRUE(outbox.wait_idle(10s));
    EXPECT_EQ(channel->delivered(), (std::vector<std::string>{"held@notifications", "f@notifications",
                                                              "g@notifications", "h@notifications"}));
    EXPECT_EQ(warnings(log), std::vector<std::string>{"5 notification(s) not sent: dropped, too many were waiting"});
}

TEST(NotificationOutbox, TheQueuedSinkAnswersWhetherTheOutboxTookTheNotification) {
    test::ScopedLogCapture log;
    auto channel = std::make_shared<GatedChannel>();
    channel->open();
    auto outbox = std::make_shared<NotificationOutbox>("notifications");
    const std::shared_ptr<NotificationSink> queued = queued_notifier(outbox, channel);
    EXPECT_TRUE(queued->notify("miner_offline", "Miner Offline", "no answer"));
    EXPECT_EQ(outbox->close_within(10s), 0u);
    EXPECT_EQ(channel->delivered(), std::vector<std::string>{"miner_offline@notifications"});
    // Closed: nothing is taken any more, and nothing was dropped that the log should tell.
    EXPECT_FALSE(queued->notify("miner_offline", "Miner Offline", "no answer"));
    EXPECT_FALSE(outbox->post(channel, "late", "Late", ""));
    EXPECT_EQ(outbox->close_within(10s), 0u);
    EXPECT_TRUE(warnings(log).empty());
    EXPECT_FALSE(queued_notifier(outbox, nullptr)->notify("x", "y", "z"));
}

// A channel that logs one line per delivery, as a failing webhook does.
class LoggingChannel final : public NotificationSink {
public:
    bool notify(const std::string& event, const std::string&, const std::string&) override {
        get_logger().warning(Category{"warning"}, "delivery of %s", event);
        return false;
    }
};

TEST(NotificationOutbox, ADeliveryLogsUnderThePostersLogPrefix) {
    test::ScopedLogCapture log;
    NotificationOutbox outbox("notifications");
    {
        const ScopedLogPrefix prefix(std::string("[Rack 1] "));
        ASSERT_TRUE(outbox.post(std::make_shared<LoggingChannel>(), "miner_offline", "Miner Offline", ""));
    }
    ASSERT_TRUE(outbox.post(std::make_shared<LoggingChannel>(), "application_stopped", "Application Stopped", ""));
    ASSERT_TRUE(outbox.wait_idle(10s));
    EXPECT_EQ(warnings(log),
              (std::vector<std::string>{"[Rack 1] delivery of miner_offline", "delivery of application_stopped"}));
}

// The close against a webhook whose host takes the connection and never answers.
TEST(NotificationOutbox, TheCloseGivesUpAWebhookThatNeverAnswersWithinItsShare) {
    test::TempDir dir;
    test::TestCertificateAuthority authority;
    authority.write_certificate(dir / "ca.pem");
    test::FakeRestMiner black_hole(authority.issue_server_identity());
    black_hole.hold_new_connections(true);
    DiscordNotifierOptions options;
    options.webhook_url = black_hole.base_url() + "/api/webhooks/1/token";
    options.timeout = 60.0;
    options.ca_file = dir / "ca.pem";
    const auto webhook = std::make_shared<DiscordNotifier>(options);

    test::ScopedLogCapture log;
    NotificationOutbox outbox("notifications");
    ASSERT_TRUE(outbox.post(webhook, "application_stopped", "Application Stopped", "Quillmont Controller"));
    ASSERT_TRUE(outbox.post(webhook, "miner_disconnected", "Miner Disconnected", "by user"));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(outbox.close_within(500ms), 2u);
    // The share, and the moment the request takes to see its stop; far less than the
    // webhook's own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_GE(black_hole.connection_count(), 1u);
    // The request given up is no delivery failure of its own: one line counts what was lost.
    EXPECT_EQ(warnings(log), std::vector<std::string>{"2 notification(s) not sent: dropped at close"});
}

}  // namespace
}  // namespace quillmont
