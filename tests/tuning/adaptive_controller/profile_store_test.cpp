/*
 * Checks how the adaptive controller keeps autotune results: which result may replace a stored
 * one, which profile is the best under the settings in force, what reaches the learning file, and
 * the texts built from the best profile. Results from a helper go in through the recording call,
 * which updates the state and saves it, or straight into the stored map when only eligibility or
 * scoring is under test. The steps of a test share one controller and one settings object, so
 * their order decides the outcome. Reading the file back, or building a second controller on it,
 * shows what was saved.
 */
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "support/captured_log.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;

// Mean and median get the same hashrate, so a ranking by either one, or by a blend of both,
// follows the number passed in. Any status but accepted gets the reason "stopped by user", a
// rejection too, so a test that depends on the reason must set it afterwards.
AutoTuneResult result(int base, double target, const char* status, std::optional<double> hashrate = 6.0,
                      std::optional<double> error = std::nullopt, std::optional<double> tmax = std::nullopt) {
    AutoTuneResult r;
    r.base_mhz = base;
    r.target_temperature = target;
    r.status = status;
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    r.reason = status == std::string("accepted") ? "passed" : "stopped by user";
    r.samples = 15;
    r.duration_seconds = 300.0;
    r.avg_hashrate_ths = hashrate;
    r.median_hashrate_ths = hashrate;
    r.avg_hash_error_percent = error;
    r.avg_chip_temp_max = tmax;
    r.updated_at = "2026-01-05T14:03:27Z";
    return r;
}

class ProfileStore : public ::testing::Test {
protected:
    // Keys come in the map's own iteration order, so comparing the lists checks the position of a
    // replaced key as well as its presence.
    std::vector<std::string> stored_keys() const {
        std::vector<std::string> keys;
        for (const auto& [key, p] : controller.store.state.frequency_temp_benchmarks) keys.push_back(key);
        return keys;
    }
    // Works the best out again from the stored profiles and the fixture's current settings, so a
    // test can change a limit and simply ask once more. Nothing comes back when no profile is
    // eligible.
    std::optional<std::string> best_key() const {
        const auto best = controller.best_frequency_benchmark_profile(settings);
        return best ? std::optional<std::string>(best->key()) : std::nullopt;
    }

    // Built in this order and destroyed in reverse: the path needs the folder, and the controller
    // needs both the path and the clock.
    test::TempDir dir;
    fs::path path = dir / "learning.json";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AdaptiveFanController controller{path, clock};
    AppSettings settings;
};

TEST_F(ProfileStore, RecordsReplacesInPlaceAndSaves) {
    controller.record_frequency_temp_benchmark(result(432, 80.0, "accepted", 6.0), settings);
    controller.record_frequency_temp_benchmark(result(436, 80.0, "accepted", 6.2), settings);
    EXPECT_EQ(controller.store.state.best_autotune_key, "436@80.0");
    controller.record_frequency_temp_benchmark(result(432, 80.0, "accepted", 6.5), settings);
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{"432@80.0", "436@80.0"}));
    // A reference to the live state, not a copy: the checks after the stopped re-run see the new
    // values through it.
    const LearningState& s = controller.store.state;
    EXPECT_EQ(s.best_autotune_key, "432@80.0");
    EXPECT_EQ(s.best_frequency_base_mhz, 432);
    EXPECT_EQ(s.best_frequency_temperature, 80.0);
    EXPECT_EQ(s.best_frequency_hashrate_ths, 6.5);

    // A stopped re-run replaces the accepted profile; the best members keep the last best.
    controller.record_frequency_temp_benchmark(result(432, 80.0, "stopped"), settings);
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{"432@80.0", "436@80.0"}));
    // The stopped 432 is no longer eligible and its 6.5 went with the replaced profile, so 436
    // with 6.2 is the best one left.
    EXPECT_EQ(best_key(), "436@80.0");
    EXPECT_EQ(s.best_autotune_key, "436@80.0");

    const Json saved = *parse_json(test::read_text(path));
    ASSERT_TRUE(saved["frequency_temp_benchmarks"].contains("432@80.0"));
    EXPECT_EQ(saved["frequency_temp_benchmarks"]["432@80.0"]["status"], "stopped");
    EXPECT_EQ(saved["best_autotune_key"], "436@80.0");
    // A fresh controller on the same path must come up with an equal state, which covers the
    // members not checked by name above.
    EXPECT_EQ(AdaptiveFanController(path).store.state, s);
}

