/*
 * Runs the desktop API scan against scripted miner clients and checks what comes out: the log
 * lines, the published identity payloads and the calls each client received. The fixture holds the
 * client factory, the payload list and the log capture; scan() turns settings into targets with
 * control_targets() and passes them to scan_api_targets() with the fake factory. Replies and
 * errors have to be queued on a client before the scan starts, and the results are read
 * afterwards. A miner's steps run as identity, help, capabilities, and the expected log lines
 * depend on that order.
 */
#include "desktop/api_scan.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "desktop/readouts.hpp"
#include "support/fake_client_factory.hpp"
#include "support/fleet_entries.hpp"
#include "support/log_lines.hpp"

namespace quillmont::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::LogLine;
using namespace std::string_literals;

constexpr LogLevel INFO = LogLevel::Info;
constexpr LogLevel WARNING = LogLevel::Warning;
constexpr LogLevel DEBUG = LogLevel::Debug;

// Leaves fleet mode at its default, so control_targets() yields one target, and the log names that
// miner by its address.
std::shared_ptr<const AppSettings> single(const std::string& ip, bool dry_run = false) {
    AppSettings settings;
    settings.miner_ip = ip;
    settings.dry_run = dry_run;
    return std::make_shared<const AppSettings>(std::move(settings));
}

class ApiScan : public ::testing::Test {
protected:
    void scan(const std::shared_ptr<const AppSettings>& settings) {
        scan_api_targets(control_targets(settings), clients.factory(),
                         [this](Json payload) { identities.push_back(std::move(payload)); });
    }
    // Identity and help report the same text because the three queries share one exception.
    // Capabilities is set too, although the scan stops asking a miner once its help query has
    // failed.
    static void go_offline(test::FakeMinerClient& client) {
        const auto offline = std::make_exception_ptr(VuzizoConnectionError("connection refused"));
        client.identity.set_fallback_error(offline);
        client.command_help.set_fallback_error(offline);
        client.capabilities.set_fallback_error(offline);
    }

    test::FakeClientFactory clients;
    std::vector<Json> identities;
    test::ScopedLogCapture log;
};

TEST_F(ApiScan, ReadsIdentityHelpAndCapabilitiesEvenInDryRun) {
    auto client = clients.client("10.0.0.5");
    MinerIdentity identity;
    identity.model = "Nano 3S";
    identity.firmware_version = "2.1.0";
    // The s suffix keeps the text after the embedded NUL; a plain literal would end at
    // "STATUS=S,". In the log line the NUL becomes a blank, the run of line breaks and blanks
    // shrinks to one blank, and the blanks at the end go.
    identity.raw_response = "STATUS=S,\0Msg=version\n\n  PROD=Nano 3S  "s;
    client->identity.push(identity);
    client->command_help.push("ascset|0,fan\n  ascset|0,freq");
    MinerCapabilities capabilities("vuzizo-tcp");
    // The line break in the model must appear as a backslash and an n in the summary, so that the
    // capabilities stay on one log line.
    capabilities.model = "Nano\n3S";
    client->capabilities.push(capabilities);

    scan(single("10.0.0.5", /*dry_run=*/true));

    // Dry run holds back none of the three queries, and the single built address below shows that
    // they share one client.
    EXPECT_THAT(client->call_names(), ElementsAre("query_identity", "query_command_help", "query_capabilities"));
    EXPECT_THAT(clients.built_addresses(), ElementsAre("10.0.0.5"));
    EXPECT_THAT(test::log_lines(log),
                ElementsAre(LogLine{INFO, "normal", "API scan 10.0.0.5 version: STATUS=S, Msg=version PROD=Nano 3S"},
                            LogLine{INFO, "command", "API scan help command completed on 10.0.0.5"},
                            LogLine{DEBUG, "debug", "API scan 10.0.0.5 ascset help: ascset|0,fan ascset|0,freq"},
                            LogLine{INFO, "normal",
                                    "API scan 10.0.0.5 capabilities: " +
                                        std::string("vuzizo-tcp Nano\\n3S fw=-- chips=-- freq=-- voltage=-- pools=3 "
                                                    "flags=led write_auth=none")}));
    // Outside fleet mode the miner's identity goes to the window, as the service would publish it.
    EXPECT_THAT(identities, ElementsAre(identity_payload(identity)));
}

TEST_F(ApiScan, LongRepliesAreCutAtTheirLimits) {
    auto client = clients.client("10.0.0.5");
    MinerIdentity identity;
    // One character past the limit of 900 is the smallest reply that gets cut: 900 characters stay
    // and "..." follows.
    identity.raw_response = std::string(901, 'v');
    client->identity.push(identity);
    // The text passes 1800 characters even if its blanks are collapsed, and the cut falls right
    // after the last h, so no blank stands before the dots.
    client->command_help.push(std::string(1800, 'h') + "   " + "tail");
    scan(single("10.0.0.5"));
    const std::vector<LogLine> lines = test::log_lines(log);
    // Stops the test before the indexing below. The help text is at index 2 because the
    // "completed" line comes between it and the version.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0].message, "API scan 10.0.0.5 version: " + std::string(900, 'v') + "...");
    EXPECT_EQ(lines[2].message, "API scan 10.0.0.5 ascset help: " + std::string(1800, 'h') + "...");
}

