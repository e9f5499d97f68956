/*
 * Checks which miners control_targets() picks from the settings and what label and settings each
 * target carries. The one miner is labelled by its address, fleet miners by their name.
 */
#include "desktop/control_targets.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "support/fleet_entries.hpp"

namespace quillmont::desktop {
namespace {

TEST(ControlTargets, FleetModeTakesTheEnabledMinersWithAnAddressElseTheOneMiner) {
    AppSettings settings;
    settings.miner_ip = "10.0.0.9";
    settings.fleet_miners = {test::fleet_entry("a", "10.0.1.1"), test::fleet_entry("b", "10.0.1.2", false),
                             test::fleet_entry("c", "10.0.1.3")};
    // The fleet list is already filled here but fleet mode is still off, so its entries must be
    // ignored.
    const auto single = std::make_shared<const AppSettings>(settings);
    const auto one = control_targets(single);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].label, "10.0.0.9");
    EXPECT_EQ(one[0].settings, single);  // the very record

    settings.miner_ip.clear();
    EXPECT_TRUE(control_targets(std::make_shared<const AppSettings>(settings)).empty());

    settings.fleet_enabled = true;
    settings.miner_ip = "10.0.0.9";
    // Port 4100 belongs to the disabled entry, so finding 4101 in the second target proves that it
    // carries its own entry's port.
    settings.fleet_miners[1].port = 4100;
    settings.fleet_miners[2].port = 4101;
    const auto fleet = control_targets(std::make_shared<const AppSettings>(settings));
    ASSERT_EQ(fleet.size(), 2u);
    EXPECT_EQ(fleet[0].label, "Miner a");
    EXPECT_EQ(fleet[0].settings->miner_ip, "10.0.1.1");
    EXPECT_EQ(fleet[1].label, "Miner c");
    EXPECT_EQ(fleet[1].settings->miner_ip, "10.0.1.3");
    EXPECT_EQ(fleet[1].settings->port, 4101);
}

}  // namespace
}  // namespace quillmont::desktop
