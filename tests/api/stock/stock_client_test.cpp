/*
 * Runs VuzizoApiClient against FakeMiner, a scripted miner on a loopback port, and checks what
 * goes over the wire as well as what comes back. A test first gives the miner a step for a command
 * text, then makes the client call, and then compares the result or error with the commands or
 * connections the miner counted. The larger groups are tables of cases: a struct holds the script,
 * the call and the expectation, and one parameterised test body runs them. Shared steps such as
 * catching a typed error or filling in the miner's address sit in small helpers, while the bounds
 * on time, size, retries and overlapping connections are pinned by dedicated cases.
 */
#include "api/stock/stock_client.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "api/errors.hpp"
#include "api/records.hpp"
#include "common/stop_signal.hpp"
#include "support/fake_miner.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using test::FakeMiner;
using test::FakeStep;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Spells the address out instead of asking the miner, so a comparison with error text also pins
// how the client writes an IPv4 host. It does not fit a miner on IPv6 loopback, whose errors read
// "[::1]:port".
std::string endpoint(const FakeMiner& miner) { return "127.0.0.1:" + std::to_string(miner.port()); }

// The message of the miner error `action` throws, checked to be of type E.
template <class E, class F>
std::string error_of(F&& action) {
    // Only E and types derived from it are caught. An error of another type leaves the helper, and
    // GoogleTest reports it as a failure of the calling test.
    try {
        action();
    } catch (const E& error) {
        // The text is copied into the returned string, because the error object that owns it ends
        // with this handler.
        return error.what();
    }
    // FAIL() cannot be used here, since it returns without a value and this function returns a
    // string. The test goes on with an empty message, so a comparison at the call site will
    // usually fail as well.
    ADD_FAILURE() << "no error of the expected type";
    return {};
}

// Also accepts VuzizoUnreachableError, which derives from VuzizoConnectionError. A test that cares
// about the difference has to look at the type itself, as the StockExchange body does.
template <class F>
std::string connection_error_of(F&& action) {
    return error_of<VuzizoConnectionError>(action);
}

// For exchanges that did bring a reply, but one that is a refusal or lacks what the query needs. A
// transport failure has another type and passes through this helper uncaught.
template <class F>
std::string malformed_error_of(F&& action) {
    return error_of<VuzizoMalformedResponse>(action);
}

// ---- One exchange --------------------------------------------------------------------------

struct ExchangeCase {
    // Becomes the last part of the GoogleTest name, so it must be unique within the table and made
    // of characters allowed in an identifier.
    const char* name;
    // What the miner does when "estats" arrives; the test body scripts no other command.
    FakeStep step;
    // In seconds, handed to the client as its time-out. A short value keeps the cases that must
    // run into it quick, and a long one makes an unwanted wait visible against max_seconds.
    double timeout;
    // Its presence picks the branch of the test: with a value the call must succeed and error is
    // ignored, with nullopt the call must throw.
    std::optional<std::string> reply;  // the text send_raw returns, or
    std::string error;                 // the error message, "P" standing for host:port
    // Set where the end of the message is left open, as after a reset, so that only the part up to
    // it is compared.
    bool error_is_prefix = false;
    double max_seconds = 5.0;  // well below the time a missed end of reply would cost
    bool unanswered = false;   // the error says that nothing answered at all
};

// Test names already say which case ran; print that instead of the bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

std::string with_endpoint(std::string text, const std::string& where) {
    const auto at = text.find('P');
    if (at != std::string::npos) text.replace(at, 1, where);
    return text;
}

// Holds no state of its own; it ties the parameter type to the test body and to the table that
// instantiates it.
class StockExchange : public ::testing::TestWithParam<ExchangeCase> {};

