#include "desktop/settings_form/api_scan.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "desktop/dashboard/readouts.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/fleet_entries.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

std::shared_ptr<const AppSettings> single(const std::string& ip, bool dry_run = false) {
    AppSettings settings;
    settings.miner_ip = ip;
    settings.dry_run = dry_run;
    return std::make_shared<const AppSettings>(std::move(settings));
}

std::shared_ptr<const AppSettings> fleet(std::vector<FleetMinerConfig> miners) {
    AppSettings settings;
    settings.fleet_enabled = true;
    settings.fleet_miners = std::move(miners);
    return std::make_shared<const AppSettings>(std::move(settings));
}

const std::string DEFAULT_CAPABILITIES = MinerCapabilities("vuzizo-tcp").summary();

class ApiScan : public ::testing::Test {
protected:
    // Runs the scan on this thread; the identities it posts wait in the dispatcher.
    void scan(const std::shared_ptr<const AppSettings>& settings) {
        run_api_scan({control_targets(settings), clients.factory(), dispatcher},
                     [this](const Json& payload) { identities.push_back(payload); });
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const LogRecord& record : log.records()) out.push_back(record.message);
        return out;
    }

    test::FakeMinerClients clients;
    std::shared_ptr<ManualUiDispatcher> dispatcher = std::make_shared<ManualUiDispatcher>();
    std::vector<Json> identities;
    test::ScopedLogCapture log;
};

TEST_F(ApiScan, ReadsIdentityHelpAndCapabilitiesEvenInDryRun) {
    auto client = clients.client("10.0.0.5");
    MinerIdentity identity;
    identity.model = "Nano 3S";
    identity.firmware_version = "2.1.0";
    identity.raw_response = "STATUS=S,\0Msg=version\n\n  PROD=Nano 3S  "s;
    client->identity.push(identity);
    client->command_help.push("ascset|0,fan\n  ascset|0,freq");
    MinerCapabilities capabilities("vuzizo-tcp");
    capabilities.model = "Nano\n3S";
    client->capabilities.push(capabilities);

    scan(single("10.0.0.5", /*dry_run=*/true));

    EXPECT_THAT(client->call_names(), ElementsAre("query_identity", "query_command_help", "query_capabilities"));
    EXPECT_THAT(log.lines(),
                ElementsAre("INFO normal API scan 10.0.0.5 version: STATUS=S, Msg=version PROD=Nano 3S",
                            "INFO command API scan help command completed on 10.0.0.5",
                            "DEBUG debug API scan 10.0.0.5 ascset help: ascset|0,fan ascset|0,freq",
                            "INFO normal API scan 10.0.0.5 capabilities: vuzizo-tcp Nano\\n3S fw=-- chips=-- "
                            "freq=-- voltage=-- pools=3 flags=led write_auth=none"));
    // Outside fleet mode the miner's identity goes to the UI thread, as the service would
    // publish it, and only there.
    EXPECT_THAT(identities, IsEmpty());
    EXPECT_EQ(dispatcher->run_pending(), 1U);
    EXPECT_THAT(identities, ElementsAre(identity_payload(identity)));
}

TEST_F(ApiScan, LongRepliesAreCutAtTheirLimits) {
    auto client = clients.client("10.0.0.5");
    MinerIdentity identity;
    identity.raw_response = std::string(901, 'v');
    client->identity.push(identity);
    client->command_help.push(std::string(1800, 'h') + "   " + "tail");
    scan(single("10.0.0.5"));
    const std::vector<std::string> lines = messages();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "API scan 10.0.0.5 version: " + std::string(900, 'v') + "...");
    EXPECT_EQ(lines[2], "API scan 10.0.0.5 ascset help: " + std::string(1800, 'h') + "...");
}

TEST_F(ApiScan, EachStepCatchesItsOwnMinerError) {
    struct Case {
        const char* name;
        bool identity_fails;
        bool help_fails;
        bool capabilities_fail;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"identity",
         true,
         false,
         false,
         {"WARNING warning API scan version failed on 10.0.0.5: no identity",
          "INFO command API scan help command completed on 10.0.0.5", "DEBUG debug API scan 10.0.0.5 ascset help: ",
          "INFO normal API scan 10.0.0.5 capabilities: " + DEFAULT_CAPABILITIES}},
        {"help skips the capabilities",
         false,
         true,
         false,
         {"INFO normal API scan 10.0.0.5 version: ", "WARNING warning API scan help failed on 10.0.0.5: no help"}},
        {"capabilities",
         false,
         false,
         true,
         {"INFO normal API scan 10.0.0.5 version: ", "INFO command API scan help command completed on 10.0.0.5",
          "DEBUG debug API scan 10.0.0.5 ascset help: ",
          "WARNING warning API scan capabilities failed on 10.0.0.5: no capabilities"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeMinerClients fresh;
        auto client = fresh.client("10.0.0.5");
        if (c.identity_fails) client->identity.push_throw(VuzizoMalformedResponse("no identity"));
        if (c.help_fails) client->command_help.push_throw(VuzizoConnectionError("no help"));
        if (c.capabilities_fail) client->capabilities.push_throw(VuzizoApiError("no capabilities"));
        auto posts = std::make_shared<ManualUiDispatcher>();
        test::ScopedLogCapture case_log;
        run_api_scan({control_targets(single("10.0.0.5")), fresh.factory(), posts}, [](const Json&) {});
        EXPECT_EQ(case_log.lines(), c.lines);
        EXPECT_EQ(posts->pending(), c.identity_fails ? 0U : 1U);
        EXPECT_EQ(client->count("query_capabilities"), c.help_fails ? 0U : 1U);
    }
}

TEST_F(ApiScan, FleetModeScansEveryEnabledMinerByNameAndLeavesTheIdentityAlone) {
    // An unreachable first miner gives its two warnings, and the scan goes on.
    auto offline = clients.client("10.0.0.1");
    const auto refused = std::make_exception_ptr(VuzizoConnectionError("connection refused"));
    offline->identity.set_fallback_error(refused);
    offline->command_help.set_fallback_error(refused);
    offline->capabilities.set_fallback_error(refused);
    scan(fleet({test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", "10.0.0.2", false),
                test::fleet_entry("c", "10.0.0.3")}));

    EXPECT_THAT(clients.built(), ElementsAre("10.0.0.1", "10.0.0.3"));
    EXPECT_THAT(messages(), ElementsAre("API scan version failed on Miner a: connection refused",
                                        "API scan help failed on Miner a: connection refused",
                                        "API scan Miner c version: ", "API scan help command completed on Miner c",
                                        "API scan Miner c ascset help: ",
                                        "API scan Miner c capabilities: " + DEFAULT_CAPABILITIES));
    EXPECT_EQ(dispatcher->pending(), 0U);
}

TEST_F(ApiScan, AnyOtherFailureEndsTheScan) {
    clients.client("10.0.0.1")->command_help.push_throw(std::runtime_error("parser bug"));
    EXPECT_THROW(scan(fleet({test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", "10.0.0.2")})),
                 std::runtime_error);
    EXPECT_THAT(clients.built(), ElementsAre("10.0.0.1"));
    EXPECT_EQ(clients.client("10.0.0.1")->count("query_capabilities"), 0U);
}

}  // namespace
}  // namespace quillmont::desktop
