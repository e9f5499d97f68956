/*
 * Turns the form's variables into a settings record by walking one table, ROWS. For each row
 * convert picks the variable, and the variable's type together with the row's rule picks the
 * conversion. settings_form_map gathers the values and the refusals, and settings_from_form
 * validates the resulting map. The autosave list and adopt_file_values ask the same table which
 * variables count as read by the form, so a change to a row reaches them too.
 */
#include "desktop/settings_form/settings_from_form.hpp"

#include <array>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/numbers.hpp"
#include "common/text.hpp"
#include "foundation/presets.hpp"

namespace quillmont::desktop {

namespace {

using F = FormVars;
using R = FormRule;

// For the rules that read no variable, carried_over and fleet_entries; convert answers those
// before it looks at the variable.
constexpr FormRow row(std::string_view field, FormRule rule) { return {field, rule, std::monostate{}}; }
// The type of the member pointer picks the variant's alternative, so a row need not say whether
// its variable is text, a flag or a number.
template <class Member>
constexpr FormRow row(std::string_view field, FormRule rule, Member member) {
    return {field, rule, member};
}

// The order here is the order in which fields are converted and refusals reported. The compiler
// does not check that a rule fits its variable: a wrong pair builds and throws from rule_mismatch
// once the row is converted.
constexpr std::array ROWS{
    row("miner_ip", R::text, &F::ip_var),
    row("port", R::integer, &F::port_var),
    row("target_temperature", R::temperature, &F::target_var),
    row("deadband", R::first_number, &F::deadband_var),
    row("polling_interval", R::first_int, &F::polling_var),
    row("fan_step", R::first_int, &F::fan_step_var),
    row("minimum_fan", R::first_int, &F::minimum_fan_var),
    row("maximum_fan", R::first_int, &F::maximum_fan_var),
    row("emergency_temperature", R::number, &F::emergency_temp_var),
    row("emergency_fan", R::first_int, &F::emergency_fan_var),
    row("critical_shutdown_warning", R::number, &F::critical_temp_var),
    row("adaptive_learning_enabled", R::flag, &F::adaptive_var),
    row("benchmark_learning_enabled", R::flag, &F::benchmark_var),
    row("live_hashrate_tuning_enabled", R::flag, &F::live_hashrate_tuning_var),
    row("use_benchmark_target", R::flag, &F::use_benchmark_target_var),
    row("benchmark_window_minutes", R::first_int, &F::benchmark_window_var),
    row("startup_guard_enabled", R::flag, &F::startup_guard_var),
    row("startup_fan", R::first_int, &F::startup_fan_var),
    row("startup_guard_minutes", R::first_int, &F::startup_guard_minutes_var),
    row("hashrate_ready_ths", R::number, &F::hashrate_ready_var),
    row("max_benchmark_error_percent", R::number, &F::max_error_var),
    row("experimental_frequency_enabled", R::flag, &F::experimental_frequency_var),
    row("frequency_base_mhz", R::first_int, &F::frequency_base_var),
    row("stock_frequency_base_mhz", R::first_int, &F::stock_frequency_base_var),
    row("hashrate_priority_enabled", R::flag, &F::hashrate_priority_var),
    row("core_voltage_enabled", R::flag, &F::core_voltage_enabled_var),
    row("core_voltage_mv", R::first_int, &F::core_voltage_var),
    row("adaptive_power_guard_enabled", R::flag, &F::adaptive_power_guard_var),
    row("psu_power_budget_watts", R::first_number, &F::psu_power_budget_var),
    row("power_guard_headroom_watts", R::carried_over),
    row("power_guard_step_mhz", R::carried_over),
    row("power_guard_min_frequency_mhz", R::carried_over),
    row("power_guard_recovery_minutes", R::carried_over),
    row("per_chip_balancer_enabled", R::flag, &F::per_chip_balancer_var),
    row("per_chip_frequency_step_mhz", R::first_int, &F::per_chip_step_var),
    row("per_chip_max_frequency_mhz", R::first_int, &F::per_chip_max_frequency_var),
    row("use_autotune_profile", R::flag, &F::use_autotune_profile_var),
    row("autotune_apply_best_on_finish", R::flag, &F::autotune_apply_best_var),
    row("autotune_frequency_candidates", R::csv_prefix, &F::autotune_frequency_candidates_var),
    row("autotune_temperature_targets", R::csv_prefix, &F::autotune_temperature_targets_var),
    row("autotune_settle_minutes", R::first_int, &F::autotune_settle_var),
    row("autotune_sample_minutes", R::first_int, &F::autotune_sample_var),
    row("autotune_stable_minutes", R::first_int, &F::autotune_stable_var),
    row("safety_watchdog_enabled", R::flag, &F::safety_watchdog_var),
    row("watchdog_missed_polls_limit", R::integer, &F::watchdog_missed_polls_var),
    row("watchdog_command_failures_limit", R::integer, &F::watchdog_command_failures_var),
    row("watchdog_restore_auto_on_failure", R::flag, &F::watchdog_restore_auto_var),
    row("dry_run", R::flag, &F::dry_run_var),
    row("request_timeout", R::carried_over),
    row("discord_notify_status", R::flag, &F::discord_status_var),
    row("discord_notify_fan_changes", R::flag, &F::discord_fan_var),
    row("discord_notify_safety_errors", R::flag, &F::discord_errors_var),
    row("discord_notify_shares", R::flag, &F::discord_shares_var),
    row("discord_notify_blocks", R::flag, &F::discord_blocks_var),
    row("discord_notify_hashrate_summaries", R::flag, &F::discord_hashrate_var),
    row("discord_hashrate_summary_minutes", R::first_int, &F::discord_summary_interval_var),
    row("ui_theme", R::text, &F::theme_var),
    row("ui_size", R::text, &F::ui_size_var),
    row("gui_log_retention_minutes", R::first_int, &F::log_retention_var),
    row("visual_events_enabled", R::flag, &F::visual_events_var),
    row("led_color", R::text, &F::led_color_var),
    row("led_custom_hex", R::text, &F::led_custom_hex_var),
    row("led_hue", R::hue, &F::led_hue_var),
    row("led_effect", R::text, &F::led_effect_var),
    row("led_brightness", R::first_int, &F::led_brightness_var),
    row("led_auto_brightness_enabled", R::flag, &F::led_auto_brightness_var),
    row("led_day_brightness", R::first_int, &F::led_day_brightness_var),
    row("led_night_brightness", R::first_int, &F::led_night_brightness_var),
    row("led_day_start_hour", R::hour, &F::led_day_start_var),
    row("led_night_start_hour", R::hour, &F::led_night_start_var),
    row("share_blink_enabled", R::flag, &F::share_blink_var),
    row("reject_flash_enabled", R::flag, &F::reject_flash_var),
    row("block_celebration_enabled", R::flag, &F::block_celebration_var),
    row("miner_speaker_enabled", R::flag, &F::miner_speaker_var),
    row("miner_speaker_volume", R::first_int, &F::miner_speaker_volume_var),
    row("share_sound_enabled", R::flag, &F::share_sound_var),
    row("local_sound_enabled", R::flag, &F::local_sound_var),
    row("pool_slot", R::first_int, &F::pool_slot_var),
    row("pool_command_style", R::text, &F::pool_command_style_var),
    row("pool_mode", R::text, &F::pool_mode_var),
    row("pool_protocol", R::text, &F::pool_protocol_var),
    row("pool_quota", R::first_int, &F::pool_quota_var),
    row("pool_admin_username", R::trimmed, &F::pool_admin_username_var),
    row("miner_admin_password", R::trimmed, &F::pool_admin_password_var),
    row("pool_url", R::trimmed, &F::pool_url_var),
    row("pool_worker", R::trimmed, &F::pool_worker_var),
    row("pool_sv2_authority_key", R::trimmed, &F::pool_sv2_authority_key_var),
    row("fleet_enabled", R::flag, &F::fleet_enabled_var),
    row("fleet_clock_mode", R::text, &F::fleet_clock_mode_var),
    row("fleet_primary_miner_id", R::fleet_id, &F::fleet_primary_var),
    row("fleet_miners", R::fleet_entries),
};

// A field whose rule does not fit its variable's kind is a fault of the table above.
[[noreturn]] void rule_mismatch(const FormRow& row) {
    // Deliberately not an std::invalid_argument: settings_form_map collects those as the owner's
    // typing errors, while this one passes through it and ends the conversion.
    throw std::logic_error("form rule does not fit the variable of " + std::string(row.field));
}

Json whole_integer(const FormRow& row, const std::string& text) {
    // The optional is tested, not the number, so a typed 0 is accepted. The error text starts with
    // the field's name and a colon, a form settings_form_map recognises and does not prefix again.
    if (const std::optional<std::int64_t> value = parse_integer(trim(text))) return *value;
    throw std::invalid_argument(std::string(row.field) + ": expected a whole number, got " + quoted_form(text));
}

Json whole_number(const FormRow& row, const std::string& text) {
    if (const std::optional<double> value = parse_real(trim(text))) return *value;
    throw std::invalid_argument(std::string(row.field) + ": expected a number, got " + quoted_form(text));
}

Json temperature(const FormRow& row, const std::string& text) {
    // Differs from whole_number only in the parser, which lets a "C" follow the number.
    if (const std::optional<double> value = typed_temperature(text)) return *value;
    throw std::invalid_argument(std::string(row.field) + ": expected a number, got " + quoted_form(text));
}

Json from_text(const FormRow& row, const std::string& text, const FormContext& context) {
    // The rules a text variable can have. Any other, such as flag or hue, ends in rule_mismatch.
    switch (row.rule) {
        case R::text: return text;
        case R::trimmed: return trim(text);
        case R::integer: return whole_integer(row, text);
        case R::number: return whole_number(row, text);
        case R::temperature: return temperature(row, text);
        // first_number and first_int appear here and in from_number, because such a field may sit
        // behind a label or a slider.
        case R::first_number: return first_number(text);
        case R::first_int: return first_int(text);
        case R::csv_prefix: return csv_prefix(text);
        case R::hour: return parse_hour_choice(text);
        // The one text rule that needs the context: the label on show is looked up in the window's
        // map from labels to miner ids.
        case R::fleet_id: return selected_fleet_id(context.fleet_choice_map, text);
        default: rule_mismatch(row);
    }
}

Json from_number(const FormRow& row, double value) {
    switch (row.rule) {
        case R::first_number: return first_number(value);
        case R::first_int: return first_int(value);
        // A half goes to the even neighbour: 210.5 gives 210 and 211.5 gives 212.
        case R::hue: return round_half_even(value);
        default: rule_mismatch(row);
    }
}

Json fleet_entries(const std::vector<FleetMinerConfig>& profiles) {
    // Started as an array, so an empty fleet gives an empty list and not a null value.
    Json entries = Json::array();
    for (const FleetMinerConfig& entry : profiles) entries.push_back(entry.model_dump());
    return entries;
}

Json convert(const FormRow& row, const FormVars& form, const FormContext& context, const Json& current) {
    // These two rules must be answered before the visit: their rows hold std::monostate, which the
    // visitor treats as a fault of the table.
    if (row.rule == R::carried_over) return current.at(std::string(row.field));
    if (row.rule == R::fleet_entries) return fleet_entries(context.fleet_profiles);
    return std::visit(
        [&](auto member) -> Json {
            using Member = decltype(member);
            // Reached when a row has a rule that reads a variable but names none.
            if constexpr (std::is_same_v<Member, std::monostate>) {
                rule_mismatch(row);
            } else {
                // The member pointer is applied to this form, and the type of the value it yields
                // chooses the branch below at compile time.
                const auto& value = (form.*member).get();
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::string>)
                    return from_text(row, value, context);
                else if constexpr (std::is_same_v<Value, bool>) {
                    // A flag has a single reading, so no other rule is accepted. The opposite
                    // mistake, the flag rule on a text or number variable, is caught by the
                    // default cases above.
                    if (row.rule != R::flag) rule_mismatch(row);
                    return value;
                } else
                    return from_number(row, value);
            }
        },
        row.var);
}

// Whether a row of the form reads this member.
template <class Member>
bool read_by_form(Member member) {
    // get_if gives null for a row of another variable kind, so the comparison is made between
    // pointers of one type only.
    for (const FormRow& row : ROWS)
        if (const Member* read = std::get_if<Member>(&row.var); read && *read == member) return true;
    return false;
}

}  // namespace

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const FormRow> settings_form_rows() { return ROWS; }

