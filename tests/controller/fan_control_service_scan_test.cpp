/*
 * Checks how compact_api_text folds a raw miner reply to one line, and how a posted
 * ScanCapabilities command is carried out. The scan tests first script the fake client's replies,
 * then post the command and run one turn with TEST_run_turn, so the service's work is done before
 * the next line of the test. After that they compare the calls made, the log records and the
 * events in the queue. Taking the events empties the queue, so a test that scans twice takes them
 * in between to tell the two scans apart.
 */
#include "controller/fan_control_service.hpp"

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "common/text.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/settings.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont {
namespace {

using ::testing::Contains;

using test::expect_record;
using test::nano_identity;
using test::ServiceFixture;
using test::settings_with;

// ---- compact_api_text ------------------------------------------------------------------

TEST(CompactApiText, EveryWhiteSpaceOfTheSetFoldsAndNothingElse) {
    // The set mixes ASCII blanks, the separators 0x1C to 0x1F and the Unicode spaces. Each one is
    // placed twice between the letters and once at the end, so one string shows both rules: a run
    // becomes a single blank, and a trailing one is dropped.
    const char32_t white[] = {0x20,   0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,
                              0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                              0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : white) {
        std::string text = "a";
        append_utf8(text, cp);
        append_utf8(text, cp);
        text += "b";
        append_utf8(text, cp);
        EXPECT_EQ(compact_api_text(text), "a b") << static_cast<unsigned>(cp);
    }
    // Near misses that have to stay in the text: zero-width characters, DEL, and ESC at 0x1B,
    // which sits just below the first separator in the set. A shortcut that folded everything
    // below 0x20 would fail on ESC.
    for (char32_t cp : {char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x1B}, char32_t{0x7F}}) {
        std::string text = "a";
        append_utf8(text, cp);
        text += "b";
        EXPECT_EQ(compact_api_text(text), text) << static_cast<unsigned>(cp);
    }
    using namespace std::string_literals;
    // NUL folds like a blank. The s suffix matters, since a plain literal converted to a string
    // would end at the first NUL and the case would test nothing.
    EXPECT_EQ(compact_api_text("a\0b"s), "a b");
    EXPECT_EQ(compact_api_text("\0 \0\t\r\n"s), "");
    EXPECT_EQ(compact_api_text(""), "");
    EXPECT_EQ(compact_api_text("  STATUS=S,\r\n  Msg=ok |\0"s), "STATUS=S, Msg=ok |");
}

// The default limit is 900 code points and the three dots come on top of it, so a cut text is 903
// long. The two-byte letter tells code points from bytes: 901 of them are 1802 bytes, and the cut
// after 900 keeps 1800 bytes.
TEST(CompactApiText, TheCutCountsCodePointsAfterFolding) {
    const std::string x900(900, 'x');
    EXPECT_EQ(compact_api_text(x900), x900);
    EXPECT_EQ(compact_api_text(x900 + "y"), x900 + "...");
    EXPECT_EQ(cp_length(compact_api_text(x900 + "yz")), 903u);
    std::string e_901;
    for (int i = 0; i < 901; ++i) e_901 += "\xc3\xa9";
    EXPECT_EQ(compact_api_text(e_901), e_901.substr(0, 1800) + "...");
    // With a limit of 1800 the 901 letters fit, though they take 1802 bytes; counting bytes would
    // cut here.
    EXPECT_EQ(compact_api_text(e_901, 1800), e_901);
    // Folded first: 900 characters once the blanks are joined.
    EXPECT_EQ(compact_api_text("  " + std::string(449, 'a') + " \n\t " + std::string(450, 'b') + "  "),
              std::string(449, 'a') + " " + std::string(450, 'b'));
    EXPECT_EQ(compact_api_text("abc", 0), "...");
    EXPECT_EQ(compact_api_text("abc", 2), "ab...");
}

TEST(CompactApiText, NoInputThrows) {
    std::mt19937 random(25);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 3000);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(length(random), '\0');
        for (char& c : bytes) c = static_cast<char>(byte(random));
        std::string compact;
        // The limit runs from 1 to 300 over the rounds. Random bytes are mostly not valid UTF-8,
        // yet the result must be, and it may exceed the limit by no more than the three dots.
        ASSERT_NO_THROW(compact = compact_api_text(bytes, 1 + round % 1000));
        EXPECT_TRUE(is_valid_utf8(compact));
        EXPECT_LE(cp_length(compact), static_cast<std::size_t>(1 + round % 1000) + 3);
        EXPECT_EQ(compact.find('\0'), std::string::npos);
    }
}

// ---- the capability scan ---------------------------------------------------------------

