#pragma once
// The window's direct miner actions for when no control service runs: each press starts one
// short-lived worker that walks its targets in order, builds a fresh client per miner, sends
// the action's commands and reports through the application log. A worker owns everything
// it uses (its targets, its client factory, the UI dispatcher) and never the window, so it
// may outlive the window; it never writes a window variable or touches a widget.
//
// The run_* bodies run on the calling thread (the spawn_* functions call them on a worker
// named after the action); tests call them directly. No Qt.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/miner_client_factory.hpp"
#include "desktop/settings_form/control_targets.hpp"

namespace quillmont {
class NotificationSink;
}

namespace quillmont::desktop {

class UiDispatcher;

inline constexpr const char* RESTORE_AUTO_FAN_WORKER = "restore-auto-fan";
inline constexpr const char* APPLY_FREQUENCY_WORKER = "apply-frequency";
inline constexpr const char* RESTORE_STOCK_FREQUENCY_WORKER = "restore-stock-frequency";

// What one worker is handed when it starts, by value.
struct MinerWorkerJob {
    std::vector<ControlTarget> targets;
    MinerClientFactory client_factory;
    std::shared_ptr<UiDispatcher> dispatcher;
};

// Makes a notifier from the form's settings; called on the UI thread only, through the
// job's dispatcher.
using NotifierMaker = std::function<std::shared_ptr<NotificationSink>()>;

// Returns the fan of every target to firmware control; after each success a notification
// through a notifier made on the UI thread at that moment (none once the window is gone).
void run_restore_auto_fan(const MinerWorkerJob& job, const NotifierMaker& make_notifier);
// Start-up fan (when guarded; an accepted one is logged), Hashrate Priority, core voltage
// (when enabled), base clock.
void run_apply_frequency(const MinerWorkerJob& job);
// Start-up fan (when guarded, and logged as above), stock base clock, stock work mode.
void run_restore_stock_frequency(const MinerWorkerJob& job);

// Each starts its worker and returns at once; any thread.
void spawn_restore_auto_fan(MinerWorkerJob job, NotifierMaker make_notifier);
void spawn_apply_frequency(MinerWorkerJob job);
void spawn_restore_stock_frequency(MinerWorkerJob job);

}  // namespace quillmont::desktop
