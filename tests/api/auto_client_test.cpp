/*
 * Checks how AutoMinerApiClient settles on the REST or the stock TCP backend and where its reads
 * and writes go from then on. Fake miners on loopback ports record what reaches them, and most
 * tests compare that record with the exact traffic expected. The central rule is that an answer
 * decides and silence does not: an undecided selector probes with its next operation, a decided
 * one sticks to its backend until told to detect again. Writes to a REST miner also depend on its
 * declared capabilities and on credentials.
 */
#include "api/auto_client.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "api/rest/rest_client.hpp"
#include "api/stock/stock_client.hpp"
#include "common/stop_signal.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using test::FakeMiner;
using test::FakeRestMiner;
using test::ScriptedReply;

// A success reply in the stock protocol, used where a test cares about what was sent and not about
// the answer.
const char* const OK_REPLY = "STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|";

// No miner is running here: construction alone fixes the ports and time-outs, and the mode stays
// "auto" because nothing has been asked yet.
TEST(AutoClientConstruction, PortsAndTimeOutsOfBothClients) {
    struct Case {
        int port;
        double timeout;
        int rest_port;
        double rest_timeout;
    };
    // Port 4028 sends REST to port 80, while any other port here is shared by both backends. The
    // REST time-out is held between 0.5 and 1.5 seconds: 8.0 becomes 1.5, 0.2 becomes 0.5 and 1.0
    // stays. The TCP client keeps the given values.
    const Case cases[] = {
        {4028, 8.0, 80, 1.5}, {4028, 0.2, 80, 0.5}, {4028, 1.0, 80, 1.0}, {8080, 8.0, 8080, 1.5}, {80, 0.5, 80, 0.5},
    };
    for (const Case& c : cases) {
        const AutoMinerApiClient selector("10.0.0.5", c.port, c.timeout, "admin", "pw");
        // An assertion that ends the test, since the lines below dereference the pointer.
        ASSERT_NE(selector.ulvo_client(), nullptr);
        EXPECT_EQ(selector.ulvo_client()->port(), c.rest_port);
        EXPECT_EQ(selector.ulvo_client()->timeout(), c.rest_timeout);
        EXPECT_TRUE(selector.ulvo_client()->has_write_auth());
        EXPECT_EQ(selector.tcp_client().port(), c.port);
        EXPECT_EQ(selector.tcp_client().timeout(), c.timeout);
        EXPECT_EQ(selector.mode(), "auto");
    }
}

TEST(AutoClientConstruction, HostRestCannotUseFallsToTheStockClient) {
    const int port = FakeMiner::unused_port();
    // Port 99999 is beyond the 65535 a TCP port can have, so no REST client can be made from this
    // host. The constructor must cope with that and leave a null REST client.
    AutoMinerApiClient selector("http://127.0.0.1:99999/", port, 0.5);
    EXPECT_EQ(selector.ulvo_client(), nullptr);
    EXPECT_EQ(selector.mode(), "auto");
    try {
        static_cast<MinerClient&>(selector).query_stats();
        ADD_FAILURE() << "nothing raised";
    } catch (const VuzizoConnectionError& error) {
        // The text shows that the failure came from trying to communicate and not from rejecting
        // the host up front.
        EXPECT_NE(std::string(error.what()).find("could not communicate"), std::string::npos) << error.what();
    }
    // With no REST client there is nothing to probe, so the stock backend is chosen although its
    // exchange failed. A selector that has both clients stays on "auto" after such a failure.
    EXPECT_EQ(selector.mode(), "vuzizo-tcp");
    EXPECT_FALSE(selector._rest_writes_supported());
    // Compares addresses: commands must go through the selector's own TCP client, not through an
    // equal copy.
    EXPECT_EQ(&selector._command_client(), &selector.tcp_client());
}

// The selector built from the configured address, as the control service builds it: both
// backends reach a miner on ::1 whether the address is typed bare or in brackets.
TEST(AutoClientIPv6, BothBackendsReachAnIPv6MinerWrittenBareOrInBrackets) {
    // Stands ahead of the fakes because they are set up on the IPv6 loopback.
    QUILLMONT_SKIP_WITHOUT_IPV6_LOOPBACK();
    FakeRestMiner rest(test::Loopback::ipv6);
    rest.set_json("GET", "/api/system/info", Json{{"version", "v3"}});
    FakeMiner stock(test::Loopback::ipv6);
    stock.on("version", test::FakeStep::reply("STATUS=S,Msg=CGMiner versions|VERSION,PROD=Vuzizo Nano3s|"));
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        // Clears the previous spelling's traffic, so that the check below proves this host reached
        // the fake.
        rest.clear_requests();
        AutoMinerApiClient on_rest(host, rest.port(), 1.0);
        static_cast<MinerClient&>(on_rest).query_version();
        EXPECT_EQ(on_rest.mode(), "ulvo-rest");
        EXPECT_FALSE(rest.requests().empty());

        // A stock miner answers the probe's HTTP request with no JSON: the stock client takes over.
        AutoMinerApiClient on_stock(host, stock.port(), 1.0);
        static_cast<MinerClient&>(on_stock).query_version();
        EXPECT_EQ(on_stock.mode(), "vuzizo-tcp");
    }
    const std::vector<std::string> received = stock.commands();
    // Only exact "version" entries are counted, one per spelling of the address, because the HTTP
    // probe reaches the same stock port and is recorded there too.
    EXPECT_EQ(std::count(received.begin(), received.end(), "version"), 2);
}

