/*
 * Checks the fan controller's decisions against worked numbers, with a manual clock and a learning
 * file in a temporary folder, so that no test waits for real time. Most tests record a fan
 * command, feed two readings and inspect the second decision. Tables of cases rebuild the
 * controller before each row, since its trend, last command and learned profiles would otherwise
 * leak into the next one. The last tests follow the learning data to disk and back, including a
 * file that cannot be written.
 */
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "support/captured_log.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const WallTime kStart = from_epoch_seconds(1741064767.0);

class FanDecision : public ::testing::Test {
protected:
    MinerStats reading(double avg, double tmax, std::optional<std::int64_t> fan = 50) const {
        // Cut to whole microseconds, so the timestamp carries no finer part than that on any
        // platform's clock.
        MinerStats s(avg, tmax);
        s.timestamp = std::chrono::floor<std::chrono::microseconds>(clock->now());
        s.fan_percent = fan;
        return s;
    }
    // The last fan command (50 %) `command_age` seconds before the decision; the reading
    // before it, 5 s earlier, was `rise` degrees cooler (a rise of 1.0 gives a trend of 0.6).
    ControllerDecision decide_after_command(double avg, double tmax, double rise = 0.0,
                                            std::chrono::seconds command_age = 20s) {
        // With the default age of 20 s the readings come 15 s and 20 s after the command. An age
        // below 5 s would make the first advance negative.
        controller->record_fan_command(50);
        clock->advance(command_age - 5s);
        controller->decide(reading(avg - rise, tmax - rise), settings);
        clock->advance(5s);
        return controller->decide(reading(avg, tmax), settings);
    }
    // The file goes before the new controller is built, because a controller loads what it finds
    // there. `settings` is left alone, so a test that changes it per case must set it every time.
    void fresh_controller() {
        clock->set_wall(kStart);
        fs::remove(dir / "learning.json");
        controller = std::make_unique<AdaptiveFanController>(dir / "learning.json", clock);
    }

    // The order matters: the controller's initializer uses `dir` and `clock`, and members are
    // destroyed in reverse, so the folder outlives the controller.
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    std::unique_ptr<AdaptiveFanController> controller =
        std::make_unique<AdaptiveFanController>(dir / "learning.json", clock);
    AppSettings settings;
};

TEST_F(FanDecision, WorkedRowsAtFiftyPercentTwentySecondsAfterTheCommand) {
    struct Case {
        double avg, tmax, rise;
        int fan;
        const char* state;
        const char* reason;
        double predicted;
    };
    // The prediction is the average plus half the trend: 83.0 with a trend of 0.6 gives 83.3. The
    // band here runs from 78.0 to 82.0, so 86.0 is 4.0 above it and earns two steps of 2 %, hence
    // 54. Dividing 0.5 by 0.6 makes a rise whose trend is 0.5, which predicts 81.25. In the 74.0
    // row the wish to slow down is held back by the command of 20 s ago, so the fan stays at 50.
    const Case cases[] = {
        {83.0, 85.5, 1.0, 52, "Predictive cooling", "chip trend predicts 83.3 C", 83.3},
        {86.0, 88.0, 0.0, 54, "Predictive cooling", "chip trend predicts 86.0 C", 86.0},
        {81.0, 82.0, 0.5 / 0.6, 50, "Holding", "within 80.0 C target band", 81.25},
        {74.0, 75.0, 0.0, 50, "Noise reduction", "chip temperature below target band", 74.0},
        {81.8, 82.0, 1.0, 52, "Predictive cooling", "chip trend predicts 82.1 C", 82.1},  // predicted only: one step
        {81.9, 82.0, 0.5, 50, "Holding", "within 80.0 C target band", 82.05},             // trend 0.3 too small
    };
    for (const auto& c : cases) {
        fresh_controller();
        const auto d = decide_after_command(c.avg, c.tmax, c.rise);
        EXPECT_EQ(d.desired_fan, c.fan) << c.avg;
        EXPECT_EQ(d.state, c.state) << c.avg;
        EXPECT_EQ(d.reason, c.reason) << c.avg;
        EXPECT_NEAR(d.predicted_temperature, c.predicted, 1e-9) << c.avg;
        EXPECT_DOUBLE_EQ(d.effective_target_temperature, 80.0);
        EXPECT_FALSE(d.emergency);
        EXPECT_EQ(d.learned_recommendation, std::nullopt);
    }
}

