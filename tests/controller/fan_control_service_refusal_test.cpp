// The service with writes its client refuses before sending them: a clock outside the range
// the REST miner reports, and a fan write the client cannot make. Each is refused once, with
// one line, sends nothing (a refused clock nothing of its sequence either), counts as no
// failed write and makes no other write go out again, until the settings change.

#include "api/records.hpp"
#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

constexpr int POLLS = 10;

class RefusedWriteService : public ::testing::Test {
protected:
    std::shared_ptr<FanControlService> make_service(AppSettings settings, MinerClientFactory factory = {}) {
        FanControlServiceOptions options;
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        options.client_factory = std::move(factory);
        return std::make_shared<FanControlService>(std::make_shared<const AppSettings>(std::move(settings)),
                                                   std::make_shared<EventQueue>(1024), notifier, options);
    }
    // One poll each polling interval, as the poll job runs them.
    void poll(FanControlService& service, int count) {
        for (int i = 0; i < count; ++i) {
            service.TEST_poll_once();
            clock->advance(5s);
        }
    }
    std::size_t lines_with(const std::string& text) const {
        const std::vector<std::string> messages = log.messages();
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), text));
    }
    std::size_t failure_notifications() const {
        const std::vector<test::Notification> calls = notifier->calls();
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const test::Notification& n) {
            return n.event == "controller_errors";
        }));
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
};

// ---- a clock above the REST miner's maximum ----------------------------------------------

class RestClockAboveMaximum : public RefusedWriteService {
protected:
    static constexpr const char* REFUSAL = "frequency override failed: Ulvo frequency must be between 200 and 800 MHz";
    // The start-up fan of the clock's sequence, a speed the fan path has no reason to ask for.
    static constexpr int SEQUENCE_FAN = 97;

    void SetUp() override {
        rest.set_json("GET", "/api/system/info",
                      Json::parse(test::read_text(test::data_path("rest-system-info.json"))));
        rest.set_json("GET", "/api/system/asic", Json{{"minFrequency", 200}, {"maxFrequency", 800}});
        rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    }
    AppSettings settings_at(int base_mhz) const {
        AppSettings s;
        s.miner_ip = rest.host();
        s.port = rest.port();
        s.pool_admin_username = "admin";
        s.miner_admin_password = "pw";
        s.frequency_base_mhz = base_mhz;  // wanted through the hashrate priority switch, on by default
        s.startup_fan = SEQUENCE_FAN;
        s.core_voltage_enabled = true;
        s.core_voltage_mv = 3400;
        // The recorded reading's 12 V rail would have the power guard lower the clock into range.
        s.adaptive_power_guard_enabled = false;
        // Two refused writes in a row would trip the command guard and its fan restore.
        s.watchdog_command_failures_limit = 2;
        return s;
    }
    // The JSON bodies of the writes the fake received, from `first` on.
    std::vector<Json> writes(std::size_t first = 0) const {
        std::vector<Json> out;
        const std::vector<test::RecordedRequest> requests = rest.requests();
        for (std::size_t i = first; i < requests.size(); ++i)
            if (requests[i].method == "PATCH") out.push_back(requests[i].json());
        return out;
    }
    // The writes of the clock's sequence among `bodies`: its start-up fan, hashrate priority,
    // core voltage and clock.
    static std::vector<Json> of_the_sequence(const std::vector<Json>& bodies) {
        std::vector<Json> out;
        for (const Json& body : bodies)
            if (body.contains("hashratePriority") || body.contains("coreVoltage") || body.contains("frequency") ||
                body.value("fanspeed", 0) == SEQUENCE_FAN)
                out.push_back(body);
        return out;
    }
    static std::size_t holding(const std::vector<Json>& bodies, const char* key) {
        return static_cast<std::size_t>(
            std::count_if(bodies.begin(), bodies.end(), [key](const Json& body) { return body.contains(key); }));
    }

    test::FakeRestMiner rest;
};

