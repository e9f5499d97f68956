#pragma once
// The window's "Apply LED" and "Test Miner Audio" when no control service runs: the work
// of the "apply-led" and "miner-speaker-test" workers over their target miners, one after
// the other with a new client each, reported through the application log only. Runs on
// the worker; reads only the target records it is given.

#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "controller/miner_client_factory.hpp"
#include "desktop/control_targets.hpp"

namespace quillmont::desktop {

// Five speaker commands, as many as the service's own manual test.
inline constexpr int SPEAKER_TEST_COMMAND_COUNT = 5;

// The colour of an LED log line: "Custom " and the normalised colour text for "Custom"
// (that exact name), any other name as it is.
std::string format_led_label(std::string_view color_name, std::string_view custom_hex);

// Sends each target's configured LED look once; the brightness is that of `clock`'s local
// hour. Dry run logs what would be sent instead. Miner API and range errors are warnings
// for that miner; anything else ends the walk and reaches the caller.
void apply_led_to_targets(const std::vector<ControlTarget>& targets, const MinerClientFactory& make_client,
                          const Clock& clock);

// Plays the diagnostic speaker burst on each target and waits for it before the next one,
// whatever visual events and miner audio are set to. Failures as for the LED.
void test_speaker_on_targets(const std::vector<ControlTarget>& targets, const MinerClientFactory& make_client);

}  // namespace quillmont::desktop