// A point cut short by the emergency temperature measured nothing of the point: it keeps an
// accepted profile of its key, and takes the place of anything else stored there.
TEST_F(ProfileStore, AnEmergencyRejectionReplacesAnythingButAnAcceptedProfileOfItsPoint) {
    // Both results are plain rejections and differ in the reason text, so it is the reason that
    // decides whether an accepted profile survives.
    AutoTuneResult emergency = result(432, 80.0, "rejected");
    emergency.reason = "emergency temperature during settle";
    AutoTuneResult too_hot = result(436, 80.0, "rejected");
    too_hot.reason = "too close to emergency temperature";

    controller.record_frequency_temp_benchmark(result(432, 80.0, "accepted", 6.4), settings);
    controller.record_frequency_temp_benchmark(result(436, 80.0, "accepted", 6.2), settings);
    // The stored profile that is not accepted: the emergency rejection of 440 below has to take
    // its place.
    controller.record_frequency_temp_benchmark(result(440, 80.0, "stopped"), settings);
    controller.record_frequency_temp_benchmark(emergency, settings);
    AutoTuneResult emergency_440 = emergency;
    emergency_440.base_mhz = 440;
    controller.record_frequency_temp_benchmark(emergency_440, settings);
    // A measured rejection near the emergency line is the point's verdict, and replaces.
    controller.record_frequency_temp_benchmark(too_hot, settings);

    const auto& stored = controller.store.state.frequency_temp_benchmarks;
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{"432@80.0", "436@80.0", "440@80.0"}));
    // 432 still carries its first status and its 6.4, not the 6.0 of the emergency result.
    EXPECT_EQ(stored.find("432@80.0")->status, "accepted");
    EXPECT_EQ(stored.find("432@80.0")->avg_hashrate_ths, 6.4);
    EXPECT_EQ(stored.find("436@80.0")->reason, "too close to emergency temperature");
    EXPECT_EQ(stored.find("440@80.0")->reason, "emergency temperature during settle");
    EXPECT_EQ(best_key(), "432@80.0");
    // An accepted profile is still there to be scored. Had the emergency result replaced 432, none
    // would be left, as 436 and 440 are both rejected by now.
    EXPECT_EQ(controller.format_autotune_confidence(settings).find("No verified profile"), std::string::npos);
    // Saved in every case, the kept profile as it was.
    const Json saved = *parse_json(test::read_text(path));
    EXPECT_EQ(saved["frequency_temp_benchmarks"]["432@80.0"]["status"], "accepted");
    EXPECT_EQ(saved["frequency_temp_benchmarks"]["440@80.0"]["status"], "rejected");
}

