#pragma once
// Mining-event effects: picks at most one effect per poll from its increases (found block
// first, then rejected shares, then accepted shares, the two share effects with a cool-down)
// and plays it on an effect worker: a detached thread named "visual-" and the event name
// that beeps the local computer, builds a miner client of its own (told the backend the
// service's client has already detected, so it does not probe again), takes the LED pattern
// lock, sends the speaker burst, steps through the LED pattern on the clock and puts the
// configured steady state back.
//
// Threads: handle_visual_events and trigger_visual_event run on the service thread and
// never wait for a worker. A worker owns by shared pointer everything it uses and never the
// object that started it, so it finishes its steps and the restore even after that object
// is gone, unless its client refuses to go on (ExchangeStopped: the service behind it is
// stopping); then it ends where it is. Workers never touch the window: they send miner
// commands and log, under the log prefix of the thread that triggered them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/miner_client.hpp"
#include "common/clock.hpp"
#include "controller/led_speaker_commands.hpp"
#include "controller/miner_client_factory.hpp"

namespace quillmont {

struct AppSettings;
struct MiningEventDeltas;
class EventBeeper;

// One step of an LED pattern.
struct LedStep {
    std::string color;
    std::string effect;
    double duration_seconds = 0.0;
    std::optional<int> brightness;

    bool operator==(const LedStep&) const = default;
};

using LedPattern = std::vector<LedStep>;

class VisualEffects {
public:
    static constexpr double VISUAL_COOLDOWN_SECONDS = 2.0;
    static constexpr const char* FOUND_BLOCK_EVENT = "found block";
    static constexpr const char* REJECTED_SHARE_EVENT = "rejected share";
    static constexpr const char* ACCEPTED_SHARE_EVENT = "accepted share";
    static constexpr const char* THREAD_NAME_PREFIX = "visual-";

    // `client_factory` builds each worker's client; `beeper` is the local beep.
    VisualEffects(LedSpeakerCommands senders, MinerClientFactory client_factory, std::shared_ptr<const Clock> clock,
                  std::shared_ptr<EventBeeper> beeper);
    VisualEffects(const VisualEffects&) = delete;
    VisualEffects& operator=(const VisualEffects&) = delete;

    // Chooses this poll's effect, if any, under `settings` (the record in force, which a
    // worker keeps), and triggers it. `backend` is what the service's client has detected of
    // the miner (MinerClient::detected_backend); the worker's client adopts it.
    void handle_visual_events(const MiningEventDeltas& deltas, const std::shared_ptr<const AppSettings>& settings,
                              const std::optional<DetectedBackend>& backend = std::nullopt);
    // Logs the event, then starts its worker, or in dry run only logs.
    void trigger_visual_event(const std::string& event_name, LedPattern pattern, bool play_miner_sound,
                              bool play_local_sound, const std::shared_ptr<const AppSettings>& settings,
                              const std::optional<DetectedBackend>& backend = std::nullopt);

    // The three patterns, every step carrying `brightness`.
    static LedPattern accepted_share_pattern(int brightness);
    static LedPattern rejected_share_pattern(int brightness);
    static LedPattern block_found_pattern(int brightness);

    // When the last share effects were triggered; empty means never.
    std::optional<MonoTime> last_reject_visual_at() const { return last_reject_visual_at_; }
    std::optional<MonoTime> last_share_visual_at() const { return last_share_visual_at_; }

    // For tests: the workers started and not yet ended, and a real-time wait until there are none.
    std::size_t running_workers() const;
    bool wait_workers_done(std::chrono::milliseconds real_timeout) const;

private:
    // What every worker owns; shared with the workers, never with the object that started them.
    struct Shared;

    const std::shared_ptr<Shared> shared_;
    std::optional<MonoTime> last_reject_visual_at_;  // service thread only
    std::optional<MonoTime> last_share_visual_at_;   // service thread only
};

}  // namespace quillmont
