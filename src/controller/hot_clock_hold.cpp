/*
 * Tells the clock paths whether a clock must wait because the chips are too hot. Readings come in
 * through note_reading, which keeps the newest temperature and table clock; base_in_force picks
 * the clock to compare against, and hold applies the rule of withholds and logs. Until a first
 * reading has been noted nothing is held back, so readings have to be fed in before the answers
 * mean anything.
 */
#include "controller/hot_clock_hold.hpp"

#include <fmt/format.h>

#include "api/records.hpp"
#include "controller/clock_control_state.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "tuning/autotune/autotune.hpp"
#include "tuning/temperature_thresholds.hpp"

namespace quillmont {

HotClockHold::HotClockHold() : logger_(get_logger()) {}

void HotClockHold::note_reading(const MinerStats& stats, const AppSettings& settings) {
    latest_tmax_ = stats.chip_temp_max;
    latest_table_base_mhz_ = frequency_profile_base_mhz(stats.frequency_profile);
    // Only a cooler reading empties the set, so a later hot run warns afresh.
    if (!tmax_reaches_emergency(stats.chip_temp_max, settings)) reported_.clear();
}

std::optional<int> HotClockHold::base_in_force(const ClockControlState& state) const {
    // The service's own record first: the miner took that clock, and the clock paths go on
    // from it. After a reconnection it is forgotten, and the miner's table tells what it runs.
    if (state.applied_frequency_base_mhz) return state.applied_frequency_base_mhz;
    return latest_table_base_mhz_;
}

bool HotClockHold::withholds(int mhz, std::optional<int> in_force, const AppSettings& settings) const {
    if (!latest_tmax_ || !tmax_reaches_emergency(*latest_tmax_, settings)) return false;
    // With 500 MHz in force, 500 and 490 go out while 501 is held.
    return !in_force || mhz > *in_force;
}

bool HotClockHold::hold(const MinerWrite& write, std::optional<int> in_force, const AppSettings& settings,
                        std::string_view sender) {
    if (!withholds(static_cast<int>(write.value), in_force, settings)) return false;
    // The insert succeeds only for a write not yet in the set, so repeats are still held but stay
    // silent.
    if (reported_.insert(write).second)
        logger_.warning(Category{CATEGORY_WARNING}, "%s", clock_held_text(sender, static_cast<int>(write.value)));
    return true;
}

void HotClockHold::forget(const std::vector<MinerWrite>& writes) {
    for (const MinerWrite& write : writes) reported_.erase(write);
}

std::string clock_held_text(std::string_view sender, int mhz) {
    return fmt::format("{} did not send {} MHz: the chips are at the emergency temperature", sender, mhz);
}

}  // namespace quillmont
