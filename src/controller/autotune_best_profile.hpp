#pragma once
// The hand-over of a sweep's best result: the stored profile it stands for, and the four
// settings that make that profile the service's running configuration, which the service
// applies to its own settings copy and publishes as "settings_patch" for the window. Pure
// functions, any thread.

#include "common/json.hpp"
#include "tuning/adaptive_controller/learning_store.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

struct AppSettings;

// The learning data's profile under the result's key, or one built from the result when
// the data holds none.
FrequencyTempBenchmarkProfile autotune_best_profile(const AutoTuneResult& best_result, const LearningState& state);

// "target_temperature", "frequency_base_mhz", "experimental_frequency_enabled" and
// "use_autotune_profile", in this order.
Json autotune_settings_patch(const FrequencyTempBenchmarkProfile& best);

// `settings` with the patch applied and every other setting unchanged.
AppSettings settings_with_autotune_profile(const AppSettings& settings, const FrequencyTempBenchmarkProfile& best);

}  // namespace quillmont
