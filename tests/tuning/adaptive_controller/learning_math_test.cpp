/*
 * Pins the small numeric helpers for learning: rounding to a step, clamping, averaging and UTC
 * text. The cases concentrate on edges where a plainer version would differ, such as ties, crossed
 * bounds, absent values, overflow and times before 1970. The tests share no fixture, so their
 * order does not matter.
 */
#include "tuning/adaptive_controller/learning_math.hpp"

#include <climits>
#include <optional>

#include <gtest/gtest.h>

#include "common/clock.hpp"

namespace quillmont {
namespace {

TEST(LearningMath, RoundToStepGoesToTheEvenMultipleAndSmallStepsCut) {
    struct Case {
        double value;
        int step;
        int expected;
    };
    // Ties go to the even multiple: 57.5 / 5 = 11.5 becomes 12, hence 60, and 62.5 / 5 = 12.5 also
    // becomes 12. Steps of 1 or less cut toward zero. Values beyond int saturate, even where the
    // limit is no multiple of the step.
    const Case cases[] = {
        {52, 5, 50},  {57.5, 5, 60},       {62.5, 5, 60},        {-7, 5, -5},         {25, 10, 20},
        {35, 10, 40}, {45, 10, 40},        {51, 2, 52},          {53, 2, 52},         {25, 2, 24},
        {7.9, 1, 7},  {-7.9, 1, -7},       {7.9, 0, 7},          {7.9, -5, 7},        {-7.9, -2, -7},
        {0.0, 5, 0},  {1e300, 2, INT_MAX}, {-1e300, 2, INT_MIN}, {1e300, 1, INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(round_to_step(c.value, c.step), c.expected) << c.value << " step " << c.step;
}

TEST(LearningMath, ClampLetsTheMinimumWinWhenBoundsCross) {
    // std::clamp is undefined when the low bound exceeds the high one; here the low bound must
    // come back.
    EXPECT_EQ(_clamp(7, 10, 5), 10);
    EXPECT_EQ(_clamp(3, 0, 100), 3);
    EXPECT_EQ(_clamp(-1, 0, 100), 0);
    EXPECT_EQ(_clamp(101, 0, 100), 100);
    EXPECT_DOUBLE_EQ(_clamp_float(2.5, -2.0, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(_clamp_float(-2.5, -2.0, 2.0), -2.0);
    EXPECT_DOUBLE_EQ(_clamp_float(1.0, 3.0, 2.0), 3.0);
}

TEST(LearningMath, WeightedAverageCases) {
    struct Case {
        std::optional<double> previous, value;
        double previous_weight, new_weight;
        std::optional<double> expected;
    };
    // The second case is (60 x 10 + 70 x 30) / 40 = 67.5. A previous weight of zero or less lets
    // the new value replace the old.
    const Case cases[] = {
        {60.0, 70.0, 0, 30, 70.0},          {60.0, 70.0, 10, 30, 67.5},
        {60.0, std::nullopt, 10, 30, 60.0}, {std::nullopt, std::nullopt, 10, 30, std::nullopt},
        {std::nullopt, 70.0, 10, 30, 70.0}, {60.0, 70.0, -1, 30, 70.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(weighted_average(c.previous, c.value, c.previous_weight, c.new_weight), c.expected);
}

TEST(LearningMath, EmaStartsAtTheFirstValue) {
    EXPECT_DOUBLE_EQ(_ema(std::nullopt, 70.0), 70.0);
    // The default weight is 0.18: 60 + 0.18 x 10 = 61.8.
    EXPECT_NEAR(_ema(60.0, 70.0), 61.8, 1e-12);
    EXPECT_DOUBLE_EQ(_ema(60.0, 70.0, 0.5), 65.0);
}

TEST(LearningMath, UtcTextDropsTheFraction) {
    ManualClock clock(from_epoch_seconds(1741064767.999));
    EXPECT_EQ(_utc_now_text(clock), "2025-03-04T05:06:07Z");
}

TEST(LearningMath, UtcTextIsTheCalendarsOwnBeforeAndAfterTheEpoch) {
    // Leap days (and 2100's lack of one), the ends of years and months and moments before
    // 1970 read as the C library reads them.
    for (const double seconds : {0.0, -1.0, -86400.5, -2208988800.0, 951782400.0, 951868799.0, 1709164800.0,
                                 4107542399.0, 1767225599.0, 9214646400.0}) {
        ManualClock clock(from_epoch_seconds(seconds));
        EXPECT_EQ(_utc_now_text(clock), format_tm(utc_tm(clock.now()), "%Y-%m-%dT%H:%M:%SZ")) << seconds;
    }
    // A literal text would still expose a mistake shared by both formatting paths above.
    ManualClock leap(from_epoch_seconds(951782400.0));
    EXPECT_EQ(_utc_now_text(leap), "2000-02-29T00:00:00Z");
}

}  // namespace
}  // namespace quillmont