TEST_F(ApiScan, EachStepCatchesItsOwnMinerError) {
    // The messages are the whole expected log of a case, in order, so an extra line fails as well
    // as a lacking one.
    struct Case {
        const char* name;
        bool identity_fails;
        bool help_fails;
        bool capabilities_fail;
        std::vector<std::string> messages;
    };
    // A client with no queued reply gives empty text, which is why some lines end right after the
    // colon. A failed identity still lets help and capabilities run, while a failed help query
    // ends the miner's scan after two lines.
    const std::vector<Case> cases = {
        {"identity", true, false, false,
         {"API scan version failed on 10.0.0.5: no identity", "API scan help command completed on 10.0.0.5",
          "API scan 10.0.0.5 ascset help: ", "API scan 10.0.0.5 capabilities: " +
                                                 MinerCapabilities("vuzizo-tcp").summary()}},
        {"help skips the capabilities", false, true, false,
         {"API scan 10.0.0.5 version: ", "API scan help failed on 10.0.0.5: no help"}},
        {"capabilities", false, false, true,
         {"API scan 10.0.0.5 version: ", "API scan help command completed on 10.0.0.5",
          "API scan 10.0.0.5 ascset help: ", "API scan capabilities failed on 10.0.0.5: no capabilities"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own factory, log capture and payload list, so queued errors and
        // recorded calls do not carry over to the next one.
        test::FakeClientFactory fresh;
        auto client = fresh.client("10.0.0.5");
        // The three errors have different types, and a step has to turn its own into a warning
        // instead of letting it leave the scan.
        if (c.identity_fails) client->identity.push_throw(VuzizoMalformedResponse("no identity"));
        if (c.help_fails) client->command_help.push_throw(VuzizoConnectionError("no help"));
        if (c.capabilities_fail) client->capabilities.push_throw(VuzizoApiError("no capabilities"));
        test::ScopedLogCapture case_log;
        std::vector<Json> seen;
        scan_api_targets(control_targets(single("10.0.0.5")), fresh.factory(),
                         [&](Json payload) { seen.push_back(std::move(payload)); });
        std::vector<std::string> messages;
        for (const LogLine& line : test::log_lines(case_log)) {
            messages.push_back(line.message);
            if (line.message.find("failed") != std::string::npos) {
                EXPECT_EQ(line.level, WARNING);
                EXPECT_EQ(line.category, "warning");
            }
        }
        EXPECT_EQ(messages, c.messages);
        // The identity is published as soon as its own query succeeds, whatever happens to help
        // and capabilities later.
        EXPECT_EQ(seen.size(), c.identity_fails ? 0U : 1U);
        EXPECT_EQ(client->count("query_capabilities"), c.help_fails ? 0U : 1U);
    }
}

TEST_F(ApiScan, FleetModeScansEveryEnabledMinerByNameAndLeavesTheIdentityAlone) {
    AppSettings settings;
    settings.fleet_enabled = true;
    settings.fleet_miners = {test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", "10.0.0.2", false),
                             test::fleet_entry("c", "10.0.0.3")};
    // An unreachable first miner gives its two warnings, and the scan goes on.
    go_offline(*clients.client("10.0.0.1"));
    scan(std::make_shared<const AppSettings>(settings));

    // The disabled miner b gets no client at all, rather than one that is built and left unused.
    EXPECT_THAT(clients.built_addresses(), ElementsAre("10.0.0.1", "10.0.0.3"));
    std::vector<std::string> messages;
    for (const LogLine& line : test::log_lines(log)) messages.push_back(line.message);
    EXPECT_THAT(messages, ElementsAre("API scan version failed on Miner a: connection refused",
                                      "API scan help failed on Miner a: connection refused",
                                      "API scan Miner c version: ", "API scan help command completed on Miner c",
                                      "API scan Miner c ascset help: ",
                                      "API scan Miner c capabilities: " + MinerCapabilities("vuzizo-tcp").summary()));
    // Miner c did answer its identity query, so the empty list comes from fleet mode and not from
    // a failure.
    EXPECT_THAT(identities, IsEmpty());
}

TEST_F(ApiScan, AnyOtherFailureEndsTheScan) {
    AppSettings settings;
    settings.fleet_enabled = true;
    settings.fleet_miners = {test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", "10.0.0.2")};
    // A runtime_error is not one of the miner errors the steps handle, so it leaves the scan at
    // once: miner a is not asked for capabilities and no client is built for b.
    clients.client("10.0.0.1")->command_help.push_throw(std::runtime_error("parser bug"));
    EXPECT_THROW(scan(std::make_shared<const AppSettings>(settings)), std::runtime_error);
    EXPECT_THAT(clients.built_addresses(), ElementsAre("10.0.0.1"));
    EXPECT_EQ(clients.client("10.0.0.1")->count("query_capabilities"), 0U);
}

}  // namespace
}  // namespace quillmont::desktop
