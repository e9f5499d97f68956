/*
 * Checks how FanControlService changes a miner's clock, both on a posted request and within a
 * poll. No service thread is involved: a test posts requests and has them handled with
 * TEST_run_turn, or runs one poll with TEST_poll_once, and moves the shared manual clock by hand
 * in between. ServiceClock puts one scripted fake client behind the service and looks at method
 * calls, while ServiceClockOnStockMiner lets the real client talk to a fake miner and looks at the
 * commands received. Results are read back from the service state, the captured log, the notifier
 * and the snapshots in the event queue. Reading that queue empties it, so the order of looks
 * matters.
 */
#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "foundation/settings.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The defaults describe a miner with nothing to correct: 120 W is under the 140 W budget the guard
// test names, and 432 MHz is the base the service asks for without a settings change.
MinerStats reading(std::optional<double> power_watts = 120.0, double frequency_mhz = 432.0) {
    MinerStats stats(62.0, 68.0);
    stats.fan_percent = 40;
    stats.hashrate_ths = 6.1;
    stats.power_watts = power_watts;
    stats.frequency_mhz = frequency_mhz;
    return stats;
}

// What the snapshots published since the last look held under `key` (all of it without a
// key), in order.
std::vector<Json> snapshots_of(EventQueue& events, const char* key = nullptr) {
    std::vector<Json> out;
    // Events with other names are taken out of the queue too and dropped here, so a test that
    // wants them has to look before it calls this.
    for (const ControllerEvent& e : events.take_up_to(1000))
        if (e.name == "snapshot") out.push_back(key ? e.payload[key] : e.payload);
    return out;
}

// The seams of a service that the test drives as its own thread would, on the manual clock.
class ServiceSeams : public ::testing::Test {
protected:
    // A service for `settings` changed by `change`; `client_factory` empty: the real client.
    std::shared_ptr<FanControlService> service_for(AppSettings settings,
                                                   const std::function<void(AppSettings&)>& change,
                                                   MinerClientFactory client_factory = {}) {
        // The change runs on the by-value copy before it is frozen as const. An empty function is
        // skipped because calling one throws std::bad_function_call.
        if (change) change(settings);
        FanControlServiceOptions options;
        // The learning file lives in the fixture's temporary directory, so what one test's service
        // learns cannot reach another test.
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        options.client_factory = std::move(client_factory);
        // The service shares the clock, queue and notifier with the fixture, so a test can move
        // time and read results while the service is alive.
        return std::make_shared<FanControlService>(std::make_shared<const AppSettings>(std::move(settings)), events,
                                                   notifier, options);
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
};

// One fake miner behind every client the service builds.
class ServiceClock : public ServiceSeams {
protected:
    std::shared_ptr<FanControlService> make_service(const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings;
        settings.miner_ip = "127.0.0.1";
        // The lambda holds its own shared pointer to the one fake, so a client built after a
        // reconnect is the same object: scripted replies and recorded calls carry over.
        return service_for(std::move(settings), change,
                           [fake = fake](const AppSettings&) -> std::shared_ptr<MinerClient> { return fake; });
    }
    // The calls only the clock paths make, in order.
    std::vector<std::string> clock_calls() const {
        // set_fan_speed is left out on purpose: the fan path sends it as well, so it does not
        // prove that a clock sequence ran.
        static constexpr std::array<std::string_view, 5> CLOCK_CALLS = {"set_hashrate_priority", "set_core_voltage",
                                                                        "set_base_frequency", "set_chip_base_frequency",
                                                                        "set_work_mode"};
        std::vector<std::string> out;
        for (const std::string& name : fake->call_names())
            if (std::find(CLOCK_CALLS.begin(), CLOCK_CALLS.end(), name) != CLOCK_CALLS.end()) out.push_back(name);
        return out;
    }
    // Lists attempts, not successes: a base clock the miner refuses is recorded like an accepted
    // one, which the retry tests count on.
    std::vector<int> base_clocks_sent() const {
        std::vector<int> out;
        for (const test::MinerCall& call : fake->calls_named("set_base_frequency"))
            out.push_back(call.args["base_mhz"].get<int>());
        return out;
    }

