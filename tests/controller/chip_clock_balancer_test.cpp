/*
 * Drives the per-chip clock balancer with a fake client and a hand-advanced clock, then checks
 * what goes to the miner, the log, the returned outcome and the control state. A pass reads
 * temperatures and reported clocks from the stats, plans a step down for hot chips and up for cool
 * ones, and sends what differs from the remembered targets. The balancer works on the fixture's
 * state: the time of the last pass holds back the next, and remembered targets hold back repeats.
 * A test that wants the same plan sent twice must therefore clear the targets and let the
 * cool-down run out.
 */
#include "controller/chip_clock_balancer.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "controller/clock_paths_fixture.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using test::error;
using test::info;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One chip row per temperature: chip i+1 on miner 0 at ASIC i+1, reporting `set_mhz`.
MinerStats chips(const std::vector<double>& temperatures, std::optional<std::int64_t> set_mhz = {}) {
    MinerStats stats(72.0, 84.0);
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        const auto n = static_cast<std::int64_t>(i + 1);
        ChipTelemetry chip(n, 0, n);
        chip.temperature_c = temperatures[i];
        // Left empty, the row reports no clock and the plan starts from the base clock, so the
        // same temperatures give the same targets on every pass. With a reported clock the plan
        // steps on from that clock instead.
        chip.set_frequency_mhz = set_mhz;
        stats.chip_telemetry.push_back(chip);
    }
    return stats;
}

// Chip 4 runs hot against the others: one change.
const std::vector<double> ONE_HOT = {70, 70, 70, 80};
// Chips 4 and 5 run hot: two changes.
const std::vector<double> TWO_HOT = {70, 70, 70, 80, 80};
// Chip 1 runs cool, chips 4 and 5 hot: three changes.
const std::vector<double> ONE_COOL_TWO_HOT = {60, 72, 72, 84, 84};

class Balancer : public test::ClockPathsFixture {
protected:
    // The expected clocks below count from this base: with the 4 MHz step a hot chip goes to 428
    // and a cool one to 436.
    Balancer() {
        settings.per_chip_balancer_enabled = true;
        state.applied_frequency_base_mhz = 432;
    }
    // Uses the fixture's settings and client; tests that need their own copy of either call apply
    // directly.
    ClockActionOutcome pass(const MinerStats& stats) { return balancer.apply(stats, settings, client); }
};

TEST_F(Balancer, StopsEarlyWithoutTouchingTheCoolDown) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&, ClockControlState&)> change;
        MinerStats stats;
    };
    // One second short of the 60 s minimum, so the cool-down case sits right at the edge where a
    // pass is still held back.
    const MonoTime earlier = clock->monotonic() - 59s;
    const std::vector<Case> cases = {
        {"balancer off", [](AppSettings& s, ClockControlState&) { s.per_chip_balancer_enabled = false; },
         chips(ONE_HOT)},
        {"no chip rows", [](AppSettings&, ClockControlState&) {}, chips({})},
        {"cool-down running", [&](AppSettings&, ClockControlState& st) { st.last_chip_balance_at = earlier; },
         chips(ONE_HOT)},
    };
    for (const Case& c : cases) {
        AppSettings s = settings;
        // The balancer reads and writes the fixture's state, so the case's change goes in there,
        // and the copy kept here shows afterwards that not even the time of the last pass moved.
        // ONE_HOT would otherwise lead to a write, so the untouched client proves the early stop.
        ClockControlState before = state;
        c.change(s, before);
        state = before;
        EXPECT_EQ(balancer.apply(c.stats, s, client), ClockActionOutcome{}) << c.name;
        EXPECT_EQ(state, before) << c.name;
    }
    EXPECT_THAT(client.calls(), IsEmpty());
    EXPECT_THAT(log.records(), IsEmpty());
}

