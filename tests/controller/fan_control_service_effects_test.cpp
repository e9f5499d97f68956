#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/auto_client.hpp"
#include "api/rest/rest_client.hpp"
#include "api/stock/stock_client.hpp"
#include "controller/event_beeper.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/presets.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"
#include "support/thread_tagged_log.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using test::reading;
using test::ServiceFixture;
using test::settings_with;
using test::SettingsPtr;
using test::StockMinerEndToEnd;

// ---- mining events, LED and speaker ------------------------------------------------------

MinerStats with_totals(std::int64_t accepted, std::int64_t rejected, std::int64_t blocks) {
    MinerStats stats = reading();
    stats.accepted_shares = accepted;
    stats.rejected_shares = rejected;
    stats.found_blocks = blocks;
    return stats;
}

// Lets the effect workers run to their end, moving the clock whenever something waits on it.
void finish_effects(FanControlService& service, ManualClock& clock) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!service.TEST_state().visual_effects.wait_workers_done(1ms)) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the effect workers did not end";
            return;
        }
        if (clock.wait_until_waiting(1, 5ms)) clock.advance(50ms);
    }
}

std::vector<std::string> detected_events(const test::ScopedLogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& message : log.messages())
        if (message.ends_with(" event detected")) out.push_back(message);
    return out;
}

using ServiceMiningEvents = ServiceFixture;

TEST_F(ServiceMiningEvents, AFoundBlockPlaysOnAClientOfItsOwnWhileThePollGoesOn) {
    auto service = make_service(settings_with([](AppSettings& s) {
        s.led_auto_brightness_enabled = false;
        s.led_brightness = 50;
    }));
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(10, 0, 1));
    service->TEST_poll_once();
    service->TEST_poll_once();
    // The poll has returned and published its snapshot while the pattern is on its first step.
    EXPECT_EQ(service->TEST_state().visual_effects.running_workers(), 1u);
    EXPECT_EQ(snapshots().size(), 2u);
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected", "found_block"));
    finish_effects(*service, *clock);
    ASSERT_EQ(clients_built(), 2u);
    EXPECT_EQ(client(0)->count("set_led"), 0u);
    EXPECT_EQ(client(1)->count("set_led"), 12u);
    EXPECT_EQ(client(1)->count("trigger_audio_burst"), 1u);  // the speaker is on by default
    EXPECT_EQ(client(1)->calls_named("set_led")[0].args["brightness"], 50);
    EXPECT_THAT(client(1)->call_names(), Not(Contains("query_stats")));
}

TEST_F(ServiceMiningEvents, TheServiceIsFinishedOnlyOnceItsEffectWorkersHaveEnded) {
    auto service = make_service(settings_with([](AppSettings&) {}));
    EXPECT_TRUE(service->wait_finished(0ms));  // nothing started, nothing to wait for
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(10, 0, 1));
    service->TEST_poll_once();
    service->TEST_poll_once();
    ASSERT_EQ(service->TEST_state().visual_effects.running_workers(), 1u);
    // The pattern waits on the manual clock, which does not move: the wait runs out.
    EXPECT_FALSE(service->wait_finished(20ms));
    EXPECT_EQ(service->TEST_state().visual_effects.running_workers(), 1u);
    finish_effects(*service, *clock);
    EXPECT_TRUE(service->wait_finished(10s));
}

// A fleet child's service thread and the effect workers it starts begin every line with
// its miner's name; a single miner's service has no prefix and its lines stay as they are.
class ServiceLogPrefix : public ServiceFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServiceLogPrefix, ReachesEveryLineOfTheServiceThreadAndItsEffectWorkers) {
    const std::string prefix = GetParam();
    test::ScopedThreadTaggedLog tagged;
    auto service = make_service(settings_with([](AppSettings& s) { s.led_auto_brightness_enabled = false; }),
                                "fan-control-rack-1", false, prefix);
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(10, 0, 1));
    start(*service);
    advance(5s);  // the second poll sees the block
    finish_effects(*service, *clock);
    service->request_stop();
    clock->advance(1s);
    ASSERT_TRUE(service->wait_stopped(10s));

    const std::vector<std::string> service_lines = tagged.messages_of("fan-control-rack-1");
    const std::vector<std::string> worker_lines = tagged.messages_of(VisualEffects::THREAD_NAME_PREFIX);
    EXPECT_THAT(service_lines, Contains(prefix + "controller service started"));
    EXPECT_THAT(service_lines, Contains(prefix + "found block event detected"));
    EXPECT_THAT(service_lines, Contains(prefix + "controller service stopped"));
    EXPECT_THAT(worker_lines, Contains(::testing::StartsWith(prefix + "set LED Breathe Green at ")));
    std::vector<std::string> lines = service_lines;
    lines.insert(lines.end(), worker_lines.begin(), worker_lines.end());
    for (const std::string& line : lines) {
        if (prefix.empty())
            EXPECT_FALSE(line.starts_with("[")) << line;
        else
            EXPECT_TRUE(line.starts_with(prefix)) << line;
    }
    // The prefix belongs to the service's threads, not to the thread that built it.
    EXPECT_EQ(thread_log_prefix(), "");
}