    std::shared_ptr<test::FakeMinerClient> fake = std::make_shared<test::FakeMinerClient>();
};

TEST_F(ServiceClock, ApplyFrequencySendsTheSettingsBaseAndUpdatesTheServiceFields) {
    auto service = make_service([](AppSettings& s) { s.frequency_base_mhz = 440; });
    // A guard cap of 400 MHz is planted below the wanted 440 MHz, to show that a manual request
    // sends the uncapped 440 while the cap itself stays in place.
    service->TEST_seed([](auto& s) { s.clock_control.power_guard_frequency_cap_mhz = 400; });
    service->post(ApplyFrequencyOverride{});
    service->TEST_run_turn();
    EXPECT_THAT(fake->call_names(), ElementsAre("set_fan_speed", "set_hashrate_priority", "set_base_frequency"));
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{440}));
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, 440);
    EXPECT_EQ(service->TEST_state().last_fan_command, "Set base frequency to 440 MHz");
    // The 100 comes from the start-up fan that precedes the clock. It is stored as the fan path's
    // last request, so that path knows what the fan was really told.
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
    EXPECT_EQ(service->TEST_state().fan_requests.last_fan_commanded_at, clock->monotonic());
    // An accepted clock starts a new warm-up of five minutes from now.
    EXPECT_EQ(service->TEST_state().connection.state().warmup_until, clock->now() + 5min);
    // The cap still holds for the polls.
    EXPECT_EQ(service->TEST_state().frequency_override.desired_base(*service->settings()), 400);
    EXPECT_EQ(service->TEST_state().frequency_override.uncapped_desired_base(*service->settings()), 440);
}

TEST_F(ServiceClock, RestoreStockFrequencySendsTheStockBaseThenTheWorkMode) {
    auto service = make_service([](AppSettings& s) {
        s.stock_frequency_base_mhz = 400;
        // Without the start-up guard the sequence has no fan write in front, so the stock base is
        // the first call and no requested fan is remembered.
        s.startup_guard_enabled = false;
    });
    service->post(RestoreStockFrequency{});
    service->TEST_run_turn();
    EXPECT_THAT(fake->call_names(), ElementsAre("set_base_frequency", "set_work_mode"));
    EXPECT_EQ(service->TEST_state().last_fan_command, "Restored stock base frequency 400 MHz");
    EXPECT_FALSE(service->TEST_state().fan_requests.last_requested_fan);
}

TEST_F(ServiceClock, AMinerThatFailsTheCommandsLeavesTheServiceFieldsAndReportsNoControllerError) {
    auto service = make_service();
    // One throw is queued, and the override's start-up fan uses it up. The override ends there and
    // never reaches the base clock, so the refusal queued on the next line is left for the
    // restore, whose own fan write succeeds.
    fake->write("set_fan_speed").push_throw(VuzizoConnectionError("connection refused"));
    fake->write("set_base_frequency").push(ApiCommandResult(false, "frequency locked", ""));
    service->post(ApplyFrequencyOverride{});
    service->post(RestoreStockFrequency{});
    service->TEST_run_turn();
    // The restore's start-up fan was the one write the miner took: it is the last command.
    EXPECT_EQ(service->TEST_state().last_fan_command, "start-up fan 100% before the clock change");
    EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
    // No clock was accepted, so no warm-up was opened, although a fan write did go through.
    EXPECT_FALSE(service->TEST_state().connection.state().warmup_until);
    EXPECT_THAT(log.messages(), ElementsAre("frequency override failed: connection refused",
                                            "start-up fan 100% before the clock change",
                                            "stock frequency restore failed: frequency locked"));
    // The lost connection is notified, the refused restore is only logged. The exact list would
    // show a second notification.
    EXPECT_EQ(notifier->calls(), (std::vector<test::Notification>{
                                     {"controller_errors", "Frequency Override Failed", "connection refused"}}));
    EXPECT_THAT(events->take_up_to(10), IsEmpty());
    // Both failures were counted: the next poll's watchdog step sees them.
    fake->stats.set_fallback(reading());
    service->TEST_poll_once();
    const std::vector<Json> watchdog = snapshots_of(*events, "watchdog");
    ASSERT_EQ(watchdog.size(), 1u);
    // One thrown connection error plus one refused clock gives 2, so both kinds of failure feed
    // the same count.
    EXPECT_EQ(watchdog[0]["command_failures"], 2);
}

// ---- the clock stages of the poll -------------------------------------------------------

