/*
 * Converts a loaded settings record into the starting values of the settings form. Switches and
 * sliders take their setting as it is, while menus and text entries get a text, mostly from shared
 * formatters, so that they start on a readable choice with its unit. The conversion goes one way:
 * nothing here reads the form or writes to the settings.
 */
#include "desktop/form_vars.hpp"

#include <cmath>
#include <string>

#include "common/numbers.hpp"
#include "config.hpp"
#include "desktop/formatters.hpp"
#include "presets.hpp"
#include "settings.hpp"

namespace quillmont::desktop {

namespace {

// Seeding the form contacts no miner, so the status pill starts with this text until something
// else is set.
constexpr const char* INITIAL_STATUS = "Disconnected";

// Rounds to a whole number first, since std::to_string on a double would print six decimals. In
// the default rounding mode a half goes to the even neighbour: 750.5 gives "750 W" and 751.5 gives
// "752 W". The value must be finite and fit a long long, or the cast is undefined.
std::string watts_text(double watts) { return std::to_string(static_cast<long long>(std::nearbyint(watts))) + " W"; }

}  // namespace

// Members are initialised in the order the header declares them, whatever the order here. Each
// initialiser reads only `s` or a constant, never another member, and that has to stay so for the
// order not to matter. The target temperature seeds both its entry and its slider, so the two
// start in agreement.
FormVars::FormVars(const AppSettings& s)
    : target_var(format_temperature_entry(s.target_temperature)),
      target_slider_var(s.target_temperature),
      deadband_var(temperature_choice(s.deadband)),
      polling_var(seconds_choice(s.polling_interval)),
      fan_step_var(percent_choice(s.fan_step)),
      minimum_fan_var(s.minimum_fan),
      maximum_fan_var(s.maximum_fan),
      emergency_temp_var(format_real(s.emergency_temperature)),
      emergency_fan_var(s.emergency_fan),
      critical_temp_var(format_real(s.critical_shutdown_warning)),
      adaptive_var(s.adaptive_learning_enabled),
      benchmark_var(s.benchmark_learning_enabled),
      live_hashrate_tuning_var(s.live_hashrate_tuning_enabled),
      use_benchmark_target_var(s.use_benchmark_target),
      benchmark_window_var(minutes_choice(s.benchmark_window_minutes)),
      startup_guard_var(s.startup_guard_enabled),
      startup_fan_var(s.startup_fan),
      startup_guard_minutes_var(minutes_choice(s.startup_guard_minutes)),
      hashrate_ready_var(format_real(s.hashrate_ready_ths)),
      max_error_var(format_real(s.max_benchmark_error_percent)),
      experimental_frequency_var(s.experimental_frequency_enabled),
      frequency_base_var(frequency_choice(s.frequency_base_mhz)),
      stock_frequency_base_var(frequency_choice(s.stock_frequency_base_mhz)),
      hashrate_priority_var(s.hashrate_priority_enabled),
      core_voltage_enabled_var(s.core_voltage_enabled),
      core_voltage_var(std::to_string(s.core_voltage_mv) + " mV"),
      adaptive_power_guard_var(s.adaptive_power_guard_enabled),
      psu_power_budget_var(watts_text(s.psu_power_budget_watts)),
      per_chip_balancer_var(s.per_chip_balancer_enabled),
      per_chip_step_var(per_chip_step_choice(s.per_chip_frequency_step_mhz)),
      per_chip_max_frequency_var(per_chip_max_frequency_choice(s.per_chip_max_frequency_mhz)),
      use_autotune_profile_var(s.use_autotune_profile),
      autotune_apply_best_var(s.autotune_apply_best_on_finish),
      autotune_frequency_candidates_var(csv_choice(s.autotune_frequency_candidates, AUTOTUNE_SWEEP_CHOICES)),
      autotune_temperature_targets_var(csv_choice(s.autotune_temperature_targets, TEMPERATURE_TARGET_CHOICES)),
      autotune_settle_var(minutes_choice(s.autotune_settle_minutes)),
      autotune_sample_var(minutes_choice(s.autotune_sample_minutes)),
      autotune_stable_var(minutes_choice(s.autotune_stable_minutes)),
      safety_watchdog_var(s.safety_watchdog_enabled),
      watchdog_missed_polls_var(std::to_string(s.watchdog_missed_polls_limit)),
      watchdog_command_failures_var(std::to_string(s.watchdog_command_failures_limit)),
      watchdog_restore_auto_var(s.watchdog_restore_auto_on_failure),
      dry_run_var(s.dry_run),
      header_title_var(APP_NAME),
      status_var(INITIAL_STATUS) {}

}  // namespace quillmont::desktop
