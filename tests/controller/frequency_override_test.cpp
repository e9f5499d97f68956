/*
 * Checks how a wanted base clock is put on the miner and how the stock clock is restored, against
 * a scripted client that records its calls. Apply compares the wanted base with the one recorded
 * in the clock state; if they differ, or if forced, it sends start-up fan, hashrate priority, core
 * voltage and base in that order. Restore sends fan, stock base and work mode. A refusal by the
 * miner, a value rejected before sending and a lost connection differ in what they do to the rest
 * of the sequence, the failure count, the log and the notifier. Several tests call apply again,
 * because the recorded state decides what the next poll sends.
 */
#include "controller/frequency_override.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "controller/clock_paths_fixture.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using test::error;
using test::info;
using test::warning;
using ::testing::ElementsAre;
using Change = std::function<void(AppSettings&)>;

// An accepted autotune point that the settings take as the best stored profile.
void store_profile(AdaptiveFanController& adaptive, const AppSettings& settings, int base_mhz) {
    AutoTuneResult result;
    result.base_mhz = base_mhz;
    result.target_temperature = 80.0;
    result.status = AUTOTUNE_ACCEPTED;
    result.reason = "passed";
    result.samples = 10;
    result.avg_hashrate_ths = 6.4;
    result.avg_hash_error_percent = 0.5;
    result.avg_chip_temp_max = 78.0;
    adaptive.record_frequency_temp_benchmark(result, settings);
}

using Override = test::ClockPathsFixture;

// The line and the last command of an accepted start-up fan of 100 %, the default.
const std::string STARTUP_FAN_TEXT = "start-up fan 100% before the clock change";
// Stands after the text it is built from: objects at namespace scope in one source file are
// initialized in the order of their definitions.
const test::Line STARTUP_FAN_LINE = info("command", STARTUP_FAN_TEXT);

// A table case's own override path beside the fixture's, with its own log, notifier,
// scripted miner, watchdog, clock state and write memories, so that each case starts clean.
struct CasePath {
    // The adaptive controller and the manual clock are the fixture's and are shared by the cases.
    CasePath(const AdaptiveFanController& adaptive, const std::shared_ptr<ManualClock>& clock)
        : watchdog(clock), path(state, adaptive, watchdog, notifier, *clock, refusals, hold) {}

    test::ScopedLogCapture log;
    test::RecordingNotifier notifier;
    test::FakeMinerClient client;
    SafetyWatchdog watchdog;
    ClockControlState state;
    RefusedWrites refusals;
    HotClockHold hold;
    // Declared last because its constructor is handed the members above, and members are built in
    // the order of declaration, whatever the initializer list says.
    FrequencyOverride path;
};