TEST_F(Balancer, OnePassPerSixPollsAndAtLeastAMinuteTheFirstAtOnce) {
    // The wait is the longer of six polling intervals and 60 s: an interval of 5 gives 30 s and is
    // raised to 60, 12 gives 72 s and 20 gives 120 s.
    for (const auto& [interval, cooldown] :
         std::vector<std::pair<int, std::chrono::seconds>>{{5, 60s}, {12, 72s}, {20, 120s}}) {
        settings.polling_interval = interval;
        // With no earlier pass on record the first one runs at once. The targets are cleared too,
        // or the 428 MHz remembered from the previous interval would keep the same plan from being
        // sent.
        state.last_chip_balance_at.reset();
        state.last_chip_frequency_targets.clear();
        client.clear_calls();
        pass(chips(ONE_HOT));
        EXPECT_EQ(state.last_chip_balance_at, clock->monotonic()) << interval;
        // Without this the later passes would plan 428 MHz again, find it remembered and send
        // nothing, and the count could not tell a running cool-down from a repeated target.
        state.last_chip_frequency_targets.clear();
        // One second before the end the count stays at 1; the next second completes the wait and
        // the same plan goes out again.
        clock->advance(cooldown - 1s);
        pass(chips(ONE_HOT));
        EXPECT_EQ(client.count("set_chip_base_frequency"), 1u) << interval;
        clock->advance(1s);
        pass(chips(ONE_HOT));
        EXPECT_EQ(client.count("set_chip_base_frequency"), 2u) << interval;
    }
}

TEST_F(Balancer, ThePlanSpreadsAroundTheAppliedBaseWithTheSettingsStepAndCeiling) {
    struct Case {
        const char* name;
        std::optional<int> applied;
        std::optional<int> cap;
        int step;
        int ceiling;
        std::vector<double> temperatures;
        std::string sent;
    };
    // The starting clock is the applied base if there is one, otherwise the wanted clock, lowered
    // to the power-guard cap when one is set. So 424 gives 420 even with a cap of 400, while the
    // cap without an applied base gives 400 - 4 = 396. In the last case the cool chip would go to
    // 432 + 4 = 436, and the ceiling holds it at 434.
    const std::vector<Case> cases = {
        {"applied base", 424, {}, 4, 1195, ONE_HOT, "set_chip_base_frequency 4 420 0 1"},
        {"applied base before the cap", 424, 400, 4, 1195, ONE_HOT, "set_chip_base_frequency 4 420 0 1"},
        {"wanted clock under the cap", {}, 400, 4, 1195, ONE_HOT, "set_chip_base_frequency 4 396 0 1"},
        {"wanted clock", {}, {}, 4, 1195, ONE_HOT, "set_chip_base_frequency 4 428 0 1"},
        {"settings step", 432, {}, 8, 1195, ONE_HOT, "set_chip_base_frequency 4 424 0 1"},
        {"settings ceiling", 432, {}, 4, 434, {60, 70, 70, 70}, "set_chip_base_frequency 1 434 0 1"},
    };
    for (const Case& c : cases) {
        // A fresh state also drops the cool-down and the targets left by the case before, so each
        // case sends at once.
        state = ClockControlState{};
        state.applied_frequency_base_mhz = c.applied;
        state.power_guard_frequency_cap_mhz = c.cap;
        settings.per_chip_frequency_step_mhz = c.step;
        settings.per_chip_max_frequency_mhz = c.ceiling;
        client.clear_calls();
        pass(chips(c.temperatures));
        EXPECT_THAT(sent(), ElementsAre(c.sent)) << c.name;
    }
}

TEST_F(Balancer, ChipsGoOutWithTheirMinerNumberPlusOneAndTheAsicIndex) {
    MinerStats stats = chips(ONE_HOT);
    // The chip's own number, its miner and its ASIC index all differ here, so a mix-up between
    // them would show. The write carries ASIC index 3 and miner 1 + 1 = 2, while the log names
    // chip 7.
    stats.chip_telemetry[3] = ChipTelemetry(7, 1, 3);
    stats.chip_telemetry[3].temperature_c = 80.0;
    const ClockActionOutcome outcome = pass(stats);
    EXPECT_THAT(sent(), ElementsAre("set_chip_base_frequency 3 428 0 2"));
    EXPECT_THAT(lines(), ElementsAre(info("command", "balanced chip 7 to 428 MHz: hotter than chip average")));
    // The remembered key keeps the miner number as the telemetry gives it, 1 and not the 2 that
    // was sent.
    EXPECT_EQ(state.last_chip_frequency_targets, (std::map<ChipAddress, int>{{{1, 3}, 428}}));
    EXPECT_EQ(outcome.last_fan_command, "Balanced 1 chip clock");
    EXPECT_EQ(outcome.warmup_opened_at, clock->now());
    EXPECT_EQ(command_failures(), 0);
}

