// Every reading a backend reads by a table row, fed a value of its own in each reply form,
// must arrive in the field that its line of test::tabled_readings() names, under that
// field's key of the published map: a row aimed at another field, a reading written into
// another's field or a field listed under another's key fails here. The replies are built
// from the parsers' own rows, so a new row needs only its line there, which also holds the
// value a recorded real reply gives for it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "api/rest/rest_parser.hpp"
#include "api/stock/stock_parser.hpp"
#include "api/stock/stock_summary_parser.hpp"
#include "controller/event_payloads.hpp"
#include "support/published_lists.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace stock_parser;
using test::ReadingReply;

// The key of the field that the line of tabled_readings() for this row names; empty, and a
// failure, when the row has no line.
std::string field_named_for(ReadingReply reply, std::string_view name) {
    for (const test::TabledReading& line : test::tabled_readings())
        if (line.reply == reply && line.name == name) return std::string(line.field);
    ADD_FAILURE() << name << " has no line in tabled_readings()";
    return {};
}

// The first names of a parser's rows, in its table's order.
std::vector<std::string> row_names(ReadingReply reply) {
    std::vector<std::string> names;
    switch (reply) {
        case ReadingReply::stats:
            for (const StatsReading& reading : stats_readings())
                names.emplace_back(reading.kind == StatsKind::hashrate ? reading.rates.front().key
                                                                       : reading.names.list().front());
            break;
        case ReadingReply::summary:
            for (const auto& counter : summary_int_counters()) names.emplace_back(counter.key);
            for (const auto& counter : summary_number_counters()) names.emplace_back(counter.key);
            break;
        case ReadingReply::rest:
            for (const rest::InfoReading& reading : rest::info_readings()) names.emplace_back(reading.names.front());
            break;
    }
    return names;
}

std::vector<std::string> line_names(ReadingReply reply) {
    std::vector<std::string> names;
    for (const test::TabledReading& line : test::tabled_readings())
        if (line.reply == reply) names.emplace_back(line.name);
    return names;
}

// A recorded value as the reply prints it; a converted one (GH/s to TH/s) may differ from that
// decimal in its last bit, so numbers with a fraction compare as nearly equal.
void expect_recorded(const Json& actual, const Json& recorded) {
    if (recorded.is_number_float() && actual.is_number_float()) {
        EXPECT_DOUBLE_EQ(actual.get<double>(), recorded.get<double>());
    } else {
        EXPECT_EQ(actual, recorded);
    }
}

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
    std::string key;  // the key of the field its line of tabled_readings() names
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
        EXPECT_EQ(key, e.key) << "the row fills another field than its line of tabled_readings() names";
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
                c.expected.push_back(
                    {name, &(layout.*reading.integer), value, field_named_for(ReadingReply::stats, name)});
                continue;
            case StatsKind::text:
                name = std::string(reading.names.list().front());
                c.fields += " " + name + "[text " + whole + "]";
                value = "text " + whole;
                EXPECT_NE(reading.text, nullptr) << name;
                c.expected.push_back(
                    {name, &(layout.*reading.text), value, field_named_for(ReadingReply::stats, name)});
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
        c.expected.push_back({name, &(layout.*reading.number), value, field_named_for(ReadingReply::stats, name)});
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
        const std::string named = field_named_for(ReadingReply::summary, counter.key);
        EXPECT_EQ(key, named) << "the row fills another summary field than its line of tabled_readings() names";
        EXPECT_EQ(summary_map[key], value) << key;
        expected.push_back({std::string(counter.key), &(stats.*counter.stats), value, named});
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