std::optional<double> typed_temperature(std::string_view text) {
    std::string number = trim(text);
    // "81.5 C" loses its last letter, leaving "81.5 ", and the second trim makes it "81.5". A
    // single "C" leaves an empty text for parse_real. Only the capital letter is dropped.
    if (!number.empty() && number.back() == 'C') number = trim(std::string_view(number).substr(0, number.size() - 1));
    return parse_real(number);
}

Json settings_form_map(const FormVars& form, const FormContext& context) {
    // Serves twice: as the source of the carried_over fields and as the stand-by value for a field
    // that is refused.
    const Json current = context.current.model_dump();
    Json values = Json::object();
    std::vector<std::string> refused;
    std::set<std::string, std::less<>> refused_fields;
    for (const FormRow& row : ROWS) {
        const std::string field(row.field);
        // The try block is inside the loop so that one refused field does not keep the later rows
        // from being converted.
        try {
            values[field] = convert(row, form, context, current);
        } catch (const std::invalid_argument& error) {
            // The owner mends every wrong field at once only when every one is named.
            const std::string reason = error.what();
            // rfind with position 0 is a "starts with" test. A reason that already begins with
            // "port: " stays as it is; one from a parser that does not know the field gets the
            // name put in front, so each part names its field once.
            refused.push_back(reason.rfind(field + ": ", 0) == 0 ? reason : field + ": " + reason);
            refused_fields.insert(field);
            // Keeps the map complete, so that the check below can still run over the fields that
            // did convert.
            values[field] = current.at(field);
        }
    }
    // A form without refusals leaves here with its values not yet checked by the record's rules;
    // settings_from_form does that next.
    if (refused.empty()) return values;
    // The fields that did convert are checked by the record's own rules as well; a rule
    // across fields is left out, as it would judge a refused field by its old value.
    try {
        (void)AppSettings::model_validate(values);
    } catch (const ValidationError& error) {
        // The location is cut at the first '[' before the lookup, so an issue at "fleet_miners[1]"
        // is matched to the field "fleet_miners"; a location without a bracket is used whole. A
        // refused field is skipped, as its old value was judged and not what the owner typed.
        for (const ValidationIssue& issue : error.issues())
            if (!issue.location.empty() && !refused_fields.contains(issue.location.substr(0, issue.location.find('['))))
                refused.push_back(issue.location + ": " + issue.message);
    } catch (const std::invalid_argument&) {
    }
    // At least one refusal exists here, so the function ends by throwing whatever the check above
    // found. The parts are joined with "; ", the conversion refusals in table order first and the
    // record's findings after them.
    std::string message;
    for (const std::string& part : refused) message += (message.empty() ? "" : "; ") + part;
    throw std::invalid_argument(message);
}

