/*
 * Checks the functions that turn a miner's text or JSON replies into structs, and the one that
 * folds a summary into an existing reading. Replies written inline or loaded from recorded files
 * go through parse_command_result, parse_identity, parse_pools and parse_summary, and the results
 * are compared field by field or as whole objects, where an unexpected extra value fails too.
 * apply_summary is tested on a MinerStats that it changes in place. The last test runs
 * parse_summary beside reference::parse_summary and requires the same outcome from both. The tests
 * share no mutable state, but some need the recorded data files and the last also needs the fuzz
 * corpus directory.
 */
#include "api/stock/stock_summary_parser.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stock_parser_reference.hpp"
#include "support/test_paths.hpp"

namespace quillmont::stock_parser {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// ---- Command results -----------------------------------------------------------------------

struct CommandResultCase {
    // Becomes the suffix of the generated test name, so GoogleTest needs it to be unique within
    // the suite and made of letters, digits or underscores.
    const char* name;
    std::string reply;
    bool success;
    // The text expected after unescaping and trimming, so it can differ from the bytes in the
    // reply: `OK\, fan` is expected as `OK, fan`.
    std::string message;
};

// Test names already say which case ran; print that instead of the bytes.
void PrintTo(const CommandResultCase& c, std::ostream* os) { *os << c.name; }

class CommandResult : public ::testing::TestWithParam<CommandResultCase> {};

TEST_P(CommandResult, ReadsStatusLetterFailureWordsAndMessage) {
    const CommandResultCase& c = GetParam();
    const ApiCommandResult result = parse_command_result(c.reply);
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.message, c.message);
    // The raw text must be the input unchanged. The case ending in `|\r\n` has its message trimmed
    // to `done`, yet the line end must still be here.
    EXPECT_EQ(result.raw_response, c.reply);
}

// The prefix is 9 characters long, so the text has 309. The expected message is its first 200: the
// prefix and 191 of the x characters. More than 200 characters are needed for the cut to show.
const std::string LONG_WITHOUT_MSG = "STATUS=W," + std::string(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandResult,
    ::testing::Values(
        CommandResultCase{"TheMessageEndsWhereTheNextPairOfItsRecordBegins",
                          "STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|", true,
                          "ASC 0 set OK"},
        CommandResultCase{"ARefusalReadsWithoutTheMinersDescription",
                          "STATUS=E,When=1797599092,Code=45,Msg=Access denied to 'ascset' command,"
                          "Description=cgminer 4.11.1|",
                          false, "Access denied to 'ascset' command"},
        CommandResultCase{"AnEscapedCommaStaysInTheMessage",
                          R"(STATUS=S,When=1,Code=119,Msg=ASC 0 set OK\, fan 65%,Description=cgminer 4.11.1|)", true,
                          "ASC 0 set OK, fan 65%"},
        CommandResultCase{"InfoIsSuccess", "STATUS=I,Msg=Info only|", true, "Info only"},
        CommandResultCase{"WarningIsFailure", "STATUS=W,Msg=Careful|", false, "Careful"},
        CommandResultCase{"ErrorStatusIsFailure", "STATUS=E,Code=14,Msg=Invalid command|", false, "Invalid command"},
        CommandResultCase{"FailWordBeatsSuccessStatus", "STATUS=S,Msg=set failed|", false, "set failed"},
        CommandResultCase{"ErrorWordInAnyCaseBeatsSuccess", "STATUS=S,Msg=ok,Description=ERROR 3|", false, "ok"},
        CommandResultCase{"LowerCaseLetterIsNoStatus", "STATUS=s,Msg=ok|", false, "ok"},
        CommandResultCase{"LowerCaseWordIsNoStatus", "status=S,Msg=ok|", false, "ok"},
        CommandResultCase{"WordMustStartAtABoundary", "XSTATUS=S,Msg=ok|", false, "ok"},
        CommandResultCase{"BlanksAroundTheEqualsSign", "STATUS = S,Msg=spaced out|", true, "spaced out"},
        CommandResultCase{"UnicodeBlanksAroundTheEqualsSign", "STATUS\x1c=\xC2\xA0S,Msg=spaced out|", true,
                          "spaced out"},
        CommandResultCase{"TrailingLineEndIsTrimmedButKeptRaw", "STATUS=S,Msg=done|\r\n", true, "done"},
        CommandResultCase{"WithoutMsgTheWholeShortText", "STATUS=S,Code=7", true, "STATUS=S,Code=7"},
        CommandResultCase{"WithoutMsgTheFirst200Characters", LONG_WITHOUT_MSG, false, LONG_WITHOUT_MSG.substr(0, 200)},
        CommandResultCase{"EmptyReplyIsFailureWithEmptyMessage", "", false, ""},
        CommandResultCase{"JsonReplyIsFlattenedFirst", R"({"STATUS":[{"STATUS":"S","Code":119,"Msg":"ASC 0 set OK"}]})",
                          true, "ASC 0 set OK"}),
    [](const ::testing::TestParamInfo<CommandResultCase>& info) { return std::string(info.param.name); });

