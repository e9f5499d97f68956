/*
 * Exercises the LED, beep and speaker effects that follow mining event increases, using fakes and
 * a manual clock instead of a miner and real waiting. A test hands increases and a settings record
 * to VisualEffects; in dry run only the log and the time marks change, otherwise a worker thread
 * builds a fake client and plays a pattern. Beeps and client calls land in one shared timeline
 * with time, thread and client number, which the tests read back. A worker gets past its waits
 * only when the test moves the clock.
 */
#include "controller/visual_effects.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "controller/event_beeper.hpp"
#include "controller/mining_event_tracker.hpp"
#include "controller/settings_slot.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/time_zone.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

using SettingsPtr = std::shared_ptr<const AppSettings>;

// Fixes brightness, colour and effect so that the arguments of the restoring LED command are
// known, and turns automatic brightness off so that they do not depend on the hour. The change is
// applied last and can override these values; an empty one is skipped.
SettingsPtr settings_with(const std::function<void(AppSettings&)>& change = {}) {
    AppSettings settings;
    settings.led_auto_brightness_enabled = false;
    settings.led_brightness = 60;
    settings.led_color = "White";
    settings.led_effect = "Solid";
    if (change) change(settings);
    return std::make_shared<const AppSettings>(std::move(settings));
}

// One thing that reached the miner or the speaker of this computer, and when.
struct Happening {
    std::string what;  // "beep exclamation", "beep ok", a client operation's name
    Json args;
    std::int64_t at_ms = 0;  // monotonic milliseconds since the fixture began
    std::string thread;
    int client = 0;  // which worker's client, counting from 1; 0 for a beep
};

// What the workers did, shared with them by pointer so that it outlives any late worker.
class Timeline {
public:
    // start_ is read through clock_, not through the moved-from parameter, so clock_ has to stay
    // declared before start_: members are initialised in declaration order.
    explicit Timeline(std::shared_ptr<const ManualClock> clock)
        : clock_(std::move(clock)), start_(clock_->monotonic()) {}
    // Reads the time and the thread name on the calling thread, so it has to be called directly
    // from the worker whose action it records.
    void add(std::string what, Json args, int client) {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic() - start_).count();
        std::scoped_lock lock(mutex_);
        happenings_.push_back({std::move(what), std::move(args), at, current_thread_name(), client});
    }
    // Returns a copy made under the lock, so a test can walk the list while workers still append
    // to it.
    std::vector<Happening> all() const {
        std::scoped_lock lock(mutex_);
        return happenings_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Happening& h : all()) out.push_back(h.what);
        return out;
    }
    // Each client built is scripted by this hook before it answers anything.
    void on_client(std::function<void(test::FakeMinerClient&)> script) {
        std::scoped_lock lock(mutex_);
        script_ = std::move(script);
    }
    std::shared_ptr<MinerClient> make_client() {
        auto client = std::make_shared<test::FakeMinerClient>();
        int number = 0;
        {
            // Numbered and scripted in one step, so the n-th script a test sees is client n's
            // whichever worker thread gets here first.
            std::scoped_lock lock(mutex_);
            number = ++clients_;
            // The script runs with mutex_ held and must not call back into the timeline.
            if (script_) script_(*client);
        }
        // The hook holds a bare pointer to the timeline, so the timeline has to outlive the last
        // call on this client. The factory in make_effects keeps a shared pointer to it.
        client->set_on_call([this, number](const test::MinerCall& call) { add(call.name, call.args, number); });
        return client;
    }
    int clients_built() const {
        std::scoped_lock lock(mutex_);
        return clients_;
    }

private:
    const std::shared_ptr<const ManualClock> clock_;
    const MonoTime start_;
    mutable std::mutex mutex_;
    std::vector<Happening> happenings_;                   // guarded by mutex_
    std::function<void(test::FakeMinerClient&)> script_;  // guarded by mutex_
    int clients_ = 0;                                     // guarded by mutex_
};

