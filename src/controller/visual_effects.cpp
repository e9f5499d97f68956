/*
 * Turns the share and block counts of a poll into LED patterns and sounds played by detached
 * worker threads. handle_visual_events picks at most one event, trigger_visual_event packs a job
 * and starts a worker, and the worker's play builds its own client, waits for the LED lock, sends
 * the steps and restores the configured LED. Object and workers share one state block by shared
 * pointer, so a worker may outlive the object; a counter in the block lets a caller wait for the
 * workers.
 */
#include "controller/visual_effects.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "api/miner_client.hpp"
#include "common/stop_signal.hpp"
#include "common/thread_name.hpp"
#include "controller/event_beeper.hpp"
#include "controller/mining_event_tracker.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"

namespace quillmont {

namespace {

// One colour blinking: `blinks` "Solid" steps of `on_seconds`, each followed by an "Off"
// step of `off_seconds`.
LedPattern blink(const char* color, int blinks, double on_seconds, double off_seconds, int brightness) {
    LedPattern pattern;
    // Three blinks give six steps, Solid and Off in turn, so the pattern ends dark until the
    // restore; a count of zero gives an empty pattern.
    for (int i = 0; i < blinks; ++i) {
        pattern.push_back({color, "Solid", on_seconds, brightness});
        pattern.push_back({color, "Off", off_seconds, brightness});
    }
    return pattern;
}

// Everything one effect needs, kept at the trigger.
struct EffectJob {
    std::string event_name;
    LedPattern pattern;
    bool play_miner_sound = false;
    bool play_local_sound = false;
    // The record as it was at the trigger, kept alive by this pointer: replacing the settings
    // later does not touch an effect already started.
    std::shared_ptr<const AppSettings> settings;
    // What the service's client has found out about the miner's backend, so that the
    // worker's client does not probe for it again.
    std::optional<DetectedBackend> backend;
    // The log prefix of the thread that triggered the effect: the worker's lines name the
    // same miner as the service's.
    std::string log_prefix;
};

}  // namespace

struct VisualEffects::Shared {
    Shared(LedSpeakerCommands senders_, MinerClientFactory client_factory_, std::shared_ptr<const Clock> clock_,
           std::shared_ptr<EventBeeper> beeper_)
        : senders(std::move(senders_)),
          client_factory(std::move(client_factory_)),
          clock(std::move(clock_)),
          beeper(std::move(beeper_)) {}

    void play(const EffectJob& job);
    void worker_started();
    void worker_ended();

    const LedSpeakerCommands senders;
    const MinerClientFactory client_factory;
    const std::shared_ptr<const Clock> clock;
    const std::shared_ptr<EventBeeper> beeper;
    // The LED pattern lock: one pattern, with its burst and restore, drives the LED at a time.
    std::mutex visual_event_lock;