// The refusals recorded from a miner read as their message alone.
TEST(CommandResultOfRecordedRefusals, EndBeforeTheDescription) {
    // Each file pairs with the complete message expected from it. Text from the following
    // Description pair in the message would break the equality.
    const std::pair<const char*, const char*> cases[] = {
        {"cgminer/version-access-denied.txt", "Access denied to 'version' command"},
        {"cgminer/summary-access-denied.txt", "Access denied to 'summary' command"},
        {"cgminer/pools-access-denied.txt", "Access denied to 'pools' command"},
    };
    for (const auto& [file, message] : cases) {
        const std::string reply = test::read_text(test::data_path(file));
        const ApiCommandResult result = parse_command_result(reply);
        // The file name is streamed because the checks run in a loop, and a bare failure would not
        // tell which recording caused it.
        EXPECT_FALSE(result.success) << file;
        EXPECT_EQ(result.message, message) << file;
    }
}

// ---- Identity ------------------------------------------------------------------------------

TEST(IdentityParsing, ReadsEveryFieldOfAVersionReply) {
    // Holds both `VERSION=old` and an LVERSION, and both `CGMiner=` and `CGVERSION=`, so that
    // mixing up keys with similar names gives a wrong value in one of the checks below.
    const std::string reply =
        "STATUS=S,When=1775406199,Code=22,Msg=CGMiner versions,Description=cgminer 4.11.1|"
        "VERSION,CGMiner=4.11.1,API=3.7,PROD=Vuzizo Nano3s,MODEL=Nano3s,HWTYPE=N_MM1v1_X1,SWTYPE=MM319,"
        "VERSION=old,LVERSION=25021401_56abae7,BVERSION=b1,CGVERSION=cg1,DNA=02010000dc04db98,"
        "MAC=02a1b2c3d4e5,UPAPI=2|\n";
    const MinerIdentity identity = parse_identity(reply);
    EXPECT_EQ(identity.product, "Vuzizo Nano3s");
    EXPECT_EQ(identity.model, "Nano3s");
    EXPECT_EQ(identity.hardware_type, "N_MM1v1_X1");
    EXPECT_EQ(identity.software_type, "MM319");
    // LVERSION is preferred to VERSION although `VERSION=old` comes earlier in the reply. VERSION
    // serves only when LVERSION gives no value, as the next test shows.
    EXPECT_EQ(identity.firmware_version, "25021401_56abae7");
    EXPECT_EQ(identity.build_version, "b1");
    EXPECT_EQ(identity.cgminer_firmware_version, "cg1");
    EXPECT_EQ(identity.cgminer_version, "4.11.1");
    EXPECT_EQ(identity.api_version, "3.7");
    EXPECT_EQ(identity.dna, "02010000dc04db98");
    EXPECT_EQ(identity.mac, "02a1b2c3d4e5");
    EXPECT_EQ(identity.raw_response, reply);
}

