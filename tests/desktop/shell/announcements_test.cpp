/*
 * Checks which shown texts are passed on as announcements, and how they are joined. Announcements
 * remembers earlier states, so its connection, watchdog and settings_line calls answer with a text
 * for news and nullopt for silence. AnnouncementQueue gathers the texts of one pass and hands them
 * out as one. of_miner and answer_text are tested on single inputs: the first puts a miner's name
 * in front, the second picks the console records worth telling.
 */
#include "desktop/shell/announcements.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace quillmont::desktop {
namespace {

// One call's input and the answer expected. nullopt means that nothing is told, which is not the
// same as an empty text.
struct Step {
    std::string shown;
    std::optional<std::string> told;
};

TEST(Announcements, AConnectionStateIsToldOnceWhenItChangesWithTheAddressInUse) {
    Announcements announcements;
    // The rows run in order on one object. The address is added to "Connecting" and "Connected"
    // only: "Offline" stays bare although an address is given, and "Connected" with an empty
    // address gets no "to". The first state is told even though nothing came before it.
    const std::vector<std::pair<std::string, Step>> steps{
        {"", {"Disconnected", "Disconnected"}},
        {"127.0.0.1:4028", {"Connecting", "Connecting to 127.0.0.1:4028"}},
        {"127.0.0.1:4028", {"Connected", "Connected to 127.0.0.1:4028"}},
        {"127.0.0.1:4028", {"Connected", std::nullopt}},
        {"127.0.0.1:4028", {"Offline", "Offline"}},
        {"127.0.0.1:4028", {"Connected", "Connected to 127.0.0.1:4028"}},
        {"", {"Fleet Connecting", "Fleet Connecting"}},
        {"", {"Connected", "Connected"}},
    };
    for (const auto& [address, step] : steps) {
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(announcements.connection(step.shown, address), step.told);
    }
}

TEST(Announcements, AWatchdogDangerIsToldWhenItBeginsChangesAndEnds) {
    Announcements announcements;
    // The words before the colon decide, not the figures behind them: Emergency at 91.0 is told,
    // at 92.0 it is silent, and the change to Critical is told. Calm states are told only as the
    // end of a danger, so the same Nominal text is silent in the first row and told after
    // Critical. "Offline watch" counts as calm, "Offline guard" as a danger.
    const std::vector<Step> steps{
        {"Nominal: Safety watchdog nominal", std::nullopt},
        {"Elevated: risk 75", std::nullopt},
        {"Emergency: TMax 91.0 C reached emergency threshold",
         "Watchdog Emergency: TMax 91.0 C reached emergency threshold"},
        {"Emergency: TMax 92.0 C reached emergency threshold", std::nullopt},
        {"Critical: TMax 96.0 C reached critical threshold",
         "Watchdog Critical: TMax 96.0 C reached critical threshold"},
        {"Nominal: Safety watchdog nominal", "Watchdog Nominal: Safety watchdog nominal"},
        {"Offline watch: timed out | missed 1, fails 0", std::nullopt},
        {"Offline guard: timed out | missed 3, fails 0", "Watchdog Offline guard: timed out | missed 3, fails 0"},
        {"Offline guard: timed out | missed 4, fails 0", std::nullopt},
        {"Disabled: Safety watchdog disabled", "Watchdog Disabled: Safety watchdog disabled"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(announcements.watchdog(step.shown), step.told);
    }
}

TEST(Announcements, TheSettingsLineIsToldWhenANewOneShowsAndNotWhenItGoes) {
    Announcements announcements;
    // The empty line is silent but still remembered, which is why the "No space left" text is told
    // a second time after it.
    const std::vector<Step> steps{
        {"", std::nullopt},
        {"Settings not saved: port: must be between 1 and 65535",
         "Settings not saved: port: must be between 1 and 65535"},
        {"Settings not saved: port: must be between 1 and 65535", std::nullopt},
        {"Settings not saved: No space left on device", "Settings not saved: No space left on device"},
        {"", std::nullopt},
        {"Settings not saved: No space left on device", "Settings not saved: No space left on device"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(announcements.settings_line(step.shown), step.told);
    }
}

TEST(AnnouncementQueue, WhatIsToldInOnePassIsReadAsOneTextInItsOrder) {
    AnnouncementQueue queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.take(), "");
    queue.add("Connected to 127.0.0.1:4028", "connection");
    queue.add("Watchdog Critical: TMax 95.0 C reached critical threshold", "watchdog");
    // An empty text must add nothing, or the joined text would hold a stray separator.
    queue.add("");
    queue.add("pool passwords saved to encrypted local store.");
    EXPECT_FALSE(queue.empty());
    // Texts are parted by a full stop and a space, which the first two did not bring along. The
    // last one ends in its own full stop, and that is not doubled.
    EXPECT_EQ(queue.take(),
              "Connected to 127.0.0.1:4028. Watchdog Critical: TMax 95.0 C reached critical threshold. "
              "pool passwords saved to encrypted local store.");
    // Taken, it is gone: the next pass starts empty.
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.take(), "");
}

TEST(AnnouncementQueue, AStateToldTwiceInOnePassIsToldAsItEndsAndUnkeyedTextsAllStay) {
    AnnouncementQueue queue;
    queue.add("Connecting to 127.0.0.1:4028", "connection");
    queue.add("loaded pool 1 into edit form");
    queue.add("loaded pool 1 into edit form");
    queue.add("Connected to 127.0.0.1:4028", "connection");
    queue.add("Is it?", "other");
    // The second text under "connection" replaces the first and takes the later place, behind the
    // pool texts. Texts without a key are never merged, so the repeated pool line is read twice.
    EXPECT_EQ(queue.take(),
              "loaded pool 1 into edit form. loaded pool 1 into edit form. Connected to 127.0.0.1:4028. Is it?");
}

TEST(Announcements, AFleetMinersTextNamesTheMiner) {
    EXPECT_EQ(of_miner("rig-two", "Watchdog Critical: TMax 95.0 C reached critical threshold"),
              "rig-two: Watchdog Critical: TMax 95.0 C reached critical threshold");
    // Without a name there must be no leading ": ".
    EXPECT_EQ(of_miner("", "Connected"), "Connected");
}

TEST(Announcements, AConsoleRecordIsAnAnswerOnlyWhenItReportsOnAnActAndIsNoDebuggingDetail) {
    // A record counts only if act is a number above zero: a missing act, 0 and the text "7" all
    // give nullopt. The debug category and an empty message are silent even with a valid act, and
    // a value that is not an object is answered with nullopt instead of an exception.
    const struct {
        Json record;
        std::optional<std::string> told;
    } cases[] = {
        {{{"message", "pool passwords saved to encrypted local store"}, {"category", "normal"}, {"act", 7u}},
         "pool passwords saved to encrypted local store"},
        {{{"message", "miner IP is required"}, {"category", "error"}, {"act", 8u}}, "miner IP is required"},
        {{{"message", "miner connected"}, {"category", "normal"}}, std::nullopt},
        {{{"message", "process memory 12.0 MB"}, {"category", "debug"}, {"act", 9u}}, std::nullopt},
        {{{"message", ""}, {"category", "normal"}, {"act", 9u}}, std::nullopt},
        {{{"message", "x"}, {"act", 0u}}, std::nullopt},
        {{{"message", "x"}, {"act", "7"}}, std::nullopt},
        {Json("not a record"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.dump());
        EXPECT_EQ(answer_text(c.record), c.told);
    }
}

}  // namespace
}  // namespace quillmont::desktop
