/*
 * Checks the rules for what a miner address edit does to a connection that is already running: how
 * an address is written out, when two spellings mean one miner, which record a running service
 * receives, what the status line says and when a dashboard carries on. Records come from one small
 * helper, go through free functions, and the results are compared directly, so the tests share no
 * state. The "::1" and "[::1]" pair recurs because the rules treat it differently: as one miner
 * when addresses are compared, but as two texts when a service's record is chosen.
 */
#include "desktop/settings_form/service_target.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

// Shared and const, so a test can tell by pointer whether a function handed back this very record
// or built another.
std::shared_ptr<const AppSettings> record(const std::string& host, int port) {
    AppSettings settings;
    settings.miner_ip = host;
    settings.port = port;
    settings.target_temperature = 77.0;
    return std::make_shared<const AppSettings>(settings);
}

TEST(HostPortText, AHostWithColonsGoesInBracketsOnce) {
    struct Case {
        const char* host;
        int port;
        const char* text;
    };
    // A host with a colon needs brackets, because "::1" joined to 4101 would otherwise read
    // "::1:4101", with no telling where the port begins. The empty host has no colon and so gets
    // no brackets.
    const std::vector<Case> cases{
        {"127.0.0.1", 4101, "127.0.0.1:4101"},
        {"miner.local", 4028, "miner.local:4028"},
        {"::1", 4101, "[::1]:4101"},
        {"[::1]", 4101, "[::1]:4101"},
        {"fe80::1%eth0", 4028, "[fe80::1%eth0]:4028"},
        {"2001:db8::7", 1, "[2001:db8::7]:1"},
        // Half a bracket is no bracketed host: it gets its own pair.
        {"[::1", 4101, "[[::1]:4101"},
        {"", 4101, ":4101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(host_port_text(c.host, c.port), c.text);
        // The overload taking a MinerAddress must give the same text as the one taking host and
        // port.
        EXPECT_EQ(host_port_text(MinerAddress{c.host, c.port}), c.text);
    }
}

TEST(SameMinerAddress, TheSameMinerWrittenWithOrWithoutBracketsOnly) {
    EXPECT_TRUE(same_miner_address({"::1", 4101}, {"[::1]", 4101}));
    EXPECT_TRUE(same_miner_address({"127.0.0.1", 4101}, {"127.0.0.1", 4101}));
    EXPECT_FALSE(same_miner_address({"127.0.0.1", 4101}, {"127.0.0.1", 41}));
    EXPECT_FALSE(same_miner_address({"127.0.0.1", 4101}, {"127.0.0.2", 4101}));
    EXPECT_FALSE(same_miner_address({"::1", 4101}, {"::1", 4102}));
}

TEST(RecordForRunningService, ASingleServiceKeepsItsAddressAndTakesEveryOtherSetting) {
    // Port 41 is what the record holds while 4101 is half typed; the service must stay on 4101.
    const auto saved = record("127.0.0.1", 41);
    const auto pinned = record_for_running_service(saved, MinerAddress{"127.0.0.1", 4101});
    ASSERT_NE(pinned, saved);
    EXPECT_EQ(pinned->miner_ip, "127.0.0.1");
    EXPECT_EQ(pinned->port, 4101);
    // Starting from a full copy makes the comparison cover the remaining fields too, such as the
    // 77.0 target.
    AppSettings expected = *saved;
    expected.port = 4101;
    EXPECT_TRUE(*pinned == expected);
    // The saved record itself is untouched.
    EXPECT_EQ(saved->port, 41);

    // The ports agree here, so a differing host alone must be enough to keep the service's
    // address.
    const auto other_host = record_for_running_service(record("10.0.0.9", 4101), MinerAddress{"127.0.0.1", 4101});
    EXPECT_EQ(other_host->miner_ip, "127.0.0.1");
    // Another spelling of the same miner is still another text to connect to: the service
    // keeps its own.
    const auto spelled = record_for_running_service(record("[::1]", 4101), MinerAddress{"::1", 4101});
    EXPECT_EQ(spelled->miner_ip, "::1");
    const auto emptied = record_for_running_service(record("", 4101), MinerAddress{"127.0.0.1", 4101});
    EXPECT_EQ(emptied->miner_ip, "127.0.0.1");
}

TEST(RecordForRunningService, TheSameAddressOrAFleetGetsTheSavedRecordItself) {
    const auto saved = record("127.0.0.1", 4101);
    // Shared pointers compare by address, so an equal copy would fail here. An absent address
    // stands for a fleet, which has no single address to hold on to.
    EXPECT_EQ(record_for_running_service(saved, MinerAddress{"127.0.0.1", 4101}), saved);
    EXPECT_EQ(record_for_running_service(saved, std::nullopt), saved);
}

TEST(ConnectionStatusLine, TheAddressWaitingForConnectElseTheState) {
    struct Case {
        const char* name;
        std::optional<MinerAddress> in_use;
        MinerAddress saved;
        const char* line;
    };
    // The longer line appears when a service has an address, the saved host is not empty and the
    // two are different miners; otherwise the state text stands alone.
    const std::vector<Case> cases{
        {"no service", std::nullopt, {"127.0.0.1", 4102}, "Connected"},
        {"same address", MinerAddress{"127.0.0.1", 4101}, {"127.0.0.1", 4101}, "Connected"},
        {"same miner, brackets", MinerAddress{"::1", 4101}, {"[::1]", 4101}, "Connected"},
        {"half-typed port",
         MinerAddress{"127.0.0.1", 4101},
         {"127.0.0.1", 41},
         "connected to 127.0.0.1:4101; Connect to switch to 127.0.0.1:41"},
        {"other host",
         MinerAddress{"127.0.0.1", 4101},
         {"miner.local", 4101},
         "connected to 127.0.0.1:4101; Connect to switch to miner.local:4101"},
        {"IPv6 both ways",
         MinerAddress{"::1", 4101},
         {"127.0.0.1", 4101},
         "connected to [::1]:4101; Connect to switch to 127.0.0.1:4101"},
        {"to IPv6",
         MinerAddress{"127.0.0.1", 4101},
         {"[::1]", 4102},
         "connected to 127.0.0.1:4101; Connect to switch to [::1]:4102"},
        // Connect refuses an empty address, so there is nothing to switch to.
        {"host emptied", MinerAddress{"127.0.0.1", 4101}, {"", 4101}, "Connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connection_status_line("Connected", c.in_use, c.saved), c.line);
    }
    // A second state text shows that the state is passed through rather than fixed to "Connected".
    EXPECT_EQ(connection_status_line("Offline", std::nullopt, {"127.0.0.1", 4101}), "Offline");
}

TEST(DashboardTarget, TheSameMinerOrTheFleetAgainCarriesOnAnythingElseStartsClean) {
    const DashboardTarget a = single_target(*record("127.0.0.1", 4101));
    const DashboardTarget a_port = single_target(*record("127.0.0.1", 4102));
    const DashboardTarget a_host = single_target(*record("127.0.0.2", 4101));
    const DashboardTarget v6 = single_target(*record("::1", 4101));
    const DashboardTarget v6_bracketed = single_target(*record("[::1]", 4101));
    struct Case {
        const char* name;
        std::optional<DashboardTarget> shown;
        DashboardTarget next;
        bool same;
    };
    // An empty "shown" matches nothing, not even a fleet, so the first target starts clean.
    const std::vector<Case> cases{
        {"nothing shown yet", std::nullopt, a, false},
        {"nothing shown, fleet", std::nullopt, fleet_target(), false},
        {"same miner", a, a, true},
        {"another port", a, a_port, false},
        {"another host", a, a_host, false},
        {"IPv6 spelled twice", v6, v6_bracketed, true},
        {"single then fleet", a, fleet_target(), false},
        {"fleet then single", fleet_target(), a, false},
        {"fleet again", fleet_target(), fleet_target(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_dashboard_target(c.shown, c.next), c.same);
    }
}

}  // namespace
}  // namespace quillmont::desktop
