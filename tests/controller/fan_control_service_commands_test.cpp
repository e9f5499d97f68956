#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/fan_control_service_fixture.hpp"
#include "controller/safety_stage.hpp"
#include "foundation/settings.hpp"
#include "support/recording_notifier.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using test::reading;
using test::ServiceFixture;
using test::settings_with;
using test::without_own_clock;

// ---- commands, driven as the service thread --------------------------------------------

using ServiceCommands = ServiceFixture;

TEST_F(ServiceCommands, RunInQueueOrderWithCommandsQueuedMeanwhileInTheSameDrain) {
    auto service = make_service(settings_with());
    on_make_client([&](const AppSettings& s) {
        if (s.polling_interval == 20)
            service->post(ApplySettings{settings_with([](AppSettings& x) { x.polling_interval = 40; })});
    });
    for (int interval : {10, 20, 30})
        service->post(ApplySettings{settings_with([&](AppSettings& s) { s.polling_interval = interval; })});
    service->TEST_run_turn();
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 10, 20, 30, 40}));
    EXPECT_EQ(service->settings()->polling_interval, 40);
    EXPECT_THAT(log.messages(), Contains("settings updated"));
    // Nothing was left in the queue: another turn builds no client.
    service->TEST_run_turn();
    EXPECT_EQ(clients_built(), 5u);
}

// Start, Start, Stop, as a user presses the buttons while the service thread waits: the
// stop is the last word, so neither start begins a sweep and no clock reaches the miner;
// a start pressed after it still does.
TEST_F(ServiceCommands, StopAutotuneSetsItsFlagAtOnceAndWithdrawsTheStartsPostedBeforeIt) {
    auto service = make_service(settings_with([](AppSettings& s) {
        without_own_clock(s);
        s.autotune_frequency_candidates = "432";
        s.autotune_temperature_targets = "80";
        s.autotune_settle_minutes = 1;
        s.autotune_sample_minutes = 1;
    }));
    start(*service);
    service->post(StartAutotune{});
    service->post(StartAutotune{});
    service->post(StopAutotune{});
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested);
    const auto sweeps_started = [&] {
        const auto messages = log.messages();
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.starts_with("autotune started"); });
    };
    const auto autotune_phases = [&] {
        std::vector<std::string> phases;
        for (const ControllerEvent& e : take_events())
            if (e.name == "autotune") phases.push_back(e.payload["phase"]);
        return phases;
    };
    for (int step = 0; step < 8; ++step) advance(250ms);
    EXPECT_EQ(service->TEST_state().pending_commands, 0u);
    EXPECT_EQ(sweeps_started(), 0);
    EXPECT_TRUE(autotune_phases().empty());
    EXPECT_EQ(client(0)->count("set_base_frequency"), 0u);
    EXPECT_TRUE(service->TEST_state().autotune_stop_requested) << "the queued entry raised it again";

    service->post(StartAutotune{});
    std::vector<std::string> phases;
    for (int step = 0; step < 4 * 60 * 3 && (phases.empty() || phases.back() != "Complete"); ++step) {
        advance(250ms);
        for (const std::string& phase : autotune_phases()) phases.push_back(phase);
    }
    EXPECT_EQ(sweeps_started(), 1);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "Starting");
    EXPECT_EQ(phases.back(), "Complete");
    EXPECT_THAT(phases, Not(Contains("Stopped")));
    EXPECT_GE(client(0)->count("set_base_frequency"), 1u);
}

TEST_F(ServiceCommands, SettingsUpdateBuildsAClientAndRestartsTheInterval) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    service->TEST_reschedule();
    clock->advance(4s);
    // The same settings again: still a new client, and the poll moves to 5 s from now.
    service->post(ApplySettings{service->settings()});
    service->TEST_run_turn();
    EXPECT_EQ(clients_built(), 2u);
    // The poll is due 5 s after the command, not a moment earlier.
    clock->advance(4999ms);
    service->TEST_run_turn();
    EXPECT_EQ(stats_queries(), 0u);
    clock->advance(1ms);
    service->TEST_run_turn();
    EXPECT_EQ(client(1)->count("query_stats"), 1u);
    EXPECT_EQ(client(0)->count("query_stats"), 0u);
}