// Chip 4 of miner 0 runs hotter than the others.
MinerStats reading_with_a_hot_chip() {
    MinerStats stats = reading();
    for (std::int64_t n = 1; n <= 4; ++n) {
        ChipTelemetry chip(n, 0, n);
        // The four chips average (3 * 70 + 80) / 4 = 72.5 C, which puts chip 4 at 7.5 above the
        // average and the other three at 2.5 below it.
        chip.temperature_c = n == 4 ? 80.0 : 70.0;
        stats.chip_telemetry.push_back(chip);
    }
    return stats;
}

TEST_F(ServiceClock, TheFirstPollAppliesTheClockAndLaterPollsSendNothing) {
    auto service = make_service();
    fake->stats.set_fallback(reading());
    service->TEST_poll_once();
    // The override's sequence comes last, after whatever the fan path sent.
    const std::vector<std::string> first = fake->call_names();
    // Stops the test on a short list, as end() - 3 below would otherwise point before the
    // beginning.
    ASSERT_GE(first.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(first.end() - 3, first.end()),
                ElementsAre("set_fan_speed", "set_hashrate_priority", "set_base_frequency"));
    EXPECT_THAT(clock_calls(), ElementsAre("set_hashrate_priority", "set_base_frequency"));
    // The ready reading closed the warm-up; the accepted clock opened it again.
    EXPECT_EQ(service->TEST_state().connection.state().warmup_until, clock->now() + 5min);
    EXPECT_EQ(snapshots_of(*events, "last_fan_command"), (std::vector<Json>{"Set base frequency to 432 MHz"}));
    // Forgets the first poll's calls, so the check after the loop covers the three later polls
    // alone.
    fake->clear_calls();
    for (int poll = 0; poll < 3; ++poll) {
        clock->advance(5s);
        service->TEST_poll_once();
    }
    // Only the clock calls have to be absent; the fan path remains free to send its own writes
    // during these polls.
    EXPECT_THAT(clock_calls(), IsEmpty());
}

TEST_F(ServiceClock, ARefusedClockLeavesTheWarmupClosedAndIsTriedAtEveryPoll) {
    auto service = make_service();
    fake->stats.set_fallback(reading());
    // A fallback answers every call that has nothing queued, so the refusal lasts for all three
    // polls, where a pushed result would cover one.
    fake->write("set_base_frequency").set_fallback(ApiCommandResult(false, "frequency locked", ""));
    // The clock advances after each poll, so the polls run at 0, 5 and 10 seconds.
    for (int poll = 0; poll < 3; ++poll, clock->advance(5s)) service->TEST_poll_once();
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 432, 432}));
    EXPECT_FALSE(service->TEST_state().connection.state().warmup_until);
    // Tried at every poll, and told as one failure.
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "frequency override failed: frequency locked"), 1);
    // A refused clock does not cost a poll its snapshot: three polls, three snapshots.
    EXPECT_EQ(snapshots_of(*events, "poll_count").size(), 3u);
}

TEST_F(ServiceClock, TheSnapshotsPowerGuardEntryFollowsTheCapAndTheReason) {
    auto service = make_service();
    // Poll 1 sees 120 W and sends 432. Poll 2 sees 150 W, over the 140 W budget, and caps at 432 -
    // 8 = 424. Poll 3, 120 seconds later, sees 100 W at 424 MHz, drops the cap and sends 432
    // again.
    fake->stats.push(reading());
    fake->stats.push(reading(150.0));
    fake->stats.set_fallback(reading(100.0, 424.0));
    service->TEST_poll_once();
    service->TEST_poll_once();
    clock->advance(120s);
    service->TEST_poll_once();
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 424, 432}));
    const std::string reason = "observed power 150.0 W is above configured 140 W PSU budget";
    // Each entry shows the guard as its poll left it. Lifting the cap clears the reason as well,
    // so the third entry equals the first.
    EXPECT_EQ(snapshots_of(*events, "power_guard"),
              (std::vector<Json>{{{"enabled", true}, {"frequency_cap_mhz", nullptr}, {"last_reason", ""}},
                                 {{"enabled", true}, {"frequency_cap_mhz", 424}, {"last_reason", reason}},
                                 {{"enabled", true}, {"frequency_cap_mhz", nullptr}, {"last_reason", ""}}}));
    const auto sent = notifier->events();
    // Three clocks were sent over the three polls, yet just one notification of this kind went
    // out.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "controller_errors"), 1);
}