INSTANTIATE_TEST_SUITE_P(FleetChildAndSingleMiner, ServiceLogPrefix, ::testing::Values("[Rack 1] ", ""),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("SingleMiner") : std::string("FleetChild");
                         });

TEST_F(ServiceMiningEvents, CountersGoOnAcrossASettingsUpdate) {
    // Dry run keeps the effects to their log lines; the notifications go out all the same.
    auto service = make_service(settings_with([](AppSettings& s) { s.dry_run = true; }));
    client(0)->stats.push(with_totals(10, 0, 0));
    client(0)->stats.push(with_totals(12, 0, 0));
    service->TEST_poll_once();
    service->post(ApplySettings{settings_with([](AppSettings& s) {
        s.dry_run = true;
        s.polling_interval = 10;
    })});
    service->TEST_run_turn();
    // The new client's first reading is measured against the last one of the old client.
    client(1)->stats.push(with_totals(12, 0, 0));
    client(1)->stats.push(with_totals(13, 0, 0));
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_THAT(detected_events(log), ElementsAre("accepted share event detected"));
    EXPECT_EQ(service->TEST_state().visual_effects.running_workers(), 0u);
}

TEST_F(ServiceMiningEvents, ReadingsWithoutCountersOrGoingBackwardsGiveNothing) {
    auto service = make_service(settings_with([](AppSettings& s) { s.discord_notify_shares = true; }));
    client(0)->stats.push(with_totals(100, 5, 2));
    client(0)->stats.push(reading());             // no counters at all
    client(0)->stats.push(with_totals(3, 0, 0));  // the miner restarted
    client(0)->stats.push(with_totals(3, 0, 0));
    for (int i = 0; i < 4; ++i) service->TEST_poll_once();
    EXPECT_THAT(detected_events(log), ::testing::IsEmpty());
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected"));
    // The restarted miner's total is the baseline now: two more are two new shares.
    client(0)->stats.push(with_totals(5, 0, 0));
    service->TEST_poll_once();
    EXPECT_THAT(detected_events(log), ElementsAre("accepted share event detected"));
    const std::vector<test::Notification> shares = notifier->calls_of("accepted_share");
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_THAT(shares[0].message, ::testing::StartsWith("+2 accepted shares | total 5 |"));
    finish_effects(*service, *clock);
}

TEST_F(ServiceMiningEvents, TheSummaryComesOnePeriodAfterTheServiceWasBuilt) {
    auto service = make_service(settings_with([](AppSettings& s) { s.discord_hashrate_summary_minutes = 1; }));
    service->TEST_poll_once();
    clock->advance(59s);
    service->TEST_poll_once();
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected"));
    clock->advance(1s);
    service->TEST_poll_once();
    EXPECT_THAT(notifier->events(), ElementsAre("miner_connected", "hashrate_summary"));
    EXPECT_THAT(notifier->calls().back().message,
                ::testing::StartsWith("Live 6.100 TH/s | 1m -- | 5m -- | TAvg 62.0 C | TMax 68.0 C | fan 40% | "
                                      "accepted -- | rejected -- | blocks -- | controller "));
}

