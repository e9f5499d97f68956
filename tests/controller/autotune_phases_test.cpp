/*
 * Checks three judgements that steer an autotune point through its phases: whether one reading is
 * stable, how long stability has lasted, and whether the hash error rate is too high. Stability
 * needs a control temperature inside the band with a flat trend, or a fan at its floor with the
 * chips still below the target; a reported hashrate must also be ready. The run timer is fed such
 * yes or no answers together with the time.
 */
#include "controller/autotune_phases.hpp"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

class AutoTuneStability : public ::testing::Test {
protected:
    bool stable(double tavg, double tmax, double trend, std::optional<std::int64_t> fan = 50,
                std::optional<double> hashrate = 6.0) {
        MinerStats stats(tavg, tmax);
        stats.fan_percent = fan;
        stats.hashrate_ths = hashrate;
        ControllerDecision decision;
        decision.trend_c_per_minute = trend;
        return autotune_point_is_stable(stats, decision, point, settings);
    }
    AppSettings settings;  // deadband 2.0, minimum fan 25, ready at 5.0 TH/s
    AutoTunePoint point{432, 80.0};
};

TEST_F(AutoTuneStability, TheBandAndTheTrendIncludeTheirEdges) {
    EXPECT_TRUE(stable(82.0, 82.0, 0.6));
    EXPECT_TRUE(stable(82.0, 82.0, -0.6));
    EXPECT_TRUE(stable(78.0, 78.0, 0.0));
    EXPECT_TRUE(stable(80.0, 84.0, 0.0)) << "control temperature from TMax less the deadband: 82";
    EXPECT_FALSE(stable(82.01, 82.01, 0.0));
    EXPECT_FALSE(stable(80.0, 84.1, 0.0));
    EXPECT_FALSE(stable(80.0, 80.0, 0.61));
    EXPECT_FALSE(stable(80.0, 80.0, -0.61));
}

TEST_F(AutoTuneStability, AFanAtItsFloorBelowTheTargetIsStable) {
    // With the fan at or below the minimum of 25, less fan cannot warm the chips further, so 75 C
    // against a target of 80 counts as settled once the trend is at most 0.3. A missing fan
    // reading does not count as the floor.
    EXPECT_TRUE(stable(75.0, 75.0, -1.0, 25));
    EXPECT_TRUE(stable(75.0, 75.0, 0.3, 20));
    EXPECT_FALSE(stable(75.0, 75.0, 0.31, 25));
    EXPECT_FALSE(stable(75.0, 75.0, -1.0, std::nullopt));
    EXPECT_FALSE(stable(75.0, 75.0, -1.0, 26));
    EXPECT_FALSE(stable(85.0, 85.0, -1.0, 25)) << "above the target the floor case does not apply";
}

TEST_F(AutoTuneStability, NeverStableBeforeTheHashrateIsReady) {
    EXPECT_FALSE(stable(80.0, 80.0, 0.0, 50, 4.9));
    EXPECT_TRUE(stable(80.0, 80.0, 0.0, 50, 5.0));
    // A missing hashrate does not hold the point back; a reported one under 5.0 does.
    EXPECT_TRUE(stable(80.0, 80.0, 0.0, 50, std::nullopt));
    settings.hashrate_ready_ths = 0.0;
    EXPECT_TRUE(stable(80.0, 80.0, 0.0, 50, 0.1));
}

TEST(StableRun, LastsFromItsFirstStableReadingAndStartsOverOnAnUnstableOne) {
    StableRun run;
    const MonoTime t0 = MonoTime{} + 1h;
    EXPECT_EQ(run.observe(true, t0), 0.0);
    EXPECT_EQ(run.observe(true, t0 + 175s), 175.0);
    // An unstable reading gives no length and drops the start, so counting begins again at 185 s:
    // 365 - 185 = 180.
    EXPECT_EQ(run.observe(false, t0 + 180s), std::nullopt);
    EXPECT_EQ(run.observe(true, t0 + 185s), 0.0);
    EXPECT_EQ(run.observe(true, t0 + 365s), 180.0);
}

TEST(AutoTuneHashErrorLimit, JudgedFromTheSixthCollectedReadingAndAboveTheLimitOnly) {
    AppSettings settings;  // limit 8.0
    MinerStats stats(70.0, 75.0);
    stats.hash_error_percent = 50.0;
    EXPECT_FALSE(autotune_hash_error_exceeded(stats, 5, settings));
    EXPECT_TRUE(autotune_hash_error_exceeded(stats, 6, settings));
    stats.hash_error_percent = 8.0;
    EXPECT_FALSE(autotune_hash_error_exceeded(stats, 20, settings));
    stats.hash_error_percent = std::nullopt;
    EXPECT_FALSE(autotune_hash_error_exceeded(stats, 20, settings));
}

}  // namespace
}  // namespace quillmont
