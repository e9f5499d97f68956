/*
 * Drives SafetyWatchdog with temperature readings, command results and poll results, and checks
 * the status and the fan action it returns. The watchdog keeps counters, the last status and the
 * last trip between calls, so the order of calls matters. An evaluation adds up a risk score and
 * then applies a ladder of guard rules, which can raise the score and ask for an action. Failed
 * polls produce offline statuses of their own. The fixture's manual clock makes trip times exact.
 */
#include "tuning/watchdog.hpp"

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "foundation/settings.hpp"
#include "support/time_zone.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

// The tests judge by the maximum, tmax; the value 3 degrees lower only fills the other constructor
// argument. Hash error stays unset unless a test gives one.
MinerStats reading(double tmax, std::optional<double> hash_error = std::nullopt) {
    MinerStats stats(tmax - 3.0, tmax);
    stats.hash_error_percent = hash_error;
    return stats;
}

// The order of members matters: zone_ must be in place before clock_ takes its local start time,
// and watchdog_ is built from clock_. The start lies a fraction past 14:07:09, while trip times
// show whole seconds, so the expected texts end in ":09".
class Watchdog : public ::testing::Test {
protected:
    Watchdog()
        : zone_("QMT-02"), clock_(std::make_shared<ManualClock>(test::local_time(2026, 3, 5, 14, 7, 9, 500000))) {}

    test::ScopedTimeZone zone_;
    std::shared_ptr<ManualClock> clock_;
    AppSettings settings_;
    SafetyWatchdog watchdog_{clock_};
};

TEST_F(Watchdog, StartsNominalWithZeroCounters) {
    EXPECT_EQ(watchdog_.last_status(), WatchdogStatus{});
    EXPECT_EQ(watchdog_.missed_polls(), 0);
    EXPECT_EQ(watchdog_.command_failures(), 0);
    std::vector<std::string> keys;
    const Json map = field_map(WatchdogStatus{});
    for (const auto& item : map.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"enabled", "state", "message", "risk_score", "missed_polls", "command_failures",
                                        "recommended_action", "last_trip_reason", "last_trip_time"}));
}

// The score adds up to 45 points for TMax and up to 20 for the prediction, both by their place
// between the target of 80 and the emergency limit of 92. Heating and hash error add up to 15
// each, and one failed command adds 12.5. The sum is rounded half to even: 68.5 gives 68 and stays
// Nominal, while 69.5 gives 70 and is Elevated.
TEST_F(Watchdog, RiskScoreAndStateWithDefaultSettings) {
    struct Case {
        const char* name;
        double tmax, predicted, trend;
        std::optional<double> hash_error;
        int failures;
        int risk;
        const char* state;
        const char* message;
    };
    // The hash error counts by its excess over 8, so 16.5 adds 8.5 and 23.0 reaches the cap of 15.
    // Temperatures below the target add nothing and take nothing away.
    const Case cases[] = {
        {"cool", 70.0, 70.0, 0.0, std::nullopt, 0, 0, "Nominal", "Safety watchdog nominal"},
        // 6/12 of 45 is 22.5 and 6/12 of 20 is 10: 32.5 goes to the even 32.
        {"half to even", 86.0, 86.0, 0.0, std::nullopt, 0, 32, "Nominal", "Safety watchdog nominal"},
        {"elevated example", 90.0, 91.0, 1.5, 10.0, 1, 79, "Elevated",
         "TMax 90.0 C above target pressure; predicted 91.0 C"},
        // 22.5 + 10 + 15 + DH excess + 12.5
        {"68.5", 86.0, 86.0, 2.5, 16.5, 1, 68, "Nominal", "Safety watchdog nominal"},
        {"69.5", 86.0, 86.0, 2.5, 17.5, 1, 70, "Elevated", "TMax 86.0 C above target pressure; predicted 86.0 C"},
        {"70.5", 86.0, 86.0, 2.5, 18.5, 1, 70, "Elevated", "TMax 86.0 C above target pressure; predicted 86.0 C"},
        // About 44.6 + 19.8 + 15 + 15 + 12.5, capped at 100.
        {"capped", 91.9, 91.9, 9.0, 99.0, 1, 100, "Elevated", "TMax 91.9 C above target pressure; predicted 91.9 C"},
        // Heating below 1 C/min and DH at the limit add nothing.
        {"thresholds not passed", 70.0, 70.0, 0.99, 8.0, 0, 0, "Nominal", "Safety watchdog nominal"},
        {"heating and DH lead", 70.0, 70.0, 2.5, 23.0, 1, 42, "Nominal", "Safety watchdog nominal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Failures add up inside a watchdog, so each case needs its own.
        SafetyWatchdog watchdog(clock_);
        for (int i = 0; i < c.failures; ++i) watchdog.record_command_result(false);
        const auto [status, action] = watchdog.evaluate(reading(c.tmax, c.hash_error), settings_, c.trend, c.predicted);
        EXPECT_EQ(status.risk_score, c.risk);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.recommended_action, std::string(c.state) == "Elevated" ? "Monitor closely" : "Monitor");
        // Elevated changes the advice only. It asks for no action and leaves the trip fields
        // empty.
        EXPECT_TRUE(action.empty());
        EXPECT_EQ(action, WatchdogAction{});
        EXPECT_EQ(status.last_trip_reason, "");
        EXPECT_EQ(status.last_trip_time, "");
        EXPECT_EQ(status, watchdog.last_status());
    }
}

