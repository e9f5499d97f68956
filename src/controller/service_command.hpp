#pragma once
// The commands a control service takes: a closed set of small records, one per operation the
// window and the fleet may ask for. A command is a value; any thread may build, copy or post one.

#include <memory>
#include <variant>

namespace quillmont {

struct AppSettings;

// Makes `settings` the record in force; a null record is ignored. Its miner_ip and port
// are the service's own: another miner gets a new service.
struct ApplySettings {
    std::shared_ptr<const AppSettings> settings;
};
// Returns the fan to the firmware's automatic control.
struct RestoreAutoFan {};
// Applies the configured clock now, even when it was applied before.
struct ApplyFrequencyOverride {};
// Puts the stock clock back.
struct RestoreStockFrequency {};
// Runs a whole frequency and temperature sweep.
struct StartAutotune {};
// Ends a running sweep; its flag is raised at once, before the command is queued.
struct StopAutotune {};
// A read-only scan of the miner's API.
struct ScanCapabilities {};
// Sends the configured LED state.
struct ApplyLedSettings {};
// A manual test of the miner's speaker.
struct TriggerMinerAudio {};

using ServiceCommand = std::variant<ApplySettings, RestoreAutoFan, ApplyFrequencyOverride, RestoreStockFrequency,
                                    StartAutotune, StopAutotune, ScanCapabilities, ApplyLedSettings, TriggerMinerAudio>;

}  // namespace quillmont
