/*
 * Checks how repeated failures are thinned out before they reach the log. FailureEpisode decides
 * from the text and the time of a failure whether it is news, and WriteFailureLog keeps an episode
 * for each kind of write, writes the lines and returns whether the owner should be told. An
 * episode lasts from the first failure until the write succeeds or is forgotten. Its state carries
 * over between calls, so a test is one sequence in time.
 */
#include "controller/failure_episode.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_log_capture.hpp"
#include "support/time_zone.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const MonoTime M0 = MonoTime{} + 1h;

// One failure after another: what each owes the log, with the episode's count and times.
TEST(FailureEpisode, IsToldWhenItBeginsChangesAndEveryTenMinutesAndCountsItsRepeats) {
    const WallTime t0 = WallTime{} + 24h * 365 * 50;
    struct Step {
        std::chrono::seconds at;
        const char* text;
        EpisodeNews news;
        std::int64_t count;
        std::chrono::seconds text_since;
    };
    // The count belongs to the text and not to the episode: "timed out" starts again at 1 and has
    // its own text_since of 700s. The next reminder is due ten minutes after that change, at
    // 1300s.
    const Step steps[] = {
        {0s, "access denied", EpisodeNews::began, 1, 0s},
        {5s, "access denied", EpisodeNews::none, 2, 0s},
        {599s, "access denied", EpisodeNews::none, 3, 0s},
        {600s, "access denied", EpisodeNews::reminder, 4, 0s},
        {605s, "access denied", EpisodeNews::none, 5, 0s},
        {700s, "timed out", EpisodeNews::changed, 1, 700s},  // another text is news at once
        {1299s, "timed out", EpisodeNews::none, 2, 700s},
        {1300s, "timed out", EpisodeNews::reminder, 3, 700s},
    };
    FailureEpisode episode;
    EXPECT_FALSE(episode.active());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(episode.fail(step.text, t0 + step.at, M0 + step.at), step.news);
        EXPECT_EQ(episode.count(), step.count);
        EXPECT_EQ(episode.text(), step.text);
        EXPECT_EQ(episode.began_at(), t0);  // whatever the text became
        EXPECT_EQ(episode.text_since(), t0 + step.text_since);
    }
    // end returns true only while an episode is active. The failure after it begins a new one,
    // although its text is the same as the last.
    EXPECT_TRUE(episode.end());
    EXPECT_FALSE(episode.active());
    EXPECT_FALSE(episode.end()) << "an episode ends once";
    EXPECT_EQ(episode.fail("timed out", t0 + 1400s, M0 + 1400s), EpisodeNews::began);
}

// The first text names the write in the recovery line, and the second is the format of the failure
// line. Without a level given, FAN is logged as an error, while PRIORITY asks for a warning.
constexpr WriteFailureKind FAN{"fan command", "fan command failed: %s"};
constexpr WriteFailureKind PRIORITY{"Hashrate Priority", "Hashrate Priority apply warning: %s", LogLevel::Warning,
                                    CATEGORY_WARNING};

class WriteFailureLogTest : public ::testing::Test {
protected:
    // Must stay the first member: members are built in declaration order, and local_time below
    // works out its moment in the zone then in force. The lines print that moment back in the same
    // zone, as 20:17.
    test::ScopedTimeZone zone{"UTC0"};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(test::local_time(2026, 12, 20, 20, 17, 30));
    WriteFailureLog failures{*clock};
    test::ScopedLogCapture log;
};

// A write refused at every poll for eleven minutes: one line when it begins, one with its
// count ten minutes on, and one when it goes through again; the owner is told once.
TEST_F(WriteFailureLogTest, ARefusalAtEveryPollIsOneEpisodeWithItsCount) {
    int told = 0;
    // Poll 0 writes the first line and poll 120, 600 s later, the reminder. That is failure number
    // 121, so "again 120 times" leaves out the first one, while the recovery line counts all 132.
    for (int poll = 0; poll < 132; ++poll) {  // 11 minutes of polls 5 s apart
        if (failures.failed(FAN, "Access denied to 'ascset' command")) ++told;
        clock->advance(5s);
    }
    // The reminder adds a log line, but failed returns false for it, so the owner is not told
    // again.
    EXPECT_EQ(told, 1);
    failures.succeeded(FAN);
    failures.succeeded(FAN);  // a second success has nothing to end
    EXPECT_THAT(log.lines(), ElementsAre("ERROR error fan command failed: Access denied to 'ascset' command",
                                         "ERROR error fan command failed: Access denied to 'ascset' command "
                                         "(again 120 times since 20:17)",
                                         "INFO normal fan command accepted again (failed 132 times since 20:17)"));
    EXPECT_EQ(failures.episode(FAN), nullptr);
}

TEST_F(WriteFailureLogTest, ChangesAreNewsKindsAreKeptApartAndOneFailureEndsInTheSingular) {
    EXPECT_TRUE(failures.failed(FAN, "timed out"));
    EXPECT_TRUE(failures.failed(PRIORITY, "not supported"));  // another write, its own episode
    clock->advance(5s);
    // The changed text is news and restarts the count, so the recovery line says "failed once"
    // although the fan write failed twice.
    EXPECT_TRUE(failures.failed(FAN, "connection refused"));
    EXPECT_FALSE(failures.failed(PRIORITY, "not supported"));
    clock->advance(10min);
    // The third failure of this kind, 605 s after its first, brings the reminder with 2 repeats.
    EXPECT_FALSE(failures.failed(PRIORITY, "not supported"));
    failures.succeeded(FAN);
    // forget drops the episode without a line, unlike succeeded, so the log has no "accepted
    // again" for this kind.
    failures.forget(PRIORITY);
    EXPECT_TRUE(failures.failed(PRIORITY, "not supported")) << "a forgotten episode begins again";
    EXPECT_THAT(log.lines(), ElementsAre("ERROR error fan command failed: timed out",
                                         "WARNING warning Hashrate Priority apply warning: not supported",
                                         "ERROR error fan command failed: connection refused",
                                         "WARNING warning Hashrate Priority apply warning: not supported "
                                         "(again 2 times since 20:17)",
                                         "INFO normal fan command accepted again (failed once since 20:17)",
                                         "WARNING warning Hashrate Priority apply warning: not supported"));
}

// A caller can report each success without first asking whether the write had failed.
TEST_F(WriteFailureLogTest, ASuccessWithoutAFailureWritesNothing) {
    failures.succeeded(FAN);
    EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace quillmont
