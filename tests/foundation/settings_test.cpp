#include "foundation/settings.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "common/text.hpp"

namespace quillmont {
namespace {

// The issues of building a record from `values`, or none when it builds.
std::vector<ValidationIssue> issues_of(const Json& values) {
    try {
        AppSettings::model_validate(values);
    } catch (const ValidationError& e) {
        return e.issues();
    }
    return {};
}

std::string record_failure(const Json& values) {
    const auto issues = issues_of(values);
    if (issues.empty()) return "";
    EXPECT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].location, "");
    return issues[0].message;
}

// The fields every record and file hold, in declaration order (the admin password is
// held but never written).
const std::vector<std::string> kDumpedFields = {
    "miner_ip",
    "port",
    "target_temperature",
    "deadband",
    "polling_interval",
    "fan_step",
    "minimum_fan",
    "maximum_fan",
    "emergency_temperature",
    "emergency_fan",
    "critical_shutdown_warning",
    "adaptive_learning_enabled",
    "benchmark_learning_enabled",
    "live_hashrate_tuning_enabled",
    "use_benchmark_target",
    "benchmark_window_minutes",
    "startup_guard_enabled",
    "startup_fan",
    "startup_guard_minutes",
    "hashrate_ready_ths",
    "max_benchmark_error_percent",
    "experimental_frequency_enabled",
    "frequency_base_mhz",
    "stock_frequency_base_mhz",
    "hashrate_priority_enabled",
    "core_voltage_enabled",
    "core_voltage_mv",
    "adaptive_power_guard_enabled",
    "psu_power_budget_watts",
    "power_guard_headroom_watts",
    "power_guard_step_mhz",
    "power_guard_min_frequency_mhz",
    "power_guard_recovery_minutes",
    "per_chip_balancer_enabled",
    "per_chip_frequency_step_mhz",
    "per_chip_max_frequency_mhz",
    "use_autotune_profile",
    "autotune_apply_best_on_finish",
    "autotune_frequency_candidates",
    "autotune_temperature_targets",
    "autotune_settle_minutes",
    "autotune_sample_minutes",
    "autotune_stable_minutes",
    "safety_watchdog_enabled",
    "watchdog_missed_polls_limit",
    "watchdog_command_failures_limit",
    "watchdog_restore_auto_on_failure",
    "dry_run",
    "request_timeout",
    "discord_notify_status",
    "discord_notify_fan_changes",
    "discord_notify_safety_errors",
    "discord_notify_shares",
    "discord_notify_blocks",
    "discord_notify_hashrate_summaries",
    "discord_hashrate_summary_minutes",
    "ui_theme",
    "ui_size",
    "gui_log_retention_minutes",
    "visual_events_enabled",
    "led_color",
    "led_custom_hex",
    "led_hue",
    "led_effect",
    "led_brightness",
    "led_auto_brightness_enabled",
    "led_day_brightness",
    "led_night_brightness",
    "led_day_start_hour",
    "led_night_start_hour",
    "share_blink_enabled",
    "reject_flash_enabled",
    "block_celebration_enabled",
    "miner_speaker_enabled",
    "miner_speaker_volume",
    "share_sound_enabled",
    "local_sound_enabled",
    "pool_slot",
    "pool_command_style",
    "pool_mode",
    "pool_protocol",
    "pool_quota",
    "pool_admin_username",
    "pool_url",
    "pool_worker",
    "pool_sv2_authority_key",
    "fleet_enabled",
    "fleet_clock_mode",
    "fleet_primary_miner_id",
    "fleet_miners",
};

TEST(SettingsRecord, EmptyMapGivesTheDefaultsAndTheDumpRoundTrips) {
    const AppSettings defaults;
    const AppSettings built = AppSettings::model_validate(Json::object());
    EXPECT_EQ(built, defaults);
    EXPECT_TRUE(built.fleet_miners.empty());

    const Json dump = defaults.model_dump();
    std::vector<std::string> keys;
    for (const auto& item : dump.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, kDumpedFields);
    EXPECT_EQ(AppSettings::model_validate(dump), defaults) << "a default text is not in its rule's form";
    EXPECT_EQ(json_compact(dump["fleet_miners"]), "[]");
    EXPECT_EQ(json_compact(dump["target_temperature"]), "80.0");
}

TEST(SettingsRecord, UnknownKeysAreDroppedAndIntegersBecomeReals) {
    const AppSettings s = AppSettings::model_validate(
        Json{{"written_by_a_later_version", 1}, {"target_temperature", 80}, {"deadband", 3}});
    EXPECT_EQ(s.target_temperature, 80.0);
    EXPECT_EQ(json_compact(s.model_dump()["target_temperature"]), "80.0");
    EXPECT_EQ(s.deadband, 3.0);
    EXPECT_FALSE(s.model_dump().contains("written_by_a_later_version"));
}

struct BoundCase {
    const char* field;
    double low;
    double high;
    bool integral;
};