// A REST fake and a stock fake on their own ports, joined by a selector built from clients.
class AutoRouting : public ::testing::Test {
protected:
    // The default is a REST miner that accepts writes. A test that needs a stock miner replaces
    // the system info reply with HTML before its selector first asks.
    AutoRouting() {
        rest.set_json("GET", "/api/system/info", Json{{"version", "v3"}});
        rest.set_json("GET", "/api/system/asic", Json::object());
        rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
        rest.set_json("GET", "/get_pool_config.cgi", Json{{"pools", Json::array()}});
        stock.otherwise(test::FakeStep::reply(OK_REPLY));
    }

    // Every call gives a new, undecided selector on the same two fakes. Tests can therefore hold
    // several selectors in different states against one miner.
    std::unique_ptr<AutoMinerApiClient> selector(const std::string& user = "", const std::string& password = "") {
        return std::make_unique<AutoMinerApiClient>(std::make_unique<UlvoApiClient>("127.0.0.1", rest.port(), 1.0,
                                                                                    nullptr, user, password),
                                                    std::make_unique<VuzizoApiClient>(stock.host(), stock.port(), 2.0));
    }
    // Method and path of each request in order of arrival; tests that care about bodies or headers
    // look at the requests themselves.
    std::vector<std::string> rest_calls() const {
        std::vector<std::string> calls;
        for (const auto& request : rest.requests()) calls.push_back(request.method + " " + request.path);
        return calls;
    }
    // Changes what the miner says from now on. A selector that has already kept its capabilities
    // does not notice until it reads them again.
    void declare(const Json& info) { rest.set_json("GET", "/api/system/info", info); }

    FakeRestMiner rest;
    FakeMiner stock;
};

TEST_F(AutoRouting, ModeFollowsTheOneProbe) {
    auto auto_client = selector();
    EXPECT_EQ(auto_client->mode(), "auto");
    // Neither building the selector nor asking for its mode may contact the miner.
    EXPECT_TRUE(rest.requests().empty());
    auto_client->query_version();
    auto_client->query_identity();
    EXPECT_EQ(auto_client->mode(), "ulvo-rest");
    // Three requests for two queries: the first is the probe, and each query then makes its own
    // read. A second probe would show up as a fourth.
    EXPECT_EQ(rest_calls(),
              (std::vector<std::string>{"GET /api/system/info", "GET /api/system/info", "GET /api/system/info"}));
    EXPECT_TRUE(stock.commands().empty());
}

TEST_F(AutoRouting, StockMinerIsProbedOnceAndServedOverTcp) {
    // A web page instead of JSON marks the port as something other than the REST firmware.
    rest.set_reply("GET", "/api/system/info", ScriptedReply::text("<html>stock</html>"));
    auto auto_client = selector();
    MinerClient& api = *auto_client;
    stock.on("version", test::FakeStep::reply("STATUS=S,Msg=CGMiner versions|VERSION,PROD=Vuzizo Nano3s|"));
    api.query_version();
    api.set_fan_speed(50);
    api.query_version();
    EXPECT_EQ(auto_client->mode(), "vuzizo-tcp");
    // The single REST request is the probe; neither the write nor the second read repeats it.
    EXPECT_EQ(rest.requests().size(), 1u);
    // All three operations went out as stock text, the fan write as an ascset command with its
    // percentage at the end.
    EXPECT_EQ(stock.commands(), (std::vector<std::string>{"version", "ascset|0,fan-spd,50", "version"}));
}

// The stop reaches whichever backend the probe chose, and the probe itself.
TEST_F(AutoRouting, ABoundStopReachesBothBackends) {
    auto stop = std::make_shared<StopSignal>();
    // Three selectors cover the three states a stop can meet: undecided, settled on REST and
    // settled on stock.
    auto unprobed = selector();
    unprobed->set_stop_signal(stop);
    auto rest_chosen = selector();
    rest_chosen->set_stop_signal(stop);
    rest_chosen->query_version();
    // Must come after rest_chosen has decided and before stock_chosen probes, since both ask the
    // same fake.
    rest.set_reply("GET", "/api/system/info", ScriptedReply::text("<html>stock</html>"));
    auto stock_chosen = selector();
    stock_chosen->set_stop_signal(stop);
    stock_chosen->query_version();
    rest.clear_requests();
    // The stock log is not cleared, so its length is noted here and compared after the stop.
    const std::size_t stock_commands = stock.commands().size();

    stop->raise();
    // Reads and writes must both stop. For the undecided selector this covers the probe as well,
    // because its first operation would have to start with one.
    for (AutoMinerApiClient* client : {unprobed.get(), rest_chosen.get(), stock_chosen.get()}) {
        EXPECT_THROW(client->query_version(), ExchangeStopped) << client->mode();
        EXPECT_THROW(client->set_fan_speed(50), ExchangeStopped) << client->mode();
    }
    // Nothing may have been sent after the stop, on either port.
    EXPECT_TRUE(rest.requests().empty());
    EXPECT_EQ(stock.commands().size(), stock_commands);
}

