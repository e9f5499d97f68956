/*
 * Computes the starting value of each window variable from one constant table. A row pairs a name
 * with a pointer to a FormVars member and a plain function that reads VarSources; the small
 * templates build that function from a settings field, and lambdas without captures cover values
 * that need more. The constructor fills the fleet detail map first, then walks the table in order
 * and sets each member through its pointer. form_variable_rows hands out the same table, so the
 * names and kinds a caller sees are those the constructor used. A new single variable needs a
 * member in FormVars and a row here.
 */
#include "desktop/settings_form/form_vars.hpp"

#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "common/numbers.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/config.hpp"
#include "foundation/presets.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings.hpp"

namespace quillmont::desktop {

namespace {

// Initial values read from one field of the settings record.
template <auto Field>
std::string as_is(const VarSources& s) {
    // The field is a template argument, not a parameter, so each instantiation is an ordinary
    // function whose address fits the row's function pointer. The text is returned by value, so
    // the variable does not depend on the settings record afterwards.
    return s.settings.*Field;
}
// The decimal text of the number as the record holds it: a real keeps its fraction.
template <auto Field>
std::string text_of(const VarSources& s) {
    // Plain auto drops any reference, which the type test below relies on: is_floating_point is
    // false for a reference type, though it ignores const.
    const auto value = s.settings.*Field;
    // The branch is chosen at compile time from the field's type. Reals must not reach
    // std::to_string, which prints them in the style of %f, so 1.5 would show as 1.500000 in the
    // entry. Whole numbers need no such care: a port of 4028 becomes "4028".
    if constexpr (std::is_floating_point_v<decltype(value)>)
        return format_real(value);
    else
        return std::to_string(value);
}
// For fields shown as one entry of a choice list. The converter is fixed at compile time along
// with the field, because a converter passed at run time would have to be captured, and a
// capturing lambda cannot become the plain function pointer a row stores.
template <auto Field, auto Converter>
std::string choice(const VarSources& s) {
    // The converter must accept the field's type and return something that converts to
    // std::string; a wrong pairing of types fails to compile at the table row. A pairing with
    // matching types but the wrong unit does compile, so check the converter when adding a row.
    return Converter(s.settings.*Field);
}
// Serves the on/off settings; the bool return type is what lets it fit a boolean row and no other.
template <auto Field>
bool flag(const VarSources& s) {
    return s.settings.*Field;
}
// Serves the variables that hold a number instead of text, such as the fan sliders and the hue
// slider.
template <auto Field>
double number(const VarSources& s) {
    // The cast lets whole-number and real fields share this one template: a stored 25 starts its
    // slider at 25.0. Nothing is rounded or clamped here, so a stored value outside a slider's
    // range is passed on as it is.
    return static_cast<double>(s.settings.*Field);
}
// Used by the captions, which depend on other variables and so are written after construction, and
// by the fleet editor's name and address, which have no stored value to start from.
std::string empty(const VarSources&) { return {}; }

// The parameter is a function pointer, so a row accepts either a template instantiation or a
// lambda without captures. A lambda that captures does not compile here; whatever a value needs
// must come through VarSources.
constexpr VarRow text(std::string_view name, TextVar FormVars::*member, std::string (*initial)(const VarSources&)) {
    // Naming TextVarRow selects the variant's first alternative, index 0, and VarRow::kind() turns
    // that index straight into VarKind::text. Reordering the variant or the enum alone would make
    // rows report the wrong kind.
    return {name, TextVarRow{member, initial}};
}
// The member pointer's type guards the pairing: giving a text or number member to this helper is a
// compile error.
constexpr VarRow boolean(std::string_view name, BoolVar FormVars::*member, bool (*initial)(const VarSources&)) {
    // The second alternative, index 1, which kind() reports as VarKind::boolean.
    return {name, BoolVarRow{member, initial}};
}
// Not to be confused with `number` above, which reads the field and is usually what is passed here
// as `initial`.
constexpr VarRow number_row(std::string_view name, DoubleVar FormVars::*member, double (*initial)(const VarSources&)) {
    // The third alternative, index 2, which kind() reports as VarKind::number.
    return {name, NumberVarRow{member, initial}};
}

using S = AppSettings;
using F = FormVars;

// The array's length is deduced, so adding a row needs no count to be changed. Only names, member
// pointers and function addresses are stored; no setting is read until the constructor calls the
// functions. Order matters, as it is the creation order callers see and the order in which the
// functions run. The compiler does not check for repeats: a member listed twice is set twice and
// keeps the later value, and a member without a row keeps its default.
constexpr std::array ROWS{
    // 1. Connection
    text("ip_var", &F::ip_var, as_is<&S::miner_ip>),
    text("port_var", &F::port_var, text_of<&S::port>),
    // 2. Target temperature
    text("target_var", &F::target_var,
         [](const VarSources& s) { return format_temperature_entry(s.settings.target_temperature); }),
    number_row("target_slider_var", &F::target_slider_var, number<&S::target_temperature>),
    text("target_label_var", &F::target_label_var, empty),
    // 3. Fan, learning, start-up guard, clock, voltage, power, per-chip, autotune, watchdog
    text("deadband_var", &F::deadband_var, choice<&S::deadband, temperature_choice>),
    text("polling_var", &F::polling_var, choice<&S::polling_interval, seconds_choice>),
    text("fan_step_var", &F::fan_step_var, choice<&S::fan_step, percent_choice>),
    number_row("minimum_fan_var", &F::minimum_fan_var, number<&S::minimum_fan>),
    number_row("maximum_fan_var", &F::maximum_fan_var, number<&S::maximum_fan>),
    text("emergency_temp_var", &F::emergency_temp_var, text_of<&S::emergency_temperature>),
    number_row("emergency_fan_var", &F::emergency_fan_var, number<&S::emergency_fan>),
    text("critical_temp_var", &F::critical_temp_var, text_of<&S::critical_shutdown_warning>),
    boolean("adaptive_var", &F::adaptive_var, flag<&S::adaptive_learning_enabled>),
    boolean("benchmark_var", &F::benchmark_var, flag<&S::benchmark_learning_enabled>),
    boolean("live_hashrate_tuning_var", &F::live_hashrate_tuning_var, flag<&S::live_hashrate_tuning_enabled>),
    boolean("use_benchmark_target_var", &F::use_benchmark_target_var, flag<&S::use_benchmark_target>),
    text("benchmark_window_var", &F::benchmark_window_var, choice<&S::benchmark_window_minutes, minutes_choice>),
    boolean("startup_guard_var", &F::startup_guard_var, flag<&S::startup_guard_enabled>),
    number_row("startup_fan_var", &F::startup_fan_var, number<&S::startup_fan>),
    text("startup_guard_minutes_var", &F::startup_guard_minutes_var, choice<&S::startup_guard_minutes, minutes_choice>),
    text("hashrate_ready_var", &F::hashrate_ready_var, text_of<&S::hashrate_ready_ths>),
    text("max_error_var", &F::max_error_var, text_of<&S::max_benchmark_error_percent>),
    boolean("experimental_frequency_var", &F::experimental_frequency_var, flag<&S::experimental_frequency_enabled>),
    text("frequency_base_var", &F::frequency_base_var, choice<&S::frequency_base_mhz, frequency_choice>),
    text("stock_frequency_base_var", &F::stock_frequency_base_var,
         choice<&S::stock_frequency_base_mhz, frequency_choice>),
    boolean("hashrate_priority_var", &F::hashrate_priority_var, flag<&S::hashrate_priority_enabled>),
    boolean("core_voltage_enabled_var", &F::core_voltage_enabled_var, flag<&S::core_voltage_enabled>),
    text("core_voltage_var", &F::core_voltage_var,
         [](const VarSources& s) { return std::to_string(s.settings.core_voltage_mv) + " mV"; }),
    boolean("adaptive_power_guard_var", &F::adaptive_power_guard_var, flag<&S::adaptive_power_guard_enabled>),
    text("psu_power_budget_var", &F::psu_power_budget_var,
         [](const VarSources& s) { return std::to_string(round_half_even(s.settings.psu_power_budget_watts)) + " W"; }),
    boolean("per_chip_balancer_var", &F::per_chip_balancer_var, flag<&S::per_chip_balancer_enabled>),
    text("per_chip_step_var", &F::per_chip_step_var, choice<&S::per_chip_frequency_step_mhz, per_chip_step_choice>),
    text("per_chip_max_frequency_var", &F::per_chip_max_frequency_var,
         choice<&S::per_chip_max_frequency_mhz, per_chip_max_frequency_choice>),
    boolean("use_autotune_profile_var", &F::use_autotune_profile_var, flag<&S::use_autotune_profile>),
    boolean("autotune_apply_best_var", &F::autotune_apply_best_var, flag<&S::autotune_apply_best_on_finish>),
    text("autotune_frequency_candidates_var", &F::autotune_frequency_candidates_var,
         [](const VarSources& s) {
             // A lambda is needed because this conversion takes two arguments, the stored
             // candidates and the table of choices, while `choice` passes only the field.
             return csv_choice(s.settings.autotune_frequency_candidates, AUTOTUNE_SWEEP_CHOICES);
         }),
    text("autotune_temperature_targets_var", &F::autotune_temperature_targets_var,
         [](const VarSources& s) {
             // The same helper as for the frequency candidates but with the temperature table;
             // keep each field with its own table.
             return csv_choice(s.settings.autotune_temperature_targets, TEMPERATURE_TARGET_CHOICES);
         }),
    text("autotune_settle_var", &F::autotune_settle_var, choice<&S::autotune_settle_minutes, minutes_choice>),
    text("autotune_sample_var", &F::autotune_sample_var, choice<&S::autotune_sample_minutes, minutes_choice>),
    text("autotune_stable_var", &F::autotune_stable_var, choice<&S::autotune_stable_minutes, minutes_choice>),
    boolean("safety_watchdog_var", &F::safety_watchdog_var, flag<&S::safety_watchdog_enabled>),
    text("watchdog_missed_polls_var", &F::watchdog_missed_polls_var, text_of<&S::watchdog_missed_polls_limit>),
    text("watchdog_command_failures_var", &F::watchdog_command_failures_var,
         text_of<&S::watchdog_command_failures_limit>),
    boolean("watchdog_restore_auto_var", &F::watchdog_restore_auto_var, flag<&S::watchdog_restore_auto_on_failure>),
    boolean("dry_run_var", &F::dry_run_var, flag<&S::dry_run>),
    // 4. Appearance, LED and sound
    text("theme_var", &F::theme_var, as_is<&S::ui_theme>),
    text("ui_size_var", &F::ui_size_var, as_is<&S::ui_size>),
    text("log_retention_var", &F::log_retention_var, choice<&S::gui_log_retention_minutes, log_retention_choice>),
    boolean("visual_events_var", &F::visual_events_var, flag<&S::visual_events_enabled>),
    text("led_color_var", &F::led_color_var, as_is<&S::led_color>),
    text("led_custom_hex_var", &F::led_custom_hex_var, as_is<&S::led_custom_hex>),
    number_row("led_hue_var", &F::led_hue_var, number<&S::led_hue>),
    text("led_hue_label_var", &F::led_hue_label_var,
         [](const VarSources& s) { return text_of<&S::led_hue>(s) + " hue"; }),
    text("led_effect_var", &F::led_effect_var, as_is<&S::led_effect>),
    text("led_brightness_var", &F::led_brightness_var, choice<&S::led_brightness, percent_choice>),
    boolean("led_auto_brightness_var", &F::led_auto_brightness_var, flag<&S::led_auto_brightness_enabled>),
    text("led_day_brightness_var", &F::led_day_brightness_var, choice<&S::led_day_brightness, percent_choice>),
    text("led_night_brightness_var", &F::led_night_brightness_var, choice<&S::led_night_brightness, percent_choice>),
    text("led_day_start_var", &F::led_day_start_var, choice<&S::led_day_start_hour, hour_choice>),
    text("led_night_start_var", &F::led_night_start_var, choice<&S::led_night_start_hour, hour_choice>),
    boolean("share_blink_var", &F::share_blink_var, flag<&S::share_blink_enabled>),
    boolean("reject_flash_var", &F::reject_flash_var, flag<&S::reject_flash_enabled>),
    boolean("block_celebration_var", &F::block_celebration_var, flag<&S::block_celebration_enabled>),
    boolean("miner_speaker_var", &F::miner_speaker_var, flag<&S::miner_speaker_enabled>),
    text("miner_speaker_volume_var", &F::miner_speaker_volume_var,
         choice<&S::miner_speaker_volume, speaker_volume_choice>),
    boolean("share_sound_var", &F::share_sound_var, flag<&S::share_sound_enabled>),
    boolean("local_sound_var", &F::local_sound_var, flag<&S::local_sound_enabled>),
    // 5. Pools
    text("pool_slot_var", &F::pool_slot_var, choice<&S::pool_slot, pool_slot_choice>),
    text("pool_command_style_var", &F::pool_command_style_var, as_is<&S::pool_command_style>),
    text("pool_mode_var", &F::pool_mode_var, as_is<&S::pool_mode>),
    text("pool_protocol_var", &F::pool_protocol_var, as_is<&S::pool_protocol>),
    text("pool_quota_var", &F::pool_quota_var, text_of<&S::pool_quota>),
    text("pool_admin_username_var", &F::pool_admin_username_var, as_is<&S::pool_admin_username>),
    text("pool_admin_password_var", &F::pool_admin_password_var,
         [](const VarSources& s) { return s.secrets.get_pool_admin_password(); }),
    text("pool_url_var", &F::pool_url_var, as_is<&S::pool_url>),
    text("pool_worker_var", &F::pool_worker_var, as_is<&S::pool_worker>),
    text("pool_sv2_authority_key_var", &F::pool_sv2_authority_key_var, as_is<&S::pool_sv2_authority_key>),
    text("pool_worker_password_var", &F::pool_worker_password_var,
         [](const VarSources& s) { return s.secrets.get_pool_worker_password(); }),
    text("pool_status_var", &F::pool_status_var, [](const VarSources&) -> std::string { return "No pool data yet"; }),
    // 6. Firmware page, then the fleet
    text("firmware_image_var", &F::firmware_image_var,
         [](const VarSources&) -> std::string { return "No image selected"; }),
    text("stock_firmware_image_var", &F::stock_firmware_image_var,
         [](const VarSources&) -> std::string { return "No stock image selected"; }),
    text("firmware_status_var", &F::firmware_status_var, [](const VarSources&) -> std::string { return "Read-only"; }),
    boolean("fleet_enabled_var", &F::fleet_enabled_var, flag<&S::fleet_enabled>),
    text("fleet_clock_mode_var", &F::fleet_clock_mode_var, as_is<&S::fleet_clock_mode>),
    text("fleet_select_var", &F::fleet_select_var,
         [](const VarSources& s) { return first_fleet_label(s.fleet_profiles, s.fleet_choice_map); }),
    text("fleet_primary_var", &F::fleet_primary_var,
         [](const VarSources& s) {
             // The choice map is a reference member, so it stays writable even though the sources
             // arrive as const. The fleet_select row above is given the same map and runs first,
             // so this row has the last word on its contents.
             return fleet_primary_label(s.fleet_profiles, s.settings.fleet_primary_miner_id, s.fleet_choice_map);
         }),
    boolean("fleet_miner_enabled_var", &F::fleet_miner_enabled_var, [](const VarSources&) { return true; }),
    text("fleet_miner_name_var", &F::fleet_miner_name_var, empty),
    text("fleet_miner_ip_var", &F::fleet_miner_ip_var, empty),
    text("fleet_miner_port_var", &F::fleet_miner_port_var, [](const VarSources&) -> std::string { return "4028"; }),
    text("fleet_miner_frequency_var", &F::fleet_miner_frequency_var, choice<&S::frequency_base_mhz, frequency_choice>),
    text("fleet_miner_stock_frequency_var", &F::fleet_miner_stock_frequency_var,
         choice<&S::stock_frequency_base_mhz, frequency_choice>),
    text("fleet_summary_var", &F::fleet_summary_var,
         [](const VarSources&) -> std::string { return "No fleet miners connected"; }),
    text("fleet_detail_title_var", &F::fleet_detail_title_var,
         [](const VarSources&) -> std::string { return "Select a fleet miner"; }),
    // 7. Notifications
    text("webhook_var", &F::webhook_var,
         [](const VarSources& s) {
             // The stored webhook wins. The fallback is asked only when the store returns an empty
             // text, so clearing the stored value brings the fallback back at the next
             // construction.
             std::string stored = s.secrets.get_discord_webhook();
             return stored.empty() ? get_discord_webhook_url() : stored;
         }),
    boolean("discord_status_var", &F::discord_status_var, flag<&S::discord_notify_status>),
    boolean("discord_fan_var", &F::discord_fan_var, flag<&S::discord_notify_fan_changes>),
    boolean("discord_errors_var", &F::discord_errors_var, flag<&S::discord_notify_safety_errors>),
    boolean("discord_shares_var", &F::discord_shares_var, flag<&S::discord_notify_shares>),
    boolean("discord_blocks_var", &F::discord_blocks_var, flag<&S::discord_notify_blocks>),
    boolean("discord_hashrate_var", &F::discord_hashrate_var, flag<&S::discord_notify_hashrate_summaries>),
    text("discord_summary_interval_var", &F::discord_summary_interval_var,
         choice<&S::discord_hashrate_summary_minutes, minutes_choice>),
    // 8. Captions, filled by the window once all variables exist
    text("minimum_fan_label_var", &F::minimum_fan_label_var, empty),
    text("maximum_fan_label_var", &F::maximum_fan_label_var, empty),
    text("emergency_fan_label_var", &F::emergency_fan_label_var, empty),
    text("startup_fan_label_var", &F::startup_fan_label_var, empty),
    text("frequency_status_var", &F::frequency_status_var, empty),
    // 10. Header and connection state (the tiles follow from their own table)
    text("header_title_var", &F::header_title_var, [](const VarSources&) -> std::string { return APP_NAME; }),
    text("status_var", &F::status_var, [](const VarSources&) -> std::string { return "Disconnected"; }),
    text("connection_line_var", &F::connection_line_var,
         [](const VarSources&) -> std::string { return "Disconnected"; }),
};

}  // namespace

// All members are default-constructed before the body runs, and the body then gives them their
// values. The sources are used only during this call and no reference to them is kept. If one of
// the initial functions throws, the exception reaches the caller and no FormVars comes into being.
FormVars::FormVars(const VarSources& sources) {
    // Piecewise construction builds the key and the variable in place inside the map node, so the
    // variable is neither copied nor moved. If a key occurred twice, emplace would keep the first
    // entry and ignore the second.
    for (const FleetDetailField& field : FLEET_DETAIL_FIELDS)
        fleet_detail_vars.emplace(std::piecewise_construct, std::forward_as_tuple(field.key),
                                  std::forward_as_tuple(std::string(FLEET_VALUE_PLACEHOLDER)));
    // The generic lambda is compiled once for each row type, so `initial` returns a string, a bool
    // or a double to match the member it is set on. For example, a minimum fan of 25 passes
    // through number<&S::minimum_fan> as 25.0 and is set on minimum_fan_var. A new row type only
    // has to offer `member` and `initial` to work here.
    for (const VarRow& row : ROWS)
        std::visit([&](const auto& r) { (this->*r.member).set(r.initial(sources)); }, row.var);
}

// The span points into the constant table, which has static storage, so callers may keep it for
// the life of the program.
std::span<const VarRow> form_variable_rows() { return ROWS; }

}  // namespace quillmont::desktop
