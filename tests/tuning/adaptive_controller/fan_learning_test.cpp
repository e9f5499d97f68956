/*
 * Checks what the adaptive fan controller learns from fan commands and later readings: which fan
 * percentage it takes as current, how a change becomes a transition record, how fan profiles and
 * the room estimate are updated, and which fan it then recommends. A changed command that comes
 * with a reading opens a pending transition; a later learning step closes it once it is old enough
 * and passes its effect to the profile of the new percentage. Time comes from a manual clock
 * shared with the controller, so tests move it before building the next reading.
 */
#include "tuning/adaptive_controller/fan_learning.hpp"

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "foundation/settings.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

const WallTime kStart = from_epoch_seconds(1741064767.0);

class FanLearning : public ::testing::Test {
protected:
    // Stamps the reading with the clock's present time, so the order of clock moves and calls to
    // this helper matters.
    MinerStats reading(double avg, double tmax, std::optional<std::int64_t> fan = std::nullopt) const {
        MinerStats s(avg, tmax);
        s.timestamp = std::chrono::floor<std::chrono::microseconds>(clock->now());
        s.hashrate_ths = 6.0;
        s.fan_percent = fan;
        return s;
    }
    // Runs one learning step. The defaults describe a steady, ready miner with no earlier reading,
    // which gives the room estimate nothing to compare.
    void learn(const MinerStats& stats, double trend = 0.0, const MinerStats* previous = nullptr, bool ready = true) {
        controller._update_learning(stats, settings, trend, previous, ready);
    }
    // An absent stable temperature stands for a fan setting that was sampled without a steady
    // temperature being stored.
    FanProfile profile(int fan, int samples, std::optional<double> stable) {
        FanProfile p;
        p.fan_percent = fan;
        p.samples = samples;
        p.stable_temperature = stable;
        return p;
    }

    // Members are initialised in declaration order: path is built from dir, and controller from
    // path and clock, so controller has to come after them.
    test::TempDir dir;
    std::filesystem::path path = dir / "learning.json";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    AdaptiveFanController controller{path, clock};
    AppSettings settings;
};

TEST_F(FanLearning, WindowsFollowThePollingInterval) {
    struct Case {
        int polling;
        double settle, quiet, transition_minutes;
    };
    // The figures fit these rules: settling takes four polls held between 10 and 60 s, the quiet
    // time is three polls but at least 90 s, and a transition needs two polls but at least one
    // minute. Polling at 5 gives 20 s, 90 s and 1 minute; polling at 120 gives 60 s, 360 s and 4
    // minutes.
    const Case cases[] = {
        {1, 10, 90, 1.0}, {5, 20, 90, 1.0}, {20, 60, 90, 1.0}, {60, 60, 180, 2.0}, {120, 60, 360, 4.0}};
    for (const auto& c : cases) {
        settings.polling_interval = c.polling;
        EXPECT_DOUBLE_EQ(_fan_command_settle_seconds(settings), c.settle) << c.polling;
        EXPECT_DOUBLE_EQ(fan_quiet_seconds(settings), c.quiet) << c.polling;
        EXPECT_DOUBLE_EQ(minimum_transition_minutes(settings), c.transition_minutes) << c.polling;
    }
}

