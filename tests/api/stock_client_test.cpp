/*
 * Runs a VuzizoApiClient against a scripted FakeMiner and checks what send_raw returns or throws.
 * A table of ExchangeCase rows drives one parameterised test: a row scripts the answer to "estats"
 * and holds either the reply text or the error message to expect. The later tests cover what a row
 * can't express: the cause nested in an error, a command refused before connecting, a client used
 * again after a failure, the constructor defaults, and how many connections are open at once when
 * threads share a client or use one each.
 */
#include "api/stock_client.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "support/fake_miner.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using test::FakeMiner;
using test::FakeStep;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string endpoint(const FakeMiner& miner) { return "127.0.0.1:" + std::to_string(miner.port()); }

// The message of the miner error `action` throws, checked to be a connection error.
template <class F>
std::string connection_error_of(F&& action) {
    // An exception of another type is not caught here, so it leaves the test body and gtest
    // reports it as a failure.
    try {
        action();
    } catch (const VuzizoConnectionError& error) {
        return error.what();
    }
    // Reached only when action returned normally. ADD_FAILURE records the failure and goes on;
    // FAIL would not compile here, since it returns nothing from a function that must return a
    // string.
    ADD_FAILURE() << "no VuzizoConnectionError";
    return {};
}

// ---- One exchange --------------------------------------------------------------------------

struct ExchangeCase {
    // Becomes the last part of the gtest test name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    FakeStep step;
    double timeout;
    std::optional<std::string> reply;  // the text send_raw returns, or
    std::string error;                 // the error message, "P" standing for host:port
    // For a row whose message ends in text the table does not fix, as the reset row does; the test
    // then compares only the start.
    bool error_is_prefix = false;
    double max_seconds = 5.0;  // well below the time a missed end of reply would cost
};

std::string with_endpoint(std::string text, const std::string& where) {
    const auto at = text.find('P');
    if (at != std::string::npos) text.replace(at, 1, where);
    return text;
}

class StockExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(StockExchange, EndsAndFailsAsTheMinerDictates) {
    const ExchangeCase& c = GetParam();
    FakeMiner miner;
    miner.on("estats", c.step);
    VuzizoApiClient client(miner.host(), miner.port(), c.timeout);

