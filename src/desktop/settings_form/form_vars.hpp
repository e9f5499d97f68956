#pragma once
// The window's variables: everything the settings form, its captions and status lines, the
// header and the dashboard bind to. One table (form_variable_rows) names each variable with
// its kind and where its initial value comes from (the loaded settings, the secret store or
// a fixed text); the set is made once per window from it and outlives every rebuild of the
// widgets. UI thread only, as every window variable.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/dashboard/dashboard_vars.hpp"
#include "desktop/fleet/fleet_labels.hpp"
#include "desktop/widgets/var.hpp"

namespace quillmont {
class SecretStore;
}  // namespace quillmont

namespace quillmont::desktop {

// What the initial values are read from. The fleet labels rebuild `fleet_choice_map`.
struct VarSources {
    const AppSettings& settings;
    const SecretStore& secrets;
    const std::vector<FleetMinerConfig>& fleet_profiles;
    FleetChoiceMap& fleet_choice_map;
};

struct FormVars {
    // Every variable of the table with its initial value; the captions start empty, since
    // the window writes them once all variables exist. No observer exists yet, so nothing
    // is told of these first values.
    explicit FormVars(const VarSources& sources);
    FormVars(const FormVars&) = delete;
    FormVars& operator=(const FormVars&) = delete;

    // Connection
    TextVar ip_var;
    TextVar port_var;
    // Target temperature: the entry's text is what is saved; the slider only mirrors it.
    TextVar target_var;
    DoubleVar target_slider_var;
    TextVar target_label_var;
    // Fan, learning, start-up guard and watchdog, in the order of the settings record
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
    // Clock, voltage, power, per-chip and autotune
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
    // Appearance, LED and sound
    TextVar theme_var;
    TextVar ui_size_var;
    TextVar log_retention_var;
    BoolVar visual_events_var;
    TextVar led_color_var;
    TextVar led_custom_hex_var;
    DoubleVar led_hue_var;
    TextVar led_hue_label_var;
    TextVar led_effect_var;
    TextVar led_brightness_var;
    BoolVar led_auto_brightness_var;
    TextVar led_day_brightness_var;
    TextVar led_night_brightness_var;
    TextVar led_day_start_var;
    TextVar led_night_start_var;
    BoolVar share_blink_var;
    BoolVar reject_flash_var;
    BoolVar block_celebration_var;
    BoolVar miner_speaker_var;
    TextVar miner_speaker_volume_var;
    BoolVar share_sound_var;
    BoolVar local_sound_var;
    // Pools; the two passwords come from the secret store only
    TextVar pool_slot_var;
    TextVar pool_command_style_var;
    TextVar pool_mode_var;
    TextVar pool_protocol_var;
    TextVar pool_quota_var;
    TextVar pool_admin_username_var;
    TextVar pool_admin_password_var;
    TextVar pool_url_var;
    TextVar pool_worker_var;
    TextVar pool_sv2_authority_key_var;
    TextVar pool_worker_password_var;
    TextVar pool_status_var;
    // Firmware page
    TextVar firmware_image_var;
    TextVar stock_firmware_image_var;
    TextVar firmware_status_var;
    // Fleet editor and fleet status
    BoolVar fleet_enabled_var;
    TextVar fleet_clock_mode_var;
    TextVar fleet_select_var;
    TextVar fleet_primary_var;
    BoolVar fleet_miner_enabled_var;
    TextVar fleet_miner_name_var;
    TextVar fleet_miner_ip_var;
    TextVar fleet_miner_port_var;
    TextVar fleet_miner_frequency_var;
    TextVar fleet_miner_stock_frequency_var;
    TextVar fleet_summary_var;
    TextVar fleet_detail_title_var;
    // One per detail row, by the row's key, each starting with "--".
    std::map<std::string, TextVar, std::less<>> fleet_detail_vars;
    // Notifications: the webhook from the secret store, else from the environment
    TextVar webhook_var;
    BoolVar discord_status_var;
    BoolVar discord_fan_var;
    BoolVar discord_errors_var;
    BoolVar discord_shares_var;
    BoolVar discord_blocks_var;
    BoolVar discord_hashrate_var;
    TextVar discord_summary_interval_var;
    // Captions written by the window once every variable above exists
    TextVar minimum_fan_label_var;
    TextVar maximum_fan_label_var;
    TextVar emergency_fan_label_var;
    TextVar startup_fan_label_var;
    TextVar frequency_status_var;
    // Header, connection state and dashboard tiles
    TextVar header_title_var;
    TextVar status_var;
    // The Connection card's line: the connection state, or the address waiting for Connect.
    TextVar connection_line_var;
    DashboardVars dashboard_vars;
};

enum class VarKind { text, boolean, number };

// One variable of the table: its name, where it lives in FormVars, and its initial value.
struct TextVarRow {
    TextVar FormVars::*member;
    std::string (*initial)(const VarSources&);
};
struct BoolVarRow {
    BoolVar FormVars::*member;
    bool (*initial)(const VarSources&);
};
struct NumberVarRow {
    DoubleVar FormVars::*member;
    double (*initial)(const VarSources&);
};
struct VarRow {
    std::string_view name;
    std::variant<TextVarRow, BoolVarRow, NumberVarRow> var;  // alternatives in VarKind's order

    VarKind kind() const { return static_cast<VarKind>(var.index()); }
};

// Every single variable in creation order; the two variable maps (fleet_detail_vars,
// dashboard_vars) are made from their own key tables.
std::span<const VarRow> form_variable_rows();

}  // namespace quillmont::desktop
