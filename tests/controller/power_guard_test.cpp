/*
 * Takes the power guard through overload and recovery and checks the clock cap it keeps, the
 * clocks sent to the miner and the texts logged and notified. A table first tests the choice of
 * the limit reason by itself. The other tests run the frequency override and then the guard on one
 * shared state, so a cap the guard sets in one poll is what the override works with in the next.
 * Time moves only by hand. With the fixture's settings a step is 8 MHz, the wanted clock 432, the
 * floor 360, the lowering cool-down 30 s and the recovery wait 120 s.
 */
#include "controller/power_guard.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "controller/clock_paths_fixture.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The text names the budget of 140 W, although the guard reacts only above budget plus headroom,
// 140 + 4 = 144 W.
constexpr const char* OVER_BUDGET = "observed power 144.1 W is above configured 140 W PSU budget";
constexpr const char* ENVELOPE = ". The USB-C power budget is capped at the Nano 3S documented 140 W envelope.";

// The default clock equals the wanted clock of the fixture. Passing an empty optional makes a
// miner that does not report its clock.
MinerStats power_reading(std::optional<double> watts, std::optional<double> mhz = 432.0) {
    MinerStats stats(62.0, 68.0);
    stats.power_watts = watts;
    stats.frequency_mhz = mhz;
    return stats;
}

// The log line and the notification carry the same text, so both are checked against this one
// builder. It covers lowering only; raising and releasing have their own wording.
std::string lowered(int cap, const std::string& reason = OVER_BUDGET) {
    return "PSU guard lowered clock cap to " + std::to_string(cap) + " MHz: " + reason + ENVELOPE;
}

// The first check that hits gives the reason: error code, then rail voltage, then power. That is
// why error code 3 wins over a rail at 24.0 V and a draw of 200 W in the same reading. An empty
// string means that nothing limits the clock.
TEST(PowerGuardReason, ChecksRunInOrderWithTheirNumberFormats) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> code;
        std::optional<double> rail_v;
        std::optional<double> rail_w;
        std::optional<double> power_w;
        double budget;
        double headroom;
        std::string reason;
    };
    // Both limits are exclusive: 26.0 V and 144.0 W pass, 25.126 V and 144.1 W do not. Rail power
    // takes precedence over the general power reading, even when it is the lower one (120 against
    // 150 W), but 0 counts as not measured. The budget is printed as a whole number with halves
    // going to even, so 82.5 shows as 82 and 83.5 as 84.
    const std::vector<Case> cases = {
        {"no telemetry", {}, {}, {}, {}, 140.0, 4.0, ""},
        {"error code 0", 0, 26.5, {}, 100.0, 140.0, 4.0, ""},
        {"error code first", 3, 24.0, {}, 200.0, 140.0, 4.0, "firmware reported power error code 3"},
        {"rail at 26.0 V", {}, 26.0, {}, {}, 140.0, 4.0, ""},
        {"rail low", {}, 25.126, {}, {}, 140.0, 4.0, "input rail is low at 25.13 V"},
        {"rail low before power", {}, 25.5, {}, 200.0, 140.0, 4.0, "input rail is low at 25.50 V"},
        {"at budget plus headroom", {}, {}, {}, 144.0, 140.0, 4.0, ""},
        {"above", {}, {}, {}, 144.1, 140.0, 4.0, OVER_BUDGET},
        {"rail power wins",
         {},
         {},
         145.0,
         100.0,
         140.0,
         4.0,
         "observed power 145.0 W is above configured 140 W PSU budget"},
        {"rail power 0 falls back",
         {},
         {},
         0.0,
         150.0,
         140.0,
         4.0,
         "observed power 150.0 W is above configured 140 W PSU budget"},
        {"rail power under budget", {}, {}, 120.0, 150.0, 140.0, 4.0, ""},
        {"budget half to even down",
         {},
         {},
         {},
         90.0,
         82.5,
         0.0,
         "observed power 90.0 W is above configured 82 W PSU budget"},
        {"budget half to even up",
         {},
         {},
         {},
         90.0,
         83.5,
         0.0,
         "observed power 90.0 W is above configured 84 W PSU budget"},
        {"no headroom", {}, {}, {}, 140.04, 140.0, 0.0, "observed power 140.0 W is above configured 140 W PSU budget"},
    };
    for (const Case& c : cases) {
        MinerStats stats(60.0, 65.0);
        stats.power_error_code = c.code;
        stats.rail_voltage_v = c.rail_v;
        stats.rail_power_watts = c.rail_w;
        stats.power_watts = c.power_w;
        AppSettings settings;
        settings.psu_power_budget_watts = c.budget;
        settings.power_guard_headroom_watts = c.headroom;
        EXPECT_EQ(PowerGuard::limit_reason(stats, settings), c.reason) << c.name;
    }
}