TEST_F(ServiceCommands, ClockStateIsResetOnlyWhenTheRuleSaysSo) {
    auto service = make_service(settings_with([](AppSettings& s) { s.experimental_frequency_enabled = true; }));
    // A poll that applies the clock and, for the power error it reads, caps it.
    MinerStats power_error = reading();
    power_error.power_error_code = 3;
    client(0)->stats.push(power_error);
    service->TEST_poll_once();
    const ClockControlState& state = service->TEST_state().clock_control;
    ASSERT_TRUE(state.frequency_override_applied);
    ASSERT_EQ(state.power_guard_frequency_cap_mhz, 424);
    ASSERT_EQ(state.last_power_guard_at, clock->monotonic());
    // Only the power-guard step changes: nothing is reset.
    service->post(ApplySettings{settings_with([](AppSettings& s) {
        s.experimental_frequency_enabled = true;
        s.power_guard_step_mhz = 16;
    })});
    service->TEST_run_turn();
    EXPECT_TRUE(state.frequency_override_applied);
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424);

    service->post(ApplySettings{settings_with([](AppSettings& s) {
        s.experimental_frequency_enabled = true;
        s.frequency_base_mhz = 448;
    })});
    service->TEST_run_turn();
    EXPECT_FALSE(state.frequency_override_applied);
    EXPECT_FALSE(state.power_guard_frequency_cap_mhz);
    EXPECT_EQ(state.last_power_guard_at, clock->monotonic());
}

// A running service whose settings name another miner while the old one is critical: what
// it remembers of the old miner is what a service that never polled remembers, and the new
// miner's danger is news to the owner, with its log lines, though the old one's was told
// seconds before.
TEST_F(ServiceCommands, AnotherMinerUnderARunningServiceStartsWithNothingOfTheOld) {
    const auto critical = [](std::int64_t accepted) {
        MinerStats stats = reading(90.0, 97.0);
        stats.accepted_shares = accepted;
        stats.found_blocks = 0;
        return stats;
    };
    const auto old_settings = settings_with(without_own_clock);
    const auto new_settings = settings_with([](AppSettings& s) {
        without_own_clock(s);
        s.miner_ip = "127.0.0.2";
    });
    auto service = make_service(old_settings);
    client(0)->stats.set_fallback(critical(10));
    client(0)->identity.push(test::nano_identity());
    start(*service);

    const FanControlService::TestView state = service->TEST_state();
    // The old miner left its marks in every part.
    ASSERT_TRUE(state.connection.state().connected);
    ASSERT_EQ(state.safety.watchdog_notice().danger, "Critical");
    ASSERT_NE(state.safety.last_watchdog_alert(), "");
    ASSERT_EQ(state.safety.alerts(), (TemperatureAlerts{true, true}));
    ASSERT_EQ(state.watchdog.last_status().state, "Critical");
    ASSERT_TRUE(state.fan_requests.last_requested_fan);
    ASSERT_NE(state.last_fan_command, FanControlService::NO_COMMAND_YET);
    ASSERT_EQ(state.mining_baselines.last_accepted_shares, 10);
    ASSERT_TRUE(state.adaptive.previous_stats());
    ASSERT_TRUE(state.device_identity);
    ASSERT_EQ(notifier->calls_of("controller_errors").size(), 1u);
    ASSERT_EQ(notifier->calls_of("critical_temperature").size(), 1u);

    service->post(ApplySettings{new_settings});
    advance(250ms);
    ASSERT_EQ(clients_built(), 2u);
    auto fresh = make_service(new_settings);  // never started: remembers nothing
    const FanControlService::TestView anew = fresh->TEST_state();
    EXPECT_EQ(state.connection.state(), anew.connection.state());
    EXPECT_EQ(state.connection.outage(), anew.connection.outage());
    EXPECT_EQ(state.backend_follower.known_backend(), anew.backend_follower.known_backend());
    EXPECT_EQ(state.backend_follower.failed_polls(), anew.backend_follower.failed_polls());
    EXPECT_EQ(state.device_identity, anew.device_identity);
    EXPECT_EQ(state.adaptive.previous_stats(), anew.adaptive.previous_stats());
    EXPECT_EQ(state.adaptive.trend_sample_count(), anew.adaptive.trend_sample_count());
    EXPECT_EQ(state.adaptive.smoothed_trend(), anew.adaptive.smoothed_trend());
    EXPECT_EQ(state.adaptive.last_commanded_fan(), anew.adaptive.last_commanded_fan());
    EXPECT_EQ(state.adaptive.pending_transition().has_value(), anew.adaptive.pending_transition().has_value());
    EXPECT_EQ(state.watchdog.missed_polls(), anew.watchdog.missed_polls());
    EXPECT_EQ(state.watchdog.command_failures(), anew.watchdog.command_failures());
    EXPECT_EQ(state.watchdog.last_status(), anew.watchdog.last_status());
    EXPECT_EQ(state.safety.last_watchdog_alert(), anew.safety.last_watchdog_alert());
    EXPECT_EQ(state.safety.watchdog_notice(), anew.safety.watchdog_notice());
    EXPECT_EQ(state.safety.alerts(), anew.safety.alerts());
    EXPECT_EQ(state.fan_requests, anew.fan_requests);
    EXPECT_EQ(state.last_fan_command, anew.last_fan_command);
    EXPECT_EQ(state.clock_control, anew.clock_control);
    EXPECT_EQ(state.mining_baselines, anew.mining_baselines);

    // The new miner, critical too, at the next poll: 5 s after the old one's notice.
    client(1)->stats.set_fallback(critical(5000));
    const std::size_t logged = log.messages().size();
    take_events();
    advance(5s);
    EXPECT_EQ(notifier->calls_of("controller_errors").size(), 2u);
    EXPECT_EQ(notifier->calls_of("critical_temperature").size(), 2u);
    EXPECT_EQ(notifier->calls_of("emergency_temperature").size(), 2u);
    const std::vector<std::string> all = log.messages();
    const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end());
    EXPECT_THAT(after, Contains("safety watchdog action: TMax 97.0 C reached critical threshold"));
    EXPECT_THAT(after, Contains("critical temperature 97.0 C"));
    // The new miner's counters begin its own session: none of its shares are the session's.
    const std::vector<ControllerEvent> published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["session"]["session_accepted_shares"], 0);
    EXPECT_EQ(published[0].payload["session"]["total_accepted_shares"], 5000);
}