const BoundCase kBounds[] = {
    {"port", 1, 65535, true},
    {"target_temperature", 40.0, 110.0, false},
    {"deadband", 0.5, 10.0, false},
    {"polling_interval", 1, 3600, true},
    {"fan_step", 1, 25, true},
    {"minimum_fan", 20, 100, true},
    {"maximum_fan", 20, 100, true},
    {"emergency_temperature", 50.0, 120.0, false},
    {"emergency_fan", 20, 100, true},
    {"critical_shutdown_warning", 50.0, 130.0, false},
    {"benchmark_window_minutes", 1, 120, true},
    {"startup_fan", 20, 100, true},
    {"startup_guard_minutes", 1, 60, true},
    {"hashrate_ready_ths", 0.0, 20.0, false},
    {"max_benchmark_error_percent", 0.0, 100.0, false},
    {"frequency_base_mhz", 300, 1195, true},
    {"stock_frequency_base_mhz", 300, 1195, true},
    {"psu_power_budget_watts", 30.0, 140.0, false},
    {"power_guard_headroom_watts", 0.0, 50.0, false},
    {"power_guard_step_mhz", 1, 100, true},
    {"power_guard_min_frequency_mhz", 300, 1195, true},
    {"power_guard_recovery_minutes", 1, 120, true},
    {"per_chip_frequency_step_mhz", 1, 50, true},
    {"per_chip_max_frequency_mhz", 300, 1195, true},
    {"autotune_settle_minutes", 1, 120, true},
    {"autotune_sample_minutes", 1, 120, true},
    {"autotune_stable_minutes", 1, 30, true},
    {"watchdog_missed_polls_limit", 1, 30, true},
    {"watchdog_command_failures_limit", 1, 10, true},
    {"request_timeout", 1.0, 60.0, false},
    {"discord_hashrate_summary_minutes", 1, 1440, true},
    {"gui_log_retention_minutes", 5, 1440, true},
    {"led_hue", 0, 360, true},
    {"led_brightness", 0, 100, true},
    {"led_day_brightness", 0, 100, true},
    {"led_night_brightness", 0, 100, true},
    {"led_day_start_hour", 0, 23, true},
    {"led_night_start_hour", 0, 23, true},
    {"miner_speaker_volume", 0, 100, true},
    {"pool_slot", 0, 7, true},
    {"pool_quota", 1, 10000, true},
};

bool field_failed(const std::vector<ValidationIssue>& issues, const std::string& field) {
    for (const ValidationIssue& i : issues)
        if (i.location == field) return true;
    return false;
}

// Migrations move some values before the bounds see them; those edges are tested with them.
bool migrated_below(const std::string& f) { return f == "polling_interval" || f == "core_voltage_mv"; }
bool migrated_above(const std::string& f) { return f == "psu_power_budget_watts"; }

TEST(SettingsRecord, BoundsAreInclusiveAtBothEnds) {
    for (const BoundCase& c : kBounds) {
        SCOPED_TRACE(c.field);
        const auto at = [&](double x) { return c.integral ? Json(static_cast<std::int64_t>(x)) : Json(x); };
        const double below = c.integral ? c.low - 1 : std::nextafter(c.low, -1e9);
        const double above = c.integral ? c.high + 1 : std::nextafter(c.high, 1e9);
        EXPECT_FALSE(field_failed(issues_of(Json{{c.field, at(c.low)}}), c.field));
        EXPECT_FALSE(field_failed(issues_of(Json{{c.field, at(c.high)}}), c.field));
        if (!migrated_below(c.field)) {
            const auto issues = issues_of(Json{{c.field, at(below)}});
            ASSERT_EQ(issues.size(), 1u);
            EXPECT_EQ(issues[0].location, c.field);
            EXPECT_EQ(issues[0].message, c.integral ? fmt::format("must be between {} and {}", c.low, c.high)
                                                    : fmt::format("must be between {:.1f} and {:.1f}", c.low, c.high));
        }
        if (!migrated_above(c.field)) {
            EXPECT_TRUE(field_failed(issues_of(Json{{c.field, at(above)}}), c.field));
        }
    }
}

struct ConversionCase {
    const char* field;
    Json value;
    const char* message;  // empty: accepted
};

TEST(SettingsRecord, ConversionNeverCutsAndRefusesNonFiniteNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ConversionCase cases[] = {
        {"port", 65535.5, "must be a whole number"},
        {"port", 80.0, ""},
        {"port", " 8080 ", ""},
        {"port", "80.5", "must be a whole number"},
        {"port", true, "must be a whole number"},
        {"port", nullptr, "must be a whole number"},
        {"port", 1e30, "must be between 1 and 65535"},
        {"port", std::string(400, '9'), "must be between 1 and 65535"},
        {"port", Json(18446744073709551615ull), "must be between 1 and 65535"},
        {"target_temperature", nan, "must be a finite number"},
        {"target_temperature", inf, "must be a finite number"},
        {"target_temperature", "81.5", ""},
        {"target_temperature", "nan", "must be a finite number"},
        {"target_temperature", false, "must be a number"},
        {"led_hue", nan, "must be a finite number"},
        {"dry_run", "yes", "must be true or false"},
        {"dry_run", 1, ""},
        {"dry_run", 2, "must be true or false"},
        {"pool_url", 5, "must be text"},
        {"fleet_miners", Json::object(), "must be a list of fleet entries"},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + json_compact(c.value));
        const auto issues = issues_of(Json{{c.field, c.value}});
        if (*c.message == '\0') {
            EXPECT_TRUE(issues.empty()) << issues[0].message;
        } else {
            ASSERT_EQ(issues.size(), 1u);
            EXPECT_EQ(issues[0], (ValidationIssue{c.field, c.message}));
        }
    }
}