    const auto started = std::chrono::steady_clock::now();
    // An engaged optional marks a row that expects success, even when its text is empty, as for
    // the single NUL. Testing the string for emptiness would send that row to the error branch.
    if (c.reply) {
        EXPECT_EQ(client.send_raw("estats"), *c.reply);
    } else {
        const std::string message = connection_error_of([&] { client.send_raw("estats"); });
        const std::string expected = with_endpoint(c.error, endpoint(miner));
        if (c.error_is_prefix) {
            EXPECT_THAT(message, StartsWith(expected));
        } else {
            EXPECT_EQ(message, expected);
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(elapsed, c.max_seconds);
    // Exactly one command arrived, in the failing rows too: a client that retried by itself would
    // show "estats" twice.
    EXPECT_THAT(miner.commands(), ElementsAre("estats"));
}

// Starts with 17 bytes and grows by 20 until it is no longer below 100000: 4999 rounds give 99997,
// so one more makes 100017. Each call builds the same text, so it serves both as what the miner
// sends and as what is expected.
std::string big_reply() {
    std::string text = "STATUS=S,Msg=big|";
    while (text.size() < 100000) text += "PVT_T0[45 46 47 48],";
    return text;
}

// Strings that hold NULs need an explicit length, as a bare literal would end at the first one. Of
// the 8 bytes A=1, NUL, B=2, NUL, 7 come back: the inner NUL stays and the closing one goes. The
// size bound, 4194304, is 4 * 1024 * 1024, and the overall bound of 0.4 seconds is four times that
// row's time-out of 0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StockExchange,
    ::testing::Values(
        // A long time-out shows that the NUL, not the silence after it, ended the reply.
        ExchangeCase{"NulEndsReplyWhileConnectionStaysOpen", test::reply_keep_open("STATUS=S,Msg=ok|"), 30.0,
                     "STATUS=S,Msg=ok|", ""},
        ExchangeCase{"BytesAfterNulInTheSameReadStay", test::send_bytes(std::string("A=1\0B=2\0", 8), false),
                     30.0, std::string("A=1\0B=2", 7), ""},
        ExchangeCase{"ReplyEndedByCloseComesBackWhole",
                     test::trickle("STATUS=S,Msg=one byte at a time|", 1ms), 5.0,
                     "STATUS=S,Msg=one byte at a time|", ""},
        ExchangeCase{"LargeReplyEndedByCloseComesBackWhole", test::send_bytes(big_reply()), 5.0, big_reply(),
                     ""},
        ExchangeCase{"PartThenSilenceReturnsThePart", test::send_bytes("STATUS=S,Msg=par", false), 0.2,
                     "STATUS=S,Msg=par", ""},
        ExchangeCase{"SingleNulIsAnEmptyTextNotAnError", test::reply(""), 5.0, "", ""},
        ExchangeCase{"WhiteSpaceBeforeTheNulSurvives", test::reply("STATUS=S|\r\n"), 5.0, "STATUS=S|\r\n", ""},
        ExchangeCase{"NulsAtBothEndsAreRemoved", test::send_bytes(std::string("\0\0 x \0", 6)), 5.0, " x ", ""},
        ExchangeCase{"InvalidUtf8BecomesReplacementCharacters", test::reply("ok\xff\xfe|\xc3\xa9"), 5.0,
                     "ok\xef\xbf\xbd\xef\xbf\xbd|\xc3\xa9", ""},
        ExchangeCase{"SilenceFailsAfterTheTimeout", test::silent(), 0.2, std::nullopt,
                     "could not communicate with P: timed out"},
        ExchangeCase{"CloseAtOnceIsAnEmptyResponse", test::close_at_once(), 5.0, std::nullopt,
                     "empty response from P"},
        ExchangeCase{"ResetFails", test::reset_connection(), 5.0, std::nullopt, "could not communicate with P: ",
                     true},
        ExchangeCase{"EndlessSenderStopsAtTheSizeBound", test::flood(), 5.0, std::nullopt,
                     "could not communicate with P: reply larger than 4194304 bytes"},
        // Each byte comes well within the time-out; only the bound on the whole exchange ends it.
        ExchangeCase{"SlowSenderStopsAtTheOverallBound", test::trickle("STATUS=S,", 20ms, true), 0.1,
                     std::nullopt, "could not communicate with P: exchange took longer than 0.4 seconds"}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

TEST(StockExchangeFailure, RefusedPortIsAConnectionErrorWithItsCause) {
    const int port = FakeMiner::unused_port();
    VuzizoApiClient client("127.0.0.1", port, 2.0);
    try {
        client.send_raw("version");
        FAIL() << "no error";
    } catch (const VuzizoConnectionError& error) {
        EXPECT_THAT(error.what(), StartsWith("could not communicate with 127.0.0.1:" + std::to_string(port) + ": "));
        // rethrow_if_nested returns normally when the error carries no nested exception, so
        // reaching FAIL means the cause was lost.
        try {
            std::rethrow_if_nested(error);
            FAIL() << "no cause attached";
        } catch (const std::system_error& cause) {
            // Comparing with std::errc goes by the meaning of the code, so a system_category code
            // matches as well as a generic one.
            EXPECT_EQ(cause.code(), std::errc::connection_refused);
        }
    }
}

TEST(StockExchangeFailure, SilenceKeepsTheTimeOutAsCause) {
    FakeMiner miner;
    miner.on("version", test::silent());
    VuzizoApiClient client(miner.host(), miner.port(), 0.1);
    try {
        client.send_raw("version");
        FAIL() << "no error";
    } catch (const VuzizoConnectionError& error) {
        try {
            std::rethrow_if_nested(error);
            FAIL() << "no cause attached";
        } catch (const std::system_error& cause) {
            EXPECT_EQ(cause.code(), std::errc::timed_out);
        }
    }
}

TEST(StockExchangeFailure, NonAsciiCommandIsRefusedBeforeAnyConnection) {
    FakeMiner miner;
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    EXPECT_THROW(client.send_raw("ascset|0,caf\xc3\xa9"), std::invalid_argument);
    // No connection at all shows that the command was checked before a socket was opened, not
    // after.
    EXPECT_EQ(miner.connections(), 0);
}

TEST(StockExchangeFailure, AFailedExchangeLeavesTheClientUsable) {
    FakeMiner miner;
    // The first "summary" meets a closed connection and the second a proper reply, so the same
    // client object has to connect afresh after its failure.
    miner.on_sequence("summary", {test::close_at_once(), test::reply("STATUS=S,Msg=Summary|")});
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    EXPECT_THROW(client.send_raw("summary"), VuzizoConnectionError);
    EXPECT_EQ(client.send_raw("summary"), "STATUS=S,Msg=Summary|");
}

TEST(StockClientSettings, DefaultsArePort4028AndEightSeconds) {
    VuzizoApiClient client("miner.local");
    EXPECT_EQ(client.host(), "miner.local");
    EXPECT_EQ(client.port(), 4028);
    EXPECT_EQ(client.timeout(), 8.0);
}

// ---- Sharing a client ----------------------------------------------------------------------

void exchange_from_two_threads(VuzizoApiClient& first, VuzizoApiClient& second) {
    // Four commands in a row, so two threads make 8 exchanges. Both references may name the same
    // client, which is how the tests below choose between sharing and not sharing.
    auto run = [](VuzizoApiClient& client) {
        for (int i = 0; i < 4; ++i) client.send_raw("pools");
    };
    // std::thread copies its arguments, so without std::ref the threads could not work on the
    // caller's own client.
    std::thread a(run, std::ref(first));
    std::thread b(run, std::ref(second));
    a.join();
    b.join();
}

TEST(StockClientSharing, TwoThreadsOnOneClientNeverHaveTwoConnectionsOpen) {
    FakeMiner miner;
    // A slow answer gives the second thread every chance to overlap.
    miner.on("pools", test::delayed(test::reply("STATUS=S,Msg=1 Pool(s)|"), 15ms));
    VuzizoApiClient client(miner.host(), miner.port(), 5.0);
    exchange_from_two_threads(client, client);
    EXPECT_EQ(miner.commands().size(), 8U);
    EXPECT_EQ(miner.peak_open_connections(), 1);
}

TEST(StockClientSharing, TwoClientsDoExchangeInParallel) {
    FakeMiner miner;
    // Four answers of 40 ms keep each client busy for about 160 ms, long enough for the two
    // threads to overlap.
    miner.on("pools", test::delayed(test::reply("STATUS=S,Msg=1 Pool(s)|"), 40ms));
    VuzizoApiClient first(miner.host(), miner.port(), 5.0);
    VuzizoApiClient second(miner.host(), miner.port(), 5.0);
    exchange_from_two_threads(first, second);
    EXPECT_EQ(miner.peak_open_connections(), 2);
}

}  // namespace
}  // namespace quillmont
