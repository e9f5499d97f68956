/*
 * Checks the fan side of an autotune sweep: which fan speed a reading asks for, which speed counts
 * as the current one, how the short trend is measured, what decision record comes out and whether
 * a command is sent. The target tests start from a target of 80 C, a deadband of 2 C and a fan
 * step of 2, so expected values can be worked out by hand. Functions are called with plain values,
 * without a miner or a clock.
 */
#include "controller/autotune_fan_control.hpp"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "foundation/settings.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

MinerStats reading(double tavg, double tmax, std::optional<std::int64_t> fan = 60) {
    MinerStats stats(tavg, tmax);
    stats.fan_percent = fan;
    return stats;
}

AppSettings fan_settings() {
    AppSettings s;
    s.deadband = 2.0;
    s.fan_step = 2;
    s.minimum_fan = 25;
    s.maximum_fan = 100;
    s.emergency_temperature = 92.0;
    s.emergency_fan = 100;
    s.critical_shutdown_warning = 95.0;
    return s;
}

// The control temperature is the higher of TAvg and TMax less the deadband. For 78.0/86.0 that is
// max(78, 84) = 84, 4 C too hot, so 4 / 2 = 2 steps of 2 take 60 to 64; at 81.5/82.0 the error of
// 1.5 C is inside the deadband and 60 stays.
TEST(AutoTuneFanTarget, WorkedExamples) {
    const AppSettings s = fan_settings();
    struct Case {
        double tavg, tmax;
        int expected;
    };
    for (const Case& c : {Case{83.0, 84.0, 64}, Case{85.0, 86.0, 64}, Case{78.0, 86.0, 64}, Case{81.5, 82.0, 60},
                          Case{75.0, 76.0, 56}, Case{76.5, 77.0, 58}, Case{80.0, 92.0, 100}}) {
        SCOPED_TRACE(testing::Message() << c.tavg << "/" << c.tmax);
        EXPECT_EQ(autotune_fan_target(reading(c.tavg, c.tmax), 80.0, 60, s), c.expected);
    }
}

TEST(AutoTuneFanTarget, HalfwayStepCountsGoToTheEvenNumber) {
    const AppSettings s = fan_settings();
    // Control temperature = TAvg here (TMax - deadband below it); target 80, fan 60, step 2.
    struct Case {
        double error;
        int steps;  // signed: up or down
    };
    // Rising errors are divided by the deadband of 2: 3.0 gives 1.5 and 5.0 gives 2.5, and both go
    // to 2, while 7.0 gives 3.5 and goes to 4. The falling results fit a divisor of 3 instead: 4.5
    // and 7.5 give 1.5 and 2.5, again both 2. An error of exactly 2.0 holds the fan.
    for (const Case& c : {Case{2.0, 0}, Case{2.01, 1}, Case{3.0, 2}, Case{5.0, 2}, Case{7.0, 4}, Case{-2.0, 0},
                          Case{-4.5, -2}, Case{-7.5, -2}}) {
        SCOPED_TRACE(c.error);
        const double tavg = 80.0 + c.error;
        EXPECT_EQ(autotune_fan_target(reading(tavg, tavg), 80.0, 60, s), 60 + 2 * c.steps);
    }
}

TEST(AutoTuneFanTarget, ASmallDeadbandDividesByOne) {
    AppSettings s = fan_settings();
    // Divided by 0.5, an error of 2.5 would be 5 steps; divided by 1 it is 2.5, which goes to 2
    // and gives 64. Errors of 0.6 are outside the deadband and move one full step.
    s.deadband = 0.5;
    EXPECT_EQ(autotune_fan_target(reading(80.6, 80.6), 80.0, 60, s), 62);
    EXPECT_EQ(autotune_fan_target(reading(79.4, 79.4), 80.0, 60, s), 58);
    EXPECT_EQ(autotune_fan_target(reading(82.5, 82.5), 80.0, 60, s), 64);
}

