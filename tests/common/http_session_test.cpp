#include "common/http_session.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/stop_signal.hpp"
#include "support/fake_rest_miner.hpp"

namespace quillmont {
namespace {

using test::FakeRestMiner;
using test::ScriptedReply;

HttpRequest request_to(const FakeRestMiner& server, const std::string& method, const std::string& path) {
    HttpRequest request;
    request.method = method;
    request.url = server.base_url() + path;
    request.timeout = std::chrono::milliseconds(2000);
    return request;
}

TEST(HttpSession, CredentialsAndBodyBelongToOneRequestOnly) {
    FakeRestMiner server;
    server.set_json("PATCH", "/a", Json{{"ok", true}});
    server.set_json("GET", "/b", Json::object());
    HttpSession session;

    HttpRequest patch = request_to(server, "patch", "/a");
    patch.json_body = R"({"x":1})";
    patch.basic_auth = HttpBasicAuth{"user", "pa:ss"};
    const HttpResponse first = session.perform(patch);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"ok":true})");
    const HttpResponse second = session.perform(request_to(server, "GET", "/b"));
    EXPECT_EQ(second.body, "{}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].body, R"({"x":1})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), FakeRestMiner::basic_auth_header("user", "pa:ss"));
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
    EXPECT_EQ(requests[1].connection, requests[0].connection);
}

// A failure tells whether anything answered: refused, silent or closed before a reply is no
// answer; a reply broken off after its headers, or a peer that speaks no HTTP, is one.
TEST(HttpSession, AFailureTellsWhetherAnythingAnswered) {
    enum class Peer { Closed, Silent, ClosesAfterTheRequest, StallsMidBody };
    struct Case {
        const char* name;
        Peer peer;
        bool unanswered;
    };
    const Case cases[] = {
        {"nothing listens", Peer::Closed, true},
        {"accepts and says nothing", Peer::Silent, true},
        {"closes after the request", Peer::ClosesAfterTheRequest, true},
        {"stalls in the body", Peer::StallsMidBody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeRestMiner> server;
        server.emplace();
        HttpRequest request = request_to(*server, "GET", "/info");
        request.timeout = std::chrono::milliseconds(300);
        switch (c.peer) {
            case Peer::Closed: server.reset(); break;
            case Peer::Silent: server->hold_new_connections(true); break;
            case Peer::ClosesAfterTheRequest:
                server->set_reply("GET", "/info", ScriptedReply::with(test::ReplyBehaviour::CloseWithoutReply));
                break;
            case Peer::StallsMidBody:
                server->set_reply("GET", "/info", ScriptedReply::with(test::ReplyBehaviour::StallMidBody, "{\"a\":1}"));
                break;
        }
        HttpSession session;
        try {
            session.perform(request);
            ADD_FAILURE() << "no failure";
        } catch (const HttpTransportError& error) {
            EXPECT_EQ(error.unanswered(), c.unanswered) << error.what();
        }
    }
}

// Headers and half a body, then a held socket: the request fails one time-out after the
// last byte, as a reply cut short, never with the half body as a reply.
TEST(HttpSession, ABodyThatStopsHalfwayIsAnIncompleteReply) {
    FakeRestMiner server;
    server.set_reply("GET", "/info", ScriptedReply::with(test::ReplyBehaviour::StallMidBody, R"({"a":1,"b":2})"));
    HttpRequest request = request_to(server, "GET", "/info");
    request.timeout = std::chrono::milliseconds(300);
    HttpSession session;
    try {
        session.perform(request);
        ADD_FAILURE() << "no failure";
    } catch (const HttpTransportError& error) {
        EXPECT_STREQ(error.what(), "timed out after 0.3 s: reply incomplete");
        EXPECT_TRUE(error.reply_incomplete());
        EXPECT_FALSE(error.unanswered());
    }
}

// A peer that sends a byte now and then, each well within the time-out, keeps no request
// open beyond the exchange's limit: four time-outs unless the request sets its own.
TEST(HttpSession, AReplyThatTricklesFailsAtTheExchangesLimit) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> limit;
        const char* message;
    };
    const Case cases[] = {
        {"four time-outs", std::nullopt, "exchange took longer than 1.2 s: reply incomplete"},
        {"its own limit", std::chrono::milliseconds(500), "exchange took longer than 0.5 s: reply incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRestMiner server;
        ScriptedReply drip = ScriptedReply::with(test::ReplyBehaviour::Drip, std::string(400, ' ') + "{}");
        drip.drip_interval = std::chrono::milliseconds(50);  // 20 s for the whole body
        server.set_reply("GET", "/info", drip);
        HttpRequest request = request_to(server, "GET", "/info");
        request.timeout = std::chrono::milliseconds(300);
        request.exchange_limit = c.limit;
        HttpSession session;
        const auto started = std::chrono::steady_clock::now();
        try {
            session.perform(request);
            ADD_FAILURE() << "no failure";
        } catch (const HttpTransportError& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_TRUE(error.reply_incomplete());
            EXPECT_FALSE(error.unanswered());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    }
}

// A peer that closes in the middle of the body it announced has sent half a reply.
TEST(HttpSession, ABodyCutOffByTheCloseIsAnIncompleteReply) {
    FakeRestMiner server;
    server.set_reply("GET", "/info", ScriptedReply::with(test::ReplyBehaviour::CloseMidBody, R"({"a":1,"b":2})"));
    HttpSession session;
    try {
        session.perform(request_to(server, "GET", "/info"));
        ADD_FAILURE() << "no failure";
    } catch (const HttpTransportError& error) {
        EXPECT_THAT(error.what(), ::testing::EndsWith(": reply incomplete"));
        EXPECT_TRUE(error.reply_incomplete());
        EXPECT_FALSE(error.unanswered());
    }
}

TEST(HttpSession, ErrorStatusStillGivesTheReply) {
    FakeRestMiner server;
    server.set_reply("GET", "/missing", ScriptedReply::text("gone", 404));
    HttpSession session;
    const HttpResponse response = session.perform(request_to(server, "GET", "/missing"));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "gone");
}