TEST_F(ServiceClock, ChipClocksSurviveAReconnectAndGoWithAClockSettingsReset) {
    auto service = make_service([](AppSettings& s) { s.per_chip_balancer_enabled = true; });
    fake->stats.set_fallback(reading_with_a_hot_chip());
    service->TEST_poll_once();
    // The hot chip goes one step of 4 MHz below the base, 432 - 4 = 428. Using at(0) makes a
    // missing call fail the test with an exception instead of reading past the end.
    EXPECT_EQ(fake->calls_named("set_chip_base_frequency").at(0).args,
              (Json{{"chip_index", 4}, {"base_mhz", 428}, {"module", 0}, {"miner", 1}}));
    EXPECT_EQ(snapshots_of(*events, "last_fan_command"), (std::vector<Json>{"Balanced 1 chip clock"}));

    // An outage, then the miner is back a minute later: the clock goes out again, the chip
    // clock it still remembers does not.
    fake->stats.push_throw(VuzizoConnectionError("connection refused"));
    service->TEST_poll_once();
    clock->advance(60s);
    service->TEST_poll_once();
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 432}));
    EXPECT_EQ(fake->count("set_chip_base_frequency"), 1u);
    // The balance time equals the present moment, so the pass did run at this poll. The unchanged
    // count above therefore comes from the remembered target, not from a pass held back by the
    // cool-down.
    EXPECT_EQ(service->TEST_state().clock_control.last_chip_balance_at, clock->monotonic());

    // A change of the clock settings forgets the chips: the next pass after the cool-down
    // sends the clock again.
    service->post(ApplySettings{std::make_shared<const AppSettings>([&] {
        AppSettings next = *service->settings();
        next.experimental_frequency_enabled = true;
        return next;
    }())});
    service->TEST_run_turn();
    EXPECT_THAT(service->TEST_state().clock_control.last_chip_frequency_targets, IsEmpty());
    // Puts another 60 seconds after the last balance pass, enough for the next poll to run one.
    clock->advance(60s);
    service->TEST_poll_once();
    // The reading and the 428 MHz target are the same as before; the second write goes out because
    // the reset emptied the remembered targets.
    EXPECT_EQ(fake->count("set_chip_base_frequency"), 2u);
}

TEST_F(ServiceClock, AFailingMinerNeverStopsThePollsLaterStagesOrItsSnapshot) {
    auto service = make_service([](AppSettings& s) { s.per_chip_balancer_enabled = true; });
    MinerStats stats = reading_with_a_hot_chip();
    // 150 W is above the 140 W budget, so the power guard has a clock to send in the same poll as
    // the override.
    stats.power_watts = 150.0;
    fake->stats.set_fallback(stats);
    fake->write("set_fan_speed").set_fallback_error(std::make_exception_ptr(VuzizoConnectionError("timed out")));
    // This error is a plain standard exception, not one of the connection errors used elsewhere,
    // so the balance stage has to contain that kind as well.
    fake->write("set_chip_base_frequency")
        .set_fallback_error(std::make_exception_ptr(std::invalid_argument("chip index must be 1 or greater")));
    service->TEST_poll_once();
    // Override and guard both failed at the start-up fan; the balance still ran.
    EXPECT_EQ(fake->count("set_hashrate_priority"), 0u);
    EXPECT_EQ(fake->count("set_base_frequency"), 0u);
    EXPECT_EQ(fake->count("set_chip_base_frequency"), 1u);
    EXPECT_THAT(log.messages(), Contains("frequency override failed: timed out"));
    const std::vector<Json> published = snapshots_of(*events);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["poll_count"], 1);
    EXPECT_THAT(log.messages(), Contains("per-chip clock balance failed for chip 4: chip index must be 1 or greater"));
    // The stages report their failures in their own words; a line starting this way would mean one
    // had escaped to the poll's general handler.
    EXPECT_THAT(log.messages(), Not(Contains(::testing::StartsWith("controller error"))));
    // The guard keeps its cap of 432 - 8 = 424 although the write never reached the miner, so the
    // snapshot shows the wanted limit and not an applied clock.
    EXPECT_EQ(published[0]["power_guard"]["frequency_cap_mhz"], 424);
}