TEST(AutoTuneFanTarget, TheResultGoesOnTheGridWithinTheLimits) {
    AppSettings s = fan_settings();
    // With no error just the rounding to the fan step shows: 61 / 2 = 30.5 goes to 30 and gives
    // 60, 63 / 2 = 31.5 goes to 32 and gives 64. The limits come after the grid, so 96 plus 5
    // steps is 106 and ends at 100.
    EXPECT_EQ(autotune_fan_target(reading(80.0, 80.0), 80.0, 61, s), 60);
    EXPECT_EQ(autotune_fan_target(reading(80.0, 80.0), 80.0, 63, s), 64);
    EXPECT_EQ(autotune_fan_target(reading(80.0, 80.0), 80.0, 25, s), 25) << "24 on the grid, back to the floor";
    EXPECT_EQ(autotune_fan_target(reading(70.0, 70.0), 80.0, 30, s), 25);
    EXPECT_EQ(autotune_fan_target(reading(90.0, 90.0), 80.0, 96, s), 100);
    s.fan_step = 1;
    EXPECT_EQ(autotune_fan_target(reading(80.0, 80.0), 80.0, 61, s), 61);
}

TEST(AutoTuneFanTarget, TheEmergencyFanIsNeitherRoundedNorLimited) {
    AppSettings s = fan_settings();
    s.maximum_fan = 80;
    s.fan_step = 3;
    EXPECT_EQ(autotune_fan_target(reading(80.0, 92.0), 80.0, 60, s), 100);
    EXPECT_EQ(autotune_fan_target(reading(80.0, 91.99), 80.0, 60, s), 75) << "control 89.99: 5 steps of 3 from 60";
}

TEST(EffectiveAutoTuneFan, ReportedFanThenTheLastRequestThenTheFloor) {
    const AppSettings s = fan_settings();
    // A reported 0 counts as no report and falls through to the last request. Whichever source
    // wins is then held to 25..100, so 110 and 120 become 100 and 10 becomes 25.
    EXPECT_EQ(effective_autotune_fan(reading(70, 75, 60), 40, s), 60);
    EXPECT_EQ(effective_autotune_fan(reading(70, 75, 0), 40, s), 40);
    EXPECT_EQ(effective_autotune_fan(reading(70, 75, std::nullopt), 40, s), 40);
    EXPECT_EQ(effective_autotune_fan(reading(70, 75, std::nullopt), std::nullopt, s), 25);
    EXPECT_EQ(effective_autotune_fan(reading(70, 75, 110), std::nullopt, s), 100);
    EXPECT_EQ(effective_autotune_fan(reading(70, 75, 10), std::nullopt, s), 25);
    EXPECT_EQ(effective_autotune_fan(reading(70, 75, 0), 120, s), 100);
}

TEST(InstantTrend, ChangePerMinuteBetweenTheTwoTimestampsWithinThreeDegrees) {
    MinerStats previous = reading(70.0, 75.0);
    MinerStats later = reading(71.0, 75.0);
    // One degree in 30 s is 2 C per minute. With 72.0 the raw rate is 4 and with 66.0 it is -8, so
    // both are cut to 3 either way; no earlier reading, or no forward step in time, gives 0.
    later.timestamp = previous.timestamp + 30s;
    EXPECT_DOUBLE_EQ(instant_trend(later, &previous), 2.0);
    later.chip_temp_avg = 72.0;
    EXPECT_DOUBLE_EQ(instant_trend(later, &previous), 3.0);
    later.chip_temp_avg = 66.0;
    EXPECT_DOUBLE_EQ(instant_trend(later, &previous), -3.0);
    EXPECT_EQ(instant_trend(later, nullptr), 0.0);
    later.timestamp = previous.timestamp;
    EXPECT_EQ(instant_trend(later, &previous), 0.0);
    later.timestamp = previous.timestamp - 5s;
    EXPECT_EQ(instant_trend(later, &previous), 0.0);
}

class AutoTuneDecision : public ::testing::Test {
protected:
    ControllerDecision decide(const MinerStats& stats, const MinerStats* previous = nullptr,
                              const char* phase = "settling") {
        // The 64 passed here is a fan speed already chosen for the reading; it comes back as the
        // desired fan unless the reading is an emergency.
        return autotune_decision(stats, point, previous, phase, 64, settings, context);
    }
    AppSettings settings = fan_settings();
    AutoTunePoint point{436, 83.0};
    AutoTuneDecisionContext context{78.5, "436 MHz @ 83 C: 6.120 TH/s", "Point 2/12: 436 MHz @ 83 C", "72/100 Medium"};
};