TEST_F(FanLearning, EffectiveFanPrefersAFreshCommandThenTheReportThenTheLastCommand) {
    settings.minimum_fan = 30;
    settings.maximum_fan = 80;
    // With neither a command nor a report, the minimum fan is assumed. Reports are held within 30
    // to 80, so 0 becomes 30 and 95 becomes 80.
    EXPECT_EQ(controller._effective_current_fan(reading(70, 72), settings), 30);
    EXPECT_EQ(controller._effective_current_fan(reading(70, 72, 0), settings), 30);
    EXPECT_EQ(controller._effective_current_fan(reading(70, 72, 95), settings), 80);
    controller.record_fan_command(90);
    // This is one second short of the 20 s settle time, so the report of 50 is set aside: the fan
    // may still be on its way to the commanded speed.
    clock->advance(19s);
    EXPECT_EQ(controller._effective_current_fan(reading(70, 72, 50), settings), 80);  // settling: command, clamped
    clock->advance(1s);
    // At exactly 20 s the settle time is over and the report counts again.
    EXPECT_EQ(controller._effective_current_fan(reading(70, 72, 50), settings), 50);
    EXPECT_EQ(controller._effective_current_fan(reading(70, 72, 20), settings), 30);
    EXPECT_EQ(controller._effective_current_fan(reading(70, 72), settings), 90);  // not clamped
}

TEST_F(FanLearning, CommandBookkeeping) {
    const MinerStats at_command = reading(70.0, 75.0);
    controller.record_fan_command(40, &at_command);
    EXPECT_EQ(controller.last_commanded_fan(), 40);
    EXPECT_EQ(controller.last_fan_change_at(), kStart);
    EXPECT_FALSE(controller.pending_transition());  // the first command has nothing to compare with
    // Even a first command, which opens no transition, starts the quiet time.
    EXPECT_FALSE(controller._fan_has_been_stable(settings));

    clock->advance(10s);
    controller.record_fan_command(60, &at_command);
    ASSERT_TRUE(controller.pending_transition());
    EXPECT_EQ(controller.pending_transition()->from_fan, 40);
    EXPECT_EQ(controller.pending_transition()->to_fan, 60);

    clock->advance(10s);
    controller.record_fan_command(60, &at_command);  // same percentage: keeps the transition, restarts the clock
    // The start stays at the real change, so the temperature response is still measured from
    // there; only the quiet time begins again.
    EXPECT_EQ(controller.pending_transition()->started_at, std::chrono::floor<std::chrono::microseconds>(kStart + 10s));
    EXPECT_EQ(controller.last_fan_change_at(), kStart + 20s);

    clock->advance(10s);
    controller.record_fan_command(70);  // no reading: remembered, opens nothing
    EXPECT_EQ(controller.last_commanded_fan(), 70);
    // Without a reading there are no starting temperatures to record, so the pending transition
    // stays aimed at 60 although 70 is now commanded.
    EXPECT_EQ(controller.pending_transition()->to_fan, 60);

    clock->advance(10s);
    controller.record_fan_command(50, &at_command);  // early second change replaces the first without a record
    // The starting fan is the last one commanded, 70, even though that command opened no
    // transition of its own.
    EXPECT_EQ(controller.pending_transition()->from_fan, 70);
    EXPECT_EQ(controller.pending_transition()->to_fan, 50);
    EXPECT_TRUE(controller.store.state.transitions.empty());

    // The quiet time runs from the command of 50: 89 s is still too soon, 90 s is enough.
    clock->advance(89s);
    EXPECT_FALSE(controller._fan_has_been_stable(settings));
    clock->advance(1s);
    EXPECT_TRUE(controller._fan_has_been_stable(settings));
}