// The uncapped base is the stored profile if the settings ask for one and one exists, else the
// settings base if at least one switch is on, else nothing. The power guard's cap can only lower
// it: a profile of 440 under a cap of 436 gives 436, while a base of 432 under a cap of 440 stays
// 432.
TEST_F(Override, WantedBaseFollowsTheProfileTheSwitchesAndTheCap) {
    struct Case {
        const char* name;
        Change change;
        std::optional<int> profile;
        std::optional<int> cap;
        std::optional<int> uncapped;
        std::optional<int> wanted;
    };
    // Hashrate priority is on by default and makes a clock wanted by itself, so a case about
    // another switch has to clear it first.
    const auto all_off = [](AppSettings& s) {
        s.experimental_frequency_enabled = false;
        s.hashrate_priority_enabled = false;
        s.core_voltage_enabled = false;
        s.per_chip_balancer_enabled = false;
    };
    auto off_but = [&](Change more) {
        // Captures by copy, since the returned function is run after off_but has returned. The
        // switches are cleared before the extra change, which would otherwise be undone.
        return Change([=](AppSettings& s) {
            all_off(s);
            more(s);
        });
    };
    const std::vector<Case> cases = {
        {"defaults: hashrate priority on", [](AppSettings&) {}, {}, {}, 432, 432},
        {"all switches off", all_off, {}, {}, {}, {}},
        {"experimental alone",
         off_but([](AppSettings& s) { s.experimental_frequency_enabled = true; }),
         {},
         {},
         432,
         432},
        {"core voltage alone", off_but([](AppSettings& s) { s.core_voltage_enabled = true; }), {}, {}, 432, 432},
        {"balancer alone", off_but([](AppSettings& s) { s.per_chip_balancer_enabled = true; }), {}, {}, 432, 432},
        {"settings base", [](AppSettings& s) { s.frequency_base_mhz = 448; }, {}, {}, 448, 448},
        {"profile wanted, none stored", [](AppSettings& s) { s.use_autotune_profile = true; }, {}, {}, 432, 432},
        {"profile wanted, none stored, switches off",
         off_but([](AppSettings& s) { s.use_autotune_profile = true; }),
         {},
         {},
         {},
         {}},
        {"stored profile beats the switches",
         off_but([](AppSettings& s) { s.use_autotune_profile = true; }),
         440,
         {},
         440,
         440},
        {"stored profile unused", [](AppSettings&) {}, 440, {}, 432, 432},
        {"cap below", [](AppSettings&) {}, {}, 400, 432, 400},
        {"cap above", [](AppSettings&) {}, {}, 440, 432, 432},
        {"cap caps the profile", [](AppSettings& s) { s.use_autotune_profile = true; }, 440, 436, 440, 436},
        {"cap without a wanted clock", all_off, {}, 400, {}, {}},
    };
    for (const Case& c : cases) {
        AppSettings s;
        c.change(s);
        // A store of its own for each case, or a profile kept by one could decide the next. The
        // directory is declared before the controller so that it is destroyed after it.
        test::TempDir own_dir;
        AdaptiveFanController own_adaptive(own_dir / "learning.json", clock);
        if (c.profile) store_profile(own_adaptive, s, *c.profile);
        ClockControlState own_state;
        // An empty cap sets no limit, and a cap alone does not make a clock wanted: with all
        // switches off, 400 still gives nothing.
        own_state.power_guard_frequency_cap_mhz = c.cap;
        FrequencyOverride path(own_state, own_adaptive, watchdog, notifier, *clock, refused_writes, hot_clock);
        EXPECT_EQ(path.uncapped_desired_base(s), c.uncapped) << c.name;
        EXPECT_EQ(path.desired_base(s), c.wanted) << c.name;
    }
}

TEST_F(Override, DefaultsSendStartupFanPriorityAndBaseThenNothingUntilForced) {
    // Starts the count at one failure, so that the zero below shows that the accepted sequence
    // clears it.
    watchdog.record_command_result(false);
    const ClockActionOutcome outcome = frequency_override.apply(settings, client, false);
    EXPECT_THAT(sent(), ElementsAre("set_fan_speed 100", "set_hashrate_priority true", "set_base_frequency 432"));
    EXPECT_TRUE(state.frequency_override_applied);
    EXPECT_EQ(state.applied_frequency_base_mhz, 432);
    EXPECT_EQ(command_failures(), 0);
    EXPECT_EQ(outcome.last_fan_command, "Set base frequency to 432 MHz");
    EXPECT_EQ(outcome.last_requested_fan, 100);
    // The fan command is stamped in monotonic time, the opening of the warm-up in wall time.
    EXPECT_EQ(outcome.last_fan_commanded_at, clock->monotonic());
    EXPECT_EQ(outcome.warmup_opened_at, clock->now());
    EXPECT_THAT(lines(),
                ElementsAre(STARTUP_FAN_LINE, info("command", "Set base frequency to 432 MHz (experimental)")));
    EXPECT_TRUE(notifier.calls().empty());

    client.clear_calls();
    // 432 is wanted and 432 is on record, so there is nothing to send and the outcome stays empty.
    EXPECT_EQ(frequency_override.apply(settings, client, false), ClockActionOutcome{});
    EXPECT_TRUE(sent().empty());
    // Clearing the flag alone (a hashrate drop) sends nothing: only base clocks are compared.
    state.frequency_override_applied = false;
    frequency_override.apply(settings, client, false);
    EXPECT_TRUE(sent().empty());
    // Forcing skips that comparison and sends the whole sequence again, although the recorded base
    // is still 432.
    frequency_override.apply(settings, client, true);
    EXPECT_THAT(sent(), ElementsAre("set_fan_speed 100", "set_hashrate_priority true", "set_base_frequency 432"));
}

