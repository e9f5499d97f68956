#pragma once
// The read-only API scan of the window's "Scan API" button when no control service runs:
// each target miner's identity with its raw reply, the help text of its set commands and
// its capabilities, written to the application log. Like the other miner workers it owns
// its job and never the window; a miner's identity reaches the window only as a call
// posted to the UI thread. No Qt.

#include <cstddef>
#include <functional>

#include "common/json.hpp"
#include "desktop/settings_form/miner_action_workers.hpp"

namespace quillmont::desktop {

inline constexpr const char* API_SCAN_WORKER = "api-scan";
inline constexpr std::size_t SCAN_HELP_TEXT_LIMIT = 1800;

// Shows one miner's identity payload; runs on the UI thread, through the job's dispatcher.
using IdentityApplier = std::function<void(const Json& payload)>;

// Scans the targets one after the other with a new client each, dry run or not. Outside
// fleet mode each identity read posts its own miner's payload to `apply_identity`. Only
// miner API errors are caught, each step on its own; anything else ends the scan and
// reaches the caller.
void run_api_scan(const MinerWorkerJob& job, const IdentityApplier& apply_identity);
// Starts the scan on its worker and returns at once; any thread.
void spawn_api_scan(MinerWorkerJob job, IdentityApplier apply_identity);

}  // namespace quillmont::desktop