// ---- against the fake stock miner, through the real client ------------------------------

constexpr const char* ACCEPTED = "STATUS=S,When=0,Code=118,Msg=ASC 0 set OK,Description=cgminer 4.11.1|";

// Runs the service with its real client against a fake miner that answers commands by their exact
// text. The constructor scripts just the reads a poll needs; a control write gets "Invalid
// command" unless the test has called accept for it, so leaving that call out is how a test
// scripts a refusal.
class ServiceClockOnStockMiner : public ServiceSeams {
protected:
    // The recorded reply cooled: at its TMax of 96 C no clock above its table's 420 MHz goes out.
    ServiceClockOnStockMiner() {
        miner.on("estats", test::FakeStep::reply(test::cool_nano3s_stats()));
        miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    }
    std::shared_ptr<FanControlService> make_service(const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings;
        settings.miner_ip = miner.host();
        settings.port = miner.port();
        settings.request_timeout = 2.0;
        return service_for(std::move(settings), change);
    }
    void accept(const std::string& command) { miner.on(command, test::FakeStep::reply(ACCEPTED)); }
    // The clock writes the miner received, in order.
    std::vector<std::string> clock_writes() const {
        // The commas on both sides match the command word itself. Per-chip changes are included,
        // since they use the same word: "ascset|0,frequency,428:428:428:428-0-1-4" is one.
        std::vector<std::string> out;
        for (const std::string& command : writes())
            if (command.find(",frequency,") != std::string::npos || command.find(",workmode,") != std::string::npos)
                out.push_back(command);
        return out;
    }
    // The control writes the miner received, in order.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        // rfind with position 0 tests for a prefix. The chip-stats command shares the ascset
        // prefix but only asks for chip data, so it is not counted as a write.
        for (const std::string& command : miner.commands())
            if (command.rfind("ascset|0,", 0) == 0 && command.rfind("ascset|0,chip-stats", 0) != 0)
                out.push_back(command);
        return out;
    }

    test::FakeMiner miner;
};

TEST_F(ServiceClockOnStockMiner, ApplyFrequencyGoesOutAsFanThenFrequencyAndWarnsOfPriority) {
    accept("ascset|0,fan-spd,100");
    accept("ascset|0,frequency,432:432:432:432");
    auto service = make_service();
    service->post(ApplyFrequencyOverride{});
    service->TEST_run_turn();
    EXPECT_THAT(writes(), ElementsAre("ascset|0,fan-spd,100", "ascset|0,frequency,432:432:432:432"));
    // The missing Hashrate Priority is a warning and does not stop the sequence. The full list
    // also shows that "(experimental)" belongs to the log line, while the last command below goes
    // without it.
    EXPECT_THAT(log.messages(),
                ElementsAre("start-up fan 100% before the clock change",
                            "Hashrate Priority apply warning: stock Vuzizo firmware does not expose Hashrate Priority",
                            "Set base frequency to 432 MHz (experimental)"));
    EXPECT_EQ(service->TEST_state().last_fan_command, "Set base frequency to 432 MHz");
}

TEST_F(ServiceClockOnStockMiner, RestoreStockSendsTheStockBaseThenWorkModeTwo) {
    accept("ascset|0,fan-spd,100");
    accept("ascset|0,frequency,400:400:400:400");
    accept("ascset|0,workmode,set,2");
    auto service = make_service([](AppSettings& s) { s.stock_frequency_base_mhz = 400; });
    service->post(RestoreStockFrequency{});
    service->TEST_run_turn();
    EXPECT_THAT(writes(),
                ElementsAre("ascset|0,fan-spd,100", "ascset|0,frequency,400:400:400:400", "ascset|0,workmode,set,2"));
    // No Hashrate Priority warning appears here, because the restore sequence does not try to set
    // it.
    EXPECT_THAT(log.messages(),
                ElementsAre("start-up fan 100% before the clock change", "Restored stock base frequency 400 MHz"));
}