TEST_F(Override, CoreVoltageGoesBeforeTheBaseAndTheFanOnlyWithTheStartupGuard) {
    // Without the guard there is no fan write, and so neither a requested speed nor a time for it
    // in the outcome.
    settings.startup_guard_enabled = false;
    settings.hashrate_priority_enabled = false;
    settings.core_voltage_enabled = true;
    settings.core_voltage_mv = 3700;
    settings.frequency_base_mhz = 440;
    const ClockActionOutcome outcome = frequency_override.apply(settings, client, false);
    // Priority is sent as false and not left out: with a clock wanted, the miner is told the
    // setting in either position.
    EXPECT_THAT(sent(), ElementsAre("set_hashrate_priority false", "set_core_voltage 3700", "set_base_frequency 440"));
    EXPECT_FALSE(outcome.last_requested_fan);
    EXPECT_FALSE(outcome.last_fan_commanded_at);
}

TEST_F(Override, ForcedSendsTheSettingsBaseWhateverTheCapOrProfile) {
    settings.use_autotune_profile = true;
    store_profile(adaptive, settings, 448);
    state.power_guard_frequency_cap_mhz = 400;
    // Forced without a base of its own, apply takes the settings' 432, past the stored 448 and the
    // cap of 400.
    frequency_override.apply(settings, client, true);
    // An ordinary poll wants the lower of 448 and 400. That differs from the recorded 432, so 400
    // is sent; the poll after it finds 400 on record and sends nothing.
    frequency_override.apply(settings, client, false);
    frequency_override.apply(settings, client, false);
    // A base passed with the force goes before the settings' base, and it is recorded as applied
    // like the others.
    frequency_override.apply(settings, client, true, 416);
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 400, 416}));
    EXPECT_EQ(state.applied_frequency_base_mhz, 416);
}

TEST_F(Override, WithoutAWantedClockOnlyTheCommandSendsAndPriorityOffIsNoWarning) {
    // Priority was the one switch on by default, so now no clock is wanted and the ordinary poll
    // stays silent.
    settings.hashrate_priority_enabled = false;
    frequency_override.apply(settings, client, false);
    EXPECT_TRUE(sent().empty());
    // The same refusal gives a warning when priority is being switched on. Here it is being
    // switched off, which a miner without it need not do, so the log below has no line for it.
    refuse("set_hashrate_priority", "hashrate priority is unsupported");
    frequency_override.apply(settings, client, true);
    EXPECT_THAT(sent(), ElementsAre("set_fan_speed 100", "set_hashrate_priority false", "set_base_frequency 432"));
    EXPECT_THAT(lines(),
                ElementsAre(STARTUP_FAN_LINE, info("command", "Set base frequency to 432 MHz (experimental)")));
}

TEST_F(Override, RefusedSideCommandsOnlyWarnAndTheBaseStillGoesOut) {
    settings.core_voltage_enabled = true;
    // A refusal is an answer from the miner and leaves the sequence running; an exception from the
    // same call would end it.
    refuse("set_fan_speed", "fan busy");
    refuse("set_hashrate_priority", "hashrate priority is unsupported");
    refuse("set_core_voltage", "no voltage control");
    const ClockActionOutcome outcome = frequency_override.apply(settings, client, false);
    EXPECT_EQ(client.count("set_base_frequency"), 1u);
    // The refused fan leaves neither a requested speed nor a line in the log, unlike the two
    // commands after it.
    EXPECT_FALSE(outcome.last_requested_fan);
    EXPECT_EQ(outcome.last_fan_command, "Set base frequency to 432 MHz");
    EXPECT_THAT(lines(), ElementsAre(warning("Hashrate Priority apply warning: hashrate priority is unsupported"),
                                     warning("core voltage apply warning: no voltage control"),
                                     info("command", "Set base frequency to 432 MHz (experimental)")));
    EXPECT_EQ(command_failures(), 0);
}

