#include "controller/clock_control_state.hpp"

#include <chrono>
#include <tuple>

#include "foundation/settings.hpp"

namespace quillmont {

namespace {

// The settings whose change the clock paths must act on. Power-guard step and stock clock
// are left out on purpose: they shape later steps and the restore, not what is applied now.
auto applied_clock_settings(const AppSettings& s) {
    return std::tie(s.use_autotune_profile, s.frequency_base_mhz, s.hashrate_priority_enabled, s.core_voltage_enabled,
                    s.core_voltage_mv, s.adaptive_power_guard_enabled, s.psu_power_budget_watts,
                    s.power_guard_min_frequency_mhz, s.per_chip_balancer_enabled, s.per_chip_frequency_step_mhz,
                    s.per_chip_max_frequency_mhz);
}

}  // namespace

void ClockControlState::forget_applied() {
    forget_for_new_connection();
    last_chip_frequency_targets.clear();
}

void ClockControlState::forget_for_new_connection() {
    frequency_override_applied = false;
    applied_frequency_base_mhz.reset();
    power_guard_frequency_cap_mhz.reset();
    last_power_guard_reason.clear();
}

bool clock_settings_reset_wanted(const AppSettings& previous, const AppSettings& next) {
    const bool wanted = next.experimental_frequency_enabled || next.use_autotune_profile;
    if (!wanted) return false;
    return !previous.experimental_frequency_enabled || applied_clock_settings(previous) != applied_clock_settings(next);
}

}  // namespace quillmont
