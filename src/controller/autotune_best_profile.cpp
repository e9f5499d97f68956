/*
 * Turns a sweep's winning result into settings in steps: the result's key picks a profile, the
 * profile yields a small JSON patch, and model_copy lays that patch over the given settings.
 */
#include "controller/autotune_best_profile.hpp"

#include "foundation/settings.hpp"

namespace quillmont {

FrequencyTempBenchmarkProfile autotune_best_profile(const AutoTuneResult& best_result, const LearningState& state) {
    // The stored profile comes back by value, so the caller holds no pointer into the learning
    // data.
    if (const FrequencyTempBenchmarkProfile* stored = state.frequency_temp_benchmarks.find(best_result.key()))
        return *stored;
    return FrequencyTempBenchmarkProfile::from_result(best_result);
}

Json autotune_settings_patch(const FrequencyTempBenchmarkProfile& best) {
    Json patch = Json::object();
    patch["target_temperature"] = best.target_temperature;
    patch["frequency_base_mhz"] = best.base_mhz;
    patch["experimental_frequency_enabled"] = true;
    patch["use_autotune_profile"] = true;
    return patch;
}

AppSettings settings_with_autotune_profile(const AppSettings& settings, const FrequencyTempBenchmarkProfile& best) {
    return settings.model_copy(autotune_settings_patch(best));
}

}  // namespace quillmont
