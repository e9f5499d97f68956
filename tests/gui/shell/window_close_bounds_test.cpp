// The close waits for nobody for long: a webhook that never answers and a disk that does not
// finish the learning save each get a bounded share of it, the log still tells of the
// service's stop, no temporary file stays behind, and the one-copy lock is let go as soon as
// the window is out of sight. The real control service on the manual clock, with a fake
// miner client; the real Discord notifier against a loopback HTTPS server that never answers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "controller/fan_control_service.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/window_fixture.hpp"
#include "notifications/discord_notifier.hpp"
#include "platform/file_system.hpp"
#include "platform/instance_lock.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_certificates.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real disk, where every write waits until the test lets it go: a disk that does not
// finish in time.
class StalledDisk final : public platform::FileSystem {
public:
    ssize_t write(int fd, const char* data, std::size_t size) const override {
        {
            std::unique_lock lock(mutex_);
            ++writes_begun_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return platform::FileSystem::write(fd, data, size);
    }
    void release() {
        std::scoped_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int writes_begun() const {
        std::scoped_lock lock(mutex_);
        return writes_begun_;
    }
    // Waits until a write has begun; real time only bounds the wait.
    bool wait_for_a_write() const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return writes_begun_ > 0; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int writes_begun_ = 0;  // guarded by mutex_
    bool released_ = false;         // guarded by mutex_
};

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().ends_with(".tmp")) found.push_back(entry.path().filename().string());
    return found;
}

std::size_t count_of(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

class BoundedClose : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings settings;
        settings.miner_ip = "10.0.0.5";
        settings.polling_interval = 1;
        SettingsManager(dir / "config" / "config.json").save(settings);
        // Hot: the poll alerts, commands the fan and notifies of all of it.
        MinerStats stats(90.0, 96.0);
        stats.fan_percent = 40;
        stats.hashrate_ths = 6.1;
        miners["10.0.0.5"].stats.set_fallback(stats);
        authority.write_certificate(dir / "ca.pem");
        black_hole.hold_new_connections(true);
    }
    void TearDown() override {
        disk->release();
        if (service) {
            service->request_stop();
            EXPECT_TRUE(service->wait_stopped(10s));
        }
    }

    AppOptions options(bool notifications) {
        AppOptions o = quiet_options(dir);
        o.notifications_enabled = notifications;
        o.clock = clock;
        o.scheduler = scheduler;
        o.dispatcher = dispatcher;
        o.client_factory = miners.factory();
        // Every notifier the window makes posts to the webhook that never answers.
        o.notifier_factory = [this, notifications](NotifierOptions made) -> std::shared_ptr<NotificationSink> {
            DiscordNotifierOptions webhook = discord_notifier_options(made);
            if (notifications) webhook.webhook_url = black_hole.base_url() + "/api/webhooks/1/token";
            webhook.timeout = 60.0;  // far beyond every bound below
            webhook.ca_file = dir / "ca.pem";
            return std::make_shared<DiscordNotifier>(std::move(webhook));
        };
        o.service_factory = [this](ServiceKind, std::shared_ptr<const AppSettings> record,
                                   std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
            FanControlServiceOptions service_options;
            service_options.learning_path = learning;
            service_options.clock = clock;
            service_options.client_factory = miners.factory();
            service_options.learning_file_system = disk;
            service = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                          std::move(service_options));
            return std::shared_ptr<ControlService>(service);
        };
        return o;
    }
    // Connect, and the service's first poll.
    void connect(VuzizoControllerApp& window) {
        window.session().connect_miner();
        ASSERT_TRUE(service);
        ASSERT_TRUE(clock->wait_until_waiting(1)) << "the service did not come to its wait";
        ASSERT_EQ(miners["10.0.0.5"].count("query_stats"), 1u);
    }

    test::TempDir dir;
    fs::path learning = dir / "config" / "learning.json";
    test::ScopedLogCapture log;
    test::TestCertificateAuthority authority;
    test::FakeRestMiner black_hole{authority.issue_server_identity()};
    std::shared_ptr<StalledDisk> disk = std::make_shared<StalledDisk>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    std::shared_ptr<desktop::ManualUiDispatcher> dispatcher = std::make_shared<desktop::ManualUiDispatcher>();
    test::FakeMinerClients miners;
    std::shared_ptr<FanControlService> service;
};