TEST_F(FanDecision, MeasuredOvershootStepsScaleWithTheDeadband) {
    settings.deadband = 0.5;
    // The band now ends at 80.5, so 84.5 asks for four steps of 2 %, and 50 becomes 58.
    EXPECT_EQ(decide_after_command(84.5, 85.0).desired_fan, 58);  // 4.0 over, divisor 1.0
    // An average far above its hottest chip asks for more steps than an integer holds.
    fresh_controller();
    // The hottest chip stays at 85.0 to keep this out of the emergency branch, which goes by TMax;
    // the huge step count must end at the 100 % limit instead of overflowing.
    const auto d = decide_after_command(1e12, 85.0);
    EXPECT_EQ(d.state, "Predictive cooling");
    EXPECT_EQ(d.desired_fan, 100);
}

TEST_F(FanDecision, EmergencyTakesTheConfiguredFanWithoutRoundingOrHold) {
    // 97 is both above the maximum of 90 and off the 2 % grid, so getting exactly 97 shows that
    // neither the limit nor the rounding was applied.
    settings.maximum_fan = 90;
    settings.emergency_fan = 97;
    struct Case {
        double tmax;
        bool emergency, critical;
    };
    // Both thresholds are inclusive: 92.0 is already an emergency and 95.0 already critical, while
    // 91.9 is neither. The average stays on target at 80.0, so only TMax can trigger them.
    for (const Case c : {Case{92.0, true, false}, Case{95.0, true, true}, Case{91.9, false, false}}) {
        fresh_controller();
        const auto d = decide_after_command(80.0, c.tmax, 0.0, 6s);
        EXPECT_EQ(d.emergency, c.emergency) << c.tmax;
        EXPECT_EQ(d.critical, c.critical) << c.tmax;
        if (!c.emergency) continue;
        EXPECT_EQ(d.desired_fan, 97);
        EXPECT_EQ(d.state, "Emergency");
        EXPECT_EQ(d.reason, c.tmax == 92.0 ? "TMax 92.0 C exceeded emergency threshold"
                                           : "TMax 95.0 C exceeded emergency threshold");
        EXPECT_EQ(d.benchmark_status, "Collecting benchmark data");
        EXPECT_EQ(d.autotune_confidence, "No verified profile");
    }
}

TEST_F(FanDecision, WantedFanIsRoundedToTheStepThenClamped) {
    struct Case {
        std::int64_t reported;
        int fan;
    };
    // Halves round to the even step: 51 / 2 = 25.5 goes up to 26 and 53 / 2 = 26.5 goes down to
    // 26, both giving 52. 25 would become 24, which the lower limit lifts back to 25, and 99
    // becomes 100.
    for (const Case c : {Case{51, 52}, Case{53, 52}, Case{25, 25}, Case{99, 100}}) {
        fresh_controller();  // no command recorded: nothing holds
        const auto d = controller->decide(reading(80.0, 81.0, c.reported), settings);
        EXPECT_EQ(d.state, "Holding");
        EXPECT_EQ(d.desired_fan, c.fan) << c.reported;
    }
}