TEST(SettingsRecord, EveryFailingFieldIsListedInDeclarationOrder) {
    const Json values = {
        {"fleet_miners", Json::array({Json{{"ip", "10.0.0.1"}}, Json{{"port", 0}, {"ip", 7}}, "not a map"})},
        {"target_temperature", "warm"},
        {"port", 0},
        {"minimum_fan", 5},
        {"maximum_fan", 30},  // reversed fan limits are not reported beside field errors
    };
    try {
        AppSettings::model_validate(values);
        FAIL() << "accepted";
    } catch (const ValidationError& e) {
        const std::vector<ValidationIssue> expected = {
            {"port", "must be between 1 and 65535"},
            {"target_temperature", "must be a number"},
            {"minimum_fan", "must be between 20 and 100"},
            {"fleet_miners[1].ip", "must be text"},
            {"fleet_miners[1].port", "must be between 1 and 65535"},
            {"fleet_miners[2]", "input must be a mapping of field names to values"},
        };
        EXPECT_EQ(e.issues(), expected);
        EXPECT_NE(std::string(e.what()).find("6 validation errors for AppSettings\nport: must be between 1 and 65535"),
                  std::string::npos)
            << e.what();
    }
    for (const Json& not_a_map : {Json::array(), Json("text"), Json(3), Json(nullptr)})
        EXPECT_EQ(record_failure(not_a_map), "input must be a mapping of field names to values");
}

TEST(SettingsRecord, AdminPasswordIsReadButNeverWrittenOrPrinted) {
    const AppSettings s = AppSettings::model_validate(Json{{"miner_admin_password", "hunter2-secret"}});
    EXPECT_EQ(s.miner_admin_password, "hunter2-secret");
    EXPECT_FALSE(s.model_dump().contains("miner_admin_password"));
    EXPECT_EQ(json_text(s.model_dump()).find("hunter2"), std::string::npos);
    EXPECT_EQ(to_string(s).find("hunter2"), std::string::npos);
    EXPECT_EQ(to_string(s).find("miner_admin_password"), std::string::npos);
    const AppSettings again = AppSettings::model_validate(s.model_dump());
    EXPECT_EQ(again.miner_admin_password, "");
    try {
        AppSettings::model_validate(Json{{"miner_admin_password", 12345678}});
        FAIL() << "accepted";
    } catch (const ValidationError& e) {
        EXPECT_EQ(std::string(e.what()).find("12345678"), std::string::npos) << e.what();
    }
}

