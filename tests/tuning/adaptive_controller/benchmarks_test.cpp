/*
 * Checks how the adaptive fan controller turns successive miner readings into per-temperature
 * benchmark profiles, picks the best bucket from them and words the benchmark status. A reading
 * has to pass the gates, is weighted by the time since the previous reading and is blended into
 * the bucket of its average temperature; the best choice is then worked out from the stored
 * buckets. The fixture reads and edits controller.store.state directly, so tests can plant
 * profiles without sampling. Loops whose cases depend on that state reset it before each case.
 */
#include "tuning/adaptive_controller/benchmarks.hpp"

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "foundation/settings.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

namespace quillmont {
namespace {

// This instant is 2025-03-04T05:06:07Z, the text expected in updated_at below. It is floored
// because record times count whole microseconds.
const RecordTime kStart = std::chrono::floor<std::chrono::microseconds>(from_epoch_seconds(1741064767.0));

// The default hashrate of 6.0 lies above the default ready threshold of 5.0, so a plain reading is
// not held back by it.
MinerStats reading(double seconds, double avg, double tmax, std::optional<double> hashrate = 6.0) {
    MinerStats s(avg, tmax);
    s.timestamp = kStart + std::chrono::microseconds(std::llround(seconds * 1e6));
    s.hashrate_ths = hashrate;
    return s;
}

// Fills the averaged and live fields alike, so one profile can be judged in either mode; a test
// that needs them to differ changes the returned copy.
TempBenchmarkProfile bucket(int temp, double duration, int samples, std::optional<double> hashrate) {
    TempBenchmarkProfile p;
    p.temp_bucket = temp;
    p.duration_seconds = duration;
    p.samples = samples;
    p.live_samples = samples;
    p.avg_hashrate_ths = hashrate;
    p.live_hashrate_ths = hashrate;
    return p;
}

class TemperatureBenchmarks : public ::testing::Test {
protected:
    // One sample attempt: the previous reading `elapsed` seconds before `stats`.
    void sample(const MinerStats& stats, double elapsed, bool stable = true, double trend = 0.0, int fan = 50) {
        // Only the timestamp differs in the copy, so elapsed time is the one thing a test varies
        // through the previous reading.
        MinerStats previous = stats;
        previous.timestamp = stats.timestamp - std::chrono::microseconds(std::llround(elapsed * 1e6));
        controller._update_temperature_benchmark(stats, settings, &previous, fan, stable, trend);
    }
    void put(const TempBenchmarkProfile& p) {
        // The key is the profile's own temp_bucket, so putting a second profile for one
        // temperature replaces the first.
        controller.store.state.temp_benchmarks.insert_or_assign(p.temp_bucket, p);
    }
    std::vector<int> buckets() const {
        std::vector<int> keys;
        for (const auto& [key, p] : controller.store.state.temp_benchmarks) keys.push_back(key);
        return keys;
    }
    // Reduces the choice to its bucket temperature; an absent result means that no stored profile
    // qualified under the current settings.
    std::optional<int> best() const {
        const auto p = controller._best_benchmark_profile(settings);
        return p ? std::optional<int>(p->temp_bucket) : std::nullopt;
    }