// The start-up fan that the connection's clock sequence sends before the clock is told with
// its write: the log line follows the fan decision's, and the snapshot's last command shows
// it unless a later write of the sequence took its place.
TEST_F(ServiceClockOnStockMiner, TheConnectionsStartUpFanIsLoggedWithItsWriteAndShownAsTheLastCommand) {
    // Both cases send the same two fan writes. They differ in whether the clock after them is
    // accepted, and so in which write ends up as the last command.
    struct Case {
        const char* name;
        bool clock_accepted;
        const char* last_command;
    };
    const Case cases[] = {
        {"the miner refuses the clock", false, "start-up fan 100% before the clock change"},
        {"the miner takes the clock", true, "Set base frequency to 432 MHz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own log capture and its own miner, so the exact lists below hold
        // nothing from the case before.
        const test::ScopedLogCapture case_log;
        test::FakeMiner own;
        own.on("estats", test::FakeStep::reply(test::cool_nano3s_stats()));
        own.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        own.on("ascset|0,fan-spd,44", test::FakeStep::reply(ACCEPTED));
        own.on("ascset|0,fan-spd,100", test::FakeStep::reply(ACCEPTED));
        // Without this reply the miner answers the clock with a refusal, which is the whole
        // difference between the cases.
        if (c.clock_accepted) own.on("ascset|0,frequency,432:432:432:432", test::FakeStep::reply(ACCEPTED));
        AppSettings settings;
        settings.miner_ip = own.host();
        settings.port = own.port();
        settings.request_timeout = 2.0;
        settings.minimum_fan = 44;  // the cool miner runs at 36 %: the fan path asks for 44 %
        auto service = service_for(std::move(settings), {});
        service->TEST_poll_once();

        std::vector<std::string> fan_writes;
        for (const std::string& command : own.commands())
            if (command.starts_with("ascset|0,fan-spd,")) fan_writes.push_back(command);
        // The fan path's 44 % goes out first and the clock sequence's 100 % follows in the same
        // poll, so the miner is left at full fan.
        EXPECT_THAT(fan_writes, ElementsAre("ascset|0,fan-spd,44", "ascset|0,fan-spd,100"));
        std::vector<LogRecord> fan_lines;
        // Looking for "fan" in the command records keeps the clock's lines and the Hashrate
        // Priority warning out of the count.
        for (const LogRecord& record : case_log.records())
            if (record.category == "command" && record.message.find("fan") != std::string::npos)
                fan_lines.push_back(record);
        ASSERT_EQ(fan_lines.size(), 2u);
        EXPECT_THAT(fan_lines[0].message, ::testing::StartsWith("set fan to 44% ("));
        EXPECT_EQ(fan_lines[1].message, "start-up fan 100% before the clock change");
        EXPECT_EQ(fan_lines[1].level, LogLevel::Info);
        EXPECT_EQ(fan_lines[1].category, "command");
        // The queue belongs to the fixture and outlives the case, so emptying it here leaves the
        // second case with its own snapshot alone.
        EXPECT_EQ(snapshots_of(*events, "last_fan_command"), (std::vector<Json>{c.last_command}));
        // The fan path's memory holds the start-up fan: its 44 % waits for the settle time.
        EXPECT_EQ(service->TEST_state().fan_requests.last_requested_fan, 100);
    }
}

TEST_F(ServiceClockOnStockMiner, ACommandTheMinerRefusesTakesTheRefusalPath) {
    auto service = make_service();
    service->post(ApplyFrequencyOverride{});
    service->TEST_run_turn();
    // Nothing was accepted, so the fan write was refused too, and the clock was still sent after
    // it. A refused start-up fan does not end the sequence, while one that throws does.
    EXPECT_THAT(writes(), ElementsAre("ascset|0,fan-spd,100", "ascset|0,frequency,432:432:432:432"));
    EXPECT_EQ(log.messages().back(), "frequency override failed: Invalid command");
    // The refused fan write must not count as a command given, so the field keeps its initial
    // text.
    EXPECT_EQ(service->TEST_state().last_fan_command, FanControlService::NO_COMMAND_YET);
    EXPECT_THAT(notifier->calls(), IsEmpty());
    // The refusal was counted: the next poll's watchdog step sees it.
    service->TEST_poll_once();
    const std::vector<Json> watchdog = snapshots_of(*events, "watchdog");
    ASSERT_EQ(watchdog.size(), 1u);
    // The refused fan and clock of one override count as 1 failure together. This poll's own clock
    // is refused as well, but that is not yet in the number its watchdog step saw.
    EXPECT_EQ(watchdog[0]["command_failures"], 1);
}

TEST_F(ServiceClockOnStockMiner, PollsApplyTheClockOnceAndTheRestoreTakesItBack) {
    accept("ascset|0,fan-spd,100");
    accept("ascset|0,frequency,432:432:432:432");
    accept("ascset|0,workmode,set,2");
    auto service = make_service();
    service->TEST_poll_once();
    // The stock client refuses hashrate priority without sending anything.
    const std::vector<std::string> first = writes();
    // Guards the size() - 2 below, which would wrap around to a huge index on a shorter list.
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[first.size() - 2], "ascset|0,fan-spd,100");
    EXPECT_EQ(first.back(), "ascset|0,frequency,432:432:432:432");
    EXPECT_THAT(log.messages(),
                Contains("Hashrate Priority apply warning: stock Vuzizo firmware does not expose Hashrate Priority"));
    for (int poll = 0; poll < 3; ++poll) {
        clock->advance(5s);
        service->TEST_poll_once();
    }
    EXPECT_THAT(clock_writes(), ElementsAre("ascset|0,frequency,432:432:432:432"));

    service->post(RestoreStockFrequency{});
    service->TEST_run_turn();
    // The second 432 is the restore's, not a repeat by a poll: the stock base is also 432 by
    // default, as the last command shows. The work mode follows it.
    EXPECT_THAT(clock_writes(), ElementsAre("ascset|0,frequency,432:432:432:432", "ascset|0,frequency,432:432:432:432",
                                            "ascset|0,workmode,set,2"));
    EXPECT_EQ(service->TEST_state().last_fan_command, "Restored stock base frequency 432 MHz");
    // Four polls, each with its snapshot; the restore published none.
    EXPECT_EQ(snapshots_of(*events, "poll_count"), (std::vector<Json>{1, 2, 3, 4}));
}