TEST(IdentityParsing, FlatMapRulesDecideTheValue) {
    struct Case {
        std::string reply;
        // std::nullopt means that the field must be absent; an empty string would not match it.
        std::optional<std::string> product;
        std::optional<std::string> firmware_version;
    };
    // Pairs from all records land in one map, which is why `VERSION=2` after the bar is found
    // together with `Prod=x` before it. In the JSON case the reply holds only status data, so
    // neither identity field may be filled.
    const Case cases[] = {
        {"LVERSION=,VERSION=1.2", std::nullopt, "1.2"},  // an empty LVERSION never enters the map
        {"prod= nano ,Prod=x|VERSION=2", "x", "2"},      // keys upper-cased, later wins
        {"PROD=A|PROD=", "A", std::nullopt},             // an empty later value keeps the earlier one
        {"  nothing to read here \n", std::nullopt, std::nullopt},
        {R"j({"STATUS":[{"STATUS":"S","Code":7,"Msg":"2 Pool(s)"}],"id":1})j", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const MinerIdentity identity = parse_identity(c.reply);
        EXPECT_EQ(identity.product, c.product) << c.reply;
        EXPECT_EQ(identity.firmware_version, c.firmware_version) << c.reply;
        EXPECT_EQ(identity.raw_response, c.reply);
    }
    // The loop above looks at two fields and the raw text. Comparing the whole object here also
    // shows that no other identity field is filled from text without pairs.
    const MinerIdentity empty = parse_identity("  nothing to read here \n");
    MinerIdentity expected;
    expected.raw_response = "  nothing to read here \n";
    EXPECT_EQ(empty, expected);
}

// ---- Pools ---------------------------------------------------------------------------------

std::vector<std::pair<std::int64_t, std::string>> index_and_url(const std::vector<PoolInfo>& pools) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    // A pool without a URL is shown as `-`, so a missing address stands out in the comparison
    // instead of looking like an empty one.
    for (const PoolInfo& pool : pools) out.emplace_back(pool.index, pool.url.value_or("-"));
    return out;
}