class PowerGuardSteps : public test::ClockPathsFixture {
protected:
    // Poll steps 12 and 13 of one successful poll.
    void poll(const MinerStats& stats) {
        // The override must run first, as it works with the cap left by the previous poll. When
        // the guard then moves the cap, it sends the new clock itself in the same poll; the
        // override sends it later only if that did not succeed.
        frequency_override.apply(settings, client, false);
        power_guard.apply(stats, settings, client);
    }
    // Title and message are joined so that one comparison covers both.
    std::vector<std::string> notification_messages() const {
        std::vector<std::string> out;
        for (const test::Notification& n : notifier.calls()) out.push_back(n.title + ": " + n.message);
        return out;
    }
};

TEST_F(PowerGuardSteps, WorkedExampleFromFirstLoweringToTheFloorAndBackToRelease) {
    // Seconds since the first poll at which the cap changed, and to what.
    std::vector<std::pair<int, std::optional<int>>> changes;
    const MonoTime start = clock->monotonic();
    int t = 0;
    // t and the clock move together and the end is included, so the next call goes on 5 s after
    // the last poll of the one before. Only polls that change the cap are noted; a repeated
    // lowering at the floor does not show up here.
    auto run_until = [&](int end, const MinerStats& stats) {
        for (; t <= end; t += 5, clock->advance(5s)) {
            const std::optional<int> before = state.power_guard_frequency_cap_mhz;
            poll(stats);
            if (state.power_guard_frequency_cap_mhz != before)
                changes.emplace_back(t, state.power_guard_frequency_cap_mhz);
        }
    };
    run_until(0, power_reading(120.0));
    // 144.0 W is exactly budget plus headroom, so no step is taken at 5 s.
    run_until(5, power_reading(144.0));
    // The miner keeps reporting its clock; from the second step on the cap in force leads.
    run_until(280, power_reading(144.1, 432.0));
    // The first step comes at once, 432 - 8 = 424 at 10 s, and then one follows every 30 s. After
    // eight more steps, at 10 + 8 * 30 = 250 s, the cap is at 360.
    EXPECT_EQ(
        changes,
        (std::vector<std::pair<int, std::optional<int>>>{
            {10, 424}, {40, 416}, {70, 408}, {100, 400}, {130, 392}, {160, 384}, {190, 376}, {220, 368}, {250, 360}}));
    EXPECT_EQ(state.last_power_guard_reason, OVER_BUDGET);
    // At the floor it still lowers once per cool-down: logs, notifies and sends 360 again.
    EXPECT_EQ(notifier.calls().size(), 10u);
    EXPECT_EQ(notification_messages().back(), "PSU Guard Lowered Clock: " + lowered(360));
    // The first 432 comes from the override, the nine caps from the guard, and the second 360 from
    // the lowering at 280 s: 11 clocks in all.
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 424, 416, 408, 400, 392, 384, 376, 368, 360, 360}));

    changes.clear();
    run_until(1400, power_reading(120.0, 360.0));
    // The wait counts from the last lowering, at 280 s, which was the repeat at the floor: 280 +
    // 120 = 400. Each raise starts a new wait of 120 s. At 1360 s the next step, 424 + 8, would
    // reach the wanted 432, so the cap is dropped instead of being set to 432.
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::optional<int>>>{{400, 368},
                                                                        {520, 376},
                                                                        {640, 384},
                                                                        {760, 392},
                                                                        {880, 400},
                                                                        {1000, 408},
                                                                        {1120, 416},
                                                                        {1240, 424},
                                                                        {1360, std::nullopt}}));
    EXPECT_EQ(base_clocks_sent().back(), 432);
    // 11 clocks from the way down, eight raises and the release make 20.
    EXPECT_EQ(base_clocks_sent().size(), 20u);
    EXPECT_EQ(state.applied_frequency_base_mhz, 432);
    EXPECT_EQ(state.last_power_guard_reason, "");
    // The release leaves the time of the last raising step.
    EXPECT_EQ(state.last_power_guard_at, start + 1240s);
    EXPECT_EQ(lines().back(), test::info("command", "Set base frequency to 432 MHz (experimental)"));
    EXPECT_THAT(log.messages(), ::testing::Contains("PSU guard raised recovery clock cap to 368 MHz"));

    // Released: the wanted clock is on the miner and later polls send nothing.
    run_until(1500, power_reading(120.0, 432.0));
    EXPECT_EQ(base_clocks_sent().size(), 20u);
}