TEST_F(Watchdog, ReasonsFollowTheTermOrder) {
    // Two missed polls (20) and two failures under a higher limit (25) come after the
    // heating (15) and hash-error (15) reasons.
    settings_.watchdog_command_failures_limit = 10;
    // Two failures would meet the default limit and set off the command guard. The raised limit
    // leaves them as risk points only.
    watchdog_.record_command_result(false);
    watchdog_.record_command_result(false);
    watchdog_.record_poll_failure(settings_, "timeout");
    watchdog_.record_poll_failure(settings_, "timeout");
    const auto [status, action] = watchdog_.evaluate(reading(70.0, 23.0), settings_, 3.0, 70.0);
    EXPECT_EQ(status.risk_score, 75);
    EXPECT_EQ(status.state, "Elevated");
    // The message holds the first two reasons in the order of the terms, not the heaviest: the
    // polls and commands add 45 of the 75 points and are not mentioned.
    EXPECT_EQ(status.message, "heating 3.00 C/min; DH 23.00% above limit");
    EXPECT_TRUE(action.empty());
}

// The rules are tried from critical through emergency and prediction to failed commands, and the
// first match sets the state, the message and the least risk (100, 95, 88 or 85). The second case
// also meets the later rules, with a prediction of 99.0 and five failures, but reports only the
// critical one. Its 97.25 is a tie that prints as the even 97.2.
TEST_F(Watchdog, RuleLadderFiresAtEqualityAndTheFirstRuleWins) {
    struct Case {
        const char* name;
        double tmax, predicted;
        int failures;
        bool restore_setting;
        const char* state;
        int risk;
        const char* message;
        const char* recommended;
        bool restore;
        const char* severity;
    };
    const Case cases[] = {
        {"critical at equality", 95.0, 70.0, 0, true, "Critical", 100, "TMax 95.0 C reached critical threshold",
         "Fan 100% and inspect miner", false, "critical"},
        {"critical before failures", 97.25, 99.0, 5, true, "Critical", 100, "TMax 97.2 C reached critical threshold",
         "Fan 100% and inspect miner", false, "critical"},
        {"emergency at equality", 92.0, 70.0, 0, true, "Emergency", 95, "TMax 92.0 C reached emergency threshold",
         "Fan 100%", false, "warning"},
        {"predictive at equality", 80.0, 92.0, 0, true, "Predictive guard", 88, "Predicted chip temp 92.0 C is unsafe",
         "Preemptively set fan 100%", false, "warning"},
        {"command guard with restore", 70.0, 70.0, 2, true, "Command guard", 85, "2 write commands failed",
         "Restore auto fan", true, "warning"},
        {"command guard without restore", 70.0, 70.0, 3, false, "Command guard", 85, "3 write commands failed",
         "Restore auto fan", false, "warning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings object is shared by all cases, so each one sets this flag before it
        // evaluates.
        settings_.watchdog_restore_auto_on_failure = c.restore_setting;
        SafetyWatchdog watchdog(clock_);
        for (int i = 0; i < c.failures; ++i) watchdog.record_command_result(false);
        const auto [status, action] = watchdog.evaluate(reading(c.tmax), settings_, 0.0, c.predicted);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.risk_score, c.risk);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.recommended_action, c.recommended);
        EXPECT_EQ(status.command_failures, c.failures);
        // The action repeats the status message and sets the fan to 100 for each of these rules.
        // Only the command guard asks to restore automatic control, and only when the setting
        // allows it, although the recommended text is the same either way.
        EXPECT_EQ(action, (WatchdogAction{100, c.restore, c.message, c.severity}));
        EXPECT_EQ(status.last_trip_reason, c.message);
        EXPECT_EQ(status.last_trip_time, "2026-03-05 14:07:09");
    }
}

