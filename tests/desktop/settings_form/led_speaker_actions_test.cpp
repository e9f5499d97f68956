/*
 * Runs the LED and speaker workers on the test's own thread against fake miner clients and
 * compares the commands sent and the lines logged. Settings go through control_targets(), which
 * yields one target for a single miner or one for each enabled fleet miner, and the worker asks
 * the client factory for a client per target. Replies queued on a fake client stand for refusals
 * and failures, so they must be queued before the worker runs. Log lines are compared in full,
 * which makes their wording and order part of what is tested.
 */
#include "desktop/settings_form/led_speaker_actions.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/fleet_entries.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/time_zone.hpp"

namespace quillmont::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name is compared with its case: \"Custom\" shows the hex colour while \"custom\" passes
// through like an ordinary colour name. The hex text is trimmed, put in upper case and given its #
// before it is shown.
TEST(FormatLedLabel, OnlyTheExactCustomNameShowsItsColour) {
    struct Case {
        const char* color;
        const char* custom_hex;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Custom", "12ab34", "Custom #12AB34"},
        {"Custom", "  #ff00Fe ", "Custom #FF00FE"},
        {"Custom", "12ab3", "Custom #005AFF"},  // not six digits: the fallback colour
        {"Custom", "", "Custom #005AFF"},
        {"custom", "12ab34", "custom"},
        {"Blue", "12ab34", "Blue"},
        {"", "12ab34", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(format_led_label(c.color, c.custom_hex), c.expected) << c.color;
}

class LedSpeakerWorkers : public ::testing::Test {
protected:
    // One miner at 10.0.0.5 with a fixed brightness unless the change says otherwise.
    static std::shared_ptr<const AppSettings> single(const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings;
        settings.miner_ip = "10.0.0.5";
        settings.led_auto_brightness_enabled = false;
        settings.led_brightness = 80;
        if (change) change(settings);
        return std::make_shared<const AppSettings>(std::move(settings));
    }
    // Miner b is switched off, so the walks below visit a and c only. With the fleet enabled, log
    // lines name a miner by its display name, such as Miner a, and not by its address.
    static std::shared_ptr<const AppSettings> fleet() {
        AppSettings settings;
        settings.fleet_enabled = true;
        settings.led_auto_brightness_enabled = false;
        settings.led_brightness = 80;
        settings.miner_speaker_volume = 60;
        settings.fleet_miners = {test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", "10.0.0.2", false),
                                 test::fleet_entry("c", "10.0.0.3")};
        return std::make_shared<const AppSettings>(std::move(settings));
    }
    void apply_led(const std::shared_ptr<const AppSettings>& settings) {
        run_apply_led({control_targets(settings), clients.factory(), nullptr}, *clock);
    }
    void test_speaker(const std::shared_ptr<const AppSettings>& settings) {
        run_speaker_test({control_targets(settings), clients.factory(), nullptr});
    }

    // Clients are looked up by address, so a test can queue replies on the same fake that the
    // worker will get from factory().
    test::FakeMinerClients clients;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    test::ScopedLogCapture log;
};

// ---- LED ----------------------------------------------------------------------------------

TEST_F(LedSpeakerWorkers, LedSendsEffectCodeBrightnessTemperatureAndColour) {
    struct Case {
        const char* effect;
        const char* color;
        const char* custom_hex;
        Json expected;  // effect, brightness, colour temperature, red, green, blue
        const char* line;
    };
    const std::vector<Case> cases = {
        {"Solid", "Blue", "#005AFF", {1, 80, 100, 0, 90, 255}, "set 10.0.0.5 LED Solid Blue at 80%"},
        {"Breathe",
         "Custom",
         "#12AB34",
         {3, 80, 100, 0x12, 0xAB, 0x34},
         "set 10.0.0.5 LED Breathe Custom #12AB34 at 80%"},
        // "Off" is a code like the others: the colour and the brightness still go along.
        {"Off", "White", "#005AFF", {0, 80, 100, 255, 255, 255}, "set 10.0.0.5 LED Off White at 80%"},
        {"Loop", "Blue", "#005AFF", {4, 80, 100, 0, 90, 255}, "set 10.0.0.5 LED Loop Blue at 80%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        // A new set of clients and a new log for each case keep at(0) and the single expected line
        // from picking up the case before.
        test::FakeMinerClients fresh;
        test::ScopedLogCapture case_log;
        const auto settings = single([&](AppSettings& s) {
            s.led_effect = c.effect;
            s.led_color = c.color;
            s.led_custom_hex = c.custom_hex;
            s.visual_events_enabled = false;  // the button's path does not look at it
        });
        run_apply_led({control_targets(settings), fresh.factory(), nullptr}, *clock);
        const Json args = fresh.client("10.0.0.5")->calls_named("set_led").at(0).args;
        // The arguments are copied into an array in a fixed order so that a case can list six
        // plain numbers. For #12AB34 the last three are 0x12, 0xAB and 0x34.
        EXPECT_EQ(Json::array({args["effect"], args["brightness"], args["color_temperature"], args["red"],
                               args["green"], args["blue"]}),
                  c.expected);
        EXPECT_THAT(case_log.lines(), ElementsAre(std::string("INFO command ") + c.line));
    }
}

TEST_F(LedSpeakerWorkers, LedBrightnessIsThatOfTheClocksLocalHour) {
    // The expected hours are local ones, so the zone is fixed; otherwise the result would depend
    // on where the test runs.
    test::ScopedTimeZone zone("UTC0");
    const auto day_and_night = single([](AppSettings& s) {
        s.led_auto_brightness_enabled = true;
        s.led_day_brightness = 90;
        s.led_night_brightness = 20;
        s.led_day_start_hour = 7;
        s.led_night_start_hour = 19;
    });
    // The hours sit on both sides of each switch. Day starts with hour 7 itself and lasts through
    // 18; night starts with hour 19 and runs over midnight, so 6 is still night.
    for (const auto& [hour, brightness] : std::vector<std::pair<int, int>>{{6, 20}, {7, 90}, {18, 90}, {19, 20}}) {
        SCOPED_TRACE(hour);
        test::FakeMinerClients fresh;
        const ManualClock at_hour(test::local_time(2026, 6, 1, hour, 30, 0));
        run_apply_led({control_targets(day_and_night), fresh.factory(), nullptr}, at_hour);
        EXPECT_EQ(fresh.client("10.0.0.5")->calls_named("set_led").at(0).args["brightness"], brightness);
    }
}

// The dry-run line goes through the same label code as the real one, so 12ab34 appears as #12AB34.
// The check on built() shows that the worker does not even ask for a client.
TEST_F(LedSpeakerWorkers, LedDryRunLogsPerMinerAndBuildsNoClient) {
    apply_led(single([](AppSettings& s) {
        s.dry_run = true;
        s.led_effect = "Breathe";
        s.led_color = "Custom";
        s.led_custom_hex = "12ab34";
        s.led_brightness = 40;
    }));
    EXPECT_THAT(clients.built(), IsEmpty());
    EXPECT_THAT(log.lines(),
                ElementsAre("INFO command DRY RUN would apply LED Breathe Custom #12AB34 at 40% on 10.0.0.5"));
}

TEST_F(LedSpeakerWorkers, LedFailuresAndRefusalsAreWarningsAndTheWalkGoesOn) {
    const auto settings = fleet();
    // A queued reply is used up by one call. The first press meets the exception on a and the
    // refusal on c, and the second finds both queues empty and succeeds.
    clients.client("10.0.0.1")->write("set_led").push_throw(VuzizoConnectionError("timed out"));
    clients.client("10.0.0.3")->write("set_led").push(ApiCommandResult(false, "LED is not supported", "{}"));
    apply_led(settings);
    apply_led(settings);  // a second press: both miners accept this time
    EXPECT_THAT(clients.built(), ElementsAre("10.0.0.1", "10.0.0.3", "10.0.0.1", "10.0.0.3"));
    EXPECT_THAT(log.lines(), ElementsAre("WARNING warning LED command failed on Miner a: timed out",
                                         "WARNING warning LED command rejected on Miner c: LED is not supported",
                                         "INFO command set Miner a LED Solid Blue at 80%",
                                         "INFO command set Miner c LED Solid Blue at 80%"));

    // This capture starts empty, so its first line belongs to the third press. An invalid argument
    // is reported in the same way as a lost connection and does not end the walk either.
    test::ScopedLogCapture range_log;
    clients.client("10.0.0.1")
        ->write("set_led")
        .push_throw(std::invalid_argument("brightness must be between 0 and 100"));
    apply_led(settings);
    EXPECT_EQ(range_log.lines().front(),
              "WARNING warning LED command failed on Miner a: brightness must be between 0 and 100");
}

TEST_F(LedSpeakerWorkers, AnyOtherFailureEndsTheWalk) {
    clients.client("10.0.0.1")->write("set_led").push_throw(std::runtime_error("bug"));
    EXPECT_THROW(apply_led(fleet()), std::runtime_error);
    EXPECT_THAT(clients.built(), ElementsAre("10.0.0.1"));
}

// ---- Speaker ------------------------------------------------------------------------------

TEST_F(LedSpeakerWorkers, SpeakerBurstIsFiveCommandsThreeQuartersOfASecondApart) {
    // Miner audio and visual events switched off do not hold the test back.
    test_speaker(single([](AppSettings& s) {
        s.miner_speaker_volume = 35;
        s.miner_speaker_enabled = false;
        s.visual_events_enabled = false;
    }));
    const std::vector<test::MinerCall> bursts = clients.client("10.0.0.5")->calls_named("trigger_audio_burst");
    ASSERT_EQ(bursts.size(), 1U);
    // The whole burst is one client call carrying the count and the pause; the worker does not
    // loop over the five commands itself.
    EXPECT_EQ(bursts[0].args, (Json{{"volume", 35}, {"count", 5}, {"delay_seconds", 0.75}}));
    EXPECT_THAT(log.lines(),
                ElementsAre("INFO command miner speaker diagnostic sent 5 commands to 10.0.0.5 at volume 35",
                            "WARNING warning "
                            "firmware accepted audio commands for 10.0.0.5; if silent, this firmware or unit "
                            "may not expose an audible speaker"));
}

TEST_F(LedSpeakerWorkers, SpeakerOneAcceptedCommandIsEnoughAndNoneIsARefusal) {
    const ApiCommandResult refused(false, "audio is not supported", "{}");
    auto some = clients.client("10.0.0.1");
    // Four refusals leave the fifth command to the fake's normal acceptance, and one accepted
    // command makes the burst a success. The log still says 5 commands, as it counts those sent
    // and not those accepted.
    for (int i = 0; i < 4; ++i) some->write("trigger_audio").push(refused);
    auto none = clients.client("10.0.0.3");
    for (int i = 0; i < 4; ++i) none->write("trigger_audio").push(refused);
    // With all five refused, the burst fails and reports the message of the last reply, hence a
    // text that differs from the first four.
    none->write("trigger_audio").push(ApiCommandResult(false, "last refusal", "{}"));
    test_speaker(fleet());
    EXPECT_THAT(log.lines(),
                ElementsAre("INFO command miner speaker diagnostic sent 5 commands to Miner a at volume 60",
                            "WARNING warning "
                            "firmware accepted audio commands for Miner a; if silent, this firmware or unit "
                            "may not expose an audible speaker",
                            "WARNING warning miner speaker test rejected on Miner c: last refusal"));
}

TEST_F(LedSpeakerWorkers, SpeakerFailuresAreWarningsAndDryRunSendsNothing) {
    auto settings = fleet();
    // One exception is enough to fail the burst for Miner a; unlike a refusal, it is not
    // outweighed by later commands.
    clients.client("10.0.0.1")->write("trigger_audio").push_throw(VuzizoConnectionError("refused"));
    test_speaker(settings);
    AppSettings dry = *settings;
    dry.dry_run = true;
    // The earlier run has already built clients, so the dry run is judged by the count not
    // growing.
    const std::size_t built_before = clients.built().size();
    test_speaker(std::make_shared<const AppSettings>(dry));
    EXPECT_EQ(clients.built().size(), built_before);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0], "WARNING warning miner speaker test failed on Miner a: refused");
    EXPECT_EQ(lines[1], "INFO command miner speaker diagnostic sent 5 commands to Miner c at volume 60");
    EXPECT_EQ(lines[3], "INFO command DRY RUN would trigger Miner a miner speaker at volume 60");
    EXPECT_EQ(lines[4], "INFO command DRY RUN would trigger Miner c miner speaker at volume 60");
}

}  // namespace
}  // namespace quillmont::desktop