TEST_F(ServiceMiningEvents, LedApplyAndSpeakerTestRunOnTheServiceClientWithoutReportingAnything) {
    auto service = make_service(settings_with([](AppSettings& s) {
        s.led_color = "Mint";
        s.led_effect = "Breathe";
        s.led_auto_brightness_enabled = false;
        s.led_brightness = 30;
        s.miner_speaker_volume = 60;
    }));
    client(0)->write("set_led").push({false, "busy", ""});
    service->post(ApplyLedSettings{});
    service->post(TriggerMinerAudio{});
    service->post(ApplyLedSettings{});
    service->TEST_run_turn();
    EXPECT_EQ(client(0)->call_names(), (std::vector<std::string>{"set_led", "trigger_audio_burst", "set_led"}));
    EXPECT_EQ(
        client(0)->calls_named("set_led")[1].args,
        (Json{
            {"effect", 3}, {"brightness", 30}, {"color_temperature", 100}, {"red", 0}, {"green", 255}, {"blue", 190}}));
    EXPECT_EQ(client(0)->calls_named("trigger_audio_burst")[0].args,
              (Json{{"volume", 60}, {"count", 5}, {"delay_seconds", 0.75}}));
    EXPECT_THAT(log.messages(), Contains("LED command rejected: busy"));
    EXPECT_THAT(log.messages(), Contains("set LED Breathe Mint at 30%"));
    EXPECT_TRUE(notifier->calls().empty());
    EXPECT_TRUE(take_events().empty());
    // The rejected LED command counted as no write failure: the next poll's watchdog saw none.
    service->TEST_poll_once();
    const auto published = snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["watchdog"]["command_failures"], 0);
}

TEST_F(ServiceMiningEvents, APatternRunningWhenTheServiceStopsSendsNoFurtherStepNorItsRestore) {
    auto service = make_service(settings_with([](AppSettings& s) { s.miner_speaker_enabled = false; }));
    client(0)->stats.push(with_totals(0, 0, 0));
    client(0)->stats.push(with_totals(0, 0, 1));
    start(*service);
    clock->advance(5s);  // the second poll finds the block
    ASSERT_TRUE(clock->wait_until_waiting(2)) << "the service and the worker should both wait";
    service->request_stop();
    clock->advance(250ms);
    ASSERT_TRUE(service->wait_stopped(10s));
    finish_effects(*service, *clock);
    ASSERT_EQ(clients_built(), 2u);
    // Only the first step went out, before the stop.
    const auto leds = client(1)->calls_named("set_led");
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].args["effect"], 3);  // Breathe
    EXPECT_THAT(log.lines(), Contains("DEBUG debug found block effect stopped: the service is stopping"));
    EXPECT_THAT(log.messages(), Not(Contains(::testing::HasSubstr("effect failed"))));
}

// ---- mining events and the speaker, end to end -------------------------------------------

// Each beep with the number of commands the stock miner had received when it sounded.
class CountingBeeper final : public EventBeeper {
public:
    explicit CountingBeeper(const test::FakeMiner& miner) : miner_(miner) {}
    bool available() const override { return true; }
    void beep(platform::MessageBeepKind kind) override {
        std::scoped_lock lock(mutex_);
        beeps_.emplace_back(kind, miner_.commands().size());
    }
    std::vector<std::pair<platform::MessageBeepKind, std::size_t>> beeps() const {
        std::scoped_lock lock(mutex_);
        return beeps_;
    }

private:
    const test::FakeMiner& miner_;
    mutable std::mutex mutex_;
    std::vector<std::pair<platform::MessageBeepKind, std::size_t>> beeps_;  // guarded by mutex_
};

TEST_F(StockMinerEndToEnd, AFoundBlockBeepsThenSoundsThenPlaysItsPatternAndRestores) {
    answer(miner);
    const std::string summary = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    std::string one_block = summary;
    one_block.replace(one_block.find("Found Blocks=0"), 14, "Found Blocks=1");
    miner.on_sequence("summary+lcd+coin+pools", {test::FakeStep::reply(summary), test::FakeStep::reply(one_block)});
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    auto beeper = std::make_shared<CountingBeeper>(miner);

    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    options.beeper = beeper;
    // The real selector, with the burst pauses on the test's clock.
    options.client_factory = [clock = clock](const AppSettings& s) -> std::shared_ptr<MinerClient> {
        return std::make_shared<AutoMinerApiClient>(
            std::make_unique<UlvoApiClient>(s.miner_ip, s.port, 1.0),
            std::make_unique<VuzizoApiClient>(s.miner_ip, s.port, s.request_timeout,
                                              [clock](std::chrono::duration<double> d) {
                                                  clock->sleep_for(d.count());
                                              }));
    };
    SettingsPtr settings = settings_with([&](AppSettings& s) {
        s.port = miner.port();
        s.request_timeout = 2.0;
        s.local_sound_enabled = true;
        s.miner_speaker_enabled = true;
        s.miner_speaker_volume = 80;
        s.led_auto_brightness_enabled = false;
        s.led_brightness = 70;
        s.led_color = "Violet";
        s.led_effect = "Breathe";
    });
    service = std::make_shared<FanControlService>(settings, events, notifier, options);
    service->start();
    ASSERT_TRUE(clock->wait_until_waiting(1));
    turn(5s);  // the second poll sees the block
    finish_effects(*service, *clock);
    turn(5s);  // and a later poll with the same total plays nothing more

    const std::vector<std::string> commands = miner.commands();
    std::vector<std::string> effect_commands;
    std::size_t first_effect = commands.size();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].starts_with("ascset|0,audio") || commands[i].starts_with("ascset|0,ledset")) {
            effect_commands.push_back(commands[i]);
            first_effect = std::min(first_effect, i);
        }
    }
    std::vector<std::string> expected(3, "ascset|0,audio,80");
    for (const LedStep& step : VisualEffects::block_found_pattern(70)) {
        const Rgb rgb = LED_RGB.at(step.color);
        expected.push_back(fmt::format("ascset|0,ledset,{}-70-100-{}-{}-{}", LED_EFFECT_VALUES.at(step.effect), rgb.red,
                                       rgb.green, rgb.blue));
    }
    expected.push_back("ascset|0,ledset,3-70-100-130-70-255");  // the configured Violet Breathe
    EXPECT_EQ(effect_commands, expected);
    const auto beeps = beeper->beeps();
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_EQ(beeps[0].first, platform::MessageBeepKind::Exclamation);
    EXPECT_LE(beeps[0].second, first_effect);
    const std::vector<std::string> sent = notifier->events();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "found_block"), 1);
}

