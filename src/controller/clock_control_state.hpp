#pragma once
// What the clock paths of a control service remember having applied to the miner (base
// clock, power-guard cap, per-chip clocks), and the rule that decides when a settings update
// makes them apply the clock settings afresh. Service-thread state; nothing here locks.

#include <map>
#include <optional>
#include <string>

#include "common/clock.hpp"

namespace quillmont {

struct AppSettings;

struct ClockControlState {
    bool frequency_override_applied = false;
    std::optional<int> applied_frequency_base_mhz;
    std::optional<int> power_guard_frequency_cap_mhz;
    std::optional<MonoTime> last_power_guard_at;  // empty: never
    std::string last_power_guard_reason;
    std::map<int, int> last_chip_frequency_targets;  // chip index to the clock last sent, MHz
    std::optional<MonoTime> last_chip_balance_at;    // empty: never

    // Forgets what was applied, so the next poll applies the clock settings again. The
    // cool-down times stay: a settings change must not let the guards act sooner.
    void forget_applied();
    // A new connection applies the clock override afresh and carries no power-guard cap
    // over; the per-chip clocks last sent stay, as the chips still run them.
    void forget_for_new_connection();

    bool operator==(const ClockControlState&) const = default;
};

// Whether moving from `previous` to `next` settings makes the clock state start afresh:
// only when `next` wants clock control at all, and clock control was off before or one of
// the settings the clock paths apply has changed.
bool clock_settings_reset_wanted(const AppSettings& previous, const AppSettings& next);

}  // namespace quillmont