TEST_F(PowerGuardSteps, LoweringAndRaisingLogAndNotifyAsTheirTexts) {
    frequency_override.apply(settings, client, false);
    // The first clock is sent before the mark, so lines() below holds only what the guard causes,
    // while sent() still lists both sequences.
    mark_log();
    power_guard.apply(power_reading(150.0), settings, client);
    EXPECT_EQ(lines(),
              (std::vector<test::Line>{test::warning(
                                           lowered(424, "observed power 150.0 W is above configured 140 W PSU budget")),
                                       test::info("command", "start-up fan 100% before the clock change"),
                                       test::info("command", "Set base frequency to 424 MHz (experimental)")}));
    EXPECT_EQ(notification_messages(),
              (std::vector<std::string>{"PSU Guard Lowered Clock: " +
                                        lowered(424, "observed power 150.0 W is above configured 140 W PSU budget")}));
    // The guard's clock goes out forced, with the whole sequence.
    EXPECT_THAT(sent(), ElementsAre("set_fan_speed 100", "set_hashrate_priority true", "set_base_frequency 432",
                                    "set_fan_speed 100", "set_hashrate_priority true", "set_base_frequency 424"));
    EXPECT_TRUE(state.frequency_override_applied);

    mark_log();
    // One step up from 424 reaches the wanted clock, so this single recovery step is a release. It
    // is logged but not notified, which is why the notifier still holds one call at the end.
    clock->advance(120s);
    power_guard.apply(power_reading(100.0, 424.0), settings, client);
    EXPECT_EQ(lines(),
              (std::vector<test::Line>{test::info("normal",
                                                  "PSU guard released clock cap after stable power telemetry"),
                                       test::info("command", "start-up fan 100% before the clock change"),
                                       test::info("command", "Set base frequency to 432 MHz (experimental)")}));
    EXPECT_EQ(notifier.calls().size(), 1u);
}

// The cool-down is the larger of six polling intervals and 30 s: an interval of 1 s gives 6 and is
// lifted to 30, while 6 s gives 36 and 10 s gives 60. Each case checks one second before the end
// and the end itself, which already allows the next step.
TEST_F(PowerGuardSteps, TheLoweringCoolDownIsSixPollsAndAtLeastThirtySeconds) {
    for (const auto& [interval, cooldown] :
         std::vector<std::pair<int, std::chrono::seconds>>{{1, 30s}, {5, 30s}, {6, 36s}, {10, 60s}}) {
        settings.polling_interval = interval;
        // A new state also forgets the time of the last step. Otherwise the cool-down of the
        // previous interval could hold back the first lowering.
        state = ClockControlState{};
        state.applied_frequency_base_mhz = 432;
        power_guard.apply(power_reading(150.0), settings, client);
        ASSERT_EQ(state.power_guard_frequency_cap_mhz, 424) << interval;
        clock->advance(cooldown - 1s);
        power_guard.apply(power_reading(150.0), settings, client);
        EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424) << interval;
        clock->advance(1s);
        power_guard.apply(power_reading(150.0), settings, client);
        EXPECT_EQ(state.power_guard_frequency_cap_mhz, 416) << interval;
    }
}

