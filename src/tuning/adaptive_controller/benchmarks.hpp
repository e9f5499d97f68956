#pragma once
// Temperature benchmarks: the hashrate of the miner per whole degree of average chip
// temperature, judged either by duration-weighted averages or by fast moving "live"
// values, and the choice of the best temperature to run at. The functions here depend
// only on their arguments; the operations that change the learned buckets belong to
// AdaptiveFanController (benchmarks.cpp). Safe from any thread.

#include <array>
#include <optional>

#include "tuning/adaptive_controller/learning_store.hpp"

namespace quillmont {

struct AppSettings;
struct MinerStats;

// The bucket's hashrate, hash error and hottest-chip value. The live values apply when
// `settings` is null or live tuning is on; a live value of 0 counts as missing.
double _profile_hashrate(const TempBenchmarkProfile& profile, const AppSettings* settings);
std::optional<double> _profile_hash_error(const TempBenchmarkProfile& profile, const AppSettings* settings);
std::optional<double> _profile_tmax(const TempBenchmarkProfile& profile, const AppSettings* settings);

// An absent hashrate counts as ready.
bool _hashrate_ready(const MinerStats& stats, const AppSettings& settings);
bool _hash_error_too_high(const MinerStats& stats, const AppSettings& settings);

double _minimum_benchmark_duration(const AppSettings& settings);
int _minimum_benchmark_samples(const AppSettings& settings);

// Compared element by element, larger is better: hashrate, lower hash error, lower fan.
std::array<double, 3> _temperature_profile_score(const TempBenchmarkProfile& profile);

}  // namespace quillmont