// Guards the conversion between result and profile: a field added to one side and forgotten in the
// conversion would be lost on the way to the store. The optional fields are filled in because a
// dropped value cannot be told from one that was absent from the start.
TEST_F(ProfileStore, ConversionKeepsEveryField) {
    AutoTuneResult r = result(440, 83.0, "accepted", 6.3, 1.2, 86.0);
    r.avg_chip_temp_avg = 80.5;
    r.avg_fan_percent = 61.0;
    r.avg_power_w = 120.0;
    r.frequency_mhz = 439.5;
    r.frequency_profile = "440 444";
    r.expected_frequency_profile = "440 444";
    r.profile_verified = true;
    r.profile_mismatch_count = 2;
    EXPECT_EQ(FrequencyTempBenchmarkProfile::from_result(r).to_result(), r);
    EXPECT_EQ(FrequencyTempBenchmarkProfile::from_result(r).key(), r.key());
    // A round trip cannot see two fields swapped both ways; one direction by name can.
    r.median_hashrate_ths = 6.25;
    // Mean 6.3 and median 6.25 now differ; with the helper's equal values a swap of the two would
    // go unnoticed.
    const FrequencyTempBenchmarkProfile p = FrequencyTempBenchmarkProfile::from_result(r);
    EXPECT_EQ(p.avg_hashrate_ths, r.avg_hashrate_ths);
    EXPECT_EQ(p.median_hashrate_ths, 6.25);
    EXPECT_EQ(p.avg_hash_error_percent, r.avg_hash_error_percent);
    EXPECT_EQ(p.avg_chip_temp_avg, 80.5);
    EXPECT_EQ(p.avg_chip_temp_max, r.avg_chip_temp_max);
    EXPECT_EQ(p.avg_fan_percent, 61.0);
    EXPECT_EQ(p.avg_power_w, 120.0);
    EXPECT_EQ(p.frequency_mhz, 439.5);
}