// The starting clock is looked up in the order of the test name, limited to the wanted clock,
// lowered by 8 and kept at or above the floor. A reported 448 is first cut to 432 and gives 424. A
// reported 416.5 rounds to the even 416 and gives 408. From 364 the step would reach 356, so the
// floor of 360 holds. A reported 0 counts as unknown, and the applied 420 gives 412.
TEST_F(PowerGuardSteps, TheFirstStepStartsFromTheCapTheReportedClockTheAppliedOrTheWanted) {
    struct Case {
        const char* name;
        std::optional<int> cap;
        std::optional<double> reported;
        std::optional<int> applied;
        int next;
    };
    const std::vector<Case> cases = {
        {"cap below the reported clock", 400, 432.0, 432, 392},
        {"reported clock", {}, 420.0, 432, 412},
        {"reported clock half to even", {}, 416.5, 432, 408},
        {"reported clock above the wanted one", {}, 448.0, 448, 424},
        {"reported 0: the applied base", {}, 0.0, 420, 412},
        {"nothing reported: the applied base", {}, {}, 416, 408},
        {"nothing known: the wanted clock", {}, {}, {}, 424},
        {"the floor", 364, 364.0, 364, 360},
        {"at the floor", 360, 360.0, 360, 360},
    };
    for (const Case& c : cases) {
        // Without a reset the time of the previous case's step would remain, and the clock does
        // not move between cases, so the cool-down would block every later step.
        state = ClockControlState{};
        state.power_guard_frequency_cap_mhz = c.cap;
        state.applied_frequency_base_mhz = c.applied;
        power_guard.apply(power_reading(150.0, c.reported), settings, client);
        EXPECT_EQ(state.power_guard_frequency_cap_mhz, c.next) << c.name;
        EXPECT_EQ(base_clocks_sent().back(), c.next) << c.name;
    }
}

// Clamping to the floor alone would turn a lowering into a raise when the floor is 440 and the
// wanted clock 432. The cap must therefore stop at the wanted clock too.
TEST_F(PowerGuardSteps, AFloorAtOrAboveTheWantedClockNeverRaisesTheClock) {
    for (int floor : {432, 440}) {
        settings.power_guard_min_frequency_mhz = floor;
        state = ClockControlState{};
        client.clear_calls();
        poll(power_reading(120.0));
        // The guard acts at 0, 30 and 60 s. With the 432 sent by the clean poll before the loop
        // that makes four clocks, repeated although the value does not change.
        for (int t = 0; t <= 60; t += 5, clock->advance(5s)) poll(power_reading(150.0, 432.0));
        // Once per cool-down it acts as at its floor, with the wanted clock as the cap.
        EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 432, 432, 432})) << floor;
        EXPECT_EQ(state.power_guard_frequency_cap_mhz, 432) << floor;
        EXPECT_EQ(state.applied_frequency_base_mhz, 432) << floor;
        // The cap is already at the wanted clock, so the release has nothing to send and the count
        // stays at four.
        clock->advance(120s);
        poll(power_reading(120.0));
        EXPECT_FALSE(state.power_guard_frequency_cap_mhz) << floor;
        EXPECT_EQ(base_clocks_sent().size(), 4u) << floor;
    }
    EXPECT_EQ(notification_messages().back(),
              "PSU Guard Lowered Clock: " +
                  lowered(432, "observed power 150.0 W is above configured 140 W PSU budget"));
}

// The cap moves before the clock is known to be accepted, while the applied clock changes only on
// success. The gap between 424 and 432 is what makes the override try again on later polls.
TEST_F(PowerGuardSteps, ARefusedOrFailedClockKeepsTheNewCapAndThePollsSendIt) {
    poll(power_reading(120.0));
    refuse("set_base_frequency", "frequency locked");
    poll(power_reading(150.0));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424);
    EXPECT_EQ(state.applied_frequency_base_mhz, 432);
    // The override's retry fails here, the poll after it succeeds and the last one has nothing
    // left to send. Together with the refused first try that makes three times 424. The connection
    // error is notified, the refusal is not.
    client.write("set_base_frequency").push_throw(VuzizoConnectionError("connection reset"));
    clock->advance(5s);
    poll(power_reading(120.0));
    clock->advance(5s);
    poll(power_reading(120.0));
    clock->advance(5s);
    poll(power_reading(120.0));
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{432, 424, 424, 424}));
    EXPECT_EQ(state.applied_frequency_base_mhz, 424);
    EXPECT_EQ(notification_messages(),
              (std::vector<std::string>{"PSU Guard Lowered Clock: " +
                                            lowered(424, "observed power 150.0 W is above configured 140 W PSU budget"),
                                        "Frequency Override Failed: connection reset"}));
}

