#include "controller/fan_control_service.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A service driven as its own thread would drive it, on the manual clock, with one fake
// miner behind every client it builds.
class ServiceClock : public ::testing::Test {
protected:
    std::shared_ptr<FanControlService> make_service(const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings;
        settings.miner_ip = "127.0.0.1";
        if (change) change(settings);
        FanControlServiceOptions options;
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        options.client_factory = [fake = fake](const AppSettings&) -> std::shared_ptr<MinerClient> { return fake; };
        return std::make_shared<FanControlService>(std::make_shared<const AppSettings>(std::move(settings)), events,
                                                   notifier, options);
    }
    std::vector<int> base_clocks_sent() const {
        std::vector<int> out;
        for (const test::MinerCall& call : fake->calls_named("set_base_frequency"))
            out.push_back(call.args["base_mhz"].get<int>());
        return out;
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    std::shared_ptr<test::FakeMinerClient> fake = std::make_shared<test::FakeMinerClient>();
};

TEST_F(ServiceClock, ApplyFrequencySendsTheSettingsBaseAndUpdatesTheServiceFields) {
    auto service = make_service([](AppSettings& s) { s.frequency_base_mhz = 440; });
    service->clock_control().power_guard_frequency_cap_mhz = 400;
    service->apply_frequency_override();
    service->_drain_commands();
    EXPECT_THAT(fake->call_names(), ElementsAre("set_fan_speed", "set_hashrate_priority", "set_base_frequency"));
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{440}));
    EXPECT_EQ(service->clock_control().applied_frequency_base_mhz, 440);
    EXPECT_EQ(service->last_fan_command(), "Set base frequency to 440 MHz");
    EXPECT_EQ(service->fan_requests().last_requested_fan, 100);
    EXPECT_EQ(service->fan_requests().last_fan_commanded_at, clock->monotonic());
    EXPECT_EQ(service->connection().state().warmup_until, clock->now() + 5min);
    // The cap still holds for the polls.
    EXPECT_EQ(service->_desired_frequency_base(), 400);
    EXPECT_EQ(service->_uncapped_desired_frequency_base(), 440);
}

TEST_F(ServiceClock, RestoreStockFrequencySendsTheStockBaseThenTheWorkMode) {
    auto service = make_service([](AppSettings& s) {
        s.stock_frequency_base_mhz = 400;
        s.startup_guard_enabled = false;
    });
    service->restore_stock_frequency();
    service->_drain_commands();
    EXPECT_THAT(fake->call_names(), ElementsAre("set_base_frequency", "set_work_mode"));
    EXPECT_EQ(service->last_fan_command(), "Restored stock base frequency 400 MHz");
    EXPECT_FALSE(service->fan_requests().last_requested_fan);
}

TEST_F(ServiceClock, AMinerThatFailsTheCommandsLeavesTheServiceFieldsAndReportsNoControllerError) {
    auto service = make_service();
    fake->write("set_fan_speed").push_throw(VuzizoConnectionError("connection refused"));
    fake->write("set_base_frequency").push(ApiCommandResult(false, "frequency locked", ""));
    service->apply_frequency_override();
    service->restore_stock_frequency();
    service->_drain_commands();
    EXPECT_EQ(service->last_fan_command(), FanControlService::NO_COMMAND_YET);
    EXPECT_FALSE(service->connection().state().warmup_until);
    EXPECT_EQ(service->watchdog().command_failures(), 2);
    EXPECT_THAT(log.messages(), ElementsAre("frequency override failed: connection refused",
                                            "stock frequency restore failed: frequency locked"));
    EXPECT_EQ(notifier->calls(), (std::vector<test::Notification>{
                                     {"controller_errors", "Frequency Override Failed", "connection refused"}}));
    EXPECT_THAT(events->take_up_to(10), IsEmpty());
}

// ---- against the fake stock miner, through the real client ------------------------------

constexpr const char* ACCEPTED = "STATUS=S,When=0,Code=118,Msg=ASC 0 set OK,Description=cgminer 4.11.1|";

class ServiceClockOnStockMiner : public ::testing::Test {
protected:
    ServiceClockOnStockMiner() {
        miner.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
        miner.on("summary+lcd+coin+pools",
                 test::FakeStep::reply(test::read_text(test::data_path("cgminer-summary-lcd-coin-pools.txt"))));
    }
    std::shared_ptr<FanControlService> make_service(const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings;
        settings.miner_ip = miner.host();
        settings.port = miner.port();
        settings.request_timeout = 2.0;
        if (change) change(settings);
        FanControlServiceOptions options;
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        return std::make_shared<FanControlService>(std::make_shared<const AppSettings>(std::move(settings)), events,
                                                   notifier, options);
    }
    void accept(const std::string& command) { miner.on(command, test::FakeStep::reply(ACCEPTED)); }
    // The control writes the miner received, in order.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const std::string& command : miner.commands())
            if (command.rfind("ascset|0,", 0) == 0 && command.rfind("ascset|0,chip-stats", 0) != 0) out.push_back(command);
        return out;
    }

    test::FakeMiner miner;
    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
};

TEST_F(ServiceClockOnStockMiner, ApplyFrequencyGoesOutAsFanThenFrequencyAndWarnsOfPriority) {
    accept("ascset|0,fan-spd,100");
    accept("ascset|0,frequency,432:432:432:432");
    auto service = make_service();
    service->apply_frequency_override();
    service->_drain_commands();
    EXPECT_THAT(writes(), ElementsAre("ascset|0,fan-spd,100", "ascset|0,frequency,432:432:432:432"));
    EXPECT_THAT(log.messages(),
                ElementsAre("Hashrate Priority apply warning: stock Vuzizo firmware does not expose Hashrate Priority",
                            "Set base frequency to 432 MHz (experimental)"));
    EXPECT_EQ(service->last_fan_command(), "Set base frequency to 432 MHz");
}

TEST_F(ServiceClockOnStockMiner, RestoreStockSendsTheStockBaseThenWorkModeTwo) {
    accept("ascset|0,fan-spd,100");
    accept("ascset|0,frequency,400:400:400:400");
    accept("ascset|0,workmode,set,2");
    auto service = make_service([](AppSettings& s) { s.stock_frequency_base_mhz = 400; });
    service->restore_stock_frequency();
    service->_drain_commands();
    EXPECT_THAT(writes(), ElementsAre("ascset|0,fan-spd,100", "ascset|0,frequency,400:400:400:400",
                                      "ascset|0,workmode,set,2"));
    EXPECT_THAT(log.messages(), ElementsAre("Restored stock base frequency 400 MHz"));
}

TEST_F(ServiceClockOnStockMiner, ACommandTheMinerRefusesTakesTheRefusalPath) {
    auto service = make_service();
    service->apply_frequency_override();
    service->_drain_commands();
    EXPECT_THAT(writes(), ElementsAre("ascset|0,fan-spd,100", "ascset|0,frequency,432:432:432:432"));
    EXPECT_EQ(log.messages().back(), "frequency override failed: Invalid command,Description=cgminer 4.11.1");
    EXPECT_EQ(service->watchdog().command_failures(), 1);
    EXPECT_EQ(service->last_fan_command(), FanControlService::NO_COMMAND_YET);
    EXPECT_THAT(notifier->calls(), IsEmpty());
}

}  // namespace
}  // namespace quillmont
