#pragma once
// The window's "Apply LED" and "Test Miner Audio" when no control service runs: the
// "apply-led" and "miner-speaker-test" workers walk their targets one after the other with
// a new client each and report through the application log only. Like the other miner
// workers each owns its job and never the window. No Qt.

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "desktop/settings_form/miner_action_workers.hpp"

namespace quillmont::desktop {

inline constexpr const char* APPLY_LED_WORKER = "apply-led";
inline constexpr const char* SPEAKER_TEST_WORKER = "miner-speaker-test";
// Five speaker commands, as many as the service's own manual test.
inline constexpr int SPEAKER_TEST_COMMAND_COUNT = 5;

// The colour of an LED log line: "Custom " and the normalised colour text for "Custom"
// (that exact name), any other name as it is.
std::string format_led_label(std::string_view color_name, std::string_view custom_hex);

// Sends each target's configured LED look once; the brightness is that of `clock`'s local
// hour. Dry run logs what would be sent instead. Miner API and range errors are warnings
// for that miner; anything else ends the walk and reaches the caller.
void run_apply_led(const MinerWorkerJob& job, const Clock& clock);
// Plays the diagnostic speaker burst on each target and waits for it before the next one,
// whatever visual events and miner audio are set to. Failures as for the LED.
void run_speaker_test(const MinerWorkerJob& job);

// Each starts its worker and returns at once; any thread.
void spawn_apply_led(MinerWorkerJob job, std::shared_ptr<const Clock> clock);
void spawn_speaker_test(MinerWorkerJob job);

}  // namespace quillmont::desktop