TEST_F(FanLearning, TransitionWaitsForItsMinimumAgeThenRecordsItsResponse) {
    struct Case {
        double seconds;
        double elapsed_minutes;
        double response;
    };
    // Both temperatures fall by 3 C in each case. Over 120 s that is -3 / 2 = -1.5 C per minute.
    // For 100 s the time is stored as 1.667 minutes, but the response uses the unrounded time: -3
    // / 1.667 would give -1.7996 instead of -1.8.
    const Case cases[] = {{120, 2.0, -1.5}, {100, 1.667, -1.8}, {130, 2.167, -1.3846}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        clock->set_wall(kStart);
        controller.store.state = LearningState{};
        const MinerStats at_command = reading(70.0, 75.0);
        controller.record_fan_command(40, &at_command);
        // The half second makes started_at end in .500000, which shows that fractions are kept
        // there, unlike in completed_at.
        clock->advance(500ms);
        controller.record_fan_command(60, &at_command);
        // At 59 s the transition is under its one-minute minimum, so the next call must leave it
        // pending and add no record.
        clock->advance(59s);
        controller._complete_pending_transition(reading(69.0, 74.0), settings);
        EXPECT_TRUE(controller.store.state.transitions.empty());
        // The time is set from the second command, so the 59 s already passed do not add to the
        // case's duration.
        clock->set_wall(kStart + 500ms + std::chrono::milliseconds(std::llround(c.seconds * 1000)));
        controller._complete_pending_transition(reading(67.0, 72.0), settings);
        EXPECT_FALSE(controller.pending_transition());
        ASSERT_EQ(controller.store.state.transitions.size(), 1u);
        const Json& record = controller.store.state.transitions.front();
        std::vector<std::string> members;
        for (const auto& item : record.items()) members.push_back(item.key());
        // The names are compared as a sequence that is not alphabetical, so the JSON object has to
        // keep its members in insertion order.
        EXPECT_EQ(members, (std::vector<std::string>{"from_fan", "to_fan", "from_temp", "from_tmax", "started_at",
                                                     "to_temp", "to_tmax", "elapsed_minutes", "response_c_per_minute",
                                                     "effectiveness_c_per_minute_per_percent", "completed_at"}));
        EXPECT_EQ(record["from_fan"], 40);
        EXPECT_EQ(record["to_fan"], 60);
        EXPECT_EQ(record["from_temp"], 70.0);
        EXPECT_EQ(record["to_tmax"], 72.0);
        EXPECT_TRUE(record["started_at"].get<std::string>().ends_with(":07.500000"));
        EXPECT_EQ(record["elapsed_minutes"], c.elapsed_minutes);
        EXPECT_EQ(record["response_c_per_minute"], c.response);
        // The stored response is rounded, but effectiveness comes from the exact one: its sign is
        // turned and it is divided by the 20 points of fan change. At 120 s this is 1.5 / 20 =
        // 0.075, so a positive value means that more fan cooled.
        const double exact_response = -3.0 / (c.seconds / 60.0);
        EXPECT_DOUBLE_EQ(record["effectiveness_c_per_minute_per_percent"].get<double>(), -exact_response / 20.0);
        const FanProfile& to_profile = *controller.store.state.profiles.find(60);
        EXPECT_DOUBLE_EQ(*to_profile.effectiveness, -exact_response / 20.0);
        // A transition sets the effectiveness but does not count as a sample of the profile.
        EXPECT_EQ(to_profile.samples, 0);
        EXPECT_EQ(to_profile.updated_at, "");
    }
    // This is the 130 s case: 05:06:07.5 plus 130 s is 05:08:17.5, and the fraction is dropped.
    EXPECT_EQ(controller.store.state.transitions.front()["completed_at"], "2025-03-04T05:08:17Z");
}

TEST_F(FanLearning, ExampleTransitionGivesItsEffectivenessAndInertia) {
    struct Case {
        int minutes;
        double inertia;
    };
    // The transition's length, capped at 10 minutes, is blended with weight 0.12 into a starting
    // inertia of 2.0. Two minutes therefore change nothing, while twelve count as ten and give 1.2
    // + 1.76 = 2.96.
    for (const Case c : {Case{2, 2.0}, Case{12, 0.12 * 10.0 + 0.88 * 2.0}}) {
        controller.store.state = LearningState{};
        clock->set_wall(kStart);
        const MinerStats at_command = reading(70.0, 75.0);
        controller.record_fan_command(40, &at_command);
        controller.record_fan_command(60, &at_command);
        clock->advance(std::chrono::minutes(c.minutes));
        controller._complete_pending_transition(reading(67.0, 72.0), settings);
        EXPECT_DOUBLE_EQ(controller.store.state.thermal_inertia_minutes, c.inertia);
    }
    // The cap touches the inertia only; the response still uses the full twelve minutes, -3 / 12 =
    // -0.25.
    EXPECT_EQ(controller.store.state.transitions.back()["response_c_per_minute"], -0.25);
}