// Writes beeps into the same list as the client calls, so that a test can check the order between
// the two.
class RecordingBeeper final : public EventBeeper {
public:
    explicit RecordingBeeper(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
    bool available() const override { return true; }
    void beep(platform::MessageBeepKind kind) override {
        // Recorded before the possible throw, so a refused beep still shows in the timeline. A
        // kind other than Exclamation is noted as "beep ok".
        timeline_->add(kind == platform::MessageBeepKind::Exclamation ? "beep exclamation" : "beep ok", Json(), 0);
        std::scoped_lock lock(mutex_);
        if (fail_) throw std::runtime_error("the sound system refused the beep");
    }
    void fail() {
        std::scoped_lock lock(mutex_);
        fail_ = true;
    }

private:
    const std::shared_ptr<Timeline> timeline_;
    std::mutex mutex_;
    bool fail_ = false;  // guarded by mutex_
};

std::vector<double> durations(const LedPattern& pattern) {
    std::vector<double> out;
    for (const LedStep& step : pattern) out.push_back(step.duration_seconds);
    return out;
}

std::chrono::milliseconds as_ms(double seconds) { return std::chrono::milliseconds(std::llround(seconds * 1000.0)); }

class EffectsFixture : public ::testing::Test {
protected:
    // The factory captures a copy of the shared pointer and not the fixture, so a worker that
    // still holds the factory keeps the timeline alive after the effects object is gone.
    std::unique_ptr<VisualEffects> make_effects() {
        std::shared_ptr<Timeline> shared_timeline = timeline;
        return std::make_unique<VisualEffects>(
            LedSpeakerCommands(slot, clock),
            [shared_timeline](const AppSettings&) { return shared_timeline->make_client(); }, clock, beeper);
    }

    // Runs after the locals of the test body are gone, so a test whose client script refers to a
    // local has to finish its workers itself. It also needs effects to be non-null.
    void TearDown() override { finish_workers(); }

    // Lets the workers run to their end, moving the clock whenever one of them waits on it.
    void finish_workers() {
        // The limit is in real time because the manual clock does not move on its own; a hung
        // worker then fails the test instead of looping for ever.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!effects->wait_workers_done(1ms)) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the effect workers did not end";
                return;
            }
            // Waits end on a 50 ms grid here: one of 80 ms is released by the second move, at 100
            // ms. Assertions on exact times need step_through instead.
            if (clock->wait_until_waiting(1, 5ms)) clock->advance(50ms);
        }
    }
    // Steps one worker through its waits exactly.
    void step_through(const std::vector<double>& waits) {
        for (double seconds : waits) {
            // A failed assertion leaves only this function, so the caller goes on and needs its
            // own check that the workers ended. The clock is moved only once the worker waits, or
            // the move could be lost to it.
            ASSERT_TRUE(clock->wait_until_waiting(1)) << "the worker did not wait";
            clock->advance(as_ms(seconds));
        }
    }

    // Puts the same record in the slot and in the call, so code that reads the slot and code that
    // uses the argument agree. With no settings given, the record already in the slot is used
    // again.
    void trigger(const MiningEventDeltas& deltas, SettingsPtr settings = nullptr) {
        if (!settings) settings = slot->get();
        slot->replace(settings);
        effects->handle_visual_events(deltas, settings);
    }
    std::vector<std::string> detected() const {
        std::vector<std::string> out;
        for (const std::string& message : log.messages())
            if (message.ends_with(" event detected")) out.push_back(message);
        return out;
    }
    // The command that restores the configured light is a set_led too, so a pattern of n steps
    // played to the end gives n + 1 entries.
    std::vector<Happening> led_steps(int client) const {
        std::vector<Happening> out;
        for (const Happening& h : timeline->all())
            if (h.what == "set_led" && h.client == client) out.push_back(h);
        return out;
    }

    // Declaration order matters from here on: the timeline needs the clock, the beeper needs the
    // timeline, and make_effects reads all of these and the slot, so effects has to come last.
    // Destruction runs the other way, which leaves the log capture in place until the rest is
    // gone.
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>(clock);
    std::shared_ptr<RecordingBeeper> beeper = std::make_shared<RecordingBeeper>(timeline);
    std::shared_ptr<SettingsSlot> slot = std::make_shared<SettingsSlot>(settings_with());
    std::unique_ptr<VisualEffects> effects = make_effects();
};