TEST_F(Balancer, OnlyChangesThatDifferFromTheRememberedClocksAreSent) {
    pass(chips(TWO_HOT));
    EXPECT_EQ(client.count("set_chip_base_frequency"), 2u);

    // The miner lost the clocks (a reconnect): the plan recommends the same again, so
    // nothing goes out, and the pass still starts a cool-down.
    clock->advance(60s);
    client.clear_calls();
    EXPECT_EQ(pass(chips(TWO_HOT)), ClockActionOutcome{});
    EXPECT_THAT(client.calls(), IsEmpty());
    EXPECT_EQ(state.last_chip_balance_at, clock->monotonic());

    // The miner runs the new clocks and the chips are still hot: one step further.
    clock->advance(60s);
    // The two hot chips now report 428, so the plan goes on from there to 424. That differs from
    // the remembered 428 and is sent, unlike the repeat before it.
    MinerStats stats = chips(TWO_HOT, 432);
    stats.chip_telemetry[3].set_frequency_mhz = 428;
    stats.chip_telemetry[4].set_frequency_mhz = 428;
    pass(stats);
    EXPECT_THAT(sent(), ElementsAre("set_chip_base_frequency 4 424 0 1", "set_chip_base_frequency 5 424 0 1"));
}

TEST_F(Balancer, OneChipsFailureIsHandledForThatChipAlone) {
    struct Case {
        const char* name;
        // Queues one success and then the failure. The plan runs in chip order 1, 4, 5, so the
        // failure meets chip 4, and chip 5 gets the fake's ordinary answer.
        std::function<void(test::FakeMinerClient&)> fail_second;
        std::string text;
        // Whether the failure reached the miner, so the watchdog counts it.
        bool counted = true;
    };
    const std::vector<Case> cases = {
        {"refused",
         [](test::FakeMinerClient& c) {
             c.write("set_chip_base_frequency").push(test::FakeMinerClient::ok_result());
             c.write("set_chip_base_frequency").push(ApiCommandResult(false, "chip busy", ""));
         },
         "chip busy"},
        {"miner error",
         [](test::FakeMinerClient& c) {
             c.write("set_chip_base_frequency").push(test::FakeMinerClient::ok_result());
             c.write("set_chip_base_frequency").push_throw(VuzizoMalformedResponse("unreadable reply"));
         },
         "unreadable reply"},
        {"value error",
         [](test::FakeMinerClient& c) {
             c.write("set_chip_base_frequency").push(test::FakeMinerClient::ok_result());
             c.write("set_chip_base_frequency").push_throw(std::invalid_argument("chip index must be 1 or greater"));
         },
         "chip index must be 1 or greater", false},
    };
    for (const Case& c : cases) {
        test::ScopedLogCapture own_log;
        test::FakeMinerClient own_client;
        // Both must go between cases: the cool-down would stop the pass, and the targets
        // remembered for chips 1 and 5 would keep their writes from going out.
        state.last_chip_frequency_targets.clear();
        state.last_chip_balance_at.reset();
        c.fail_second(own_client);
        std::vector<std::int64_t> failures_seen;
        // Notes the failure count as each write arrives, before that write's own result is
        // counted. Chip 4's failure is therefore first visible at chip 5's call, giving 0, 0, 1;
        // reading the count after the pass would be too late.
        own_client.set_on_call([&](const test::MinerCall&) { failures_seen.push_back(watchdog.command_failures()); });

        const ClockActionOutcome outcome = balancer.apply(chips(ONE_COOL_TWO_HOT), settings, own_client);
        EXPECT_EQ(own_client.count("set_chip_base_frequency"), 3u) << c.name;
        // The failure was reported before the third chip's success cleared it again.
        EXPECT_EQ(failures_seen, (std::vector<std::int64_t>{0, 0, c.counted ? 1 : 0})) << c.name;
        EXPECT_THAT(own_log.messages(), ElementsAre("balanced chip 1 to 436 MHz: cooler than chip average",
                                                    "per-chip clock balance failed for chip 4: " + c.text,
                                                    "balanced chip 5 to 428 MHz: hotter than chip average"))
            << c.name;
        EXPECT_EQ(own_log.records().at(1).level, LogLevel::Error);
        EXPECT_EQ(own_log.records().at(1).category, "error");
        // Chip 4 is left out because its clock was not accepted; a remembered target stands for a
        // write that succeeded.
        EXPECT_EQ(state.last_chip_frequency_targets, (std::map<ChipAddress, int>{{{0, 1}, 436}, {{0, 5}, 428}}))
            << c.name;
        EXPECT_EQ(outcome.last_fan_command, "Balanced 2 chip clocks") << c.name;
        EXPECT_TRUE(outcome.warmup_opened_at) << c.name;
    }
    EXPECT_THAT(notifier.calls(), IsEmpty());
}

