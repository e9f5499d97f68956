#pragma once
// The window's form variables: what the settings form's widgets, captions and status lines
// bind to, seeded once per window from the loaded settings. They belong to the window and
// outlive every rebuild of its widgets. UI thread only, as every window variable.

#include "desktop/var.hpp"

namespace quillmont {
struct AppSettings;
}

namespace quillmont::desktop {

struct FormVars {
    // Captions and status lines start empty: the window writes them once all exist.
    explicit FormVars(const AppSettings& settings);
    FormVars(const FormVars&) = delete;
    FormVars& operator=(const FormVars&) = delete;

    // The entry's text is what is saved; the slider only mirrors it.
    TextVar target_var;
    DoubleVar target_slider_var;
    TextVar target_label_var;

    // Fan control, learning, start-up guard, clock, power, autotune and watchdog, in the
    // order of the settings record.
    TextVar deadband_var;
    TextVar polling_var;
    TextVar fan_step_var;
    DoubleVar minimum_fan_var;
    DoubleVar maximum_fan_var;
    TextVar emergency_temp_var;
    DoubleVar emergency_fan_var;
    TextVar critical_temp_var;
    BoolVar adaptive_var;
    BoolVar benchmark_var;
    BoolVar live_hashrate_tuning_var;
    BoolVar use_benchmark_target_var;
    TextVar benchmark_window_var;
    BoolVar startup_guard_var;
    DoubleVar startup_fan_var;
    TextVar startup_guard_minutes_var;
    TextVar hashrate_ready_var;
    TextVar max_error_var;
    BoolVar experimental_frequency_var;
    TextVar frequency_base_var;
    TextVar stock_frequency_base_var;
    BoolVar hashrate_priority_var;
    BoolVar core_voltage_enabled_var;
    TextVar core_voltage_var;
    BoolVar adaptive_power_guard_var;
    TextVar psu_power_budget_var;
    BoolVar per_chip_balancer_var;
    TextVar per_chip_step_var;
    TextVar per_chip_max_frequency_var;
    BoolVar use_autotune_profile_var;
    BoolVar autotune_apply_best_var;
    TextVar autotune_frequency_candidates_var;
    TextVar autotune_temperature_targets_var;
    TextVar autotune_settle_var;
    TextVar autotune_sample_var;
    TextVar autotune_stable_var;
    BoolVar safety_watchdog_var;
    TextVar watchdog_missed_polls_var;
    TextVar watchdog_command_failures_var;
    BoolVar watchdog_restore_auto_var;
    BoolVar dry_run_var;

    TextVar minimum_fan_label_var;
    TextVar maximum_fan_label_var;
    TextVar emergency_fan_label_var;
    TextVar startup_fan_label_var;
    TextVar frequency_status_var;

    // The header's title and status pill.
    TextVar header_title_var;
    TextVar status_var;
};

}  // namespace quillmont::desktop