// ---- patterns ------------------------------------------------------------------------------

TEST(LedPatterns, StepForStepWithTheBrightnessOnEveryStep) {
    const LedPattern accepted = VisualEffects::accepted_share_pattern(40);
    const LedPattern rejected = VisualEffects::rejected_share_pattern(40);
    const LedPattern block = VisualEffects::block_found_pattern(40);
    const LedStep blue_on{"Blue", "Solid", 0.14, 40}, blue_off{"Blue", "Off", 0.08, 40};
    const LedStep red_on{"Red", "Solid", 0.13, 40}, red_off{"Red", "Off", 0.08, 40};
    const LedStep green_off{"Green", "Off", 0.1, 40}, green_on{"Green", "Solid", 0.18, 40};
    EXPECT_THAT(accepted, ElementsAre(blue_on, blue_off, blue_on, blue_off, blue_on, blue_off));
    EXPECT_THAT(rejected, ElementsAre(red_on, red_off, red_on, red_off, red_on, red_off, red_on, red_off));
    EXPECT_THAT(block, ElementsAre(LedStep{"Green", "Breathe", 1.4, 40}, LedStep{"Green", "Flash", 1.1, 40},
                                   LedStep{"Lime", "Solid", 0.25, 40}, green_off, green_on, green_off, green_on,
                                   green_off, green_on, green_off, LedStep{"Green", "Loop", 2.0, 40}));
    const auto total = [](const LedPattern& p) {
        const std::vector<double> d = durations(p);
        return std::accumulate(d.begin(), d.end(), 0.0);
    };
    EXPECT_NEAR(total(accepted), 0.66, 1e-9);
    EXPECT_NEAR(total(rejected), 0.84, 1e-9);
    // 1.4 + 1.1 + 0.25 + 4 x 0.1 + 3 x 0.18 + 2.0 = 5.69. The tolerance is needed because such
    // decimals are not exact as doubles.
    EXPECT_NEAR(total(block), 5.69, 1e-9);
}

// ---- choice of the effect (in dry run, so nothing runs) --------------------------------------

using EffectChoice = EffectsFixture;