// No write succeeds, so nothing clears the failure count and it reaches 2. The cool-down still
// starts, which keeps a miner that refuses from being asked again on the next poll.
TEST_F(Balancer, WhenEveryChipFailsOnlyTheCoolDownStarts) {
    client.write("set_chip_base_frequency").set_fallback(ApiCommandResult(false, "per-chip clocks locked", ""));
    const ClockActionOutcome outcome = pass(chips(TWO_HOT));
    EXPECT_EQ(outcome, ClockActionOutcome{});
    EXPECT_EQ(state.last_chip_balance_at, clock->monotonic());
    EXPECT_THAT(state.last_chip_frequency_targets, IsEmpty());
    EXPECT_EQ(command_failures(), 2);
    EXPECT_THAT(lines(), ElementsAre(error("per-chip clock balance failed for chip 4: per-chip clocks locked"),
                                     error("per-chip clock balance failed for chip 5: per-chip clocks locked")));
}

TEST_F(Balancer, AChipClockRefusedBeforeSendingIsNotSentAgain) {
    client.write("set_chip_base_frequency")
        .set_fallback_error(std::make_exception_ptr(std::invalid_argument("chip index must be between 1 and 4")));
    // The targets stay empty after this pass, so it is not they that silence the second one: the
    // balancer separately holds back a clock that was refused with an invalid argument.
    pass(chips(TWO_HOT));
    clock->advance(60s);
    pass(chips(TWO_HOT));
    // Each chip's clock was tried once; the shared reason was logged once and counted never.
    EXPECT_EQ(client.count("set_chip_base_frequency"), 2u);
    EXPECT_THAT(lines(), ElementsAre(error("per-chip clock balance failed for chip 4: chip index must be between 1 "
                                           "and 4")));
    EXPECT_EQ(command_failures(), 0);
    EXPECT_THAT(state.last_chip_frequency_targets, IsEmpty());
}

TEST_F(Balancer, OtherFailuresReachTheCaller) {
    // std::invalid_argument derives from std::logic_error, so this checks that the handling for
    // refused arguments does not widen to its base class and swallow other errors.
    client.write("set_chip_base_frequency").push_throw(std::logic_error("bug"));
    EXPECT_THROW(pass(chips(ONE_HOT)), std::logic_error);
}

TEST_F(Balancer, DryRunCountsTheChangesOncePerCoolDownAndRemembersNothing) {
    settings.dry_run = true;
    for (const auto& [temperatures, text] :
         std::vector<std::pair<std::vector<double>, std::string>>{{ONE_HOT, "DRY RUN would balance 1 chip clock"},
                                                                  {TWO_HOT, "DRY RUN would balance 2 chip clocks"}}) {
        mark_log();
        EXPECT_EQ(pass(chips(temperatures)).last_fan_command, text);
        EXPECT_EQ(pass(chips(temperatures)), ClockActionOutcome{});  // cool-down
        clock->advance(60s);
        // The same count comes back after the cool-down because a dry run stores no targets; had
        // it stored them, this pass would find nothing left to change.
        EXPECT_EQ(pass(chips(temperatures)).last_fan_command, text);
        EXPECT_EQ(lines(), (std::vector<test::Line>{info("command", text), info("command", text)}));
        // Lets the cool-down run out so that the next set of temperatures starts with a pass that
        // is allowed to run.
        clock->advance(60s);
    }
    EXPECT_THAT(client.calls(), IsEmpty());
    EXPECT_THAT(state.last_chip_frequency_targets, IsEmpty());
}

}  // namespace
}  // namespace quillmont