// Found blocks in three polls in a row against a stock miner, through the real selector:
// the service's client probes for the REST firmware once, and each effect worker's client
// takes the stock backend it found, so the patterns reach the miner with no probe of their own.
TEST_F(StockMinerEndToEnd, EffectWorkersTakeTheStockBackendTheServiceFoundWithoutAProbe) {
    answer(miner);
    const std::string summary = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    std::vector<test::FakeStep> summaries;
    for (int blocks = 0; blocks <= 3; ++blocks) {
        std::string reply = summary;
        reply.replace(reply.find("Found Blocks=0"), 14, "Found Blocks=" + std::to_string(blocks));
        summaries.push_back(test::FakeStep::reply(reply));
    }
    miner.on_sequence("summary+lcd+coin+pools", summaries);
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    service = std::make_shared<FanControlService>(settings_with([&](AppSettings& s) {
                                                      s.port = miner.port();
                                                      s.request_timeout = 2.0;
                                                      s.miner_speaker_enabled = false;
                                                      s.led_auto_brightness_enabled = false;
                                                  }),
                                                  events, notifier, options);
    for (int poll = 0; poll < 4; ++poll) {
        service->TEST_poll_once();
        finish_effects(*service, *clock);
    }

    EXPECT_EQ(detected_events(log), std::vector<std::string>(3, "found block event detected"));
    const std::vector<std::string> commands = miner.commands();
    const auto probes = std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
        return command.starts_with("GET /api/system/info ");
    });
    EXPECT_EQ(probes, 1);
    const auto led_commands = std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
        return command.starts_with("ascset|0,ledset,");
    });
    // Each pattern's steps and the restore of the steady state.
    EXPECT_EQ(led_commands, 3 * static_cast<long>(VisualEffects::block_found_pattern(0).size() + 1));
}

// A REST miner that answers its info, its clock range and every write: the recorded info,
// which a test may change and serve again.
Json serve_rest_miner(test::FakeRestMiner& rest) {
    Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
    rest.set_json("GET", "/api/system/info", info);
    rest.set_json("GET", "/api/system/asic", Json{{"minFrequency", 400}, {"maxFrequency", 600}});
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    return info;
}

// A service of the given settings on `rest`'s port, its learning file in `dir`, on `clock`.
std::shared_ptr<FanControlService> rest_service(const test::FakeRestMiner& rest, const test::TempDir& dir,
                                                std::shared_ptr<ManualClock> clock,
                                                const std::function<void(AppSettings&)>& change) {
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = std::move(clock);
    return std::make_shared<FanControlService>(settings_with([&](AppSettings& s) {
                                                   s.port = rest.port();
                                                   change(s);
                                               }),
                                               std::make_shared<EventQueue>(256),
                                               std::make_shared<test::RecordingNotifier>(), options);
}

