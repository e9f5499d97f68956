#pragma once
// The fixtures the control service's tests share: the settings and the reading they start
// from, a service on the manual clock whose clients are fake miners, the log lookups, and
// the service with the real miner client against fake stock miners on loopback.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/device_catalog.hpp"
#include "common/clock.hpp"
#include "controller/event_payloads.hpp"
#include "controller/fan_control_service.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::test {

using namespace std::chrono_literals;

using SettingsPtr = std::shared_ptr<const AppSettings>;

inline SettingsPtr settings_with(const std::function<void(AppSettings&)>& change = {}) {
    AppSettings settings;
    settings.miner_ip = "127.0.0.1";
    // The cool reading below runs at the minimum fan, so the fan path sends nothing unless
    // a test makes it.
    settings.minimum_fan = 40;
    if (change) change(settings);
    return std::make_shared<const AppSettings>(std::move(settings));
}

// Settings under which the service wants no clock of its own, so the clock stages send
// nothing and leave the clock state and the warm-up window alone.
inline void without_own_clock(AppSettings& s) { s.hashrate_priority_enabled = false; }

inline MinerStats reading(double tavg = 62.0, double tmax = 68.0) {
    MinerStats stats(tavg, tmax);
    stats.fan_percent = 40;
    stats.hashrate_ths = 6.1;
    return stats;
}

// A service on the manual clock whose clients are fake miners, one per settings record.
class ServiceFixture : public ::testing::Test {
protected:
    std::shared_ptr<FanControlService> make_service(SettingsPtr settings, std::string name = "fan-control-service",
                                                    bool defer_statistics = false, std::string log_prefix = "") {
        FanControlServiceOptions options;
        options.defer_snapshot_statistics = defer_statistics;
        options.log_prefix = std::move(log_prefix);
        options.learning_path = dir / "learning.json";
        options.service_name = std::move(name);
        options.clock = clock;
        options.client_factory = [this](const AppSettings& s) -> std::shared_ptr<MinerClient> {
            std::function<void(const AppSettings&)> hook;
            {
                std::scoped_lock lock(mutex_);
                hook = factory_hook_;
            }
            if (hook) hook(s);
            auto client = std::make_shared<test::FakeMinerClient>();
            client->stats.set_fallback(reading());
            std::scoped_lock lock(mutex_);
            clients_.push_back(client);
            built_for_.push_back(s);
            return client;
        };
        auto service = std::make_shared<FanControlService>(std::move(settings), events, notifier, options);
        services_.push_back(service);
        return service;
    }

    // A thread still running after a failed assertion must not outlive the fixture it uses.
    void TearDown() override {
        for (const auto& service : services_) {
            service->request_stop();
            clock->advance(1s);
            EXPECT_TRUE(service->wait_stopped(10s));
        }
    }

    void on_make_client(std::function<void(const AppSettings&)> hook) {
        std::scoped_lock lock(mutex_);
        factory_hook_ = std::move(hook);
    }
    std::shared_ptr<test::FakeMinerClient> client(std::size_t i) {
        std::scoped_lock lock(mutex_);
        return clients_.at(i);
    }
    std::size_t clients_built() {
        std::scoped_lock lock(mutex_);
        return clients_.size();
    }
    std::vector<int> intervals_built() {
        std::scoped_lock lock(mutex_);
        std::vector<int> out;
        for (const AppSettings& s : built_for_) out.push_back(s.polling_interval);
        return out;
    }
    std::size_t stats_queries() {
        std::size_t total = 0;
        for (std::size_t i = 0; i < clients_built(); ++i) total += client(i)->count("query_stats");
        return total;
    }

    // Moves the clock and lets the service thread finish the turn it starts.
    void advance(std::chrono::milliseconds d) {
        clock->advance(d);
        ASSERT_TRUE(clock->wait_until_waiting(1)) << "the service thread did not come back to its wait";
    }
    void start(FanControlService& service) {
        service.start();
        ASSERT_TRUE(clock->wait_until_waiting(1));
    }