// The emergency fan value of 85 is used as it is, even though the normal maximum is set lower, at
// 80.
TEST_F(Watchdog, EmergencyFanSettingAppearsInTextsAndAction) {
    settings_.maximum_fan = 80;
    settings_.emergency_fan = 85;
    const auto [status, action] = watchdog_.evaluate(reading(96.0), settings_, 0.0, 96.0);
    EXPECT_EQ(status.recommended_action, "Fan 85% and inspect miner");
    EXPECT_EQ(action.desired_fan, 85);
}

TEST_F(Watchdog, ComputedRiskAboveTheFloorIsKept) {
    // 45 + 20 + 15 + 15 = 95 already; a prediction guard keeps it rather than 88.
    const auto [status, action] = watchdog_.evaluate(reading(91.9, 30.0), settings_, 5.0, 120.0);
    EXPECT_EQ(status.state, "Predictive guard");
    // The 91.9 stays just under the emergency limit, so the prediction rule is the one that fires.
    // It gives 11.9/12 of 45, about 44.6, and the sum of 94.6 rounds to 95.
    EXPECT_EQ(status.risk_score, 95);
    EXPECT_EQ(status.message, "Predicted chip temp 120.0 C is unsafe");
}

// One success sets the failure count back to 0 instead of lowering it by one, so the guard ends
// with the next evaluation.
TEST_F(Watchdog, SuccessfulCommandClearsTheCommandGuard) {
    watchdog_.record_command_result(false);
    watchdog_.record_command_result(false);
    EXPECT_EQ(watchdog_.evaluate(reading(70.0), settings_, 0.0, 70.0).first.state, "Command guard");
    watchdog_.record_command_result(true);
    EXPECT_EQ(watchdog_.command_failures(), 0);
    const auto [status, action] = watchdog_.evaluate(reading(70.0), settings_, 0.0, 70.0);
    EXPECT_EQ(status.state, "Nominal");
    EXPECT_TRUE(action.empty());
}