TEST_F(EffectChoice, AtMostOneEffectPerPollInTheOrderBlockRejectAccept) {
    struct Case {
        const char* name;
        // The three numbers are the increases of accepted shares, rejected shares and found
        // blocks, in that order.
        MiningEventDeltas deltas;
        std::function<void(AppSettings&)> change;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"everything at once", {5, 2, 1}, {}, {"found block event detected"}},
        {"celebration off",
         {5, 2, 1},
         [](AppSettings& s) { s.block_celebration_enabled = false; },
         {"rejected share event detected"}},
        {"celebration and flash off",
         {5, 2, 1},
         [](AppSettings& s) {
             s.block_celebration_enabled = false;
             s.reject_flash_enabled = false;
         },
         {"accepted share event detected"}},
        {"every effect off",
         {5, 2, 1},
         [](AppSettings& s) {
             s.block_celebration_enabled = false;
             s.reject_flash_enabled = false;
             s.share_blink_enabled = false;
         },
         {}},
        {"no increase", {0, 0, 0}, {}, {}},
        {"accepted only", {3, 0, 0}, {}, {"accepted share event detected"}},
        {"master switch off", {5, 2, 1}, [](AppSettings& s) { s.visual_events_enabled = false; }, {}},
    };
    for (const Case& c : cases) {
        // The clock stands still between rows, so a fresh object is needed: the time mark of an
        // earlier row would hold back the next share effect.
        effects = make_effects();
        test::ScopedLogCapture case_log;
        trigger(c.deltas, settings_with([&](AppSettings& s) {
                    s.dry_run = true;
                    if (c.change) c.change(s);
                }));
        std::vector<std::string> seen;
        for (const std::string& m : case_log.messages())
            if (m.ends_with(" event detected")) seen.push_back(m);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST_F(EffectChoice, DryRunLogsTwoLinesSetsTheMarkAndStartsNothing) {
    trigger({0, 1, 0}, settings_with([](AppSettings& s) { s.dry_run = true; }));
    EXPECT_THAT(log.messages(),
                ElementsAre("rejected share event detected", "DRY RUN would trigger rejected share LED pattern"));
    const auto records = log.records();
    EXPECT_EQ(records[0].category, "normal");
    EXPECT_EQ(records[1].category, "command");
    // A dry run still sets the mark, which is what lets the window tests below do without workers.
    EXPECT_EQ(effects->last_reject_visual_at(), clock->monotonic());
    EXPECT_EQ(effects->running_workers(), 0u);
    EXPECT_EQ(timeline->clients_built(), 0);
    EXPECT_THAT(timeline->all(), IsEmpty());
}

TEST_F(EffectChoice, MasterSwitchOffLeavesNoTraceAndNoMark) {
    trigger({3, 2, 1}, settings_with([](AppSettings& s) { s.visual_events_enabled = false; }));
    EXPECT_THAT(log.messages(), IsEmpty());
    EXPECT_FALSE(effects->last_reject_visual_at());
    EXPECT_FALSE(effects->last_share_visual_at());
    EXPECT_EQ(effects->running_workers(), 0u);
}

TEST_F(EffectChoice, AnOpenRejectWindowHoldsBackTheWholePoll) {
    const SettingsPtr dry = settings_with([](AppSettings& s) { s.dry_run = true; });
    trigger({0, 1, 0}, dry);
    const MonoTime first = *effects->last_reject_visual_at();
    clock->advance(1500ms);
    trigger({4, 1, 0}, dry);  // within the window: not even the accepted shares blink
    // The poll at 1500 ms was held back and left the mark at 0 ms. Had it moved the mark, the
    // window would run to 3500 ms and the trigger at 2000 ms below would be dropped too.
    EXPECT_EQ(effects->last_reject_visual_at(), first);
    EXPECT_FALSE(effects->last_share_visual_at());
    clock->advance(499ms);
    // 1500 + 499 = 1999 ms, still inside the window; the millisecond that follows ends it, so the
    // limit itself counts as outside.
    trigger({0, 1, 0}, dry);
    clock->advance(1ms);  // 2.0 s after the first trigger
    trigger({0, 1, 0}, dry);
    EXPECT_EQ(effects->last_reject_visual_at(), clock->monotonic());
    EXPECT_THAT(detected(), ElementsAre("rejected share event detected", "rejected share event detected"));
}

TEST_F(EffectChoice, AcceptedSharesHaveTheirOwnWindowAndDroppedIncreasesAreNotCarried) {
    const SettingsPtr dry = settings_with([](AppSettings& s) { s.dry_run = true; });
    trigger({2, 0, 0}, dry);
    clock->advance(1999ms);
    trigger({7, 0, 0}, dry);
    clock->advance(1ms);
    trigger({0, 0, 0}, dry);  // the seven dropped above do not come back
    trigger({1, 0, 0}, dry);
    EXPECT_THAT(detected(), ElementsAre("accepted share event detected", "accepted share event detected"));
    EXPECT_EQ(effects->last_share_visual_at(), clock->monotonic());
    EXPECT_FALSE(effects->last_reject_visual_at());
}

TEST_F(EffectChoice, FoundBlocksHaveNoWindow) {
    const SettingsPtr dry = settings_with([](AppSettings& s) { s.dry_run = true; });
    trigger({0, 0, 1}, dry);
    // The clock has not moved since the first block, so even the shortest window would have
    // swallowed this one.
    trigger({0, 0, 1}, dry);
    EXPECT_THAT(detected(), ElementsAre("found block event detected", "found block event detected"));
}

// ---- effect workers ------------------------------------------------------------------------

using EffectWorker = EffectsFixture;

TEST_F(EffectWorker, FoundBlockBeepsThenBurstsThenStepsOnTheClockThenRestores) {
    const SettingsPtr settings = settings_with([](AppSettings& s) {
        s.local_sound_enabled = true;
        s.miner_speaker_enabled = true;
        s.miner_speaker_volume = 70;
        s.led_brightness = 45;
    });
    trigger({0, 0, 1}, settings);
    // The poll has returned while the pattern is still on its first step.
    EXPECT_EQ(effects->running_workers(), 1u);
    const std::vector<double> waits = durations(VisualEffects::block_found_pattern(45));
    step_through(waits);
    ASSERT_TRUE(effects->wait_workers_done(10s));

    const std::vector<Happening> all = timeline->all();
    std::vector<std::string> names;
    for (const Happening& h : all) names.push_back(h.what);
    std::vector<std::string> expected = {"beep exclamation", "trigger_audio_burst"};
    // Eleven pattern steps and the restore.
    expected.insert(expected.end(), 12, "set_led");
    EXPECT_EQ(names, expected);
    // The beep, the burst and the LED commands come from the worker's own named thread, so the
    // polling thread is not held up by them.
    for (const Happening& h : all) EXPECT_EQ(h.thread, "visual-found block");
    EXPECT_EQ(all[1].args, (Json{{"volume", 70}, {"count", 3}, {"delay_seconds", 0.75}}));

    // Each step comes when the previous one's wait has passed; the restore after the last wait.
    const std::vector<Happening> leds = led_steps(1);
    ASSERT_EQ(leds.size(), 12u);
    std::int64_t at = 0;
    const LedPattern pattern = VisualEffects::block_found_pattern(45);
    // The expected start of a step is the sum of the durations before it: 0, 1400, 2500, 2750,
    // 2850 ms and so on, with the last step at 3690 ms and the restore at 5690 ms.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        EXPECT_EQ(leds[i].at_ms, at) << "step " << i + 1;
        EXPECT_EQ(leds[i].args["brightness"], 45);
        at += as_ms(pattern[i].duration_seconds).count();
    }
    EXPECT_EQ(at, 5690);
    EXPECT_EQ(leds[11].at_ms, 5690);
    EXPECT_EQ(leds[0].args["effect"], 3);   // Breathe
    EXPECT_EQ(leds[10].args["effect"], 4);  // Loop
    EXPECT_EQ(leds[11].args, (Json{{"effect", 1},
                                   {"brightness", 45},
                                   {"color_temperature", 100},
                                   {"red", 255},
                                   {"green", 255},
                                   {"blue", 255}}));  // the configured White
    EXPECT_THAT(log.messages(), Contains("found block event detected"));
}