TEST_F(ServiceCommands, AnotherMinerAddressStartsOverAsNotYetConnected) {
    auto service = make_service(settings_with());
    service->TEST_poll_once();
    ASSERT_TRUE(service->TEST_state().connection.state().connected);
    // A poll of a warm miner with counters: the service keeps the counters and the fan it
    // asked for.
    auto remember = [&] {
        MinerStats counted = reading(80.0, 86.0);
        counted.accepted_shares = 10;
        counted.rejected_shares = 1;
        counted.found_blocks = 0;
        client(clients_built() - 1)->stats.push(counted);
        service->TEST_poll_once();
        ASSERT_EQ(service->TEST_state().mining_baselines.last_accepted_shares, 10);
        ASSERT_EQ(service->TEST_state().mining_baselines.last_found_blocks, 0);
        ASSERT_TRUE(service->TEST_state().fan_requests.last_requested_fan);
        ASSERT_TRUE(service->TEST_state().fan_requests.last_fan_commanded_at);
    };
    remember();

    // The same miner with another interval keeps everything.
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 9; })});
    service->TEST_run_turn();
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    EXPECT_EQ(service->TEST_state().mining_baselines.last_accepted_shares, 10);

    for (auto change : std::vector<std::function<void(AppSettings&)>>{[](AppSettings& s) { s.miner_ip = "127.0.0.2"; },
                                                                      [](AppSettings& s) {
                                                                          s.miner_ip = "127.0.0.2";
                                                                          s.port = 4029;
                                                                      }}) {
        service->TEST_poll_once();
        ASSERT_TRUE(service->TEST_state().connection.state().connected);
        remember();
        service->post(ApplySettings{settings_with(change)});
        service->TEST_run_turn();
        EXPECT_FALSE(service->TEST_state().connection.state().connected);
        EXPECT_FALSE(service->TEST_state().connection.state().offline_alerted);
        EXPECT_FALSE(service->TEST_state().connection.state().connected_since);
        EXPECT_FALSE(service->TEST_state().mining_baselines.last_accepted_shares);
        EXPECT_FALSE(service->TEST_state().mining_baselines.last_found_blocks);
        EXPECT_FALSE(service->TEST_state().fan_requests.last_requested_fan);
        EXPECT_FALSE(service->TEST_state().fan_requests.last_fan_commanded_at);
    }
    // Leaving a miner is no outage: only the connections were told.
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected", "miner_connected"));
    // The next good poll connects to the new miner as after an outage.
    service->TEST_poll_once();
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    EXPECT_EQ(service->TEST_state().connection.state().connected_since, clock->now());
    EXPECT_EQ(client(clients_built() - 1)->count("query_identity"), 1u);
    EXPECT_EQ(notifier->calls().back(),
              (test::Notification{"miner_connected", "Miner Connected", "Connected to 127.0.0.2:4029"}));
}

}  // namespace
}  // namespace quillmont
