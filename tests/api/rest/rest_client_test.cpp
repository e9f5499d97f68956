#include "api/rest/rest_client.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <asio.hpp>
#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "api/rest/rest_capabilities.hpp"
#include "api/rest/rest_parser.hpp"
#include "common/errors.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using test::FakeRestMiner;
using test::ReplyBehaviour;
using test::ScriptedReply;

// Calls through the interface carry its default arguments.
MinerClient& surface(UlvoApiClient& client) { return client; }

const Json INFO = Json::parse(R"({"hostname":"nano","version":"v2.1","stratum":{"pools":[]}})");

class RestTransport : public ::testing::Test {
protected:
    UlvoApiClient client(const std::string& user = "", const std::string& password = "", double timeout = 2.0) {
        return UlvoApiClient("127.0.0.1", miner.port(), timeout, nullptr, user, password);
    }
    std::string url(const std::string& path) const { return miner.base_url() + path; }

    FakeRestMiner miner;
};

// Runs `call` and returns the error it raised, checking its kind.
template <typename Error>
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return describe_exception(error);
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected " << describe_exception(other);
        return {};
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

TEST(RestBaseUrl, BareHostsAndFullAddresses) {
    struct Case {
        std::string host;
        int port;
        std::string expected;
    };
    const Case cases[] = {
        {"10.0.0.5", 80, "http://10.0.0.5"},
        {"10.0.0.5", 8080, "http://10.0.0.5:8080"},
        {"10.0.0.5", 443, "http://10.0.0.5:443"},
        {" Miner.Local", 80, "http:// Miner.Local"},  // a bare host is used as given
        {"https://10.0.0.5/", 80, "https://10.0.0.5"},
        {"https://10.0.0.5//", 443, "https://10.0.0.5"},
        {"http://10.0.0.5:8081/api/", 80, "http://10.0.0.5:8081/api"},
        {"http://10.0.0.5:8081/api/", 9999, "http://10.0.0.5:8081/api"},
        {"http://10.0.0.5/api", 8080, "http://10.0.0.5:8080"},
        {"https://Miner.LOCAL/x", 8443, "https://miner.local:8443"},
        {"http://[fe80::1]/", 8080, "http://[fe80::1]:8080"},
        {"http://[fe80::1]:81/", 8080, "http://[fe80::1]:81"},
        {"http://10.0.0.5:", 8080, "http://10.0.0.5:8080"},  // an empty port part is no port
        // Credentials written into an address are dropped: they must never sit in a URL.
        {"http://admin:secret@10.0.0.5:8081/api", 80, "http://10.0.0.5:8081/api"},
        {"http://admin:secret@10.0.0.5/", 8080, "http://10.0.0.5:8080"},
        {"HTTP://10.0.0.5", 8080, "http://HTTP://10.0.0.5:8080"},  // only lower-case schemes
        {"admin:secret@10.0.0.5", 80, "http://10.0.0.5"},
        {"admin:s@cret@10.0.0.5", 8080, "http://10.0.0.5:8080"},
        {"10.0.0.5/a@b", 80, "http://10.0.0.5/a@b"},  // an "@" after the host is no credential
        // An IPv6 host goes in brackets, typed bare or bracketed, or its last group would read
        // as the port; a zone's "%" is escaped as a URL needs it.
        {"::1", 4106, "http://[::1]:4106"},
        {"[::1]", 4106, "http://[::1]:4106"},
        {"::1", 80, "http://[::1]"},
        {"[2001:db8::5]", 80, "http://[2001:db8::5]"},
        {"fe80::1%eth0", 8080, "http://[fe80::1%25eth0]:8080"},
        {"admin:secret@::1", 8080, "http://[::1]:8080"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UlvoApiClient::_build_base_url(c.host, c.port), c.expected) << c.host << " port " << c.port;
    }
}

TEST(RestBaseUrl, UnusablePortPartFailsConstruction) {
    for (const char* host : {"http://10.0.0.5:99999/", "http://10.0.0.5:8o/", "https://h:-1", "http://h:+80"}) {
        EXPECT_THROW(UlvoApiClient(host, 8080), std::invalid_argument) << host;
    }
    EXPECT_NO_THROW(UlvoApiClient("http://10.0.0.5:65535", 80));
}

TEST(RestTransportIPv6, ReachesAMinerOnIPv6LoopbackWrittenBareOrInBrackets) {
    QUILLMONT_SKIP_WITHOUT_IPV6_LOOPBACK();
    FakeRestMiner miner(test::Loopback::ipv6);
    miner.set_json("GET", "/api/system/info", INFO);
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        miner.clear_requests();
        UlvoApiClient client(host, miner.port(), 2.0);
        EXPECT_EQ(client.base_url(), "http://[::1]:" + std::to_string(miner.port()));
        EXPECT_TRUE(client.probe());
        ASSERT_EQ(miner.requests().size(), 1u);
        EXPECT_EQ(miner.requests()[0].path, "/api/system/info");
    }
}

TEST(RestCredentials, TrimmedAndNeededInPairs) {
    const UlvoApiClient both("10.0.0.5", 80, 1.0, nullptr, "  admin ", "\tsecret \n");
    EXPECT_EQ(both.admin_username(), "admin");
    EXPECT_EQ(both.admin_password(), "secret");
    EXPECT_TRUE(both.has_write_auth());
    EXPECT_FALSE(UlvoApiClient("10.0.0.5", 80, 1.0, nullptr, "admin", "   ").has_write_auth());
    EXPECT_FALSE(UlvoApiClient("10.0.0.5", 80, 1.0, nullptr, "", "secret").has_write_auth());
}

TEST_F(RestTransport, BasicAuthOnlyOnWritesAndTheAuthenticatedRead) {
    miner.set_json("GET", "/api/system/info", INFO);
    miner.set_json("GET", "/api/system/asic", Json::object());
    miner.set_json("PATCH", "/api/system", Json{{"ok", true}});
    miner.set_json("GET", "/get_pool_config.cgi", Json{{"pools", Json::array()}});
    UlvoApiClient rest = client("admin", "secret");
    rest._get_info();
    rest._get_asic();
    rest._patch_system(Json{{"fanspeed", 40}});
    UlvoRequestOptions pool_read;
    pool_read.authenticated_get = true;
    rest._request_json("GET", "/get_pool_config.cgi", pool_read);
    rest._request_json("patch", "/api/system", {});  // the method is compared upper-cased
    rest._patch_system(Json::object(), "root", "other");

    const auto requests = miner.requests();
    ASSERT_EQ(requests.size(), 6u);
    const std::string auth = FakeRestMiner::basic_auth_header("admin", "secret");
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[2].header("authorization"), auth);
    EXPECT_EQ(requests[2].method, "PATCH");
    EXPECT_EQ(requests[2].body, R"({"fanspeed":40})");
    EXPECT_EQ(requests[2].header("content-type"), "application/json");
    EXPECT_EQ(requests[3].header("authorization"), auth);
    EXPECT_EQ(requests[4].method, "PATCH");
    EXPECT_EQ(requests[4].header("authorization"), auth);
    EXPECT_EQ(requests[5].header("authorization"), FakeRestMiner::basic_auth_header("root", "other"));
    // One session: every request travelled over the same connection.
    EXPECT_EQ(miner.connection_count(), 1u);
}

