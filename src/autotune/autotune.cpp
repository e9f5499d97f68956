/*
 * Stateless helpers that build a text key, a UTC timestamp and a mean that is absent for no
 * values.
 */
#include "autotune/autotune.hpp"

#include <fmt/format.h>

#include "common/clock.hpp"

namespace quillmont {

std::string autotune_key(int base_mhz, double target_temperature) {
    return fmt::format("{}@{:.1f}", base_mhz, target_temperature);
}

std::string utc_now_text(const Clock& clock) { return format_tm(utc_tm(clock.now()), "%Y-%m-%dT%H:%M:%SZ"); }

std::optional<double> average(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0.0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

}  // namespace quillmont
