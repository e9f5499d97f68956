#include "desktop/pools/pool_texts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

// A row as the system builds it: every key of PoolInfo, null where nothing was reported.
Json row(std::int64_t index, const Json& changes = Json::object()) {
    Json out = field_map(PoolInfo(index));
    for (const auto& [key, value] : changes.items()) {
        EXPECT_TRUE(out.contains(key)) << key;
        out[key] = value;
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

TEST(PoolSummary, NoRowsAndNoListGiveTheEmptyTexts) {
    for (const Json& pools : {Json::array(), Json(nullptr), Json("rows"), Json::object(), Json::array({1, "x"})}) {
        SCOPED_TRACE(pools.dump());
        EXPECT_EQ(format_pool_summary(pools), "No pool rows visible yet");
        EXPECT_EQ(format_pool_details(pools), "No pool data yet. Connect or press Refresh Pools.");
    }
}

TEST(PoolSummary, CountsRowsActiveOnesAndNamesThePrimaryStatus) {
    const Json pools =
        Json::array({row(0, {{"status", "Alive"}, {"priority", 0}}), row(1, {{"status", "Dead"}, {"priority", 1}}),
                     row(2, {{"status", "Dead"}, {"priority", 2}})});
    EXPECT_EQ(format_pool_summary(pools), "3 visible pool row(s), 1 active, primary Alive");
}

TEST(PoolSummary, ActiveByStratumFlagOrByAliveStatusInAnyCase) {
    struct Case {
        Json changes;
        bool active;
    };
    const std::vector<Case> cases{
        {{{"stratum_active", true}}, true},
        {{{"stratum_active", false}, {"status", "ALIVE"}}, true},
        {{{"status", " alive"}}, false},
        {{{"status", "Sick"}, {"stratum_active", nullptr}}, false},
        {Json::object(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes.dump());
        EXPECT_EQ(format_pool_summary(Json::array({row(0, c.changes)})),
                  std::string("1 visible pool row(s), ") + (c.active ? "1" : "0") + " active, primary " +
                      (c.changes.contains("status") ? c.changes["status"].get<std::string>() : "--"));
    }
}

TEST(PoolSummary, APresentPriorityRanksAndOnlyANullOneFallsBackToTheSlot) {
    struct Case {
        const char* what;
        Json pools;
        const char* primary;
    };
    const std::vector<Case> cases{
        {"null priorities in slots 2, 0, 1: slot 0 is primary",
         Json::array({row(2, {{"status", "two"}}), row(0, {{"status", "zero"}}), row(1, {{"status", "one"}})}), "zero"},
        {"priority 0 in slot 2 ranks before priority 1 in slot 0",
         Json::array({row(0, {{"status", "first slot"}, {"priority", 1}}),
                      row(2, {{"status", "first choice"}, {"priority", 0}})}),
         "first choice"},
        {"equal keys: the earliest row wins",
         Json::array({row(3, {{"status", "early"}, {"priority", 1}}), row(1, {{"status", "late"}})}), "early"},
        {"a primary without a status", Json::array({row(0), row(1, {{"status", "Alive"}})}), "--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string summary = format_pool_summary(c.pools);
        EXPECT_EQ(summary.substr(summary.find("primary ") + 8), c.primary) << summary;
    }
}

TEST(PoolDetails, ABareRowShowsDashesAndNoBlockHeight) {
    EXPECT_EQ(lines_of(format_pool_details(Json::array({row(0)}))),
              (std::vector<std::string>{"Pool 0 | -- | priority -- | quota --", "  URL: --", "  Worker: --",
                                        "  Shares: accepted --, rejected --, stale --",
                                        "  Difficulty: last --, work --, best --", "  Stratum: v1 / inactive / --"}));
}

TEST(PoolDetails, AFullRowInItsSevenLines) {
    const Json full = row(1, {{"url", "stratum+tcp://pool.example:3333"},
                              {"status", "Alive"},
                              {"priority", 0},
                              {"quota", 5},
                              {"user", "wallet.rig"},
                              {"accepted", 1234567},
                              {"rejected", 12.9},
                              {"stale", 0},
                              {"last_share_difficulty", 999.5},
                              {"work_difficulty", 2048.0},
                              {"best_share", 1.5e12},
                              {"stratum_active", true},
                              {"protocol", "v2"},
                              {"gateway_running", true},
                              {"stratum_url", "pool.example"},
                              {"current_block_height", 840000}});
    EXPECT_EQ(
        lines_of(format_pool_details(Json::array({full}))),
        (std::vector<std::string>{"Pool 1 | Alive | priority 0 | quota 5", "  URL: stratum+tcp://pool.example:3333",
                                  "  Worker: wallet.rig", "  Shares: accepted 1,234,567, rejected 12, stale 0",
                                  "  Difficulty: last 1,000, work 2.05K, best 1.50T",
                                  "  Stratum: v2 / active / gateway ready / pool.example", "  Block height: 840,000"}));
}

TEST(PoolDetails, StratumLineAndBlockHeightEdges) {
    struct Case {
        Json changes;
        const char* stratum;
        std::optional<std::string> block;
    };
    const std::vector<Case> cases{
        {{{"gateway_running", false}, {"stratum_active", false}, {"protocol", ""}},
         "  Stratum: v1 / inactive / --",
         std::nullopt},
        {{{"protocol", "v1-tls"}, {"gateway_running", true}},
         "  Stratum: v1-tls / inactive / gateway ready / --",
         std::nullopt},
        {{{"current_block_height", 0}}, "  Stratum: v1 / inactive / --", "  Block height: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes.dump());
        const std::vector<std::string> lines = lines_of(format_pool_details(Json::array({row(0, c.changes)})));
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[5], c.stratum);
        EXPECT_EQ(lines.size() == 7 ? std::optional(lines[6]) : std::nullopt, c.block);
    }
}

TEST(PoolDetails, RowsBySlotStableForEqualSlotsWithABlankLineBetweenAndNoneAtTheEnd) {
    Json unslotted = row(0, {{"status", "no slot"}});
    unslotted["index"] = nullptr;  // ranks as slot 0, after the slot-0 row before it
    const Json pools = Json::array({row(2, {{"status", "two"}}), row(0, {{"status", "zero"}}), unslotted, "not a row",
                                    row(1, {{"status", "one"}})});
    const std::string details = format_pool_details(pools);
    std::vector<std::string> heads;
    for (const std::string& line : lines_of(details))
        if (line.starts_with("Pool ")) heads.push_back(line.substr(0, line.find(" | priority")));
    EXPECT_EQ(heads, (std::vector<std::string>{"Pool 0 | zero", "Pool -- | no slot", "Pool 1 | one", "Pool 2 | two"}));
    const std::vector<std::string> lines = lines_of(details);
    EXPECT_EQ(lines.size(), 4u * 7u - 1u);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines.back(), "  Stratum: v1 / inactive / --");
    EXPECT_NE(details.back(), '\n');
}

TEST(PoolRows, EveryPoolInfoBecomesItsFieldMapInOrder) {
    PoolInfo first(1);
    first.url = "stratum+tcp://a:1";
    const Json rows = pool_rows({first, PoolInfo(0)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], field_map(first));
    EXPECT_EQ(rows[0].size(), 25u);
    EXPECT_EQ(rows[0].begin().key(), "index");
    EXPECT_TRUE(rows[1]["url"].is_null());
    EXPECT_EQ(pool_rows({}), Json::array());
}

TEST(LoadedPool, TheRowOfASlotIsTheFirstWithThatIndex) {
    Json no_index = row(0);
    no_index.erase("index");
    const std::vector<Json> rows{row(1, {{"user", "a"}}), no_index, row(1, {{"user", "b"}}), row(3)};
    ASSERT_NE(pool_row_for_slot(rows, 1), nullptr);
    EXPECT_EQ(pool_row_for_slot(rows, 1), &rows[0]);
    EXPECT_EQ(pool_row_for_slot(rows, 3), &rows[3]);
    EXPECT_EQ(pool_row_for_slot(rows, -1), &rows[1]);  // a row without index counts as -1
    EXPECT_EQ(pool_row_for_slot(rows, 0), nullptr);
    EXPECT_EQ(pool_row_for_slot({}, 0), nullptr);
}

TEST(LoadedPool, FieldsWithTheirFallbacks) {
    struct Case {
        Json changes;
        LoadedPoolFields fields;
    };
    const std::vector<Case> cases{
        {Json::object(), {"", "", "1", "Stratum V1"}},
        {{{"url", "stratum+tcp://p:1"}, {"user", "w.1"}, {"quota", 7}, {"protocol", "v1-tls"}},
         {"stratum+tcp://p:1", "w.1", "7", "Stratum V1 TLS"}},
        {{{"quota", 0}, {"protocol", " V2 "}}, {"", "", "1", "Stratum V2"}},
        {{{"url", ""}, {"protocol", "stratum+tls"}}, {"", "", "1", "Stratum V1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes.dump());
        const LoadedPoolFields got = loaded_pool_fields(row(0, c.changes));
        EXPECT_EQ(got.url, c.fields.url);
        EXPECT_EQ(got.worker, c.fields.worker);
        EXPECT_EQ(got.quota, c.fields.quota);
        EXPECT_EQ(got.protocol, c.fields.protocol);
    }
}

TEST(PoolAddressForLog, TheUserPartOfTheAuthorityIsDropped) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"stratum+tcp://user:secret@pool.example:3333", "stratum+tcp://pool.example:3333"},
        {"user:secret@pool.example:3333", "pool.example:3333"},
        {"stratum+tcp://a@b:p@ss@pool.example:3333/path@x", "stratum+tcp://pool.example:3333/path@x"},
        {"stratum+tcp://pool.example:3333", "stratum+tcp://pool.example:3333"},
        {"pool.example:3333/x@y", "pool.example:3333/x@y"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(pool_address_for_log(url), shown) << url;
}

}  // namespace
}  // namespace quillmont::desktop
