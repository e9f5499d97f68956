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

// What a command logs on the service thread reports on the act that posted it, and only that.
TEST_F(ServiceCommands, WhatACommandLogsCarriesTheActThatPostedIt) {
    auto service = make_service(settings_with());
    const std::uint64_t press = new_log_act();
    {
        const ScopedLogAct act(press);
        service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 10; })});
    }
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 20; })});
    service->TEST_run_turn();
    std::vector<std::uint64_t> acts;
    for (const LogRecord& record : log.records())
        if (record.message == "settings updated") acts.push_back(record.act);
    EXPECT_EQ(acts, (std::vector<std::uint64_t>{press, 0}));
    EXPECT_EQ(current_log_act(), 0u);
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

}  // namespace
}  // namespace quillmont