TEST_F(FanDecision, LearnedRecommendationNeverLowersTheFan) {
    struct Case {
        int learned_fan;
        double avg, rise;
        bool learning;
        const char* state;
        int fan;
    };
    const Case cases[] = {
        {40, 79.0, 0.0, true, "Adaptive", 50},  // below the current fan: kept at 50
        {60, 77.0, 1.0, true, "Adaptive", 60},  // exactly 1.0 below the band still counts
        {60, 76.9, 1.0, true, "Holding", 50},   // further below: ignored
        {40, 79.0, 0.0, false, "Holding", 50},
    };
    for (const auto& c : cases) {
        fresh_controller();
        FanProfile learned;
        learned.fan_percent = c.learned_fan;
        learned.samples = 3;
        learned.stable_temperature = 79.0;
        // Planted straight into the store under its own fan percentage, which saves feeding the
        // controller the readings that would build such a profile.
        controller->store.state.profiles.insert_or_assign(c.learned_fan, learned);
        settings.adaptive_learning_enabled = c.learning;
        const auto d = decide_after_command(c.avg, c.avg + 1.0, c.rise);
        EXPECT_EQ(d.state, c.state) << c.avg;
        EXPECT_EQ(d.desired_fan, c.fan) << c.avg;
        // The recommendation is reported even where it is not followed, as at 76.9; only switching
        // learning off empties it.
        EXPECT_EQ(d.learned_recommendation, c.learning ? std::optional<int>(c.learned_fan) : std::nullopt) << c.avg;
        if (d.state == std::string("Adaptive")) {
            EXPECT_EQ(d.reason, fmt::format("using learned {}% recommendation", c.learned_fan));
        }
    }
}

TEST_F(FanDecision, AntiHuntingHoldsDecreasesAndEarlyIncreases) {
    struct Case {
        const char* name;
        int polling;
        double age;  // seconds since the last command; negative: none recorded
        int desired;
        double avg, tmax, trend;
        int result;
    };
    // A decrease waits 90 s or three polling intervals, whichever is longer: 3 x 5 = 15 leaves 90,
    // while 3 x 60 gives 180. At 5 s polling an increase is held at 3 s and passes at 5 s. It
    // passes early when TMax is near the emergency threshold, when the trend is steep, or when the
    // average has reached the target and is still rising.
    const Case cases[] = {
        {"no change", 5, 1, 50, 80, 81, 0, 50},
        {"no command yet", 5, -1, 40, 80, 81, 0, 40},
        {"decrease at 89 s", 5, 89, 48, 74, 75, 0, 50},
        {"decrease at 90 s", 5, 90, 48, 74, 75, 0, 48},
        {"decrease at 179 s, polling 60", 60, 179, 48, 74, 75, 0, 50},
        {"decrease at 180 s, polling 60", 60, 180, 48, 74, 75, 0, 48},
        {"increase at 3 s", 5, 3, 54, 79, 85, 0.5, 50},
        {"increase at 5 s", 5, 5, 54, 79, 85, 0.5, 54},
        {"increase near emergency", 5, 3, 54, 79, 90, 0, 54},
        {"increase on a steep trend", 5, 3, 54, 79, 85, 1.25, 54},
        {"increase while warming at target", 5, 3, 54, 80, 85, 0.1, 54},
        {"increase at target but flat", 5, 3, 54, 80, 85, 0, 50},
    };
    for (const auto& c : cases) {
        fresh_controller();
        settings.polling_interval = c.polling;
        if (c.age >= 0) {
            // 60 differs from the current fan of 50 passed below, so a held result of 50 shows
            // that the hold keeps the current fan and takes only the time from the recorded
            // command.
            controller->record_fan_command(60);
            clock->advance(std::chrono::duration<double>(c.age));
        }
        // Called directly, so that each row can set the desired fan and trend exactly instead of
        // coaxing them out of readings.
        EXPECT_EQ(controller->_apply_anti_hunting(50, c.desired, reading(c.avg, c.tmax), settings, c.trend, 80.0),
                  c.result)
            << c.name;
    }
}

TEST_F(FanDecision, DecisionMapHoldsEveryFieldInOrder) {
    const auto d = decide_after_command(74.0, 75.0);
    const Json map = d.field_map();
    std::vector<std::string> names;
    // Gathered in iteration order, so that the comparison also fails when fields are merely
    // reordered.
    for (const auto& item : map.items()) names.push_back(item.key());
    EXPECT_EQ(names,
              (std::vector<std::string>{"desired_fan", "state", "reason", "learned_recommendation",
                                        "trend_c_per_minute", "predicted_temperature", "effective_target_temperature",
                                        "best_benchmark_temperature", "best_autotune_profile", "benchmark_status",
                                        "autotune_confidence", "emergency", "critical"}));
    // The state names the wish to slow down, yet the fan stays at 50 because the last command is
    // only 20 s old.
    EXPECT_EQ(map["desired_fan"], 50);
    EXPECT_EQ(map["state"], "Noise reduction");
    EXPECT_TRUE(map["learned_recommendation"].is_null());
    // Compared as text, because a numeric comparison would also accept an integer 0.
    EXPECT_EQ(map["trend_c_per_minute"].dump(), "0.0");
    EXPECT_TRUE(map["best_autotune_profile"].is_null());
    EXPECT_EQ(map["benchmark_status"], "Collecting benchmark data");
    EXPECT_EQ(map["critical"], false);
    // A decision that never went through the controller carries different status texts from one
    // made before any benchmark data exists.
    const ControllerDecision defaults;
    EXPECT_EQ(defaults.benchmark_status, "No benchmark yet");
    EXPECT_EQ(defaults.autotune_confidence, "No autotune yet");
}