TEST_F(BoundedClose, AWebhookThatNeverAnswersGetsItsShareAndTheStopIsLogged) {
    disk->release();  // the learning file is written at once
    auto window = std::make_unique<VuzizoControllerApp>(options(true));
    connect(*window);
    // The start-up post has reached the webhook, which holds it.
    ASSERT_TRUE(test::process_events_until([&] { return black_hole.connection_count() >= 1; }));
    const auto began = std::chrono::steady_clock::now();
    window->on_close();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_TRUE(window->closed());
    const std::vector<std::string> messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "application stopped");
    EXPECT_EQ(count_of(messages, "controller service stopped"), 1u);
    // The start-up post under way, the service's alerts and the close's own: none went out.
    const auto dropped = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.ends_with(" notification(s) not sent: dropped at close");
    });
    ASSERT_NE(dropped, messages.end());
    EXPECT_GE(std::stoi(*dropped), 3);
    EXPECT_TRUE(fs::exists(learning));
}

TEST_F(BoundedClose, ALearningSaveThatOutlivesItsWaitLeavesNoTemporaryAndTheStopIsLogged) {
    AppOptions o = options(false);
    o.close_wait = 300ms;
    // The service has been told to stop here: its last write begins, and the disk holds it.
    o.window_gone = [&] { EXPECT_TRUE(disk->wait_for_a_write()); };
    auto window = std::make_unique<VuzizoControllerApp>(std::move(o));
    connect(*window);
    const auto began = std::chrono::steady_clock::now();
    window->on_close();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    // The service's last write had begun and the disk still held it.
    EXPECT_EQ(disk->writes_begun(), 1);
    EXPECT_TRUE(temporaries_in(dir / "config").empty());
    const std::vector<std::string> messages = log.messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back(), "application stopped");
    EXPECT_EQ(count_of(messages, "controller service stopped"), 1u);
    EXPECT_EQ(count_of(messages, "learning.json not saved at close: the disk did not finish in time"), 1u);

    // The disk comes back after all: nothing of the cut save appears, and the stop is not
    // told twice.
    window.reset();
    disk->release();
    ASSERT_TRUE(service->wait_stopped(10s));
    EXPECT_TRUE(temporaries_in(dir / "config").empty());
    EXPECT_FALSE(fs::exists(learning));
    EXPECT_EQ(count_of(log.messages(), "controller service stopped"), 1u);
}

TEST_F(BoundedClose, TheOneCopyLockIsLetGoAsSoonAsTheWindowIsOutOfSight) {
    const fs::path program_folder = dir / "program";
    fs::create_directories(program_folder);
    platform::InstanceLockAttempt first = platform::InstanceLock::try_acquire(program_folder);
    ASSERT_TRUE(first.lock) << first.failure;
    ASSERT_TRUE(platform::InstanceLock::try_acquire(program_folder).held_elsewhere);

    AppOptions o = options(true);
    std::optional<platform::InstanceLock> held = std::move(first.lock);
    std::optional<platform::InstanceLockAttempt> restart;
    std::vector<std::string> logged_before;
    bool shown_then = true;
    int calls = 0;
    std::unique_ptr<VuzizoControllerApp> window;
    o.window_gone = [&] {
        ++calls;
        shown_then = window->isVisible();
        logged_before = log.messages();
        held.reset();
        // A copy started now, while this one still ends its close.
        restart = platform::InstanceLock::try_acquire(program_folder);
    };
    disk->release();
    window = std::make_unique<VuzizoControllerApp>(std::move(o));
    window->show();
    connect(*window);
    window->on_close();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(shown_then);
    ASSERT_TRUE(restart);
    EXPECT_TRUE(restart->lock) << restart->failure;
    EXPECT_FALSE(restart->held_elsewhere);
    // Before the waits of the close: neither the service's stop nor the close's end yet.
    EXPECT_EQ(count_of(logged_before, "application stopped"), 0u);
    EXPECT_EQ(count_of(log.messages(), "application stopped"), 1u);
}

}  // namespace
}  // namespace quillmont::gui
