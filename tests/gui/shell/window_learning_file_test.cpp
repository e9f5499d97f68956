// The window's ends of a service and the learning file: Disconnect and the close each leave
// the learning of the running service on disk, the close within its wait. The real control
// service on the manual clock, with a fake miner client.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/fan_control_service.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/window_fixture.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/learning_file_samples.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/learning_store.hpp"

namespace quillmont::gui {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class WindowLearningFile : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings settings;
        settings.miner_ip = "10.0.0.5";
        settings.polling_interval = 1;
        SettingsManager(dir / "config" / "config.json").save(settings);
        MinerStats stats(62.0, 68.0);
        stats.fan_percent = 40;
        stats.hashrate_ths = 6.1;
        miners["10.0.0.5"].stats.set_fallback(stats);

        AppOptions options = quiet_options(dir);
        options.clock = clock;
        options.scheduler = scheduler;
        options.dispatcher = dispatcher;
        options.client_factory = miners.factory();
        // Long enough that a loaded machine never cuts it short: what is tested is that the
        // close waits for the service's last write, not how fast the disk is.
        options.close_wait = std::chrono::minutes(1);
        options.service_factory = [this](ServiceKind, std::shared_ptr<const AppSettings> record,
                                         std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
            FanControlServiceOptions service_options;
            service_options.learning_path = learning;
            service_options.clock = clock;
            service_options.client_factory = miners.factory();
            service = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                          std::move(service_options));
            return std::shared_ptr<ControlService>(service);
        };
        window = std::make_unique<VuzizoControllerApp>(std::move(options));
    }
    void TearDown() override {
        if (service) {
            service->request_stop();
            EXPECT_TRUE(service->wait_stopped(seconds(10)));
        }
    }
    // Connect, and the service's first poll, which learns at once.
    void connect() {
        window->session().connect_miner();
        ASSERT_TRUE(service);
        ASSERT_TRUE(clock->wait_until_waiting(1)) << "the service did not come to its wait";
        ASSERT_EQ(miners["10.0.0.5"].count("query_stats"), 1u);
        ASSERT_FALSE(fs::exists(learning)) << "not due before the write period";
    }

    test::TempDir dir;
    fs::path learning = dir / "config" / "learning.json";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    std::shared_ptr<desktop::ManualUiDispatcher> dispatcher = std::make_shared<desktop::ManualUiDispatcher>();
    test::FakeMinerClients miners;
    std::shared_ptr<FanControlService> service;
    std::unique_ptr<VuzizoControllerApp> window;
};

TEST_F(WindowLearningFile, DisconnectWritesTheLearningOfTheStoppedService) {
    connect();
    window->session().disconnect_miner();
    ASSERT_TRUE(service->wait_stopped(seconds(10)));
    EXPECT_EQ(test::learning_samples_in(learning), 1);
}

TEST_F(WindowLearningFile, TheCloseReturnsOnlyOnceTheLearningIsWritten) {
    connect();
    window->on_close();
    EXPECT_EQ(test::learning_samples_in(learning), 1);
}

}  // namespace
}  // namespace quillmont::gui
