#include "api/rest_client.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <asio.hpp>

#include "api/errors.hpp"
#include "common/errors.hpp"
#include "support/fake_rest_miner.hpp"

namespace quillmont {
namespace {

using test::FakeRestMiner;
using test::ReplyBehaviour;
using test::ScriptedReply;

const Json INFO = Json::parse(R"({"hostname":"nano","version":"v2.1","stratum":{"pools":[]}})");

class RestTransport : public ::testing::Test {
protected:
    UlvoApiClient client(const std::string& user = "", const std::string& password = "",
                         double timeout = 2.0) {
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UlvoApiClient::_build_base_url(c.host, c.port), c.expected)
            << c.host << " port " << c.port;
    }
}

TEST(RestBaseUrl, UnusablePortPartFailsConstruction) {
    for (const char* host : {"http://10.0.0.5:99999/", "http://10.0.0.5:8o/", "https://h:-1",
                             "http://h:+80"}) {
        EXPECT_THROW(UlvoApiClient(host, 8080), std::invalid_argument) << host;
    }
    EXPECT_NO_THROW(UlvoApiClient("http://10.0.0.5:65535", 80));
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
    EXPECT_EQ(requests[5].header("authorization"),
              FakeRestMiner::basic_auth_header("root", "other"));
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
            EXPECT_NE(text.find("Ulvo REST API returned non-object JSON from " +
                                url("/api/system/info")),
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
    const std::string text =
        error_of<VuzizoConnectionError>([&] { rest._patch_system(Json{{"fanspeed", 10}}); });
    EXPECT_NE(text.find("Ulvo REST API request failed for " + url("/api/system") + ": "),
              std::string::npos);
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
    miner.set_reply("PATCH", "/api/system",
                    ScriptedReply::text("{ \"z\" : 1,\n \"a\": {\"n\": \"\u00e9\\u00e8\"} }"));
    UlvoApiClient rest = client();
    EXPECT_EQ(rest._patch_system(Json::object()).raw_response,
              "{\"z\":1,\"a\":{\"n\":\"\u00e9\u00e8\"}}");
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
    EXPECT_EQ(miner.requests()[0].header("authorization"),
              FakeRestMiner::basic_auth_header("admin", "pw"));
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
        miner.set_reply("GET", "/api/system/info",
                        ScriptedReply::with(behaviour, json_compact(INFO)));
        const auto start = std::chrono::steady_clock::now();
        const std::string text = error_of<VuzizoConnectionError>([&] { rest._get_info(); });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(250));
        EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
        EXPECT_NE(text.find("Ulvo REST API request failed for "), std::string::npos);
    }
}

TEST_F(RestTransport, TimeoutLimitsEachWaitNotTheWholeTransfer) {
    // 10 ms between body bytes, over half a second for the whole body, against 0.3 s.
    ScriptedReply drip = ScriptedReply::with(ReplyBehaviour::Drip, json_compact(INFO));
    drip.drip_interval = std::chrono::milliseconds(10);
    miner.set_reply("GET", "/api/system/info", drip);
    UlvoApiClient rest = client("", "", 0.3);
    EXPECT_EQ(rest._get_info(), INFO);
}

TEST(RestTransportNoServer, RefusedConnectionIsAConnectionError) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const int port = probe.local_endpoint().port();
    probe.close();
    UlvoApiClient rest("127.0.0.1", port, 1.0);
    const std::string text = error_of<VuzizoConnectionError>([&] { rest.probe(); });
    EXPECT_NE(text.find("Ulvo REST API request failed for http://127.0.0.1:" +
                        std::to_string(port) + "/api/system/info: "),
              std::string::npos)
        << text;
    EXPECT_EQ(rest.last_info(), std::nullopt);
}

TEST_F(RestTransport, ProxyVariablesDoNotDivertLoopback) {
    struct Restore {
        ~Restore() {
            unsetenv("http_proxy");
            unsetenv("HTTP_PROXY");
        }
    } restore;
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    miner.set_json("GET", "/api/system/info", INFO);
    UlvoApiClient rest = client();
    EXPECT_EQ(rest._get_info(), INFO);
}

}  // namespace
}  // namespace quillmont
