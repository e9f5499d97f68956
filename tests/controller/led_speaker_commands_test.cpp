/*
 * Checks how LedSpeakerCommands turns settings, colour and effect names and event names into calls
 * on a miner client, and what it logs and returns. The commands read their settings from a shared
 * slot, so replacing the record there changes the next command. A fake client records each call
 * and answers with queued replies or exceptions, and accepts when none is queued. The manual
 * commands look at the settings first and may stop with a log line and no call at all.
 */
#include "controller/led_speaker_commands.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "common/clock.hpp"
#include "controller/settings_slot.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::shared_ptr<const AppSettings> settings_with(const std::function<void(AppSettings&)>& change = {}) {
    AppSettings settings;
    // A fixed brightness keeps these cases free of the local hour.
    settings.led_auto_brightness_enabled = false;
    settings.led_brightness = 75;
    // An empty std::function throws when called, so the default argument has to be skipped.
    if (change) change(settings);
    return std::make_shared<const AppSettings>(std::move(settings));
}

// The parts of a log record that the tests compare. The defaulted equality lets gmock match whole
// lines, so a wrong level or category fails as a wrong text does.
struct LogLine {
    LogLevel level;
    std::string category;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// The slot and the clock come before the commands, which are built from them. The suites below are
// aliases of this one class, so each test starts with the 75% record of settings_with(), no calls
// and an empty queue of replies.
class LedSpeakerFixture : public ::testing::Test {
protected:
    void use(std::shared_ptr<const AppSettings> settings) { slot->replace(std::move(settings)); }
    std::vector<LogLine> lines() const {
        std::vector<LogLine> out;
        // A record without a category compares as an empty one.
        for (const LogRecord& r : log.records()) out.push_back({r.level, r.category.value_or(""), r.message});
        return out;
    }
    // Returns a copy of the arguments, which stays valid when the calls are cleared afterwards.
    Json led_args(std::size_t i = 0) const { return client.calls_named("set_led").at(i).args; }