TEST_F(EffectWorker, ShareSoundNeedsBothSwitchesAndSharesNeverBeepLocally) {
    struct Case {
        bool speaker;
        bool share_sound;
        bool burst;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
        effects = make_effects();
        // The timeline is shared by the rows, so each row looks only at what was added after this
        // point. The new effects object above drops the share mark of the row before.
        const std::size_t before = timeline->all().size();
        trigger({1, 0, 0}, settings_with([&](AppSettings& s) {
                    s.miner_speaker_enabled = c.speaker;
                    s.share_sound_enabled = c.share_sound;
                    s.local_sound_enabled = true;
                }));
        finish_workers();
        std::vector<std::string> names;
        const auto all = timeline->all();
        for (std::size_t i = before; i < all.size(); ++i) names.push_back(all[i].what);
        std::vector<std::string> expected;
        if (c.burst) expected.push_back("trigger_audio_burst");
        // Six steps of the accepted pattern and the restore; no beep is expected although local
        // sound is on.
        expected.insert(expected.end(), 7, "set_led");
        EXPECT_EQ(names, expected) << c.speaker << c.share_sound;
        if (c.burst) {
            EXPECT_EQ(all[before].args["count"], 1);
        }
    }
}

TEST_F(EffectWorker, ARefusedStepEndsThePatternAndFreesTheLockForTheNextWorker) {
    // Each worker builds its client on its own thread.
    std::atomic<int> built{0};
    timeline->on_client([&built](test::FakeMinerClient& client) {
        // The first worker's third LED command is refused; the second worker's all pass.
        if (++built == 1) {
            auto& led = client.write("set_led");
            led.push(test::FakeMinerClient::ok_result());
            led.push(test::FakeMinerClient::ok_result());
            led.push({false, "LED locked by firmware", ""});
        }
    });
    trigger({0, 1, 0});
    // Two seconds end the reject window, so the second trigger starts a worker; that worker plays
    // only once the first has let go of the lock.
    clock->advance(2s);
    trigger({0, 1, 0});
    // Called here and not left to TearDown, because the script refers to the local counter.
    finish_workers();
    EXPECT_EQ(led_steps(1).size(), 3u);  // no further step and no restore
    EXPECT_EQ(led_steps(2).size(), 9u);  // the whole second pattern with its restore
    EXPECT_THAT(log.messages(), Contains("LED command rejected: LED locked by firmware"));
}

