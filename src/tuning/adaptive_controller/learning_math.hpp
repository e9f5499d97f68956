#pragma once
// The small numeric operations the adaptive controller's parts share: smoothing,
// weighted means, bounds, rounding to the fan grid and the UTC stamp of learned data.
// Pure functions (the stamp reads the clock it is given), safe from any thread.

#include <optional>
#include <string>

namespace quillmont {

class Clock;

inline constexpr double DEFAULT_EMA_ALPHA = 0.18;

// Exponential smoothing: `value` when there is no previous average yet.
double _ema(std::optional<double> previous, double value, double alpha = DEFAULT_EMA_ALPHA);

// Mean of an old average and a new sample weighted by the time each stands for.
std::optional<double> weighted_average(std::optional<double> previous, std::optional<double> value,
                                       double previous_weight, double new_weight);

// max(minimum, min(maximum, value)): `minimum` wins when the bounds are crossed.
int _clamp(int value, int minimum, int maximum);
double _clamp_float(double value, double minimum, double maximum);

// The nearest multiple of `step` (halves to the even multiple); a step of 1 or less only
// cuts toward zero.
int round_to_step(double value, int step);

// One more, stopping at the largest int: a count read back from the learning file is
// taken as stored and may already be there.
int count_up(int count);

// Now in UTC, whole seconds: 2025-03-04T05:06:07Z.
std::string _utc_now_text(const Clock& clock);

}  // namespace quillmont
