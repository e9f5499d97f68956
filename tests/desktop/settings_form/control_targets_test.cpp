#include "desktop/settings_form/control_targets.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fleet_entries.hpp"

namespace quillmont::desktop {
namespace {

std::shared_ptr<const AppSettings> record(std::vector<FleetMinerConfig> fleet, bool fleet_enabled,
                                          std::string miner_ip = "192.168.1.50") {
    AppSettings s;
    s.miner_ip = std::move(miner_ip);
    s.fleet_miners = std::move(fleet);
    s.fleet_enabled = fleet_enabled;
    s.frequency_base_mhz = 450;
    s.fleet_clock_mode = "Per Miner";
    return std::make_shared<const AppSettings>(std::move(s));
}

TEST(ControlTargets, FleetModeTargetsEveryEnabledMinerWithAnAddressInOrder) {
    FleetMinerConfig a = test::fleet_entry("a", "10.0.0.1");
    a.port = 4029;
    a.frequency_base_mhz = 500;
    const FleetMinerConfig b = test::fleet_entry("b", "10.0.0.2", false);
    FleetMinerConfig named_only = test::fleet_entry("n", "");
    const FleetMinerConfig c = test::fleet_entry("c", "10.0.0.3");
    const auto settings = record({a, b, named_only, c}, true);
    const std::vector<ControlTarget> targets = control_targets(settings);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].label, "Miner a");
    EXPECT_EQ(targets[0].settings->miner_ip, "10.0.0.1");
    EXPECT_EQ(targets[0].settings->port, 4029);
    EXPECT_EQ(targets[0].settings->frequency_base_mhz, 500);  // "Per Miner" clocks
    EXPECT_EQ(targets[1].label, "Miner c");
    EXPECT_EQ(targets[1].settings->miner_ip, "10.0.0.3");
    EXPECT_EQ(settings->miner_ip, "192.168.1.50");  // the passed record stays as it was
}

TEST(ControlTargets, FleetModeWithoutAnEnabledMinerIgnoresTheSingleAddress) {
    EXPECT_TRUE(
        control_targets(record({test::fleet_entry("b", "10.0.0.2", false), test::fleet_entry("n", "")}, true)).empty());
}

TEST(ControlTargets, SingleMinerIsTheRecordItself) {
    const auto settings = record({test::fleet_entry("a", "10.0.0.1")}, false);
    const std::vector<ControlTarget> targets = control_targets(settings);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].label, "192.168.1.50");
    EXPECT_EQ(targets[0].settings, settings);
    EXPECT_TRUE(control_targets(record({}, false, "")).empty());
}

}  // namespace
}  // namespace quillmont::desktop
