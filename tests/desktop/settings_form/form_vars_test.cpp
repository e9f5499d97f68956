/*
 * Checks that a FormVars object built from settings, a secret store and a fleet list starts with
 * the right text, flag or number in its variables. A test fills those sources as it needs, calls
 * make() and reads the result, either by row name through row_named() and value_of() or straight
 * from a member. The DEFAULTS table is the expected side of the first test, so it has to gain or
 * lose an entry together with the row table. The other tests cover values outside the presets, the
 * source of the secrets, and the entry the fleet menus select first.
 */
#include "desktop/settings_form/form_vars.hpp"

#include <map>
#include <set>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "desktop/dashboard/tile_table.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/config.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings.hpp"
#include "support/fleet_entries.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace quillmont::desktop {
namespace {

using Value = std::variant<std::string, bool, double>;

// Brings variables of different types to one comparable Value. A row's var holds one of several
// row types, each with a pointer to a FormVars member; the visitor applies that pointer to vars,
// and the type get() returns picks the alternative. So ip_var comes back as a string, adaptive_var
// as a bool and led_hue_var as a double.
Value value_of(const FormVars& vars, const VarRow& row) {
    return std::visit([&](const auto& r) -> Value { return (vars.*r.member).get(); }, row.var);
}

// Searches the table from the front and throws std::out_of_range when no row matches. A misspelt
// name therefore stops the test instead of comparing some other row, and a test can assert that a
// name has no row.
const VarRow& row_named(std::string_view name) {
    for (const VarRow& row : form_variable_rows())
        if (row.name == name) return row;
    throw std::out_of_range(std::string(name));
}

// The variables made from settings, a secret store and a fleet list of one test.
class FormVarsFixture : public ::testing::Test {
protected:
    // Builds the variables from the fixture's current members, so a test must fill profiles_ or
    // store_ before calling it. The settings are only borrowed for the call, and choices_ is
    // written to while the fleet labels are made.
    FormVars make(const AppSettings& settings = {}) {
        return FormVars(VarSources{settings, store_, profiles_, choices_});
    }
    std::string text(const FormVars& vars, std::string_view name) {
        return std::get<std::string>(value_of(vars, row_named(name)));
    }