using ServiceScan = ServiceFixture;

// Message, level and category are compared together, so a line logged at the wrong level fails as
// surely as a wrong text. PrintTo lets GoogleTest show the values on a mismatch.
struct LineSeen {
    std::string message;
    LogLevel level;
    std::string category;
    bool operator==(const LineSeen&) const = default;
    friend void PrintTo(const LineSeen& l, std::ostream* os) {
        *os << "{" << l.message << ", " << level_name(l.level) << ", " << l.category << "}";
    }
};

std::vector<LineSeen> lines_seen(const test::ScopedLogCapture& log) {
    std::vector<LineSeen> out;
    for (const LogRecord& r : log.records()) out.push_back({r.message, r.level, r.category.value_or("")});
    return out;
}

const std::vector<std::string> SCAN_QUERIES = {"query_identity", "query_command_help", "query_capabilities",
                                               "query_pools"};

TEST_F(ServiceScan, FourQueriesInOrderEachWithItsLines) {
    auto service = make_service(settings_with());
    MinerIdentity identity = nano_identity();
    // The explicit length of 59 takes in the NUL at the end, as a miner sends it; the expected log
    // line shows it gone and the line break folded to a blank.
    identity.raw_response = std::string("STATUS=S,Msg=CGMiner versions|\nVERSION,PROD=Vuzizo Nano3s|\0", 59);
    client(0)->identity.push(identity);
    client(0)->command_help.push("ascset help:\n  fan-spd\n  ledset   audio\n");
    MinerCapabilities capabilities("vuzizo-tcp");
    capabilities.model = "Nano3s";
    client(0)->capabilities.push(capabilities);
    PoolInfo in_use(0);
    in_use.url = "stratum+tcp://pool.example:3333";
    in_use.status = "Alive";
    in_use.priority = 0;
    in_use.user = "peer.worker1";
    // An empty status and fields that were not set are written alike, as two dashes.
    PoolInfo sparse(1);
    sparse.status = "";
    client(0)->pools.push({in_use, sparse});

    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    EXPECT_EQ(client(0)->call_names(), SCAN_QUERIES);
    EXPECT_EQ(lines_seen(log),
              (std::vector<LineSeen>{
                  {"API scan version: STATUS=S,Msg=CGMiner versions| VERSION,PROD=Vuzizo Nano3s|", LogLevel::Info,
                   "normal"},
                  {"API scan help command completed", LogLevel::Info, "command"},
                  {"API scan ascset help: ascset help: fan-spd ledset audio", LogLevel::Debug, "debug"},
                  {"API capabilities: " + capabilities.summary(), LogLevel::Info, "normal"},
                  {"API scan pools: 2 pool row(s) visible", LogLevel::Info, "normal"},
                  {"pool 0: status=Alive priority=0 user=peer.worker1 url=stratum+tcp://pool.example:3333",
                   LogLevel::Debug, "debug"},
                  {"pool 1: status=-- priority=-- user=-- url=--", LogLevel::Debug, "debug"},
              }));
    const auto published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "identity");
    EXPECT_EQ(published[0].payload, device_of(identity));
    EXPECT_EQ(published[0].payload["product"], "Vuzizo Nano3s");
    EXPECT_TRUE(notifier->calls().empty());
    EXPECT_EQ(service->TEST_state().watchdog.missed_polls(), 0);
}