TEST(PoolParsing, OrdersRowsByIndexAndNumbersRowsWithoutOne) {
    struct Case {
        std::string reply;
        std::vector<std::pair<std::int64_t, std::string>> rows;
    };
    // A row whose index is missing or not a number takes its position among the rows, counted from
    // 0, and sorting comes after that. In `POOL=5,URL=a|POOL=y,URL=b|` the second row gets 1 and
    // so moves ahead of 5. Rows with equal indexes keep their reply order. A POOL pair inside
    // another record, as in the STATUS record with `POOL=4`, makes no row.
    const Case cases[] = {
        {"STATUS=S,Msg=2 Pool(s)|POOL=1,URL=b|POOL=0,URL=a|", {{0, "a"}, {1, "b"}}},
        {"POOL=x,URL=a|POOL,URL=b|POOL=-,URL=c|", {{0, "a"}, {1, "b"}, {2, "c"}}},
        {"POOL=5,URL=a|POOL=y,URL=b|", {{1, "b"}, {5, "a"}}},
        {"POOL=0,URL=first|POOL=0,URL=second|", {{0, "first"}, {0, "second"}}},
        {"pool=3,URL=x|", {{3, "x"}}},
        {"STATUS=S,Msg=1 Pool(s),POOL=4|SUMMARY,Accepted=3|", {}},
        {"", {}},
        {"|||", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(index_and_url(parse_pools(c.reply)), c.rows) << c.reply;
}

TEST(PoolParsing, ReadsEveryFieldButNoPassword) {
    // The first row fills the fields and also carries a Password pair, which must leave no trace
    // in the result. The second has an empty URL and an unknown Stratum Active word, and the third
    // a lower-case `dead`.
    const std::string reply =
        "STATUS=S,Msg=2 Pool(s)|"
        "POOL=0,URL=stratum+tcp://192.0.2.10:3333,Status=Alive,Priority=2.5,Quota=1,User=worker.1,Accepted=42,"
        "Rejected=3,Stale=1,Get Failures=0,Remote Failures=2,Last Share Time=1775406100,"
        "Last Share Difficulty=4096.5,Difficulty Accepted=172032.0,Difficulty Rejected=12288.0,"
        "Work Difficulty=4096,Stratum Difficulty=2048,Stratum Active=Alive,Stratum URL=192.0.2.10,"
        "Best Share=909757,Pool Rejected%=0.5000,Pool Stale%=0.2500,Current Block Height=880000,Password=hunter2|"
        "POOL=1,URL=,Status=Dead,Priority=3.5,Stratum Active=maybe|"
        "POOL=2,Stratum Active=dead|";
    const std::vector<PoolInfo> pools = parse_pools(reply);
    // An assertion and not an expectation, because the lines below index into the vector and must
    // not run when rows are missing.
    ASSERT_EQ(pools.size(), 3U);

    PoolInfo first(0);
    first.url = "stratum+tcp://192.0.2.10:3333";
    first.status = "Alive";
    first.priority = 2;  // half to even
    first.quota = 1;
    first.user = "worker.1";
    first.accepted = 42;
    first.rejected = 3;
    first.stale = 1;
    first.get_failures = 0;
    first.remote_failures = 2;
    first.last_share_time = 1775406100;
    first.last_share_difficulty = 4096.5;
    first.difficulty_accepted = 172032.0;
    first.difficulty_rejected = 12288.0;
    first.work_difficulty = 4096.0;
    first.stratum_difficulty = 2048.0;
    first.stratum_active = true;
    first.stratum_url = "192.0.2.10";
    first.best_share = 909757.0;
    // The figure stays a percentage: `0.5000` in the reply is 0.5 here and is not divided by 100.
    first.rejected_percent = 0.5;
    first.stale_percent = 0.25;
    first.current_block_height = 880000;
    EXPECT_EQ(pools[0], first);

    // Only status and priority are set, so the comparison also requires that the empty `URL=` and
    // the word `maybe` leave their fields at the default.
    PoolInfo second(1);
    second.status = "Dead";
    // 3.5 goes up to the even 4, while 2.5 in the first row goes down to 2. Together they rule out
    // truncation, which would give 3 here, and rounding halves up, which would give 3 there.
    second.priority = 4;
    EXPECT_EQ(pools[1], second);
    EXPECT_EQ(pools[2].stratum_active, false);
}

TEST(PoolParsing, RecordedCgminerPoolsUnescapeTheUserName) {
    const std::vector<PoolInfo> pools = parse_pools(test::read_text(test::data_path("cgminer/pools.txt")));
    ASSERT_EQ(pools.size(), 3U);
    EXPECT_EQ(pools[0].user, "peer.worker1");
    EXPECT_EQ(pools[1].user, "peer.worker2");
    EXPECT_EQ(pools[1].work_difficulty, 2048.0);

    // The escaped user name is one value; the fields after it are read as before.
    PoolInfo dead(2);
    // stratum_url is not set in this expected object, so the comparison requires the parsed row to
    // leave it at its default as well.
    dead.url = "stratum+tcp://127.0.0.1:1";
    dead.status = "Dead";
    dead.priority = 2;
    dead.quota = 1;
    // The name contains both `=` and `,`, the two characters that separate keys and pairs. If the
    // escapes were not honoured, the name would be cut short and the rest read as another pair.
    dead.user = "peer.worker3=odd,name";
    dead.accepted = 0;
    dead.rejected = 0;
    dead.stale = 0;
    dead.get_failures = 0;
    dead.remote_failures = 0;
    dead.last_share_time = 0;
    dead.last_share_difficulty = 0.0;
    dead.difficulty_accepted = 0.0;
    dead.difficulty_rejected = 0.0;
    dead.work_difficulty = 0.0;
    dead.stratum_difficulty = 0.0;
    dead.stratum_active = false;
    dead.best_share = 0.0;
    dead.rejected_percent = 0.0;
    dead.stale_percent = 0.0;
    dead.current_block_height = 0;
    EXPECT_EQ(pools[2], dead);
}

// ---- Summary -------------------------------------------------------------------------------

TEST(SummaryParsing, ReadsTheCountersOfASummaryReply) {
    // The order of the counters matters: the search takes the first occurrence and also matches
    // the end of a longer key. `Accepted=188` must stay ahead of `Difficulty Accepted=494592`, or
    // accepted_shares would become 494592.
    const std::string reply =
        "STATUS=S,When=1775406199,Code=11,Msg=Summary,Description=cgminer 4.11.1|"
        "SUMMARY,Elapsed=393,MHS av=5443897.45,MHS 5s=8263805.05,MHS 1m=6014462.54,MHS 5m=4131736.94,"
        "MHS 15m=1954658.75,Found Blocks=0,Getworks=50,Accepted=188,Rejected=0,Hardware Errors=0,Stale=4,"
        "Network Blocks=1,Difficulty Accepted=494592.00000000,Difficulty Rejected=0.00000000,Best Share=909757,"
        "Last Share Time=1775406100,Last Share Difficulty=4096.0,Work Difficulty=4096,Stratum Difficulty=2048,"
        "Network Difficulty=113757508810854,Current Block Height=880000|";
    const MinerSummary summary = parse_summary(reply);
    EXPECT_EQ(summary.accepted_shares, 188);
    EXPECT_EQ(summary.rejected_shares, 0);
    EXPECT_EQ(summary.found_blocks, 0);
    // The reply gives MH/s and the field holds TH/s, hence the division by 1e6: 8263805.05 becomes
    // 8.26380505. EXPECT_DOUBLE_EQ takes plain doubles, so value() unwraps the optional and throws
    // if the rate is absent. It also tolerates a last-digit rounding difference.
    EXPECT_DOUBLE_EQ(summary.hashrate_5s_ths.value(), 8263805.05 / 1e6);
    EXPECT_DOUBLE_EQ(summary.hashrate_1m_ths.value(), 6014462.54 / 1e6);
    EXPECT_DOUBLE_EQ(summary.hashrate_5m_ths.value(), 4131736.94 / 1e6);
    EXPECT_DOUBLE_EQ(summary.hashrate_15m_ths.value(), 1954658.75 / 1e6);
    EXPECT_DOUBLE_EQ(summary.hashrate_average_ths.value(), 5443897.45 / 1e6);
    EXPECT_EQ(summary.best_share, 909757.0);
    EXPECT_EQ(summary.last_share_time, 1775406100);
    EXPECT_EQ(summary.last_share_difficulty, 4096.0);
    EXPECT_EQ(summary.difficulty_accepted, 494592.0);
    EXPECT_EQ(summary.work_difficulty, 4096.0);
    EXPECT_EQ(summary.stratum_difficulty, 2048.0);
    // Exact equality works because this whole number is below 2^53, up to which a double holds
    // every integer exactly.
    EXPECT_EQ(summary.network_difficulty, 113757508810854.0);
    EXPECT_EQ(summary.network_blocks, 1);
    EXPECT_EQ(summary.current_block_height, 880000);
    EXPECT_TRUE(summary.pools.empty());
    EXPECT_EQ(summary.raw_response, reply);
}

TEST(SummaryParsing, FirstOccurrenceAnywhereWins) {
    // No "Accepted" in the summary record: the first pool's counter is the first occurrence.
    EXPECT_EQ(parse_summary("STATUS=S|SUMMARY,Elapsed=5|POOL=0,Accepted=7|POOL=1,Accepted=9|").accepted_shares, 7);
    // A blank before the key does not block it, and 12.5 rounds to the even 12.
    EXPECT_EQ(parse_summary("SUMMARY,Difficulty Accepted=12.5,Accepted=3").accepted_shares, 12);
    // Keys are case-sensitive in the search.
    EXPECT_EQ(parse_summary("SUMMARY,accepted=3").accepted_shares, std::nullopt);
}

TEST(SummaryParsing, CombinedReplyCarriesItsPoolsSorted) {
    const MinerSummary summary =
        parse_summary("STATUS=S|SUMMARY,Accepted=1|LCD,GHS 5s=6012.5|POOL=2,URL=c|POOL=0,URL=a|POOL=1,URL=b|");
    // The extra parentheses around the expected vector are needed: the preprocessor does not treat
    // braces or angle brackets as grouping and would split the macro argument at the commas.
    EXPECT_EQ(index_and_url(summary.pools),
              (std::vector<std::pair<std::int64_t, std::string>>{{0, "a"}, {1, "b"}, {2, "c"}}));
    // This reply has no MHS rate, so the figure comes from the GHS pair in the LCD record: 6012.5
    // / 1000 = 6.0125.
    EXPECT_DOUBLE_EQ(summary.hashrate_5s_ths.value(), 6.0125);
}

TEST(SummaryParsing, RecordedJoinedReplyTakesPoolFiguresFromThePoolInUse) {
    // cgminer's SUMMARY record has no pool figures; pool 0 comes first but LCD names pool 1.
    const MinerSummary summary = parse_summary(test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt")));
    EXPECT_EQ(summary.work_difficulty, 2048.0);
    EXPECT_EQ(summary.stratum_difficulty, 2048.0);
    EXPECT_EQ(summary.current_block_height, 840122);
    EXPECT_EQ(summary.accepted_shares, 0);
    EXPECT_EQ(summary.network_blocks, 1);
    // The fraction is 1/64, which is exactly the spacing of doubles between 2^46 and 2^47, where
    // this number lies. The literal is therefore represented exactly and plain equality is enough.
    EXPECT_EQ(summary.network_difficulty, 86388558925171.015625);
    ASSERT_EQ(summary.pools.size(), 3U);
    EXPECT_EQ(summary.pools[2].user, "peer.worker3=odd,name");
}

TEST(SummaryParsing, PoolInUseFallbacks) {
    struct Case {
        const char* why;
        std::string reply;
        std::optional<double> work_difficulty;
        std::optional<std::int64_t> block_height;
    };
    // Each pool has its own pair of figures (1 and 10, 2 and 20, 3 and 30), so the result tells
    // which pool was chosen. Pool 0 has the lowest priority number but is dead, and pool 2 beats
    // pool 1 on priority although it comes later. A choice by priority alone or by position alone
    // would give the wrong figures.
    const std::string pools =
        "POOL=0,URL=a,User=u,Status=Dead,Priority=0,Work Difficulty=1,Current Block Height=10|"
        "POOL=1,URL=b,User=u,Status=Alive,Priority=2,Work Difficulty=2,Current Block Height=20|"
        "POOL=2,URL=c,User=u,Status=Alive,Priority=1,Work Difficulty=3,Current Block Height=30|";
    // The order of choice is the pool whose address and user both match the LCD record, then the
    // live pool with the lowest priority number, then the first row after sorting. In the case
    // without a live pool, POOL=1 is written first but the answer is 1.0, from POOL=0. That row
    // carries no block height, so the height stays absent.
    const Case cases[] = {
        {"LCD names the pool by address and user", "SUMMARY,Accepted=1|LCD,Current Pool=b,User=u|" + pools, 2.0, 20},
        {"LCD's user differs: the live pool of the lowest priority",
         "SUMMARY,Accepted=1|LCD,Current Pool=b,User=v|" + pools, 3.0, 30},
        {"no LCD record: the live pool of the lowest priority", "SUMMARY,Accepted=1|" + pools, 3.0, 30},
        {"no live pool: the first row (the lowest index)",
         "SUMMARY,Accepted=1|POOL=1,Status=Dead,Work Difficulty=2|POOL=0,Status=Dead,Work Difficulty=1|", 1.0,
         std::nullopt},
        {"a figure the SUMMARY record carries keeps the first occurrence",
         "SUMMARY,Work Difficulty=7,Current Block Height=70|LCD,Current Pool=b,User=u|" + pools, 7.0, 70},
        {"without pool rows the first occurrence stays", "SUMMARY,Accepted=1|LCD,Work Difficulty=5|", 5.0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const MinerSummary summary = parse_summary(c.reply);
        // The case description is streamed so that a failure names the rule that broke.
        EXPECT_EQ(summary.work_difficulty, c.work_difficulty) << c.why;
        EXPECT_EQ(summary.current_block_height, c.block_height) << c.why;
    }
}

TEST(SummaryParsing, JsonNumbersAreNotPairsAndReadAsAbsent) {
    // The recorded joined reply: every counter is a JSON number, so only the bracket field
    // GHSavg[5412.21] inside the statistics string is found.
    const std::string reply = test::read_text(test::data_path("nano3s-summary-version-stats.json"));
    const MinerSummary summary = parse_summary(reply);
    MinerSummary expected;
    // GHSavg is in GH/s and the field in TH/s, so the expected rate is 5.41221. The other fields
    // except raw_response keep their defaults, so a counter picked up from a JSON number would
    // fail the comparison.
    expected.hashrate_average_ths = 5412.21 / 1000.0;
    expected.raw_response = reply;
    EXPECT_EQ(summary, expected);
}

// ---- Merging a summary into a reading ------------------------------------------------------

MinerStats reading() {
    // The second argument is the maximum chip temperature, which the merge test later expects to
    // find unchanged as chip_temp_max.
    MinerStats stats(60.0, 70.0);
    // The four rates all differ, so a merge that kept or copied the wrong one would show up in the
    // checks.
    stats.hashrate_ths = 6.1;
    stats.hashrate_live_ths = 6.2;
    stats.hashrate_5s_ths = 6.3;
    stats.hashrate_1m_ths = 6.4;
    stats.accepted_shares = 10;
    stats.best_share = 99.0;
    stats.chip_telemetry.emplace_back(1, 0, 1);
    stats.pools.emplace_back(0);
    stats.raw_response = "estats reply";
    return stats;
}

TEST(SummaryMerge, CountersAlwaysComeFromTheSummaryRatesOnlyWhenPresent) {
    MinerStats stats = reading();
    // Fields left unset here matter as much as those set: an absent counter has to clear the old
    // value in the reading, while an absent rate has to leave it.
    MinerSummary summary;
    summary.rejected_shares = 2;
    summary.hashrate_1m_ths = 5.0;
    summary.network_blocks = 7;
    summary.raw_response = "summary reply";

    MinerStats& merged = apply_summary(stats, summary);
    // The function returns a reference to the very object it was given, not to a copy. The nested
    // call in the raw-text test depends on this.
    EXPECT_EQ(&merged, &stats);
    EXPECT_EQ(stats.accepted_shares, std::nullopt);  // cleared: the summary has none
    EXPECT_EQ(stats.rejected_shares, 2);
    EXPECT_EQ(stats.best_share, std::nullopt);
    EXPECT_EQ(stats.network_blocks, 7);
    EXPECT_EQ(stats.hashrate_5s_ths, 6.3);    // kept: the summary has none
    EXPECT_EQ(stats.hashrate_live_ths, 6.2);  // kept with it
    EXPECT_EQ(stats.hashrate_1m_ths, 5.0);
    EXPECT_TRUE(stats.pools.empty());  // replaced by the summary's empty list
    EXPECT_EQ(stats.hashrate_ths, 6.1);
    EXPECT_EQ(stats.chip_telemetry.size(), 1U);
    EXPECT_EQ(stats.chip_temp_max, 70.0);
    // The summary's text goes after the reading's own text with one newline between them.
    EXPECT_EQ(stats.raw_response, "estats reply\nsummary reply");
}

TEST(SummaryMerge, ZeroFiveSecondRateIsPresentAndSetsTheLiveRate) {
    MinerStats stats = reading();
    MinerSummary summary;
    // Zero is a real measurement, for instance from a miner that is not hashing. Testing the
    // number instead of its presence would keep the old 6.3 and 6.2.
    summary.hashrate_5s_ths = 0.0;
    apply_summary(stats, summary);
    EXPECT_EQ(stats.hashrate_5s_ths, 0.0);
    EXPECT_EQ(stats.hashrate_live_ths, 0.0);
}

TEST(SummaryMerge, RawTextIsAppendedOnceAndOnlyWhenThereIsSome) {
    MinerSummary summary;
    summary.raw_response = "S";
    summary.pools.emplace_back(2);

    MinerStats twice = reading();
    // The inner call returns `twice` itself, so the outer call merges the same summary into it a
    // second time. The raw text must not grow to `estats reply\nS\nS`.
    apply_summary(apply_summary(twice, summary), summary);
    EXPECT_EQ(twice.raw_response, "estats reply\nS");
    // Pool lists are replaced, not joined: pool 0 from the reading is gone, and pool 2 appears
    // once despite two merges.
    EXPECT_THAT(twice.pools, ElementsAre(PoolInfo(2)));

    // This reading has no raw text of its own, and the newline is still put in front of the
    // summary's text.
    MinerStats blank(1.0, 2.0);
    apply_summary(blank, summary);
    EXPECT_EQ(blank.raw_response, "\nS");

    MinerStats untouched = reading();
    // A summary without raw text adds nothing, not even the separating newline.
    apply_summary(untouched, MinerSummary{});
    EXPECT_EQ(untouched.raw_response, "estats reply");
}

// ---- Against the former reading ----------------------------------------------------------------

// The summary reader looks its counters up in one index of the reply and builds only the
// records it reads; it must give what the former reading gives on every recorded reply and
// every seed of its fuzz target.
TEST(StockSummaryAgainstFormerReading, RecordedRepliesAndFuzzSeedsGiveTheSameSummary) {
    std::vector<std::filesystem::path> replies;
    for (const char* name :
         {"cgminer/summary.txt", "cgminer/summary-lcd-coin-pools.txt", "cgminer/summary-access-denied.txt",
          "cgminer/summary-lcd-coin-pools-access-denied.txt", "cgminer/pools.txt", "cgminer/version.txt",
          "nano3s-summary-version-stats.json", "nano3s-stats.json"})
        replies.push_back(test::data_path(name));
    // The corpus is found relative to the test data directory set at build time, two levels up and
    // then into the fuzz tree. Moving either directory means changing this path.
    const std::filesystem::path corpus =
        std::filesystem::path(QUILLMONT_TEST_DATA_DIR) / ".." / ".." / "fuzz" / "corpus" / "stock_summary_parser";
    // Stops with the path in the message when the directory is missing; otherwise the iterator
    // below would throw a less helpful filesystem error.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    // Directory iteration has no fixed order, so a failure has to be identified by the traced file
    // name and not by its position in the run.
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        if (entry.is_regular_file()) replies.push_back(entry.path());
    for (const auto& path : replies) {
        SCOPED_TRACE(path.filename().string());
        const std::string reply = test::read_text(path);
        const MinerSummary summary = parse_summary(reply);
        EXPECT_TRUE(reference::same_outcome(reference::outcome_of([&] { return summary; }),
                                            reference::outcome_of([&] { return reference::parse_summary(reply); })));
    }
    // The small hand-written cases of the reader, once more against the former reading.
    for (const std::string reply : {"STATUS=S,Msg=2 Pool(s)|POOL=1,URL=b|POOL=0,URL=a|",
                                    "SUMMARY,Accepted=3|POOL=0,Accepted=7,Work Difficulty=9|LCD,Current Pool=x",
                                    "Difficulty Accepted=12.5,Accepted=4", "POOL=5|POOL|pool=3,User=a\\,b",
                                    "MHS 5s=2500000,GHS 5s=,THS 5s=x|MHS av=1[2]", ""}) {
        // The reply itself serves as the trace, since these cases have no names. They cover key
        // tails, rows with and without an index, an escaped comma, empty and non-numeric rates,
        // and the empty reply.
        SCOPED_TRACE(reply);
        EXPECT_TRUE(reference::same_outcome(reference::outcome_of([&] { return parse_summary(reply); }),
                                            reference::outcome_of([&] { return reference::parse_summary(reply); })));
    }
}

}  // namespace
}  // namespace quillmont::stock_parser
