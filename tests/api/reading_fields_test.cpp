// Every reading a backend reads by a table row, fed a value of its own in each reply form,
// must arrive in its own field of the reading and under its own key of the published map: a
// reading written into another's field, or a field listed under another's key, fails here.
// The replies are built from the parsers' own rows, so a new row is covered without a change.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "api/rest/rest_parser.hpp"
#include "api/stock/stock_parser.hpp"
#include "api/stock/stock_summary_parser.hpp"
#include "controller/event_payloads.hpp"
#include "support/published_lists.hpp"

namespace quillmont {
namespace {

using namespace stock_parser;

// The key for_each_stats_field gives the field at this address; empty when it gives none.
std::string stats_key_of(const MinerStats& stats, const void* field) {
    std::string key;
    for_each_stats_field(stats, [&](const char* k, const auto& value) {
        if (static_cast<const void*>(&value) == field) key = k;
    });
    return key;
}

std::string summary_key_of(const MinerSummary& summary, const void* field) {
    std::string key;
    for_each_summary_field(summary, [&](const char* k, const auto& value) {
        if (static_cast<const void*>(&value) == field) key = k;
    });
    return key;
}

// A value each reading expects in its own field, and where that field is.
struct Expected {
    std::string what;  // the reading's first name, for the failure message
    const void* field;
    Json value;
};

// Each expected value in its field of `stats` and under that field's key in its field map and
// in the published map; and every field listed once, under a key of its own.
void expect_own_fields_and_keys(const MinerStats& stats, const std::vector<Expected>& expected) {
    std::set<const void*> fields;
    std::vector<std::string> keys;
    for_each_stats_field(stats, [&](const char* key, const auto& value) {
        EXPECT_TRUE(fields.insert(&value).second) << key << " lists a field listed before";
        keys.emplace_back(key);
    });
    EXPECT_EQ(keys, test::miner_stats_fields());

    const Json reading = field_map(stats);
    const Json published = stats_payload(stats);
    EXPECT_EQ(test::key_list(published), test::snapshot_stats_keys());
    std::set<Json> values;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        EXPECT_TRUE(values.insert(e.value).second) << "the case gives two readings one value";
        const std::string key = stats_key_of(stats, e.field);
        ASSERT_FALSE(key.empty()) << "the field is listed under no key";
        EXPECT_EQ(reading[key], e.value) << key;
        // The few fields the snapshot leaves out (the PLL table) stay out.
        const auto& keys = test::snapshot_stats_keys();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            EXPECT_FALSE(published.contains(key)) << key;
        } else {
            EXPECT_EQ(published[key], e.value) << key;
        }
    }
}

// ---- The stock statistics reply --------------------------------------------------------------

// The fields of a statistics reply, one per row with the row's first name, and the values
// they must give: whole numbers for the integer kinds, numbers with a fraction for the
// others, text for the text kind; all in range for temperatures and percentages.
struct StatsCase {
    std::string fields;
    std::vector<Expected> expected;
};

StatsCase stats_case(const MinerStats& layout) {
    StatsCase c;
    c.fields = "TAvg[150.5] TMax[160.5]";
    int n = 20;
    for (const StatsReading& reading : stats_readings()) {
        ++n;
        const std::string whole = std::to_string(n);
        const std::string real = whole + ".25";
        std::string name;
        Json value;
        switch (reading.kind) {
            case StatsKind::percent:
            case StatsKind::integer:
                name = std::string(reading.names.list().front());
                c.fields += " " + name + "[" + whole + "]";
                value = n;
                EXPECT_NE(reading.integer, nullptr) << name;
                c.expected.push_back({name, &(layout.*reading.integer), value});
                continue;
            case StatsKind::text:
                name = std::string(reading.names.list().front());
                c.fields += " " + name + "[text " + whole + "]";
                value = "text " + whole;
                EXPECT_NE(reading.text, nullptr) << name;
                c.expected.push_back({name, &(layout.*reading.text), value});
                continue;
            case StatsKind::hashrate:
                name = std::string(reading.rates.front().key);
                value = _hashrate_to_ths(n + 0.25, reading.rates.front().unit);
                break;
            case StatsKind::temperature:
            case StatsKind::percent_number:
            case StatsKind::number:
                name = std::string(reading.names.list().front());
                value = n + 0.25;
                break;
        }
        c.fields += " " + name + "[" + real + "]";
        EXPECT_NE(reading.number, nullptr) << name;
        c.expected.push_back({name, &(layout.*reading.number), value});
    }
    return c;
}