TEST_F(Watchdog, TripFieldsChangeOnlyWithAnAction) {
    const auto first = watchdog_.evaluate(reading(93.0), settings_, 0.0, 93.0).first;
    EXPECT_EQ(first.last_trip_reason, "TMax 93.0 C reached emergency threshold");
    EXPECT_EQ(first.last_trip_time, "2026-03-05 14:07:09");

    // A lasting emergency refreshes the time at each evaluation.
    clock_->advance(5s);
    const auto lasting = watchdog_.evaluate(reading(93.5), settings_, 0.0, 93.5).first;
    EXPECT_EQ(lasting.last_trip_reason, "TMax 93.5 C reached emergency threshold");
    EXPECT_EQ(lasting.last_trip_time, "2026-03-05 14:07:14");

    // Elevated, Nominal and offline statuses keep them.
    clock_->advance(1h);
    // This failure lifts the next reading over the Elevated line: its score of 79 includes 12.5
    // points for it, and without them it would stay Nominal.
    watchdog_.record_command_result(false);
    const auto elevated = watchdog_.evaluate(reading(90.0, 10.0), settings_, 1.5, 91.0).first;
    EXPECT_EQ(elevated.state, "Elevated");
    const auto nominal = watchdog_.evaluate(reading(70.0), settings_, 0.0, 70.0).first;
    const auto offline = watchdog_.record_poll_failure(settings_, "connection refused");
    for (const auto& status : {elevated, nominal, offline}) {
        SCOPED_TRACE(status.state);
        EXPECT_EQ(status.last_trip_reason, "TMax 93.5 C reached emergency threshold");
        EXPECT_EQ(status.last_trip_time, "2026-03-05 14:07:14");
    }
}