TEST_F(FanLearning, OnlyTheNewest500RecordsStay) {
    // Fills the list to its limit with numbered records, so one more must push out number 0 and
    // leave number 1 in front.
    for (int i = 0; i < 500; ++i) controller.store.state.transitions.push_back(Json{{"n", i}});
    const MinerStats at_command = reading(70.0, 75.0);
    controller.record_fan_command(40, &at_command);
    controller.record_fan_command(60, &at_command);
    clock->advance(2min);
    controller._complete_pending_transition(reading(67.0, 72.0), settings);
    const auto& transitions = controller.store.state.transitions;
    ASSERT_EQ(transitions.size(), 500u);
    EXPECT_EQ(transitions.front(), (Json{{"n", 1}}));
    EXPECT_EQ(transitions.back()["to_fan"], 60);
}

TEST_F(FanLearning, LearningStepUpdatesTheProfileForTheNextWrite) {
    learn(reading(70.0, 75.0, 50), 0.35);
    // The step marks the store as changed; the test then writes it explicitly before reading the
    // file back.
    EXPECT_TRUE(controller.store.changed());
    controller.write_learning_now();
    const FanProfile& p = *controller.store.state.profiles.find(50);
    EXPECT_EQ(p.samples, 1);
    EXPECT_EQ(p.stable_temperature, 70.0);  // 0.35 still counts as stable
    EXPECT_EQ(p.hashrate_ths, 6.0);
    EXPECT_EQ(p.heating_rate, 0.35);
    EXPECT_EQ(p.updated_at, "2025-03-04T05:06:07Z");
    const Json saved = *parse_json(test::read_text(path));
    // Profiles are saved under their fan percentage, as text because JSON member names are
    // strings.
    EXPECT_EQ(saved["profiles"]["50"]["samples"], 1);
}

TEST_F(FanLearning, CountReadBackAtTheLargestIntStaysThere) {
    // The count is already at its limit, so the step has to hold it there rather than overflow a
    // signed int.
    controller.store.state.profiles.insert_or_assign(50, profile(50, INT_MAX, std::nullopt));
    learn(reading(70.0, 75.0, 50));
    EXPECT_EQ(controller.store.state.profiles.find(50)->samples, INT_MAX);
}

TEST_F(FanLearning, ProfileRatesAndStabilityFollowTheTrend) {
    struct Case {
        double trend;
        bool stable;
        std::optional<double> heating, cooling;
    };
    // A rate is stored only when the trend exceeds 0.05 in size, in the field for its direction,
    // and cooling is kept positive: -0.2 becomes 0.2. Stability has a wider limit of its own,
    // which 0.36 breaks either way.
    const Case cases[] = {{0.05, true, std::nullopt, std::nullopt}, {-0.05, true, std::nullopt, std::nullopt},
                          {0.06, true, 0.06, std::nullopt},         {-0.2, true, std::nullopt, 0.2},
                          {0.36, false, 0.36, std::nullopt},        {-0.36, false, std::nullopt, 0.36}};
    for (const auto& c : cases) {
        controller.store.state = LearningState{};
        learn(reading(70.0, 75.0, 50), c.trend);
        const FanProfile& p = *controller.store.state.profiles.find(50);
        EXPECT_EQ(p.stable_temperature.has_value(), c.stable) << c.trend;
        EXPECT_EQ(p.heating_rate, c.heating) << c.trend;
        EXPECT_EQ(p.cooling_rate, c.cooling) << c.trend;
    }
}