TEST(ReadingFields, EveryStatsRowOfTheStockJsonReplyArrivesInItsOwnFieldAndKey) {
    MinerStats layout(0.0, 0.0);
    const StatsCase c = stats_case(layout);
    const Json reply{{"STATUS", Json::array({{{"STATUS", "S"}, {"Msg", "CGMiner stats"}}})},
                     {"STATS", Json::array({{{"STATS", 0}, {"ID", "VUZIZO0"}, {"MM ID0", c.fields}}})}};
    const MinerStats stats = parse_stats(reply.dump());
    EXPECT_EQ(stats.chip_temp_avg, 150.5);
    EXPECT_EQ(stats.chip_temp_max, 160.5);
    std::vector<Expected> expected = stats_case(stats).expected;
    expect_own_fields_and_keys(stats, expected);
}

TEST(ReadingFields, EveryStatsRowOfTheStockTextReplyArrivesInItsOwnFieldAndKey) {
    MinerStats layout(0.0, 0.0);
    const StatsCase c = stats_case(layout);
    const std::string reply = "STATUS=S,When=1,Code=70,Msg=CGMiner stats|STATS=0,ID=VUZIZO0,MM ID0=" + c.fields + "|";
    const MinerStats stats = parse_stats(reply);
    EXPECT_EQ(stats.chip_temp_avg, 150.5);
    expect_own_fields_and_keys(stats, stats_case(stats).expected);
}

// ---- The stock summary reply -----------------------------------------------------------------

TEST(ReadingFields, EverySummaryCounterArrivesInItsOwnFieldsAndKeys) {
    std::string reply = "STATUS=S,When=1,Code=11,Msg=Summary|SUMMARY,Elapsed=100";
    int n = 1000;
    for (const auto& counter : summary_int_counters())
        reply += "," + std::string(counter.key) + "=" + std::to_string(++n);
    for (const auto& counter : summary_number_counters())
        reply += "," + std::string(counter.key) + "=" + std::to_string(++n) + ".5";
    reply += "|";
    const MinerSummary summary = parse_summary(reply);
    MinerStats stats(50.0, 55.0);
    apply_summary(stats, summary);

    const Json summary_map = field_map(summary);
    std::vector<Expected> expected;
    const auto check = [&](const auto& counter, const Json& value) {
        SCOPED_TRACE(std::string(counter.key));
        const std::string key = summary_key_of(summary, &(summary.*counter.summary));
        ASSERT_FALSE(key.empty()) << "the summary's field is listed under no key";
        EXPECT_EQ(summary_map[key], value) << key;
        expected.push_back({std::string(counter.key), &(stats.*counter.stats), value});
    };
    n = 1000;
    for (const auto& counter : summary_int_counters()) check(counter, Json(++n));
    for (const auto& counter : summary_number_counters()) check(counter, Json(++n + 0.5));

    std::set<const void*> fields;
    std::vector<std::string> keys;
    for_each_summary_field(summary, [&](const char* key, const auto& value) {
        EXPECT_TRUE(fields.insert(&value).second) << key << " lists a field listed before";
        keys.emplace_back(key);
    });
    EXPECT_EQ(keys, test::miner_summary_fields());
    expect_own_fields_and_keys(stats, expected);
}

// ---- The REST info object --------------------------------------------------------------------

TEST(ReadingFields, EveryInfoRowOfTheRestReplyArrivesInItsOwnFieldAndKey) {
    Json payload{{"tAvg", 150.5}, {"tMax", 160.5}};
    Json telemetry = Json::object();
    struct Row {
        const rest::InfoReading* reading;
        Json value;
    };
    std::vector<Row> rows;
    int n = 20;
    for (const rest::InfoReading& reading : rest::info_readings()) {
        ++n;
        const std::string name(reading.names.front());
        Json& object = reading.source == rest::InfoSource::payload ? payload : telemetry;
        EXPECT_FALSE(object.contains(name)) << name << " is read by two rows";
        switch (reading.kind) {
            case rest::InfoKind::integer:
                object[name] = n;
                rows.push_back({&reading, n});
                break;
            case rest::InfoKind::number:
                object[name] = n + 0.25;
                rows.push_back({&reading, n + 0.25});
                break;
            case rest::InfoKind::ghs:
                object[name] = n * 1000.0;
                rows.push_back({&reading, n * 1.0});
                break;
        }
    }
    payload["powerTelemetry"] = telemetry;
    const MinerStats stats = rest::parse_info(payload);
    EXPECT_EQ(stats.chip_temp_avg, 150.5);
    std::vector<Expected> expected;
    for (const Row& row : rows) {
        const std::string name(row.reading->names.front());
        if (row.reading->kind == rest::InfoKind::integer) {
            ASSERT_NE(row.reading->integer, nullptr) << name;
            expected.push_back({name, &(stats.*row.reading->integer), row.value});
        } else {
            ASSERT_NE(row.reading->number, nullptr) << name;
            expected.push_back({name, &(stats.*row.reading->number), row.value});
        }
    }
    expect_own_fields_and_keys(stats, expected);
}

}  // namespace
}  // namespace quillmont
