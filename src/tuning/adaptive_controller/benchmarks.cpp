/*
 * Learns which chip temperature gives the best hashrate by collecting readings in buckets one
 * degree wide. Each accepted reading updates a bucket's time-weighted averages and its faster live
 * values; the live tuning setting decides which of the two are judged, and how much data a bucket
 * needs. The selection then picks a winner among the eligible buckets, and the update stores it
 * together with its hashrate. That stored temperature feeds back into the next live selection,
 * where it steadies the choice, and the stored hashrate appears in the status text.
 */
#include "tuning/adaptive_controller/benchmarks.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "foundation/settings.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/adaptive_controller/learning_math.hpp"

namespace quillmont {

namespace {

constexpr double EMERGENCY_MARGIN_C = 2.0;
constexpr double LIVE_TREND_LIMIT = 1.25;
constexpr double SHORTEST_SAMPLE_SECONDS = 1.0;
constexpr double NEAR_BEST_FACTOR = 0.995;
constexpr double KEEP_PREVIOUS_FACTOR = 0.997;
constexpr double MISSING_FAN = 100.0;

bool live_mode(const AppSettings& settings) { return settings.live_hashrate_tuning_enabled; }
// No settings means live values: the score of a bucket relies on this by passing null.
bool live_values_apply(const AppSettings* settings) { return settings == nullptr || live_mode(*settings); }

// Zero is treated like a missing value, so a live hashrate of 0 falls back to the average instead
// of hiding it.
bool usable(const std::optional<double>& v) { return v && *v != 0.0; }
// "a or b": the first that is present and not zero, else the last as it is.
std::optional<double> either(const std::optional<double>& a, const std::optional<double>& b) {
    return usable(a) ? a : b;
}
double either(const std::optional<double>& a, double fallback) { return usable(a) ? *a : fallback; }

}  // namespace

double _profile_hashrate(const TempBenchmarkProfile& p, const AppSettings* settings) {
    if (live_values_apply(settings)) return either(either(p.live_hashrate_ths, p.avg_hashrate_ths), 0.0);
    return either(p.avg_hashrate_ths, 0.0);
}

std::optional<double> _profile_hash_error(const TempBenchmarkProfile& p, const AppSettings* settings) {
    if (live_values_apply(settings)) return either(p.live_hash_error_percent, p.avg_hash_error_percent);
    return p.avg_hash_error_percent;
}

std::optional<double> _profile_tmax(const TempBenchmarkProfile& p, const AppSettings* settings) {
    if (live_values_apply(settings)) return either(p.live_tmax, p.avg_tmax);
    return p.avg_tmax;
}

bool _hashrate_ready(const MinerStats& stats, const AppSettings& settings) {
    // A threshold of zero or less turns the check off. A missing hashrate passes too, so code that
    // needs the number must test for it separately, as the benchmark update does.
    if (settings.hashrate_ready_ths <= 0 || !stats.hashrate_ths) return true;
    return *stats.hashrate_ths >= settings.hashrate_ready_ths;
}

bool _hash_error_too_high(const MinerStats& stats, const AppSettings& settings) {
    // A missing error rate is not held against the reading, and one exactly at the limit is
    // accepted, matching the eligibility test for buckets.
    return stats.hash_error_percent && *stats.hash_error_percent > settings.max_benchmark_error_percent;
}

double _minimum_benchmark_duration(const AppSettings& settings) {
    // Live mode asks for about two polls of data: polling every 10 s needs 20 s, while polling
    // every 2 s is raised to the floor of 5 s.
    if (live_mode(settings)) return std::max(5.0, 2.0 * settings.polling_interval);
    return settings.benchmark_window_minutes * 60.0;
}

int _minimum_benchmark_samples(const AppSettings& settings) { return live_mode(settings) ? 2 : 3; }

// Compared element by element, so error and fan matter only between equal hashrates. Both are
// negated because lower is better. A missing error counts as 0, the best value, and a missing fan
// as 100.
std::array<double, 3> _temperature_profile_score(const TempBenchmarkProfile& p) {
    return {_profile_hashrate(p, nullptr), -either(_profile_hash_error(p, nullptr), 0.0),
            -either(either(p.live_fan_percent, p.avg_fan_percent), MISSING_FAN)};
}

void TempBenchmarkProfile::update(const MinerStats& stats, int fan_percent, double elapsed_seconds,
                                  const Clock& clock) {
    const double weight = std::max(SHORTEST_SAMPLE_SECONDS, elapsed_seconds);
    // The weight of the history must be taken before the duration grows, or the new sample would
    // also count as part of its own past.
    const double old_duration = duration_seconds;
    samples = count_up(samples);
    duration_seconds = old_duration + weight;
    updated_at = _utc_now_text(clock);
    const double fan = static_cast<double>(fan_percent);
    avg_hashrate_ths = weighted_average(avg_hashrate_ths, stats.hashrate_ths, old_duration, weight);
    avg_hash_error_percent = weighted_average(avg_hash_error_percent, stats.hash_error_percent, old_duration, weight);
    avg_tmax = weighted_average(avg_tmax, stats.chip_temp_max, old_duration, weight);
    avg_fan_percent = weighted_average(avg_fan_percent, fan, old_duration, weight);
    // The first samples of a bucket move the live values fast, later ones more gently.
    const double alpha = live_samples < 3 ? 0.5 : 0.28;
    // Counted after alpha was chosen, so the first three samples use 0.5 and the fourth is the
    // first to use 0.28.
    live_samples = count_up(live_samples);
    // An absent reading leaves the live value as it was rather than pulling it toward zero.
    if (stats.hashrate_ths) live_hashrate_ths = _ema(live_hashrate_ths, *stats.hashrate_ths, alpha);
    if (stats.hash_error_percent)
        live_hash_error_percent = _ema(live_hash_error_percent, *stats.hash_error_percent, alpha);
    live_tmax = _ema(live_tmax, stats.chip_temp_max, alpha);
    live_fan_percent = _ema(live_fan_percent, fan, alpha);
}

// Filters one reading, credits it to its temperature bucket and refreshes the stored best. The fan
// percentage and stability come from the caller; stability matters only outside live mode, the
// trend only within it.
void AdaptiveFanController::_update_temperature_benchmark(const MinerStats& stats, const AppSettings& settings,
                                                          const MinerStats* previous, int current_fan, bool stable,
                                                          double trend) {
    // The earlier reading is required because the sample's weight is the time between the two.
    // Near the emergency limit nothing is learned: with a limit of 75, a maximum of 73 or more is
    // refused.
    if (!settings.benchmark_learning_enabled || previous == nullptr || !stats.hashrate_ths ||
        !_hashrate_ready(stats, settings) || _hash_error_too_high(stats, settings) ||
        stats.chip_temp_max >= settings.emergency_temperature - EMERGENCY_MARGIN_C)
        return;
    if (!live_mode(settings) && !stable) return;
    if (live_mode(settings) && std::abs(trend) > LIVE_TREND_LIMIT) return;
    double elapsed = std::chrono::duration<double>(stats.timestamp - previous->timestamp).count();
    // Equal timestamps or a clock set back give no time to credit, so the reading is dropped.
    if (elapsed <= 0) return;
    // After a gap between polls a sample stands for at most two polling intervals.
    elapsed = std::min(elapsed, 2.0 * settings.polling_interval);
    // Halves go to the even degree: 64.5 lands in bucket 64 and 65.5 in bucket 66.
    const int bucket = clamp_to_int(round_half_even(stats.chip_temp_avg));
    TempBenchmarkProfile& profile = store.state.temp_benchmarks.find_or_insert(bucket, [bucket] {
        TempBenchmarkProfile created;
        created.temp_bucket = bucket;
        return created;
    });
    profile.update(stats, current_fan, elapsed, *clock_);
    // Chosen after the update, so this sample already counts, and before the assignments below,
    // because the selection reads the stored temperature as the previous choice. When no bucket
    // qualifies, the stored values stay.
    const TempBenchmarkProfile* best = _best_benchmark_profile(settings);
    if (best && _profile_hashrate(*best, &settings) > 0) {
        store.state.benchmark_best_temperature = static_cast<double>(best->temp_bucket);
        store.state.benchmark_best_hashrate_ths = _profile_hashrate(*best, &settings);
    }
}

// Outside live mode the coolest of the nearly fastest buckets wins; in live mode the highest score
// wins unless the stored choice is close enough to stay.
const TempBenchmarkProfile* AdaptiveFanController::_best_benchmark_profile(const AppSettings& settings) const {
    const double minimum_duration = _minimum_benchmark_duration(settings);
    const int minimum_samples = _minimum_benchmark_samples(settings);
    const double hot_limit = settings.emergency_temperature - EMERGENCY_MARGIN_C;
    // Read at every decision: the buckets are walked again rather than listed.
    const auto eligible = [&](const TempBenchmarkProfile& p) {
        const auto tmax = _profile_tmax(p, &settings);
        const auto error = _profile_hash_error(p, &settings);
        // Duration, sample count and a positive hashrate are required, while an unknown maximum
        // temperature or error rate does not exclude a bucket.
        return p.duration_seconds >= minimum_duration && p.samples >= minimum_samples &&
               _profile_hashrate(p, &settings) > 0 && (!tmax || *tmax < hot_limit) &&
               (!error || *error <= settings.max_benchmark_error_percent);
    };
    const auto& buckets = store.state.temp_benchmarks;

    if (!live_mode(settings)) {
        // The coolest bucket that is practically as fast as the fastest one.
        double best_hashrate = 0.0;
        // The peak must be known before the second walk can tell which buckets are close to it. If
        // the fastest reaches 1.000 TH/s, a bucket at 0.996 qualifies and wins when cooler, while
        // one at 0.994 is out.
        for (const auto& [bucket, p] : buckets)
            if (eligible(p)) best_hashrate = std::max(best_hashrate, either(p.avg_hashrate_ths, 0.0));
        // None eligible: none chosen.
        const TempBenchmarkProfile* chosen = nullptr;
        for (const auto& [bucket, p] : buckets) {
            if (!eligible(p) || either(p.avg_hashrate_ths, 0.0) < best_hashrate * NEAR_BEST_FACTOR) continue;
            if (chosen == nullptr || std::pair(p.temp_bucket, either(p.avg_fan_percent, MISSING_FAN)) <
                                         std::pair(chosen->temp_bucket, either(chosen->avg_fan_percent, MISSING_FAN)))
                chosen = &p;
        }
        return chosen;
    }

    const TempBenchmarkProfile* best = nullptr;
    // The strict comparison keeps the bucket met first when two scores are equal.
    for (const auto& [bucket, p] : buckets)
        if (eligible(p) && (best == nullptr || _temperature_profile_score(p) > _temperature_profile_score(*best)))
            best = &p;
    if (best == nullptr) return nullptr;
    const auto previous_best = store.state.benchmark_best_temperature;
    if (!previous_best) return best;
    // The stored choice stays while it is within 0.3 % of the winner, so that two
    // neighbouring buckets do not take turns on noise.
    const auto previous_bucket = round_half_even(*previous_best);
    for (const auto& [bucket, p] : buckets) {
        // A stored choice that is no longer eligible matches nothing here, and the winner replaces
        // it.
        if (!eligible(p) || p.temp_bucket != previous_bucket) continue;
        // Against a winner at 1.000 TH/s, a stored choice at 0.998 stays and one at 0.996 gives
        // way.
        if (_profile_hashrate(p, &settings) >= _profile_hashrate(*best, &settings) * KEEP_PREVIOUS_FACTOR) return &p;
        break;
    }
    return best;
}

std::optional<double> AdaptiveFanController::_best_benchmark_temperature(const AppSettings& settings) const {
    const TempBenchmarkProfile* best = _best_benchmark_profile(settings);
    if (!best) return std::nullopt;
    return static_cast<double>(best->temp_bucket);
}

// The first condition that fits names the status: a hashrate still too low hides even a known
// best, and progress is shown only while no bucket qualifies.
std::string AdaptiveFanController::_benchmark_status(const AppSettings& settings, std::optional<double> best_benchmark,
                                                     const MinerStats& stats, bool hashrate_ready) const {
    if (!hashrate_ready && stats.hashrate_ths)
        return fmt::format("Waiting for hashrate ({:.3f}/{:.3f} TH/s)", *stats.hashrate_ths,
                           settings.hashrate_ready_ths);
    if (best_benchmark) {
        const std::string prefix = live_mode(settings) ? "Live " : "";
        if (const auto hashrate = store.state.benchmark_best_hashrate_ths)
            return fmt::format("{}Best {:.0f} C @ {:.3f} TH/s", prefix, *best_benchmark, *hashrate);
        return fmt::format("{}Best {:.0f} C", prefix, *best_benchmark);
    }
    const auto& buckets = store.state.temp_benchmarks;
    if (buckets.empty()) return "Collecting benchmark data";
    // The bucket with the most collected time stands for the progress; the empty case returned
    // above, so one is found. With 900 s in bucket 61 and a 30-minute window the text reads
    // "Benchmarking 61 C (15.0/30 min)".
    const TempBenchmarkProfile* strongest = nullptr;
    for (const auto& [bucket, p] : buckets)
        if (strongest == nullptr || p.duration_seconds > strongest->duration_seconds) strongest = &p;
    return fmt::format("Benchmarking {} C ({:.1f}/{} min)", strongest->temp_bucket, strongest->duration_seconds / 60.0,
                       settings.benchmark_window_minutes);
}

}  // namespace quillmont
