/*
 * Sends LED looks and speaker tests to a job's targets from background workers. A spawn function
 * moves the job into its worker, which handles the targets in order, so a slow miner delays those
 * after it. For each target a dry run logs and returns before any client is made; otherwise a
 * client from the job's factory sends the command and the outcome goes to the log. refusal_of
 * turns the expected failures into text so that the walk can go on to the next target.
 */
#include "desktop/settings_form/led_speaker_actions.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "controller/led_speaker_commands.hpp"
#include "desktop/shell/background.hpp"
#include "foundation/logger.hpp"
#include "foundation/presets.hpp"
#include "foundation/settings.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::string_view CUSTOM_COLOR = "Custom";

// Runs `send`; what a miner or the client's range checks refused comes back as its text,
// anything else passes on.
template <class F>
std::optional<std::string> refusal_of(F&& send) {
    // No value means success. A refusal with an empty message still counts as one, because callers
    // test whether the optional holds a value and not its text.
    try {
        send();
        return std::nullopt;
    } catch (const VuzizoApiError& error) {
        return std::string(error.what());
    } catch (const std::invalid_argument& error) {
        return std::string(error.what());
    }
}

void apply_led_once(const ControlTarget& target, const MinerClientFactory& make_client, const Clock& clock) {
    Logger& logger = get_logger();
    const AppSettings& settings = *target.settings;
    const std::string color = format_led_label(settings.led_color, settings.led_custom_hex);
    if (settings.dry_run) {
        logger.info(Category{CATEGORY_COMMAND}, "DRY RUN would apply LED %s %s at %s%% on %s", settings.led_effect,
                    color, settings.current_led_brightness(clock), target.label);
        return;
    }
    // Filled only when the lambda runs to its end. The refusal branch returns first, so the
    // dereference further down finds a value. The client is made inside the lambda too, so a
    // refusal while making it is logged the same way.
    std::optional<ApiCommandResult> result;
    if (const std::optional<std::string> refusal = refusal_of([&] {
            const std::shared_ptr<MinerClient> client = make_client(settings);
            const Rgb rgb = resolve_led_rgb(settings.led_color, settings.led_custom_hex);
            result = client->set_led(LED_EFFECT_VALUES.at(settings.led_effect), settings.current_led_brightness(clock),
                                     LedSpeakerCommands::COLOR_TEMPERATURE, rgb.red, rgb.green, rgb.blue);
        })) {
        logger.warning(Category{CATEGORY_WARNING}, "LED command failed on %s: %s", target.label, *refusal);
        return;
    }
    // No exception does not yet mean success: the miner may have answered and declined, with its
    // reason in the message.
    if (result->success)
        // The hour may have turned while the command was under way: the line tells the
        // brightness of the moment it is written.
        logger.info(Category{CATEGORY_COMMAND}, "set %s LED %s %s at %s%%", target.label, settings.led_effect, color,
                    settings.current_led_brightness(clock));
    else
        logger.warning(Category{CATEGORY_WARNING}, "LED command rejected on %s: %s", target.label, result->message);
}

void test_speaker_once(const ControlTarget& target, const MinerClientFactory& make_client) {
    Logger& logger = get_logger();
    const AppSettings& settings = *target.settings;
    const int volume = settings.miner_speaker_volume;
    if (settings.dry_run) {
        logger.info(Category{CATEGORY_COMMAND}, "DRY RUN would trigger %s miner speaker at volume %s", target.label,
                    volume);
        return;
    }
    // Declared outside the lambda so that the answers outlive it.
    std::vector<ApiCommandResult> results;
    if (const std::optional<std::string> refusal = refusal_of([&] {
            const std::shared_ptr<MinerClient> client = make_client(settings);
            results = client->trigger_audio_burst(volume, SPEAKER_TEST_COMMAND_COUNT,
                                                  LedSpeakerCommands::BURST_PAUSE_SECONDS);
        })) {
        logger.warning(Category{CATEGORY_WARNING}, "miner speaker test failed on %s: %s", target.label, *refusal);
        return;
    }
    // One accepted command is enough, and an empty list counts as rejected. If only the third of
    // five answers succeeded, the line below still reports five commands, since it counts answers
    // and not successes.
    const bool accepted = std::ranges::any_of(results, &ApiCommandResult::success);
    if (accepted) {
        logger.info(Category{CATEGORY_COMMAND}, "miner speaker diagnostic sent %s commands to %s at volume %s",
                    results.size(), target.label, volume);
        // Logged even after success, because an accepted command does not prove that a sound was
        // heard.
        logger.warning(Category{CATEGORY_WARNING},
                       "firmware accepted audio commands for %s; if silent, this firmware or unit may not expose an "
                       "audible speaker",
                       target.label);
        return;
    }
    // A client that sent nothing has no last message to show.
    const std::string message = results.empty() ? std::string() : results.back().message;
    logger.warning(Category{CATEGORY_WARNING}, "miner speaker test rejected on %s: %s", target.label, message);
}

}  // namespace

std::string format_led_label(std::string_view color_name, std::string_view custom_hex) {
    // The comparison is case-sensitive, so "custom" comes back unchanged; for any name but
    // "Custom" the hex text is ignored.
    if (color_name == CUSTOM_COLOR) return std::string(CUSTOM_COLOR) + " " + normalize_led_hex(custom_hex);
    return std::string(color_name);
}

void run_apply_led(const MinerWorkerJob& job, const Clock& clock) {
    for (const ControlTarget& target : job.targets) apply_led_once(target, job.client_factory, clock);
}

void run_speaker_test(const MinerWorkerJob& job) {
    for (const ControlTarget& target : job.targets) test_speaker_once(target, job.client_factory);
}

void spawn_apply_led(MinerWorkerJob job, std::shared_ptr<const Clock> clock) {
    // The worker shares ownership of the clock, which therefore lives until the walk ends. The
    // pointer must not be null, as it is dereferenced without a check.
    spawn_background(APPLY_LED_WORKER,
                     [job = std::move(job), clock = std::move(clock)] { run_apply_led(job, *clock); });
}

void spawn_speaker_test(MinerWorkerJob job) {
    spawn_background(SPEAKER_TEST_WORKER, [job = std::move(job)] { run_speaker_test(job); });
}

}  // namespace quillmont::desktop
