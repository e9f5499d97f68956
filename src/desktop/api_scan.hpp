#pragma once
// The read-only API scan of the window's "Scan API" button when no control service runs:
// each target miner's identity with its raw reply, the help text of its set commands and
// its capabilities, written to the application log. Runs on the "api-scan" worker; touches
// no window state itself, the identity reaches the window only through `on_identity`.

#include <functional>
#include <vector>

#include "common/json.hpp"
#include "controller/miner_client_factory.hpp"
#include "desktop/control_targets.hpp"

namespace quillmont::desktop {

inline constexpr std::size_t SCAN_HELP_TEXT_LIMIT = 1800;

// Receives the identity payload of a miner scanned outside fleet mode, on the worker.
using IdentityPayloadSink = std::function<void(Json payload)>;

// Scans the targets one after the other with a new client each. Only miner API errors are
// caught, each step on its own; anything else ends the scan and reaches the caller.
void scan_api_targets(const std::vector<ControlTarget>& targets, const MinerClientFactory& make_client,
                      const IdentityPayloadSink& on_identity);

}  // namespace quillmont::desktop
