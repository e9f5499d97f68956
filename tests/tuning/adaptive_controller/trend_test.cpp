/*
 * Checks how the controller turns successive chip temperatures into a trend in C per minute, and
 * how that trend and the chosen target are used. The fixture feeds timed readings one by one and
 * remembers the previous one, as the estimate needs both. The estimate keeps a window of readings
 * and a smoothed value between calls, so a result depends on the whole sequence fed so far. Two
 * dead zones and two caps act at different stages, which is why many tests look at the returned
 * trend and the smoothed value separately.
 */
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "foundation/settings.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

namespace quillmont {
namespace {

// Cut to whole microseconds, the resolution in which the offsets below are added.
const RecordTime kStart = std::chrono::floor<std::chrono::microseconds>(from_epoch_seconds(1741064767.0));

// Rounds the offset to the nearest microsecond, since a plain cast would cut fractions off and
// could shift a reading by one.
MinerStats reading(double seconds, double avg) {
    MinerStats s(avg, avg + 2.0);
    s.timestamp = kStart + std::chrono::microseconds(std::llround(seconds * 1e6));
    return s;
}

class ChipTrend : public ::testing::Test {
protected:
    // Feeds the readings through the trend as decide does; returns each call's trend.
    std::vector<double> feed(const std::vector<std::pair<double, double>>& readings) {
        std::vector<double> trends;
        // The previous reading outlives the call, so a second feed in the same test continues the
        // sequence instead of starting a new one.
        for (const auto& [t, avg] : readings) {
            const MinerStats stats = reading(t, avg);
            trends.push_back(controller._estimate_chip_trend(stats, previous ? &*previous : nullptr, settings));
            previous = stats;
        }
        return trends;
    }

    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AdaptiveFanController controller{dir / "learning.json", clock};
    AppSettings settings;
    std::optional<MinerStats> previous;
};

// One reading has no slope. The smoothing stays unset rather than 0.0, so the first real slope is
// taken over whole and not blended into a zero.
TEST_F(ChipTrend, FirstCallIsFlatAndLeavesTheSmoothingUnset) {
    EXPECT_EQ(feed({{0, 70.0}}), std::vector<double>{0.0});
    EXPECT_EQ(controller.trend_sample_count(), 1u);
    EXPECT_EQ(controller.smoothed_trend(), std::nullopt);
    EXPECT_DOUBLE_EQ(controller._predict_temperature(reading(0, 70.0), settings, 0.0), 70.0);
}

TEST_F(ChipTrend, ShortWindowDampsThePollToPollSlope) {
    // 1 C in 5 s is 12 C per minute; 5 % of that gives 0.6.
    const auto trends = feed({{0, 70.0}, {5, 71.0}});
    EXPECT_NEAR(trends[1], 0.6, 1e-12);
    EXPECT_NEAR(*controller.smoothed_trend(), 0.6, 1e-12);
}

TEST_F(ChipTrend, ReadingNotLaterThanThePreviousGivesZeroAndKeepsTheSmoothing) {
    feed({{0, 70.0}, {5, 71.0}});
    // The first reading has the same time as the last one fed, the second an earlier one; neither
    // gives a usable time difference. Both still enter the window, hence four samples.
    EXPECT_EQ(feed({{5, 75.0}, {4, 80.0}}), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(controller.trend_sample_count(), 4u);
    EXPECT_NEAR(*controller.smoothed_trend(), 0.6, 1e-12);
}

TEST_F(ChipTrend, SteadyTemperatureStaysFlat) {
    std::vector<std::pair<double, double>> readings;
    for (int i = 0; i < 60; ++i) readings.emplace_back(i * 5.0, 75.0);
    for (const double trend : feed(readings)) EXPECT_EQ(trend, 0.0);
}

TEST_F(ChipTrend, LongRiseIsCappedWhileTheSmoothingApproachesTheRawCap) {
    std::vector<std::pair<double, double>> readings;
    for (int i = 0; i < 120; ++i) readings.emplace_back(i * 5.0, 60.0 + i * 0.25);  // 3 C per minute
    const auto trends = feed(readings);
    // The returned trend stops at 1.5, while the raw slope is cut at 2.0 before the smoothing,
    // which therefore settles at 2.0.
    for (const double trend : trends) EXPECT_LE(std::abs(trend), 1.5);
    EXPECT_EQ(trends.back(), 1.5);
    EXPECT_NEAR(*controller.smoothed_trend(), 2.0, 1e-6);
}

TEST_F(ChipTrend, WindowSlopeReplacesTheDampedSlopeOnceLongEnough) {
    // 1 C per minute: damped (0.05) it stays in the raw dead zone until the window spans 30 s.
    std::vector<std::pair<double, double>> readings;
    // Reading 5 spans 25 s and still uses the damped slope. Reading 6 spans 30 s, so the window's
    // full 1.0 counts and enters with a weight of 0.22.
    for (int i = 0; i <= 6; ++i) readings.emplace_back(i * 5.0, 70.0 + i / 12.0);
    const auto trends = feed(readings);
    EXPECT_EQ(trends[5], 0.0);
    EXPECT_EQ(controller.smoothed_trend().has_value(), true);
    EXPECT_NEAR(trends[6], 0.22, 1e-9);  // raw 1.0 over the window, blended into 0.0
}

TEST_F(ChipTrend, OutageEmptiesTheWindowAndDampsTheSlopeOverThePause) {
    // The old reading leaves the window but still serves as the previous one: 30 C over 200 s.
    const auto trends = feed({{0, 70.0}, {200, 100.0}});
    EXPECT_EQ(controller.trend_sample_count(), 1u);
    EXPECT_NEAR(trends[1], 0.45, 1e-12);  // 9 C per minute over the pause, 5 %
}

TEST_F(ChipTrend, RawDeadZoneCutsSmallSlopesToZero) {
    const auto trends = feed({{0, 70.0}, {5, 70.3}});  // damped to 0.18
    EXPECT_EQ(trends[1], 0.0);
    EXPECT_EQ(controller.smoothed_trend(), 0.0);
}

TEST_F(ChipTrend, OutputDeadZoneHidesASmallSmoothedTrend) {
    settings.polling_interval = 10;  // window needs 40 s
    const auto trends =
        feed({{0, 70.0}, {5, 71.0}, {10, 71.0}, {15, 71.0}, {20, 71.0}, {25, 71.0}, {30, 71.0}, {35, 71.0}});
    // Reading 1 sets the smoothing to 0.6, and each flat reading after it multiplies by 0.78. Five
    // of them leave 0.173, which is still shown; the sixth leaves 0.135, which is returned as 0.0
    // though the smoothing keeps it. The 35 s fed stay below the 40 s window, so its slope never
    // takes part.
    EXPECT_NEAR(trends[6], 0.6 * std::pow(0.78, 5), 1e-12);
    EXPECT_EQ(trends[7], 0.0);
    EXPECT_NEAR(*controller.smoothed_trend(), 0.6 * std::pow(0.78, 6), 1e-12);  // 0.135 kept
}

TEST_F(ChipTrend, WindowHoldsAtMost120Readings) {
    settings.polling_interval = 1;
    std::vector<std::pair<double, double>> readings;
    for (int i = 0; i < 130; ++i) readings.emplace_back(i, 70.0);
    feed(readings);
    EXPECT_EQ(controller.trend_sample_count(), 120u);
}

TEST_F(ChipTrend, PredictionHorizonFollowsPollingAndInertia) {
    struct Case {
        int polling;
        double inertia;
        double horizon;
    };
    // The horizon in minutes grows with the polling interval, is capped by the inertia, and does
    // not fall below 0.25 even when the inertia is 0.1. With polling 10 and inertia 0.3, a trend
    // of 2.0 gives 80.0 + 2.0 * 0.3 = 80.6.
    const Case cases[] = {{1, 2.0, 0.25}, {5, 2.0, 0.5}, {10, 2.0, 0.75}, {10, 0.3, 0.3}, {10, 0.1, 0.25}};
    for (const auto& c : cases) {
        settings.polling_interval = c.polling;
        controller.store.state.thermal_inertia_minutes = c.inertia;
        EXPECT_NEAR(controller._predict_temperature(reading(0, 80.0), settings, 2.0), 80.0 + 2.0 * c.horizon, 1e-12)
            << c.polling << " " << c.inertia;
    }
}

TEST_F(ChipTrend, EffectiveTargetPrefersAutotuneThenBenchmarkWithinBounds) {
    FrequencyTempBenchmarkProfile hot;
    hot.target_temperature = 90.0;
    const std::optional<FrequencyTempBenchmarkProfile> profile = hot;
    struct Case {
        bool use_autotune, use_benchmark;
        double deadband;
        std::optional<double> benchmark;
        bool with_profile;
        double expected;
    };
    // The profile's 90.0 is lowered to 89.0, or to 87.0 with the wider deadband, and the
    // benchmark's 35.0 is raised to 40.0. With both switches on the autotune profile wins; without
    // a usable source the target stays 80.0.
    const Case cases[] = {
        {true, false, 2.0, std::nullopt, true, 89.0}, {true, false, 5.0, std::nullopt, true, 87.0},
        {false, true, 2.0, 35.0, true, 40.0},         {false, true, 2.0, 78.0, false, 78.0},
        {true, true, 2.0, 78.0, true, 89.0},          {false, false, 2.0, 78.0, true, 80.0},
        {true, true, 2.0, std::nullopt, false, 80.0},
    };
    for (const auto& c : cases) {
        settings.use_autotune_profile = c.use_autotune;
        settings.use_benchmark_target = c.use_benchmark;
        settings.deadband = c.deadband;
        EXPECT_DOUBLE_EQ(controller._effective_target_temperature(settings, c.benchmark,
                                                                  c.with_profile ? &*profile : nullptr),
                         c.expected);
    }
}

}  // namespace
}  // namespace quillmont