TEST_F(EffectWorker, AFailedBeepEndsThatEffectBeforeItsClientIsBuilt) {
    beeper->fail();
    trigger({0, 0, 1}, settings_with([](AppSettings& s) { s.local_sound_enabled = true; }));
    finish_workers();
    EXPECT_EQ(timeline->clients_built(), 0);
    EXPECT_THAT(timeline->names(), ElementsAre("beep exclamation"));
    EXPECT_THAT(log.messages(), Contains("found block effect failed: the sound system refused the beep"));
    // The lock was never taken: the next effect plays in full.
    trigger({1, 0, 0});
    // Local sound is still on in the slot and the beeper still fails, but shares do not beep
    // locally, so this effect is not touched by it.
    finish_workers();
    EXPECT_EQ(led_steps(1).size(), 7u);
}

TEST_F(EffectWorker, AnUnexpectedFailureEndsTheEffectWithoutRestoreAndReleasesTheLock) {
    // Each worker builds its client on its own thread.
    std::atomic<int> built{0};
    timeline->on_client([&built](test::FakeMinerClient& client) {
        if (++built == 1) {
            auto& led = client.write("set_led");
            led.push(test::FakeMinerClient::ok_result());
            led.push_throw(std::runtime_error("a fault nobody expected"));
        }
    });
    trigger({1, 0, 0});
    clock->advance(2s);
    trigger({1, 0, 0});
    finish_workers();
    // The accepted command and the one that threw; the fake notes a call even when its answer is
    // an exception.
    EXPECT_EQ(led_steps(1).size(), 2u);
    EXPECT_EQ(led_steps(2).size(), 7u);
    const auto records = log.records();
    EXPECT_THAT(log.messages(), Contains("accepted share effect failed: a fault nobody expected"));
}

