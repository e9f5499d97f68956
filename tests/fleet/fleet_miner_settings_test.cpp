/*
 * Checks that settings_for_fleet_miner turns the fleet's record into the settings of one child
 * without touching the record. The address comes from the entry, the clock figures from the record
 * or the entry depending on the clock mode, and the rest is shared. One parameterised test runs
 * per mode, with the expected clocks in ClockCase, and a last test covers an entry that breaks the
 * bounds.
 */
#include "fleet/fleet_miner_settings.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/json_file.hpp"

namespace quillmont {
namespace {

// Port and clocks differ from those in fleet_source (4029 against 4030, 456/440 against 448/436),
// so a value taken from the wrong side shows up.
FleetMinerConfig rack_miner() {
    FleetMinerConfig entry;
    entry.id = "rack-1";
    entry.name = "Rack 1";
    entry.ip = "192.168.1.20";
    entry.port = 4029;
    entry.frequency_base_mhz = 456;
    entry.stock_frequency_base_mhz = 440;
    return entry;
}

// A fleet record that differs from the defaults in the fields a copy must keep or replace.
AppSettings fleet_source(const std::string& clock_mode) {
    AppSettings s;
    s.miner_ip = "10.9.9.9";
    s.port = 4030;
    s.frequency_base_mhz = 448;
    s.stock_frequency_base_mhz = 436;
    s.core_voltage_enabled = true;
    s.core_voltage_mv = 3600;
    s.psu_power_budget_watts = 120.0;
    s.target_temperature = 77.5;
    s.dry_run = true;
    s.miner_admin_password = "hunter2";
    s.fleet_enabled = true;
    s.fleet_clock_mode = clock_mode;
    s.fleet_primary_miner_id = "rack-1";
    s.fleet_miners = {rack_miner()};
    return AppSettings::model_validate([&] {
        Json values = s.model_dump();
        // The password is set again on the dumped values, so the validated record holds it
        // whatever the dump writes there.
        values["miner_admin_password"] = s.miner_admin_password;
        return values;
    }());
}

struct ClockCase {
    std::string mode;
    int frequency_base_mhz;
    int stock_frequency_base_mhz;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClockCase.
void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.mode; }

class FleetMinerSettingsCopy : public testing::TestWithParam<ClockCase> {};

TEST_P(FleetMinerSettingsCopy, AimsAtTheEntryAndKeepsEverythingElseThePasswordIncluded) {
    const ClockCase& c = GetParam();
    const AppSettings source = fleet_source(c.mode);
    ASSERT_EQ(source.miner_admin_password, "hunter2");
    const AppSettings before = source;

    const AppSettings copy = settings_for_fleet_miner(source, rack_miner());

    EXPECT_EQ(copy.miner_ip, "192.168.1.20");
    EXPECT_EQ(copy.port, 4029);
    EXPECT_EQ(copy.frequency_base_mhz, c.frequency_base_mhz);
    EXPECT_EQ(copy.stock_frequency_base_mhz, c.stock_frequency_base_mhz);
    // Compared on its own, so the check does not hang on how model_dump writes a password.
    EXPECT_EQ(copy.miner_admin_password, "hunter2");
    EXPECT_EQ(source, before) << "the source record was changed";

    // Every other field, the fleet fields and the other clock settings included, is shared.
    Json expected = source.model_dump();
    // The expected map starts as the source's own dump and only four keys are replaced, so a field
    // added to the settings later is covered without a change here.
    expected["miner_ip"] = "192.168.1.20";
    expected["port"] = 4029;
    expected["frequency_base_mhz"] = c.frequency_base_mhz;
    expected["stock_frequency_base_mhz"] = c.stock_frequency_base_mhz;
    EXPECT_EQ(json_compact(copy.model_dump()), json_compact(expected));
}

INSTANTIATE_TEST_SUITE_P(ClockModes, FleetMinerSettingsCopy,
                         testing::Values(ClockCase{"Shared", 448, 436}, ClockCase{"Per Miner", 456, 440}),
                         [](const testing::TestParamInfo<ClockCase>& info) {
                             // A test name may hold no space, so "Per Miner" loses its own.
                             return info.param.mode == "Shared" ? std::string("Shared") : std::string("PerMiner");
                         });

TEST(FleetMinerSettings, AnEntryOutsideTheBoundsFailsValidation) {
    FleetMinerConfig entry = rack_miner();
    // Plain assignment runs no validation, so the 0 gets as far as the copy, whose validation has
    // to throw.
    entry.port = 0;  // built by hand, past the entry's own rules
    EXPECT_THROW(settings_for_fleet_miner(fleet_source("Shared"), entry), ValidationError);
}

}  // namespace
}  // namespace quillmont