TEST_F(Override, ARefusedBaseIsRetriedAndCountedAtEveryPollWithoutNotification) {
    state.applied_frequency_base_mhz = 440;
    // 440 is on record and 432 is wanted. A refused base is not recorded, so the two still differ
    // at the next poll, and that brings the retry.
    client.write("set_base_frequency").set_fallback(ApiCommandResult(false, "frequency locked", ""));
    for (int poll = 1; poll <= 3; ++poll) {
        const ClockActionOutcome outcome = frequency_override.apply(settings, client, false);
        EXPECT_FALSE(outcome.warmup_opened_at);
        // The start-up fan was accepted all the same: it is the last command the miner took.
        EXPECT_EQ(outcome.last_fan_command, STARTUP_FAN_TEXT);
        EXPECT_EQ(outcome.last_requested_fan, 100);
        // The count climbs 1, 2, 3 although the start-up fan is accepted each time: that write
        // does not clear the failures of the base.
        EXPECT_EQ(command_failures(), poll);
    }
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 432, 432}));
    EXPECT_EQ(state.applied_frequency_base_mhz, 440);
    EXPECT_FALSE(state.frequency_override_applied);
    // Each poll logs its start-up fan; the failure, the same at each, is told when it begins.
    EXPECT_EQ(lines().size(), 4u);
    // Three fan lines and one error make the four; the error stands second, right after the fan
    // line of the first poll.
    EXPECT_EQ(lines().at(1), error("frequency override failed: frequency locked"));
    // A refusal is logged and counted but not notified, whereas an exception is notified as well.
    EXPECT_TRUE(notifier.calls().empty());
}

TEST_F(Override, AnErrorEndsTheSequenceAtItsCallWithOneLineAndOneNotification) {
    struct Case {
        const char* failing;
        // Chooses between a value the client rejects by itself and a lost connection; the two rows
        // for the base clock differ in this alone.
        bool value_error;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"set_fan_speed", false, {"set_fan_speed"}},
        {"set_hashrate_priority", false, {"set_fan_speed", "set_hashrate_priority"}},
        {"set_core_voltage", true, {"set_fan_speed", "set_hashrate_priority", "set_core_voltage"}},
        {"set_base_frequency",
         true,
         {"set_fan_speed", "set_hashrate_priority", "set_core_voltage", "set_base_frequency"}},
        {"set_base_frequency",
         false,
         {"set_fan_speed", "set_hashrate_priority", "set_core_voltage", "set_base_frequency"}},
    };
    for (const Case& c : cases) {
        CasePath own(adaptive, clock);
        AppSettings s;
        s.core_voltage_enabled = true;
        // One queued exception is enough, as each case calls apply once.
        if (c.value_error)
            own.client.write(c.failing).push_throw(
                std::invalid_argument("frequency values must be between 100 and 1195 MHz"));
        else
            own.client.write(c.failing).push_throw(VuzizoConnectionError("connection refused"));
        const std::string text =
            c.value_error ? "frequency values must be between 100 and 1195 MHz" : "connection refused";

        const ClockActionOutcome outcome = own.path.apply(s, own.client, false);
        // The calls end with the one that threw. Even hashrate priority, whose refusal would only
        // warn, stops the sequence when it throws.
        EXPECT_EQ(own.client.call_names(), c.calls) << c.failing;
        // A start-up fan the miner took before the failure is told like any fan write.
        const bool fan_taken = std::string(c.failing) != "set_fan_speed";
        std::vector<std::string> logged;
        if (fan_taken) logged.push_back(STARTUP_FAN_TEXT);
        logged.push_back("frequency override failed: " + text);
        EXPECT_EQ(own.log.messages(), logged) << c.failing;
        EXPECT_EQ(own.log.records().back().level, LogLevel::Error);
        EXPECT_EQ(own.notifier.calls(),
                  (std::vector<test::Notification>{{"controller_errors", "Frequency Override Failed", text}}))
            << c.failing;
        // A value the client refuses never reached the miner: no failed write.
        EXPECT_EQ(own.watchdog.command_failures(), c.value_error ? 0 : 1) << c.failing;
        // The state stays as new: a base that was not accepted must not look applied, or later
        // polls would take it as done.
        EXPECT_EQ(own.state, ClockControlState{}) << c.failing;
        EXPECT_EQ(outcome.last_fan_command, fan_taken ? std::optional(STARTUP_FAN_TEXT) : std::nullopt) << c.failing;
        EXPECT_FALSE(outcome.warmup_opened_at) << c.failing;
    }
}

