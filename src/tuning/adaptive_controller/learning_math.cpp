/*
 * Stateless arithmetic in which an absent optional means no data yet.
 */
#include "tuning/adaptive_controller/learning_math.hpp"

#include <algorithm>
#include <limits>

#include "common/clock.hpp"
#include "common/numbers.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

double _ema(std::optional<double> previous, double value, double alpha) {
    if (!previous) return value;
    // With the default alpha, an average of 60 and a new value of 70 give 61.8.
    return alpha * value + (1.0 - alpha) * *previous;
}

std::optional<double> weighted_average(std::optional<double> previous, std::optional<double> value,
                                       double previous_weight, double new_weight) {
    if (!value) return previous;
    // An old average that stands for no time carries no weight, so the new value replaces it.
    // Otherwise 10 over 30 s and 16 over 10 s give 11.5.
    if (!previous || previous_weight <= 0) return value;
    return (*previous * previous_weight + *value * new_weight) / (previous_weight + new_weight);
}

int _clamp(int value, int minimum, int maximum) { return std::max(minimum, std::min(maximum, value)); }

double _clamp_float(double value, double minimum, double maximum) {
    return std::max(minimum, std::min(maximum, value));
}

int round_to_step(double value, int step) {
    // With a step of 5, 47 becomes 45, 52.5 becomes 50 and 57.5 becomes 60, as 10.5 and 11.5 go to
    // the even multiples 10 and 12.
    if (step <= 1) return clamp_to_int(trunc_toward_zero(value));
    // Kept a real until the end, so that a huge value saturates instead of overflowing.
    const double multiple = round_half_even_real(value / static_cast<double>(step)) * step;
    return clamp_to_int(trunc_toward_zero(multiple));
}

int count_up(int count) { return count < std::numeric_limits<int>::max() ? count + 1 : count; }

// Learned data and autotune results carry the same stamp.
std::string _utc_now_text(const Clock& clock) { return utc_now_text(clock); }

}  // namespace quillmont
