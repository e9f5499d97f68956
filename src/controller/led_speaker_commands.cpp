/*
 * Sends light and sound commands to the miner and turns each answer into a log line and a true or
 * false. The two entry points without a result, apply_led_settings and trigger_miner_audio, check
 * the settings first and stop at a dry run; the sending methods below them do not look at that
 * switch, so a caller that uses them directly must check it. Settings are read from the shared
 * slot anew on each call, and the methods change no state of the object.
 */
#include "controller/led_speaker_commands.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "controller/settings_slot.hpp"
#include "foundation/logger.hpp"
#include "foundation/presets.hpp"
#include "foundation/settings.hpp"

namespace quillmont {

namespace {

constexpr int MANUAL_TEST_COMMANDS = 5;
constexpr int BLOCK_COMMANDS = 3;
constexpr int OTHER_COMMANDS = 1;

bool holds_block_in_any_case(std::string_view name) { return ascii_lower(name).find("block") != std::string::npos; }

const char* plural_suffix(std::size_t count) { return count == 1 ? "" : "s"; }

}  // namespace

LedSpeakerCommands::LedSpeakerCommands(std::shared_ptr<const SettingsSlot> settings, std::shared_ptr<const Clock> clock)
    : settings_(std::move(settings)), clock_(std::move(clock)) {
    if (!settings_ || !clock_) throw std::invalid_argument("the LED and speaker commands need settings and a clock");
}

// The NaN test has to come first, since clamping leaves NaN as it is and converting it to int is
// undefined. Clamping before the conversion likewise keeps huge values and infinities within int:
// 55.9 gives 55, 250 gives 100 and -3 gives 0.
int LedSpeakerCommands::bounded_led_brightness(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(std::trunc(value), 0.0, 100.0));
}

// The manual test is matched exactly and first; other names are searched for "block" in any case,
// so "New Block" gives 3 commands and "share" gives 1.
int LedSpeakerCommands::audio_command_count(std::string_view event_name) {
    if (event_name == MANUAL_TEST_EVENT) return MANUAL_TEST_COMMANDS;
    return holds_block_in_any_case(event_name) ? BLOCK_COMMANDS : OTHER_COMMANDS;
}

bool LedSpeakerCommands::send_led_command(MinerClient& client, std::string_view color_name,
                                          std::string_view effect_name, std::optional<int> brightness,
                                          std::optional<std::string> custom_hex) const {
    Logger& logger = get_logger();
    // One snapshot is held for the whole call, so the hex colour and the brightness come from the
    // same settings.
    const std::shared_ptr<const AppSettings> settings = settings_->get();
    const std::string color = normalize_led_color(color_name);
    const std::string effect = normalize_led_effect(effect_name);
    // An empty custom colour counts as none given and falls back to the stored one.
    const std::string hex = custom_hex && !custom_hex->empty() ? *custom_hex : settings->led_custom_hex;
    const Rgb rgb = resolve_led_rgb(color, hex);
    // The lookup throws for a key the table lacks, and it stands outside the try below, so the
    // normalized effect has to be one of the table's keys.
    const int effect_code = LED_EFFECT_VALUES.at(effect);
    const int level = bounded_led_brightness(brightness ? *brightness : settings->current_led_brightness(*clock_));
    std::optional<ApiCommandResult> result;
    try {
        // API errors and rejected arguments end here as a logged false; any other exception
        // reaches the caller.
        result = client.set_led(effect_code, level, COLOR_TEMPERATURE, rgb.red, rgb.green, rgb.blue);
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "LED command failed: %s", error.what());
        return false;
    } catch (const std::invalid_argument& error) {
        logger.warning(Category{CATEGORY_WARNING}, "LED command failed: %s", error.what());
        return false;
    }
    // The call can return normally and still carry a refusal, so the result is checked apart from
    // the exceptions.
    if (result->success) {
        logger.info(Category{CATEGORY_COMMAND}, "set LED %s %s at %s%%", effect, color, level);
        return true;
    }
    logger.warning(Category{CATEGORY_WARNING}, "LED command rejected: %s", result->message);
    return false;
}

// Colour, effect and brightness come from the settings passed in, not from the slot; only an empty
// custom colour there lets the slot's one in.
bool LedSpeakerCommands::restore_configured_led(MinerClient& client, const AppSettings& settings) const {
    return send_led_command(client, settings.led_color, settings.led_effect, settings.current_led_brightness(*clock_),
                            settings.led_custom_hex);
}

bool LedSpeakerCommands::send_audio_command(MinerClient& client, const std::string& event_name) const {
    Logger& logger = get_logger();
    const int volume = settings_->get()->miner_speaker_volume;
    const int count = audio_command_count(event_name);
    // The pause is needed only between commands, so a single one is sent with none.
    const double pause = count > 1 ? BURST_PAUSE_SECONDS : 0.0;
    std::vector<ApiCommandResult> results;
    try {
        results = client.trigger_audio_burst(volume, count, pause);
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "miner speaker command failed: %s", error.what());
        return false;
    } catch (const std::invalid_argument& error) {
        logger.warning(Category{CATEGORY_WARNING}, "miner speaker command failed: %s", error.what());
        return false;
    }
    // One accepted command is enough for success: a burst of three with two refusals still returns
    // true, and the log line then counts all three results, not just the accepted one.
    const bool accepted =
        std::any_of(results.begin(), results.end(), [](const ApiCommandResult& r) { return r.success; });
    if (accepted) {
        const char* suffix = plural_suffix(results.size());
        logger.info(Category{CATEGORY_COMMAND}, "triggered miner speaker for %s at volume %s (%s command%s)",
                    event_name, volume, results.size(), suffix);
        // Acceptance proves only that the firmware took the command, so a user testing by hand is
        // told why nothing may be heard.
        if (event_name == MANUAL_TEST_EVENT) {
            logger.warning(Category{CATEGORY_WARNING},
                           "firmware accepted audio command%s; if silent, this firmware or unit may not "
                           "expose an audible speaker",
                           suffix);
        }
        return true;
    }
    // A client answers at least one result per command asked for; an empty list would be
    // its own fault, and still no sound went out.
    logger.warning(Category{CATEGORY_WARNING}, "miner speaker command rejected: %s",
                   results.empty() ? std::string("no command was sent") : results.back().message);
    return false;
}

void LedSpeakerCommands::apply_led_settings(MinerClient& client) const {
    const std::shared_ptr<const AppSettings> settings = settings_->get();
    Logger& logger = get_logger();
    // Checked before the dry run, so with visual events off even a dry run logs this warning
    // instead of what it would send.
    if (!settings->visual_events_enabled) {
        logger.warning(Category{CATEGORY_WARNING}, "visual events are disabled");
        return;
    }
    if (settings->dry_run) {
        logger.info(Category{CATEGORY_COMMAND}, "DRY RUN would apply LED %s %s at %s%%", settings->led_effect,
                    settings->led_color, settings->current_led_brightness(*clock_));
        return;
    }
    // The result can be dropped because the sender has already logged success or failure.
    restore_configured_led(client, *settings);
}

void LedSpeakerCommands::trigger_miner_audio(MinerClient& client) const {
    const std::shared_ptr<const AppSettings> settings = settings_->get();
    if (settings->dry_run) {
        get_logger().info(Category{CATEGORY_COMMAND}, "DRY RUN would trigger miner speaker at volume %s",
                          settings->miner_speaker_volume);
        return;
    }
    send_audio_command(client, MANUAL_TEST_EVENT);
}

}  // namespace quillmont
