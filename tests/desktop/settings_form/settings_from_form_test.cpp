/*
 * Checks the way between AppSettings and the settings window's variables: a form is filled from a
 * record, edited through its variables, then read back as a JSON map or as a validated record. The
 * fixture holds what both directions draw on, namely the current record, the miner list, the label
 * map and the secret store. Reading uses the current record, list and map as they stand at that
 * moment, so tests change them between reads. Texts that fail to convert are gathered into one
 * message naming their fields, and values that convert may still be refused by the record. The
 * last test pins down which variables the autosave watches.
 */
#include "desktop/settings_form/settings_from_form.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/config.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings.hpp"
#include "support/fleet_entries.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_locale.hpp"
#include "support/test_paths.hpp"

namespace quillmont::desktop {
namespace {

// A form made from a record, as the window makes it, read back with that record current.
class SettingsForm : public ::testing::Test {
protected:
    // Replaces the current record before building the form, so the form and the next read start
    // from the same settings. Saved miners and a stored password come from the other members, so a
    // test that needs them must fill those before calling this.
    std::unique_ptr<FormVars> make(const AppSettings& settings) {
        current_ = settings;
        return std::make_unique<FormVars>(VarSources{current_, store_, profiles_, choices_});
    }
    // The map shows what a single rule made of its variable, keyed by record field; record_of goes
    // on to the finished record, with the checks of AppSettings applied.
    Json map_of(const FormVars& form) const { return settings_form_map(form, context()); }
    AppSettings record_of(const FormVars& form) const { return settings_from_form(form, context()); }
    // Built again on each call, which is why a test can change current_ or profiles_ after the
    // form was made and see the next read follow.
    FormContext context() const { return {current_, profiles_, choices_}; }
    // The message of the conversion error the form gives.
    std::string error_of(const FormVars& form) const {
        try {
            (void)map_of(form);
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        // Marks the test as failed without stopping it, so an empty text still has to be returned.
        ADD_FAILURE() << "the form converted";
        return {};
    }

    // Must be declared before store_, whose path is built from it. Members are destroyed in
    // reverse order, so the directory also outlives the store.
    test::TempDir dir_;
    SecretStore store_{dir_ / "secrets.json"};
    test::ScopedEnv no_webhook_{DISCORD_WEBHOOK_ENV, nullptr};
    AppSettings current_;
    std::vector<FleetMinerConfig> profiles_;
    // Ties the miner labels shown in menus to miner ids, so that a chosen label can be read back
    // as an id.
    FleetChoiceMap choices_;
};

TEST_F(SettingsForm, EveryFieldOfTheRecordRoundTripsThroughTheForm) {
    AppSettings settings;
    settings.miner_ip = "10.0.0.7";
    settings.port = 4029;
    settings.target_temperature = 82.5;
    settings.deadband = 1.5;
    settings.polling_interval = 10;
    settings.fan_step = 5;
    settings.minimum_fan = 31;
    settings.maximum_fan = 97;
    settings.emergency_temperature = 90.5;
    settings.emergency_fan = 99;
    settings.critical_shutdown_warning = 94.0;
    settings.adaptive_learning_enabled = false;
    settings.benchmark_learning_enabled = false;
    settings.live_hashrate_tuning_enabled = false;
    settings.use_benchmark_target = true;
    settings.benchmark_window_minutes = 15;
    settings.startup_guard_enabled = false;
    settings.startup_fan = 90;
    settings.startup_guard_minutes = 3;
    settings.hashrate_ready_ths = 4.5;
    settings.max_benchmark_error_percent = 6.5;
    settings.experimental_frequency_enabled = true;
    settings.frequency_base_mhz = 444;
    settings.stock_frequency_base_mhz = 436;
    settings.hashrate_priority_enabled = false;
    settings.core_voltage_enabled = true;
    settings.core_voltage_mv = 3600;
    settings.adaptive_power_guard_enabled = false;
    settings.psu_power_budget_watts = 120.0;
    settings.power_guard_headroom_watts = 10.0;
    settings.power_guard_step_mhz = 12;
    settings.power_guard_min_frequency_mhz = 400;
    settings.power_guard_recovery_minutes = 7;
    settings.per_chip_balancer_enabled = true;
    settings.per_chip_frequency_step_mhz = 8;
    settings.per_chip_max_frequency_mhz = 500;
    settings.use_autotune_profile = true;
    settings.autotune_apply_best_on_finish = false;
    settings.autotune_frequency_candidates = "436,440";
    settings.autotune_temperature_targets = "78,80,83";
    settings.autotune_settle_minutes = 5;
    settings.autotune_sample_minutes = 3;
    settings.autotune_stable_minutes = 1;
    settings.safety_watchdog_enabled = false;
    settings.watchdog_missed_polls_limit = 5;
    settings.watchdog_command_failures_limit = 4;
    settings.watchdog_restore_auto_on_failure = false;
    settings.dry_run = true;
    settings.request_timeout = 20.0;
    settings.discord_notify_status = false;
    settings.discord_notify_fan_changes = false;
    settings.discord_notify_safety_errors = false;
    settings.discord_notify_shares = true;
    settings.discord_notify_blocks = false;
    settings.discord_notify_hashrate_summaries = false;
    settings.discord_hashrate_summary_minutes = 30;
    settings.ui_theme = "Arctic";
    settings.ui_size = "Large";
    settings.gui_log_retention_minutes = 240;
    settings.visual_events_enabled = false;
    settings.led_color = "Custom";
    settings.led_custom_hex = "#12AB34";
    settings.led_hue = 131;
    settings.led_effect = "Breathe";
    settings.led_brightness = 40;
    settings.led_auto_brightness_enabled = false;
    settings.led_day_brightness = 90;
    settings.led_night_brightness = 20;
    // Hours 0 and 12 are the awkward ones on a 12-hour clock, written "12 AM" and "12 PM", so both
    // are sent through the form here.
    settings.led_day_start_hour = 0;
    settings.led_night_start_hour = 12;
    settings.share_blink_enabled = false;
    settings.reject_flash_enabled = false;
    settings.block_celebration_enabled = false;
    settings.miner_speaker_enabled = false;
    settings.miner_speaker_volume = 50;
    settings.share_sound_enabled = true;
    settings.local_sound_enabled = true;
    settings.pool_slot = 3;
    settings.pool_command_style = "Vuzizo Slot";
    settings.pool_mode = "Dual / Weighted Mining";
    settings.pool_protocol = "Stratum V2";
    settings.pool_quota = 3;
    settings.pool_admin_username = "operator";
    settings.pool_url = "stratum+tcp://pool.example:3333";
    settings.pool_worker = "worker.1";
    settings.pool_sv2_authority_key = "9bXkey";
    settings.fleet_enabled = true;
    settings.fleet_clock_mode = "Per Miner";
    settings.fleet_miners = {test::fleet_entry("a", "10.0.0.8"), test::fleet_entry("b", "10.0.0.9", false)};
    settings.fleet_primary_miner_id = "b";
    settings = AppSettings::model_validate(settings.model_dump());  // normalised as a file would be
    // The form takes its miners from this list and not from the record, so without this line the
    // fleet entries would be missing from the result.
    profiles_ = settings.fleet_miners;
    store_.set_pool_admin_password("  s3cret ");

    const auto form = make(settings);
    AppSettings expected = settings;
    // The password reaches the form from the secret store, not from the settings, so it has to be
    // added to the expected record. Its surrounding spaces are gone by then: "  s3cret " comes
    // back as "s3cret".
    expected.miner_admin_password = "s3cret";
    EXPECT_EQ(record_of(*form), expected);
    // Saving the saved record again changes nothing, however often.
    current_ = record_of(*form);
    EXPECT_EQ(record_of(*form), expected);
}

TEST_F(SettingsForm, TheDefaultFormGivesTheDefaultRecordInTableOrder) {
    const auto form = make(AppSettings{});
    EXPECT_EQ(record_of(*form), AppSettings{});
    std::vector<std::string> keys;
    const Json values = map_of(*form);
    for (const auto& [key, value] : values.items()) keys.push_back(key);
    std::vector<std::string> fields;
    for (const FormRow& row : settings_form_rows()) fields.emplace_back(row.field);
    // Vectors compare position by position, so this catches a missing, extra or misplaced key. The
    // map must therefore keep the order of the row table.
    EXPECT_EQ(keys, fields);
}

TEST_F(SettingsForm, EachRuleReadsItsVariable) {
    const auto form = make(AppSettings{});
    struct Case {
        // A function instead of a name and a text, because the variables hold different types:
        // numbers for sliders, texts for entries and menus, booleans for switches.
        std::function<void(FormVars&)> edit;
        std::string field;
        Json saved;
    };
    // Slider halves round to the even neighbour: 62.5 gives 62, but 63.5 gives 64. Menu texts
    // yield their leading part, so "490 MHz - Custom" gives 490, and the temperature list is cut
    // before its description. Hours go from the 12-hour to the 24-hour clock: "7 PM" is 7 + 12 =
    // 19, while "12 AM" is 0. Trimming covers Unicode spaces such as U+3000 as well, yet miner_ip
    // keeps its spaces in the map.
    const std::vector<Case> cases{
        {[](FormVars& f) { f.minimum_fan_var.set(62.5); }, "minimum_fan", 62},
        {[](FormVars& f) { f.minimum_fan_var.set(63.5); }, "minimum_fan", 64},
        {[](FormVars& f) { f.startup_fan_var.set(70.4); }, "startup_fan", 70},
        {[](FormVars& f) { f.led_hue_var.set(218.5); }, "led_hue", 218},
        {[](FormVars& f) { f.led_hue_var.set(219.5); }, "led_hue", 220},
        {[](FormVars& f) { f.led_day_start_var.set("12 AM"); }, "led_day_start_hour", 0},
        {[](FormVars& f) { f.led_day_start_var.set("12 PM"); }, "led_day_start_hour", 12},
        {[](FormVars& f) { f.led_night_start_var.set("7 PM"); }, "led_night_start_hour", 19},
        {[](FormVars& f) { f.autotune_temperature_targets_var.set("80,83,85 - Hot Efficiency Sweep"); },
         "autotune_temperature_targets", "80,83,85"},
        {[](FormVars& f) { f.autotune_frequency_candidates_var.set("432, 440"); }, "autotune_frequency_candidates",
         "432, 440"},
        {[](FormVars& f) { f.pool_slot_var.set("Pool 0 - Primary"); }, "pool_slot", 0},
        {[](FormVars& f) { f.pool_slot_var.set("Pool 6 - Extra"); }, "pool_slot", 6},
        {[](FormVars& f) { f.frequency_base_var.set("490 MHz - Custom"); }, "frequency_base_mhz", 490},
        {[](FormVars& f) { f.psu_power_budget_var.set("120 W"); }, "psu_power_budget_watts", 120.0},
        {[](FormVars& f) { f.target_var.set("81.5"); }, "target_temperature", 81.5},
        {[](FormVars& f) { f.deadband_var.set("1.5 C"); }, "deadband", 1.5},
        {[](FormVars& f) { f.core_voltage_var.set("3470 mV - Efficient"); }, "core_voltage_mv", 3470},
        {[](FormVars& f) { f.port_var.set(" 4029\t"); }, "port", 4029},
        {[](FormVars& f) { f.port_var.set("+4030"); }, "port", 4030},
        {[](FormVars& f) { f.emergency_temp_var.set(" 91.5 "); }, "emergency_temperature", 91.5},
        {[](FormVars& f) { f.critical_temp_var.set("96"); }, "critical_shutdown_warning", 96.0},
        {[](FormVars& f) { f.watchdog_missed_polls_var.set("\u00a07\u2003"); }, "watchdog_missed_polls_limit", 7},
        {[](FormVars& f) { f.ip_var.set(" 10.0.0.5 "); }, "miner_ip", " 10.0.0.5 "},
        {[](FormVars& f) { f.pool_url_var.set("\u3000stratum+tcp://p:1 "); }, "pool_url", "stratum+tcp://p:1"},
        {[](FormVars& f) { f.pool_admin_username_var.set(" root "); }, "pool_admin_username", "root"},
        {[](FormVars& f) { f.pool_admin_password_var.set(" pw "); }, "miner_admin_password", "pw"},
        {[](FormVars& f) { f.dry_run_var.set(true); }, "dry_run", true},
        {[](FormVars& f) { f.theme_var.set("Arctic"); }, "ui_theme", "Arctic"},
    };
    for (const Case& c : cases) {
        // A new form for each case, so that one edit cannot cause or hide the result of the next.
        const auto fresh = make(AppSettings{});
        c.edit(*fresh);
        EXPECT_EQ(map_of(*fresh).at(c.field), c.saved) << c.field << " " << c.saved.dump();
    }
}

TEST_F(SettingsForm, NumbersReadTheSameUnderADecimalCommaLocale) {
    // In this locale the decimal sign is a comma. A parser that followed the locale would stop at
    // the point and read "91.5" as 91.
    const test::ScopedLocale comma("de_DE.UTF-8");
    const auto form = make(AppSettings{});
    form->emergency_temp_var.set("91.5");
    form->target_var.set("81.5 C");
    const Json values = map_of(*form);
    EXPECT_EQ(values.at("emergency_temperature"), 91.5);
    EXPECT_EQ(values.at("target_temperature"), 81.5);
    // The locale's own spelling must be refused, since the accepted format does not change with
    // the user's language.
    form->emergency_temp_var.set("91,5");
    EXPECT_NE(error_of(*form).find("emergency_temperature"), std::string::npos);
}

TEST_F(SettingsForm, AWholeTextRuleRefusesAnythingElseAndNamesItsField) {
    struct Case {
        // A pointer to member lets the table name a variable before a form exists; the loop
        // applies it to a new form for each row.
        TextVar FormVars::*var;
        std::string text;
        std::string field;
    };
    // Several texts begin with a good number and fail on the rest: "40 28", "4028x" and "4028.0"
    // are not whole integers, and "92 C" is refused because this field takes no unit. The twenty
    // nines exceed even a 64-bit integer. "nan" and "inf" are not finite, and "1e999" is beyond
    // the range of a double. The target does accept a unit, as in "81.5 C" above, but not "F".
    const std::vector<Case> cases{
        {&FormVars::port_var, "abc", "port"},
        {&FormVars::port_var, "40 28", "port"},
        {&FormVars::port_var, "4028x", "port"},
        {&FormVars::port_var, "4028.0", "port"},
        {&FormVars::port_var, "", "port"},
        {&FormVars::port_var, "99999999999999999999", "port"},
        {&FormVars::watchdog_command_failures_var, "2 times", "watchdog_command_failures_limit"},
        {&FormVars::emergency_temp_var, "abc", "emergency_temperature"},
        {&FormVars::emergency_temp_var, "92 C", "emergency_temperature"},
        {&FormVars::emergency_temp_var, "nan", "emergency_temperature"},
        {&FormVars::critical_temp_var, "inf", "critical_shutdown_warning"},
        {&FormVars::hashrate_ready_var, "1e999", "hashrate_ready_ths"},
        {&FormVars::max_error_var, " ", "max_benchmark_error_percent"},
        {&FormVars::target_var, "81,7", "target_temperature"},
        {&FormVars::target_var, "81 F", "target_temperature"},
        {&FormVars::target_var, "", "target_temperature"},
    };
    for (const Case& c : cases) {
        const auto form = make(AppSettings{});
        ((*form).*c.var).set(c.text);
        const std::string message = error_of(*form);
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the message begins with the field name.
        EXPECT_EQ(message.rfind(c.field + ": ", 0), 0u) << message;
    }
}

TEST_F(SettingsForm, EveryFailingRowIsNamedInTableOrder) {
    const auto form = make(AppSettings{});
    // The three are edited in the reverse of their table order, so the order in the message cannot
    // come from the order of the edits.
    form->critical_temp_var.set("hot");
    form->emergency_temp_var.set("warm");
    form->deadband_var.set("none");
    // A reader's own text gets its field in front.
    EXPECT_EQ(error_of(*form),
              "deadband: no numeric value in 'none'; emergency_temperature: expected a number, got 'warm'; "
              "critical_shutdown_warning: expected a number, got 'hot'");
    // Two of the three are put right on the same form; the next read must name the remaining one
    // and carry nothing over from the earlier failure.
    form->deadband_var.set("2 C");
    form->critical_temp_var.set("95");
    EXPECT_EQ(error_of(*form), "emergency_temperature: expected a number, got 'warm'");
}

TEST_F(SettingsForm, ARefusedTextAndAValueTheRecordRefusesAreBothNamed) {
    const auto form = make(AppSettings{});
    form->target_var.set("81,7");
    // 70000 converts to an integer but lies above 65535, the highest port, so it is the record
    // that refuses it and not the conversion. The quota of 0 below is likewise a number the record
    // turns down. Both kinds of failure end up in one message, with the failed conversion first.
    form->port_var.set("70000");
    form->pool_quota_var.set("0");
    const std::string message = error_of(*form);
    EXPECT_EQ(message.rfind("target_temperature: expected a number, got '81,7'; port: ", 0), 0u) << message;
    EXPECT_NE(message.find("; pool_quota: "), std::string::npos) << message;
    // A rule across fields would judge the refused target by its old value: it is left out.
    form->port_var.set("4028");
    form->pool_quota_var.set("1");
    // 60 converts without trouble, but whether it fits depends on the target, which has no usable
    // value at this point. The message must therefore name the target alone.
    form->emergency_temp_var.set("60");
    EXPECT_EQ(error_of(*form), "target_temperature: expected a number, got '81,7'");
}

TEST_F(SettingsForm, AValueTheRecordRefusesIsTheValidationError) {
    const auto form = make(AppSettings{});
    form->port_var.set("70000");
    // Nothing fails to convert here, so the error arrives as the record's own type and not as the
    // gathered conversion message.
    EXPECT_THROW((void)record_of(*form), ValidationError);
    // The port is made valid again first; otherwise the second throw could still come from it and
    // would say nothing about the fans.
    form->port_var.set("4028");
    // Both sliders convert; what is left for the record to refuse is a minimum of 90 above a
    // maximum of 40.
    form->minimum_fan_var.set(90.0);
    form->maximum_fan_var.set(40.0);
    EXPECT_THROW((void)record_of(*form), ValidationError);
}

TEST_F(SettingsForm, FleetEntriesComeFromTheWindowsListAndThePrimaryFromItsLabel) {
    AppSettings settings;
    settings.fleet_miners = {test::fleet_entry("old", "10.0.0.1")};
    settings.fleet_primary_miner_id = "old";
    profiles_ = settings.fleet_miners;
    const auto form = make(settings);
    EXPECT_EQ(map_of(*form).at("fleet_primary_miner_id"), "old");

    // The editor changed the list; the menus' map follows it.
    profiles_ = {test::fleet_entry("a", " 10.0.0.2 "), test::fleet_entry("b", "10.0.0.3", false)};
    // Must run before the form is read, because the label chosen next is turned into an id through
    // choices_. The second label belongs to the second entry, "b".
    const std::vector<std::string> labels = fleet_labels(profiles_, choices_);
    form->fleet_primary_var.set(labels[1]);
    const AppSettings record = record_of(*form);
    ASSERT_EQ(record.fleet_miners.size(), 2u);
    EXPECT_EQ(record.fleet_miners[0].ip, "10.0.0.2");  // validated again
    EXPECT_FALSE(record.fleet_miners[1].enabled);
    EXPECT_EQ(record.fleet_primary_miner_id, "b");

    // A label that matches no saved miner, whether a placeholder or one left from a removed miner,
    // gives an empty id and not an error.
    for (const std::string label : {"No miners saved", "gone | 10.0.0.1:4028 | on"}) {
        form->fleet_primary_var.set(label);
        EXPECT_EQ(record_of(*form).fleet_primary_miner_id, "") << label;
    }
}

TEST_F(SettingsForm, CarriedOverFieldsFollowTheCurrentRecord) {
    AppSettings settings;
    settings.power_guard_headroom_watts = 10.0;
    settings.request_timeout = 20.0;
    const auto form = make(settings);
    AppSettings record = record_of(*form);
    // Each round makes the last result the current record, as repeated saves do. A value that is
    // reset or drifts a little on each save would show after three rounds.
    for (int save = 0; save < 3; ++save) {
        current_ = record;
        record = record_of(*form);
    }
    EXPECT_EQ(record.power_guard_headroom_watts, 10.0);
    EXPECT_EQ(record.request_timeout, 20.0);
    // The form is not edited here, so the 12.0 can come from nowhere but the current record.
    current_.request_timeout = 12.0;
    EXPECT_EQ(record_of(*form).request_timeout, 12.0);
}

TEST_F(SettingsForm, TheAutosaveWatchesEveryVariableTheFormReadsButTheAdminPassword) {
    const auto form = make(AppSettings{});
    // Variables of different types are held by address, so they fit into one set and a variable
    // listed twice collapses into one entry.
    std::set<const void*> traced;
    for (const AnyFormVar& var : autosave_variables(*form)) std::visit([&](auto* v) { traced.insert(v); }, var);
    EXPECT_EQ(traced.size(), 84u);
    // The list and the set having the same size shows that no variable is listed twice, which
    // would have it watched twice.
    EXPECT_EQ(autosave_variables(*form).size(), 84u);
    for (const void* var : {static_cast<const void*>(&form->ip_var), static_cast<const void*>(&form->fleet_primary_var),
                            static_cast<const void*>(&form->led_hue_var), static_cast<const void*>(&form->dry_run_var),
                            static_cast<const void*>(&form->discord_summary_interval_var)})
        EXPECT_TRUE(traced.contains(var));
    // The admin password is read by the form, as the rule table above shows, yet it is left out
    // here, so typing it does not set off an autosave. The others named here must stay out of the
    // list as well.
    for (const void* var :
         {static_cast<const void*>(&form->pool_admin_password_var), static_cast<const void*>(&form->webhook_var),
          static_cast<const void*>(&form->pool_worker_password_var), static_cast<const void*>(&form->fleet_select_var),
          static_cast<const void*>(&form->fleet_miner_ip_var), static_cast<const void*>(&form->target_slider_var),
          static_cast<const void*>(&form->led_hue_label_var), static_cast<const void*>(&form->fleet_summary_var)})
        EXPECT_FALSE(traced.contains(var));
    // The order the variables are made in: the connection first, the notifications last.
    const auto order = autosave_variables(*form);
    // std::get also checks the type: it throws if the first entry is not a text variable.
    EXPECT_EQ(std::get<TextVar*>(order.front()), &form->ip_var);
    EXPECT_EQ(std::get<TextVar*>(order.back()), &form->discord_summary_interval_var);
}

}  // namespace
}  // namespace quillmont::desktop
