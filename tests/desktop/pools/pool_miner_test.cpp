#include "desktop/pools/pool_miner.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fleet_entries.hpp"

namespace quillmont::desktop {
namespace {

using test::fleet_entry;

FleetMinerConfig at(FleetMinerConfig entry, int port, const std::string& name) {
    entry.port = port;
    entry.name = name;
    return entry;
}

// A form with a miner address of its own and the admin password the pool writes need.
std::shared_ptr<const AppSettings> record(bool fleet, std::vector<FleetMinerConfig> miners = {},
                                          const std::string& primary = "", const std::string& miner_ip = "10.9.9.9") {
    auto s = std::make_shared<AppSettings>();
    s->miner_ip = miner_ip;
    s->port = 4111;
    s->request_timeout = 7.5;
    s->miner_admin_password = "adm1n";
    s->pool_slot = 2;
    s->fleet_enabled = fleet;
    s->fleet_miners = std::move(miners);
    s->fleet_primary_miner_id = primary;
    return s;
}

TEST(PoolMiner, WithoutFleetModeItIsTheConnectionCardsMinerAndItsVeryRecord) {
    const auto s = record(false, {fleet_entry("a", "10.0.0.1")}, "a");
    const std::optional<PoolMiner> miner = pool_miner(s);
    ASSERT_TRUE(miner);
    EXPECT_EQ(miner->label, "10.9.9.9:4111");
    EXPECT_EQ(miner->settings, s);
    EXPECT_EQ(pool_card_title(miner), "Pools: 10.9.9.9:4111");

    EXPECT_EQ(pool_miner(record(false, {fleet_entry("a", "10.0.0.1")}, "a", "")), std::nullopt);
    EXPECT_EQ(pool_miner(nullptr), std::nullopt);
    EXPECT_EQ(pool_card_title(std::nullopt), "Pools");
}

TEST(PoolMiner, InFleetModeItIsThePrimaryAsTheFleetResolvesIt) {
    const std::vector<FleetMinerConfig> list{at(fleet_entry("a", "10.0.0.1"), 4028, "Rack A"),
                                             at(fleet_entry("b", "10.0.0.2"), 4029, "Rack B"),
                                             at(fleet_entry("c", "10.0.0.3", false), 4030, "Rack C")};
    struct Case {
        const char* what;
        std::string primary;
        std::string ip;
        int port;
        const char* title;
    };
    const std::vector<Case> cases{
        {"the configured primary", "b", "10.0.0.2", 4029, "Pools: Rack B"},
        {"a disabled primary gives the first enabled entry", "c", "10.0.0.1", 4028, "Pools: Rack A"},
        {"an unknown primary gives the first enabled entry", "gone", "10.0.0.1", 4028, "Pools: Rack A"},
        {"no primary chosen", "", "10.0.0.1", 4028, "Pools: Rack A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = record(true, list, c.primary);
        const std::optional<PoolMiner> miner = pool_miner(s);
        ASSERT_TRUE(miner);
        EXPECT_EQ(pool_card_title(miner), c.title);
        // Aimed at the entry, never at the form's own address; everything else is the form's.
        EXPECT_EQ(miner->settings->miner_ip, c.ip);
        EXPECT_EQ(miner->settings->port, c.port);
        EXPECT_EQ(miner->settings->miner_admin_password, "adm1n");
        EXPECT_EQ(miner->settings->request_timeout, 7.5);
        EXPECT_EQ(miner->settings->pool_slot, 2);
        EXPECT_EQ(s->miner_ip, "10.9.9.9");  // the form's record is left alone
    }
}

TEST(PoolMiner, InFleetModeWithoutAnEnabledEntryThereIsNoMinerWhateverTheFormsAddress) {
    for (const std::vector<FleetMinerConfig>& list :
         {std::vector<FleetMinerConfig>{}, std::vector<FleetMinerConfig>{fleet_entry("a", "10.0.0.1", false)},
          std::vector<FleetMinerConfig>{fleet_entry("a", "")}}) {
        const std::optional<PoolMiner> miner = pool_miner(record(true, list, "a"));
        EXPECT_EQ(miner, std::nullopt);
        EXPECT_EQ(pool_card_title(miner), "Pools");
    }
}

TEST(PoolMiner, AFleetEntryWithoutANameOfItsOwnIsNamedByItsAddress) {
    struct Case {
        FleetMinerConfig entry;
        const char* title;
    };
    const std::vector<Case> cases{
        {at(fleet_entry("a", "10.0.0.1"), 4029, ""), "Pools: 10.0.0.1:4029"},
        // The settings rules give a nameless entry its address as its name.
        {at(fleet_entry("a", "10.0.0.1"), 4029, "10.0.0.1"), "Pools: 10.0.0.1:4029"},
        {at(fleet_entry("a", "::1"), 4101, "::1"), "Pools: [::1]:4101"},
        {at(fleet_entry("a", "10.0.0.1"), 4029, "Shelf 2, left"), "Pools: Shelf 2, left"},
    };
    for (const Case& c : cases) EXPECT_EQ(pool_card_title(pool_miner(record(true, {c.entry}, "a"))), c.title);
}

TEST(PoolMiner, HostAndPortPutAnIPv6AddressInBrackets) {
    struct Case {
        const char* host;
        int port;
        const char* text;
    };
    for (const Case& c :
         {Case{"192.168.1.41", 4028, "192.168.1.41:4028"}, Case{"miner.local", 80, "miner.local:80"},
          Case{"::1", 4101, "[::1]:4101"}, Case{"[::1]", 4101, "[::1]:4101"},
          Case{"fe80::1%eth0", 4028, "[fe80::1%eth0]:4028"}, Case{"2001:db8::7", 65535, "[2001:db8::7]:65535"}})
        EXPECT_EQ(host_port_text(c.host, c.port), c.text) << c.host;
}

}  // namespace
}  // namespace quillmont::desktop