// Each missed poll adds 20 points up to 100. From the limit on, the state becomes a guard with at
// least 80: with a limit of 3 the third miss would give 60 and is raised to 80, and with a limit
// of 1 the first miss goes from 20 to 80. The fifth miss reaches 100 in both series.
TEST_F(Watchdog, FailedPollsRaiseTheOfflineStatus) {
    struct Case {
        int limit;
        std::vector<std::pair<const char*, int>> series;  // state and risk after each miss
    };
    const Case cases[] = {
        {3,
         {{"Offline watch", 20},
          {"Offline watch", 40},
          {"Offline guard", 80},
          {"Offline guard", 80},
          {"Offline guard", 100},
          {"Offline guard", 100}}},
        {1,
         {{"Offline guard", 80},
          {"Offline guard", 80},
          {"Offline guard", 80},
          {"Offline guard", 80},
          {"Offline guard", 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        settings_.watchdog_missed_polls_limit = c.limit;
        SafetyWatchdog watchdog(clock_);
        // One failed command shows in every status of the series but adds nothing to the offline
        // risk, which follows the missed polls alone.
        watchdog.record_command_result(false);
        for (std::size_t i = 0; i < c.series.size(); ++i) {
            const auto status = watchdog.record_poll_failure(settings_, "miner offline");
            EXPECT_TRUE(status.enabled);
            EXPECT_EQ(status.state, c.series[i].first);
            EXPECT_EQ(status.risk_score, c.series[i].second);
            EXPECT_EQ(status.recommended_action,
                      std::string(c.series[i].first) == "Offline guard" ? "Check miner/API access" : "Reconnect");
            EXPECT_EQ(status.message, "miner offline");
            EXPECT_EQ(status.missed_polls, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(status.command_failures, 1);
        }
    }
}

// The three-byte character tells counting by code points from counting by bytes: 160 of them take
// 480 bytes and pass uncut. Longer text is cut without an ellipsis.
TEST_F(Watchdog, PollErrorTextIsCutAtOneHundredSixtyCodePoints) {
    const std::string euro = "\u20AC";  // three bytes
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += euro;
    struct Case {
        std::string message;
        std::string shown;
    };
    std::string exactly;
    for (int i = 0; i < 160; ++i) exactly += euro;
    const Case cases[] = {
        {exactly, exactly},
        {long_text, exactly},
        {std::string(161, 'x'), std::string(160, 'x')},
        {"short \u00e9", "short \u00e9"},
    };
    for (const auto& c : cases) {
        const auto status = watchdog_.record_poll_failure(settings_, c.message);
        EXPECT_EQ(status.message, c.shown);
    }
}

TEST_F(Watchdog, OfflineStatusStaysUntilTheNextEvaluation) {
    watchdog_.evaluate(reading(93.0), settings_, 0.0, 93.0);
    watchdog_.record_poll_failure(settings_, "timeout");
    const auto offline = watchdog_.last_status();
    EXPECT_EQ(offline.last_trip_reason, "TMax 93.0 C reached emergency threshold");
    // Success resets the missed poll counter but returns the stored offline status unchanged, so
    // that status still shows its old count. It takes an evaluation to replace it.
    EXPECT_EQ(watchdog_.record_poll_success(settings_), offline);
    EXPECT_EQ(watchdog_.missed_polls(), 0);
    EXPECT_EQ(watchdog_.evaluate(reading(70.0), settings_, 0.0, 70.0).first.state, "Nominal");
}

TEST_F(Watchdog, SwitchedOffGivesDisabledStatuses) {
    // A trip and counters to carry.
    watchdog_.evaluate(reading(93.0), settings_, 0.0, 93.0);
    watchdog_.record_command_result(false);
    watchdog_.record_poll_failure(settings_, "timeout");
    // The copy is taken while the watchdog is still enabled, because the last step needs the same
    // settings switched on.
    const AppSettings on = settings_;
    settings_.safety_watchdog_enabled = false;

    WatchdogStatus disabled;
    disabled.enabled = false;
    disabled.state = "Disabled";
    disabled.message = "Safety watchdog disabled";
    disabled.recommended_action = "Disabled";

    auto evaluated = disabled;
    evaluated.missed_polls = 1;
    evaluated.command_failures = 1;
    evaluated.last_trip_reason = "TMax 93.0 C reached emergency threshold";
    evaluated.last_trip_time = "2026-03-05 14:07:09";
    // These values would meet the critical rule if the watchdog were on. Switched off, it returns
    // no action but still shows the counters and the earlier trip.
    const auto [status, action] = watchdog_.evaluate(reading(99.0), settings_, 9.0, 120.0);
    EXPECT_EQ(status, evaluated);
    EXPECT_TRUE(action.empty());

    // A failed poll keeps the counters (which go on counting) but not the trip.
    auto failed = disabled;
    failed.missed_polls = 2;
    failed.command_failures = 1;
    EXPECT_EQ(watchdog_.record_poll_failure(settings_, "timeout"), failed);

    // A successful poll shows both counters as 0.
    EXPECT_EQ(watchdog_.record_poll_success(settings_), disabled);
    // The status shows 0 failures, but the stored count is untouched, so it still counts once the
    // watchdog is on again.
    EXPECT_EQ(watchdog_.command_failures(), 1);

    // Switched on again, the next evaluation is a normal one.
    const auto again = watchdog_.evaluate(reading(70.0), on, 0.0, 70.0).first;
    EXPECT_TRUE(again.enabled);
    EXPECT_EQ(again.state, "Nominal");
}

// Equal limits would make the span between them zero and the division meaningless, so a span of 1
// is used. TMax of 90.5 is then halfway and the prediction of 91.0 reaches the full share.
TEST_F(Watchdog, EqualTargetAndEmergencyGiveASpanOfOne) {
    settings_.target_temperature = 90.0;
    settings_.emergency_temperature = 90.0;
    settings_.watchdog_command_failures_limit = 10;
    watchdog_.record_command_result(false);
    watchdog_.record_command_result(false);
    // 0.5 x 45 + 1.0 x 20 + 15 + 15 + 25 = 97.5: above the emergency floor of 95.
    const auto status = watchdog_.evaluate(reading(90.5, 23.0), settings_, 2.5, 91.0).first;
    EXPECT_EQ(status.state, "Emergency");
    // The sum of 97.5 is a tie that rounds to the even 98, and the rule's floor only raises lower
    // scores.
    EXPECT_EQ(status.risk_score, 98);
}

}  // namespace
}  // namespace quillmont