TEST_F(AutoTuneDecision, AllThirteenFieldsOfAnOrdinaryReading) {
    MinerStats previous = reading(80.0, 84.0);
    MinerStats stats = reading(81.0, 84.0);
    stats.timestamp = previous.timestamp + 60s;
    ControllerDecision expected;
    expected.desired_fan = 64;
    expected.state = "Autotune settling";
    expected.reason = "436 MHz aiming for 83 C during settling";
    expected.learned_recommendation = std::nullopt;
    expected.trend_c_per_minute = 1.0;
    // 81.75 is the average of 81.0 plus 0.75 times the trend of 1.0; without an earlier reading
    // the prediction equals the average.
    expected.predicted_temperature = 81.75;
    expected.effective_target_temperature = 83.0;
    expected.best_benchmark_temperature = 78.5;
    expected.best_autotune_profile = "436 MHz @ 83 C: 6.120 TH/s";
    expected.benchmark_status = "Point 2/12: 436 MHz @ 83 C";
    expected.autotune_confidence = "72/100 Medium";
    expected.emergency = false;
    expected.critical = false;
    EXPECT_EQ(decide(stats, &previous), expected);
    EXPECT_EQ(decide(stats, &previous, "sampling").state, "Autotune sampling");
    EXPECT_EQ(decide(stats, &previous, "sampling").reason, "436 MHz aiming for 83 C during sampling");
}

TEST_F(AutoTuneDecision, EmergencyAndCriticalFromTmax) {
    ControllerDecision d = decide(reading(85.0, 92.4));
    EXPECT_EQ(d.desired_fan, 100);
    EXPECT_EQ(d.state, "Autotune emergency");
    EXPECT_EQ(d.reason, "TMax 92.4 C exceeded emergency threshold");
    EXPECT_TRUE(d.emergency);
    EXPECT_FALSE(d.critical);
    d = decide(reading(85.0, 95.0));
    EXPECT_TRUE(d.emergency);
    EXPECT_TRUE(d.critical);
    d = decide(reading(85.0, 91.9));
    EXPECT_FALSE(d.emergency);
    EXPECT_EQ(d.desired_fan, 64);
}

TEST_F(AutoTuneDecision, TargetsShowRoundedAndNoBestProfileWhileTheSummaryIsADash) {
    point.target_temperature = 82.5;
    EXPECT_EQ(decide(reading(80, 82)).reason, "436 MHz aiming for 82 C during settling");
    point.target_temperature = 83.5;
    EXPECT_EQ(decide(reading(80, 82)).reason, "436 MHz aiming for 84 C during settling");
    context.best_summary = "--";
    context.best_benchmark_temperature = std::nullopt;
    const ControllerDecision d = decide(reading(80, 82));
    EXPECT_FALSE(d.best_autotune_profile);
    EXPECT_FALSE(d.best_benchmark_temperature);
    EXPECT_EQ(d.trend_c_per_minute, 0.0);
    EXPECT_EQ(d.predicted_temperature, 80.0);
}

// The order of the checks matters. A reported fan that already has the wanted speed needs no
// command and at most a sync of the last request; a request equal to the wanted speed is not
// repeated, even if the report differs or is missing. Dry run counts when a command would
// otherwise go out.
TEST(AutoTuneFanAction, SyncHoldNoRepeatDryRunAndSend) {
    using A = AutoTuneFanAction;
    // guarded, reported, last requested, settling, dry run
    EXPECT_EQ(autotune_fan_action(60, 60, 50, false, false), A::sync_request);
    EXPECT_EQ(autotune_fan_action(60, 60, 50, true, false), A::none);
    EXPECT_EQ(autotune_fan_action(60, 55, 60, false, false), A::none);
    EXPECT_EQ(autotune_fan_action(60, std::nullopt, 60, false, false), A::none);
    EXPECT_EQ(autotune_fan_action(60, 55, 50, false, true), A::dry_run);
    EXPECT_EQ(autotune_fan_action(60, std::nullopt, std::nullopt, true, false), A::send);
}

}  // namespace
}  // namespace quillmont
