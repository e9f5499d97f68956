/*
 * Checks that notify on a null notifier returns false yet leaves one debug record, built from the
 * event name and the title; the body text, "height 5", does not appear in it.
 */
#include "notifications/null_notifier.hpp"

#include <gtest/gtest.h>

#include "foundation/logger.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont {
namespace {

TEST(NullNotifier, LogsOneDebugLineAndReportsNothingSent) {
    test::ScopedLogCapture log;
    NullNotifier sink;
    EXPECT_FALSE(sink.notify("found_block", "Block!", "height 5"));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Debug);
    EXPECT_EQ(records[0].category, "debug");
    EXPECT_EQ(records[0].message, "notification skipped (found_block): Block!");
}

}  // namespace
}  // namespace quillmont