// Each case scans twice with a service of its own. The first scan succeeds and leaves an identity
// behind; the second has one failing query, and the call list must still hold the four queries in
// order.
TEST_F(ServiceScan, AFailedQueryIsWarnedAndTheNextOneIsStillMade) {
    struct Case {
        std::string failing;
        std::string warning;
    };
    const Case cases[] = {
        {"query_identity", "API scan version failed: refused"},
        {"query_command_help", "API scan help failed: refused"},
        {"query_capabilities", "API scan capabilities failed: refused"},
        {"query_pools", "API scan pools failed: refused"},
    };
    for (const Case& c : cases) {
        auto service = make_service(settings_with());
        auto fake = client(clients_built() - 1);
        // The identity an earlier scan read.
        const MinerIdentity earlier = nano_identity("earlier");
        fake->identity.push(earlier);
        service->post(ScanCapabilities{});
        service->TEST_run_turn();
        {
            const auto scanned = take_events();
            ASSERT_EQ(scanned.size(), 1u) << c.failing;
            ASSERT_EQ(scanned[0].payload, device_of(earlier)) << c.failing;
        }
        fake->clear_calls();

        test::ScopedLogCapture seen;
        const VuzizoConnectionError refused("refused");
        if (c.failing == "query_identity") fake->identity.push_throw(refused);
        if (c.failing == "query_command_help") fake->command_help.push_throw(refused);
        if (c.failing == "query_capabilities") fake->capabilities.push_throw(refused);
        if (c.failing == "query_pools") fake->pools.push_throw(refused);
        service->post(ScanCapabilities{});
        service->TEST_run_turn();
        EXPECT_EQ(fake->call_names(), SCAN_QUERIES) << c.failing;
        const std::vector<std::string> messages = seen.messages();
        EXPECT_THAT(messages, Contains(c.warning)) << c.failing;
        expect_record(seen, c.warning, LogLevel::Warning, "warning");
        // With the fake's default replies a scan logs five lines, two of them for the help. A
        // failed help query swaps those two for one warning, which gives four; another failed
        // query swaps one line for one.
        EXPECT_EQ(messages.size(), c.failing == "query_command_help" ? 4u : 5u) << c.failing;
        const auto published = take_events();
        if (c.failing == "query_identity") {
            EXPECT_TRUE(published.empty());
            EXPECT_EQ(messages.front(), c.warning);
            // The service still names the miner by the identity read before: an outage's
            // status shows it.
            fake->stats.push_throw(VuzizoConnectionError("timed out"));
            service->TEST_poll_once();
            const auto outage = take_events();
            ASSERT_EQ(outage.size(), 1u);
            EXPECT_EQ(outage[0].name, "status");
            EXPECT_EQ(outage[0].payload["device"], device_of(earlier));
        } else {
            ASSERT_EQ(published.size(), 1u) << c.failing;
            EXPECT_EQ(published[0].name, "identity");
        }
        // After the pools the scan ends, failed or not.
        if (c.failing == "query_pools") {
            EXPECT_EQ(messages.back(), c.warning);
        } else {
            EXPECT_EQ(messages.back(), "API scan pools: 0 pool row(s) visible");
        }
    }
}

// The address is checked before the first query, so the client sees no call and the queue gets no
// event.
TEST_F(ServiceScan, WithoutAnAddressOnlyTheErrorLine) {
    auto service = make_service(settings_with([](AppSettings& s) { s.miner_ip = ""; }));
    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    EXPECT_EQ(lines_seen(log),
              (std::vector<LineSeen>{{"miner IP is required for API scan", LogLevel::Error, "error"}}));
    EXPECT_TRUE(client(0)->calls().empty());
    EXPECT_TRUE(take_events().empty());
    // No identity was stored: a poll's status still names the device of no identity.
    service->TEST_poll_once();
    const auto published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["device"], device_of(std::nullopt));
}

// A raw line break in a pool name would start what looks like a record of its own in the log, and
// ESC would drive a terminal. Both must appear as visible escapes.
TEST_F(ServiceScan, ControlCharactersInPoolValuesAndTheSummaryAreWrittenAsEscapes) {
    auto service = make_service(settings_with());
    MinerCapabilities capabilities("vuzizo-tcp");
    capabilities.model = "Nano\n2026-12-18 14:00:00 ERROR forged";
    capabilities.firmware_version = "\x1b[2Jfw";
    client(0)->capabilities.push(capabilities);
    PoolInfo pool(0);
    pool.status = "Alive\r\n";
    pool.user = "w\n2026-12-18 14:00:00 ERROR forged";
    pool.url = "stratum+tcp://x\x1b[31m";
    pool.priority = 2;
    client(0)->pools.push({pool});
    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    const std::vector<std::string> messages = log.messages();
    EXPECT_THAT(messages, Contains("pool 0: status=Alive\\r\\n priority=2 user=w\\n2026-12-18 14:00:00 ERROR forged "
                                   "url=stratum+tcp://x\\x1b[31m"));
    EXPECT_THAT(messages, Contains(::testing::StartsWith(
                              "API capabilities: vuzizo-tcp Nano\\n2026-12-18 14:00:00 ERROR forged fw=\\x1b[2Jfw ")));
    for (const std::string& m : messages) {
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        EXPECT_EQ(m.find('\x1b'), std::string::npos) << m;
        EXPECT_EQ(m.find('\r'), std::string::npos) << m;
    }
}

// The help text has a limit of 1800, twice the default of compact_api_text; 1801 characters are
// the shortest text that is cut.
TEST_F(ServiceScan, AHelpTextPastItsLimitIsCut) {
    auto service = make_service(settings_with());
    client(0)->command_help.push(std::string(1801, 'h'));
    service->post(ScanCapabilities{});
    service->TEST_run_turn();
    EXPECT_THAT(log.messages(), Contains("API scan ascset help: " + std::string(1800, 'h') + "..."));
}

}  // namespace
}  // namespace quillmont
