#pragma once
// The control service's only writers to the miner's RGB status LED and to its speaker: the
// LED and speaker senders, the steady-state restore, and the two manual commands around
// them ("apply_led", "trigger_audio"). The senders never look at dry run and never notify;
// each caller decides that first.
//
// Threads: an object is a small copyable value; any thread may use it with a client of its
// own (the service thread with the service's client, an effect worker with the one it built).
// The settings in force are read from the shared slot at the moment a sender runs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont {

struct AppSettings;
class Clock;
class MinerClient;
class SettingsSlot;

class LedSpeakerCommands {
public:
    static constexpr int COLOR_TEMPERATURE = 100;
    static constexpr double BURST_PAUSE_SECONDS = 0.75;
    static constexpr const char* MANUAL_TEST_EVENT = "manual test";

    // `clock` gives the local hour of the current LED brightness.
    LedSpeakerCommands(std::shared_ptr<const SettingsSlot> settings, std::shared_ptr<const Clock> clock);

    // One LED command from a colour name, an effect name and a brightness; an absent
    // brightness, or an absent or empty custom colour, comes from the settings in force.
    // True only when the miner accepted it.
    bool send_led_command(MinerClient& client, std::string_view color_name, std::string_view effect_name,
                          std::optional<int> brightness = std::nullopt,
                          std::optional<std::string> custom_hex = std::nullopt) const;
    // The steady LED state configured in `settings`; the sender's result.
    bool restore_configured_led(MinerClient& client, const AppSettings& settings) const;
    // The speaker burst of the event; true when at least one command was accepted.
    bool send_audio_command(MinerClient& client, const std::string& event_name) const;

    // 5 for exactly "manual test", 3 for any other name holding "block" in any letter case,
    // else 1.
    static int audio_command_count(std::string_view event_name);
    // The fraction dropped (toward zero), then clamped to 0..100.
    static int bounded_led_brightness(double value);

    // The "apply_led" command: the configured steady state, unless visual events are off or
    // dry run is on.
    void apply_led_settings(MinerClient& client) const;
    // The "trigger_audio" command: the five-command speaker test, unless dry run is on.
    void trigger_miner_audio(MinerClient& client) const;

private:
    std::shared_ptr<const SettingsSlot> settings_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace quillmont