TEST_F(FanLearning, UnstableWhileTheQuietTimeRuns) {
    controller.record_fan_command(50);
    // Only 30 s of the 90 s quiet time have passed, so a flat trend is not enough to store a
    // stable temperature.
    clock->advance(30s);
    learn(reading(70.0, 75.0, 50));
    EXPECT_EQ(controller.store.state.profiles.find(50)->stable_temperature, std::nullopt);
}

TEST_F(FanLearning, RoomEstimateNeedsTimeAndBothExhaustReadings) {
    MinerStats before = reading(70.0, 75.0, 50);
    before.exhaust_temperature = 30.0;
    clock->advance(60s);
    MinerStats now = reading(70.0, 75.0, 50);
    now.exhaust_temperature = 31.0;
    MinerStats same_time = now;
    // Equal timestamps make the elapsed time zero, for which no rate per minute exists.
    same_time.timestamp = before.timestamp;
    MinerStats no_exhaust = now;
    no_exhaust.exhaust_temperature.reset();
    for (const MinerStats* s : {&same_time, &no_exhaust}) {
        learn(*s, 0.0, &before);
        EXPECT_EQ(controller.store.state.room_temperature, std::nullopt);
        EXPECT_DOUBLE_EQ(controller.store.state.room_trend_c_per_minute, 0.0);
    }
    // The first usable pair sets the room temperature to 31.0 directly, while the trend takes only
    // a tenth of the measured rise of 1 C in one minute.
    learn(now, 0.0, &before);
    EXPECT_EQ(controller.store.state.room_temperature, 31.0);
    EXPECT_DOUBLE_EQ(controller.store.state.room_trend_c_per_minute, 0.1);
}

TEST_F(FanLearning, NothingIsLearnedOrWrittenWhileOffOrNotReady) {
    const MinerStats at_command = reading(70.0, 75.0);
    controller.record_fan_command(40, &at_command);
    controller.record_fan_command(60, &at_command);
    // Five minutes is well past the minimum age, so only the ready flag and the setting can hold
    // the transition back.
    clock->advance(5min);
    learn(reading(67.0, 72.0, 60), 0.0, nullptr, /*ready=*/false);
    settings.adaptive_learning_enabled = false;
    learn(reading(67.0, 72.0, 60));
    EXPECT_TRUE(controller.store.state.profiles.empty());
    EXPECT_TRUE(controller.pending_transition().has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    settings.adaptive_learning_enabled = true;
    // The transition outlived both blocked steps and is completed by this one, and the file
    // appears without a call to write_learning_now.
    learn(reading(67.0, 72.0, 60));
    EXPECT_FALSE(controller.pending_transition().has_value());
    EXPECT_EQ(controller.store.state.transitions.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(FanLearning, RecommendationIsTheQuietestSettingThatStayedInTheBand) {
    auto& profiles = controller.store.state.profiles;
    profiles.insert_or_assign(30, profile(30, 12, 84.0));
    profiles.insert_or_assign(40, profile(40, 5, 79.0));
    profiles.insert_or_assign(50, profile(50, 10, 76.0));
    profiles.insert_or_assign(35, profile(35, 2, 78.0));
    profiles.insert_or_assign(20, profile(20, 9, std::nullopt));
    // For a target of 80, the 30 percent profile ran too hot at 84, 35 has only two samples and 20
    // has no stable temperature, so 40 is the lowest that qualifies.
    EXPECT_EQ(controller._learned_recommendation(settings, 80.0), 40);
    settings.minimum_fan = 45;
    // There is no profile for 45; the learned 40 is raised to the minimum fan.
    EXPECT_EQ(controller._learned_recommendation(settings, 80.0), 45);
    // The band ends 2 C above the target. For 73 that is 75, and even the coolest stable
    // temperature, 76.0, lies outside it.
    EXPECT_EQ(controller._learned_recommendation(settings, 73.0), std::nullopt);
    EXPECT_EQ(controller._learned_recommendation(settings, 74.0), 50);  // 76.0 is at the top of the band
}

}  // namespace
}  // namespace quillmont