TEST_F(RestClockAboveMaximum, IsRefusedOnceAndSendsNothingMoreUntilTheSettingsChange) {
    auto service = make_service(settings_at(850));
    service->TEST_poll_once();
    clock->advance(5s);
    // The clock is found refused before the start-up fan, the hashrate priority and the core
    // voltage go out: nothing of the sequence reaches the miner.
    EXPECT_THAT(of_the_sequence(writes()), IsEmpty());
    const std::size_t after_first_poll = rest.requests().size();

    poll(*service, POLLS - 1);
    const std::vector<Json> later = writes(after_first_poll);
    EXPECT_THAT(later, IsEmpty()) << "polls after the refusal wrote again";
    EXPECT_EQ(holding(writes(), "frequency"), 0u);
    const std::vector<Json> all = writes();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const Json& body) { return body.value("autofanspeed", 0) == 1; }),
              0)
        << "the auto fan was restored";
    EXPECT_EQ(service->TEST_state().watchdog.command_failures(), 0);
    EXPECT_EQ(lines_with(REFUSAL), 1u);
    EXPECT_EQ(lines_with("Restored automatic fan mode"), 0u);
    EXPECT_EQ(failure_notifications(), 1u);
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, std::nullopt);

    // A clock inside the range, saved in the settings, goes out at the next poll.
    service->post(ApplySettings{std::make_shared<const AppSettings>(settings_at(700))});
    service->TEST_run_turn();
    const std::size_t before_change = rest.requests().size();
    service->TEST_poll_once();
    const std::vector<Json> after_change = writes(before_change);
    // The whole sequence, now that its clock is one the miner takes.
    EXPECT_EQ(of_the_sequence(after_change).size(), 4u);
    ASSERT_EQ(holding(after_change, "frequency"), 1u);
    EXPECT_EQ(std::find_if(after_change.begin(), after_change.end(),
                           [](const Json& body) { return body.contains("frequency"); })
                  ->at("frequency"),
              700);
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, 700);
    EXPECT_EQ(lines_with(REFUSAL), 1u);
}

TEST_F(RestClockAboveMaximum, ASettingsUpdateThatChangesNothingKeepsTheRefusal) {
    auto service = make_service(settings_at(850));
    poll(*service, 1);
    service->post(ApplySettings{std::make_shared<const AppSettings>(settings_at(850))});
    service->TEST_run_turn();
    const std::size_t before = rest.requests().size();
    poll(*service, 3);
    EXPECT_THAT(writes(before), IsEmpty());
    EXPECT_EQ(lines_with(REFUSAL), 1u);
}

TEST_F(RestClockAboveMaximum, TheUsersApplyTriesAgainAndIsRefusedWithItsReason) {
    auto service = make_service(settings_at(850));
    poll(*service, 3);
    service->post(ApplyFrequencyOverride{});
    service->TEST_run_turn();
    EXPECT_EQ(lines_with(REFUSAL), 2u);
    EXPECT_THAT(of_the_sequence(writes()), IsEmpty()) << "the user's apply sent part of a refused sequence";
    EXPECT_EQ(service->TEST_state().watchdog.command_failures(), 0);
    // The polls after it leave the refused sequence alone again.
    const std::size_t before = rest.requests().size();
    poll(*service, 3);
    EXPECT_THAT(writes(before), IsEmpty());
    EXPECT_EQ(lines_with(REFUSAL), 2u);
}

// ---- a fan write the client refuses ------------------------------------------------------

TEST_F(RefusedWriteService, AFanSpeedTheClientRefusesIsAskedOnceAndNeverCounted) {
    auto client = std::make_shared<test::FakeMinerClient>();
    MinerStats stats(62.0, 68.0);
    stats.fan_percent = 40;
    stats.hashrate_ths = 6.1;
    client->stats.set_fallback(stats);
    client->identity.set_fallback(MinerIdentity{});
    client->write("set_fan_speed")
        .set_fallback_error(std::make_exception_ptr(std::invalid_argument("REST writes need the admin password")));
    AppSettings settings;
    settings.miner_ip = "127.0.0.1";
    settings.hashrate_priority_enabled = false;  // no clock of the service's own: the fan is the only write
    settings.watchdog_command_failures_limit = 1;
    auto service = make_service(settings, [client](const AppSettings&) { return client; });

    poll(*service, POLLS);
    EXPECT_EQ(client->count("set_fan_speed"), 1u);
    EXPECT_EQ(client->count("restore_auto_fan"), 0u);
    EXPECT_EQ(service->TEST_state().watchdog.command_failures(), 0);
    EXPECT_EQ(lines_with("fan command failed: REST writes need the admin password"), 1u);
    EXPECT_EQ(failure_notifications(), 1u);
    EXPECT_EQ(service->TEST_state().fan_requests, FanRequestMemory{});
}

}  // namespace
}  // namespace quillmont