    std::shared_ptr<SettingsSlot> slot = std::make_shared<SettingsSlot>(settings_with());
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    LedSpeakerCommands commands{slot, clock};
    test::FakeMinerClient client;
    test::ScopedLogCapture log;
};

// ---- LED command ---------------------------------------------------------------------------

using LedCommand = LedSpeakerFixture;

TEST_F(LedCommand, NamesAndColoursBecomeTheSixValues) {
    // Differs from the fallback colour 0, 90, 255, so that each case shows where its colour came
    // from.
    use(settings_with([](AppSettings& s) { s.led_custom_hex = "#112233"; }));
    struct Case {
        const char* color;
        const char* effect;
        std::optional<std::string> custom_hex;
        Json expected;  // effect, brightness, colour temperature, red, green, blue
    };
    // Names are matched without regard to case or surrounding spaces, and the hex works with or
    // without its hash. An unknown effect is sent as 1, the value of Solid, and an unknown colour
    // as that of Blue. A malformed hex also gives Blue and does not go on to the settings' colour;
    // only an empty or absent one does. The brightness is 75 throughout, because none is given.
    const std::vector<Case> cases = {
        {"Blue", "Solid", std::nullopt, {1, 75, 100, 0, 90, 255}},
        {"  custom ", "breathe", "00ff00", {3, 75, 100, 0, 255, 0}},
        {"Custom", "Solid", "#12345", {1, 75, 100, 0, 90, 255}},  // five digits: the fallback colour
        {"Custom", "Solid", "", {1, 75, 100, 0x11, 0x22, 0x33}},  // empty: the settings' colour
        {"Custom", "Solid", std::nullopt, {1, 75, 100, 0x11, 0x22, 0x33}},
        {"Chartreuse", "Sparkle", std::nullopt, {1, 75, 100, 0, 90, 255}},
        {"red", "oFF", std::nullopt, {0, 75, 100, 255, 0, 40}},
        {"Lime", "Loop", std::nullopt, {4, 75, 100, 120, 255, 0}},
    };
    for (const Case& c : cases) {
        // Keeps this case's call at index 0, where led_args() looks.
        client.clear_calls();
        EXPECT_TRUE(commands.send_led_command(client, c.color, c.effect, std::nullopt, c.custom_hex)) << c.color;
        const Json args = led_args();
        EXPECT_EQ((Json{args["effect"], args["brightness"], args["color_temperature"], args["red"], args["green"],
                        args["blue"]}),
                  c.expected)
            << c.color << " " << c.effect;
    }
}

TEST_F(LedCommand, BrightnessIsClampedAndAnAbsentOneComesFromTheSettingsInForce) {
    // A given 0 is a real brightness and is sent as it is; only nullopt means absent.
    const std::vector<std::pair<std::optional<int>, int>> cases = {{150, 100}, {-5, 0},  {0, 0},
                                                                   {100, 100}, {42, 42}, {std::nullopt, 75}};
    for (const auto& [given, sent] : cases) {
        client.clear_calls();
        commands.send_led_command(client, "Blue", "Solid", given);
        EXPECT_EQ(led_args()["brightness"], sent);
    }
    // The commands object already exists here, so the 20 shows that the settings are read at each
    // send and not kept from construction.
    use(settings_with([](AppSettings& s) { s.led_brightness = 20; }));
    commands.send_led_command(client, "Blue", "Solid");
    EXPECT_EQ(client.calls_named("set_led").back().args["brightness"], 20);
}

TEST(LedBrightness, BoundedDropsTheFractionThenClamps) {
    EXPECT_EQ(LedSpeakerCommands::bounded_led_brightness(150), 100);
    EXPECT_EQ(LedSpeakerCommands::bounded_led_brightness(-5), 0);
    // Cut off, not rounded: 42.9 gives 42.
    EXPECT_EQ(LedSpeakerCommands::bounded_led_brightness(42.9), 42);
    EXPECT_EQ(LedSpeakerCommands::bounded_led_brightness(-0.5), 0);
    EXPECT_EQ(LedSpeakerCommands::bounded_led_brightness(100.9), 100);
}

// Each queued reply or exception is used up by the next send, so the four sends give the four
// lines in this order. The first has nothing queued and is accepted.
TEST_F(LedCommand, EachOutcomeHasItsLogLineAndResult) {
    EXPECT_TRUE(commands.send_led_command(client, "Blue", "Solid"));
    // Refused by the miner: the log line carries the message of the reply, not its raw status.
    client.write("set_led").push({false, "LED busy", "STATUS=E"});
    EXPECT_FALSE(commands.send_led_command(client, "Red", "Flash", 10));
    client.write("set_led").push_throw(VuzizoConnectionError("miner unreachable"));
    EXPECT_FALSE(commands.send_led_command(client, "Red", "Flash"));
    // An argument the client refuses is handled like a lost connection: caught, logged and
    // returned as false.
    client.write("set_led").push_throw(std::invalid_argument("brightness out of range"));
    EXPECT_FALSE(commands.send_led_command(client, "Red", "Flash"));
    EXPECT_THAT(lines(),
                ElementsAre(LogLine{LogLevel::Info, "command", "set LED Solid Blue at 75%"},
                            LogLine{LogLevel::Warning, "warning", "LED command rejected: LED busy"},
                            LogLine{LogLevel::Warning, "warning", "LED command failed: miner unreachable"},
                            LogLine{LogLevel::Warning, "warning", "LED command failed: brightness out of range"}));
}

// The catch must stay narrow. A std::runtime_error passes through to the caller, where the
// connection error and std::invalid_argument end as a log line and false.
TEST_F(LedCommand, AnyOtherFailureIsNotTheSendersToSwallow) {
    client.write("set_led").push_throw(std::runtime_error("a fault of our own"));
    EXPECT_THROW(commands.send_led_command(client, "Blue", "Solid"), std::runtime_error);
}

TEST_F(LedCommand, RestoreSendsTheStateOfTheRecordItIsGiven) {
    const auto configured = settings_with([](AppSettings& s) {
        s.led_color = "Custom";
        s.led_effect = "Breathe";
        s.led_custom_hex = "#A0B0C0";
        s.led_brightness = 33;
    });
    // The slot still holds 75%, so the 33 sent can only come from the record passed in.
    EXPECT_TRUE(commands.restore_configured_led(client, *configured));
    EXPECT_EQ(led_args(), (Json{{"effect", 3},
                                {"brightness", 33},
                                {"color_temperature", 100},
                                {"red", 0xA0},
                                {"green", 0xB0},
                                {"blue", 0xC0}}));
}

TEST_F(LedCommand, RestoreTakesTheBrightnessOfTheHourItRunsIn) {
    const auto configured = settings_with([](AppSettings& s) {
        s.led_auto_brightness_enabled = true;
        s.led_day_brightness = 90;
        s.led_night_brightness = 10;
        s.led_day_start_hour = 0;
        // Frees the result from the local hour, at which the test may run at any time. The 90 also
        // shows that the fixed 75 of settings_with() is not used while automatic brightness is on.
        s.led_night_start_hour = 0;  // equal hours: every hour is a day hour
    });
    commands.restore_configured_led(client, *configured);
    EXPECT_EQ(led_args()["brightness"], 90);
}

// ---- speaker burst -------------------------------------------------------------------------

using SpeakerBurst = LedSpeakerFixture;

// The word "block" counts anywhere in the name and in either case. "manual test" has to match
// exactly: capitals or a trailing space make it an ordinary event with one command.
TEST(SpeakerBurstLength, ChosenByTheEventName) {
    EXPECT_EQ(LedSpeakerCommands::audio_command_count("manual test"), 5);
    EXPECT_EQ(LedSpeakerCommands::audio_command_count("found block"), 3);
    EXPECT_EQ(LedSpeakerCommands::audio_command_count("BLOCK party"), 3);
    EXPECT_EQ(LedSpeakerCommands::audio_command_count("accepted share"), 1);
    EXPECT_EQ(LedSpeakerCommands::audio_command_count("MANUAL TEST"), 1);
    EXPECT_EQ(LedSpeakerCommands::audio_command_count("manual test "), 1);
}

TEST_F(SpeakerBurst, CountAndPauseGoToTheClientWithTheVolumeInForce) {
    use(settings_with([](AppSettings& s) { s.miner_speaker_volume = 40; }));
    commands.send_audio_command(client, "manual test");
    commands.send_audio_command(client, "found block");
    commands.send_audio_command(client, "accepted share");
    const auto bursts = client.calls_named("trigger_audio_burst");
    // Stops the test here when a burst is missing, before the indexing below would read past the
    // end.
    ASSERT_EQ(bursts.size(), 3u);
    EXPECT_EQ(bursts[0].args, (Json{{"volume", 40}, {"count", 5}, {"delay_seconds", 0.75}}));
    EXPECT_EQ(bursts[1].args, (Json{{"volume", 40}, {"count", 3}, {"delay_seconds", 0.75}}));
    // A single command has nothing to wait for, so its pause is 0 and not 0.75 s.
    EXPECT_EQ(bursts[2].args, (Json{{"volume", 40}, {"count", 1}, {"delay_seconds", 0.0}}));
}

TEST_F(SpeakerBurst, OneAcceptedCommandIsEnough) {
    auto& sounds = client.write("trigger_audio");
    // Four of the five commands are refused and the fifth finds the queue empty, so it is
    // accepted. The log line still says 5 commands: it gives the length of the burst, not the
    // number accepted.
    for (int i = 0; i < 4; ++i) sounds.push({false, "busy", ""});
    EXPECT_TRUE(commands.send_audio_command(client, "manual test"));
    EXPECT_THAT(lines(), ElementsAre(LogLine{LogLevel::Info, "command",
                                             "triggered miner speaker for manual test at volume 100 (5 commands)"},
                                     LogLine{LogLevel::Warning, "warning",
                                             "firmware accepted audio commands; if silent, this firmware or unit may "
                                             "not expose an audible speaker"}));
}

TEST_F(SpeakerBurst, ASingleCommandIsSingularAndOnlyTheTestWarnsOfSilence) {
    EXPECT_TRUE(commands.send_audio_command(client, "accepted share"));
    // The whole list is compared, so a warning about silence after this event would fail the test.
    EXPECT_THAT(lines(), ElementsAre(LogLine{LogLevel::Info, "command",
                                             "triggered miner speaker for accepted share at volume 100 (1 command)"}));
}

TEST_F(SpeakerBurst, AllRefusedGivesTheLastMessage) {
    auto& sounds = client.write("trigger_audio");
    // Numbered, so that the log line tells which refusal was kept: the fifth, not the first.
    for (int i = 1; i <= 5; ++i) sounds.push({false, "refusal " + std::to_string(i), ""});
    EXPECT_FALSE(commands.send_audio_command(client, "manual test"));
    EXPECT_THAT(lines(),
                ElementsAre(LogLine{LogLevel::Warning, "warning", "miner speaker command rejected: refusal 5"}));
}

TEST_F(SpeakerBurst, ClientErrorsAreLoggedAsFailures) {
    // One exception fails the whole burst of three, though only one is queued and the fake accepts
    // whatever follows it.
    client.write("trigger_audio").push_throw(VuzizoConnectionError("miner unreachable"));
    EXPECT_FALSE(commands.send_audio_command(client, "found block"));
    use(settings_with([](AppSettings& s) { s.miner_speaker_volume = 100; }));
    client.write("trigger_audio").push_throw(std::invalid_argument("volume out of range"));
    EXPECT_FALSE(commands.send_audio_command(client, "found block"));
    EXPECT_THAT(lines(),
                ElementsAre(LogLine{LogLevel::Warning, "warning", "miner speaker command failed: miner unreachable"},
                            LogLine{LogLevel::Warning, "warning",
                                    "miner speaker command failed: volume out of range"}));
}

// ---- the two manual commands ---------------------------------------------------------------

using ManualCommands = LedSpeakerFixture;

TEST_F(ManualCommands, ApplyLedSendsTheConfiguredState) {
    use(settings_with([](AppSettings& s) {
        s.led_color = "Pink";
        s.led_effect = "Flash";
    }));
    // Nothing is returned to the test, so the outcome is read from the recorded call and the log
    // line.
    commands.apply_led_settings(client);
    EXPECT_EQ(led_args(), (Json{{"effect", 2},
                                {"brightness", 75},
                                {"color_temperature", 100},
                                {"red", 255},
                                {"green", 70},
                                {"blue", 180}}));
    EXPECT_THAT(lines(), ElementsAre(LogLine{LogLevel::Info, "command", "set LED Flash Pink at 75%"}));
}

TEST_F(ManualCommands, ApplyLedRefusedWithVisualEventsOffBeforeDryRunIsLookedAt) {
    // Both reasons to send nothing are set at once. Only the line about visual events may appear;
    // with the checks the other way round it would be the dry-run line.
    use(settings_with([](AppSettings& s) {
        s.visual_events_enabled = false;
        s.dry_run = true;
    }));
    commands.apply_led_settings(client);
    EXPECT_THAT(lines(), ElementsAre(LogLine{LogLevel::Warning, "warning", "visual events are disabled"}));
    EXPECT_THAT(client.calls(), IsEmpty());
}

TEST_F(ManualCommands, ApplyLedInDryRunNamesTheValuesAsConfigured) {
    use(settings_with([](AppSettings& s) {
        s.dry_run = true;
        s.led_color = "sky";
        s.led_effect = "sparkle";
    }));
    commands.apply_led_settings(client);
    // The names appear as the settings spell them, not as they would be sent: a real command turns
    // the unknown "sparkle" into effect 1.
    EXPECT_THAT(lines(), ElementsAre(LogLine{LogLevel::Info, "command", "DRY RUN would apply LED sparkle sky at 75%"}));
    EXPECT_THAT(client.calls(), IsEmpty());
}

TEST_F(ManualCommands, SpeakerTestIgnoresTheSpeakerSwitch) {
    // The switch is off, yet the user's own test still goes out, as the full burst of five that
    // belongs to "manual test".
    use(settings_with([](AppSettings& s) { s.miner_speaker_enabled = false; }));
    commands.trigger_miner_audio(client);
    ASSERT_EQ(client.count("trigger_audio_burst"), 1u);
    EXPECT_EQ(client.calls_named("trigger_audio_burst")[0].args["count"], 5);
}

TEST_F(ManualCommands, SpeakerTestInDryRunOnlyLogs) {
    use(settings_with([](AppSettings& s) {
        s.dry_run = true;
        s.miner_speaker_volume = 25;
    }));
    commands.trigger_miner_audio(client);
    // The volume comes from the settings in force, as in a real burst, so the line tells what
    // would have been sent.
    EXPECT_THAT(lines(),
                ElementsAre(LogLine{LogLevel::Info, "command", "DRY RUN would trigger miner speaker at volume 25"}));
    EXPECT_THAT(client.calls(), IsEmpty());
}

}  // namespace
}  // namespace quillmont
