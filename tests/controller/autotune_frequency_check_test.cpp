/*
 * Checks how autotune decides whether the miner still runs the clock of the point being tested, by
 * comparing the SF0 table of a reading with the one it has locked. The runtime record carries the
 * state from call to call: a first table near the requested clock is locked, and later ones must
 * equal it as text. The outcome tells whether the reading may be trusted, whether the status is to
 * be published and whether there is a log line. The record is reset for a point before its first
 * check, which the fixture does for 432 MHz.
 */
#include "controller/autotune_frequency_check.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/records.hpp"

namespace quillmont {
namespace {

MinerStats reading_with(std::optional<std::string> table, std::optional<double> live = 432.0) {
    MinerStats stats(70.0, 75.0);
    stats.frequency_profile = std::move(table);
    stats.frequency_mhz = live;
    return stats;
}

class FrequencyCheck : public ::testing::Test {
protected:
    void SetUp() override { reset_autotune_frequency_status(runtime, point); }
    FrequencyCheckOutcome verify(std::optional<std::string> table, const char* phase = AUTOTUNE_CHECK_SETTLE,
                                 std::optional<double> live = 432.0) {
        return verify_autotune_frequency(runtime, reading_with(std::move(table), live), point, phase);
    }

    AutoTunePoint point{432, 80.0};
    AutoTuneRuntime runtime;
};

TEST_F(FrequencyCheck, ResetClearsTheLockTheCountAndWhatWasSeen) {
    runtime.expected_frequency_profile = "436 436 436 436";
    runtime.observed_frequency_profile = "436 436 436 436";
    runtime.live_frequency_mhz = 436.0;
    runtime.frequency_verified = true;
    runtime.frequency_mismatch_count = 3;
    reset_autotune_frequency_status(runtime, {440, 83.0});
    // Comparing the whole record shows that the old lock, the observed table and the count are
    // back at their defaults and that the new point's 440 MHz is set.
    AutoTuneRuntime expected;
    expected.requested_base_mhz = 440;
    expected.frequency_status = "Waiting for matching SF0";
    EXPECT_EQ(runtime, expected);
}

TEST_F(FrequencyCheck, AMatchingTableIsLockedAndLogged) {
    const FrequencyCheckOutcome outcome = verify("432 432 432 432", AUTOTUNE_CHECK_APPLY, 431.5);
    EXPECT_TRUE(outcome.trusted);
    EXPECT_TRUE(outcome.publish);
    ASSERT_TRUE(outcome.log);
    EXPECT_EQ(*outcome.log, (AutoTuneLogLine{LogLevel::Info, "debug",
                                             "autotune locked frequency profile: requested 432 MHz, "
                                             "SF0 432 432 432 432, live 431.50 MHz"}));
    EXPECT_EQ(runtime.expected_frequency_profile, "432 432 432 432");
    EXPECT_EQ(runtime.observed_frequency_profile, "432 432 432 432");
    EXPECT_EQ(runtime.live_frequency_mhz, 431.5);
    EXPECT_EQ(runtime.requested_base_mhz, 432);
    EXPECT_TRUE(runtime.frequency_verified);
    EXPECT_EQ(runtime.frequency_status, "Holding SF0 432 432 432 432");
    EXPECT_EQ(runtime.frequency_mismatch_count, 0);
}

// The first number is cut to a whole megahertz before it is compared: 430.9 becomes 430, which is
// 2 away and locks, while 429.5 becomes 429, 3 away, and does not. Commas and leading blanks are
// accepted. A first entry that is not a number cannot be compared, and such a table locks.
TEST_F(FrequencyCheck, TheFirstEntryMatchesWithinTwoMegahertzCutTowardZero) {
    struct Case {
        const char* table;
        bool locks;
    };
    for (const Case& c :
         {Case{"434 434 434 434", true}, Case{"430 430 430 430", true}, Case{"435 435 435 435", false},
          Case{"429 432 432 432", false}, Case{"430.9 432 432 432", true}, Case{"429.5 432 432 432", false},
          Case{"432,438,459,480", true}, Case{"  432 , 438", true}, Case{"auto 1 2 3", true}}) {
        SCOPED_TRACE(c.table);
        reset_autotune_frequency_status(runtime, point);
        const FrequencyCheckOutcome outcome = verify(c.table);
        EXPECT_TRUE(outcome.trusted);
        EXPECT_EQ(runtime.expected_frequency_profile.has_value(), c.locks);
        EXPECT_EQ(runtime.frequency_verified, c.locks);
        EXPECT_EQ(runtime.frequency_status,
                  c.locks ? "Holding SF0 " + std::string(c.table) : std::string("Waiting for 432 MHz SF0"));
    }
}

TEST_F(FrequencyCheck, WaitingBeforeSamplingIsTrustedAndPublishedOnlyWhenTheTextChanges) {
    // Publishing here depends on the status text alone. The reset left "Waiting for matching SF0",
    // so the first check changes it; the second finds the same text and stays quiet although the
    // table went from 420 to 421, which is still recorded.
    FrequencyCheckOutcome outcome = verify("420 438 459 480", AUTOTUNE_CHECK_APPLY);
    EXPECT_EQ(outcome, (FrequencyCheckOutcome{true, true, std::nullopt}));
    EXPECT_EQ(runtime.frequency_status, "Waiting for 432 MHz SF0");
    EXPECT_FALSE(runtime.frequency_verified);
    outcome = verify("421 438 459 480", AUTOTUNE_CHECK_SETTLE, 421.0);
    EXPECT_EQ(outcome, (FrequencyCheckOutcome{true, false, std::nullopt}));
    EXPECT_EQ(runtime.observed_frequency_profile, "421 438 459 480");
    EXPECT_EQ(runtime.live_frequency_mhz, 421.0);
    EXPECT_EQ(runtime.frequency_mismatch_count, 0);
}

TEST_F(FrequencyCheck, NeverMatchedAtSamplingCountsAndAlwaysPublishes) {
    for (int i = 1; i <= 2; ++i) {
        // A table that is merely waited for while applying or settling is a mismatch once sampling
        // begins, since samples would be credited to a clock the miner does not run. The live
        // clock is missing here and shows as --.
        const FrequencyCheckOutcome outcome = verify("420 438 459 480", AUTOTUNE_CHECK_SAMPLE, std::nullopt);
        EXPECT_FALSE(outcome.trusted);
        EXPECT_TRUE(outcome.publish) << "the same text is published again";
        ASSERT_TRUE(outcome.log);
        EXPECT_EQ(*outcome.log, (AutoTuneLogLine{LogLevel::Warning, "warning",
                                                 "autotune frequency did not reach requested base before sampling: "
                                                 "requested 432 MHz, observed SF0 420 438 459 480, live -- MHz"}));
        EXPECT_EQ(runtime.frequency_status, "SF0 never matched 432 MHz");
        EXPECT_EQ(runtime.frequency_mismatch_count, i);
    }
}

TEST_F(FrequencyCheck, ALockedTableMustBeHeldExactly) {
    verify("432 432 432 432");
    FrequencyCheckOutcome outcome = verify("432 432 432 432");
    EXPECT_EQ(outcome, (FrequencyCheckOutcome{true, false, std::nullopt})) << "holding again publishes nothing";

    // The fourth entry alone differs, and the first is still within 2 MHz; after the lock that
    // tolerance no longer applies. The lock is kept on a mismatch, so later readings are still
    // judged against it.
    outcome = verify("432 432 432 436");
    EXPECT_FALSE(outcome.trusted);
    EXPECT_TRUE(outcome.publish);
    ASSERT_TRUE(outcome.log);
    EXPECT_EQ(*outcome.log, (AutoTuneLogLine{LogLevel::Warning, "warning",
                                             "autotune frequency mismatch: requested 432 MHz, expected SF0 "
                                             "432 432 432 432, observed SF0 432 432 432 436, live 432.00 MHz"}));
    EXPECT_EQ(runtime.frequency_status, "SF0 changed during settle");
    EXPECT_EQ(runtime.frequency_mismatch_count, 1);
    EXPECT_FALSE(runtime.frequency_verified);
    EXPECT_EQ(runtime.expected_frequency_profile, "432 432 432 432") << "the lock stays";

    // Blanks count: two after the first entry is another text.
    outcome = verify("432  432 432 432", AUTOTUNE_CHECK_SAMPLE);
    EXPECT_FALSE(outcome.trusted);
    EXPECT_TRUE(outcome.publish);
    EXPECT_EQ(runtime.frequency_status, "SF0 changed during sample");
    EXPECT_EQ(runtime.frequency_mismatch_count, 2);

    // Returning to the locked table restores trust and changes the status text, hence the publish,
    // but the count of 2 stays as a record of what happened during the point.
    outcome = verify("432 432 432 432", AUTOTUNE_CHECK_SAMPLE);
    EXPECT_TRUE(outcome.trusted);
    EXPECT_TRUE(outcome.publish);
    EXPECT_EQ(runtime.frequency_status, "Holding SF0 432 432 432 432");
    EXPECT_EQ(runtime.frequency_mismatch_count, 2);
}

TEST_F(FrequencyCheck, AReadingWithoutSf0NeitherConfirmsNorBreaksTheLock) {
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        reset_autotune_frequency_status(runtime, point);
        EXPECT_EQ(verify(none, AUTOTUNE_CHECK_SAMPLE), (FrequencyCheckOutcome{true, true, std::nullopt}))
            << "nothing locked, and still no mismatch at sampling";
        EXPECT_EQ(runtime.frequency_status, "SF0 unavailable");
        EXPECT_EQ(runtime.frequency_mismatch_count, 0);

        verify("432 432 432 432");
        // The first missing table changes the text and is published, the second is not. The
        // reading stays trusted, yet frequency_verified drops, because nothing was confirmed.
        EXPECT_EQ(verify(none), (FrequencyCheckOutcome{true, true, std::nullopt}));
        EXPECT_EQ(verify(none), (FrequencyCheckOutcome{true, false, std::nullopt}));
        EXPECT_EQ(runtime.frequency_status, "SF0 unavailable");
        EXPECT_FALSE(runtime.frequency_verified);
        EXPECT_FALSE(runtime.observed_frequency_profile);
        EXPECT_EQ(runtime.expected_frequency_profile, "432 432 432 432");

        // The lock from before the gap still matches, so verification returns without a second
        // lock line for the log.
        EXPECT_EQ(verify("432 432 432 432"), (FrequencyCheckOutcome{true, true, std::nullopt}));
        EXPECT_EQ(runtime.frequency_status, "Holding SF0 432 432 432 432");
        EXPECT_TRUE(runtime.frequency_verified);
    }
}

// The logger makes every message one line; the check keeps the miner's table as sent.
TEST_F(FrequencyCheck, TheMinersTableGoesIntoTheLogLineAndTheRecordAsSent) {
    const FrequencyCheckOutcome outcome = verify("432 432\n432 432");
    ASSERT_TRUE(outcome.log);
    EXPECT_NE(outcome.log->message.find("SF0 432 432\n432 432,"), std::string::npos) << outcome.log->message;
    EXPECT_EQ(runtime.expected_frequency_profile, "432 432\n432 432");
}

}  // namespace
}  // namespace quillmont