// A write the client refuses before sending it ends the sequence once: the polls after it
// send none of the sequence and log nothing, until the settings change or another base is
// wanted; a miner error is tried again at every poll.
TEST_F(Override, ASequenceRefusedBeforeSendingIsNotSentAgain) {
    struct Case {
        const char* failing;
        std::vector<std::string> first_calls;
    };
    const std::vector<Case> cases = {
        {"set_fan_speed", {"set_fan_speed"}},
        {"set_core_voltage", {"set_fan_speed", "set_hashrate_priority", "set_core_voltage"}},
        {"set_base_frequency", {"set_fan_speed", "set_hashrate_priority", "set_core_voltage", "set_base_frequency"}},
    };
    for (const Case& c : cases) {
        CasePath own(adaptive, clock);
        AppSettings s;
        s.core_voltage_enabled = true;
        // A standing error, not a single one: a second attempt would reach the client and fail
        // again, so the short call list shows that there was none.
        own.client.write(c.failing).set_fallback_error(
            std::make_exception_ptr(std::invalid_argument("value out of the miner's range")));

        // Only the first poll reaches the client. The refusal remembered from it keeps the other
        // two from sending anything, including the writes that come before the refused one.
        for (int poll = 0; poll < 3; ++poll) own.path.apply(s, own.client, false);
        EXPECT_EQ(own.client.call_names(), c.first_calls) << c.failing;
        std::vector<std::string> logged;
        if (std::string(c.failing) != "set_fan_speed") logged.push_back(STARTUP_FAN_TEXT);
        logged.push_back("frequency override failed: value out of the miner's range");
        EXPECT_EQ(own.log.messages(), logged) << c.failing;
        EXPECT_EQ(own.notifier.calls().size(), 1u) << c.failing;
        EXPECT_EQ(own.watchdog.command_failures(), 0) << c.failing;
        EXPECT_EQ(own.state, ClockControlState{}) << c.failing;

        // Another base is another sequence.
        own.client.clear_calls();
        s.frequency_base_mhz = 440;
        own.path.apply(s, own.client, false);
        // Refusals are kept per write. If the base of 432 was refused, 440 is a new write and the
        // sequence goes out again; a refused fan or voltage is the same write under either base,
        // so nothing is sent.
        EXPECT_EQ(own.client.call_names().empty(), std::string(c.failing) != "set_base_frequency") << c.failing;
    }

    client.write("set_base_frequency")
        .set_fallback_error(std::make_exception_ptr(VuzizoConnectionError("connection refused")));
    // A lost connection says nothing about the value and is not remembered: three polls make three
    // sends and three failures.
    for (int poll = 0; poll < 3; ++poll) frequency_override.apply(settings, client, false);
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 432, 432}));
    EXPECT_EQ(command_failures(), 3);
}

TEST_F(Override, RestoreWithARefusedWriteIsNotSentAgain) {
    client.write("set_base_frequency")
        .set_fallback_error(
            std::make_exception_ptr(std::invalid_argument("frequency must be between 450 and 800 MHz")));
    frequency_override.restore_stock(settings, client);
    frequency_override.restore_stock(settings, client);
    // The first restore ends at the rejected base, before the work mode. The second sends nothing
    // at all, not even the fan.
    EXPECT_THAT(client.call_names(), ElementsAre("set_fan_speed", "set_base_frequency"));
    EXPECT_EQ(lines(),
              (std::vector<test::Line>{STARTUP_FAN_LINE, error("stock frequency restore failed: frequency must be "
                                                               "between 450 and 800 MHz")}));
    EXPECT_EQ(command_failures(), 0);
    // The user's own restore asks again.
    refused_writes.forget(FrequencyOverride::restore_writes(settings));
    frequency_override.restore_stock(settings, client);
    EXPECT_EQ(client.count("set_base_frequency"), 2u);
    // The repeated restore adds a fan line and an error line of its own to the first two.
    EXPECT_EQ(lines().size(), 4u);
}