    std::vector<ControllerEvent> take_events() { return events->take_up_to(10000); }
    std::vector<ControllerEvent> snapshots() {
        std::vector<ControllerEvent> out;
        for (ControllerEvent& e : take_events())
            if (e.name == "snapshot") out.push_back(std::move(e));
        return out;
    }
    // The device map the service publishes for what it read of the miner's identity.
    static Json device_of(const std::optional<MinerIdentity>& identity) {
        return device_payload(identify_vuzizo_device(identity), identity);
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const ControllerEvent& e : take_events()) names.push_back(e.name);
        return names;
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();

private:
    std::vector<std::shared_ptr<FanControlService>> services_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<test::FakeMinerClient>> clients_;  // guarded by mutex_
    std::vector<AppSettings> built_for_;                           // guarded by mutex_
    std::function<void(const AppSettings&)> factory_hook_;         // guarded by mutex_
};

inline MinerIdentity nano_identity(std::string firmware = "25021401_56abae7") {
    MinerIdentity identity;
    identity.product = "Vuzizo Nano3s";
    identity.model = "Nano3s";
    identity.hardware_type = "N_MM1v1_X1";
    identity.software_type = "MM319";
    identity.firmware_version = std::move(firmware);
    identity.raw_response = "STATUS=S,Msg=CGMiner versions|VERSION,PROD=Vuzizo Nano3s|";
    return identity;
}

inline std::optional<LogRecord> find_record(const test::ScopedLogCapture& log, const std::string& message) {
    for (const LogRecord& r : log.records())
        if (r.message == message) return r;
    return std::nullopt;
}

inline void expect_record(const test::ScopedLogCapture& log, const std::string& message, LogLevel level,
                          const std::string& category) {
    const std::optional<LogRecord> record = find_record(log, message);
    ASSERT_TRUE(record) << "not logged: " << message;
    EXPECT_EQ(record->level, level) << message;
    EXPECT_EQ(record->category, category) << message;
}

// A service with the real miner client against fake stock miners on loopback. The client's
// REST probe reaches the fake first; its answer to an unknown command settles it on the
// stock API.
class StockMinerEndToEnd : public ::testing::Test {
protected:
    static void answer(test::FakeMiner& miner) {
        miner.on("estats", test::FakeStep::reply(stats_reply()));
        miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        miner.on("version", test::FakeStep::reply(version_reply()));
        miner.on("ascset|0,fan-spd,100", accepted_write());
    }
    static test::FakeStep accepted_write() {
        return test::FakeStep::reply("STATUS=S,When=1797599092,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|");
    }
    static std::string stats_reply() { return test::read_text(test::data_path("nano3s-stats.json")); }
    // The recorded reading is at TMax 96 C, so the fan path and the temperature alerts have
    // their say at every connection; these are the connection's own notices.
    std::vector<test::Notification> connection_notices() const {
        std::vector<test::Notification> out;
        for (const test::Notification& n : notifier->calls())
            if (n.event.rfind("miner_", 0) == 0) out.push_back(n);
        return out;
    }
    static std::string version_reply() { return test::read_text(test::data_path("nano3s-version.txt")); }
    static long count(const test::FakeMiner& miner, const std::string& command) {
        const auto commands = miner.commands();
        return std::count(commands.begin(), commands.end(), command);
    }

    std::shared_ptr<FanControlService> start_service(int port) {
        FanControlServiceOptions options;
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        service = std::make_shared<FanControlService>(settings_for(port), events, notifier, options);
        service->start();
        EXPECT_TRUE(clock->wait_until_waiting(1));
        return service;
    }
    static SettingsPtr settings_for(int port) {
        return settings_with([&](AppSettings& s) {
            s.port = port;
            s.request_timeout = 2.0;
        });
    }
    // One loop turn `d` later, finished.
    void turn(std::chrono::milliseconds d) {
        clock->advance(d);
        ASSERT_TRUE(clock->wait_until_waiting(1));
    }
    void TearDown() override {
        if (!service) return;
        service->request_stop();
        clock->advance(1s);
        EXPECT_TRUE(service->wait_stopped(10s));
    }
    std::vector<ControllerEvent> take_events() { return events->take_up_to(1000); }
    static std::vector<std::string> names(const std::vector<ControllerEvent>& published) {
        std::vector<std::string> out;
        for (const ControllerEvent& e : published) out.push_back(e.name);
        return out;
    }

    test::FakeMiner miner;
    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    std::shared_ptr<FanControlService> service;
};

}  // namespace quillmont::test
