/*
 * Checks how a JSON log record becomes a line of text, a colour tag and a creation time, and how
 * old lines leave the log. The first half feeds records with absent or odd fields, which must
 * yield a default instead of failing. The second half covers trimming: log_retention_seconds reads
 * the age limit from a label, log_trim_due decides when to trim, and drop_old_log_lines removes
 * entries and returns the number of text lines they took.
 */
#include "desktop/shell/log_line.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/window_constants.hpp"

namespace quillmont::desktop {
namespace {

TEST(LogLine, TimestampLevelPaddedToSevenAndMessage) {
    struct Case {
        Json record;
        const char* line;
    };
    const Case cases[] = {
        {{{"timestamp", "14:03:22"}, {"level", "INFO"}, {"message", "application started"}},
         "[14:03:22] INFO    application started\n"},
        {{{"timestamp", "09:15:02"}, {"level", "DEBUG"}, {"message", "settings saved"}, {"category", "debug"}},
         "[09:15:02] DEBUG   settings saved\n"},
        {{{"timestamp", "09:15:02"}, {"level", "WARNING"}, {"message", "LED refused"}},
         "[09:15:02] WARNING LED refused\n"},
        {{{"timestamp", "09:15:02"}, {"level", "CRITICAL"}, {"message", "too hot"}},
         "[09:15:02] CRITICAL too hot\n"},  // longer than seven: whole, one blank
        {{{"timestamp", "09:15:02"}, {"level", "ÉCHEC"}, {"message", "x"}},
         "[09:15:02] ÉCHEC   x\n"},  // padded by characters, not bytes
        {{{"timestamp", "09:15:02"}, {"level", "ERROR"}, {"message", "fan failed:\ntimed out"}},
         "[09:15:02] ERROR   fan failed:\ntimed out\n"},
        {{{"message", 42}}, "[]         42\n"},
    };
    // In the last case the missing timestamp leaves empty brackets and the missing level is seven
    // blanks. With the separating blank on either side that makes nine before 42, a number printed
    // as text.
    for (const Case& c : cases) EXPECT_EQ(log_line(c.record), c.line) << c.record.dump();
}

TEST(LogLine, EveryCategoryBecomesOneOfTheFiveTags) {
    struct Case {
        Json category;
        const char* tag;
    };
    const Case cases[] = {
        {"normal", "normal"},  {"command", "command"}, {"warning", "warning"}, {"error", "error"},
        {"debug", "debug"},    {"DEBUG", "debug"},     {"Warning", "warning"}, {"critical", "error"},
        {"CRITICAL", "error"}, {"CriTical", "error"},  {"info", "normal"},     {"Info", "normal"},
        {"trace", "normal"},   {"", "normal"},         {nullptr, "normal"},    {7, "normal"},
    };
    // Matching ignores case, critical shares the error tag, and an unknown name or a value that is
    // not a string ends as normal.
    for (const Case& c : cases) EXPECT_EQ(log_category({{"category", c.category}}), c.tag) << c.category.dump();
    EXPECT_EQ(log_category(Json::object()), "normal");
}

TEST(LogLine, CreatedFallsBackToNowWhenAbsentZeroOrNoNumber) {
    EXPECT_EQ(log_created({{"created", 1700000000.25}}, 5.0), 1700000000.25);
    EXPECT_EQ(log_created({{"created", 1700000000}}, 5.0), 1700000000.0);
    // Zero counts as absent, and a number held in a string is not parsed.
    for (const Json& record : {Json::object(), Json{{"created", nullptr}}, Json{{"created", 0}}, Json{{"created", 0.0}},
                               Json{{"created", "1700000000"}}})
        EXPECT_EQ(log_created(record, 5.0), 5.0) << record.dump();
}

TEST(LogLine, RetentionIsTheLabelsMinutesButAtLeastAMinute) {
    EXPECT_EQ(log_retention_seconds("120 min"), 7200.0);
    EXPECT_EQ(log_retention_seconds("15 min"), 900.0);
    EXPECT_EQ(log_retention_seconds("1 min"), 60.0);
    EXPECT_EQ(log_retention_seconds("0 min"), 60.0);
    EXPECT_EQ(log_retention_seconds("-5 min"), 60.0);
    // Minutes too large for a signed 64-bit integer stop at its maximum before the multiplication
    // by 60, so a huge label means a very long retention and not an exception.
    EXPECT_EQ(log_retention_seconds("99999999999999999999999 min"), 9223372036854775807.0 * 60.0);
    EXPECT_THROW(log_retention_seconds("forever"), std::invalid_argument);
}

TEST(LogLine, ATrimIsDueBeyond1800RecordsOrTenSecondsAfterTheLast) {
    // The arguments are the record count, the time now and the time of the last trim. The count
    // must exceed 1800, while exactly ten seconds is already enough: 110.0 - 100.0 is due, 109.999
    // is not.
    EXPECT_FALSE(log_trim_due(1800, 103.0, 100.0));
    EXPECT_TRUE(log_trim_due(1801, 103.0, 100.0));
    EXPECT_FALSE(log_trim_due(5, 109.999, 100.0));
    EXPECT_TRUE(log_trim_due(5, 110.0, 100.0));
    EXPECT_TRUE(log_trim_due(0, 3600.0, 0.0));  // the first batch after start
}

LogLineTimes times_of(std::vector<LogLineTime> entries) { return {entries.begin(), entries.end()}; }

TEST(LogLine, DroppingCountsTheLinesOfEveryRecordDropped) {
    // Beyond the count limit: the oldest go, however young.
    LogLineTimes full;
    // Every entry has the same time as the newest, so age removes none and only the count limit
    // acts. The return value counts lines, not records: 2 + 1 + 1 + 2 + 1 = 7.
    for (std::size_t i = 0; i < GUI_LOG_MAX_LINES + 5; ++i) full.push_back({1000.0, i % 3 == 0 ? 2u : 1u});
    // Records 0 and 3 of the five dropped took two lines each.
    EXPECT_EQ(drop_old_log_lines(full, 1000.0, 60.0), 7u);
    EXPECT_EQ(full.size(), GUI_LOG_MAX_LINES);

    // Below it: those created before newest - retention, only from the front.
    LogLineTimes aged = times_of({{100.0, 1}, {139.0, 3}, {140.0, 1}, {120.0, 2}, {200.0, 1}});
    // The cutoff is 200 - 60 = 140. The entries at 100 and 139 go with 1 + 3 lines, and the one at
    // exactly 140 is kept and ends the scan.
    EXPECT_EQ(drop_old_log_lines(aged, 200.0, 60.0), 4u);
    ASSERT_EQ(aged.size(), 3u);
    EXPECT_EQ(aged.front().created, 140.0);  // the older one behind it stays: the list is a FIFO

    LogLineTimes fresh = times_of({{150.0, 1}, {200.0, 1}});
    EXPECT_EQ(drop_old_log_lines(fresh, 200.0, 60.0), 0u);
    EXPECT_EQ(fresh.size(), 2u);
    LogLineTimes none;
    EXPECT_EQ(drop_old_log_lines(none, 200.0, 60.0), 0u);
}

}  // namespace
}  // namespace quillmont::desktop