    mutable std::mutex workers_mutex;
    mutable std::condition_variable workers_changed;
    std::size_t workers = 0;  // guarded by workers_mutex
};

// Called on the triggering thread before the worker exists; if the worker counted itself, a waiter
// could see zero while an effect was still starting.
void VisualEffects::Shared::worker_started() {
    std::scoped_lock lock(workers_mutex);
    ++workers;
}

void VisualEffects::Shared::worker_ended() {
    {
        std::scoped_lock lock(workers_mutex);
        --workers;
    }
    workers_changed.notify_all();
}

void VisualEffects::Shared::play(const EffectJob& job) {
    // Before the lock, so the beep sounds at once even while another pattern holds the LED;
    // a failing beep ends the effect before anything is sent.
    if (job.play_local_sound) play_local_event_sound(*beeper, job.event_name);
    // Each effect gets its own client, as a client is used by one thread. This runs before the LED
    // lock is taken, so the factory must bear calls from several workers at once.
    const std::shared_ptr<MinerClient> client = client_factory(*job.settings);
    if (!client) throw std::logic_error("the miner client factory gave no client");
    if (job.backend) client->adopt_backend(*job.backend);
    // Held through the sleeps to the end of the restore, so an effect triggered meanwhile is not
    // dropped but plays afterwards.
    std::scoped_lock lock(visual_event_lock);
    if (job.play_miner_sound) senders.send_audio_command(*client, job.event_name);
    for (const LedStep& step : job.pattern) {
        // A refused step ends the pattern; the sender has logged why.
        if (!senders.send_led_command(*client, step.color, step.effect, step.brightness, job.settings->led_custom_hex))
            return;
        clock->sleep_for(step.duration_seconds);
    }
    // Reached only when every step was accepted: a refused step or an exception from a sender
    // skips it.
    senders.restore_configured_led(*client, *job.settings);
}

VisualEffects::VisualEffects(LedSpeakerCommands senders, MinerClientFactory client_factory,
                             std::shared_ptr<const Clock> clock, std::shared_ptr<EventBeeper> beeper)
    : shared_(std::make_shared<Shared>(std::move(senders), std::move(client_factory), std::move(clock),
                                       std::move(beeper))) {
    if (!shared_->client_factory || !shared_->clock || !shared_->beeper)
        throw std::invalid_argument("visual effects need a client factory, a clock and a beeper");
}

// The steps last 3 x (0.14 + 0.08) = 0.66 seconds, not counting the commands themselves.
LedPattern VisualEffects::accepted_share_pattern(int brightness) { return blink("Blue", 3, 0.14, 0.08, brightness); }

LedPattern VisualEffects::rejected_share_pattern(int brightness) { return blink("Red", 4, 0.13, 0.08, brightness); }

// Eleven steps: 2.75 seconds for the first three, 3 x 0.28 for the blinks and 2.1 for the last
// two, 5.69 seconds in all.
LedPattern VisualEffects::block_found_pattern(int brightness) {
    LedPattern pattern{
        {"Green", "Breathe", 1.4, brightness},
        {"Green", "Flash", 1.1, brightness},
        {"Lime", "Solid", 0.25, brightness},
    };
    for (int i = 0; i < 3; ++i) {
        pattern.push_back({"Green", "Off", 0.1, brightness});
        pattern.push_back({"Green", "Solid", 0.18, brightness});
    }
    pattern.push_back({"Green", "Off", 0.1, brightness});
    pattern.push_back({"Green", "Loop", 2.0, brightness});
    return pattern;
}

// Blocks go before rejects and rejects before accepted shares: with 1 block, 2 rejects and 5
// shares only the block plays. An event whose switch is off is passed over, so with the
// celebration off the same poll goes on to the reject. `settings` must not be null.
void VisualEffects::handle_visual_events(const MiningEventDeltas& deltas,
                                         const std::shared_ptr<const AppSettings>& settings,
                                         const std::optional<DetectedBackend>& backend) {
    const AppSettings& s = *settings;
    if (!s.visual_events_enabled) return;
    const auto brightness = [&] { return s.current_led_brightness(*shared_->clock); };
    if (deltas.found_blocks > 0 && s.block_celebration_enabled) {
        trigger_visual_event(FOUND_BLOCK_EVENT, block_found_pattern(brightness()), s.miner_speaker_enabled,
                             s.local_sound_enabled, settings, backend);
        return;
    }
    if (deltas.rejected_shares > 0 && s.reject_flash_enabled) {
        const MonoTime now = shared_->clock->monotonic();
        // An open window holds back this poll's accepted-share blink too.
        if (!cooled_down(last_reject_visual_at_, now, VISUAL_COOLDOWN_SECONDS)) return;
        // Set before the trigger, so a dry run or a worker that fails to start opens the window as
        // well. Shares keep their own time, so a recent share blink does not hold back a reject.
        last_reject_visual_at_ = now;
        trigger_visual_event(REJECTED_SHARE_EVENT, rejected_share_pattern(brightness()), false, false, settings,
                             backend);
        return;
    }
    if (deltas.accepted_shares > 0 && s.share_blink_enabled) {
        const MonoTime now = shared_->clock->monotonic();
        if (!cooled_down(last_share_visual_at_, now, VISUAL_COOLDOWN_SECONDS)) return;
        last_share_visual_at_ = now;
        trigger_visual_event(ACCEPTED_SHARE_EVENT, accepted_share_pattern(brightness()),
                             s.miner_speaker_enabled && s.share_sound_enabled, false, settings, backend);
    }
}

void VisualEffects::trigger_visual_event(const std::string& event_name, LedPattern pattern, bool play_miner_sound,
                                         bool play_local_sound, const std::shared_ptr<const AppSettings>& settings,
                                         const std::optional<DetectedBackend>& backend) {
    Logger& logger = get_logger();
    logger.info(Category{CATEGORY_NORMAL}, "%s event detected", event_name);
    // A dry run returns before a worker is counted, so no sound plays and wait_workers_done has
    // nothing more to wait for.
    if (settings->dry_run) {
        logger.info(Category{CATEGORY_COMMAND}, "DRY RUN would trigger %s LED pattern", event_name);
        return;
    }
    EffectJob job{.event_name = event_name,
                  .pattern = std::move(pattern),
                  .play_miner_sound = play_miner_sound,
                  .play_local_sound = play_local_sound,
                  .settings = settings,
                  .backend = backend,
                  .log_prefix = thread_log_prefix()};
    shared_->worker_started();
    try {
        std::thread([shared = shared_, job = std::move(job)] {
            // An exception leaving a thread's function would end the whole process, hence two
            // layers: the inner one logs a failed effect, the outer one also covers naming the
            // thread and setting the prefix.
            try {
                set_current_thread_name(THREAD_NAME_PREFIX + job.event_name);
                const ScopedLogPrefix prefix(job.log_prefix);
                try {
                    shared->play(job);
                } catch (const ExchangeStopped&) {
                    // The service stopped: the pattern ends where it was, without the restore.
                    get_logger().debug(Category{CATEGORY_DEBUG}, "%s effect stopped: the service is stopping",
                                       job.event_name);
                } catch (const std::exception& error) {
                    get_logger().warning(Category{CATEGORY_WARNING}, "%s effect failed: %s", job.event_name,
                                         error.what());
                } catch (...) {
                    get_logger().warning(Category{CATEGORY_WARNING}, "%s effect failed: %s", job.event_name,
                                         "unknown failure");
                }
            } catch (...) {
                // Logging itself failed: nothing is left to tell, and nothing may leave the thread.
            }
            // Outside both try blocks, so the count falls however the effect ended.
            shared->worker_ended();
        }).detach();
    } catch (const std::system_error& error) {
        // No thread was started, so no worker will take back the count made above. The message
        // uses event_name because the job may already have been moved from.
        shared_->worker_ended();
        logger.warning(Category{CATEGORY_WARNING}, "could not start the %s effect: %s", event_name, error.what());
    }
}

std::size_t VisualEffects::running_workers() const {
    std::scoped_lock lock(shared_->workers_mutex);
    return shared_->workers;
}

bool VisualEffects::wait_workers_done(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(shared_->workers_mutex);
    // Waits in real time, not by the injected clock. With no worker running it returns true at
    // once; false means some still ran at the timeout. New effects are not kept from starting.
    return shared_->workers_changed.wait_for(lock, real_timeout, [&] { return shared_->workers == 0; });
}

}  // namespace quillmont