TEST_F(EffectWorker, PatternsOfConsecutivePollsNeverInterleave) {
    const SettingsPtr settings = settings_with([](AppSettings& s) { s.miner_speaker_enabled = true; });
    trigger({0, 0, 1}, settings);
    ASSERT_TRUE(clock->wait_until_waiting(1));
    clock->advance(5s);  // the next poll: the first pattern is still on its steps
    trigger({0, 0, 1}, settings);
    // 5 s is short of the pattern's 5.69 s, and blocks have no window, so the second worker exists
    // already but has to wait for the lock.
    EXPECT_EQ(effects->running_workers(), 2u);
    finish_workers();
    const std::vector<Happening> all = timeline->all();
    // Two effects of 13 entries: one burst, eleven steps and one restore.
    ASSERT_EQ(all.size(), 26u);
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(all[i].client, all[0].client) << i;
    for (std::size_t i = 13; i < 26; ++i) EXPECT_NE(all[i].client, all[0].client) << i;
    EXPECT_EQ(all[13].what, "trigger_audio_burst");  // the second burst follows the first restore
    EXPECT_GE(all[13].at_ms, all[12].at_ms);
}

TEST_F(EffectWorker, APatternOutlivesTheObjectThatStartedIt) {
    trigger({0, 0, 1});
    ASSERT_TRUE(clock->wait_until_waiting(1));
    effects.reset();  // the service went away mid-pattern
    // Now only the worker shares the timeline with the fixture and the beeper.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // finish_workers cannot be used without the effects object, so the test moves the clock
    // itself. The worker's end shows in the reference count, because the worker holds the timeline
    // through the client factory.
    while (timeline.use_count() > 2 && std::chrono::steady_clock::now() < give_up) {
        if (clock->wait_until_waiting(1, 5ms)) clock->advance(50ms);
    }
    EXPECT_EQ(timeline.use_count(), 2);
    EXPECT_EQ(led_steps(1).size(), 12u);  // every step and the restore
    // TearDown calls through effects and must not find it null.
    effects = make_effects();
}

TEST_F(EffectWorker, StepsKeepTheTriggerBrightnessAndTheRestoreTakesTheHourItRunsIn) {
    test::ScopedTimeZone zone("QMT0");
    // Two seconds before night begins at 19: with a pattern of 5.69 s, the restore runs just past
    // 19:00:03.
    clock->set_wall(test::local_time(2026, 6, 1, 18, 59, 58));
    const SettingsPtr settings = settings_with([](AppSettings& s) {
        s.led_auto_brightness_enabled = true;
        s.led_day_brightness = 90;
        s.led_night_brightness = 15;
        s.led_day_start_hour = 7;
        s.led_night_start_hour = 19;
    });
    trigger({0, 0, 1}, settings);  // day brightness at the trigger; night falls during the pattern
    finish_workers();
    const std::vector<Happening> leds = led_steps(1);
    ASSERT_EQ(leds.size(), 12u);
    // The third step starts 2.5 s in, already after 19:00, and still carries the day value.
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(leds[i].args["brightness"], 90) << i;
    EXPECT_EQ(leds[11].args["brightness"], 15);
}

TEST_F(EffectWorker, TheSpeakerVolumeIsTheOneInForceWhenTheBurstIsSent) {
    trigger({0, 0, 1}, settings_with([](AppSettings& s) { s.miner_speaker_volume = 100; }));
    // The burst went out at once with the volume in force; a later update does not change it...
    ASSERT_TRUE(clock->wait_until_waiting(1));
    slot->replace(settings_with([](AppSettings& s) { s.miner_speaker_volume = 10; }));
    // ...but the next worker's burst reads the new record.
    clock->advance(5s);
    // Called directly because trigger would also put its record in the slot. Here the argument
    // says 100 and the slot says 10, so the 10 seen below can only come from the slot.
    effects->handle_visual_events({0, 0, 1}, settings_with([](AppSettings& s) { s.miner_speaker_volume = 100; }));
    finish_workers();
    std::vector<int> volumes;
    for (const Happening& h : timeline->all())
        if (h.what == "trigger_audio_burst") volumes.push_back(h.args["volume"].get<int>());
    EXPECT_THAT(volumes, ElementsAre(100, 10));
}

}  // namespace
}  // namespace quillmont