TEST_F(AutoRouting, FirstOperationAWriteProbesFirst) {
    auto auto_client = selector();
    // A write as first operation needs to know the backend and what it allows, so the probe and
    // the capability read both come before the PATCH.
    auto_client->set_fan_speed(40);
    auto_client->set_fan_speed(41);  // capabilities come from the cache now
    // Traced: the probe, the info and asic requests of the capability read, the PATCH for 40, then
    // only a PATCH for 41.
    EXPECT_EQ(rest_calls(),
              (std::vector<std::string>{"GET /api/system/info", "GET /api/system/info", "GET /api/system/asic",
                                        "PATCH /api/system", "PATCH /api/system"}));
    EXPECT_TRUE(stock.commands().empty());
}

// A REST miner is written over REST or not at all: a write its firmware cannot take over
// REST, or one that needs credentials the selector lacks, is refused before anything is sent.
TEST_F(AutoRouting, PlainWriteRoutingMatrix) {
    // NoRestWrites and NoCredentials differ in the exception expected; in both cases no PATCH may
    // be sent.
    enum class Outcome { Rest, NoRestWrites, NoCredentials };
    struct Case {
        const char* name;
        Json info;
        bool credentials;
        Outcome outcome;
    };
    // The table covers both spellings of the key, and scheme names with blanks and in mixed or
    // upper case. An info object that says nothing about writes allows them, and the "token"
    // scheme does not ask for a password. With writes off, credentials do not help.
    const Case cases[] = {
        {"declared, no auth", Json::object(), false, Outcome::Rest},
        {"writes off", {{"supportsRestWrites", false}}, true, Outcome::NoRestWrites},
        {"orvix flavour", {{"apiMode", "vuzizo-orvix"}}, true, Outcome::NoRestWrites},
        {"basic, no credentials", {{"restWriteAuth", " Basic "}}, false, Outcome::NoCredentials},
        {"basic, credentials", {{"restWriteAuth", " Basic "}}, true, Outcome::Rest},
        {"password, no credentials", {{"rest_write_auth", "PASSWORD"}}, false, Outcome::NoCredentials},
        {"basic-auth, credentials", {{"restWriteAuth", "basic-auth"}}, true, Outcome::Rest},
        {"token", {{"restWriteAuth", "token"}}, false, Outcome::Rest},
        {"empty scheme", {{"restWriteAuth", ""}}, false, Outcome::Rest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        declare(c.info);
        rest.clear_requests();
        // A new selector per case, because a used one would go on with the capabilities of the
        // case before.
        auto auto_client = c.credentials ? selector("admin", "pw") : selector();
        MinerClient& api = *auto_client;
        // One of each plain write, so that no setter can slip past the routing rules. The pool
        // writes have tests of their own below.
        const std::vector<std::function<void()>> writes = {
            [&] { api.set_base_frequency(500); },
            [&] { api.set_hashrate_priority(true); },
            [&] { api.set_fan_speed(100); },
            [&] { api.restore_auto_fan(); },
            [&] { api.set_led(LedCommand{.brightness = 50, .red = 10, .green = 20, .blue = 30}); },
        };
        for (const auto& write : writes) {
            switch (c.outcome) {
                case Outcome::Rest: write(); break;
                case Outcome::NoRestWrites: EXPECT_THROW(write(), RestWritesUnsupported); break;
                case Outcome::NoCredentials:
                    try {
                        write();
                        ADD_FAILURE() << "not refused";
                    } catch (const RestCredentialsRequired& error) {
                        // The whole sentence is compared because it tells the user where to set
                        // the password.
                        EXPECT_STREQ(error.what(),
                                     "REST writes need the miner's admin password: set it under "
                                     "Pools > Miner Admin Pass");
                    }
                    break;
            }
        }
        std::size_t patches = 0;
        // Adds a bool, thus 1 for each PATCH and 0 otherwise. The probe and the capability read
        // are allowed even for a refused write and are left out of the count.
        for (const auto& request : rest.requests()) patches += request.method == "PATCH";
        // Five writes give five PATCH requests where REST is open, and none where they are
        // refused.
        EXPECT_EQ(patches, c.outcome == Outcome::Rest ? writes.size() : 0u);
        EXPECT_TRUE(stock.commands().empty()) << "stock text for a REST miner";
        // A refused write does not change the decision: the miner is still a REST miner.
        EXPECT_EQ(auto_client->mode(), "ulvo-rest");
    }
}

TEST_F(AutoRouting, FailedCapabilityReadFailsTheWriteAndKeepsNothing) {
    auto auto_client = selector();
    // Settles the backend first, so that the error set up next hits the capability read and not
    // the probe.
    auto_client->query_version();  // decides REST
    rest.set_reply("GET", "/api/system/info", ScriptedReply::json(Json::object(), 500));
    rest.clear_requests();
    EXPECT_THROW(auto_client->set_fan_speed(30), VuzizoConnectionError);
    // A failed read must not leave empty or partial capabilities behind, or the next write would
    // be routed by them.
    EXPECT_EQ(auto_client->active_capabilities(), std::nullopt);
    // The write gave up after the first failed request: no asic read and no PATCH followed.
    EXPECT_EQ(rest_calls(), (std::vector<std::string>{"GET /api/system/info"}));

    // Once the miner answers again the same selector recovers: the next write repeats the
    // capability read and then goes out.
    declare(Json{{"version", "v3"}});
    auto_client->set_fan_speed(31);
    ASSERT_TRUE(auto_client->active_capabilities());
    EXPECT_TRUE(stock.commands().empty());
    // A fixed speed is sent together with autofanspeed 0 in one request.
    EXPECT_EQ(rest.requests().back().body, R"({"fanspeed":31,"autofanspeed":0})");
}

TEST_F(AutoRouting, OwnCapabilityReadReplacesTheRoutingCache) {
    auto auto_client = selector();
    auto_client->set_fan_speed(30);  // REST writes declared: kept
    declare(Json{{"supportsRestWrites", false}});
    // The miner already says no at this point, but the selector routes by what it kept and still
    // sends the write.
    auto_client->set_fan_speed(31);  // still the kept capabilities
    // An explicit query goes to the miner and replaces what was kept, which the refused write
    // below shows.
    EXPECT_FALSE(auto_client->query_capabilities().supports_rest_writes);
    rest.clear_requests();
    EXPECT_THROW(auto_client->set_fan_speed(32), RestWritesUnsupported);
    // The refusal is made from the kept capabilities alone, with no request to the miner.
    EXPECT_TRUE(rest.requests().empty());
    EXPECT_TRUE(stock.commands().empty());
}

// A selector tells what it decided, and another selector of the same miner that takes it
// asks the miner for nothing it was told: no probe, and no capability read when the
// capabilities came along.
TEST_F(AutoRouting, AnAdoptedBackendSparesTheProbeAndTheCapabilityRead) {
    // The last two fields list what the adopting selector may send for one fan write, so a
    // needless probe or capability read fails the comparison.
    struct Case {
        const char* name;
        bool stock_miner;
        bool source_wrote;  // the source read the capabilities for a write
        std::vector<std::string> adopter_rest_calls;
        std::vector<std::string> adopter_stock_commands;
    };
    // With capabilities handed over, the PATCH goes out alone. Without them the info and asic
    // requests come first, as the capability read and not as a probe. The stock miner gets just
    // its fan command.
    const Case cases[] = {
        {"REST with capabilities", false, true, {"PATCH /api/system"}, {}},
        {"REST without capabilities",
         false,
         false,
         {"GET /api/system/info", "GET /api/system/asic", "PATCH /api/system"},
         {}},
        {"stock", true, true, {}, {"ascset|0,fan-spd,45"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by all cases, so its info reply is set afresh each time.
        if (c.stock_miner)
            rest.set_reply("GET", "/api/system/info", ScriptedReply::text("<html>stock</html>"));
        else
            declare(Json{{"version", "v3"}});
        auto source = selector();
        // Before its first operation a selector has nothing to hand over.
        EXPECT_EQ(source->detected_backend(), std::nullopt) << "undecided";
        if (c.source_wrote)
            source->set_fan_speed(40);
        else
            source->query_version();
        const std::optional<DetectedBackend> detected = source->detected_backend();
        ASSERT_TRUE(detected);
        EXPECT_EQ(detected->name, source->mode());
        // What is handed over must match what the source holds, whether or not it has read any
        // capabilities.
        EXPECT_EQ(detected->capabilities, source->active_capabilities());

        rest.clear_requests();
        // Stock commands pile up over the cases; this mark separates the source's from the
        // adopter's.
        const std::size_t stock_before = stock.commands().size();
        auto adopter = selector();
        // Has to happen before the adopter's first operation, as a backend already decided is not
        // replaced.
        adopter->adopt_backend(*detected);
        EXPECT_EQ(adopter->mode(), source->mode());
        adopter->set_fan_speed(45);
        EXPECT_EQ(rest_calls(), c.adopter_rest_calls);
        const std::vector<std::string> stock_commands = stock.commands();
        // Copies only the commands that arrived after the mark.
        EXPECT_EQ(std::vector<std::string>(stock_commands.begin() + static_cast<std::ptrdiff_t>(stock_before),
                                           stock_commands.end()),
                  c.adopter_stock_commands);
    }
}

TEST_F(AutoRouting, ADecidedSelectorKeepsItsBackendAndAnUnknownOneIsProbedFor) {
    rest.set_reply("GET", "/api/system/info", ScriptedReply::text("<html>stock</html>"));
    auto decided = selector();
    decided->query_version();
    // An answer the selector got itself outweighs what it is told afterwards.
    decided->adopt_backend(DetectedBackend{"ulvo-rest", std::nullopt});
    EXPECT_EQ(decided->mode(), "vuzizo-tcp");

    rest.clear_requests();
    auto told_nonsense = selector();
    // A name that fits no backend is ignored, so the selector stays undecided and finds out for
    // itself.
    told_nonsense->adopt_backend(DetectedBackend{"carrier pigeon", std::nullopt});
    EXPECT_EQ(told_nonsense->mode(), "auto");
    told_nonsense->query_version();
    // One probe, as if nothing had been adopted.
    EXPECT_EQ(rest_calls(), (std::vector<std::string>{"GET /api/system/info"}));
    EXPECT_EQ(told_nonsense->mode(), "vuzizo-tcp");
}

TEST_F(AutoRouting, StockPathRefusesPoolProtocolsItCannotCarry) {
    rest.set_reply("GET", "/api/system/info", ScriptedReply::text("<html>stock</html>"));
    auto auto_client = selector("admin", "pw");
    MinerClient& api = *auto_client;
    struct Case {
        const char* url;
        const char* protocol;
        const char* message;
    };
    // The protocol can come from the argument or, when that is left out, from the URL scheme. Both
    // "stratum+tls" and a "stratum+ssl" address are reported as v1-tls, and "sv2" as v2.
    const Case cases[] = {
        {"p.example:3333", "stratum+tls", "this miner API does not support v1-tls; use Quillmont OS for V1 TLS or V2"},
        {"stratum+ssl://p.example:4443", "",
         "this miner API does not support v1-tls; use Quillmont OS for V1 TLS or V2"},
        {"p.example:3333", "sv2", "this miner API does not support v2; use Quillmont OS for V1 TLS or V2"},
    };
    for (const Case& c : cases) {
        // The refusal comes back as a failed result and not as an exception.
        EXPECT_EQ(api.set_pool_slot(0, c.url, "w", "x", "admin", "vemlo", 1, c.protocol, "KEY"),
                  ApiCommandResult(false, c.message, ""));
    }
    // The probe went to the REST fake, so an empty stock log means that no refused pool setting
    // was sent.
    EXPECT_TRUE(stock.commands().empty());
    // Plain V1 is what the stock API can carry, and it goes through on the same selector after the
    // refusals.
    api.set_pool_slot(1, "stratum+tcp://p.example:3333", "w", "x", "admin", "vemlo", 1, "v1", "");
    ASSERT_EQ(stock.commands().size(), 1u);
    // Searching from position 0 for a match at 0 is a prefix test. It checks the credentials and
    // the slot number and leaves the rest of the command open.
    EXPECT_EQ(stock.commands()[0].rfind("setpool|admin,vemlo,1,", 0), 0u) << stock.commands()[0];
}

TEST_F(AutoRouting, PoolWritesTakeRestOnExplicitCredentials) {
    declare(Json{{"restWriteAuth", "basic"}});
    struct Case {
        const char* user;
        const char* password;
        bool rest_path;  // else refused for want of credentials
    };
    // Filled-in fields are not enough: the first two pairs have both and are still refused. So are
    // a password of blanks and a missing user name.
    const Case cases[] = {
        {"admin", "vemlo", false}, {" root ", "zurp", false}, {"ops", "s3cret", true},
        {"ops", "   ", false},     {"", "s3cret", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + std::string("/") + c.password);
        rest.clear_requests();
        // Built without credentials, so only those passed with the pool call can open the REST
        // path.
        auto auto_client = selector();
        MinerClient& api = *auto_client;
        const auto slot = [&] { api.set_pool_slot(0, "p.example:3333", "w", "x", c.user, c.password); };
        const auto legacy = [&] { api.set_pool_legacy_single("p.example:3333", "w", "x", c.user, c.password); };
        if (c.rest_path) {
            slot();
            legacy();
        } else {
            EXPECT_THROW(slot(), RestCredentialsRequired);
            EXPECT_THROW(legacy(), RestCredentialsRequired);
        }
        // Collects the header of the pool reads and the PATCH requests; the probe and capability
        // reads are not looked at.
        std::vector<std::optional<std::string>> auth;
        for (const auto& request : rest.requests()) {
            if (request.method == "PATCH" || request.path == "/get_pool_config.cgi") {
                auth.push_back(request.header("authorization"));
            }
        }
        if (c.rest_path) {
            const auto expected = FakeRestMiner::basic_auth_header(c.user, c.password);
            // The slot write and the single-pool write together make four such requests, and each
            // must carry the credentials of the call.
            EXPECT_EQ(auth, (std::vector<std::optional<std::string>>(4, expected)));
        } else {
            // A refusal comes before the pool configuration is even read.
            EXPECT_TRUE(auth.empty());
        }
        EXPECT_TRUE(stock.commands().empty());
    }
}

TEST_F(AutoRouting, SelectorCredentialsOpenThePoolPathToo) {
    declare(Json{{"restWriteAuth", "basic"}});
    auto auto_client = selector("owner", "pw");
    MinerClient& api = *auto_client;
    // Passes no credentials, so the ones given to the selector must be used.
    api.set_pool_slot(0, "p.example:3333", "w", "x");
    EXPECT_TRUE(stock.commands().empty());
    // The last request is examined, the one that ends the pool write.
    EXPECT_EQ(rest.requests().back().header("authorization"), FakeRestMiner::basic_auth_header("owner", "pw"));
}

// ---- Deciding on the backend ------------------------------------------------------------

// What one operation of an undecided selector decides, by what each port did: nothing
// answering (closed, silent, closing or resetting) decides nothing; any answer does.
TEST(AutoBackendDecision, OnlyAnAnswerDecides) {
    // Closed to ClosesWithoutReply are ports that give no answer. NotJson is a complete answer
    // from something else, and the last two are replies that begin and do not finish.
    enum class Rest { Closed, Silent, ClosesWithoutReply, NotJson, StallsMidBody, CutMidBody };
    enum class Stock { Closed, Silent, Resets, Answers, SendsOnlyNuls };
    struct Case {
        const char* name;
        Rest rest;
        Stock stock;
        bool capability_read;  // else a version read (the stock capability read hides its errors)
        const char* mode;
    };
    // A web page on the REST port is enough to choose stock, even with the stock port closed.
    // Eight NUL bytes count as an answer too. A broken REST reply leaves the choice open and keeps
    // the stock port out of it.
    const Case cases[] = {
        {"nothing listens", Rest::Closed, Stock::Closed, false, "auto"},
        {"nothing listens, capability read", Rest::Closed, Stock::Closed, true, "auto"},
        {"REST silent, stock closed", Rest::Silent, Stock::Closed, false, "auto"},
        {"REST closes, stock resets", Rest::ClosesWithoutReply, Stock::Resets, false, "auto"},
        {"REST closed, stock silent", Rest::Closed, Stock::Silent, false, "auto"},
        {"REST closed, stock answers", Rest::Closed, Stock::Answers, false, "vuzizo-tcp"},
        {"REST closed, stock answers the capability read", Rest::Closed, Stock::Answers, true, "vuzizo-tcp"},
        {"REST closed, stock sends only NULs", Rest::Closed, Stock::SendsOnlyNuls, false, "vuzizo-tcp"},
        {"not REST, stock closed", Rest::NotJson, Stock::Closed, false, "vuzizo-tcp"},
        // Half a REST reply is no answer of the stock API, however the stock port answers.
        {"REST stalls mid-body, stock answers", Rest::StallsMidBody, Stock::Answers, false, "auto"},
        {"REST cut mid-body, stock answers", Rest::CutMidBody, Stock::Answers, false, "auto"},
        {"REST cut mid-body, capability read", Rest::CutMidBody, Stock::Answers, true, "auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Left empty when the port should be closed; the client then gets a port with no listener.
        std::optional<FakeRestMiner> rest;
        int rest_port = FakeMiner::unused_port();
        if (c.rest != Rest::Closed) {
            rest.emplace();
            rest_port = rest->port();
            if (c.rest == Rest::Silent) rest->hold_new_connections(true);
            if (c.rest == Rest::ClosesWithoutReply)
                rest->set_reply("GET", "/api/system/info",
                                ScriptedReply::with(test::ReplyBehaviour::CloseWithoutReply));
            if (c.rest == Rest::NotJson)
                rest->set_reply("GET", "/api/system/info", ScriptedReply::text("<html>stock</html>"));
            if (c.rest == Rest::StallsMidBody)
                rest->set_reply("GET", "/api/system/info",
                                ScriptedReply::with(test::ReplyBehaviour::StallMidBody, R"({"version":"v3"})"));
            if (c.rest == Rest::CutMidBody)
                rest->set_reply("GET", "/api/system/info",
                                ScriptedReply::with(test::ReplyBehaviour::CloseMidOpenBody, R"({"version":"v3"})"));
        }
        std::optional<FakeMiner> stock;
        int stock_port = FakeMiner::unused_port();
        if (c.stock != Stock::Closed) {
            stock.emplace();
            stock_port = stock->port();
            switch (c.stock) {
                case Stock::Silent: stock->otherwise(test::FakeStep::silent()); break;
                case Stock::Resets: stock->otherwise(test::FakeStep::reset_connection()); break;
                case Stock::Answers: stock->otherwise(test::FakeStep::recorded("version.txt")); break;
                case Stock::SendsOnlyNuls: stock->otherwise(test::FakeStep::send_bytes(std::string(8, '\0'))); break;
                case Stock::Closed: break;
            }
        }
        // Short time-outs, as the silent and stalling cases have to wait them out.
        AutoMinerApiClient selector(std::make_unique<UlvoApiClient>("127.0.0.1", rest_port, 0.3),
                                    std::make_unique<VuzizoApiClient>("127.0.0.1", stock_port, 0.3));
        MinerClient& api = selector;
        try {
            if (c.capability_read)
                api.query_capabilities();
            else
                api.query_version();
        } catch (const VuzizoApiError&) {
            // the mode tells what was learnt
        }
        EXPECT_EQ(selector.mode(), c.mode);
        // The decision as a value and the mode as text must agree on whether anything was decided.
        EXPECT_EQ(selector.detected_backend().has_value(), std::string(c.mode) != "auto");
        if (c.rest == Rest::StallsMidBody || c.rest == Rest::CutMidBody) {
            // Dereferencing is valid because every case with a broken REST body also has a stock
            // fake running.
            EXPECT_TRUE(stock->commands().empty()) << "the stock API was asked";
        }
    }
}

// A REST miner whose first probe reply stalls halfway: that operation fails as a reply cut
// short, nothing is decided and no stock text is sent; the next operation probes again and
// finds the REST firmware.
TEST(AutoBackendDecision, AHalfProbeLeadsToASecondProbeNotToTheStockApi) {
    const int port = FakeMiner::unused_port();
    // The REST fake sits on the one port both backends use, so stock text sent by mistake would
    // reach it and be kept as stray bytes.
    FakeRestMiner rest(static_cast<std::uint16_t>(port));
    const Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
    rest.set_reply("GET", "/api/system/info", ScriptedReply::with(test::ReplyBehaviour::StallMidBody, info.dump()));
    AutoMinerApiClient selector("127.0.0.1", port, 0.3);
    MinerClient& api = selector;
    // The caller must see a reply cut short, not an unreachable miner, because the miner did begin
    // to answer.
    EXPECT_THROW(api.query_stats(true, true), VuzizoIncompleteReply);
    EXPECT_EQ(selector.mode(), "auto");

    rest.set_json("GET", "/api/system/info", info);
    EXPECT_EQ(api.query_stats(true, true).fan_percent, 64);
    EXPECT_EQ(selector.mode(), "ulvo-rest");
    std::vector<std::string> calls;
    for (const auto& request : rest.requests()) calls.push_back(request.method + " " + request.path);
    // The stalled probe, the second probe and the stats read.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"GET /api/system/info", "GET /api/system/info", "GET /api/system/info"}));
    // The text after the check is evaluated only when it fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();
}

// Nothing listens on the miner's one port at first; then the REST firmware comes up there.
// Each operation until then probes again, and once REST has answered, the stock API's text
// never goes to that port, writes included.
TEST(AutoBackendDecision, ARestMinerStartedLaterIsFoundAndGetsNoStockText) {
    const int port = FakeMiner::unused_port();
    AutoMinerApiClient selector("127.0.0.1", port, 1.0, "admin", "pw");
    MinerClient& api = selector;
    // Two rounds, to show that a failed attempt leaves nothing behind that changes the next one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(api.query_stats(true, true), VuzizoUnreachableError);
        EXPECT_EQ(selector.mode(), "auto");
    }

    // Takes the very port the selector has been trying, as a miner would after booting.
    FakeRestMiner rest(static_cast<std::uint16_t>(port));
    rest.set_json("GET", "/api/system/info", Json::parse(test::read_text(test::data_path("rest-system-info.json"))));
    rest.set_json("GET", "/api/system/asic", Json::object());
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    EXPECT_EQ(api.query_stats(true, true).fan_percent, 64);
    EXPECT_EQ(selector.mode(), "ulvo-rest");
    EXPECT_TRUE(api.set_fan_speed(70).success);
    EXPECT_TRUE(api.restore_auto_fan().success);

    std::vector<std::string> calls;
    for (const auto& request : rest.requests()) calls.push_back(request.method + " " + request.path);
    // The probe and the stats read, then info and asic for the first write's capabilities, then
    // one PATCH each for the fan speed and for automatic control. The failed attempts are missing
    // because no fake was listening yet.
    EXPECT_EQ(calls, (std::vector<std::string>{"GET /api/system/info", "GET /api/system/info", "GET /api/system/info",
                                               "GET /api/system/asic", "PATCH /api/system", "PATCH /api/system"}));
    EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();
}

// A stock miner whose first exchange is reset: nothing is decided then, and its first answer
// decides for good (no probe after it).
TEST(AutoBackendDecision, AStockMinerIsFoundAtItsFirstAnswer) {
    FakeMiner stock;
    // The first version command is met with a reset and the second gets a recorded reply, so the
    // decision should fall on the second operation.
    stock.on_sequence("version", {test::FakeStep::reset_connection(), test::FakeStep::recorded("version.txt")});
    FakeRestMiner rest;
    rest.hold_new_connections(true);  // the REST port takes the connection and says nothing
    AutoMinerApiClient selector(std::make_unique<UlvoApiClient>("127.0.0.1", rest.port(), 0.3),
                                std::make_unique<VuzizoApiClient>(stock.host(), stock.port(), 2.0));
    MinerClient& api = selector;
    EXPECT_THROW(api.query_version(), VuzizoUnreachableError);
    EXPECT_EQ(selector.mode(), "auto");
    EXPECT_NO_THROW(api.query_version());
    EXPECT_EQ(selector.mode(), "vuzizo-tcp");
    EXPECT_NO_THROW(api.query_version());
    // The first two queries each opened a probe connection; the third opened none, because the
    // backend was known by then.
    EXPECT_EQ(rest.connection_count(), 2u);  // one probe per operation until the answer
    // All three queries asked the stock port, including the one that was reset.
    EXPECT_EQ(stock.commands(), (std::vector<std::string>{"version", "version", "version"}));
}

// A miner re-flashed on its one port, and a selector asked to find its backend again: it
// lets go of the backend and of the capabilities it routed writes by, and decides as its
// first operation did, on the miner's first answer and never on a probe that reaches nothing.
TEST(AutoBackendDecision, DetectingAgainDecidesAsTheFirstOperationDid) {
    const int port = FakeMiner::unused_port();
    // Optional so that the fake can be destroyed in mid-test: the port must be free before the
    // other firmware's fake can take it.
    std::optional<FakeMiner> stock;
    stock.emplace(static_cast<std::uint16_t>(port));
    stock->on("version", test::FakeStep::recorded("version.txt"));
    stock->otherwise(test::FakeStep::reply(OK_REPLY));
    AutoMinerApiClient selector("127.0.0.1", port, 0.5, "admin", "pw");
    MinerClient& api = selector;
    // Settles on stock first, so that there is a decision to let go of.
    api.query_version();
    EXPECT_EQ(selector.mode(), "vuzizo-tcp");

    // Flashed with the REST firmware.
    stock.reset();
    std::optional<FakeRestMiner> rest;
    rest.emplace(static_cast<std::uint16_t>(port));
    test::answer_as_rest_firmware_with_login(*rest);
    selector.detect_backend_again();
    // Letting go only forgets; the new decision waits for the next operation.
    EXPECT_EQ(selector.mode(), "auto");
    EXPECT_FALSE(selector.detected_backend());
    EXPECT_NO_THROW(api.query_version());
    EXPECT_EQ(selector.mode(), "ulvo-rest");
    // The write must follow the new firmware's rules, which here include a login.
    EXPECT_TRUE(api.set_fan_speed(70).success);
    const std::vector<test::RecordedRequest> requests = rest->requests();
    // An assertion, because back() on an empty list would be undefined.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method + " " + requests.back().path, "PATCH /api/system");
    EXPECT_EQ(requests.back().header("authorization"), FakeRestMiner::basic_auth_header("admin", "pw"));
    EXPECT_TRUE(rest->stray_bytes().empty()) << rest->stray_bytes().front();

    // Switched off, then back on the stock firmware: while nothing answers, nothing is decided.
    rest.reset();
    selector.detect_backend_again();
    // With the port empty, the earlier REST decision must not come back, however often the
    // selector tries.
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(api.query_version(), VuzizoUnreachableError);
        EXPECT_EQ(selector.mode(), "auto");
    }
    stock.emplace(static_cast<std::uint16_t>(port));
    stock->on("version", test::FakeStep::recorded("version.txt"));
    stock->otherwise(test::FakeStep::reply(OK_REPLY));
    EXPECT_NO_THROW(api.query_version());
    EXPECT_EQ(selector.mode(), "vuzizo-tcp");
    EXPECT_TRUE(api.set_fan_speed(60).success);
    // The fake is a new one with an empty log, so this is the only write since the miner came
    // back.
    EXPECT_EQ(stock->writes(), (std::vector<std::string>{"ascset|0,fan-spd,60"}));
}

TEST(AutoClientEndToEnd, StockMiner) {
    FakeMiner stock;
    stock.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
    stock.otherwise(test::FakeStep::reply(OK_REPLY));
    // One port other than 4028, so the REST probe and the stock commands reach the same fake.
    AutoMinerApiClient selector(stock.host(), stock.port(), 2.0);
    MinerClient& api = selector;
    const MinerStats stats = api.query_stats();
    EXPECT_GT(stats.chip_temp_max, 0.0);
    EXPECT_TRUE(api.set_fan_speed(60).success);
    EXPECT_EQ(selector.mode(), "vuzizo-tcp");
    const std::vector<std::string> commands = stock.commands();
    // Ends the test if the count is wrong, as the lines below index into the list. Three entries
    // also mean that the fan write added no further request.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].rfind("GET /api/system/info HTTP/1.1", 0), 0u);  // the REST probe
    EXPECT_EQ(commands[1], "estats");
    EXPECT_EQ(commands[2], "ascset|0,fan-spd,60");
}

TEST(AutoClientEndToEnd, RestMiner) {
    FakeRestMiner rest;
    rest.set_json("GET", "/api/system/info", Json::parse(test::read_text(test::data_path("rest-system-info.json"))));
    rest.set_json("GET", "/api/system/asic", Json{{"minFrequency", 400}, {"maxFrequency", 600}});
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}, {"msg", "saved"}});
    // The blanks around the user name are there on purpose: the header checked at the end is built
    // from the trimmed name.
    AutoMinerApiClient selector("127.0.0.1", rest.port(), 8.0, " admin ", "pw");
    MinerClient& api = selector;
    EXPECT_EQ(api.query_stats(true, true).fan_percent, 64);
    // The message is taken from the reply's "msg" member, and the reply body is kept as text.
    EXPECT_EQ(api.set_base_frequency(550), ApiCommandResult(true, "saved", R"({"ok":true,"msg":"saved"})"));
    // 650 lies above the maximum of 600 the miner reported, so it is turned down as an invalid
    // argument.
    EXPECT_THROW(api.set_base_frequency(650), std::invalid_argument);
    EXPECT_EQ(selector.mode(), "ulvo-rest");
    const auto requests = rest.requests();
    // The probe, the stats read, info and asic for the capabilities, and the PATCH for 550. The
    // rejected 650 adds no sixth request, and index 4 is the PATCH.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].body, R"({"frequency":550})");
    EXPECT_EQ(requests[4].header("authorization"), FakeRestMiner::basic_auth_header("admin", "pw"));
}

}  // namespace
}  // namespace quillmont