// Accepted shares in three polls against the REST firmware: the service's client probes
// once and reads on its connection; the effect workers' clients take the backend and the
// write routing it found, so their connections carry the LED writes and nothing else.
TEST(RestMinerEndToEnd, EffectWorkersAskTheMinerNothingTheServiceKnows) {
    test::FakeRestMiner rest;
    Json info = serve_rest_miner(rest);
    const auto info_reads = [&rest] {
        const std::vector<test::RecordedRequest> requests = rest.requests();
        return std::count_if(requests.begin(), requests.end(), [](const test::RecordedRequest& request) {
            return request.method == "GET" && request.path == "/api/system/info";
        });
    };
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    auto service = rest_service(rest, dir, clock, [](AppSettings& s) { s.led_auto_brightness_enabled = false; });
    // The connection: the probe, the reading, the identity and the service's first writes
    // with the capabilities they are routed by.
    service->TEST_poll_once();
    const auto reads_at_connection = info_reads();
    constexpr int effects = 3;
    for (int i = 1; i <= effects; ++i) {
        info["sharesAccepted"] = 1990 + i;
        rest.set_json("GET", "/api/system/info", info);
        clock->advance(3s);  // past the accepted-share cool-down
        service->TEST_poll_once();
        finish_effects(*service, *clock);
    }

    EXPECT_EQ(detected_events(log), std::vector<std::string>(effects, "accepted share event detected"));
    // One reading per later poll and nothing more.
    EXPECT_EQ(info_reads() - reads_at_connection, effects);
    const std::vector<test::RecordedRequest> requests = rest.requests();
    ASSERT_FALSE(requests.empty());
    const std::size_t service_connection = requests.front().connection;  // the probe's
    std::size_t worker_writes = 0;
    for (const test::RecordedRequest& request : requests) {
        if (request.connection == service_connection) continue;
        EXPECT_EQ(request.method + " " + request.path, "PATCH /api/system") << "connection " << request.connection;
        ++worker_writes;
    }
    // Each pattern's steps and the restore of the steady state, one connection per worker.
    EXPECT_EQ(worker_writes, effects * (VisualEffects::accepted_share_pattern(0).size() + 1));
    EXPECT_EQ(rest.connection_count(), 1u + effects);
}

// The share blink on the REST firmware, whose LED write carries no effect: its "Off" steps
// reach the miner dark (brightness 0), its "Solid" steps and the restore of the steady
// state at the brightness in force, each as one PATCH of the worker's.
TEST(RestMinerEndToEnd, TheShareBlinkGoesDarkOnItsOffSteps) {
    test::FakeRestMiner rest;
    Json info = serve_rest_miner(rest);
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    auto service = rest_service(rest, dir, clock, [](AppSettings& s) {
        s.led_auto_brightness_enabled = false;
        s.led_brightness = 75;  // 191 of the firmware's 255
    });
    service->TEST_poll_once();
    const std::size_t service_connection = rest.requests().front().connection;  // the probe's
    info["sharesAccepted"] = info["sharesAccepted"].get<int>() + 1;
    rest.set_json("GET", "/api/system/info", info);
    clock->advance(3s);
    service->TEST_poll_once();
    finish_effects(*service, *clock);
    ASSERT_EQ(detected_events(log), std::vector<std::string>{"accepted share event detected"});

    std::vector<std::string> sent;
    for (const test::RecordedRequest& request : rest.requests())
        if (request.connection != service_connection) sent.push_back(request.body);
    std::vector<std::string> expected;
    const auto led_body = [](int brightness) {
        return fmt::format(R"({{"led":{{"r":0,"g":90,"b":255,"brightness":{},"override":true}}}})", brightness);
    };
    for (const LedStep& step : VisualEffects::accepted_share_pattern(75))
        expected.push_back(led_body(step.effect == "Off" ? 0 : 191));
    expected.push_back(led_body(191));  // the steady "Solid" "Blue" put back
    EXPECT_EQ(sent, expected);
}

TEST(RestMinerEndToEnd, TheSpeakerTestSendsNoWriteAndEndsInTheRejection) {
    test::FakeRestMiner rest;
    serve_rest_miner(rest);
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    auto service = rest_service(rest, dir, clock, [](AppSettings& s) {
        s.pool_admin_username = "admin";
        s.miner_admin_password = "pw";
    });
    service->TEST_poll_once();  // the poll may write the fan; the speaker test itself writes nothing
    const std::size_t before = rest.requests().size();
    service->post(TriggerMinerAudio{});
    service->TEST_run_turn();
    const auto requests = rest.requests();
    for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, "GET") << requests[i].path;
    EXPECT_THAT(log.messages(), Contains("miner speaker command rejected: Ulvo REST firmware API docs do not expose "
                                         "a speaker command"));
    EXPECT_THAT(log.messages(), Not(Contains(::testing::StartsWith("triggered miner speaker"))));
}

}  // namespace
}  // namespace quillmont
