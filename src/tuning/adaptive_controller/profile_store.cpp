// The autotune profile store of AdaptiveFanController: every finished autotune point kept
// as a FrequencyTempBenchmarkProfile, the best one under the current settings, its
// one-line summary and how far it can be trusted.

#include <algorithm>
#include <cstdint>
#include <tuple>

#include <fmt/format.h>

#include "common/numbers.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

namespace {

constexpr double THERMAL_ELIGIBILITY_MARGIN_C = 1.0;

auto ranking_key(const FrequencyTempBenchmarkProfile& p) {
    return std::make_tuple(AdaptiveFanController::_frequency_profile_hashrate_score(p),
                           -p.avg_hash_error_percent.value_or(0.0), -p.avg_chip_temp_max.value_or(0.0),
                           -p.target_temperature);
}

int rounded(double value) { return clamp_to_int(round_half_even(value)); }

}  // namespace

// Both sides are an AutoTuneOutcome: the shared part is copied whole, field by field by name.
FrequencyTempBenchmarkProfile FrequencyTempBenchmarkProfile::from_result(const AutoTuneResult& result) {
    FrequencyTempBenchmarkProfile profile;
    static_cast<AutoTuneOutcome&>(profile) = result;
    return profile;
}

AutoTuneResult FrequencyTempBenchmarkProfile::to_result() const {
    AutoTuneResult result;
    static_cast<AutoTuneOutcome&>(result) = *this;
    return result;
}

void AdaptiveFanController::record_frequency_temp_benchmark(const AutoTuneResult& result, const AppSettings& settings) {
    const auto profile = FrequencyTempBenchmarkProfile::from_result(result);
    store.mark_changed();
    // A new run of a point replaces the old one in its place, whatever its verdict, except
    // that a point cut short by the emergency temperature measured nothing: an accepted
    // profile of the same point stays.
    const FrequencyTempBenchmarkProfile* stored = store.state.frequency_temp_benchmarks.find(profile.key());
    const bool keep_stored = stored && stored->status == AUTOTUNE_ACCEPTED && rejected_for_emergency(result);
    if (!keep_stored) store.state.frequency_temp_benchmarks.insert_or_assign(profile.key(), profile);
    if (const FrequencyTempBenchmarkProfile* best = _best_frequency_profile(settings)) {
        store.state.best_autotune_key = best->key();
        store.state.best_frequency_base_mhz = best->base_mhz;
        store.state.best_frequency_temperature = best->target_temperature;
        store.state.best_frequency_hashrate_ths = best->avg_hashrate_ths;
    }
    // The sweep relies on the point being on disk when this returns.
    write_learning(LearningWrite::now);
}

std::optional<FrequencyTempBenchmarkProfile> AdaptiveFanController::best_frequency_benchmark_profile(
    const AppSettings& settings) const {
    const FrequencyTempBenchmarkProfile* best = _best_frequency_profile(settings);
    if (best == nullptr) return std::nullopt;
    return *best;
}

const FrequencyTempBenchmarkProfile* AdaptiveFanController::_best_frequency_profile(const AppSettings& settings) const {
    const FrequencyTempBenchmarkProfile* best = nullptr;
    const double hot_limit = settings.emergency_temperature - THERMAL_ELIGIBILITY_MARGIN_C;
    for (const auto& [key, p] : store.state.frequency_temp_benchmarks) {
        if (p.status != AUTOTUNE_ACCEPTED || !p.avg_hashrate_ths) continue;
        if (p.avg_hash_error_percent && *p.avg_hash_error_percent > settings.max_benchmark_error_percent) continue;
        if (p.avg_chip_temp_max && *p.avg_chip_temp_max >= hot_limit) continue;
        if (best == nullptr || ranking_key(p) > ranking_key(*best)) best = &p;
    }
    return best;
}

double AdaptiveFanController::_frequency_profile_hashrate_score(const FrequencyTempBenchmarkProfile& p) {
    return autotune_hashrate_score(p.median_hashrate_ths, p.avg_hashrate_ths);
}

std::optional<std::string> AdaptiveFanController::format_best_frequency_benchmark(const AppSettings& settings) const {
    return _format_best_frequency_benchmark(_best_frequency_profile(settings));
}

std::optional<std::string> AdaptiveFanController::_format_best_frequency_benchmark(
    const FrequencyTempBenchmarkProfile* best) {
    if (best == nullptr) return std::nullopt;
    return format_result_summary(*best);
}

std::string AdaptiveFanController::format_autotune_confidence(const AppSettings& settings) const {
    return _autotune_confidence(_best_frequency_profile(settings), settings);
}

std::string AdaptiveFanController::_autotune_confidence(const FrequencyTempBenchmarkProfile* best,
                                                        const AppSettings& settings) {
    if (best == nullptr) return "No verified profile";
    // Wide enough for four saturated terms: a stored profile with an absurd value (a
    // negative hash error) must not overflow the sum before the cap.
    std::int64_t score = 0;
    if (best->profile_verified)
        score += 30;
    else if (best->expected_frequency_profile && !best->expected_frequency_profile->empty())
        score += 10;

    const double required_seconds = std::max(60.0, settings.autotune_sample_minutes * 60.0);
    const double duration_ratio = std::min(1.0, best->duration_seconds / required_seconds);
    const double sample_ratio = std::min(1.0, best->samples / std::max(3.0, settings.autotune_sample_minutes * 3.0));
    score += rounded(25.0 * std::min(duration_ratio, sample_ratio));

    if (!best->avg_hash_error_percent) {
        score += 10;
    } else {
        const double limit = std::max(settings.max_benchmark_error_percent, 0.1);
        score += rounded(25.0 * std::max(0.0, 1.0 - *best->avg_hash_error_percent / limit));
    }

    if (!best->avg_chip_temp_max) {
        score += 5;
    } else {
        const double margin = settings.emergency_temperature - *best->avg_chip_temp_max;
        score += rounded(20.0 * std::min(1.0, std::max(0.0, margin / 8.0)));
    }

    const char* grade = score >= 80 ? "High" : score >= 55 ? "Medium" : "Low";
    return fmt::format("{}/100 {}", std::min<std::int64_t>(score, 100), grade);
}

}  // namespace quillmont