TEST_F(Override, OtherFailuresReachTheCaller) {
    // std::invalid_argument derives from std::logic_error, so a handler widened to the base class
    // would swallow this exception as if it were a rejected value.
    client.write("set_base_frequency").push_throw(std::logic_error("bug"));
    EXPECT_THROW(frequency_override.apply(settings, client, false), std::logic_error);
    EXPECT_TRUE(notifier.calls().empty());
}

TEST_F(Override, DryRunRecordsTheBaseAndSendsNothing) {
    settings.dry_run = true;
    // One failure beforehand: a dry run has no command result to record, so the count is still one
    // at the end, neither cleared nor raised.
    watchdog.record_command_result(false);
    ClockActionOutcome outcome = frequency_override.apply(settings, client, false);
    EXPECT_EQ(outcome.last_fan_command, "DRY RUN would set base frequency to 432 MHz");
    EXPECT_FALSE(outcome.warmup_opened_at);
    EXPECT_FALSE(outcome.last_requested_fan);
    // The base is recorded as if it had been sent. Without that, each poll of a dry run would find
    // 432 missing and log the line again.
    EXPECT_TRUE(state.frequency_override_applied);
    EXPECT_EQ(state.applied_frequency_base_mhz, 432);
    // The next poll finds the base applied and logs nothing new.
    EXPECT_EQ(frequency_override.apply(settings, client, false), ClockActionOutcome{});

    settings.core_voltage_enabled = true;
    settings.core_voltage_mv = 3700;
    // Forced with a base of its own. The voltage joins the text because its switch is on now.
    outcome = frequency_override.apply(settings, client, true, 424);
    EXPECT_EQ(outcome.last_fan_command, "DRY RUN would set base frequency to 424 MHz and core voltage to 3700 mV");
    EXPECT_TRUE(client.calls().empty());
    EXPECT_EQ(command_failures(), 1);
    EXPECT_THAT(lines(), ElementsAre(info("command", "DRY RUN would set base frequency to 432 MHz"),
                                     info("command",
                                          "DRY RUN would set base frequency to 424 MHz and core voltage to 3700 mV")));
}

// ---- stock restore -----------------------------------------------------------------------

TEST_F(Override, RestoreSendsFanStockBaseAndWorkMode) {
    // Set apart from the wanted 432, so that the calls show which of the two was sent.
    settings.stock_frequency_base_mhz = 400;
    state.frequency_override_applied = true;
    state.applied_frequency_base_mhz = 432;
    const ClockActionOutcome outcome = frequency_override.restore_stock(settings, client);
    EXPECT_THAT(sent(), ElementsAre("set_fan_speed 100", "set_base_frequency 400", "set_work_mode 2"));
    // The flag and the recorded base part ways here: the override is over, but the field still has
    // to name the clock the miner last accepted, now 400.
    EXPECT_FALSE(state.frequency_override_applied);
    EXPECT_EQ(state.applied_frequency_base_mhz, 400);
    EXPECT_EQ(outcome.last_fan_command, "Restored stock base frequency 400 MHz");
    EXPECT_EQ(outcome.last_requested_fan, 100);
    EXPECT_EQ(outcome.warmup_opened_at, clock->now());
    EXPECT_THAT(lines(), ElementsAre(STARTUP_FAN_LINE, info("command", "Restored stock base frequency 400 MHz")));

    // The settings still want 432: the next poll puts it back.
    client.clear_calls();
    frequency_override.apply(settings, client, false);
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432}));
}

