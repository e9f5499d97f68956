#pragma once
// Puts the user's clock settings into force on the miner and takes them back out: which base
// clock the service wants, the override sequence (start-up fan, hashrate priority, core
// voltage, base clock) and the stock restore. Runs on the control service's thread only; it
// changes the shared clock state in place and reports the service's other fields it changed
// as an outcome.

#include <optional>
#include <vector>

#include "controller/clock_control_state.hpp"
#include "controller/failure_episode.hpp"
#include "controller/refused_writes.hpp"

namespace quillmont {

class AdaptiveFanController;
class HotClockHold;
class Logger;
class MinerClient;
class NotificationSink;
class SafetyWatchdog;
struct AppSettings;
struct ApiCommandResult;

class FrequencyOverride {
public:
    static constexpr int STOCK_WORK_MODE = 2;

    // Everything given must outlive the object.
    FrequencyOverride(ClockControlState& state, const AdaptiveFanController& adaptive, SafetyWatchdog& watchdog,
                      NotificationSink& notifier, const Clock& clock, RefusedWrites& refused, HotClockHold& hot_clock);

    // The base clock the service wants of its own, before the power guard's cap: the best
    // stored autotune profile's when one is in use, else the settings' while any clock
    // switch is on, else none.
    std::optional<int> uncapped_desired_base(const AppSettings& settings) const;
    // The same, held under the power guard's cap.
    std::optional<int> desired_base(const AppSettings& settings) const;

    // Sends the override sequence for `base_mhz`, or for the wanted base clock (the settings'
    // own base when forced), unless that base is already applied and `force` is false, or
    // it would clock up hot chips (then nothing of the sequence goes out). Miner and value
    // errors are handled here; any other failure reaches the caller.
    ClockActionOutcome apply(const AppSettings& settings, MinerClient& client, bool force,
                             std::optional<int> base_mhz = std::nullopt);
    // Puts the stock base clock and work mode back, unless the stock clock would clock up
    // hot chips (then neither goes out).
    ClockActionOutcome restore_stock(const AppSettings& settings, MinerClient& client);

    // The writes of the override sequence for `base_mhz` and of the stock restore, in the
    // order they go out. A sequence holding a write refused before is not sent again.
    static std::vector<MinerWrite> override_writes(const AppSettings& settings, int base_mhz);
    static std::vector<MinerWrite> restore_writes(const AppSettings& settings);

    // The failures of the clock writes are news again: the user asked for the sequence
    // anew.
    void forget_failures() { failures_.clear(); }

private:
    // Sends the start-up fan speed when the start-up guard is on; an accepted speed is
    // logged and goes into `outcome` (as the request and as the last command, until a later
    // write of the sequence replaces it), a refused one is passed over.
    void send_startup_fan(const AppSettings& settings, MinerClient& client, ClockActionOutcome& outcome) const;
    // Throws the refusal the clock write of the sequence would meet before it is sent, as a
    // remembered WriteRefused, before anything of the sequence goes out.
    void check_clock(MinerClient& client, int base_mhz) const;
    // A miner or value error ended the sequence: counted, and told as its episode asks.
    void fail_override(const char* error_text);
    void fail_restore(const char* error_text);
    // The miner answered a write of the sequence: a refusal is told as its episode asks (the
    // warnings only where `warn` is true), an accepted write ends the episode.
    void answered(const WriteFailureKind& kind, const ApiCommandResult& result, bool warn = true);
    // A write of the sequence was refused before it was sent: reported once, never counted.
    void refuse_override(const WriteRefused& refusal) const;
    void refuse_restore(const WriteRefused& refusal) const;

    ClockControlState& state_;
    const AdaptiveFanController& adaptive_;
    SafetyWatchdog& watchdog_;
    NotificationSink& notifier_;
    const Clock& clock_;
    RefusedWrites& refused_;
    HotClockHold& hot_clock_;
    Logger& logger_;
    // The episodes of clock writes that keep failing.
    WriteFailureLog failures_;
};

}  // namespace quillmont