    // Members are built in this order and destroyed in reverse. The controller takes its path from
    // dir and shares clock, so both must come before it.
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(from_epoch_seconds(1741064767.0));
    AdaptiveFanController controller{dir / "learning.json", clock};
    AppSettings settings;
};

TEST_F(TemperatureBenchmarks, AverageTemperatureRoundsHalfToEvenIntoItsBucket) {
    // Both halves land on the even neighbour: 72.5 goes to 72 and 73.5 to 74, while 72.49 simply
    // rounds down. Bucket 72 therefore holds two samples.
    for (const double avg : {72.5, 73.5, 72.49}) sample(reading(100, avg, 80.0), 5);
    EXPECT_EQ(buckets(), (std::vector<int>{72, 74}));
    EXPECT_EQ(controller.store.state.temp_benchmarks.find(72)->samples, 2);
}

TEST_F(TemperatureBenchmarks, SamplesBlendIntoAveragesAndLiveValues) {
    sample(reading(100, 72.0, 80.0, 6.0), 10);
    // This reference is kept across the later samples, so it relies on the controller updating the
    // stored profile in place.
    const TempBenchmarkProfile& p = *controller.store.state.temp_benchmarks.find(72);
    EXPECT_EQ(p.samples, 1);
    EXPECT_EQ(p.live_samples, 1);
    EXPECT_DOUBLE_EQ(p.duration_seconds, 10.0);
    EXPECT_DOUBLE_EQ(*p.avg_hashrate_ths, 6.0);
    EXPECT_DOUBLE_EQ(*p.live_hashrate_ths, 6.0);
    // The text follows the controller's clock, which stands still at kStart, and not the reading,
    // which is stamped 100 s later.
    EXPECT_EQ(p.updated_at, "2025-03-04T05:06:07Z");
    settings.polling_interval = 30;  // lets a 30 s sample count whole
    sample(reading(200, 72.0, 80.0, 7.0), 30);
    EXPECT_DOUBLE_EQ(p.duration_seconds, 40.0);
    // The average is weighted by seconds: (6.0 x 10 + 7.0 x 30) / 40 = 6.75. The live value
    // ignores the durations at this point and is the plain mean of the two samples, 6.5.
    EXPECT_DOUBLE_EQ(*p.avg_hashrate_ths, 6.75);
    EXPECT_DOUBLE_EQ(*p.live_hashrate_ths, 6.5);
    sample(reading(300, 72.0, 80.0, 7.0), 10);
    // The live value feeds on its own previous value, so the third result is read back and the
    // fourth is checked against it.
    const double third = *p.live_hashrate_ths;
    sample(reading(400, 72.0, 80.0, 8.0), 10);
    EXPECT_DOUBLE_EQ(*p.live_hashrate_ths, 0.28 * 8.0 + 0.72 * third);
    EXPECT_DOUBLE_EQ(*p.live_fan_percent, 50.0);
    EXPECT_EQ(p.avg_hash_error_percent, std::nullopt);  // never reported
}

TEST_F(TemperatureBenchmarks, CountsReadBackAtTheLargestIntStayThere) {
    // One more increment would overflow a signed int, which is undefined behaviour, so both
    // counters must stop at INT_MAX.
    put(bucket(72, 10, INT_MAX, 6.0));
    sample(reading(100, 72.0, 80.0), 5);
    EXPECT_EQ(controller.store.state.temp_benchmarks.find(72)->samples, INT_MAX);
    EXPECT_EQ(controller.store.state.temp_benchmarks.find(72)->live_samples, INT_MAX);
}

TEST_F(TemperatureBenchmarks, SampleWeightIsFlooredAndCapped) {
    struct Case {
        double elapsed;
        std::optional<double> duration;  // absent: no sample
    };
    // A weight under one second is raised to 1, one of 60 is cut to 10 at the default polling
    // interval, and 7.5 passes unchanged. Zero or negative elapsed time adds no sample, so the
    // check for it has to come before the floor, which would otherwise turn it into 1.
    const Case cases[] = {{0.4, 1.0}, {60, 10.0}, {7.5, 7.5}, {0, std::nullopt}, {-3, std::nullopt}};
    for (const auto& c : cases) {
        controller.store.state.temp_benchmarks = {};
        sample(reading(100, 72.0, 80.0), c.elapsed);
        const auto* p = controller.store.state.temp_benchmarks.find(72);
        if (!c.duration) {
            EXPECT_EQ(p, nullptr) << c.elapsed;
        } else {
            ASSERT_NE(p, nullptr) << c.elapsed;
            EXPECT_DOUBLE_EQ(p->duration_seconds, *c.duration);
        }
    }
}

TEST_F(TemperatureBenchmarks, GatesDecideWhetherAReadingIsSampled) {
    struct Case {
        const char* name;
        // Edits the inputs of one attempt in place. The loop hands it fresh defaults, so a case
        // states only what differs from a healthy reading.
        std::function<void(AppSettings&, MinerStats&, bool& stable, double& trend)> change;
        bool sampled;
    };
    // The cases sit on both sides of the limits: a hash error of 8.0 is accepted and 8.01 is not,
    // while a hottest chip at exactly 90.0 is already refused. The mode decides which steadiness
    // test applies: live mode ignores the stable flag but refuses a trend of -1.3, averaged mode
    // requires the flag and accepts a trend of 1.3.
    const Case cases[] = {
        {"healthy reading", [](AppSettings&, MinerStats&, bool&, double&) {}, true},
        {"sampling off", [](AppSettings& s, MinerStats&, bool&, double&) { s.benchmark_learning_enabled = false; },
         false},
        {"no hashrate", [](AppSettings&, MinerStats& m, bool&, double&) { m.hashrate_ths.reset(); }, false},
        {"hashrate not ready", [](AppSettings&, MinerStats& m, bool&, double&) { m.hashrate_ths = 4.9; }, false},
        {"ready threshold off",
         [](AppSettings& s, MinerStats& m, bool&, double&) {
             s.hashrate_ready_ths = 0;
             m.hashrate_ths = 0.1;
         },
         true},
        {"hash error at the limit", [](AppSettings&, MinerStats& m, bool&, double&) { m.hash_error_percent = 8.0; },
         true},
        {"hash error above the limit", [](AppSettings&, MinerStats& m, bool&, double&) { m.hash_error_percent = 8.01; },
         false},
        {"hottest chip 90.0", [](AppSettings&, MinerStats& m, bool&, double&) { m.chip_temp_max = 90.0; }, false},
        {"hottest chip 89.9", [](AppSettings&, MinerStats& m, bool&, double&) { m.chip_temp_max = 89.9; }, true},
        {"live mode unstable", [](AppSettings&, MinerStats&, bool& st, double&) { st = false; }, true},
        {"live trend -1.3", [](AppSettings&, MinerStats&, bool&, double& t) { t = -1.3; }, false},
        {"live trend 1.25", [](AppSettings&, MinerStats&, bool&, double& t) { t = 1.25; }, true},
        {"averaged unstable",
         [](AppSettings& s, MinerStats&, bool& st, double&) {
             s.live_hashrate_tuning_enabled = false;
             st = false;
         },
         false},
        {"averaged fast trend",
         [](AppSettings& s, MinerStats&, bool&, double& t) {
             s.live_hashrate_tuning_enabled = false;
             t = 1.3;
         },
         true},
    };
    for (const auto& c : cases) {
        settings = AppSettings{};
        controller.store.state.temp_benchmarks = {};
        MinerStats stats = reading(100, 72.0, 80.0);
        bool stable = true;
        double trend = 0.0;
        c.change(settings, stats, stable, trend);
        sample(stats, 5, stable, trend);
        EXPECT_EQ(!controller.store.state.temp_benchmarks.empty(), c.sampled) << c.name;
    }
}

TEST_F(TemperatureBenchmarks, FirstPollOfTheControllerAddsNoSample) {
    // Without a previous reading there is no elapsed time to weigh the sample by, so a null
    // pointer must leave the buckets empty.
    controller._update_temperature_benchmark(reading(100, 72.0, 80.0), settings, nullptr, 50, true, 0.0);
    EXPECT_TRUE(controller.store.state.temp_benchmarks.empty());
}

TEST_F(TemperatureBenchmarks, MinimumsFollowTheMode) {
    struct Case {
        bool live;
        int polling;
        double duration;
        int samples;
    };
    // The live durations fit twice the polling interval with a floor of 5 s: polling at 5 gives
    // 10, while polling at 2 gives 4 and is raised to 5.
    const Case cases[] = {{true, 5, 10.0, 2}, {true, 2, 5.0, 2}, {true, 1, 5.0, 2}, {false, 5, 300.0, 3}};
    for (const auto& c : cases) {
        settings.live_hashrate_tuning_enabled = c.live;
        settings.polling_interval = c.polling;
        EXPECT_DOUBLE_EQ(_minimum_benchmark_duration(settings), c.duration);
        EXPECT_EQ(_minimum_benchmark_samples(settings), c.samples);
    }
}

TEST_F(TemperatureBenchmarks, AveragedModeNeedsTheWindowAndPicksTheCoolestNearBest) {
    settings.live_hashrate_tuning_enabled = false;
    // Each of these two misses one requirement by a single step, 299 s instead of 300 and two
    // samples instead of three, so duration and count must both be met.
    put(bucket(70, 299, 3, 6.60));
    put(bucket(71, 300, 2, 6.60));
    EXPECT_EQ(best(), std::nullopt);
    // The best eligible hashrate is 6.60 and the cut-off is 99.5 percent of it, 6.567. Bucket 72
    // at 6.57 passes and is cooler than 74, so it wins despite the lower hashrate.
    put(bucket(74, 300, 3, 6.60));
    put(bucket(72, 300, 3, 6.57));
    put(bucket(73, 300, 3, 6.55));  // below 6.567
    EXPECT_EQ(best(), 72);
    // This profile is the coolest and fastest stored, so it would win if its hottest-chip average
    // did not exclude it. It must not raise the reference hashrate either, or 72 would fall below
    // the cut-off.
    auto hot = bucket(60, 900, 9, 9.0);
    hot.avg_tmax = 90.0;  // too near the emergency temperature
    put(hot);
    EXPECT_EQ(best(), 72);
}

TEST_F(TemperatureBenchmarks, AveragedModeBreaksABucketTieByTheLowerFan) {
    settings.live_hashrate_tuning_enabled = false;
    auto a = bucket(72, 300, 3, 6.5);
    a.avg_fan_percent = 60.0;
    put(a);
    EXPECT_EQ(controller._best_benchmark_profile(settings)->avg_fan_percent, 60.0);
}

TEST_F(TemperatureBenchmarks, LiveModeKeepsTheStoredChoiceWithinItsMargin) {
    struct Case {
        double stored_hashrate;
        int expected;
    };
    // Against 6.52 in bucket 74, a stored choice that trails by 0.01 is kept and one that trails
    // by 0.02 is given up. The margin keeps tiny hashrate differences from moving the target.
    for (const Case c : {Case{6.51, 72}, Case{6.50, 74}}) {
        controller.store.state.temp_benchmarks = {};
        controller.store.state.benchmark_best_temperature = 72.0;
        put(bucket(72, 10, 2, c.stored_hashrate));
        put(bucket(74, 10, 2, 6.52));
        EXPECT_EQ(best(), c.expected) << c.stored_hashrate;
    }
    controller.store.state.benchmark_best_temperature = 76.0;  // no such bucket
    EXPECT_EQ(best(), 74);
    // With one more second this bucket would match the best hashrate and be kept as the stored
    // choice. A stored temperature carries no weight until its profile qualifies.
    put(bucket(76, 9, 2, 6.52));  // too short at polling 5
    EXPECT_EQ(best(), 74);
}

TEST_F(TemperatureBenchmarks, LiveModeBreaksHashrateTiesByErrorThenFan) {
    // The cooler bucket gets the worse tie-break value in both halves, so the result cannot come
    // from a preference for low temperatures. An absent hash error ranks ahead of a reported 1.0.
    auto with_error = bucket(70, 10, 2, 6.5);
    with_error.live_hash_error_percent = 1.0;
    auto without_error = bucket(72, 10, 2, 6.5);
    put(with_error);
    put(without_error);
    EXPECT_EQ(best(), 72);
    controller.store.state.temp_benchmarks = {};
    auto loud = bucket(70, 10, 2, 6.5);
    loud.live_fan_percent = 60.0;
    auto quiet = bucket(72, 10, 2, 6.5);
    quiet.live_fan_percent = 40.0;
    put(loud);
    put(quiet);
    EXPECT_EQ(best(), 72);
}

TEST_F(TemperatureBenchmarks, LiveZeroFallsBackToTheAverage) {
    auto p = bucket(72, 10, 2, 6.5);
    // Zero counts as no live value here, so the averaged field has to be used instead.
    p.live_hashrate_ths = 0.0;
    p.avg_hashrate_ths = 6.25;
    p.live_tmax = 0.0;
    p.avg_tmax = 81.0;
    EXPECT_DOUBLE_EQ(_profile_hashrate(p, nullptr), 6.25);
    EXPECT_EQ(_profile_tmax(p, nullptr), 81.0);
    settings.live_hashrate_tuning_enabled = false;
    p.avg_hashrate_ths.reset();
    // With the average gone and the live value at zero, the result is 0.0 rather than something
    // absent.
    EXPECT_DOUBLE_EQ(_profile_hashrate(p, &settings), 0.0);
}

TEST_F(TemperatureBenchmarks, SampleStoresTheBestWithItsHashrate) {
    settings.polling_interval = 5;
    sample(reading(100, 72.0, 80.0, 6.4), 5);
    EXPECT_EQ(controller.store.state.benchmark_best_temperature, std::nullopt);  // 5 s of 10
    // The second sample brings the bucket to 10 s and two samples, so it becomes eligible and is
    // stored within the same call. Its hashrate is (6.4 + 6.6) / 2 = 6.5.
    sample(reading(105, 72.0, 80.0, 6.6), 5);
    EXPECT_EQ(controller.store.state.benchmark_best_temperature, 72.0);
    EXPECT_DOUBLE_EQ(*controller.store.state.benchmark_best_hashrate_ths, 6.5);
}

TEST_F(TemperatureBenchmarks, StatusTexts) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&, LearningState&, MinerStats&, std::optional<double>&, bool&)> setup;
        const char* text;
    };
    // The waiting case also sets a best temperature, which shows that an unready hashrate is
    // reported ahead of a known best. Hashrates print with three decimals, so 3.1234 reads 3.123.
    const Case cases[] = {
        {"waiting",
         [](AppSettings&, LearningState&, MinerStats& m, std::optional<double>& best, bool& ready) {
             m.hashrate_ths = 3.1234;
             ready = false;
             best = 78.0;
         },
         "Waiting for hashrate (3.123/5.000 TH/s)"},
        {"averaged best",
         [](AppSettings& s, LearningState&, MinerStats&, std::optional<double>& best, bool&) {
             s.live_hashrate_tuning_enabled = false;
             best = 78.0;
         },
         "Best 78 C"},
        {"live best",
         [](AppSettings&, LearningState& st, MinerStats&, std::optional<double>& best, bool&) {
             st.benchmark_best_hashrate_ths = 6.5124;
             best = 78.0;
         },
         "Live Best 78 C @ 6.512 TH/s"},
        {"not ready without a hashrate",
         [](AppSettings&, LearningState&, MinerStats& m, std::optional<double>&, bool& ready) {
             // With no hashrate there is no figure for the waiting text, so the status falls
             // through to the progress text, which has no buckets to show.
             m.hashrate_ths.reset();
             ready = false;
         },
         "Collecting benchmark data"},
        {"benchmarking",
         [](AppSettings&, LearningState& st, MinerStats&, std::optional<double>&, bool&) {
             st.temp_benchmarks.insert_or_assign(76, bucket(76, 150, 3, 6.0));
             st.temp_benchmarks.insert_or_assign(78, bucket(78, 150, 3, 6.0));
             st.temp_benchmarks.insert_or_assign(80, bucket(80, 30, 3, 6.0));
             // One second less leaves 78 alone with the longest duration; its 150 s print as 2.5
             // of the 5 minutes.
             st.temp_benchmarks.find(76)->duration_seconds = 149.0;
         },
         "Benchmarking 78 C (2.5/5 min)"},
    };
    for (const auto& c : cases) {
        settings = AppSettings{};
        controller.store.state = LearningState{};
        MinerStats stats = reading(0, 70.0, 72.0);
        std::optional<double> best_benchmark;
        bool ready = true;
        c.setup(settings, controller.store.state, stats, best_benchmark, ready);
        EXPECT_EQ(controller._benchmark_status(settings, best_benchmark, stats, ready), c.text) << c.name;
    }
}

}  // namespace
}  // namespace quillmont