TEST_F(PowerGuardSteps, AReasonInsideTheCoolDownChangesNothingAndAfterItLowersFromTheCap) {
    poll(power_reading(120.0));
    poll(power_reading(150.0));  // 424
    clock->advance(120s);
    poll(power_reading(120.0));  // released
    ASSERT_FALSE(state.power_guard_frequency_cap_mhz);
    // The clock has not moved since the release, so lowering at once shows that a release starts
    // no cool-down.
    poll(power_reading(150.0));  // 424 again: 120 s since the last lowering
    clock->advance(120s);
    poll(power_reading(120.0));
    ASSERT_FALSE(state.power_guard_frequency_cap_mhz);

    // Now during a recovery: down twice, up once, then a reason within the cool-down of
    // that raising step, then one after it.
    poll(power_reading(150.0));  // 424
    clock->advance(30s);
    poll(power_reading(150.0));  // 416
    clock->advance(120s);
    poll(power_reading(120.0));  // raised to 424
    ASSERT_EQ(state.power_guard_frequency_cap_mhz, 424);
    // A raising step does start the cool-down: 29 s after it the reason is ignored, and at 30 s
    // the cap goes from 424 to 416.
    clock->advance(29s);
    poll(power_reading(150.0, 424.0));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424);
    clock->advance(1s);
    poll(power_reading(150.0, 424.0));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 416);
}

TEST_F(PowerGuardSteps, AfterARaisingStepCleanPollsWaitAWholeRecoveryPeriod) {
    settings.power_guard_recovery_minutes = 3;
    // Sets up a recovery already under way, with the last step taken now. Three minutes are 180 s,
    // so 179 s is too early and one more second raises 400 to 408.
    state.power_guard_frequency_cap_mhz = 400;
    state.last_power_guard_reason = "input rail is low at 25.00 V";
    state.last_power_guard_at = clock->monotonic();
    clock->advance(179s);
    poll(power_reading(100.0));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 400);
    clock->advance(1s);
    poll(power_reading(100.0));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 408);
    EXPECT_EQ(state.last_power_guard_at, clock->monotonic());
    // The raising step keeps the reason of the last lowering.
    EXPECT_EQ(state.last_power_guard_reason, "input rail is low at 25.00 V");
    // The wait starts over at the raise, so 179 s later the cap is still 408.
    clock->advance(179s);
    poll(power_reading(100.0));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 408);
    // 400 is sent by the override, because the fresh state knows no applied clock; 408 is sent by
    // the guard.
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{400, 408}));
}

// Each idle condition gets one reading over the limit and one below it, so neither lowering nor
// recovery may run. The hour in between is far longer than the recovery wait.
TEST_F(PowerGuardSteps, IdleWhenOffOrWithoutAWantedClockAndACapInForceStays) {
    state.power_guard_frequency_cap_mhz = 400;
    state.last_power_guard_reason = "firmware reported power error code 2";
    settings.adaptive_power_guard_enabled = false;
    power_guard.apply(power_reading(300.0), settings, client);
    clock->advance(1h);
    power_guard.apply(power_reading(100.0), settings, client);

    settings.adaptive_power_guard_enabled = true;
    settings.hashrate_priority_enabled = false;  // no clock switch on, no profile: no clock wanted
    power_guard.apply(power_reading(300.0), settings, client);
    power_guard.apply(power_reading(100.0), settings, client);

    EXPECT_THAT(client.calls(), IsEmpty());
    EXPECT_THAT(log.records(), IsEmpty());
    EXPECT_THAT(notifier.calls(), IsEmpty());
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 400);
    EXPECT_EQ(state.last_power_guard_reason, "firmware reported power error code 2");
    EXPECT_FALSE(state.last_power_guard_at);
}

// The applied clock is recorded as 424 although the client gets no call, and the notification
// still goes out. In a dry run the state therefore describes what would have been set.
TEST_F(PowerGuardSteps, DryRunMovesTheCapAndOnlyLogsTheClock) {
    settings.dry_run = true;
    poll(power_reading(150.0));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424);
    EXPECT_EQ(state.applied_frequency_base_mhz, 424);
    EXPECT_THAT(client.calls(), IsEmpty());
    EXPECT_EQ(notifier.calls().size(), 1u);
    EXPECT_EQ(lines().back(), test::info("command", "DRY RUN would set base frequency to 424 MHz"));
}

}  // namespace
}  // namespace quillmont