TEST_F(ServiceClockOnStockMiner, APerChipChangeGoesOutAddressedToItsBoardAndAsic) {
    accept("ascset|0,fan-spd,100");
    accept("ascset|0,frequency,432:432:432:432");
    // The suffix 0-1-4 names module 0, miner 1, chip 4, the same three values the fake client test
    // finds in its call arguments.
    accept("ascset|0,frequency,428:428:428:428-0-1-4");
    // Chips 1 to 3 report 70 C and chip 4 reports 80 C, an average of 72.5 C, so chip 4 is the one
    // lowered from 432 to 428 MHz.
    miner.on("ascset|0,chip-stats,0",
             test::FakeStep::reply("STATUS=S,When=0,Code=118,Msg=CHIPSTATS[1:1:T=70 SF=432;1:2:T=70 SF=432;"
                                   "1:3:T=70 SF=432;1:4:T=80 SF=432],Description=cgminer 4.11.1|"));
    auto service = make_service([](AppSettings& s) { s.per_chip_balancer_enabled = true; });
    service->TEST_poll_once();
    EXPECT_THAT(clock_writes(),
                ElementsAre("ascset|0,frequency,432:432:432:432", "ascset|0,frequency,428:428:428:428-0-1-4"));
    EXPECT_THAT(log.messages(), Contains("balanced chip 4 to 428 MHz: hotter than chip average"));
    // The balance runs after the override in the poll, so its text replaces "Set base frequency to
    // 432 MHz" before the snapshot is published.
    EXPECT_EQ(snapshots_of(*events, "last_fan_command"), (std::vector<Json>{"Balanced 1 chip clock"}));
}

TEST_F(ServiceClockOnStockMiner, AMinerThatRefusesTheClockIsAskedAgainAtEveryPoll) {
    auto service = make_service();
    service->TEST_poll_once();
    clock->advance(5s);
    service->TEST_poll_once();
    // A refused base is not remembered as applied, so the same command goes out again five seconds
    // later.
    EXPECT_THAT(clock_writes(),
                ElementsAre("ascset|0,frequency,432:432:432:432", "ascset|0,frequency,432:432:432:432"));
    const auto messages = log.messages();
    // The repeated failure is logged once, not at every retry, so a miner that keeps refusing does
    // not fill the log.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "frequency override failed: Invalid command"), 1);
    EXPECT_EQ(snapshots_of(*events, "poll_count"), (std::vector<Json>{1, 2}));
}

}  // namespace
}  // namespace quillmont