TEST_F(FanDecision, StoresThePreviousReadingAndWritesTheLearningWhenDue) {
    const auto first = reading(80.0, 81.0);
    controller->decide(first, settings);
    ASSERT_NE(controller->previous_stats(), nullptr);
    EXPECT_EQ(*controller->previous_stats(), first);
    EXPECT_EQ(controller->trend_sample_count(), 1u);
    EXPECT_FALSE(fs::exists(dir / "learning.json"));  // read a moment ago
    clock->advance(60s);
    controller->decide(reading(80.0, 81.0), settings);
    ASSERT_TRUE(fs::exists(dir / "learning.json"));
    // A second controller on the same file reads back what was saved. Its 2 samples include the
    // first reading, which was held in memory until the write came due.
    EXPECT_EQ(AdaptiveFanController(dir / "learning.json").store.state.profiles.find(50)->samples, 2);
}

using test::CapturedLog;

TEST_F(FanDecision, UnwritableLearningFileStillGivesDecisions) {
    // A plain file takes the name of the parent folder, so the folder cannot be created and every
    // save fails.
    test::write_text(dir / "blocked", "a file where the folder should be");
    AdaptiveFanController blocked(dir / "blocked" / "learning.json", clock);
    auto log = std::make_shared<CapturedLog>();
    get_logger().add_handler(log);
    // Each decision a write period after the last, so that each tries the file.
    clock->advance(60s);
    // At 93.0 this is an emergency, so the failing save is tried on the very decision that must
    // still bring full fan.
    const auto first = blocked.decide(reading(93.0, 93.0), settings);
    clock->advance(60s);
    const auto second = blocked.decide(reading(80.0, 81.0), settings);
    get_logger().remove_handler(log);
    EXPECT_EQ(first.state, "Emergency");
    EXPECT_EQ(first.desired_fan, 100);
    EXPECT_EQ(second.state, "Holding");
    EXPECT_EQ(blocked.store.state.profiles.find(50)->samples, 2);  // kept in memory
    ASSERT_NE(blocked.previous_stats(), nullptr);
    EXPECT_EQ(blocked.previous_stats()->chip_temp_avg, 80.0);
    ASSERT_EQ(log->records().size(), 1u);  // one warning for the whole run of failures
    EXPECT_EQ(log->records()[0].category, "warning");

    // Once the folder can be made again, the next save succeeds and a later failure warns anew.
    fs::remove(dir / "blocked");
    get_logger().add_handler(log);
    clock->advance(60s);
    blocked.decide(reading(80.0, 81.0), settings);
    ASSERT_TRUE(fs::exists(dir / "blocked" / "learning.json"));
    // The third sample joins the two that could not be saved earlier, so the failures lost
    // nothing.
    EXPECT_EQ(AdaptiveFanController(dir / "blocked" / "learning.json").store.state.profiles.find(50)->samples, 3);
    // By now the name belongs to a folder with a file in it, so it takes remove_all to clear it
    // before the plain file blocks it again.
    fs::remove_all(dir / "blocked");
    test::write_text(dir / "blocked", "blocked again");
    clock->advance(60s);
    blocked.decide(reading(80.0, 81.0), settings);
    get_logger().remove_handler(log);
    // The same log object collects across both phases: one warning from the first run of failures
    // and one from this failure, since the successful save in between ended that run.
    EXPECT_EQ(log->records().size(), 2u);
}

}  // namespace
}  // namespace quillmont