// A counter's name also matches after a blank inside a longer name ("Difficulty Accepted" holds
// "Accepted"), and the first match in the reply counts: each counter is read from its own
// field when the reply gives that first, as the miners' replies do, and from the longer name
// when its own is missing.
TEST(ReadingFields, EverySummaryCounterReadsItsOwnNameBeforeALongerOneEndingInIt) {
    const auto counters_reply = [](bool own, bool longer) {
        std::string reply = "STATUS=S,When=1,Code=11,Msg=Summary|SUMMARY,Elapsed=100";
        int n = 1000;
        for (const auto& counter : summary_int_counters()) {
            ++n;
            if (own) reply += "," + std::string(counter.key) + "=" + std::to_string(n);
        }
        for (const auto& counter : summary_number_counters()) {
            ++n;
            if (own) reply += "," + std::string(counter.key) + "=" + std::to_string(n) + ".5";
        }
        n = 5000;
        for (const auto& counter : summary_int_counters()) {
            ++n;
            if (longer) reply += ",Pool " + std::string(counter.key) + "=" + std::to_string(n);
        }
        for (const auto& counter : summary_number_counters()) {
            ++n;
            if (longer) reply += ",Pool " + std::string(counter.key) + "=" + std::to_string(n) + ".5";
        }
        return reply + "|";
    };
    const auto expect_counters = [](const MinerSummary& summary, int first) {
        int n = first;
        for (const auto& counter : summary_int_counters()) {
            SCOPED_TRACE(std::string(counter.key));
            EXPECT_EQ(summary.*counter.summary, ++n);
        }
        for (const auto& counter : summary_number_counters()) {
            SCOPED_TRACE(std::string(counter.key));
            EXPECT_EQ(summary.*counter.summary, ++n + 0.5);
        }
    };
    {
        SCOPED_TRACE("own names first, longer ones after them");
        expect_counters(parse_summary(counters_reply(true, true)), 1000);
    }
    {
        SCOPED_TRACE("only the longer names");
        expect_counters(parse_summary(counters_reply(false, true)), 5000);
    }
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
        const std::string named = field_named_for(ReadingReply::rest, name);
        if (row.reading->kind == rest::InfoKind::integer) {
            ASSERT_NE(row.reading->integer, nullptr) << name;
            expected.push_back({name, &(stats.*row.reading->integer), row.value, named});
        } else {
            ASSERT_NE(row.reading->number, nullptr) << name;
            expected.push_back({name, &(stats.*row.reading->number), row.value, named});
        }
    }
    expect_own_fields_and_keys(stats, expected);
}

// ---- Every table against its lines and the recorded replies ----------------------------------

TEST(ReadingFields, EveryTableHasOneLineARowInTheTablesOrder) {
    for (const ReadingReply reply : {ReadingReply::stats, ReadingReply::summary, ReadingReply::rest}) {
        SCOPED_TRACE(static_cast<int>(reply));
        EXPECT_EQ(line_names(reply), row_names(reply));
    }
}

// Each tabled reading read from a recorded real reply, where that reply has it: the value
// its line expects, in the field its line names.
TEST(ReadingFields, RecordedRepliesGiveEachTabledReadingInItsOwnField) {
    const Json stats = field_map(parse_stats(test::read_text(test::data_path("nano3s-stats.json"))));
    const MinerSummary summary = parse_summary(test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt")));
    const Json summary_map = field_map(summary);
    MinerStats merged(50.0, 55.0);
    apply_summary(merged, summary);
    const Json merged_map = field_map(merged);
    const Json info =
        field_map(rest::parse_info(Json::parse(test::read_text(test::data_path("rest-system-info.json")))));
    for (const test::TabledReading& line : test::tabled_readings()) {
        SCOPED_TRACE(std::string(line.name));
        const std::string field(line.field);
        switch (line.reply) {
            case ReadingReply::stats:
                ASSERT_TRUE(stats.contains(field)) << field;
                expect_recorded(stats[field], line.recorded);
                break;
            case ReadingReply::summary:
                ASSERT_TRUE(summary_map.contains(field)) << field;
                expect_recorded(summary_map[field], line.recorded);
                expect_recorded(merged_map[field], line.recorded);
                break;
            case ReadingReply::rest:
                ASSERT_TRUE(info.contains(field)) << field;
                expect_recorded(info[field], line.recorded);
                break;
        }
    }
}

}  // namespace
}  // namespace quillmont
