/*
 * Checks the rule that keeps a higher base clock from a miner whose chips are at the emergency
 * temperature. A hold is given readings through note_reading and then asked about a clock:
 * withholds only answers, while hold also logs a warning the first time a write is kept back in a
 * run of hot readings. base_in_force supplies the clock to compare with. What was reported is
 * remembered per write until a cool reading or forget clears it.
 */
#include "controller/hot_clock_hold.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/records.hpp"
#include "controller/clock_control_state.hpp"
#include "foundation/settings.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A reading whose hottest chip is at `tmax`, running the SF0 table of `table_mhz` (none when
// empty).
MinerStats reading_at(double tmax, std::optional<int> table_mhz = 432) {
    // A tmax of 92.0 gives the pair 88.0 and 92.0, so a hold that went by the first value would
    // miss the limit.
    MinerStats stats(tmax - 4.0, tmax);
    if (table_mhz) {
        const std::string mhz = std::to_string(*table_mhz);
        stats.frequency_profile = mhz + " " + mhz + " " + mhz + " " + mhz;
    }
    return stats;
}

const MinerWrite CLOCK_464{MinerWriteKind::base_frequency, 464};
const MinerWrite CLOCK_480{MinerWriteKind::base_frequency, 480};

TEST(HotClockHold, OnlyAClockAboveTheOneInForceIsHeldBackAndOnlyFromTheEmergencyTemperatureOn) {
    struct Case {
        const char* name;
        std::optional<double> tmax;  // the latest reading's; empty: none yet
        int mhz;
        // Empty when no clock is known. At 96.0 even 300 MHz is then held back, as nothing shows
        // that it would be lower.
        std::optional<int> in_force;
        bool held;
    };
    // The default emergency temperature is 92.0 C.
    const Case cases[] = {
        {"no reading yet", std::nullopt, 464, 448, false},
        {"just below the emergency temperature", 91.9, 464, 448, false},
        {"at it", 92.0, 464, 448, true},
        {"above it", 96.0, 449, 448, true},
        {"the clock in force again", 96.0, 448, 448, false},
        {"a lower clock cools", 96.0, 420, 448, false},
        {"nothing known in force may be lower", 96.0, 300, std::nullopt, true},
        {"cool, nothing known in force", 81.0, 464, std::nullopt, false},
    };
    const AppSettings settings;
    for (const Case& c : cases) {
        HotClockHold hold;
        if (c.tmax) hold.note_reading(reading_at(*c.tmax), settings);
        EXPECT_EQ(hold.withholds(c.mhz, c.in_force, settings), c.held) << c.name;
    }
}

TEST(HotClockHold, TheEmergencyTemperatureIsTheOneOfTheSettingsAskedWith) {
    HotClockHold hold;
    // The reading is noted under the default limit of 92.0 and judged only when asked: 90.0 is
    // below 92.0 but reaches the lowered 90.0.
    hold.note_reading(reading_at(90.0), AppSettings{});
    AppSettings lower;
    lower.emergency_temperature = 90.0;
    EXPECT_FALSE(hold.withholds(464, 448, AppSettings{}));
    EXPECT_TRUE(hold.withholds(464, 448, lower));
}

TEST(HotClockHold, TheClockInForceIsTheAppliedOneElseTheLatestTable) {
    struct Case {
        const char* name;
        std::optional<int> applied;
        std::optional<int> table;  // of the latest reading
        bool reading;
        std::optional<int> in_force;
    };
    const Case cases[] = {
        {"the applied clock first", 440, 420, true, 440},
        {"the table without one", std::nullopt, 420, true, 420},
        {"a reading without a table", std::nullopt, std::nullopt, true, std::nullopt},
        {"no reading", std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        HotClockHold hold;
        if (c.reading) hold.note_reading(reading_at(96.0, c.table), AppSettings{});
        ClockControlState state;
        // The applied base wins when both are there: 440 beside a table of 420 gives 440.
        state.applied_frequency_base_mhz = c.applied;
        EXPECT_EQ(hold.base_in_force(state), c.in_force) << c.name;
    }
}

TEST(HotClockHold, AHeldClockIsReportedOncePerRunOfHotReadings) {
    test::ScopedLogCapture log;
    const AppSettings settings;
    HotClockHold hold;
    hold.note_reading(reading_at(96.0, 448), settings);
    // Each call in the hot run answers true, since the write has to be kept back every time; only
    // the warning is limited.
    EXPECT_TRUE(hold.hold(CLOCK_464, 448, settings, "frequency override"));
    // The same write under another name adds no line: reports go by the write, not by who asks.
    EXPECT_TRUE(hold.hold(CLOCK_464, 448, settings, "PSU guard"));
    // 95.0 is still above 92.0, so this reading continues the run and 464 is not reported again.
    hold.note_reading(reading_at(95.0, 448), settings);
    EXPECT_TRUE(hold.hold(CLOCK_464, 448, settings, "frequency override"));
    // Another clock held in the same run has a line of its own.
    EXPECT_TRUE(hold.hold(CLOCK_480, 448, settings, "frequency override"));
    EXPECT_THAT(log.messages(),
                ElementsAre("frequency override did not send 464 MHz: the chips are at the emergency temperature",
                            "frequency override did not send 480 MHz: the chips are at the emergency temperature"));
    EXPECT_EQ(log.records().front().level, LogLevel::Warning);
    EXPECT_EQ(log.records().front().category, "warning");

    // A cool reading ends the run: nothing is held, and the next hot run reports again.
    hold.note_reading(reading_at(91.0, 448), settings);
    EXPECT_FALSE(hold.hold(CLOCK_464, 448, settings, "frequency override"));
    hold.note_reading(reading_at(93.0, 448), settings);
    EXPECT_TRUE(hold.hold(CLOCK_464, 448, settings, "frequency override"));
    EXPECT_EQ(log.messages().size(), 3u);
}

TEST(HotClockHold, AWriteTheUserAsksForAgainIsReportedAgain) {
    test::ScopedLogCapture log;
    const AppSettings settings;
    HotClockHold hold;
    hold.note_reading(reading_at(96.0, 448), settings);
    hold.hold(CLOCK_464, 448, settings, "frequency override");
    hold.hold(CLOCK_480, 448, settings, "frequency override");
    // Only 464 is forgotten. Its next hold logs again while 480 stays silent, so the three lines
    // are for 464, 480 and 464.
    hold.forget({CLOCK_464});
    hold.hold(CLOCK_464, 448, settings, "frequency override");
    hold.hold(CLOCK_480, 448, settings, "frequency override");
    EXPECT_EQ(log.messages().size(), 3u);
}

}  // namespace
}  // namespace quillmont