TEST_F(RestTransport, UserNameWithoutPasswordSendsNoCredentials) {
    miner.set_json("PATCH", "/api/system", Json::object());
    UlvoApiClient rest = client("admin", "");
    rest._patch_system(Json{{"autofanspeed", 1}});
    UlvoRequestOptions options;
    options.authenticated_get = true;
    options.admin_password = "only-a-password";
    miner.set_json("GET", "/get_pool_config.cgi", Json::object());
    UlvoApiClient nameless = client("", "");
    nameless._request_json("GET", "/get_pool_config.cgi", options);
    for (const auto& request : miner.requests()) {
        EXPECT_EQ(request.header("authorization"), std::nullopt) << request.path;
    }
}

TEST_F(RestTransport, FailuresRaiseTheirKindAndKeepTheCache) {
    miner.set_json("GET", "/api/system/info", INFO);
    UlvoApiClient rest = client("admin", "s3cr3t-pass");
    ASSERT_TRUE(rest.probe());
    ASSERT_EQ(rest.last_info(), INFO);
    const std::string prefix = "Ulvo REST API request failed for " + url("/api/system/info") + ": ";

    struct Case {
        const char* name;
        ScriptedReply reply;
        bool malformed;
    };
    const Case cases[] = {
        {"401", ScriptedReply::json(Json{{"error", "auth"}}, 401), false},
        {"500", ScriptedReply::json(INFO, 500), false},
        {"html page", ScriptedReply::text("<html>stock web page</html>"), false},
        {"empty body", ScriptedReply::text(""), false},
        {"closed early", ScriptedReply::with(ReplyBehaviour::CloseWithoutReply), false},
        {"list", ScriptedReply::json(Json::array({1, 2})), true},
        {"text", ScriptedReply::json("ok"), true},
        {"null", ScriptedReply::text("null"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        miner.set_reply("GET", "/api/system/info", c.reply);
        std::string text;
        if (c.malformed) {
            text = error_of<VuzizoMalformedResponse>([&] { rest._get_info(); });
            EXPECT_NE(text.find("Ulvo REST API returned non-object JSON from " + url("/api/system/info")),
                      std::string::npos)
                << text;
        } else {
            text = error_of<VuzizoConnectionError>([&] { rest._get_info(); });
            EXPECT_NE(text.find(prefix), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        EXPECT_EQ(rest.last_info(), INFO);
    }
    // The status reaches the error text.
    miner.set_reply("GET", "/api/system/info", ScriptedReply::json(Json::object(), 401));
    const std::string text = error_of<VuzizoConnectionError>([&] { rest._get_info(); });
    EXPECT_NE(text.find("401"), std::string::npos) << text;
}

TEST_F(RestTransport, RefusedPatchKeepsInfoCacheAndHidesCredentials) {
    miner.set_json("GET", "/api/system/info", INFO);
    miner.set_json("PATCH", "/api/system", Json{{"error", "unauthorized"}}, 401);
    UlvoApiClient rest = client("admin", "s3cr3t-pass");
    rest._get_info();
    const std::string text = error_of<VuzizoConnectionError>([&] { rest._patch_system(Json{{"fanspeed", 10}}); });
    EXPECT_NE(text.find("Ulvo REST API request failed for " + url("/api/system") + ": "), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("admin"), std::string::npos) << text;
    EXPECT_EQ(rest.last_info(), INFO);
}

TEST_F(RestTransport, PatchResultRule) {
    struct Case {
        const char* reply;
        bool success;
        std::string message;
    };
    const Case cases[] = {
        {R"({})", true, "Ulvo command accepted"},
        {R"({"ok":false,"err":"bad value"})", false, "bad value"},
        {R"({"ok":false})", false, "Ulvo command accepted"},
        {R"({"ok":true,"err":"","msg":"saved"})", true, "saved"},
        {R"({"ok":"no"})", true, "Ulvo command accepted"},
        {R"({"ok":0,"msg":"nope"})", false, "nope"},
        {R"({"ok":[],"err":null})", false, "Ulvo command accepted"},
        {R"({"ok":true,"err":"warn","msg":"saved"})", true, "warn"},
        // No "ok", but an error text: refused, not accepted with the error as its message.
        {R"({"err":"locked"})", false, "locked"},
        {R"({"err":""})", true, "Ulvo command accepted"},
        {R"({"msg":"applied"})", true, "applied"},
        {R"({"ok":1,"msg":{"a":1}})", true, R"({"a":1})"},
    };
    UlvoApiClient rest = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        miner.set_reply("PATCH", "/api/system", ScriptedReply::text(c.reply));
        const ApiCommandResult result = rest._patch_system(Json::object());
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.raw_response, c.reply);
    }
}

TEST_F(RestTransport, RawResponseIsCompactInReceivedOrderWithUtf8) {
    miner.set_reply("PATCH", "/api/system", ScriptedReply::text("{ \"z\" : 1,\n \"a\": {\"n\": \"\u00e9\\u00e8\"} }"));
    UlvoApiClient rest = client();
    EXPECT_EQ(rest._patch_system(Json::object()).raw_response, "{\"z\":1,\"a\":{\"n\":\"\u00e9\u00e8\"}}");
}

TEST_F(RestTransport, PatchClearsInfoCacheOnlyWhenAReplyCame) {
    miner.set_json("GET", "/api/system/info", INFO);
    miner.set_json("GET", "/api/system/asic", Json{{"minFrequency", 100}});
    miner.set_json("PATCH", "/api/system", Json{{"ok", false}});
    UlvoApiClient rest = client();
    rest._get_info();
    rest._get_asic();
    EXPECT_FALSE(rest._patch_system(Json::object()).success);
    EXPECT_EQ(rest.last_info(), std::nullopt);
    EXPECT_EQ(rest.last_asic(), (Json{{"minFrequency", 100}}));

    rest._get_info();
    miner.set_reply("PATCH", "/api/system", ScriptedReply::json(Json::array()));
    EXPECT_THROW(rest._patch_system(Json::object()), VuzizoMalformedResponse);
    EXPECT_EQ(rest.last_info(), INFO);
}

TEST_F(RestTransport, ProbeNeedsAnObject) {
    UlvoApiClient rest = client();
    miner.set_reply("GET", "/api/system/info", ScriptedReply::text("<html></html>"));
    EXPECT_THROW(rest.probe(), VuzizoConnectionError);
    EXPECT_EQ(rest.last_info(), std::nullopt);
    miner.set_json("GET", "/api/system/info", Json::object());
    EXPECT_TRUE(rest.probe());
    EXPECT_EQ(rest.last_info(), Json::object());
    ASSERT_EQ(miner.requests().size(), 2u);
    EXPECT_EQ(miner.requests()[1].path, "/api/system/info");
}

TEST_F(RestTransport, TestWriteAuthSendsAnEmptyObject) {
    miner.set_json("PATCH", "/api/system", Json{{"ok", true}});
    UlvoApiClient rest = client("admin", "pw");
    EXPECT_TRUE(rest.test_write_auth().success);
    ASSERT_EQ(miner.requests().size(), 1u);
    EXPECT_EQ(miner.requests()[0].body, "{}");
    EXPECT_EQ(miner.requests()[0].header("authorization"), FakeRestMiner::basic_auth_header("admin", "pw"));
}

TEST_F(RestTransport, RedirectsAreNotFollowed) {
    ScriptedReply moved = ScriptedReply::text("", 302);
    moved.extra_headers = {{"Location", url("/elsewhere")}};
    miner.set_reply("GET", "/api/system/info", moved);
    miner.set_json("GET", "/elsewhere", INFO);
    UlvoApiClient rest = client();
    EXPECT_THROW(rest._get_info(), VuzizoConnectionError);
    ASSERT_EQ(miner.requests().size(), 1u);
}

TEST_F(RestTransport, SilentServerFailsWithinTheTimeout) {
    UlvoApiClient rest = client("", "", 0.3);
    for (ReplyBehaviour behaviour : {ReplyBehaviour::Stall, ReplyBehaviour::StallMidBody}) {
        miner.set_reply("GET", "/api/system/info", ScriptedReply::with(behaviour, json_compact(INFO)));
        const auto start = std::chrono::steady_clock::now();
        const std::string text = error_of<VuzizoConnectionError>([&] { rest._get_info(); });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(250));
        EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
        EXPECT_NE(text.find("Ulvo REST API request failed for "), std::string::npos);
    }
}

TEST_F(RestTransport, ABodyCutShortIsAnIncompleteReplyNotAReading) {
    UlvoApiClient rest = client("", "", 0.3);
    miner.set_reply("GET", "/api/system/info", ScriptedReply::with(ReplyBehaviour::StallMidBody, json_compact(INFO)));
    const std::string text = error_of<VuzizoIncompleteReply>([&] { rest.query_stats(true, true); });
    EXPECT_NE(text.find("Ulvo REST API request failed for " + url("/api/system/info") +
                        ": timed out after 0.3 s: reply incomplete"),
              std::string::npos)
        << text;
    EXPECT_EQ(miner.requests().size(), 1u);
}

TEST_F(RestTransport, TimeoutLimitsEachWaitNotTheWholeTransfer) {
    // 10 ms between body bytes, over half a second for the whole body, against 0.5 s (and
    // the whole exchange's 2 s).
    ScriptedReply drip = ScriptedReply::with(ReplyBehaviour::Drip, json_compact(INFO));
    drip.drip_interval = std::chrono::milliseconds(10);
    miner.set_reply("GET", "/api/system/info", drip);
    UlvoApiClient rest = client("", "", 0.5);
    EXPECT_EQ(rest._get_info(), INFO);
}

// A reply sent a byte now and then, each within the time-out, fails its read at the
// exchange's limit (four time-outs) as a reply cut short; the next read, with the miner well
// again, is a reading.
TEST_F(RestTransport, AReplyThatTricklesFailsAtTheExchangesLimitAndTheNextReadGoesThrough) {
    ScriptedReply drip = ScriptedReply::with(ReplyBehaviour::Drip, json_compact(INFO));
    drip.drip_interval = std::chrono::milliseconds(100);  // 6 s for the body
    miner.set_reply("GET", "/api/system/info", drip);
    UlvoApiClient rest = client("", "", 0.3);
    const auto started = std::chrono::steady_clock::now();
    const std::string text = error_of<VuzizoIncompleteReply>([&] { rest._get_info(); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(text.find("Ulvo REST API request failed for " + url("/api/system/info") +
                        ": exchange took longer than 1.2 s: reply incomplete"),
              std::string::npos)
        << text;

    miner.set_json("GET", "/api/system/info", INFO);
    EXPECT_EQ(rest._get_info(), INFO);
}

// A JSON body that the miner's close breaks off is half a reply, whether or not the headers
// announced its length; a whole body that is no JSON is an unusable reply, not a cut one.
TEST_F(RestTransport, AJsonBodyCutOffByTheCloseIsAnIncompleteReply) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool incomplete;
        const char* ending;
    };
    const Case cases[] = {
        {"announced length", ScriptedReply::with(ReplyBehaviour::CloseMidBody, json_compact(INFO)), true,
         ": reply incomplete"},
        {"the close as the body's end", ScriptedReply::with(ReplyBehaviour::CloseMidOpenBody, json_compact(INFO)), true,
         ": reply body ends before its JSON does: reply incomplete"},
        {"a whole body that is no JSON", ScriptedReply::text("<html>stock</html>"), false,
         ": reply body is not valid JSON"},
        {"a whole object with trailing bytes", ScriptedReply::text(R"({"a":1}x)"), false,
         ": reply body is not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        miner.set_reply("GET", "/api/system/info", c.reply);
        UlvoApiClient rest = client("", "", 1.0);
        bool incomplete = false;
        const std::string text = error_of<VuzizoConnectionError>([&] {
            try {
                rest.query_stats(true, true);
            } catch (const VuzizoIncompleteReply&) {
                incomplete = true;
                throw;
            }
        });
        EXPECT_EQ(incomplete, c.incomplete) << text;
        EXPECT_NE(text.find(std::string(c.ending) + "\n"), std::string::npos) << text;
        EXPECT_EQ(rest.last_info(), std::nullopt);
    }
}

TEST(RestTransportNoServer, RefusedConnectionIsAConnectionError) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const int port = probe.local_endpoint().port();
    probe.close();
    UlvoApiClient rest("127.0.0.1", port, 1.0);
    const std::string text = error_of<VuzizoConnectionError>([&] { rest.probe(); });
    EXPECT_NE(text.find("Ulvo REST API request failed for http://127.0.0.1:" + std::to_string(port) +
                        "/api/system/info: "),
              std::string::npos)
        << text;
    EXPECT_EQ(rest.last_info(), std::nullopt);
}

TEST(RestTransportTls, UntrustedCertificateIsRefused) {
    FakeRestMiner secure(FakeRestMiner::Transport::Tls);
    secure.set_json("GET", "/api/system/info", INFO);
    UlvoApiClient rest(secure.base_url(), 80, 2.0, nullptr, "admin", "s3cr3t");
    const std::string text = error_of<VuzizoConnectionError>([&] { rest.probe(); });
    EXPECT_NE(text.find("Ulvo REST API request failed for " + secure.base_url() + "/api/system/info: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_TRUE(secure.requests().empty());
}

TEST_F(RestTransport, ProxyVariablesDoNotDivertLoopback) {
    test::ScopedEnv lower("http_proxy", "http://127.0.0.1:9");
    test::ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:9");
    miner.set_json("GET", "/api/system/info", INFO);
    UlvoApiClient rest = client();
    EXPECT_EQ(rest._get_info(), INFO);
}

// ---- Reads ----------------------------------------------------------------------------------

TEST_F(RestTransport, VersionIsTheCompactInfoInReceivedOrder) {
    miner.set_reply("GET", "/api/system/info",
                    ScriptedReply::text(R"({"z": {"b": 1, "a": [1, {"y": 2, "x": 3}]}, "m": "\u00fc"})"));
    UlvoApiClient rest = client();
    EXPECT_EQ(rest.query_version(), "{\"z\":{\"b\":1,\"a\":[1,{\"y\":2,\"x\":3}]},\"m\":\"\u00fc\"}");
    ASSERT_TRUE(rest.last_info());
}

TEST_F(RestTransport, CapabilityReadsTolerateOnlyAFailedAsicRead) {
    const Json info = Json::parse(R"({"version":"v3","poolSlots":2})");
    miner.set_json("GET", "/api/system/info", info);
    UlvoApiClient rest = client();
    for (ScriptedReply asic : {ScriptedReply::json(Json{{"error", "none"}}, 404), ScriptedReply::json(Json::array({1})),
                               ScriptedReply::with(ReplyBehaviour::CloseWithoutReply)}) {
        miner.set_reply("GET", "/api/system/asic", asic);
        const MinerCapabilities caps = rest.query_capabilities();
        EXPECT_EQ(caps.firmware_version, "v3");
        EXPECT_EQ(caps.pool_slots, 2);
        EXPECT_EQ(caps.raw_response, R"({"asic":{},"info":{"poolSlots":2,"version":"v3"}})");
        EXPECT_EQ(rest.query_command_help(), rest::capabilities_text(info, std::nullopt));
    }
    EXPECT_EQ(rest.last_asic(), std::nullopt);

    miner.set_json("GET", "/api/system/asic", Json{{"minFrequency", 300}});
    EXPECT_EQ(rest.query_capabilities().min_frequency_mhz, 300);
    EXPECT_EQ(rest.last_asic(), (Json{{"minFrequency", 300}}));
    EXPECT_EQ(rest.last_info(), info);

    miner.clear_requests();
    miner.set_reply("GET", "/api/system/info", ScriptedReply::json(Json::object(), 500));
    EXPECT_THROW(rest.query_capabilities(), VuzizoConnectionError);
    EXPECT_THROW(rest.query_command_help(), VuzizoConnectionError);
    for (const auto& request : miner.requests()) EXPECT_EQ(request.path, "/api/system/info");
}

TEST_F(RestTransport, ChipStatsOfAnotherModuleAreRefusedWithoutARequest) {
    UlvoApiClient rest = client();
    try {
        rest.query_chip_stats(1);
        ADD_FAILURE() << "nothing raised";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Ulvo REST firmware exposes the primary board as module 0");
    }
    EXPECT_TRUE(miner.requests().empty());
}

TEST_F(RestTransport, EveryReadIsOneFreshInfoRequest) {
    const Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
    miner.set_json("GET", "/api/system/info", info);
    UlvoApiClient rest = client("admin", "pw");
    MinerClient& api = rest;

    MinerStats both = api.query_stats(true, true);
    MinerStats none = api.query_stats();
    both.timestamp = none.timestamp;
    EXPECT_EQ(both, none);
    MinerStats expected = rest::parse_info(info);
    expected.timestamp = none.timestamp;
    EXPECT_EQ(none, expected);
    EXPECT_EQ(api.query_summary(), rest::parse_summary(info));
    EXPECT_EQ(api.query_mining_summary(), api.query_summary());
    EXPECT_EQ(api.query_pools(), rest::parse_pools(info));
    EXPECT_EQ(api.query_identity(), rest::parse_identity(info));
    EXPECT_EQ(api.query_chip_stats(), rest::parse_chip_telemetry(info));
    EXPECT_FALSE(api.query_chip_stats().empty());

    const auto requests = miner.requests();
    ASSERT_EQ(requests.size(), 9u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/api/system/info");
        EXPECT_EQ(request.header("authorization"), std::nullopt);
    }
    EXPECT_EQ(rest.last_info(), info);
}

// ---- Control writes -------------------------------------------------------------------------

class RestWrites : public RestTransport {
protected:
    RestWrites() { miner.set_json("PATCH", "/api/system", Json{{"ok", true}}); }

    std::vector<std::string> patches() const {
        std::vector<std::string> bodies;
        for (const auto& request : miner.requests()) {
            if (request.method == "PATCH") bodies.push_back(request.body);
        }
        return bodies;
    }
    std::size_t gets(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : miner.requests()) count += request.method == "GET" && request.path == path;
        return count;
    }
    // Runs `call`, expects std::invalid_argument with `message` and no PATCH sent.
    void expect_refused(const std::function<void()>& call, const std::string& message) {
        const std::size_t before = patches().size();
        try {
            call();
            ADD_FAILURE() << "not refused: " << message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_EQ(patches().size(), before) << message;
    }
    void set_info(const Json& info) { miner.set_json("GET", "/api/system/info", info); }
    void set_asic(const Json& asic) { miner.set_json("GET", "/api/system/asic", asic); }
};

TEST_F(RestWrites, FanPriorityAndFixedRefusals) {
    UlvoApiClient rest = client();
    MinerClient& api = rest;
    EXPECT_TRUE(api.set_fan_speed(0).success);
    api.set_fan_speed(100);
    api.restore_auto_fan();
    api.set_hashrate_priority(true);
    api.set_hashrate_priority(false);
    EXPECT_EQ(patches(), (std::vector<std::string>{
                             R"({"fanspeed":0,"autofanspeed":0})",
                             R"({"fanspeed":100,"autofanspeed":0})",
                             R"({"autofanspeed":1})",
                             R"({"hashratePriority":true,"persistProfile":true,"workMode":2})",
                             R"({"hashratePriority":false,"persistProfile":true})",
                         }));
    miner.clear_requests();
    expect_refused([&] { api.set_fan_speed(101); }, "fan percent must be between 0 and 100");
    expect_refused([&] { api.set_fan_speed(-1); }, "fan percent must be between 0 and 100");
    expect_refused([&] { api.set_work_mode(3); }, "work mode must be between 0 and 2");
    expect_refused([&] { api.trigger_audio(150); }, "audio volume must be between 0 and 100");
    expect_refused([&] { api.trigger_audio_burst(150); }, "audio volume must be between 0 and 100");
    expect_refused([&] { api.trigger_audio_burst(100, 0); }, "audio burst count must be between 1 and 10");
    expect_refused([&] { api.trigger_audio_burst(100, 11); }, "audio burst count must be between 1 and 10");

    EXPECT_EQ(api.set_work_mode(2),
              ApiCommandResult(false, "Ulvo REST firmware does not expose stock workmode presets", ""));
    const ApiCommandResult no_speaker(false, "Ulvo REST firmware API docs do not expose a speaker command", "");
    EXPECT_EQ(api.trigger_audio(), no_speaker);
    EXPECT_EQ(api.trigger_audio_burst(), std::vector<ApiCommandResult>(3, no_speaker));
    EXPECT_EQ(api.trigger_audio_burst(0, 10, 99.0).size(), 10u);
    EXPECT_TRUE(miner.requests().empty());
}

TEST_F(RestWrites, LedBrightnessFromPercent) {
    UlvoApiClient rest = client();
    const std::pair<int, int> table[] = {{0, 0},    {1, 3},    {10, 26},  {30, 76},
                                         {50, 127}, {70, 178}, {90, 229}, {100, 255}};
    for (const auto& [percent, value] : table) {
        miner.clear_requests();
        rest.set_led(9, percent, 500, 0, 90, 255);  // effect and colour temperature are not sent
        ASSERT_EQ(patches().size(), 1u);
        EXPECT_EQ(patches()[0],
                  fmt::format(R"({{"led":{{"r":0,"g":90,"b":255,"brightness":{},"override":true}}}})", value))
            << percent;
    }
    miner.clear_requests();
    expect_refused([&] { rest.set_led(0, 101, 0, 300, 0, 0); }, "LED brightness must be between 0 and 100");
    expect_refused([&] { rest.set_led(0, -1, 0, 0, 0, 0); }, "LED brightness must be between 0 and 100");
    for (const auto& rgb : {std::array{256, 0, 0}, std::array{0, -1, 0}, std::array{0, 0, 256}}) {
        expect_refused([&] { rest.set_led(0, 50, 0, rgb[0], rgb[1], rgb[2]); },
                       "LED RGB values must be between 0 and 255");
    }
}

// The write has no effect member, so "Off" (effect 0) goes dark by its brightness; every
// other effect keeps its brightness.
TEST_F(RestWrites, LedOffIsSentDark) {
    UlvoApiClient rest = client();
    struct Case {
        int effect;
        int percent;
        int brightness;
    };
    const Case cases[] = {{0, 100, 0}, {0, 50, 0}, {0, 0, 0}, {1, 100, 255}, {1, 0, 0}, {2, 50, 127}, {4, 10, 26}};
    for (const Case& c : cases) {
        miner.clear_requests();
        rest.set_led(c.effect, c.percent, 100, 255, 0, 40);
        ASSERT_EQ(patches().size(), 1u);
        EXPECT_EQ(patches()[0],
                  fmt::format(R"({{"led":{{"r":255,"g":0,"b":40,"brightness":{},"override":true}}}})", c.brightness))
            << "effect " << c.effect << " at " << c.percent << "%";
    }
}

TEST_F(RestWrites, BoardClockTargetAndLimits) {
    set_asic(Json::object());
    UlvoApiClient rest = client();
    MinerClient& api = rest;
    api.set_base_frequency(500);
    api.set_frequency_profile({500, 500, 501, 501});
    api.set_frequency_profile({501, 501, 502, 502}, 0, 1, 0);
    api.set_frequency_profile({100, 100, 100, 100});
    api.set_frequency_profile({1195, 1195, 1195, 1195});
    EXPECT_EQ(patches(),
              (std::vector<std::string>{R"({"frequency":500})", R"({"frequency":500})", R"({"frequency":502})",
                                        R"({"frequency":100})", R"({"frequency":1195})"}));
    // An empty ASIC object is asked again on every write (nothing useful was cached).
    EXPECT_EQ(gets("/api/system/asic"), 5u);

    const std::string limits = "Ulvo frequency must be between 100 and 1195 MHz";
    miner.clear_requests();
    expect_refused([&] { api.set_base_frequency(1196); }, limits);
    expect_refused([&] { api.set_base_frequency(99); }, limits);
    expect_refused(
        [&] {
            api.set_frequency_profile({500, 500, 500});
        },
        "frequency profile must contain exactly four values");
    const std::string board = "Ulvo REST firmware exposes one board as module 0/miner 1";
    expect_refused([&] { api.set_frequency_profile({500, 500, 500, 500}, 1); }, board);
    expect_refused([&] { api.set_frequency_profile({500, 500, 500, 500}, 0, 2); }, board);
    expect_refused([&] { api.set_chip_frequency_profile(0, {500, 500, 500, 500}); }, "chip index must be 1 or greater");
    // The cheap checks come before any request.
    EXPECT_EQ(gets("/api/system/asic"), 2u);
}

TEST_F(RestWrites, ClockLimitsFromTheAsicObjectReadOnce) {
    set_asic(Json{{"minFrequency", 0}, {"maxFrequency", 800}});
    UlvoApiClient rest = client();
    expect_refused([&] { rest.set_base_frequency(801); }, "Ulvo frequency must be between 100 and 800 MHz");
    rest.set_base_frequency(800);
    rest.set_base_frequency(100);
    EXPECT_EQ(gets("/api/system/asic"), 1u);
    EXPECT_EQ(patches().size(), 2u);
}

TEST_F(RestWrites, UnreadableAsicObjectMeansDefaultLimitsAndIsTriedAgain) {
    miner.set_reply("GET", "/api/system/asic", ScriptedReply::json(Json::object(), 404));
    UlvoApiClient rest = client();
    EXPECT_TRUE(rest.set_base_frequency(1195).success);
    EXPECT_TRUE(rest.set_core_voltage(3800).success);
    EXPECT_EQ(gets("/api/system/asic"), 2u);
    EXPECT_EQ(rest.last_asic(), std::nullopt);
}

TEST_F(RestWrites, UnsafeLabFlagForClocksAboveTheSafeMaximum) {
    set_asic(Json::object());
    set_info(Json{{"supportsUnsafeLabMode", true}, {"safeFrequencyMax", 600}, {"asicCount", 2}});
    UlvoApiClient rest = client();
    rest._get_info();
    rest.set_base_frequency(650);
    // The PATCH cleared the cached information: the second write sees no flag.
    rest.set_base_frequency(650);
    rest._get_info();
    rest.set_base_frequency(600);
    rest._get_info();
    surface(rest).set_chip_base_frequency(2, 700);
    // A one-chip write reads the information again when none is cached.
    surface(rest).set_chip_base_frequency(1, 610);
    EXPECT_EQ(patches(), (std::vector<std::string>{
                             R"({"frequency":650,"unsafeLabMode":true})",
                             R"({"frequency":650})",
                             R"({"frequency":600})",
                             R"({"perChipFreq":[0,700],"unsafeLabMode":true})",
                             R"({"perChipFreq":[610,0],"unsafeLabMode":true})",
                         }));

    // The flag from the ASIC object alone also counts.
    set_asic(Json{{"supportsUnsafeLabMode", true}, {"safeFrequencyMax", "600 MHz"}});
    UlvoApiClient fresh = client();
    miner.clear_requests();
    fresh.set_base_frequency(601);
    EXPECT_EQ(patches(), (std::vector<std::string>{R"({"frequency":601,"unsafeLabMode":true})"}));
}

TEST_F(RestWrites, OneChipClockPadsTheCurrentList) {
    set_asic(Json::object());
    struct Case {
        const char* info;
        int chip;
        const char* body;
    };
    const Case cases[] = {
        {R"({"asicCount":4,"chipFrequencies":[490,495]})", 4, R"({"perChipFreq":[490,495,0,520]})"},
        {R"({"asicCount":4,"chipFrequencies":[1,2,3,4,5,6]})", 2, R"({"perChipFreq":[1,520,3,4,5,6]})"},
        {R"({"asicCount":"3","chipFrequencies":[490,null,"505.5 MHz",true]})", 1, R"({"perChipFreq":[520,0,506,0]})"},
        {R"({"asicCount":2,"chipFrequencies":{"1":500}})", 2, R"({"perChipFreq":[0,520]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        set_info(Json::parse(c.info));
        UlvoApiClient rest = client();
        miner.clear_requests();
        surface(rest).set_chip_frequency_profile(c.chip, {520, 520, 520, 520});
        EXPECT_EQ(patches(), (std::vector<std::string>{c.body}));
    }
    // Without "asicCount" the chip rows of the information give the count.
    set_info(Json::parse(test::read_text(test::data_path("rest-system-info.json"))));
    UlvoApiClient recorded = client();
    miner.clear_requests();
    surface(recorded).set_chip_base_frequency(2, 540);
    EXPECT_EQ(patches(), (std::vector<std::string>{R"({"perChipFreq":[525,540,530,520]})"}));
    set_info(Json{{"chipFrequencies", {500, 500}}});
    UlvoApiClient uncounted = client();
    EXPECT_THROW(surface(uncounted).set_chip_base_frequency(1, 520), VuzizoMalformedResponse);
    EXPECT_EQ(patches().size(), 1u);
    // A firmware reporting an absurd chip count gets no list of that size built for it.
    const std::pair<const char*, std::size_t> counts[] = {{R"({"asicCount":4096})", 4096},
                                                          {R"({"asicCount":4097})", 0},
                                                          {R"({"asicCount":1e15})", 0}};
    for (const auto& [info, sent] : counts) {
        SCOPED_TRACE(info);
        set_info(Json::parse(info));
        UlvoApiClient huge = client();
        miner.clear_requests();
        if (sent == 0) {
            EXPECT_THROW(surface(huge).set_chip_base_frequency(1, 520), VuzizoMalformedResponse);
            EXPECT_TRUE(patches().empty());
        } else {
            surface(huge).set_chip_base_frequency(1, 520);
            ASSERT_EQ(patches().size(), 1u);
            EXPECT_EQ(Json::parse(patches()[0])["perChipFreq"].size(), sent);
        }
    }

    set_info(Json::parse(R"({"asicCount":4,"chipFrequencies":[490,495]})"));
    UlvoApiClient rest = client();
    miner.clear_requests();
    expect_refused([&] { surface(rest).set_chip_base_frequency(5, 520); }, "chip index must be between 1 and 4");
    // asic 0 is the board clock, never a chip.
    rest.set_frequency_profile({520, 520, 520, 520}, 0, 0, 0);
    EXPECT_EQ(patches(), (std::vector<std::string>{R"({"frequency":520})"}));

    miner.set_reply("GET", "/api/system/info", ScriptedReply::json(Json::object(), 503));
    UlvoApiClient offline = client();
    EXPECT_THROW(surface(offline).set_chip_base_frequency(1, 520), VuzizoConnectionError);
}

TEST_F(RestWrites, CoreVoltageWithDefaultLimits) {
    set_asic(Json::object());
    UlvoApiClient rest = client();
    expect_refused([&] { rest.set_core_voltage(3050); }, "core voltage must be at least 3100 mV");
    expect_refused([&] { rest.set_core_voltage(3850); }, "unsafe lab voltage must be 3800 mV-equivalent or lower");
    expect_refused([&] { rest.set_core_voltage(3950); }, "core voltage must be between 3100 and 3900 mV");
    rest.set_core_voltage(3652);
    rest.set_core_voltage(3100);
    rest.set_core_voltage(3800);
    EXPECT_EQ(patches(), (std::vector<std::string>{R"({"coreVoltage":3652})", R"({"coreVoltage":3100})",
                                                   R"({"coreVoltage":3800})"}));

    set_asic(Json{{"supportsForcedVoltage", true}});
    UlvoApiClient forced = client();
    miner.clear_requests();
    expect_refused([&] { forced.set_core_voltage(3950); }, "unsafe lab voltage must be 3800 mV-equivalent or lower");
}

TEST_F(RestWrites, CoreVoltageInTenMillivoltUnits) {
    set_asic(Json{{"minVoltage", 310}, {"maxVoltage", 390}});
    UlvoApiClient rest = client();
    rest.set_core_voltage(3652);  // compared as 365
    rest.set_core_voltage(3805);  // 380.5 rounds to 380
    rest.set_core_voltage(360);   // already in 10 mV units
    expect_refused([&] { rest.set_core_voltage(3815); }, "unsafe lab voltage must be 380 mV-equivalent or lower");
    expect_refused([&] { rest.set_core_voltage(3085); }, "core voltage must be at least 310 mV");
    rest.set_core_voltage(3095);  // 309.5 goes to the even 310
    expect_refused([&] { rest.set_core_voltage(999); }, "core voltage must be between 310 and 390 mV");
    EXPECT_EQ(patches(), (std::vector<std::string>{R"({"coreVoltage":3652})", R"({"coreVoltage":3805})",
                                                   R"({"coreVoltage":360})", R"({"coreVoltage":3095})"}));
}

TEST_F(RestWrites, CoreVoltageUnsafeLabMember) {
    struct Case {
        Json asic;
        int millivolts;
        const char* body;
    };
    const Case cases[] = {
        {{{"maxVoltage", 3700}, {"supportsUnsafeLabMode", true}}, 3750, R"({"coreVoltage":3750,"unsafeLabMode":true})"},
        {{{"maxVoltage", 3700}, {"supportsUnsafeLabMode", true}, {"safeVoltageMax", 3600}},
         3650,
         R"({"coreVoltage":3650,"unsafeLabMode":true})"},
        {{{"maxVoltage", 3700}, {"safeVoltageMax", 3600}}, 3650, R"({"coreVoltage":3650})"},
        {{{"maxCoreVoltage", 3700}, {"minCoreVoltage", 3000}, {"supportsForcedVoltage", "yes"}},
         3000,
         R"({"coreVoltage":3000})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asic.dump());
        set_asic(c.asic);
        UlvoApiClient rest = client();
        miner.clear_requests();
        rest.set_core_voltage(c.millivolts);
        EXPECT_EQ(patches(), (std::vector<std::string>{c.body}));
    }
}

// ---- Pool writes ----------------------------------------------------------------------------

Json pool_row(const std::string& url, const std::string& user, const std::string& pass, std::int64_t port = 3333) {
    Json row = Json::object();
    row["url"] = url;
    row["port"] = port;
    row["user"] = user;
    row["pass"] = pass;
    return row;
}

std::string sent_row(const std::string& url, std::int64_t port, const std::string& user, const std::string& pass,
                     int quota = 1, const std::string& protocol = "v1", const std::string& key = "") {
    return fmt::format(R"({{"url":"{}","port":{},"user":"{}","pass":"{}","quota":{},"protocol":"{}","sv2Key":"{}"}})",
                       url, port, user, pass, quota, protocol, key);
}

class RestPoolWrites : public RestWrites {
protected:
    void set_config(const Json& rows) { miner.set_json("GET", "/get_pool_config.cgi", Json{{"pools", rows}}); }
    std::string body_of(std::initializer_list<std::string> rows) const {
        std::string body = R"({"pools":[)";
        bool first = true;
        for (const std::string& row : rows) {
            if (!first) body += ",";
            body += row;
            first = false;
        }
        return body + "]}";
    }
};

TEST(RestPoolAddress, ParseAndProtocol) {
    struct Case {
        const char* url;
        UlvoPoolAddress expected;
    };
    const Case cases[] = {
        {"10.0.0.9:3334", {"10.0.0.9", 3334, "v1"}},
        {"stratum+tcp://10.0.0.9", {"10.0.0.9", 3333, "v1"}},
        {"  stratum+ssl://Pool.Example:4443/x ", {"pool.example", 4443, "v1-tls"}},
        {"STRATUM+TLS://p:0", {"p", 3333, "v1-tls"}},
        {"sv2://p:1", {"p", 1, "v2"}},
        {"stratum+v2://p", {"p", 3333, "v2"}},
        {"http://p:80", {"p", 80, "v1"}},
        {"weird:///just/path", {"", 3333, "v1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UlvoApiClient::_parse_pool_url(c.url), c.expected) << c.url;
    }
    EXPECT_THROW(UlvoApiClient::_parse_pool_url("p:70000"), std::invalid_argument);
    EXPECT_THROW(UlvoApiClient::_parse_pool_url("stratum+tcp://p:x1"), std::invalid_argument);

    struct Protocol {
        const char* given;
        const char* url;
        const char* expected;
    };
    const Protocol protocols[] = {
        {" Stratum V2 ", "p", "v2"},
        {"SV2", "p", "v2"},
        {"stratum+v2", "p", "v2"},
        {"V1 TLS", "p", "v1-tls"},
        {"stratum v1 tls", "p", "v1-tls"},
        {"stratum+ssl", "p", "v1-tls"},
        {"stratum+tcp", "stratum+ssl://p", "v1"},
        {"", "stratum+ssl://10.0.0.9:4443", "v1-tls"},
        {"quantum", "10.0.0.9", "v1"},
        {"", "sv2://p", "v2"},
    };
    for (const Protocol& p : protocols) {
        EXPECT_EQ(UlvoApiClient::_normalize_pool_protocol(p.given, p.url), p.expected) << p.given << " / " << p.url;
    }
}

TEST_F(RestPoolWrites, RefusalsSendNothing) {
    UlvoApiClient rest = client();
    MinerClient& api = rest;
    expect_refused([&] { api.set_pool_slot(8, "p:1", "w", "x"); }, "Ulvo pool index must be between 0 and 7");
    expect_refused([&] { api.set_pool_slot(-1, "p:1", "w", "x"); }, "Ulvo pool index must be between 0 and 7");
    expect_refused([&] { api.set_pool_slot(0, "p:1", "w", "x", "a", "b", 0); },
                   "pool quota must be between 1 and 10000");
    expect_refused([&] { api.set_pool_slot(0, "p:1", "w", "x", "a", "b", 10001); },
                   "pool quota must be between 1 and 10000");
    expect_refused([&] { api.set_pool_slot(0, " ", "w", "x"); }, "pool fields cannot be blank");
    expect_refused([&] { api.set_pool_slot(0, "p:1", "w,1", "x"); },
                   "pool fields cannot contain commas, pipes, or newlines");
    expect_refused([&] { api.set_pool_slot(0, "p:1", "w", "p\u00e4ss"); }, "pool fields must use ASCII characters");
    for (const char* key : {"", "   "}) {
        expect_refused([&] { api.set_pool_slot(0, "p:1", "w", "x", "a", "b", 1, " stratum V2 ", key); },
                       "Stratum V2 requires the pool authority public key");
    }
    expect_refused([&] { api.set_pool_slot(0, "p:99999", "w", "x"); }, "port out of range 0-65535");
    expect_refused([&] { api.set_pool_mode(2); }, "pool mode must be 0 for failover or 1 for quota multipool");
    EXPECT_TRUE(miner.requests().empty());
}

TEST_F(RestPoolWrites, RowsMergedBySlot) {
    const Json a = pool_row("a.pool", "wa", "pa");
    const Json b = pool_row("b.pool", "wb", "pb", 4000);
    const Json c = pool_row("c.pool", "wc", "pc");
    struct Case {
        Json current;
        int slot;
        std::string body;
    };
    const std::string fresh = sent_row("10.0.0.9", 3334, "worker", "secret", 5);
    const Case cases[] = {
        {Json::array({a, b, c}), 1,
         body_of({sent_row("a.pool", 3333, "wa", "pa"), fresh, sent_row("c.pool", 3333, "wc", "pc")})},
        {Json::array({a}), 3, body_of({sent_row("a.pool", 3333, "wa", "pa"), fresh})},
        {Json::array({a, pool_row("lonely.pool", "", "p"), c}), 2,
         body_of({sent_row("a.pool", 3333, "wa", "pa"), fresh})},
        {Json::array({a, b, c}), 0,
         body_of({fresh, sent_row("b.pool", 4000, "wb", "pb"), sent_row("c.pool", 3333, "wc", "pc")})},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.current.dump());
        set_config(t.current);
        UlvoApiClient rest = client();
        miner.clear_requests();
        const ApiCommandResult result =
            rest.set_pool_slot(t.slot, " 10.0.0.9:3334 ", " worker ", " secret ", "", "", 5, "", "");
        EXPECT_TRUE(result.success);
        EXPECT_EQ(patches(), (std::vector<std::string>{t.body}));
    }
}

TEST_F(RestPoolWrites, KeptRowsNormalised) {
    Json rows = Json::array();
    rows.push_back(Json::parse(R"({"url":"stratum+ssl://Kept.Pool:4443","port":0,"worker":"w1",
                                   "password":"p1","quota":"3","protocol":"","sv2Key":null})"));
    rows.push_back(Json::parse(R"({"url":"","host":"h.pool:5555","user":"w2","pass":"p2",
                                   "protocol":"v2","sv2Key":"KEY","port":"6000"})"));
    // Members false by the truth test count as missing; numbers become text.
    rows.push_back(Json::parse(R"({"url":false,"host":"n.pool","user":0,"worker":7,"pass":"",
                                   "password":1234,"sv2Key":false,"quota":0,"protocol":0})"));
    set_config(rows);
    UlvoApiClient rest = client();
    rest.set_pool_slot(3, "sv2://new.pool", "w3", "p3", "", "", 1, "", "AUTH ");
    EXPECT_EQ(patches(), (std::vector<std::string>{body_of({
                             sent_row("kept.pool", 4443, "w1", "p1", 3, "v1-tls"),
                             sent_row("h.pool", 6000, "w2", "p2", 1, "v2", "KEY"),
                             sent_row("n.pool", 3333, "7", "1234"),
                             sent_row("new.pool", 3333, "w3", "p3", 1, "v2", "AUTH"),
                         })}));
}

TEST_F(RestPoolWrites, OnlyTheFirstEightRowsCount) {
    Json rows = Json::array();
    for (int i = 0; i < 10; ++i) rows.push_back(pool_row(fmt::format("p{}", i), "w", "x"));
    set_config(rows);
    UlvoApiClient rest = client();
    rest.set_pool_slot(7, "new", "w", "x", "", "", 1, "", "");
    const Json sent = Json::parse(patches().at(0));
    ASSERT_EQ(sent["pools"].size(), 8u);
    EXPECT_EQ(sent["pools"][6]["url"], "p6");
    EXPECT_EQ(sent["pools"][7]["url"], "new");
}

TEST_F(RestPoolWrites, StatusRowsWithoutPasswordsRefuseTheWrite) {
    // The pool configuration needs credentials this client lacks; the status rows of the
    // system information carry no passwords, so the other pool in use cannot be kept.
    miner.set_json("GET", "/get_pool_config.cgi", Json{{"error", "auth"}}, 401);
    const Json info = Json::parse(R"({"stratum":{"pools":[{"url":"a.pool:3333","user":"wa"},
                                                          {"url":"b.pool:3333","user":"wb"}]}})");
    set_info(info);
    UlvoApiClient rest = client();
    rest._get_info();
    miner.clear_requests();
    EXPECT_EQ(rest.set_pool_slot(1, "n.pool", "w", "x", "", "", 1, "", ""),
              ApiCommandResult(false, "current pool passwords could not be read", ""));
    EXPECT_TRUE(patches().empty());
    EXPECT_EQ(gets("/api/system/info"), 0u);  // the cached information served

    // Replacing the only pool in use needs no other password; a fresh information read
    // serves when nothing is cached.
    set_info(Json::parse(R"({"stratum":{"pools":[{"url":"a.pool:3333","user":"wa"}]}})"));
    UlvoApiClient single = client();
    miner.clear_requests();
    EXPECT_TRUE(single.set_pool_slot(0, "n.pool", "w", "x", "", "", 1, "", "").success);
    EXPECT_EQ(gets("/api/system/info"), 1u);
    EXPECT_EQ(patches(), (std::vector<std::string>{body_of({sent_row("n.pool", 3333, "w", "x")})}));

    miner.set_reply("GET", "/api/system/info", ScriptedReply::with(ReplyBehaviour::CloseWithoutReply));
    UlvoApiClient offline = client();
    miner.clear_requests();
    EXPECT_THROW(offline.set_pool_slot(0, "n.pool", "w", "x", "", "", 1, "", ""), VuzizoConnectionError);
    EXPECT_TRUE(patches().empty());
}

TEST_F(RestPoolWrites, UnreadableStoredAddressDoesNotBlockPoolWrites) {
    set_config(Json::array({pool_row("bad.pool:99999", "w0", "p0", 0), pool_row("ok.pool", "w1", "p1")}));
    UlvoApiClient rest = client();
    // Replacing the broken row works, and so does writing another slot: the broken row is
    // read leniently and keeps its host with the default port.
    rest.set_pool_slot(0, "fixed.pool", "w", "x", "", "", 1, "", "");
    rest.set_pool_slot(1, "other.pool", "w", "x", "", "", 1, "", "");
    EXPECT_EQ(patches(), (std::vector<std::string>{
                             body_of({sent_row("fixed.pool", 3333, "w", "x"), sent_row("ok.pool", 3333, "w1", "p1")}),
                             body_of({sent_row("bad.pool", 3333, "w0", "p0"), sent_row("other.pool", 3333, "w", "x")}),
                         }));
}

TEST_F(RestPoolWrites, CredentialsOfPoolWrites) {
    set_config(Json::array());
    const auto auth_headers = [&] {
        std::vector<std::optional<std::string>> out;
        for (const auto& request : miner.requests()) out.push_back(request.header("authorization"));
        return out;
    };
    const std::string own = FakeRestMiner::basic_auth_header("owner", "pw");
    UlvoApiClient configured = client("owner", "pw");
    MinerClient& api = configured;
    api.set_pool_slot(0, "p", "w", "x");                   // factory pair: the client's own
    api.set_pool_legacy_single("p", "w", "x");             // "root" / "zurp" likewise
    api.set_pool_slot(0, "p", "w", "x", "ops", "s3cret");  // an explicit pair wins
    api.set_pool_mode(1);
    EXPECT_EQ(auth_headers(),
              (std::vector<std::optional<std::string>>{own, own, own, own,
                                                       FakeRestMiner::basic_auth_header("ops", "s3cret"),
                                                       FakeRestMiner::basic_auth_header("ops", "s3cret"), own}));
    EXPECT_EQ(patches().back(), R"({"poolMode":1})");

    UlvoApiClient bare = client();
    miner.clear_requests();
    MinerClient& anonymous = bare;
    anonymous.set_pool_legacy_single("stratum+ssl://p:4443", "w", "x");
    EXPECT_EQ(auth_headers(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(patches(), (std::vector<std::string>{body_of({sent_row("p", 4443, "w", "x", 1, "v1-tls")})}));
}

}  // namespace
}  // namespace quillmont