TEST(HttpSession, HttpsOnlyRequestNeverConnectsInClear) {
    FakeRestMiner server;
    server.set_json("POST", "/hook", Json::object());
    HttpSession session;
    HttpRequest post = request_to(server, "POST", "/hook");
    post.json_body = "{}";
    post.https_only = true;
    EXPECT_THROW(session.perform(post), HttpTransportError);
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST(HttpSession, LargeBodyIsSentWithoutWaitingForContinue) {
    FakeRestMiner server;
    server.set_json("PATCH", "/big", Json::object());
    HttpSession session;
    HttpRequest patch = request_to(server, "PATCH", "/big");
    patch.json_body = "\"" + std::string(20000, 'a') + "\"";
    patch.timeout = std::chrono::milliseconds(500);
    EXPECT_EQ(session.perform(patch).status, 200);
    EXPECT_EQ(server.requests().at(0).body.size(), 20002u);
}

// The stop ends a request the server never answers (its own time-out lies a minute away),
// and a session whose request's stop is raised connects no more.
TEST(HttpSession, ARaisedStopEndsTheRequestInFlightAndBeginsNoOther) {
    FakeRestMiner server;
    server.set_reply("GET", "/a", ScriptedReply::with(test::ReplyBehaviour::Stall));
    HttpSession session;
    HttpRequest request = request_to(server, "GET", "/a");
    request.timeout = std::chrono::seconds(60);
    auto stop = std::make_shared<StopSignal>();
    request.stop = stop;
    auto call = std::async(std::launch::async, [&] { return session.perform(request); });
    ASSERT_TRUE(server.wait_for_requests(1));
    stop->raise();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(call.get(), ExchangeStopped);
    const std::size_t connections = server.connection_count();
    EXPECT_THROW(session.perform(request), ExchangeStopped);
    HttpSession fresh;
    EXPECT_THROW(fresh.perform(request), ExchangeStopped);
    EXPECT_EQ(server.connection_count(), connections);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A time-out too long to express in libcurl's or the clock's units must mean "wait long",
// never overflow into an instant failure.
TEST(HttpSession, HugeTimeOutMeansALongWait) {
    FakeRestMiner server;
    server.set_json("GET", "/a", Json::object());
    HttpSession session;
    HttpRequest request = request_to(server, "GET", "/a");
    for (const auto timeout : {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::int64_t{1} << 40)}) {
        request.timeout = timeout;
        EXPECT_EQ(session.perform(request).status, 200) << timeout.count();
    }
}

}  // namespace
}  // namespace quillmont