// Results that were not accepted are still stored and saved, but they never become the best: the
// lookups give nothing and the confidence text falls back to its fixed wording.
TEST_F(ProfileStore, OnlyRejectedOrStoppedResults) {
    controller.record_frequency_temp_benchmark(result(432, 80.0, "rejected"), settings);
    controller.record_frequency_temp_benchmark(result(436, 80.0, "stopped"), settings);
    EXPECT_EQ(stored_keys().size(), 2u);
    EXPECT_EQ(controller.best_frequency_benchmark_profile(settings), std::nullopt);
    EXPECT_EQ(controller.format_best_frequency_benchmark(settings), std::nullopt);
    EXPECT_EQ(controller.format_autotune_confidence(settings), "No verified profile");
    EXPECT_EQ(controller.store.state.best_autotune_key, std::nullopt);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(ProfileStore, EligibilityFollowsTheCurrentSettings) {
    auto& map = controller.store.state.frequency_temp_benchmarks;
    // Goes around the recording call, so the answers below come from the map and the current
    // settings alone.
    const auto put = [&](const AutoTuneResult& r) {
        map.insert_or_assign(r.key(), FrequencyTempBenchmarkProfile::from_result(r));
    };
    put(result(432, 80.0, "accepted", 7.0, std::nullopt, 91.0));  // at emergency less one
    put(result(436, 80.0, "accepted", 6.5, 8.0));                 // at the error limit
    put(result(440, 80.0, "accepted", std::nullopt));
    EXPECT_EQ(best_key(), "436@80.0");
    // The limit moves from 91.0 to 91.5, so the 91.0 of profile 432 now passes and its 7.0 beats
    // 6.5. Eligibility is therefore judged at each lookup and not fixed when a profile is stored.
    settings.emergency_temperature = 92.5;
    EXPECT_EQ(best_key(), "432@80.0");
    map = {};
    // Three equal hashrates: 432 loses through its error of 1.0, and 436 comes before 440.
    put(result(432, 80.0, "accepted", 6.5, 1.0));
    put(result(436, 80.0, "accepted", 6.5));
    put(result(440, 80.0, "accepted", 6.5));
    EXPECT_EQ(best_key(), "436@80.0");  // absent error counts as 0.0; the earlier of a tie wins
}

TEST_F(ProfileStore, ConfidenceScores) {
    struct Case {
        const char* name;
        bool verified;
        std::optional<std::string> expected_table;
        double duration;
        int samples;
        std::optional<double> error, tmax;
        int sample_minutes;
        double max_error;
        const char* text;
    };
    // Rows are meant to be read in pairs. "Unverified" and "expected table only" differ in the
    // expected table alone, which is worth 10 points (42 and 52), while an empty table earns none.
    // "Verified" and "negative error" differ in the error alone, and the huge negative value stops
    // at 100. A zero error limit must not upset the division of an error by its limit.
    const Case cases[] = {
        {"verified", true, "432", 300, 15, 2.0, 86.0, 5, 8.0, "89/100 High"},
        {"unverified", false, std::nullopt, 300, 15, 4.0, std::nullopt, 5, 8.0, "42/100 Low"},
        {"expected table only", false, "432", 300, 15, 4.0, std::nullopt, 5, 8.0, "52/100 Low"},
        {"empty expected table", false, "", 300, 15, 4.0, std::nullopt, 5, 8.0, "42/100 Low"},
        {"zero error limit", true, "432", 300, 15, 0.0, 84.0, 5, 0.0, "100/100 High"},
        {"no error", true, "432", 150, 15, std::nullopt, 84.0, 5, 8.0, "72/100 Medium"},
        {"one minute of samples", true, "432", 60, 3, std::nullopt, 84.0, 1, 8.0, "85/100 High"},
        {"halves to even", false, std::nullopt, 60, 3, 9.0, 95.0, 5, 10.0, "19/100 Low"},
        {"negative error", true, "432", 300, 15, -1e300, 86.0, 5, 8.0, "100/100 High"},
    };
    for (const auto& c : cases) {
        AutoTuneResult r = result(432, 80.0, "accepted", 6.0, c.error, c.tmax);
        r.profile_verified = c.verified;
        r.expected_frequency_profile = c.expected_table;
        r.duration_seconds = c.duration;
        r.samples = c.samples;
        settings.autotune_sample_minutes = c.sample_minutes;
        settings.max_benchmark_error_percent = c.max_error;
        // A profile at 95.0 would not be eligible under an emergency temperature of 92, and the
        // text would be "No verified profile" instead of a score. With 100 the line lies at 99, so
        // the row reaches the scoring.
        settings.emergency_temperature = c.tmax && *c.tmax > 92.0 ? 100.0 : 92.0;
        auto& map = controller.store.state.frequency_temp_benchmarks;
        // Emptied for each row, so the profile just built is the one that gets scored.
        map = {};
        map.insert_or_assign(r.key(), FrequencyTempBenchmarkProfile::from_result(r));
        EXPECT_EQ(controller.format_autotune_confidence(settings), c.text) << c.name;
    }
}

// The two halves show the rounding: 78.25 prints as 78.2 and 63.5 as 64, both going to the even
// digit.
TEST_F(ProfileStore, SummaryOfTheBestProfile) {
    AutoTuneResult r = result(432, 80.0, "accepted", 6.1204, 1.5);
    r.avg_chip_temp_avg = 78.25;
    r.avg_fan_percent = 63.5;
    controller.record_frequency_temp_benchmark(r, settings);
    EXPECT_EQ(controller.format_best_frequency_benchmark(settings),
              "432 MHz @ 80 C: 6.120 TH/s, DH 1.50%, avg 78.2 C, fan 64%");
}

using test::CapturedLog;

TEST_F(ProfileStore, UnwritableFileIsLoggedOncePerRunAndTheProfileKept) {
    // A plain file stands where the parent folder should be, so the folder cannot be made and each
    // save fails.
    test::write_text(dir / "blocked", "a file where the folder should be");
    AdaptiveFanController blocked(dir / "blocked" / "learning.json", clock);
    auto log = std::make_shared<CapturedLog>();
    get_logger().add_handler(log);
    blocked.record_frequency_temp_benchmark(result(432, 80.0, "accepted"), settings);
    blocked.record_frequency_temp_benchmark(result(436, 80.0, "accepted"), settings);
    // Taken off the shared logger before the checks, because a failing ASSERT leaves the test at
    // once and would skip the removal.
    get_logger().remove_handler(log);
    // A failed save does not undo the recording: both profiles stay in memory.
    EXPECT_EQ(blocked.store.state.frequency_temp_benchmarks.size(), 2u);
    const auto records = log->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_EQ(records[0].category, "warning");
    EXPECT_EQ(records[0].message, "could not save learning.json: Not a directory");
}

}  // namespace
}  // namespace quillmont
