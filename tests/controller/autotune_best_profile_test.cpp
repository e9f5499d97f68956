/*
 * Checks which profile is offered after an autotune run and how it becomes settings. A profile
 * stored under the result's key is preferred, and otherwise one is built from the result itself.
 * That profile then yields either a four-key JSON patch or a changed copy of the settings.
 */
#include "controller/autotune_best_profile.hpp"

#include <gtest/gtest.h>

#include "foundation/settings.hpp"

namespace quillmont {
namespace {

AutoTuneResult result_for(int base, double target, double hashrate) {
    AutoTuneResult result;
    result.base_mhz = base;
    result.target_temperature = target;
    result.status = AUTOTUNE_ACCEPTED;
    result.reason = AUTOTUNE_PASSED;
    result.avg_hashrate_ths = hashrate;
    return result;
}

TEST(AutoTuneBestProfile, TheStoredProfileUnderTheKeyElseOneFromTheResult) {
    LearningState state;
    FrequencyTempBenchmarkProfile stored = FrequencyTempBenchmarkProfile::from_result(result_for(436, 83.0, 6.4));
    // The time stamp marks the stored profile, so it cannot be confused with one freshly built.
    stored.updated_at = "2026-12-18T10:00:00Z";
    state.frequency_temp_benchmarks.insert_or_assign(stored.key(), stored);

    // The hashrate is 6.3 here and 6.4 in the store, but clock and temperature agree, so the
    // stored profile is found.
    EXPECT_EQ(autotune_best_profile(result_for(436, 83.0, 6.3), state), stored);
    const AutoTuneResult other = result_for(440, 83.0, 6.5);
    EXPECT_EQ(autotune_best_profile(other, state), FrequencyTempBenchmarkProfile::from_result(other));
}

TEST(AutoTuneBestProfile, ThePatchHasFourKeysInOrderAndTheSettingsCopyChangesOnlyThose) {
    const FrequencyTempBenchmarkProfile best = FrequencyTempBenchmarkProfile::from_result(result_for(436, 82.5, 6.4));
    const Json patch = autotune_settings_patch(best);
    // Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(patch.dump(), R"({"target_temperature":82.5,"frequency_base_mhz":436,)"
                            R"("experimental_frequency_enabled":true,"use_autotune_profile":true})");

    AppSettings settings;
    // Values unrelated to autotune show that the copy carries them over.
    settings.miner_ip = "10.0.0.7";
    settings.polling_interval = 7;
    const AppSettings copy = settings_with_autotune_profile(settings, best);
    AppSettings expected = settings;
    expected.target_temperature = 82.5;
    expected.frequency_base_mhz = 436;
    expected.experimental_frequency_enabled = true;
    expected.use_autotune_profile = true;
    EXPECT_EQ(copy, expected);
}

}  // namespace
}  // namespace quillmont