AppSettings settings_from_form(const FormVars& form, const FormContext& context) {
    // Two stages, two errors: a field that cannot be converted throws inside the map function, and
    // only a fully converted map reaches this validation.
    return AppSettings::model_validate(settings_form_map(form, context));
}

// The result points into `form`, so it must not be used after the form is gone.
std::vector<AnyFormVar> autosave_variables(FormVars& form) {
    std::vector<AnyFormVar> traced;
    for (const VarRow& variable : form_variable_rows()) {
        std::visit(
            [&](const auto& r) {
                // The type test has to be made at compile time, since a pointer to a text variable
                // cannot be compared with the members of the other row kinds. The password needs
                // its own exception because ROWS does read it.
                if constexpr (std::is_same_v<std::decay_t<decltype(r)>, TextVarRow>)
                    if (r.member == &F::pool_admin_password_var) return;
                if (read_by_form(r.member)) traced.emplace_back(&(form.*r.member));
            },
            variable.var);
    }
    return traced;
}

// The password is not left out here as it is in autosave_variables: it is a variable the form
// reads, so it takes the file's value too.
void adopt_file_values(FormVars& form, const VarSources& start, const VarSources& file) {
    for (const VarRow& variable : form_variable_rows()) {
        std::visit(
            [&](const auto& r) {
                if (!read_by_form(r.member)) return;
                auto& var = form.*r.member;
                // A value equal to the one the start gave counts as untouched. If the start gave
                // 60 and the file says 70, a variable still at 60 becomes 70, while one changed to
                // 65 stays. One changed and then set back to 60 also takes the 70.
                if (var.get() == r.initial(start)) var.set_if_changed(r.initial(file));
            },
            variable.var);
    }
}

}  // namespace quillmont::desktop