// One body for success and failure: the case decides which branch runs, and the checks on elapsed
// time and on the commands seen apply to both.
TEST_P(StockExchange, EndsAndFailsAsTheMinerDictates) {
    const ExchangeCase& c = GetParam();
    FakeMiner miner;
    miner.on("estats", c.step);
    VuzizoApiClient client(miner.host(), miner.port(), c.timeout);

    // A steady clock is used so that a change of the system time during the exchange cannot bend
    // the measured duration.
    const auto started = std::chrono::steady_clock::now();
    if (c.reply) {
        EXPECT_EQ(client.send_raw("estats"), *c.reply);
    } else {
        // The inner handler only notes that the more specific type was thrown. The bare throw
        // passes on the same object with its type intact, so connection_error_of can still catch
        // it by its base and return the message.
        bool unreachable = false;
        const std::string message = connection_error_of([&] {
            try {
                client.send_raw("estats");
            } catch (const VuzizoUnreachableError&) {
                unreachable = true;
                throw;
            }
        });
        // Checked in both directions. Silence and a reset must be reported as unreachable, while
        // an empty response or a reply cut short must not be, because there the miner did react.
        EXPECT_EQ(unreachable, c.unanswered);
        const std::string expected = with_endpoint(c.error, endpoint(miner));
        if (c.error_is_prefix) {
            EXPECT_THAT(message, StartsWith(expected));
        } else {
            EXPECT_EQ(message, expected);
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Catches a client that gets the right text too late. In the NUL cases the time-out is 30 s
    // and this limit 5 s, so waiting for the silence after the reply would fail here even though
    // the text matched.
    EXPECT_LT(elapsed, c.max_seconds);
    // A single entry shows that the client does not repeat the command by itself, not even after a
    // failed exchange.
    EXPECT_THAT(miner.commands(), ElementsAre("estats"));
}

// The start is 17 bytes long and a repeated field 20, so the loop stops after 5000 fields at
// 100017 bytes. Whole fields are added, so no bracket is left open at the end, which the client
// would take for a reply cut short when the connection closes.
std::string big_reply() {
    std::string text = "STATUS=S,Msg=big|";
    while (text.size() < 100000) text += "PVT_T0[45 46 47 48],";
    return text;
}

// Strings with a NUL inside are built with an explicit length, since construction from a plain
// literal would stop at the first one. "A=1\0B=2\0" is 8 bytes and comes back as 7: the outer NUL
// goes, the inner one stays. The size bound is tested on both sides: 4 * 1024 * 1024 = 4194304
// bytes pass, one more fails. A time-out of 0.25 s gives an overall bound of 1.0 s, so the slow
// sender is cut off although no single wait reaches the time-out. A false passed to send_bytes
// leaves the connection open after the bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StockExchange,
    ::testing::Values(
        // A long time-out shows that the NUL, not the silence after it, ended the reply.
        ExchangeCase{"NulEndsReplyWhileConnectionStaysOpen", FakeStep::reply_keep_open("STATUS=S,Msg=ok|"), 30.0,
                     "STATUS=S,Msg=ok|", ""},
        ExchangeCase{"BytesAfterNulInTheSameReadStay", FakeStep::send_bytes(std::string("A=1\0B=2\0", 8), false), 30.0,
                     std::string("A=1\0B=2", 7), ""},
        ExchangeCase{"ReplyEndedByCloseComesBackWhole", FakeStep::trickle("STATUS=S,Msg=one byte at a time|", 1ms), 5.0,
                     "STATUS=S,Msg=one byte at a time|", ""},
        ExchangeCase{"LargeReplyEndedByCloseComesBackWhole", FakeStep::send_bytes(big_reply()), 5.0, big_reply(), ""},
        // Half a reply may parse, but only its NUL or the miner's close ends a reply.
        ExchangeCase{"PartThenSilenceIsAnIncompleteReply", FakeStep::send_bytes("STATUS=S,Msg=par", false), 0.2,
                     std::nullopt, "could not communicate with P: timed out after 0.2 s: reply incomplete"},
        // A miner that sends nothing but NUL bytes has given no reply either.
        ExchangeCase{"SingleNulIsAnEmptyResponse", FakeStep::reply(""), 5.0, std::nullopt, "empty response from P"},
        ExchangeCase{"OnlyNulBytesAreAnEmptyResponse", FakeStep::send_bytes(std::string(16, '\0')), 5.0, std::nullopt,
                     "empty response from P"},
        ExchangeCase{"WhiteSpaceBeforeTheNulSurvives", FakeStep::reply("STATUS=S|\r\n"), 5.0, "STATUS=S|\r\n", ""},
        ExchangeCase{"NulsAtBothEndsAreRemoved", FakeStep::send_bytes(std::string("\0\0 x \0", 6)), 5.0, " x ", ""},
        ExchangeCase{"InvalidUtf8BecomesReplacementCharacters", FakeStep::reply("ok\xff\xfe|\xc3\xa9"), 5.0,
                     "ok\xef\xbf\xbd\xef\xbf\xbd|\xc3\xa9", ""},
        ExchangeCase{"SilenceFailsAfterTheTimeout", FakeStep::silent(), 0.2, std::nullopt,
                     "could not communicate with P: timed out", false, 5.0, true},
        ExchangeCase{"CloseAtOnceIsAnEmptyResponse", FakeStep::close_at_once(), 5.0, std::nullopt,
                     "empty response from P"},
        ExchangeCase{"ResetFails", FakeStep::reset_connection(), 5.0, std::nullopt,
                     "could not communicate with P: ", true, 5.0, true},
        ExchangeCase{"EndlessSenderStopsAtTheSizeBound", FakeStep::flood(), 5.0, std::nullopt,
                     "could not communicate with P: reply larger than 4194304 bytes"},
        ExchangeCase{"ReplyOfExactlyTheSizeBoundIsWhole", FakeStep::send_bytes(std::string(4 * 1024 * 1024, 'x')), 5.0,
                     std::string(4 * 1024 * 1024, 'x'), ""},
        ExchangeCase{"OneByteOverTheSizeBoundFails", FakeStep::send_bytes(std::string(4 * 1024 * 1024 + 1, 'x')), 5.0,
                     std::nullopt, "could not communicate with P: reply larger than 4194304 bytes"},
        // Each byte comes well within the time-out; only the bound on the whole exchange ends it.
        ExchangeCase{"SlowSenderStopsAtTheOverallBound", FakeStep::trickle("STATUS=S,", 10ms, true), 0.25, std::nullopt,
                     "could not communicate with P: exchange took longer than 1.0 seconds: reply incomplete"},
        // The miner's close ends a whole reply, but not one broken off inside a field.
        ExchangeCase{"WholeReplyClosedWithoutNulComesBack", FakeStep::send_bytes("STATS=0,TAvg[78],TMax[84]|"), 5.0,
                     "STATS=0,TAvg[78],TMax[84]|", ""},
        ExchangeCase{"CloseInsideABracketFieldIsAnIncompleteReply",
                     FakeStep::send_bytes("STATUS=S,Msg=ok|STATS=0,TMax[84],TAvg[7"), 5.0, std::nullopt,
                     "could not communicate with P: connection closed inside the reply: reply incomplete"},
        ExchangeCase{"CloseInsideAJsonReplyIsAnIncompleteReply",
                     FakeStep::send_bytes(R"({"STATUS":[{"STATUS":"S"}],"STATS":[{"TAvg)"), 5.0, std::nullopt,
                     "could not communicate with P: connection closed inside the reply: reply incomplete"},
        ExchangeCase{"WholeJsonReplyClosedWithoutNulComesBack",
                     FakeStep::send_bytes(R"({"STATUS":[{"STATUS":"S"}],"STATS":[{"x":"TAvg[7"}]})"), 5.0,
                     R"({"STATUS":[{"STATUS":"S"}],"STATS":[{"x":"TAvg[7"}]})", ""}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// Nothing listens on the port, so the system itself turns the connection down. The test checks
// three layers: the message with host and port, the unreachable type, and the nested system error
// that explains it.
TEST(StockExchangeFailure, RefusedPortIsAConnectionErrorWithItsCause) {
    const int port = FakeMiner::unused_port();
    VuzizoApiClient client("127.0.0.1", port, 2.0);
    try {
        client.send_raw("version");
        FAIL() << "no error";
    } catch (const VuzizoConnectionError& error) {
        // The text after the last colon is left out of the comparison, because it is not fixed by
        // this test and may differ between systems.
        EXPECT_THAT(error.what(), StartsWith("could not communicate with 127.0.0.1:" + std::to_string(port) + ": "));
        // The pointer form of dynamic_cast yields null for another type instead of throwing, so a
        // mismatch shows up as an ordinary failed expectation.
        EXPECT_NE(dynamic_cast<const VuzizoUnreachableError*>(&error), nullptr) << "nothing answered";
        try {
            // Does nothing if the error carries no nested exception, and the next line then runs.
            // That is why reaching FAIL() means the cause was lost.
            std::rethrow_if_nested(error);
            FAIL() << "no cause attached";
        } catch (const std::system_error& cause) {
            // Compared with a portable condition rather than a raw number, so the error code's own
            // category decides whether it means a refused connection.
            EXPECT_EQ(cause.code(), std::errc::connection_refused);
        }
    }
}

#ifndef _WIN32
// A listener whose queue of connections is full and that never accepts: a further
// connection to it is never made (the system drops its opening), so a client's connection
// stays in the making until its own time limit.
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind picks a free one. getsockname below writes the chosen
        // port back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The order matters: the socket must be bound before it can listen, and the port is read
        // once it is known. The backlog of 0 asks for the smallest queue, so that the single
        // filler connection can fill it.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no listener");
        // The address holds the port in network byte order, while clients of this class pass it on
        // as a plain number.
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The system completes this connection by itself, without an accept, and it then takes up
        // the queue. It has to succeed before a client under test connects, or that client would
        // get the free place.
        if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0)
            throw std::runtime_error("the queue was not filled");
    }
    ~FullListener() {
        ::close(filler_);
        ::close(listener_);
    }
    // A copy would hold the same two descriptors, and both destructors would close them, possibly
    // hitting a descriptor that was reused in between.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    int port() const { return port_; }

private:
    // -1 stands for no socket, because 0 is a valid descriptor.
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// Here the time-out strikes while connecting, before a command can be sent. The handler names
// VuzizoUnreachableError directly, so a plain connection error would escape it and fail the test.
TEST(StockExchangeFailure, AConnectionNeverMadeTimesOutAsUnreachable) {
    FullListener listener;
    VuzizoApiClient timed("127.0.0.1", listener.port(), 0.2);
    try {
        timed.send_raw("version");
        FAIL() << "no error";
    } catch (const VuzizoUnreachableError& error) {
        EXPECT_THAT(error.what(), HasSubstr(": timed out"));
        try {
            std::rethrow_if_nested(error);
            FAIL() << "no cause attached";
        } catch (const std::system_error& cause) {
            // The limit is the client's own, yet the cause is a system error with the usual
            // timed_out condition, so callers can treat it like a time-out reported by the system.
            EXPECT_EQ(cause.code(), std::errc::timed_out);
        }
    }
}
#endif

// The counterpart for a miner that accepts the connection and then says nothing. The cause must be
// the same timed_out condition as when the connection is not made at all.
TEST(StockExchangeFailure, SilenceKeepsTheTimeOutAsCause) {
    FakeMiner miner;
    miner.on("version", FakeStep::silent());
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

// Half of a stats reply and a socket held open: the read fails as a reply cut short after
// one time-out, and no other command (no "stats" fallback, no summary) waits another.
TEST(StockExchangeFailure, HalfAReplyHeldOpenFailsTheReadAfterOneExchange) {
    FakeMiner miner;
    const std::string stats = test::read_text(test::data_path("nano3s-stats.json"));
    // The cut falls at half the recorded size, and the false keeps the socket open. Neither a NUL
    // nor a close arrives, so the client has nothing but its time-out to end the read.
    miner.on("estats", FakeStep::send_bytes(stats.substr(0, stats.size() / 2), false));
    // Other commands would be answered at once. A fallback would therefore succeed and appear in
    // the list of commands, instead of failing for a reason of its own and hiding the mistake.
    miner.otherwise(FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok|"));
    VuzizoApiClient client(miner.host(), miner.port(), 0.2);
    // The first argument asks for the summary and the second for the chip rows, so this call could
    // lead to several further exchanges if the first failure did not end it.
    EXPECT_THROW(client.query_stats(true, true), VuzizoIncompleteReply);
    EXPECT_THAT(miner.commands(), ElementsAre("estats"));
}

// A stats reply the miner's close cut after "TAvg[7": no reading is made of it (a maximum
// filled in for the average, say), and no "stats" fallback is asked.
TEST(StockExchangeFailure, AStatsReplyCutInsideAFieldFailsTheRead) {
    FakeMiner miner;
    // Without a second argument send_bytes closes after the bytes. TMax is complete and TAvg is
    // not, so a parser given this text would find one usable temperature; the client has to reject
    // the reply before that.
    miner.on("estats", FakeStep::send_bytes("STATUS=S,When=1,Code=70,Msg=CGMiner stats|STATS=0,ID=AVA100,TMax[84],"
                                            "FanR[40%],TAvg[7"));
    miner.otherwise(FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok|"));
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    EXPECT_THROW(client.query_stats(true, true), VuzizoIncompleteReply);
    EXPECT_THAT(miner.commands(), ElementsAre("estats"));
}

// A faulty command is the caller's mistake, so it is reported as invalid_argument and not as a
// miner error. The connection count of 0 shows that the check runs before anything is opened. The
// accented letter is two bytes in UTF-8, both outside ASCII.
TEST(StockExchangeFailure, NonAsciiCommandIsRefusedBeforeAnyConnection) {
    FakeMiner miner;
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    EXPECT_THROW(client.send_raw("ascset|0,caf\xc3\xa9"), std::invalid_argument);
    EXPECT_EQ(miner.connections(), 0);
}

// The same client object is used twice on purpose: a socket or lock left over from the failed
// exchange would spoil or block the second one.
TEST(StockExchangeFailure, AFailedExchangeLeavesTheClientUsable) {
    FakeMiner miner;
    miner.on_sequence("summary", {FakeStep::close_at_once(), FakeStep::reply("STATUS=S,Msg=Summary|")});
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    EXPECT_THROW(client.send_raw("summary"), VuzizoConnectionError);
    EXPECT_EQ(client.send_raw("summary"), "STATUS=S,Msg=Summary|");
}

#ifndef _WIN32
// With every descriptor taken, the system refuses the exchange before any socket exists.
TEST(StockExchangeFailure, NoFreeDescriptorIsAConnectionErrorAndFreesTheLock) {
    FakeMiner miner;
    miner.on("version", FakeStep::reply("PROD=x"));
    // Built before the limit is lowered, so that the refusal hits what send_raw itself has to open
    // and not the construction of the client.
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // POSIX gives a new descriptor the lowest free number. If 0 to 8 are taken, this yields 9;
    // with the limit set to 9, the highest number allowed is 8 and no further descriptor can be
    // opened.
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    // Copied from the saved values so that the hard limit stays as it was. An unprivileged process
    // may raise its soft limit again only up to the hard one.
    rlimit exhausted = saved;
    exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    // The outcome is only stored while the limit is in force. It holds for the whole process, so
    // leaving the test here would take the descriptors away from the tests that follow.
    std::string message;
    try {
        client.send_raw("version");
    } catch (const VuzizoConnectionError& error) {
        message = error.what();
    } catch (...) {
        // Another exception is turned into text as well, so that control reaches the line that
        // restores the limit; the comparison after it then fails with this wording.
        message = "another kind of error";
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_THAT(message, StartsWith("could not communicate with " + endpoint(miner) + ": "));
    // Works again once descriptors are available. If the failed call had kept the client's lock,
    // this one would not come back.
    EXPECT_EQ(client.send_raw("version"), "PROD=x");
}
#endif

// ---- IPv6 -------------------------------------------------------------------------------------

TEST(StockClientIPv6, ReachesAMinerOnIPv6LoopbackWrittenBareOrInBrackets) {
    QUILLMONT_SKIP_WITHOUT_IPV6_LOOPBACK();
    FakeMiner miner(test::Loopback::ipv6);
    miner.on("version", FakeStep::reply("STATUS=S,Msg=CGMiner versions|VERSION,PROD=Vuzizo Nano3s|"));
    // Users may write an IPv6 address either way, and both forms must lead to the same connection.
    // A fresh client per form keeps the two independent.
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        VuzizoApiClient client(host, miner.port(), 2.0);
        EXPECT_EQ(client.send_raw("version"), "STATUS=S,Msg=CGMiner versions|VERSION,PROD=Vuzizo Nano3s|");
    }
    // The expected vector stands in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(miner.commands(), (std::vector<std::string>{"version", "version"}));
}

TEST(StockClientIPv6, AFailureNamesTheAddressInBracketsBeforeThePort) {
    QUILLMONT_SKIP_WITHOUT_IPV6_LOOPBACK();
    // The miner lives only inside the lambda. Its destructor frees the port before the number is
    // used, so the connection below finds nobody listening on it.
    const int port = [] {
        FakeMiner gone(test::Loopback::ipv6);
        return gone.port();
    }();
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        VuzizoApiClient client(host, port, 2.0);
        // Both spellings must give the same text. The brackets are needed since "::1" followed by
        // a colon and the port could not be told apart from a longer address.
        EXPECT_THAT(connection_error_of([&] { client.send_raw("version"); }),
                    StartsWith("could not communicate with [::1]:" + std::to_string(port) + ": "));
    }
}

// No exchange is started, so the host name need not exist. The time-out is a number of seconds.
TEST(StockClientSettings, DefaultsArePort4028AndEightSeconds) {
    VuzizoApiClient client("miner.local");
    EXPECT_EQ(client.host(), "miner.local");
    EXPECT_EQ(client.port(), 4028);
    EXPECT_EQ(client.timeout(), 8.0);
}

// ---- Sharing a client ----------------------------------------------------------------------

void exchange_from_two_threads(VuzizoApiClient& first, VuzizoApiClient& second) {
    // Four exchanges in a row per thread, eight in total, so that the threads have several chances
    // to meet and not just one at the start.
    auto run = [](VuzizoApiClient& client) {
        for (int i = 0; i < 4; ++i) client.send_raw("pools");
    };
    // std::thread copies its arguments, so std::ref is needed to have both threads work on the
    // caller's clients. This is what makes sharing one client possible at all.
    std::thread a(run, std::ref(first));
    std::thread b(run, std::ref(second));
    // Both threads are finished before the function returns, so the callers read final counts from
    // the miner.
    a.join();
    b.join();
}

TEST(StockClientSharing, TwoThreadsOnOneClientNeverHaveTwoConnectionsOpen) {
    FakeMiner miner;
    // A slow answer gives the second thread every chance to overlap.
    miner.on("pools", FakeStep::delayed(FakeStep::reply("STATUS=S,Msg=1 Pool(s)|"), 15ms));
    VuzizoApiClient client(miner.host(), miner.port(), 5.0);
    // The same object is passed twice, so both threads compete for one client and its exchanges
    // have to be queued.
    exchange_from_two_threads(client, client);
    // Two threads times four exchanges. Without this check a peak of 1 could also mean that part
    // of the exchanges did not take place.
    EXPECT_EQ(miner.commands().size(), 8U);
    EXPECT_EQ(miner.peak_open_connections(), 1);
}

// The counterpart to the shared client: exchanges wait for each other per client, not across
// clients. Reaching 2 also proves that the miner's peak count can see an overlap, which gives the
// 1 in the test before its meaning. The longer delay of 40 ms makes the overlap very likely.
TEST(StockClientSharing, TwoClientsDoExchangeInParallel) {
    FakeMiner miner;
    miner.on("pools", FakeStep::delayed(FakeStep::reply("STATUS=S,Msg=1 Pool(s)|"), 40ms));
    VuzizoApiClient first(miner.host(), miner.port(), 5.0);
    VuzizoApiClient second(miner.host(), miner.port(), 5.0);
    exchange_from_two_threads(first, second);
    EXPECT_EQ(miner.peak_open_connections(), 2);
}

// The client's one event loop is reused after an exchange that timed out: the cancelled
// operation is gone from it, and the next exchange runs as usual.
TEST(StockClientSharing, AnExchangeThatTimedOutLeavesTheLoopReadyForTheNext) {
    FakeMiner miner;
    miner.on_sequence("summary", {FakeStep::silent(), FakeStep::reply("STATUS=S,Msg=Summary|")});
    VuzizoApiClient client(miner.host(), miner.port(), 0.2);
    EXPECT_THROW(client.send_raw("summary"), VuzizoConnectionError);
    EXPECT_EQ(client.send_raw("summary"), "STATUS=S,Msg=Summary|");
    // The script has two steps and this is the third call; the last step of a sequence answers
    // again. A second good exchange shows that the recovery was not a single lucky result.
    EXPECT_EQ(client.send_raw("summary"), "STATUS=S,Msg=Summary|");
}

// ---- Stopping ------------------------------------------------------------------------------

// A miner that holds a write's exchange as long as it likes. Its own bounds would end it
// only after a minute (silence) or four (a reply dripped byte by byte), far beyond the
// test's wait: only the stop ends it in time.
struct HeldExchangeCase {
    const char* name;
    FakeStep step;
};

void PrintTo(const HeldExchangeCase& c, std::ostream* os) { *os << c.name; }

// The same empty kind of fixture as above, here with the way in which the miner holds the exchange
// as its parameter.
class StockStop : public ::testing::TestWithParam<HeldExchangeCase> {};

// The write runs on a second thread while this one raises the stop. The checks then go in three
// steps: the held exchange ends, later calls on the same client are refused, and so are calls on a
// client that receives the signal after it was raised.
TEST_P(StockStop, TheStopEndsTheExchangeInFlightAndBeginsNoOther) {
    FakeMiner miner;
    miner.on("ascset|0,fan-spd,50", GetParam().step);
    // Shared ownership lets the test and two clients refer to one signal, so a single raise
    // reaches them together.
    auto stop = std::make_shared<StopSignal>();
    VuzizoApiClient client(miner.host(), miner.port(), 60.0);
    client.set_stop_signal(stop);
    // launch::async forces a thread of its own. With the default policy the call might be put off
    // until get(), and nothing would be sent while this thread waits. The future is declared after
    // the miner and the client, so it is destroyed first and the thread ends before they do.
    auto write = std::async(std::launch::async, [&] { return client.set_fan_speed(50); });
    // Raising the stop before the command has arrived would test a different case, namely an
    // exchange that does not begin. Waiting here makes sure that one is really in flight.
    ASSERT_TRUE(miner.wait_for_command("ascset|0,fan-spd,50"));
    stop->raise();
    // On failure the test still does not end at once: the destructor of a future from std::async
    // waits for its thread, which then lasts until the exchange's own bounds end it.
    ASSERT_EQ(write.wait_for(20s), std::future_status::ready) << "the stop did not end the exchange";
    // get() throws here what the call threw on the other thread, so the error type can be checked
    // as if the call had been direct.
    EXPECT_THROW(write.get(), ExchangeStopped);

    // Nothing more reaches the miner, read or write, also through a client bound later.
    EXPECT_THROW(client.send_raw("summary"), ExchangeStopped);
    EXPECT_THROW(client.set_fan_speed(60), ExchangeStopped);
    VuzizoApiClient late(miner.host(), miner.port(), 60.0);
    late.set_stop_signal(stop);
    EXPECT_THROW(late.query_stats(false, false), ExchangeStopped);
    // The one connection is the write that was held. The three refused calls opened none, which
    // shows that the signal is looked at before connecting.
    EXPECT_EQ(miner.connections(), 1);
    EXPECT_THAT(miner.commands(), ElementsAre("ascset|0,fan-spd,50"));
}

// The two cases hold the client at different points: one while it waits for a first byte, the
// other while bytes keep arriving every 20 ms. The stop has to work in both.
INSTANTIATE_TEST_SUITE_P(
    HeldExchanges, StockStop,
    ::testing::Values(HeldExchangeCase{"Silence", FakeStep::silent()},
                      HeldExchangeCase{"DrippedReply", FakeStep::trickle("STATUS=S,Msg=ASC 0 set OK|", 20ms, true)}),
    [](const ::testing::TestParamInfo<HeldExchangeCase>& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterised ones. Those run under the name HeldExchanges/StockStop, so
// the two groups do not clash. It guards against a signal that merely by being set changes
// ordinary exchanges.
TEST(StockStop, AClientWhoseStopIsNeverRaisedWorksAsAnyOther) {
    FakeMiner miner;
    miner.on("summary", FakeStep::reply("STATUS=S,Msg=Summary|"));
    auto stop = std::make_shared<StopSignal>();
    VuzizoApiClient client(miner.host(), miner.port(), 5.0);
    client.set_stop_signal(stop);
    EXPECT_EQ(client.send_raw("summary"), "STATUS=S,Msg=Summary|");
    EXPECT_EQ(client.send_raw("summary"), "STATUS=S,Msg=Summary|");
}

// ---- Queries -------------------------------------------------------------------------------

const std::string kEstats =
    "STATUS=S,When=1,Code=70,Msg=CGMiner stats,Description=cgminer 4.11.1|STATS=0,ID=VUZIZO0,Elapsed=393,"
    "MM ID0=Ver[Nano3s] TAvg[62] TMax[71] FanR[55%] GHSspd[6012.5] PVT_T0[60 61 62] MW0[100 200 300]|";
// A complete and successful reply that has neither TAvg nor TMax. This makes the client ask
// "stats" next, as opposed to a broken reply, which ends the reading.
const std::string kEstatsWithoutTemperatures = "STATUS=S,Msg=CGMiner stats|STATS=0,ID=VUZIZO0,Elapsed=5|";
// Two chips of module 1, divided by a semicolon. The second row leaves out several values, so the
// parser has to accept rows of different length.
const std::string kChipStats =
    "STATUS=S,Msg=chip stats|CHIPSTATS[1:1:T=65 V=330 SF=500 CF=498 PC=4 MW=1234;1:2:T=66 MW=1200]|";
// The pools are listed with 1 before 0, so a case can show that the result is ordered by pool
// number and not by place in the reply.
const std::string kCombined =
    "STATUS=S,Msg=Summary|SUMMARY,Elapsed=393,MHS 5s=8263805.05,Accepted=188,Found Blocks=0,Best Share=909757|"
    "POOL=1,URL=stratum+tcp://b:3333|POOL=0,URL=stratum+tcp://a:3333|";
// Has a hash rate but no share or block counters, which is what makes the client ask for "summary"
// separately.
const std::string kCombinedWithoutCounters = "STATUS=S,Msg=Summary|SUMMARY,Elapsed=393,MHS 5s=1000000|";
// Accepted is 12 here and 188 in the combined reply, so the number in a result tells which of the
// two replies it came from.
const std::string kSummary = "STATUS=S,Msg=Summary|SUMMARY,Elapsed=393,MHS 5s=7000000,Accepted=12,Best Share=5|";
const std::string kVersion =
    "STATUS=S,Msg=CGMiner versions|VERSION,CGMiner=4.11.1,PROD=Vuzizo Nano3s,MODEL=Nano3s,HWTYPE=N_MM1v1_X1,"
    "LVERSION=25021401_56abae7|";

// A recorded JSON reply, so the fallback cases also cover a format other than the text of kEstats.
// It carries 12 chip rows and a maximum of 96 degrees, values that kEstats does not have.
std::string recorded_stats() { return test::read_text(test::data_path("nano3s-stats.json")); }

struct QueryCase {
    const char* name;
    // Maps a command text to the miner's answer. A command left out is answered with "Invalid
    // command", which several cases use to stand for stock firmware.
    std::map<std::string, FakeStep> script;
    std::function<void(MinerClient&)> query;  // runs the query and checks what it returned
    // The exact commands in the order of sending. An exchange too many is a failure here just as a
    // missing one is.
    std::vector<std::string> commands;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class StockQuery : public ::testing::TestWithParam<QueryCase> {};

// The query runs against the MinerClient interface, and its own checks sit in the lambda. The body
// adds the one check shared by the table, the sequence of commands.
TEST_P(StockQuery, SendsItsCommandSequence) {
    const QueryCase& c = GetParam();
    FakeMiner miner;
    for (const auto& [command, step] : c.script) miner.on(command, step);
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    c.query(client);
    EXPECT_EQ(miner.commands(), c.commands);
}

const char* kChipCommand = "ascset|0,chip-stats,0";
// One command line that joins four reads with plus signs, so that summary, lcd, coin and pools
// cost a single exchange.
const char* kCombinedCommand = "summary+lcd+coin+pools";

// The cases follow the stages of a reading: "estats" with "stats" as its fallback, then the
// optional chip rows, then the optional joined read with "summary" as its fallback. The longest
// path is five exchanges. A failed chip read is tolerated because the rows of the stats reply
// remain, whereas a failed stats or summary exchange fails the reading as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, StockQuery,
    ::testing::Values(
        QueryCase{"StatsNeedOnlyEstats",
                  {{"estats", FakeStep::reply(kEstats)}},
                  [](MinerClient& api) {
                      // Called without arguments, and only "estats" goes out, so neither the
                      // summary nor the extra chip rows are fetched by default.
                      const MinerStats stats = api.query_stats();
                      EXPECT_EQ(stats.chip_temp_avg, 62.0);
                      EXPECT_EQ(stats.chip_temp_max, 71.0);
                      EXPECT_EQ(stats.raw_response, kEstats);
                  },
                  {"estats"}},
        QueryCase{"StatsFallBackToStatsWithoutTemperatures",
                  {{"estats", FakeStep::reply(kEstatsWithoutTemperatures)}, {"stats", FakeStep::reply(recorded_stats())}},
                  [](MinerClient& api) {
                      // The expected 96 degrees and 12 rows exist only in the second reply, so the
                      // reading must have been made from the fallback.
                      const MinerStats stats = api.query_stats();
                      EXPECT_EQ(stats.chip_temp_max, 96.0);
                      EXPECT_EQ(stats.chip_telemetry.size(), 12U);
                  },
                  {"estats", "stats"}},
        QueryCase{"StatsFailWhenNeitherReplyHasTemperatures",
                  {{"estats", FakeStep::reply(kEstatsWithoutTemperatures)}, {"stats", FakeStep::reply(kEstatsWithoutTemperatures)}},
                  [](MinerClient& api) {
                      try {
                          api.query_stats();
                          ADD_FAILURE() << "no error";
                      } catch (const VuzizoMalformedResponse& error) {
                          // The error speaks of the missing data, not of the connection, since
                          // both exchanges went well. EXPECT_STREQ compares the characters, where
                          // EXPECT_EQ on two C strings would compare pointers.
                          EXPECT_STREQ(error.what(), "missing chip temperatures in API response");
                      }
                  },
                  {"estats", "stats"}},
        QueryCase{"StatsConnectionFailureIsNotAFallback",
                  {{"estats", FakeStep::close_at_once()}},
                  [](MinerClient& api) { EXPECT_THROW(api.query_stats(), VuzizoConnectionError); },
                  {"estats"}},
        QueryCase{"StockChipStatsKeepTheRowsOfTheStatsReply",
                  {{"estats", FakeStep::reply(kEstats)}},  // the firmware answers "Invalid command"
                  [](MinerClient& api) {
                      const MinerStats stats = api.query_stats(false, true);
                      // Stops the lambda if the size is wrong, so that the index on the next line
                      // stays inside the vector. The three rows come from PVT_T0[60 61 62], hence
                      // 62 for the last.
                      ASSERT_EQ(stats.chip_telemetry.size(), 3U);
                      EXPECT_EQ(stats.chip_telemetry[2].temperature_c, 62.0);
                  },
                  {"estats", kChipCommand}},
        QueryCase{"UnreachableChipStatsKeepTheRowsToo",
                  {{"estats", FakeStep::reply(kEstats)}, {kChipCommand, FakeStep::close_at_once()}},
                  [](MinerClient& api) { EXPECT_EQ(api.query_stats(false, true).chip_telemetry.size(), 3U); },
                  {"estats", kChipCommand}},
        QueryCase{"CustomChipStatsReplaceTheRows",
                  {{"estats", FakeStep::reply(kEstats)}, {kChipCommand, FakeStep::reply(kChipStats)}},
                  [](MinerClient& api) {
                      const MinerStats stats = api.query_stats(false, true);
                      // Two rows and not five: the chip reply takes the place of the three rows
                      // read from the stats reply and is not added to them.
                      ASSERT_EQ(stats.chip_telemetry.size(), 2U);
                      EXPECT_EQ(stats.chip_telemetry[0].matching_work, 1234);
                      EXPECT_EQ(stats.chip_telemetry[1].asic_index, 2);
                  },
                  {"estats", kChipCommand}},
        QueryCase{"SummaryIsMergedFromTheCombinedRead",
                  {{"estats", FakeStep::reply(kEstats)}, {kCombinedCommand, FakeStep::reply(kCombined)}},
                  [](MinerClient& api) {
                      const MinerStats stats = api.query_stats(true, false);
                      EXPECT_EQ(stats.accepted_shares, 188);
                      // The miner reports MH/s and the record holds TH/s, hence the division by
                      // 1e6: 8263805.05 becomes about 8.26.
                      EXPECT_DOUBLE_EQ(stats.hashrate_live_ths.value(), 8263805.05 / 1e6);
                      ASSERT_EQ(stats.pools.size(), 2U);
                      // Pool 0 is second in the reply and first in the result, so the list was
                      // sorted by pool number.
                      EXPECT_EQ(stats.pools[0].url, "stratum+tcp://a:3333");
                      // The raw text keeps both replies in the order in which they were asked for,
                      // divided by a line feed.
                      EXPECT_EQ(stats.raw_response, kEstats + "\n" + kCombined);
                  },
                  {"estats", kCombinedCommand}},
        QueryCase{"CombinedReadWithoutCountersFallsBackToSummary",
                  {{"estats", FakeStep::reply(kEstats)},
                   {kCombinedCommand, FakeStep::reply(kCombinedWithoutCounters)},
                   {"summary", FakeStep::reply(kSummary)}},
                  [](MinerClient& api) { EXPECT_EQ(api.query_stats(true, false).accepted_shares, 12); },
                  {"estats", kCombinedCommand, "summary"}},
        QueryCase{"ChipStatsComeBeforeTheSummary",
                  {{"estats", FakeStep::reply(kEstats)}, {kCombinedCommand, FakeStep::reply(kCombined)}},
                  [](MinerClient& api) { api.query_stats(true, true); },
                  {"estats", kChipCommand, kCombinedCommand}},
        QueryCase{"EveryFallbackMakesFiveExchanges",
                  {{"estats", FakeStep::reply(kEstatsWithoutTemperatures)},
                   {"stats", FakeStep::reply(kEstats)},
                   {kCombinedCommand, FakeStep::reply(kCombinedWithoutCounters)},
                   {"summary", FakeStep::reply(kSummary)}},
                  [](MinerClient& api) { api.query_stats(true, true); },
                  {"estats", "stats", kChipCommand, kCombinedCommand, "summary"}},
        QueryCase{"FailedSummaryFailsTheWholeReading",
                  {{"estats", FakeStep::reply(kEstats)}, {kCombinedCommand, FakeStep::close_at_once()}},
                  [](MinerClient& api) { EXPECT_THROW(api.query_stats(true, false), VuzizoConnectionError); },
                  {"estats", kCombinedCommand}},
        QueryCase{"OneCounterIsEnoughForTheCombinedRead",
                  {{kCombinedCommand, FakeStep::reply("STATUS=S|SUMMARY,Network Difficulty=5|")}},
                  [](MinerClient& api) { EXPECT_EQ(api.query_mining_summary().network_difficulty, 5.0); },
                  {kCombinedCommand}},
        QueryCase{"Summary",
                  {{"summary", FakeStep::reply(kSummary)}},
                  [](MinerClient& api) { EXPECT_EQ(api.query_summary().best_share, 5.0); },
                  {"summary"}},
        QueryCase{"Pools",
                  {{"pools", FakeStep::reply("STATUS=S|POOL=2,URL=c|POOL=1,URL=b|")}},
                  [](MinerClient& api) {
                      const std::vector<PoolInfo> pools = api.query_pools();
                      ASSERT_EQ(pools.size(), 2U);
                      // The reply lists pool 2 before pool 1. The separate "pools" read has to
                      // sort as the joined one does.
                      EXPECT_EQ(pools[0].index, 1);
                  },
                  {"pools"}},
        QueryCase{"VersionIsTheReplyTextWithoutItsNul",
                  {{"version", FakeStep::reply(kVersion + "\n")}},
                  [](MinerClient& api) { EXPECT_EQ(api.query_version(), kVersion + "\n"); },
                  {"version"}},
        QueryCase{"IdentityParsesTheVersionReply",
                  {{"version", FakeStep::reply(kVersion)}},
                  [](MinerClient& api) {
                      // Product and firmware version come from the PROD and LVERSION fields of the
                      // version reply, not from its CGMiner field.
                      const MinerIdentity identity = api.query_identity();
                      EXPECT_EQ(identity.product, "Vuzizo Nano3s");
                      EXPECT_EQ(identity.firmware_version, "25021401_56abae7");
                  },
                  {"version"}},
        // An answer that names no product, model, version or address identifies no miner.
        QueryCase{"IdentityWithNoneOfItsFieldsIsMalformed",
                  {{"version", FakeStep::reply("STATUS=S,When=1,Code=22,Msg=CGMiner versions|garbage\xff")}},
                  [](MinerClient& api) {
                      EXPECT_THAT(malformed_error_of([&] { api.query_identity(); }),
                                  HasSubstr("holds none of its fields"));
                  },
                  {"version"}},
        QueryCase{"CommandHelpIsTheReplyText",
                  {{"ascset|0,help", FakeStep::reply("fan-spd|ledset|audio")}},
                  [](MinerClient& api) { EXPECT_EQ(api.query_command_help(), "fan-spd|ledset|audio"); },
                  {"ascset|0,help"}},
        QueryCase{"ChipStatsOfTheLastModule",
                  {{"ascset|0,chip-stats,255", FakeStep::reply(kChipStats)}},
                  [](MinerClient& api) { EXPECT_EQ(api.query_chip_stats(255).size(), 2U); },
                  {"ascset|0,chip-stats,255"}},
        QueryCase{"StockFirmwareHasNoChipStats",
                  {},
                  [](MinerClient& api) {
                      // Asked for directly, the chip rows have no other source, so the same
                      // "Invalid command" that query_stats tolerates is an error here.
                      try {
                          api.query_chip_stats();
                          ADD_FAILURE() << "no error";
                      } catch (const VuzizoMalformedResponse& error) {
                          EXPECT_STREQ(error.what(), "missing CHIPSTATS payload");
                      }
                  },
                  {kChipCommand}}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// ---- Reads a miner refuses (replies recorded from cgminer) -------------------------------------

TEST(StockRefusedRead, EachRefusedReadRaisesTheMinersMessage) {
    // Each row pairs a read with the refusal it meets. The expected message carries both the
    // command and the miner's own words, so a user can see what was denied.
    struct Case {
        const char* command;
        std::optional<std::string> recording;  // none: the firmware's "Invalid command"
        std::function<void(MinerClient&)> read;
        std::string message;
    };
    const Case cases[] = {
        {"version", "version-access-denied.txt", [](MinerClient& api) { api.query_identity(); },
         "miner refused 'version': Access denied to 'version' command"},
        {"summary", "summary-access-denied.txt", [](MinerClient& api) { api.query_summary(); },
         "miner refused 'summary': Access denied to 'summary' command"},
        {"pools", "pools-access-denied.txt", [](MinerClient& api) { api.query_pools(); },
         "miner refused 'pools': Access denied to 'pools' command"},
        {"pools", std::nullopt, [](MinerClient& api) { api.query_pools(); }, "miner refused 'pools': Invalid command"},
    };
    // A new miner per case, so that its list of commands starts empty and holds nothing from the
    // case before.
    for (const Case& c : cases) {
        FakeMiner miner;
        if (c.recording) miner.on(c.command, FakeStep::recorded(*c.recording));
        VuzizoApiClient client(miner.host(), miner.port(), 2.0);
        EXPECT_EQ(malformed_error_of([&] { c.read(client); }), c.message);
        // A refusal is final: the client neither asks again nor tries another command for these
        // reads.
        EXPECT_THAT(miner.commands(), ElementsAre(c.command));
    }
}

TEST(StockRefusedRead, AnsweredReadsAndNoPoolsAreNoRefusal) {
    FakeMiner miner;
    miner.on("version", FakeStep::recorded("version.txt"));
    miner.on("summary", FakeStep::recorded("summary.txt"));
    // The second "pools" reply says that there are no pools. It must give an empty list and not an
    // error, although it contains no pool entry, just like a refusal.
    miner.on_sequence("pools", {FakeStep::recorded("pools.txt"), FakeStep::recorded("pools-none.txt")});
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    const MinerIdentity identity = client.query_identity();
    EXPECT_EQ(identity.cgminer_version, "4.11.1");
    EXPECT_EQ(identity.api_version, "3.7");
    EXPECT_EQ(client.query_summary().network_blocks, 1);
    EXPECT_EQ(client.query_pools().size(), 3U);
    EXPECT_TRUE(client.query_pools().empty());  // "No pools": a true empty list
}

TEST(StockRefusedRead, JoinedReadUsesThePartsThatAnswered) {
    // cgminer refuses "summary" but answers lcd, coin and pools of the joined command.
    const std::string answered = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    const std::string refused = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools-access-denied.txt"));
    // Joins the refused summary part of one recording with the answered rest of the other, cut at
    // "CMD=lcd". Both recordings must contain that marker: without it in the second one, substr
    // would be called with npos and throw out_of_range.
    const std::string mixed = refused.substr(0, refused.find("CMD=lcd")) + answered.substr(answered.find("CMD=lcd"));
    FakeMiner miner;
    miner.on(kCombinedCommand, FakeStep::reply(mixed));
    // The fallback would be refused too, so the read can only succeed if the client makes do with
    // the parts that were answered.
    miner.on("summary", FakeStep::recorded("summary-access-denied.txt"));
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    const MinerSummary summary = client.query_mining_summary();
    EXPECT_EQ(summary.found_blocks, 0);  // from LCD
    // An exact comparison is sound here: the whole part needs 47 bits and the fraction, 1/64,
    // needs 6 more, which together fill the 53 bits of a double.
    EXPECT_EQ(summary.network_difficulty, 86388558925171.015625);
    EXPECT_EQ(summary.current_block_height, 840122);
    EXPECT_EQ(summary.pools.size(), 3U);
    EXPECT_THAT(miner.commands(), ElementsAre(kCombinedCommand));
}

TEST(StockRefusedRead, JoinedReadRaisesOnlyWhenItsFallbackIsRefusedToo) {
    FakeMiner miner;
    miner.on(kCombinedCommand, FakeStep::recorded("summary-lcd-coin-pools-access-denied.txt"));
    // The first read finds "summary" open and the second finds it refused. One client thus shows
    // both outcomes of a refused joined read.
    miner.on_sequence("summary", {FakeStep::recorded("summary.txt"), FakeStep::recorded("summary-access-denied.txt")});
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    EXPECT_EQ(client.query_mining_summary().accepted_shares, 0);
    EXPECT_EQ(malformed_error_of([&] { client.query_mining_summary(); }),
              "miner refused 'summary': Access denied to 'summary' command");
    // Two reads with two commands each. The refusal met by the first read does not make the client
    // skip the joined command the next time.
    EXPECT_THAT(miner.commands(), ElementsAre(kCombinedCommand, "summary", kCombinedCommand, "summary"));
}

TEST(StockRefusedRead, CapabilitiesOfARefusingMinerAreStillBuilt) {
    FakeMiner miner;  // "ascset|0,help" gets "Invalid command"
    miner.on("version", FakeStep::recorded("version-access-denied.txt"));
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    // Unlike query_identity, which throws on the same refusal, this query turns missing answers
    // into empty fields and still asks for the help text afterwards.
    const MinerCapabilities capabilities = client.query_capabilities();
    EXPECT_EQ(capabilities.api_mode, "vuzizo-tcp");
    EXPECT_EQ(capabilities.model, std::nullopt);
    EXPECT_EQ(capabilities.firmware_version, std::nullopt);
    // Holds the answer to the help command alone; the refused version reply is not made part of
    // it.
    EXPECT_EQ(capabilities.raw_response, FakeMiner::INVALID_COMMAND_REPLY);
    EXPECT_THAT(miner.commands(), ElementsAre("version", "ascset|0,help"));
}

TEST(StockChipStats, ModuleOutsideTheRangeIsRefusedWithoutAConnection) {
    FakeMiner miner;
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    // The nearest values outside the range on either side. The highest permitted one, 255, is sent
    // in the query table above.
    for (int module : {-1, 256}) {
        try {
            client.query_chip_stats(module);
            ADD_FAILURE() << module;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "module must be between 0 and 255");
        }
    }
    EXPECT_EQ(miner.connections(), 0);
}

// ---- Capabilities --------------------------------------------------------------------------

TEST(StockCapabilities, UnreachableMinerGivesTheConservativeRecord) {
    // Nobody listens on this port, so neither the version nor the help read can succeed, and the
    // query must still return a record.
    VuzizoApiClient client("127.0.0.1", FakeMiner::unused_port(), 1.0);
    // Starts from the record's own defaults and changes one flag. The summary line below also
    // lists "led" and three pools, which therefore come from those defaults.
    MinerCapabilities expected("vuzizo-tcp");
    expected.supports_per_chip_frequency = true;
    EXPECT_EQ(client.query_capabilities(), expected);
    EXPECT_EQ(client.query_capabilities().summary(),
              "vuzizo-tcp unknown fw=-- chips=-- freq=-- voltage=-- pools=3 flags=per-chip-frequency,led "
              "write_auth=none");
}

TEST(StockCapabilities, IdentityAndHelpTextDecideTheFields) {
    FakeMiner miner;
    miner.on("version", FakeStep::reply(kVersion));
    // Written in mixed case on purpose: the support flags must be found whatever the case of the
    // letters in the help text.
    miner.on("ascset|0,help", FakeStep::reply("Commands: FAN-SPD, LedSet, Audio"));
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    const MinerCapabilities capabilities = client.query_capabilities();
    EXPECT_EQ(capabilities.api_mode, "vuzizo-tcp");
    EXPECT_EQ(capabilities.model, "Vuzizo Nano3s");
    EXPECT_EQ(capabilities.firmware_version, "25021401_56abae7");
    EXPECT_EQ(capabilities.asic_model, "N_MM1v1_X1");
    EXPECT_TRUE(capabilities.supports_led);
    EXPECT_TRUE(capabilities.supports_audio);
    EXPECT_FALSE(capabilities.supports_rest_writes);
    // Version reply first, then the help text, with a line feed between them, in the order of the
    // two exchanges.
    EXPECT_EQ(capabilities.raw_response, kVersion + "\nCommands: FAN-SPD, LedSet, Audio");
    EXPECT_THAT(miner.commands(), ElementsAre("version", "ascset|0,help"));
}

TEST(StockCapabilities, HelpTextFlagsAndModelFallback) {
    struct Case {
        FakeStep version;
        FakeStep help;
        std::optional<std::string> model;
        bool led;
        bool audio;
        std::string raw;
    };
    // The model comes from PROD, or from MODEL if PROD is empty. The flags look for words inside
    // the help text, so "x-audiotrack" counts as audio, while a help text without a word for the
    // LED turns that flag off. With no help text at all, the LED is assumed present and audio
    // absent. The line feed in the raw text appears only if both replies came, as the last row
    // with two empty replies shows.
    const Case cases[] = {
        // Help unavailable: nothing says the LED is missing.
        {FakeStep::reply("PROD=,MODEL=Nano3s"), FakeStep::close_at_once(), "Nano3s", true, false, "PROD=,MODEL=Nano3s"},
        {FakeStep::close_at_once(), FakeStep::reply("fan-spd only"), std::nullopt, false, false, "fan-spd only"},
        {FakeStep::reply("MODEL=Q"), FakeStep::reply("x-audiotrack"), "Q", false, true, "MODEL=Q\nx-audiotrack"},
        {FakeStep::reply(""), FakeStep::reply(""), std::nullopt, true, false, ""},
    };
    for (const Case& c : cases) {
        FakeMiner miner;
        miner.on("version", c.version);
        miner.on("ascset|0,help", c.help);
        VuzizoApiClient client(miner.host(), miner.port(), 2.0);
        const MinerCapabilities capabilities = client.query_capabilities();
        // The raw text is added to the failure message because the cases have no names; it is
        // different in each row and so tells them apart.
        EXPECT_EQ(capabilities.model, c.model) << c.raw;
        EXPECT_EQ(capabilities.supports_led, c.led) << c.raw;
        EXPECT_EQ(capabilities.supports_audio, c.audio) << c.raw;
        EXPECT_EQ(capabilities.raw_response, c.raw);
    }
}

// ---- Writes --------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::function<ApiCommandResult(MinerClient&)> write;
    // The complete text as the miner must receive it, with separators and the order of the fields.
    std::string command;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class StockWrite : public ::testing::TestWithParam<WriteCase> {};

// Checks the other direction of the protocol: how arguments become text, and how the miner's
// status line becomes a result with its message.
TEST_P(StockWrite, SendsExactlyItsCommandText) {
    const WriteCase& c = GetParam();
    FakeMiner miner;
    // Acknowledges whatever arrives, so a wrong command would still look successful. Only the
    // comparison of the command text at the end can reveal it.
    miner.otherwise(FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK|"));
    VuzizoApiClient client(miner.host(), miner.port(), 2.0);
    const ApiCommandResult result = c.write(client);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "ASC 0 set OK");
    EXPECT_THAT(miner.commands(), ElementsAre(c.command));
}

// Limits are sent as well as ordinary values, to show that the ends of the ranges are allowed. A
// base frequency fills the four slots with one number, so 500 becomes 500:500:500:500. Automatic
// fan control is the same command as a fixed speed, with -1 in place of a percentage.
INSTANTIATE_TEST_SUITE_P(
    Cases, StockWrite,
    ::testing::Values(
        WriteCase{"FanLowest", [](MinerClient& api) { return api.set_fan_speed(0); }, "ascset|0,fan-spd,0"},
        WriteCase{"FanHighest", [](MinerClient& api) { return api.set_fan_speed(100); }, "ascset|0,fan-spd,100"},
        WriteCase{"AutomaticFan", [](MinerClient& api) { return api.restore_auto_fan(); }, "ascset|0,fan-spd,-1"},
        WriteCase{"WorkModeHigh", [](MinerClient& api) { return api.set_work_mode(2); }, "ascset|0,workmode,set,2"},
        WriteCase{"WorkModeLowest", [](MinerClient& api) { return api.set_work_mode(0); }, "ascset|0,workmode,set,0"},
        WriteCase{"BaseFrequency", [](MinerClient& api) { return api.set_base_frequency(500); },
                  "ascset|0,frequency,500:500:500:500"},
        WriteCase{"ProfileAtBothLimits",
                  [](MinerClient& api) {
                      return api.set_frequency_profile({100, 525, 550, 1195});
                  },
                  "ascset|0,frequency,100:525:550:1195"},
        WriteCase{"ModuleAloneBringsTheWholeSuffix",
                  [](MinerClient& api) {
                      // Naming the module alone brings in the full suffix, with miner and chip
                      // filled in as 0. Without a target, as in the case above, the suffix is left
                      // off.
                      return api.set_frequency_profile({500, 500, 500, 500}, 1);
                  },
                  "ascset|0,frequency,500:500:500:500-1-0-0"},
        WriteCase{"TargetAtItsLimits",
                  [](MinerClient& api) {
                      // The arguments after the profile are module, miner and chip, in the order
                      // of the suffix. The first two end at 255 and the chip at 1024.
                      return api.set_frequency_profile({500, 500, 500, 500}, 255, 255, 1024);
                  },
                  "ascset|0,frequency,500:500:500:500-255-255-1024"},
        WriteCase{"ChipBaseFrequency", [](MinerClient& api) { return api.set_chip_base_frequency(3, 600); },
                  "ascset|0,frequency,600:600:600:600-0-0-3"},
        WriteCase{"HighestChip", [](MinerClient& api) { return api.set_chip_base_frequency(1024, 600); },
                  "ascset|0,frequency,600:600:600:600-0-0-1024"},
        WriteCase{"ChipProfileOnOneMiner",
                  [](MinerClient& api) {
                      // The order differs between call and text: the call takes chip 2 first, then
                      // the profile, module 1 and miner 2, while the suffix reads module, miner,
                      // chip and so becomes 1-2-2.
                      return api.set_chip_frequency_profile(2, {400, 410, 420, 430}, 1, 2);
                  },
                  "ascset|0,frequency,400:410:420:430-1-2-2"},
        WriteCase{"LedSixPartPayload", [](MinerClient& api) { return api.set_led(1, 80, 50, 255, 40, 0); },
                  "ascset|0,ledset,1-80-50-255-40-0"},
        WriteCase{"LedAtItsUpperLimits", [](MinerClient& api) { return api.set_led(4, 100, 100, 255, 255, 255); },
                  "ascset|0,ledset,4-100-100-255-255-255"},
        WriteCase{"LedOff", [](MinerClient& api) { return api.set_led(0, 0, 0, 0, 0, 0); },
                  "ascset|0,ledset,0-0-0-0-0-0"},
        WriteCase{"AudioDefaultVolume", [](MinerClient& api) { return api.trigger_audio(); }, "ascset|0,audio,100"},
        WriteCase{"AudioSilent", [](MinerClient& api) { return api.trigger_audio(0); }, "ascset|0,audio,0"},
        WriteCase{"PoolSlotFieldsTrimmed",
                  [](MinerClient& api) {
                      // Blanks and tabs around the fields are dropped before sending. The quota of
                      // 500 is accepted as an argument but is not part of the text, and the admin
                      // name and password move to the front.
                      return api.set_pool_slot(1, " stratum+tcp://pool.example:3333 ", " worker.1 ", "x ", "owner",
                                               "\tsecret", 500);
                  },
                  "setpool|owner,secret,1,stratum+tcp://pool.example:3333,worker.1,x"},
        WriteCase{"PoolSlotFactoryCredentialsAndNoQuota",
                  [](MinerClient& api) { return api.set_pool_slot(0, "stratum+tcp://a:3333", "w", "p"); },
                  "setpool|admin,vemlo,0,stratum+tcp://a:3333,w,p"},
        WriteCase{"PoolSlotKeepsInnerBlanks",
                  [](MinerClient& api) { return api.set_pool_slot(2, "u", "my worker\t1", "p"); },
                  "setpool|admin,vemlo,2,u,my worker\t1,p"},
        WriteCase{"LegacyPoolFactoryCredentials",
                  [](MinerClient& api) { return api.set_pool_legacy_single("stratum+tcp://a:3333", " w ", "p"); },
                  "ascset|0,setpool,root,zurp,stratum+tcp://a:3333,w,p"},
        WriteCase{"LegacyPoolGivenCredentials",
                  [](MinerClient& api) { return api.set_pool_legacy_single("u", "w", "p", " me ", "pw"); },
                  "ascset|0,setpool,me,pw,u,w,p"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

struct BadArgumentCase {
    const char* name;
    // Returns nothing, since the call is expected to throw before there is a result.
    std::function<void(MinerClient&)> write;
    const char* message;
};

void PrintTo(const BadArgumentCase& c, std::ostream* os) { *os << c.name; }

class StockBadArgument : public ::testing::TestWithParam<BadArgumentCase> {};

// Pins the exact message and, through the connection count, the rule that arguments are checked in
// full before the miner is contacted. The miner is there only to count.
TEST_P(StockBadArgument, FailsWithItsMessageBeforeAnyConnection) {
    const BadArgumentCase& c = GetParam();
    FakeMiner miner;
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    try {
        c.write(client);
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(miner.connections(), 0);
}

// These texts are shared by several cases, so a change of wording in the client needs one edit
// here. Texts that belong to a single rule with few cases stand in the table itself.
constexpr const char* kFan = "fan percent must be between 0 and 100";
constexpr const char* kMode = "work mode must be between 0 and 2";
constexpr const char* kFour = "frequency profile must contain exactly four values";
constexpr const char* kFrequency = "frequency values must be between 100 and 1195 MHz";
// Distinct from the text for indexes that are too large. The two rules run one after the other,
// and the cases depend on which text comes first.
constexpr const char* kNegative = "frequency target indexes must be zero or greater";
constexpr const char* kLimits = "frequency target indexes are outside supported limits";
constexpr const char* kChip = "chip index must be 1 or greater";
constexpr const char* kRgb = "LED RGB values must be between 0 and 255";
constexpr const char* kVolume = "audio volume must be between 0 and 100";
constexpr const char* kCount = "audio burst count must be between 1 and 10";
constexpr const char* kDelay = "audio burst delay must be between 0 and 5 seconds";
constexpr const char* kBlank = "pool fields cannot be blank";
constexpr const char* kSeparator = "pool fields cannot contain commas, pipes, or newlines";
constexpr const char* kAscii = "pool fields must use ASCII characters";

// The remaining fields are valid, so an error can come only from the worker name. The name is
// judged before it is trimmed: "a\n" is refused for its line feed although trimming would have
// removed it, and "   " counts as blank.
void pool_worker(MinerClient& api, const std::string& worker) {
    api.set_pool_slot(0, "stratum+tcp://a:3333", worker, "p");
}

// Many cases break two rules at once, because the first error reported is part of the contract. A
// burst with volume 101 and count 11 must complain about the count, and LED effect 5 with colours
// of 300 about the effect. For pool slots, the index and quota are checked before the texts. When
// a case fails with another of these messages, the order of the checks has probably changed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StockBadArgument,
    ::testing::Values(
        BadArgumentCase{"FanBelow", [](MinerClient& api) { api.set_fan_speed(-1); }, kFan},
        BadArgumentCase{"FanAbove", [](MinerClient& api) { api.set_fan_speed(101); }, kFan},
        BadArgumentCase{"WorkModeBelow", [](MinerClient& api) { api.set_work_mode(-1); }, kMode},
        BadArgumentCase{"WorkModeAbove", [](MinerClient& api) { api.set_work_mode(3); }, kMode},
        BadArgumentCase{"ThreeSlots",
                        [](MinerClient& api) {
                            api.set_frequency_profile({500, 500, 500});
                        },
                        kFour},
        BadArgumentCase{"FiveSlots",
                        [](MinerClient& api) {
                            // The values are also below 100, so this shows that the number of
                            // slots is checked before the frequencies.
                            api.set_frequency_profile({5, 5, 5, 5, 5});
                        },
                        kFour},
        BadArgumentCase{"FrequencyBelow",
                        [](MinerClient& api) {
                            // The bad value sits in the second slot, so a check of the first slot
                            // alone would not find it.
                            api.set_frequency_profile({500, 99, 500, 500});
                        },
                        kFrequency},
        BadArgumentCase{"FrequencyAbove", [](MinerClient& api) { api.set_base_frequency(1196); }, kFrequency},
        BadArgumentCase{"FrequencyBeforeTarget",
                        [](MinerClient& api) {
                            // Both the frequency 1200 and the module -1 are wrong; the profile is
                            // judged before its target.
                            api.set_frequency_profile({1200, 500, 500, 500}, -1);
                        },
                        kFrequency},
        BadArgumentCase{"NegativeBeatsTooLarge",
                        [](MinerClient& api) {
                            // The module is too large and the chip negative. The later index
                            // decides the message, so the negative check must cover the three
                            // indexes before the upper limits are looked at.
                            api.set_frequency_profile({500, 500, 500, 500}, 256, 0, -1);
                        },
                        kNegative},
        BadArgumentCase{"ModuleTooLarge",
                        [](MinerClient& api) {
                            api.set_frequency_profile({500, 500, 500, 500}, 256);
                        },
                        kLimits},
        BadArgumentCase{"MinerTooLarge",
                        [](MinerClient& api) {
                            api.set_frequency_profile({500, 500, 500, 500}, 0, 256);
                        },
                        kLimits},
        BadArgumentCase{"ChipZero", [](MinerClient& api) { api.set_chip_base_frequency(0, 600); }, kChip},
        BadArgumentCase{"ChipBeforeProfile",
                        [](MinerClient& api) {
                            // The profile is wrong as well, with two slots and values that are too
                            // low, yet the chip index is reported because it is checked first.
                            api.set_chip_frequency_profile(-1, {1, 2});
                        },
                        kChip},
        BadArgumentCase{"ChipTooLarge", [](MinerClient& api) { api.set_chip_base_frequency(1025, 600); }, kLimits},
        BadArgumentCase{"ChipMinerNegative", [](MinerClient& api) { api.set_chip_base_frequency(3, 600, 0, -1); },
                        kNegative},
        BadArgumentCase{"LedEffectFirst", [](MinerClient& api) { api.set_led(5, 80, 50, 300, 300, 300); },
                        "LED effect must be between 0 and 4"},
        BadArgumentCase{"LedBrightness", [](MinerClient& api) { api.set_led(1, 101, 50, 0, 0, 0); },
                        "LED brightness must be between 0 and 100"},
        BadArgumentCase{"LedColorTemperature", [](MinerClient& api) { api.set_led(1, 80, -1, 0, 0, 0); },
                        "LED color temperature must be between 0 and 100"},
        BadArgumentCase{"LedRedBelow", [](MinerClient& api) { api.set_led(1, 80, 50, -1, 0, 0); }, kRgb},
        BadArgumentCase{"LedGreenAbove", [](MinerClient& api) { api.set_led(1, 80, 50, 0, 256, 0); }, kRgb},
        BadArgumentCase{"AudioAbove", [](MinerClient& api) { api.trigger_audio(101); }, kVolume},
        BadArgumentCase{"AudioBelow", [](MinerClient& api) { api.trigger_audio(-1); }, kVolume},
        BadArgumentCase{"BurstCountZero", [](MinerClient& api) { api.trigger_audio_burst(100, 0); }, kCount},
        BadArgumentCase{"BurstCountEleven", [](MinerClient& api) { api.trigger_audio_burst(101, 11); }, kCount},
        BadArgumentCase{"BurstDelayNegative", [](MinerClient& api) { api.trigger_audio_burst(101, 3, -0.1); }, kDelay},
        BadArgumentCase{"BurstDelayTooLong", [](MinerClient& api) { api.trigger_audio_burst(100, 3, 5.1); }, kDelay},
        BadArgumentCase{"BurstDelayNotANumber", [](MinerClient& api) { api.trigger_audio_burst(100, 3, std::nan("")); },
                        kDelay},
        BadArgumentCase{"BurstVolume", [](MinerClient& api) { api.trigger_audio_burst(101); }, kVolume},
        BadArgumentCase{"PoolIndexBeforeTexts", [](MinerClient& api) { api.set_pool_slot(3, "", "", ""); },
                        "pool index must be between 0 and 2"},
        BadArgumentCase{"PoolIndexNegative", [](MinerClient& api) { api.set_pool_slot(-1, "u", "w", "p"); },
                        "pool index must be between 0 and 2"},
        BadArgumentCase{"PoolQuotaZero", [](MinerClient& api) { api.set_pool_slot(0, "", "", "", "a", "b", 0); },
                        "pool quota must be between 1 and 10000"},
        BadArgumentCase{"PoolQuotaAbove",
                        [](MinerClient& api) { api.set_pool_slot(0, "u", "w", "p", "a", "b", 10001); },
                        "pool quota must be between 1 and 10000"},
        BadArgumentCase{"WorkerOnlyBlanks", [](MinerClient& api) { pool_worker(api, "   "); }, kBlank},
        BadArgumentCase{"WorkerEmpty", [](MinerClient& api) { pool_worker(api, ""); }, kBlank},
        BadArgumentCase{"WorkerComma", [](MinerClient& api) { pool_worker(api, "a,b"); }, kSeparator},
        BadArgumentCase{"WorkerPipe", [](MinerClient& api) { pool_worker(api, "a|b"); }, kSeparator},
        BadArgumentCase{"WorkerNul", [](MinerClient& api) { pool_worker(api, std::string("a\0b", 3)); }, kSeparator},
        BadArgumentCase{"WorkerCarriageReturn", [](MinerClient& api) { pool_worker(api, "a\rb"); }, kSeparator},
        BadArgumentCase{"WorkerLineFeed", [](MinerClient& api) { pool_worker(api, "a\n"); }, kSeparator},
        BadArgumentCase{"WorkerNotAscii", [](MinerClient& api) { pool_worker(api, "w\xc3\xb6rker"); }, kAscii},
        BadArgumentCase{"PasswordComma", [](MinerClient& api) { api.set_pool_slot(0, "u", "w", "pa,ss"); }, kSeparator},
        BadArgumentCase{"AdminPasswordPipe",
                        [](MinerClient& api) { api.set_pool_slot(0, "u", "w", "p", "admin", "x|setpool"); },
                        kSeparator},
        BadArgumentCase{"BlankUrlBeforeCommaInWorker", [](MinerClient& api) { api.set_pool_slot(0, " ", "a,b", "p"); },
                        kBlank},
        BadArgumentCase{"AdminUserComesFirst",
                        [](MinerClient& api) { api.set_pool_slot(0, "u", "w", "", "\xc3\xa9", "p"); }, kAscii},
        BadArgumentCase{"LegacyAdminPasswordBlank",
                        [](MinerClient& api) { api.set_pool_legacy_single("u", "w", "p", "root", "  "); }, kBlank},
        BadArgumentCase{"LegacyWorkerLineFeed", [](MinerClient& api) { api.set_pool_legacy_single("u", "w\nx", "p"); },
                        kSeparator},
        BadArgumentCase{"LegacyPasswordAccent",
                        [](MinerClient& api) { api.set_pool_legacy_single("u", "w", "p\xc3\xa0ss"); }, kAscii},
        BadArgumentCase{"PoolModeTwo", [](MinerClient& api) { api.set_pool_mode(2); },
                        "pool mode must be 0 for failover or 1 for quota multipool"},
        BadArgumentCase{"PoolModeNegative", [](MinerClient& api) { api.set_pool_mode(-1); },
                        "pool mode must be 0 for failover or 1 for quota multipool"},
        BadArgumentCase{"CoreVoltageBelow", [](MinerClient& api) { api.set_core_voltage(3099); },
                        "core voltage must be between 3100 and 3900 mV"},
        BadArgumentCase{"CoreVoltageAbove", [](MinerClient& api) { api.set_core_voltage(3901); },
                        "core voltage must be between 3100 and 3900 mV"}),
    [](const ::testing::TestParamInfo<BadArgumentCase>& info) { return std::string(info.param.name); });

TEST(StockPoolValues, RulesApplyInOrderToTheUntrimmedValues) {
    // Blanks around a value and a tab inside it pass here. Trimming is a separate step, and this
    // function judges the values as they are given.
    EXPECT_NO_THROW(VuzizoApiClient::_validate_pool_values({" padded ", "in\tside", "a b"}));
    EXPECT_NO_THROW(VuzizoApiClient::_validate_pool_values({}));
    try {
        // The second value breaks the ASCII rule and the third is blank. Getting the ASCII message
        // shows that the values are taken one by one, and not one rule run over the whole list
        // first.
        VuzizoApiClient::_validate_pool_values({"ok", "\xc3\xa9", ""});
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), kAscii);
    }
}

TEST(StockRefusals, CommandsTheFirmwareLacksAreFixedFailedResults) {
    FakeMiner miner;
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    // The arguments are success, message and raw reply. The last one is empty because nothing was
    // asked of the miner.
    const ApiCommandResult pool_mode(false, "stock Vuzizo TCP firmware does not expose quota multipool mode", "");
    const ApiCommandResult voltage(false, "stock-safe client does not expose core-voltage control", "");
    const ApiCommandResult priority(false, "stock Vuzizo firmware does not expose Hashrate Priority", "");
    // A value in range gives this failed result, whereas one out of range still throws, as the
    // cases for pool mode 2 and core voltage 3099 show. The range check therefore comes before the
    // refusal.
    EXPECT_EQ(client.set_pool_mode(0), pool_mode);
    EXPECT_EQ(client.set_pool_mode(1), pool_mode);
    EXPECT_EQ(client.set_core_voltage(3100), voltage);
    EXPECT_EQ(client.set_core_voltage(3900), voltage);
    EXPECT_EQ(client.set_hashrate_priority(true), priority);
    EXPECT_EQ(client.set_hashrate_priority(false), priority);
    EXPECT_EQ(miner.connections(), 0);
}

// Reads throw when the miner denies them, but a denied write is an ordinary outcome: the caller
// gets a failed result with the miner's message and the full reply.
TEST(StockWriteResult, MinerRefusalIsAResultNotAnError) {
    FakeMiner miner;
    const std::string refusal = "STATUS=E,When=1,Code=45,Msg=Access denied to 'ascset' command|";
    miner.on("ascset|0,fan-spd,65", FakeStep::reply(refusal));
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    EXPECT_EQ(client.set_fan_speed(65), ApiCommandResult(false, "Access denied to 'ascset' command", refusal));
}

// Here no status came back to build a result from, so a write fails with the same error as a read.
// A caller therefore has to handle both a failed result and an exception.
TEST(StockWriteResult, TransportFailureOfAWriteIsAnError) {
    FakeMiner miner;
    miner.on("ascset|0,fan-spd,-1", FakeStep::close_at_once());
    VuzizoApiClient client(miner.host(), miner.port(), 1.0);
    EXPECT_EQ(connection_error_of([&] { client.restore_auto_fan(); }), "empty response from " + endpoint(miner));
}

// ---- Beeper bursts -------------------------------------------------------------------------

// Records each pause and how many commands the miner had seen when it began.
struct PauseLog {
    // Not owned. The miner must outlive the log, since each pause reads its count of commands.
    const FakeMiner* miner = nullptr;
    // The length of the pause in seconds, and the number of commands seen up to then, which places
    // the pause between two beeps.
    std::vector<std::pair<double, std::size_t>> pauses;
    // Returns a function that keeps a pointer to this object, so the log must stay where it is and
    // outlive the client. The tests ensure this by declaring it before the client. Nothing really
    // sleeps, so a burst takes no longer than its exchanges.
    VuzizoApiClient::Sleeper sleeper() {
        return [this](std::chrono::duration<double> pause) {
            pauses.emplace_back(pause.count(), miner->commands().size());
        };
    }
};

TEST(StockAudioBurst, DefaultsMakeThreeBeepsWithTwoPausesBetween) {
    FakeMiner miner;
    miner.otherwise(FakeStep::reply("STATUS=S,Msg=ASC 0 set OK|"));
    PauseLog log{&miner, {}};
    VuzizoApiClient client(miner.host(), miner.port(), 1.0, log.sleeper());
    // Called through the interface because default arguments are chosen by the static type. This
    // tests the defaults of MinerClient rather than those of the concrete class.
    MinerClient& api = client;
    const std::vector<ApiCommandResult> results = api.trigger_audio_burst();
    EXPECT_EQ(results.size(), 3U);
    EXPECT_THAT(miner.commands(), ElementsAre("ascset|0,audio,100", "ascset|0,audio,100", "ascset|0,audio,100"));
    // A pause after the first beep and one after the second, with none after the third. Comparing
    // 0.6 exactly works because the value is passed through without arithmetic.
    EXPECT_THAT(log.pauses,
                ElementsAre(std::pair<double, std::size_t>{0.6, 1}, std::pair<double, std::size_t>{0.6, 2}));
}

// A refused beep is a failed result in its place in the list, so the results keep the order and
// number of the beeps.
TEST(StockAudioBurst, RefusedBeepDoesNotStopTheBurst) {
    FakeMiner miner;
    miner.on_sequence("ascset|0,audio,40",
                      {FakeStep::reply("STATUS=E,Msg=busy|"), FakeStep::reply("STATUS=S,Msg=beep|")});
    PauseLog log{&miner, {}};
    VuzizoApiClient client(miner.host(), miner.port(), 1.0, log.sleeper());
    const std::vector<ApiCommandResult> results = client.trigger_audio_burst(40, 2, 0.0);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_FALSE(results[0].success);
    EXPECT_TRUE(results[1].success);
    // A delay of 0 still goes through the sleeper, so the pause is recorded with length 0 and not
    // left out.
    EXPECT_THAT(log.pauses, ElementsAre(std::pair<double, std::size_t>{0.0, 1}));
}

// The third step is scripted as a success but must stay unused: two commands and one pause show
// that the error left the burst at once. The result of the first beep is lost to the caller with
// the exception.
TEST(StockAudioBurst, ErrorOnTheSecondBeepStopsTheBurst) {
    FakeMiner miner;
    miner.on_sequence("ascset|0,audio,100", {FakeStep::reply("STATUS=S,Msg=beep|"), FakeStep::close_at_once(),
                                             FakeStep::reply("STATUS=S,Msg=beep|")});
    PauseLog log{&miner, {}};
    VuzizoApiClient client(miner.host(), miner.port(), 1.0, log.sleeper());
    EXPECT_THROW(client.trigger_audio_burst(100, 3, 0.6), VuzizoConnectionError);
    EXPECT_EQ(miner.commands().size(), 2U);
    EXPECT_EQ(log.pauses.size(), 1U);
}

// ---- Masking -------------------------------------------------------------------------------

TEST(StockCommandMasking, PasswordFieldsNeverShow) {
    // Which fields are hidden depends on the layout of the command. Counted after the pipe,
    // "setpool" hides its second and sixth fields, and the form through "ascset" its fourth and
    // seventh. A "setpool" command with too few fields hides what follows the admin name in one
    // piece, so that an unexpected layout does not show a password. Commands without credentials
    // stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"setpool|admin,vemlo,1,stratum+tcp://a:3333,worker.1,secret",
         "setpool|admin,***,1,stratum+tcp://a:3333,worker.1,***"},
        {"ascset|0,setpool,root,zurp,stratum+tcp://a:3333,w,secret",
         "ascset|0,setpool,root,***,stratum+tcp://a:3333,w,***"},
        {"setpool|admin,vemlo,odd", "setpool|admin,***"},
        {"ascset|0,fan-spd,65", "ascset|0,fan-spd,65"},
    };
    for (const auto& [command, masked] : cases) EXPECT_EQ(masked_command_text(command), masked);
}

}  // namespace
}  // namespace quillmont
