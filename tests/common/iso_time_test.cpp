#include "common/iso_time.hpp"

#include <gtest/gtest.h>

#include "support/time_zone.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

TEST(IsoTime, LocalTextWithOffsetUnderEachZone) {
    // 1772719629 is 2026-03-05 14:07:09 UTC.
    const WallTime moment = std::chrono::system_clock::from_time_t(1772719629);
    struct Case {
        const char* zone;
        std::chrono::microseconds fraction;
        const char* plain;
        const char* with_offset;
    };
    const Case cases[] = {
        {"UTC0", 0us, "2026-03-05T14:07:09", "2026-03-05T14:07:09+00:00"},
        {"QMT-01", 250000us, "2026-03-05T15:07:09.250000", "2026-03-05T15:07:09.250000+01:00"},
        {"QMT-05:30", 1us, "2026-03-05T19:37:09.000001", "2026-03-05T19:37:09.000001+05:30"},
        {"QMT+03", 999999us, "2026-03-05T11:07:09.999999", "2026-03-05T11:07:09.999999-03:00"},
        {"QMT+09:45", 0us, "2026-03-05T04:22:09", "2026-03-05T04:22:09-09:45"},
        {"QMT-14", 0us, "2026-03-06T04:07:09", "2026-03-06T04:07:09+14:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(format_iso_local(moment + c.fraction), c.plain);
        EXPECT_EQ(format_iso_local(moment + c.fraction, true), c.with_offset);
    }
}

TEST(IsoTime, UtcTextWithMicrosecondsWhateverTheLocalZone) {
    const test::ScopedTimeZone zone("QMT-05:30");
    const WallTime moment = std::chrono::system_clock::from_time_t(1772719629);
    EXPECT_EQ(format_iso_utc_micro(moment), "2026-03-05T14:07:09+00:00");
    EXPECT_EQ(format_iso_utc_micro(moment + 250000us), "2026-03-05T14:07:09.250000+00:00");
    // Finer parts are cut, never rounded up into the next microsecond or second.
    EXPECT_EQ(format_iso_utc_micro(moment + std::chrono::nanoseconds(1999)), "2026-03-05T14:07:09.000001+00:00");
    EXPECT_EQ(format_iso_utc_micro(moment + std::chrono::nanoseconds(999999999)), "2026-03-05T14:07:09.999999+00:00");
}

TEST(IsoTime, OffsetFollowsDaylightSavingTime) {
    const test::ScopedTimeZone zone("QST-1QDT,M3.5.0/2,M10.5.0/3");
    EXPECT_EQ(local_utc_offset_seconds(std::chrono::system_clock::from_time_t(1772719629)), 3600);
    // 2026-07-01 12:00:00 UTC falls in summer time.
    EXPECT_EQ(local_utc_offset_seconds(std::chrono::system_clock::from_time_t(1782907200)), 7200);
    EXPECT_EQ(format_iso_local(std::chrono::system_clock::from_time_t(1782907200), true), "2026-07-01T14:00:00+02:00");
}

}  // namespace
}  // namespace quillmont
