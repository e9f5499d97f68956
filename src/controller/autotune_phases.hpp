#pragma once
// The rules of an autotune point's settle and sample phases that need no miner: when a
// reading counts as stable, how long a stable run has lasted, when sampling gives up on the
// hash-error rate, and the texts the phases end with. Pure functions and one small value
// type, used on the control service's thread.

#include <cstddef>
#include <optional>

#include "common/clock.hpp"

namespace quillmont {

struct AppSettings;
struct AutoTunePoint;
struct ControllerDecision;
struct MinerStats;

inline constexpr const char* AUTOTUNE_SETTLING = "settling";
inline constexpr const char* AUTOTUNE_SAMPLING = "sampling";
inline constexpr const char* SETTLE_PROFILE_CHANGED = "frequency profile changed during settle";
inline constexpr const char* SAMPLE_PROFILE_CHANGED_LOG = "autotune sample stopped because SF0 changed";
inline constexpr const char* SAMPLE_EMERGENCY_LOG = "autotune sample stopped by emergency temperature";

// |trend| up to this counts as not moving.
inline constexpr double AUTOTUNE_STABLE_TREND_C_PER_MINUTE = 0.6;
// A fan at its floor below the target counts as stable up to this rising trend.
inline constexpr double AUTOTUNE_FLOOR_TREND_C_PER_MINUTE = 0.3;
// Sampling judges the hash-error rate only once this many readings are collected.
inline constexpr std::size_t AUTOTUNE_MIN_SAMPLES_FOR_ERROR_LIMIT = 6;

// Whether the point holds its target: hashrate ready, and either in the band around the
// target and not moving fast, or a fan at its floor that cannot bring cool chips closer.
bool autotune_point_is_stable(const MinerStats& stats, const ControllerDecision& decision, const AutoTunePoint& point,
                              const AppSettings& settings);

// The current run of stable readings of a settle phase. A failed reading is no reading:
// it neither extends nor breaks the run.
class StableRun {
public:
    // One reading at `now`; the seconds the run has lasted when it is stable, else empty
    // (and the run starts over).
    std::optional<double> observe(bool stable, MonoTime now);

private:
    std::optional<MonoTime> stable_since_;
};

// Whether sampling ends on this reading's hash-error rate, with `collected` readings so
// far (this one included when it was collected). An error equal to the limit goes on.
bool autotune_hash_error_exceeded(const MinerStats& stats, std::size_t collected, const AppSettings& settings);

}  // namespace quillmont