TEST_F(Override, RestoreSendsTheWorkModeAfterARefusedBase) {
    // With no fan write and both other writes refused, nothing is accepted and the outcome stays
    // entirely empty.
    settings.startup_guard_enabled = false;
    state.applied_frequency_base_mhz = 440;
    refuse("set_base_frequency", "frequency locked");
    refuse("set_work_mode", "work mode locked");
    const ClockActionOutcome outcome = frequency_override.restore_stock(settings, client);
    EXPECT_THAT(sent(), ElementsAre("set_base_frequency 432", "set_work_mode 2"));
    // The refused 432 is not recorded; 440 is still the last clock known to be applied.
    EXPECT_EQ(state.applied_frequency_base_mhz, 440);
    EXPECT_EQ(outcome, ClockActionOutcome{});
    // Two refusals but one failure: the base counts, the work mode only warns.
    EXPECT_EQ(command_failures(), 1);
    EXPECT_THAT(lines(), ElementsAre(error("stock frequency restore failed: frequency locked"),
                                     warning("stock work mode restore warning: work mode locked")));
    EXPECT_TRUE(notifier.calls().empty());
}

TEST_F(Override, RestoreErrorsStopTheCallsAfterThemAndNotify) {
    // Unlike a refusal, a lost connection ends the sequence, so the work mode is not tried.
    client.write("set_base_frequency").push_throw(VuzizoConnectionError("connection reset"));
    frequency_override.restore_stock(settings, client);
    EXPECT_THAT(client.call_names(), ElementsAre("set_fan_speed", "set_base_frequency"));
    EXPECT_EQ(lines(),
              (std::vector<test::Line>{STARTUP_FAN_LINE, error("stock frequency restore failed: connection reset")}));
    EXPECT_EQ(notifier.calls(), (std::vector<test::Notification>{
                                    {"controller_errors", "Stock Frequency Restore Failed", "connection reset"}}));
    EXPECT_EQ(command_failures(), 1);
    // No base was on record before, and a failed write must not put one there.
    EXPECT_FALSE(state.applied_frequency_base_mhz);
}

TEST_F(Override, RestoreRecordsAnAcceptedStockBaseEvenWhenTheWorkModeFails) {
    settings.stock_frequency_base_mhz = 400;
    state.applied_frequency_base_mhz = 432;
    // The exception comes only after the base was accepted. The recorded base, the outcome and the
    // log line for it must therefore be settled before the work mode is sent, or the exception
    // would lose them.
    client.write("set_work_mode").push_throw(std::invalid_argument("work mode must be between 0 and 2"));
    const ClockActionOutcome outcome = frequency_override.restore_stock(settings, client);
    // The miner runs the stock clock now, so the next poll must send 432 again.
    EXPECT_EQ(state.applied_frequency_base_mhz, 400);
    EXPECT_EQ(outcome.last_fan_command, "Restored stock base frequency 400 MHz");
    EXPECT_THAT(lines(), ElementsAre(STARTUP_FAN_LINE, info("command", "Restored stock base frequency 400 MHz"),
                                     error("stock frequency restore failed: work mode must be between 0 and 2")));
    EXPECT_EQ(notifier.calls().size(), 1u);
    // The accepted base cleared the count, and the refused work mode never reached the miner.
    EXPECT_EQ(command_failures(), 0);
}

TEST_F(Override, DryRunRestoreLeavesTheAppliedBase) {
    settings.dry_run = true;
    settings.stock_frequency_base_mhz = 400;
    state.frequency_override_applied = true;
    state.applied_frequency_base_mhz = 432;
    const ClockActionOutcome outcome = frequency_override.restore_stock(settings, client);
    EXPECT_TRUE(client.calls().empty());
    EXPECT_FALSE(state.frequency_override_applied);
    // A dry apply records its base, but a dry restore only clears the flag: 432 stays on record
    // although the text names 400.
    EXPECT_EQ(state.applied_frequency_base_mhz, 432);
    EXPECT_EQ(outcome.last_fan_command, "DRY RUN would restore stock base frequency 400 MHz");
    EXPECT_FALSE(outcome.warmup_opened_at);
    EXPECT_THAT(lines(), ElementsAre(info("command", "DRY RUN would restore stock base frequency 400 MHz")));
}

}  // namespace
}  // namespace quillmont