    test::TempDir dir_;
    // Must stay declared after dir_: members are initialised in declaration order and this path is
    // formed from dir_. Destruction runs the other way round, so the store goes before its folder.
    SecretStore store_{dir_ / "secrets.json"};
    // The fleet menus get their labels from this list; the tests here leave fleet_miners of the
    // settings empty.
    std::vector<FleetMinerConfig> profiles_;
    FleetChoiceMap choices_;
    // Keeps a webhook set on the machine out of the tests. The webhook text falls back to this
    // variable when the store has none, and the expected default is an empty text.
    test::ScopedEnv no_webhook_{DISCORD_WEBHOOK_ENV, nullptr};
};

// What the default settings give, row by row (the captions stay empty for the window).
const std::map<std::string_view, Value> DEFAULTS{
    {"ip_var", std::string("")},
    {"port_var", std::string("4028")},
    {"target_var", std::string("80")},
    {"target_slider_var", 80.0},
    {"target_label_var", std::string("")},
    {"deadband_var", std::string("2 C")},
    {"polling_var", std::string("5 sec")},
    {"fan_step_var", std::string("2%")},
    {"minimum_fan_var", 25.0},
    {"maximum_fan_var", 100.0},
    {"emergency_temp_var", std::string("92.0")},
    {"emergency_fan_var", 100.0},
    {"critical_temp_var", std::string("95.0")},
    {"adaptive_var", true},
    {"benchmark_var", true},
    {"live_hashrate_tuning_var", true},
    {"use_benchmark_target_var", false},
    {"benchmark_window_var", std::string("5 min")},
    {"startup_guard_var", true},
    {"startup_fan_var", 100.0},
    {"startup_guard_minutes_var", std::string("5 min")},
    {"hashrate_ready_var", std::string("5.0")},
    {"max_error_var", std::string("8.0")},
    {"safety_watchdog_var", true},
    {"watchdog_missed_polls_var", std::string("3")},
    {"watchdog_command_failures_var", std::string("2")},
    {"watchdog_restore_auto_var", true},
    {"dry_run_var", false},
    {"experimental_frequency_var", false},
    {"frequency_base_var", std::string("432 MHz - Stock High")},
    {"stock_frequency_base_var", std::string("432 MHz - Stock High")},
    {"hashrate_priority_var", true},
    {"core_voltage_enabled_var", false},
    {"core_voltage_var", std::string("3652 mV")},
    {"adaptive_power_guard_var", true},
    {"psu_power_budget_var", std::string("140 W")},
    {"per_chip_balancer_var", false},
    {"per_chip_step_var", std::string("4 MHz")},
    {"per_chip_max_frequency_var", std::string("1195 MHz - Source Maximum")},
    {"use_autotune_profile_var", false},
    {"autotune_apply_best_var", true},
    {"autotune_frequency_candidates_var", std::string("432,436,440,448 - Balanced Sweep")},
    {"autotune_temperature_targets_var", std::string("80,83,85 - Hot Efficiency Sweep")},
    {"autotune_settle_var", std::string("10 min")},
    {"autotune_sample_var", std::string("5 min")},
    {"autotune_stable_var", std::string("3 min")},
    {"theme_var", std::string("Graphite")},
    {"ui_size_var", std::string("Compact")},
    {"log_retention_var", std::string("120 min")},
    {"visual_events_var", true},
    {"led_color_var", std::string("Blue")},
    {"led_custom_hex_var", std::string("#005AFF")},
    {"led_hue_var", 219.0},
    {"led_hue_label_var", std::string("219 hue")},
    {"led_effect_var", std::string("Solid")},
    {"led_brightness_var", std::string("75%")},
    {"led_auto_brightness_var", true},
    {"led_day_brightness_var", std::string("100%")},
    {"led_night_brightness_var", std::string("50%")},
    {"led_day_start_var", std::string("7 AM")},
    {"led_night_start_var", std::string("7 PM")},
    {"share_blink_var", true},
    {"reject_flash_var", true},
    {"block_celebration_var", true},
    {"miner_speaker_var", true},
    {"miner_speaker_volume_var", std::string("Max - 100")},
    {"share_sound_var", false},
    {"local_sound_var", false},
    {"pool_slot_var", std::string("Pool 0 - Primary")},
    {"pool_command_style_var", std::string("Auto - Nano/Q Slot")},
    {"pool_mode_var", std::string("Failover")},
    {"pool_protocol_var", std::string("Stratum V1")},
    {"pool_quota_var", std::string("1")},
    {"pool_admin_username_var", std::string(DEFAULT_POOL_ADMIN_USERNAME)},
    {"pool_admin_password_var", std::string("")},
    {"pool_url_var", std::string("")},
    {"pool_worker_var", std::string("")},
    {"pool_sv2_authority_key_var", std::string("")},
    {"pool_worker_password_var", std::string("")},
    {"pool_status_var", std::string("No pool data yet")},
    {"firmware_image_var", std::string("No image selected")},
    {"stock_firmware_image_var", std::string("No stock image selected")},
    {"firmware_status_var", std::string("Read-only")},
    {"fleet_enabled_var", false},
    {"fleet_clock_mode_var", std::string("Shared")},
    {"fleet_select_var", std::string("No miners saved")},
    {"fleet_primary_var", std::string("No miners saved")},
    {"fleet_miner_enabled_var", true},
    {"fleet_miner_name_var", std::string("")},
    {"fleet_miner_ip_var", std::string("")},
    {"fleet_miner_port_var", std::string("4028")},
    {"fleet_miner_frequency_var", std::string("432 MHz - Stock High")},
    {"fleet_miner_stock_frequency_var", std::string("432 MHz - Stock High")},
    {"fleet_summary_var", std::string("No fleet miners connected")},
    {"fleet_detail_title_var", std::string("Select a fleet miner")},
    {"webhook_var", std::string("")},
    {"discord_status_var", true},
    {"discord_fan_var", true},
    {"discord_errors_var", true},
    {"discord_shares_var", false},
    {"discord_blocks_var", true},
    {"discord_hashrate_var", true},
    {"discord_summary_interval_var", std::string("15 min")},
    {"minimum_fan_label_var", std::string("")},
    {"maximum_fan_label_var", std::string("")},
    {"emergency_fan_label_var", std::string("")},
    {"startup_fan_label_var", std::string("")},
    {"frequency_status_var", std::string("")},
    {"header_title_var", std::string(APP_NAME)},
    {"status_var", std::string("Disconnected")},
    {"connection_line_var", std::string("Disconnected")},
};

TEST_F(FormVarsFixture, DefaultSettingsGiveTheTableOfInitialValues) {
    const FormVars vars = make();
    std::set<std::string_view> seen;
    // Addresses are kept as untyped pointers so that text, flag and number variables fit in one
    // set. Two rows bound to the same member would show up as a repeated address even though their
    // names differ.
    std::set<const void*> members;
    for (const VarRow& row : form_variable_rows()) {
        EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
        const void* member = std::visit([&](const auto& r) -> const void* { return &(vars.*r.member); }, row.var);
        EXPECT_TRUE(members.insert(member).second) << "shares its variable: " << row.name;
        // The lookup has to be asserted, not just expected, because the next line dereferences the
        // iterator.
        const auto expected = DEFAULTS.find(row.name);
        ASSERT_NE(expected, DEFAULTS.end()) << "no default for " << row.name;
        // Variants are equal only when they hold the same alternative, so this checks the type as
        // well: a slider that held the text \"80\" would not match 80.0.
        EXPECT_EQ(value_of(vars, row), expected->second) << row.name;
    }
    // The loop showed that row names are unique and that each has a default. Equal sizes then
    // prove the reverse, that no default is left over for a row that was removed.
    EXPECT_EQ(seen.size(), DEFAULTS.size());
    // The kind follows the variable the row names.
    EXPECT_EQ(row_named("adaptive_var").kind(), VarKind::boolean);
    EXPECT_EQ(row_named("led_hue_var").kind(), VarKind::number);
    EXPECT_EQ(row_named("ip_var").kind(), VarKind::text);
    // The fan percent of a snapshot is a plain attribute of the window, not a variable.
    EXPECT_THROW(row_named("live_fan_percent"), std::out_of_range);

    ASSERT_EQ(vars.fleet_detail_vars.size(), FLEET_DETAIL_FIELDS.size());
    // Together with the equal sizes asserted above, finding each key here means the map holds no
    // other keys.
    for (const FleetDetailField& field : FLEET_DETAIL_FIELDS) {
        const auto detail = vars.fleet_detail_vars.find(field.key);
        ASSERT_NE(detail, vars.fleet_detail_vars.end()) << field.key;
        EXPECT_EQ(detail->second.get(), "--");
    }
    EXPECT_EQ(vars.dashboard_vars.size(), TILE_COUNT);
    for (const TileRow& row : tile_rows()) EXPECT_EQ(vars.dashboard_vars.at(row.tile).get(), row.initial);
    // All of them in table order, each the variable its key names.
    ASSERT_EQ(vars.dashboard_vars.in_table_order().size(), TILE_COUNT);
    // Compares addresses, not values: several tiles may start with the same text, and equal text
    // would hide two tiles that had changed places.
    for (std::size_t i = 0; i < TILE_COUNT; ++i)
        EXPECT_EQ(vars.dashboard_vars.in_table_order()[i], &vars.dashboard_vars.at(tile_rows()[i].tile)) << i;
}

TEST_F(FormVarsFixture, ValuesWithoutAPresetLabelShowTheConvertersCustomForm) {
    AppSettings settings;
    // The target text drops a zero fraction, 80.0 giving \"80\", but keeps a real one, as 82.5
    // does here. The slider takes the number itself.
    settings.target_temperature = 82.5;
    settings.frequency_base_mhz = 444;
    // The space after the comma does not stop the match: the list is shown as 432,436 and still
    // gets its preset's label.
    settings.autotune_frequency_candidates = "432, 436";
    // No preset has this list, so it is shown bare. A single frequency outside the presets gets
    // the Custom suffix instead.
    settings.autotune_temperature_targets = "81,84";
    // Hours are stored from 0 and shown on a twelve-hour clock, where 0 and 12 are the two special
    // cases: 0 becomes 12 AM and 12 becomes 12 PM.
    settings.led_night_start_hour = 0;
    settings.led_day_start_hour = 12;
    settings.psu_power_budget_watts = 92.5;
    settings.emergency_temperature = 90.0;
    settings.hashrate_ready_ths = 5.25;
    settings.led_hue = 7;
    const FormVars vars = make(settings);
    EXPECT_EQ(vars.target_var.get(), "82.5");
    EXPECT_EQ(vars.target_slider_var.get(), 82.5);
    EXPECT_EQ(vars.frequency_base_var.get(), "444 MHz - Custom");
    // With no fleet miner to edit, the fleet form's clock starts from the shared base clock, so it
    // follows the change to 444 as well. The stock clock is a setting of its own and stays at 432.
    EXPECT_EQ(vars.fleet_miner_frequency_var.get(), "444 MHz - Custom");
    EXPECT_EQ(vars.stock_frequency_base_var.get(), "432 MHz - Stock High");
    EXPECT_EQ(vars.autotune_frequency_candidates_var.get(), "432,436 - Conservative Sweep");
    EXPECT_EQ(vars.autotune_temperature_targets_var.get(), "81,84");
    EXPECT_EQ(vars.led_night_start_var.get(), "12 AM");
    EXPECT_EQ(vars.led_day_start_var.get(), "12 PM");
    EXPECT_EQ(vars.psu_power_budget_var.get(), "92 W");  // halves go to the even neighbour
    EXPECT_EQ(vars.emergency_temp_var.get(), "90.0");
    EXPECT_EQ(vars.hashrate_ready_var.get(), "5.25");
    EXPECT_EQ(vars.led_hue_var.get(), 7.0);
    EXPECT_EQ(vars.led_hue_label_var.get(), "7 hue");
}

TEST_F(FormVarsFixture, SecretsComeFromTheStoreAndTheWebhookFallsBackToTheEnvironment) {
    AppSettings settings;
    // A password in the settings that must not turn up in the pool admin field, which is filled
    // from the secret store alone.
    settings.miner_admin_password = "from-the-record";
    {
        // Replaces the fixture's own override until the end of the block. The spaces around the
        // address check that the fallback is trimmed.
        const test::ScopedEnv env(DISCORD_WEBHOOK_ENV, " https://env.example/hook ");
        EXPECT_EQ(make(settings).webhook_var.get(), "https://env.example/hook");
        const FormVars vars = make(settings);
        EXPECT_EQ(vars.pool_admin_password_var.get(), "");  // never from the settings
        EXPECT_EQ(vars.pool_worker_password_var.get(), "");

        // The environment variable is still set here, so the webhook read below shows that a
        // stored one wins over it.
        store_.set_discord_webhook("https://store.example/hook");
        store_.set_pool_admin_password("admin-secret");
        store_.set_pool_worker_password("worker-secret");
        const FormVars stored = make(settings);
        EXPECT_EQ(stored.webhook_var.get(), "https://store.example/hook");
        EXPECT_EQ(stored.pool_admin_password_var.get(), "admin-secret");
        EXPECT_EQ(stored.pool_worker_password_var.get(), "worker-secret");
    }
    // Runs after the block on purpose: the environment override has ended and the stored webhook
    // is blank, so neither source gives a text.
    store_.set_discord_webhook("");
    EXPECT_EQ(make(settings).webhook_var.get(), "");
}

TEST_F(FormVarsFixture, FleetMenusStartOnThePrimaryAndTheFirstLabel) {
    // The second entry is switched off, yet it still gets a label, ending in \"off\", and can be
    // the primary miner. The selection menu starts on the first entry whichever one is primary.
    profiles_ = {test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", "10.0.0.2", false)};
    AppSettings settings;
    settings.fleet_primary_miner_id = "b";
    const FormVars vars = make(settings);
    EXPECT_EQ(vars.fleet_select_var.get(), "Miner a | 10.0.0.1:4028 | on");
    EXPECT_EQ(vars.fleet_primary_var.get(), "Miner b | 10.0.0.2:4028 | off");
    EXPECT_EQ(choices_.size(), 2u);  // made while the labels were

    // An id that matches no profile falls back to the first label, so the menu does not start
    // blank.
    settings.fleet_primary_miner_id = "gone";
    EXPECT_EQ(make(settings).fleet_primary_var.get(), "Miner a | 10.0.0.1:4028 | on");
}

}  // namespace
}  // namespace quillmont::desktop