TEST(SettingsRecord, PrintedFormShowsEveryFieldWithItsValue) {
    AppSettings s;
    s.pool_url = "stratum+tcp://pool:3333";
    FleetMinerConfig m;
    m.id = "a";
    s.fleet_miners.push_back(m);
    const std::string text = to_string(s);
    EXPECT_EQ(text.rfind("AppSettings(miner_ip='', port=4028, target_temperature=80.0, deadband=2.0, "
                         "polling_interval=5,",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("adaptive_learning_enabled=True, "), std::string::npos);
    EXPECT_NE(text.find("pool_url='stratum+tcp://pool:3333'"), std::string::npos);
    EXPECT_NE(text.find(", fleet_miners=[FleetMinerConfig(id='a', name='', ip='', port=4028, enabled=True, "
                        "frequency_base_mhz=432, stock_frequency_base_mhz=432)])"),
              std::string::npos)
        << text;
}

TEST(SettingsRecord, RefusedAssignmentLeavesTheRecordUnchanged) {
    AppSettings s;
    s.assign("miner_ip", "  10.0.0.9 ");
    EXPECT_EQ(s.miner_ip, "10.0.0.9");
    const AppSettings before = s;
    EXPECT_THROW(s.assign("port", 0), ValidationError);
    EXPECT_THROW(s.assign("minimum_fan", 100.5), ValidationError);
    try {
        s.assign("maximum_fan", 20);  // the record rule sees the new value
        FAIL() << "accepted";
    } catch (const ValidationError& e) {
        EXPECT_EQ(e.issues(), (std::vector<ValidationIssue>{{"", "minimum_fan cannot exceed maximum_fan"}}));
    }
    EXPECT_THROW(s.assign("no_such_field", 1), ValidationError);
    EXPECT_EQ(s, before);
    s.assign("minimum_fan", 20);
    s.assign("maximum_fan", 20);
    EXPECT_EQ(s.maximum_fan, 20);
}

TEST(SettingsRecord, CopyWithUpdatesLeavesTheOriginal) {
    const AppSettings original;
    const AppSettings copy = original.model_copy(
        Json{{"frequency_base_mhz", 448}, {"target_temperature", 83}, {"use_autotune_profile", true}});
    EXPECT_EQ(copy.frequency_base_mhz, 448);
    EXPECT_EQ(copy.target_temperature, 83.0);
    EXPECT_TRUE(copy.use_autotune_profile);
    EXPECT_EQ(original.frequency_base_mhz, 432);
    EXPECT_THROW(original.model_copy(Json{{"frequency", 448}}), std::invalid_argument);
    EXPECT_THROW(original.model_copy(Json{{"frequency_base_mhz", "448"}}), std::invalid_argument);
}

TEST(SettingsRecord, TwoDefaultRecordsDoNotShareAFleetList) {
    AppSettings a;
    const AppSettings b;
    a.fleet_miners.emplace_back();
    EXPECT_TRUE(b.fleet_miners.empty());
    EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------------------
// Fleet entries and the derived values.

TEST(FleetMinerId, MapsEveryScriptAndFallsBackToMiner) {
    const std::pair<const char*, const char*> cases[] = {
        {"  192.168.1.50 ", "192-168-1-50"},
        {"My Miner #2", "my-miner--2"},
        {"fe80::1", "fe80--1"},
        {"", "miner"},
        {" .:#_ ", "miner"},
        {"--Rig_A--", "rig-a"},
        {"\xC3\x9C"
         "ber \xCE\xA9mega",
         "\xC3\xBC"
         "ber-\xCF\x89mega"},  // Über Ωmega
        {"\xD0\x9C\xD0\xB0\xD0\xB9\xD0\xBD\xD0\xB5\xD1\x80 1", "\xD0\xBC\xD0\xB0\xD0\xB9\xD0\xBD\xD0\xB5\xD1\x80-1"},
        {"\xE7\x9F\xBF\xE6\x9C\xBA"
         "1",
         "\xE7\x9F\xBF\xE6\x9C\xBA"
         "1"},  // 矿机1
        {"\xE1\xBC\x88\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xC7\x85\xC6\x81",
         "\xE1\xBC\x80\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1-\xC7\x86\xC9\x93"},  // Ἀθήνα ǅƁ
        {"\xE1\x8E\xA0\xE2\x85\xA0\xC4\xB0", "\xEA\xAD\xB0\xE2\x85\xB0i"},  // ᎠⅠİ
    };
    for (const auto& [input, id] : cases) EXPECT_EQ(fleet_miner_id(input), id) << input;
    std::string wide_capitals, wide_smalls;  // U+023A takes two bytes, its small form three
    for (int i = 0; i < 40; ++i) {
        wide_capitals += "\xC8\xBA";
        wide_smalls += "\xE2\xB1\xA5";
    }
    EXPECT_EQ(fleet_miner_id(wide_capitals), wide_smalls);
}

TEST(FleetMinerConfig, FillsIdAndNameFromWhatIsGiven) {
    struct Case {
        Json values;
        const char* id;
        const char* name;
        const char* ip;
    };
    const Case cases[] = {
        {Json{{"ip", "  192.168.1.50 "}}, "192-168-1-50", "192.168.1.50", "192.168.1.50"},
        {Json::object(), "miner", "Vuzizo Miner", ""},
        {Json{{"name", " Garage Rig "}}, "garage-rig", "Garage Rig", ""},
        {Json{{"id", " keep "}, {"name", "N"}, {"ip", "h.local"}}, "keep", "N", "h.local"},
    };
    for (const Case& c : cases) {
        const FleetMinerConfig m = FleetMinerConfig::model_validate(c.values);
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.ip, c.ip);
    }
    FleetMinerConfig m = FleetMinerConfig::model_validate(Json{{"ip", "10.0.0.2"}});
    m.assign("id", "  ");
    EXPECT_EQ(m.id, "10-0-0-2");
    EXPECT_THROW(m.assign("port", 70000), ValidationError);
    EXPECT_EQ(m.port, 4028);
}

TEST(FleetMinerConfig, DisplayNamePrefersNameThenAddressThenId) {
    FleetMinerConfig m;
    m.id = "id-1";
    EXPECT_EQ(m.display_name(), "id-1");
    m.ip = "10.0.0.1";
    EXPECT_EQ(m.display_name(), "10.0.0.1");
    m.name = "Rig";
    EXPECT_EQ(m.display_name(), "Rig");
}

TEST(SettingsRecord, EnabledFleetMinersAreTheEnabledEntriesWithAnAddress) {
    AppSettings s;
    const auto entry = [](const char* id, const char* ip, bool enabled) {
        FleetMinerConfig m;
        m.id = id;
        m.ip = ip;
        m.enabled = enabled;
        return m;
    };
    s.fleet_miners = {entry("c", "10.0.0.3", true), entry("off", "10.0.0.4", false), entry("noip", "", true),
                      entry("a", "10.0.0.1", true)};
    const auto enabled = s.enabled_fleet_miners();
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_EQ(enabled[0].get().id, "c");
    EXPECT_EQ(&enabled[1].get(), &s.fleet_miners[3]) << "not the record's own entry";
}

TEST(SettingsRecord, LedBrightnessFollowsDayAndNightAcrossMidnight) {
    struct Case {
        int day_start;
        int night_start;
        std::vector<int> day_hours;
    };
    const Case cases[] = {
        {7, 19, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {20, 6, {20, 21, 22, 23, 0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        AppSettings s;
        s.led_day_start_hour = c.day_start;
        s.led_night_start_hour = c.night_start;
        s.led_day_brightness = 90;
        s.led_night_brightness = 10;
        for (int hour = 0; hour < 24; ++hour) {
            std::tm now{};
            now.tm_hour = hour;
            const bool day = std::find(c.day_hours.begin(), c.day_hours.end(), hour) != c.day_hours.end();
            EXPECT_EQ(s.current_led_brightness(now), day ? 90 : 10)
                << c.day_start << "/" << c.night_start << " " << hour;
        }
        s.led_auto_brightness_enabled = false;
        std::tm noon{};
        noon.tm_hour = 12;
        EXPECT_EQ(s.current_led_brightness(noon), 75);
    }
}

TEST(SettingsRecord, LedBrightnessWithoutATimeReadsTheClock) {
    AppSettings s;
    s.led_day_brightness = 90;
    s.led_night_brightness = 10;
    ManualClock clock;
    const int hour = local_tm(clock.now()).tm_hour;
    s.led_day_start_hour = hour;
    s.led_night_start_hour = (hour + 1) % 24;
    EXPECT_EQ(s.current_led_brightness(clock), 90);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(s.current_led_brightness(clock), 10);
}

// ---------------------------------------------------------------------------------------
// The rules: migrations, normalisers and the cross-field checks.

struct RuleCase {
    const char* field;
    Json input;
    Json stored;          // the field's value in the dump; null when the field is refused
    const char* message;  // the refusal
};

void check_rule_cases(const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + json_compact(c.input));
        const Json values = {{c.field, c.input}};
        if (!c.stored.is_null()) {
            const auto issues = issues_of(values);
            ASSERT_TRUE(issues.empty()) << issues[0].location << ": " << issues[0].message;
            const Json got = AppSettings::model_validate(values).model_dump()[c.field];
            EXPECT_EQ(json_compact(got), json_compact(c.stored));
        } else {
            EXPECT_EQ(issues_of(values), (std::vector<ValidationIssue>{{c.field, c.message}}));
        }
    }
}

TEST(SettingsRules, MigrationsOfOlderValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    check_rule_cases({
        {"polling_interval", 0, 1, ""},
        {"polling_interval", " 0 ", 1, ""},
        {"polling_interval", 0.0, 1, ""},
        {"polling_interval", 0.5, 1, ""},
        {"polling_interval", false, 1, ""},
        {"polling_interval", 3600, 3600, ""},
        {"polling_interval", 5.7, nullptr, "must be a whole number"},
        {"polling_interval", -1, nullptr, "must be between 1 and 3600"},
        {"core_voltage_mv", 3300, 3314, ""},
        {"core_voltage_mv", 3313, 3314, ""},
        {"core_voltage_mv", 3801, 3800, ""},
        {"core_voltage_mv", 1e30, 3800, ""},
        {"core_voltage_mv", 3652.9, 3652, ""},
        {"core_voltage_mv", "3700", 3700, ""},
        {"core_voltage_mv", true, 3314, ""},
        {"core_voltage_mv", "3.7e3", nullptr, "must be a whole number"},
        {"psu_power_budget_watts", 150, 140.0, ""},
        {"psu_power_budget_watts", "1e9", 140.0, ""},
        {"psu_power_budget_watts", "inf", 140.0, ""},
        {"psu_power_budget_watts", 95, 95.0, ""},
        {"psu_power_budget_watts", 20, nullptr, "must be between 30.0 and 140.0"},
        {"psu_power_budget_watts", nan, nullptr, "must be a finite number"},
        {"psu_power_budget_watts", "lots", nullptr, "must be a number"},
        {"miner_speaker_volume", 0, 0, ""},
        {"miner_speaker_volume", 1, 50, ""},
        {"miner_speaker_volume", 2, 100, ""},
        {"miner_speaker_volume", 1.5, 50, ""},
        {"miner_speaker_volume", true, 50, ""},
        {"miner_speaker_volume", 3, 3, ""},
        {"miner_speaker_volume", 75.9, 75, ""},
        {"miner_speaker_volume", "80", 80, ""},
        {"miner_speaker_volume", 100, 100, ""},
        {"miner_speaker_volume", 101, nullptr, "must be between 0 and 100"},
    });
}

TEST(SettingsRules, FreeTextIsBroughtOntoTheVocabulary) {
    check_rule_cases({
        {"miner_ip", "  miner.local\t", "miner.local", ""},
        {"ui_theme", "blue", "Cobalt", ""},
        {"ui_theme", "BLUE", "Cobalt", ""},
        {"ui_theme", "  blue ", "Cobalt", ""},
        {"ui_theme", "red", "Crimson", ""},
        {"ui_theme", "Arctic", "Arctic", ""},
        {"ui_theme", "purple", "Graphite", ""},
        {"ui_size", " large", "Large", ""},
        {"ui_size", "huge", "Compact", ""},
        {"led_color", "sky", "Sky", ""},
        {"led_color", "custom", "Custom", ""},
        {"led_color", "", "Blue", ""},
        {"led_custom_hex", "##00ff00", "#00FF00", ""},
        {"led_custom_hex", "#abc", "#005AFF", ""},
        {"led_effect", "off", "Off", ""},
        {"pool_command_style", "interest", "Ulvo REST / 8 Pool", ""},
        {"pool_command_style", "", "Auto - Nano/Q Slot", ""},
        {"pool_mode", " QUOTA ", "Dual / Weighted Mining", ""},
        {"pool_mode", "Dual/Weighted Mining", "Failover", ""},
        {"pool_protocol", "stratum+ssl", "Stratum V1 TLS", ""},
        {"pool_protocol", " Stratum V1 TLS ", "Stratum V1 TLS", ""},
        {"pool_protocol", "sv2", "Stratum V2", ""},
        {"pool_protocol", "stratum+tcp", "Stratum V1", ""},
        {"pool_protocol", "", "Stratum V1", ""},
        {"pool_sv2_authority_key", " 9awtMD5KQ ", "9awtMD5KQ", ""},
        {"pool_url", "  stratum+tcp://pool:3333 ", "  stratum+tcp://pool:3333 ", ""},
        {"pool_worker", " w ", " w ", ""},
        {"fleet_primary_miner_id", " id ", " id ", ""},
        {"fleet_clock_mode", "Individual", "Per Miner", ""},
        {"fleet_clock_mode", "per-miner", "Per Miner", ""},
        {"fleet_clock_mode", "Per Miner", "Per Miner", ""},
        {"fleet_clock_mode", "together", "Shared", ""},
        {"autotune_frequency_candidates", " 432;436,436 ", "432;436,436", ""},
        {"autotune_frequency_candidates", "", nullptr, "at least one value is required"},
        {"autotune_frequency_candidates", "432,1200", nullptr, "1200 is outside 300-1195"},
        {"autotune_frequency_candidates", "432.5", nullptr, "list values must be whole numbers"},
        {"autotune_temperature_targets", " 80 , 85; ", "80 , 85;", ""},
        {"autotune_temperature_targets", "80,120", nullptr, "120.0 is outside 40-110"},
    });
}

// A miner address through the three places it is judged: the Connection card's field, a
// fleet entry alone (the fleet editor), and a fleet entry inside the settings (the file).
struct AddressIssues {
    std::vector<ValidationIssue> miner_ip;
    std::vector<ValidationIssue> entry;
    std::vector<ValidationIssue> in_settings;
};

AddressIssues address_issues(const std::string& input) {
    const auto issues = [](auto build) -> std::vector<ValidationIssue> {
        try {
            build();
        } catch (const ValidationError& e) {
            return e.issues();
        }
        return {};
    };
    return {issues([&] {
                AppSettings::model_validate(Json{{"miner_ip", input}});
            }),
            issues([&] {
                FleetMinerConfig::model_validate(Json{{"ip", input}});
            }),
            issues([&] {
                AppSettings::model_validate(Json{{"fleet_miners", Json::array({Json{{"ip", input}}})}});
            })};
}

// Stored trimmed in both records, or refused with `refusal` under each place's field name.
void expect_address(const std::string& input, const char* refusal) {
    const AddressIssues found = address_issues(input);
    if (refusal == nullptr) {
        EXPECT_TRUE(found.miner_ip.empty() && found.entry.empty() && found.in_settings.empty());
        if (!found.miner_ip.empty()) ADD_FAILURE() << found.miner_ip.front().message;
        EXPECT_EQ(AppSettings::model_validate(Json{{"miner_ip", input}}).miner_ip, trim(input));
        EXPECT_EQ(FleetMinerConfig::model_validate(Json{{"ip", input}}).ip, trim(input));
    } else {
        EXPECT_EQ(found.miner_ip, (std::vector<ValidationIssue>{{"miner_ip", refusal}}));
        EXPECT_EQ(found.entry, (std::vector<ValidationIssue>{{"ip", refusal}}));
        EXPECT_EQ(found.in_settings, (std::vector<ValidationIssue>{{"fleet_miners[0].ip", refusal}}));
    }
}

TEST(SettingsRules, AddressesNoHostCanHaveAreRefusedUnderTheirField) {
    const std::string longest(253, 'a');
    const std::string accented_longest = [] {
        std::string s;
        for (int i = 0; i < 253; ++i) s += "\xC3\xA9";  // é: two bytes, one character
        return s;
    }();
    constexpr const char* TOO_LONG = "must be at most 253 characters";
    constexpr const char* BROKEN = "must not contain white space or control characters";
    const struct {
        const char* name;
        std::string input;
        const char* refusal;  // nullptr: stored trimmed
    } cases[] = {
        {"the longest name", longest, nullptr},
        {"one character more", longest + "a", TOO_LONG},
        {"the longest in two-byte characters", accented_longest, nullptr},
        {"one two-byte character more", accented_longest + "\xC3\xA9", TOO_LONG},
        {"blanks around the longest", " \t" + longest + "\n ", nullptr},
        {"as long as the largest settings file", std::string(16u << 20, '1'), TOO_LONG},
        {"an IPv6 address", "fe80::1%eth0", nullptr},
        {"a blank inside", "10.0.0.5 evil", BROKEN},
        {"a line feed inside", "10.0.0.5\n2026-12-18 00:00:00 CRITICAL forged", BROKEN},
        {"a tab inside", "miner\tlocal", BROKEN},
        {"a no-break space inside", "miner\xC2\xA0local", BROKEN},
        {"an escape", "miner\x1B[31m", BROKEN},
        {"a delete", "miner\x7F", BROKEN},
        {"a C1 control", "miner\xC2\x9B", BROKEN},
        {"a NUL", std::string("miner\0x", 7), BROKEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_address(c.input, c.refusal);
    }
    // Assigning runs the same rule and leaves the record as it was.
    AppSettings s;
    s.assign("miner_ip", "10.0.0.5");
    EXPECT_THROW(s.assign("miner_ip", "10.0.0.5\r\nx"), ValidationError);
    EXPECT_EQ(s.miner_ip, "10.0.0.5");
}

TEST(SettingsRules, MinerHostsAreIPv4NamesOrIPv6BareOrBracketedWithThePortInItsOwnField) {
    constexpr const char* PORT = "give the port in the Port field";
    constexpr const char* BRACKETS = "brackets must hold exactly one IPv6 address";
    constexpr const char* COLONS = "must be an IPv4 address, a host name or an IPv6 address";
    const struct {
        const char* name;
        const char* input;
        const char* refusal;  // nullptr: stored trimmed, as typed
    } cases[] = {
        {"an IPv4 address", "10.0.0.5", nullptr},
        {"a host name", "miner-3.local", nullptr},
        {"a bare IPv6 loopback", "::1", nullptr},
        {"a bracketed IPv6 loopback", "[::1]", nullptr},
        {"a bracketed IPv6 with blanks around", "  [::1] ", nullptr},
        {"a full IPv6 address", "2001:db8:0:0:0:0:0:5", nullptr},
        {"an IPv6 with a zone in brackets", "[fe80::1%eth0]", nullptr},
        {"an IPv4-mapped IPv6", "[::ffff:10.0.0.5]", nullptr},
        {"upper-case hex", "[FE80::A]", nullptr},
        // A bare address whose last group looks like a port is still an address: the
        // brackets are how a person keeps the two apart.
        {"an IPv6 ending in a port-like group", "::1:4028", nullptr},
        {"an IPv4 with a port", "127.0.0.1:4101", PORT},
        {"a host name with a port", "miner.local:4028", PORT},
        {"a bracketed IPv6 with a port", "[::1]:4028", PORT},
        {"a bracketed IPv6 with a colon only", "[::1]:", PORT},
        {"a full IPv6 with a port after it", "1:2:3:4:5:6:7:8:4028", PORT},
        {"a host with an empty port", "miner.local:", PORT},
        {"an IPv4 in brackets", "[10.0.0.5]", BRACKETS},
        {"a host name in brackets", "[miner.local]", BRACKETS},
        {"empty brackets", "[]", BRACKETS},
        {"no closing bracket", "[::1", BRACKETS},
        {"no opening bracket", "::1]", BRACKETS},
        {"text after the brackets", "[::1]x", BRACKETS},
        {"brackets twice", "[[::1]]", BRACKETS},
        {"a bracketed non-address", "[1::2::3]", BRACKETS},
        {"two double colons", "1::2::3", COLONS},
        {"a bad hex group", "fe80::zz", COLONS},
        {"an IPv4 with two ports", "127.0.0.1:4101:4102", COLONS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_address(c.input, c.refusal);
    }
}

TEST(SettingsRules, AMinerHostWrittenAsAURLIsRefusedUnderItsField) {
    constexpr const char* URL = "give a host name or an IPv4 or IPv6 address";
    const struct {
        const char* name;
        const char* input;
    } cases[] = {
        {"an http URL", "http://127.0.0.1"},
        {"an http URL with a port", "http://127.0.0.1:4028"},
        {"an https URL with a path", "https://miner.local/api/v1"},
        {"a bracketed IPv6 in a URL", "http://[::1]:8080/"},
        {"a stratum URL", "stratum+tcp://miner.local"},
        {"a host with a path", "10.0.0.5/api"},
        {"a host with a trailing slash", "miner.local/"},
        {"a host with a query", "miner.local?x=1"},
        {"a host with a fragment", "miner.local#1"},
        {"a login before the host", "admin@10.0.0.5"},
        {"a login with its password", "admin:secret@10.0.0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_address(c.input, URL);
    }
}

TEST(SettingsRules, APoolURLHoldingAWorkerOrPasswordIsRefused) {
    constexpr const char* LOGIN = "put the worker and its password in their own fields";
    const struct {
        const char* url;
        bool refused;
    } cases[] = {
        {"stratum+tcp://user:pass@pool.example:3333", true},
        {"stratum+tcp://user@pool.example:3333", true},
        {"stratum+ssl://wallet.worker:x@pool.example:443/", true},
        {"user:pass@pool.example:3333", true},
        {"stratum+tcp://:pass@pool.example", true},
        {"stratum+tcp://pool.example:3333", false},
        {"pool.example:3333", false},
        {"stratum+tcp://pool.example:3333/path@x", false},
        {"stratum+tcp://pool.example:3333?a=b@c", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.refused) {
            EXPECT_EQ(issues_of(Json{{"pool_url", c.url}}), (std::vector<ValidationIssue>{{"pool_url", LOGIN}}));
            AppSettings s;
            s.assign("pool_url", "stratum+tcp://pool.example:3333");
            EXPECT_THROW(s.assign("pool_url", c.url), ValidationError);
            EXPECT_EQ(s.pool_url, "stratum+tcp://pool.example:3333");
        } else {
            EXPECT_EQ(AppSettings::model_validate(Json{{"pool_url", c.url}}).pool_url, c.url);
        }
    }
}

TEST(SettingsRules, AFleetMinerNameIsOneLineOfAtMost64Characters) {
    constexpr const char* TOO_LONG = "must be at most 64 characters";
    constexpr const char* CONTROL = "must not contain control characters";
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "\xC3\xA9";  // é: two bytes, one character
    const struct {
        const char* name;
        std::string input;
        const char* refusal;  // nullptr: kept trimmed
    } cases[] = {
        {"64 characters", std::string(64, 'r'), nullptr},
        {"64 accented characters", accented, nullptr},
        {"64 characters with blanks around", "  " + std::string(64, 'r') + "\n", nullptr},
        {"a blank inside", "Rack 1", nullptr},
        {"65 characters", std::string(65, 'r'), TOO_LONG},
        {"65 accented characters", accented + "a", TOO_LONG},
        {"a line feed inside", "Rack\n1", CONTROL},
        {"a carriage return inside", "Rack\r1", CONTROL},
        {"a tab inside", "Rack\t1", CONTROL},
        {"an escape", "Rack\x1B[31m", CONTROL},
        {"a delete", "Rack\x7F", CONTROL},
        {"a C1 control", "Rack\xC2\x9B", CONTROL},
        {"a NUL", std::string("Rack\0x", 6), CONTROL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json entry{{"name", c.input}, {"ip", "10.0.0.5"}};
        if (c.refusal == nullptr) {
            EXPECT_EQ(FleetMinerConfig::model_validate(entry).name, trim(c.input));
            continue;
        }
        try {
            FleetMinerConfig::model_validate(entry);
            ADD_FAILURE() << "accepted";
        } catch (const ValidationError& e) {
            EXPECT_EQ(e.issues(), (std::vector<ValidationIssue>{{"name", c.refusal}}));
        }
        EXPECT_EQ(issues_of(Json{{"fleet_miners", Json::array({entry})}}),
                  (std::vector<ValidationIssue>{{"fleet_miners[0].name", c.refusal}}));
    }
    // A name taken from a long host name shows the host's beginning, so the entry loads again.
    const std::string host = std::string(70, 'h') + ".local";
    const FleetMinerConfig unnamed = FleetMinerConfig::model_validate(Json{{"ip", host}});
    EXPECT_EQ(unnamed.name, std::string(64, 'h'));
    EXPECT_EQ(FleetMinerConfig::model_validate(unnamed.model_dump()), unnamed);
}

TEST(SettingsRules, AssigningAnAddressWithAPortIsRefusedAndKeepsTheOldOne) {
    AppSettings s;
    s.assign("miner_ip", "[::1]");
    try {
        s.assign("miner_ip", "127.0.0.1:4101");
        ADD_FAILURE() << "accepted an address with a port";
    } catch (const ValidationError& e) {
        EXPECT_EQ(e.issues(), (std::vector<ValidationIssue>{{"miner_ip", "give the port in the Port field"}}));
        EXPECT_NE(std::string(e.what()).find("miner_ip: give the port in the Port field"), std::string::npos);
    }
    EXPECT_EQ(s.miner_ip, "[::1]");
}

TEST(SettingsRules, LedHueIsInferredOnlyWhenMissing) {
    struct Case {
        Json values;
        int hue;
    };
    const Case cases[] = {
        {Json{{"led_custom_hex", "#FF0000"}}, 0},
        {Json{{"led_custom_hex", "00ff00"}}, 120},
        {Json{{"led_custom_hex", "#FF00FF"}, {"led_color", "Custom"}}, 300},
        {Json{{"led_custom_hex", "not a colour"}}, 219},
        {Json{{"led_custom_hex", ""}}, 219},
        {Json{{"led_custom_hex", "#FF0000"}, {"led_hue", 40}}, 40},
        {Json{{"led_custom_hex", "#FF0000"}, {"led_hue", nullptr}}, -1},  // present: its own conversion decides
        {Json::object(), 219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json_compact(c.values));
        const Json before = c.values;
        if (c.hue < 0) {
            EXPECT_EQ(issues_of(c.values), (std::vector<ValidationIssue>{{"led_hue", "must be a whole number"}}));
        } else {
            EXPECT_EQ(AppSettings::model_validate(c.values).led_hue, c.hue);
        }
        EXPECT_EQ(c.values, before) << "the caller's map was changed";
    }
}

Json fleet(std::initializer_list<Json> entries) {
    Json list = Json::array();
    for (const Json& e : entries) list.push_back(e);
    return list;
}

TEST(SettingsRules, CrossFieldChecksRunInOrderAndReportTheFirst) {
    const auto miner = [](const char* ip, bool enabled = true, const char* id = nullptr) {
        Json m = {{"ip", ip}, {"enabled", enabled}};
        if (id) m["id"] = id;
        return m;
    };
    Json hundred = Json::array();
    for (int i = 0; i < 100; ++i) hundred.push_back(miner(fmt::format("10.0.{}.{}", i / 250, i % 250).c_str()));
    Json hundred_and_one = hundred;
    hundred_and_one.push_back(miner("10.9.9.9"));

    const std::pair<Json, const char*> cases[] = {
        {Json{{"minimum_fan", 60}, {"maximum_fan", 50}}, "minimum_fan cannot exceed maximum_fan"},
        {Json{{"minimum_fan", 60}, {"maximum_fan", 60}, {"emergency_fan", 60}}, ""},
        {Json{{"maximum_fan", 90}, {"emergency_fan", 80}}, "emergency_fan should be at least maximum_fan"},
        {Json{{"minimum_fan", 90}, {"maximum_fan", 80}, {"emergency_fan", 70}},
         "minimum_fan cannot exceed maximum_fan"},
        {Json{{"target_temperature", 93}}, "emergency_temperature must be above target_temperature"},
        {Json{{"target_temperature", 92}, {"autotune_temperature_targets", "80"}}, ""},
        {Json{{"critical_shutdown_warning", 91.5}}, "critical_shutdown_warning must be above emergency_temperature"},
        {Json{{"critical_shutdown_warning", 92}}, ""},
        {Json{{"autotune_temperature_targets", "80,91.9"}}, ""},
        {Json{{"autotune_temperature_targets", "80,92"}},
         "autotune_temperature_targets must stay below emergency_temperature"},
        {Json{{"led_day_start_hour", 9}, {"led_night_start_hour", 9}, {"led_auto_brightness_enabled", false}},
         "LED day and night start times must differ"},
        {Json{{"fleet_enabled", false}, {"fleet_miners", fleet({miner("10.0.0.1", false)})}}, ""},
        {Json{{"fleet_enabled", true}}, "Fleet Mode needs at least one enabled miner"},
        {Json{{"fleet_enabled", true}, {"fleet_miners", fleet({miner("10.0.0.1", false), miner("", true)})}},
         "Fleet Mode needs at least one enabled miner"},
        {Json{{"fleet_enabled", true},
              {"fleet_miners", fleet({miner("10.0.0.1", true, "a"), miner("10.0.0.2", true, "a")})}},
         "Fleet miner IDs must be unique"},
        {Json{{"fleet_enabled", true},
              {"fleet_miners", fleet({miner("10.0.0.1", true, "a"), miner("10.0.0.2", true, "A")})}},
         ""},
        {Json{{"fleet_enabled", true},
              {"fleet_miners",
               fleet({miner("10.0.0.1", true, "a"), miner("10.0.0.2", false, "a"), miner("", true, "a")})}},
         ""},
        {Json{{"fleet_enabled", true}, {"fleet_miners", fleet({miner("10.0.0.7"), miner(" 10.0.0.7 ")})}},
         "Fleet miner IDs must be unique"},
        {Json{{"fleet_enabled", true}, {"fleet_miners", hundred}}, ""},
        {Json{{"fleet_enabled", true}, {"fleet_miners", hundred_and_one}},
         "Fleet Mode supports up to 100 enabled miners"},
        {Json{{"fleet_enabled", false}, {"fleet_miners", hundred_and_one}}, ""},
    };
    for (const auto& [values, message] : cases) {
        SCOPED_TRACE(json_compact(values).substr(0, 200));
        EXPECT_EQ(record_failure(values), message);
    }
}

}  // namespace
}  // namespace quillmont
