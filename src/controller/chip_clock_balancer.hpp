#pragma once
// Evens out the chips of a miner while the per-chip balancer is on: the clock plan of one
// reading recommends a clock per chip around the applied base clock, and the chips whose
// recommendation differs from the clock they last accepted get it, at most once per
// cool-down. A chip is not clocked up while the miner reads hot; it is lowered all the same.
// Runs on the control service's thread only, once per successful poll.

#include "controller/clock_control_state.hpp"

namespace quillmont {

class FrequencyOverride;
class HotClockHold;
class Logger;
class MinerClient;
class RefusedWrites;
class SafetyWatchdog;
struct AppSettings;
struct MinerStats;

class ChipClockBalancer {
public:
    static constexpr double MIN_COOLDOWN_SECONDS = 60.0;
    static constexpr int COOLDOWN_POLLS = 6;

    // Everything given must outlive the object.
    ChipClockBalancer(ClockControlState& state, const FrequencyOverride& frequency_override, SafetyWatchdog& watchdog,
                      const Clock& clock, RefusedWrites& refused, HotClockHold& hot_clock);

    // One balance pass on this poll's reading. A chip's miner or value error is handled for
    // that chip alone; a chip clock refused before it was sent is not sent again until the
    // settings change. A chip clock held back for hot chips is neither sent nor remembered,
    // so a later pass sends it once they are cool. Any other failure reaches the caller.
    ClockActionOutcome apply(const MinerStats& stats, const AppSettings& settings, MinerClient& client);

private:
    ClockControlState& state_;
    const FrequencyOverride& frequency_override_;
    SafetyWatchdog& watchdog_;
    const Clock& clock_;
    RefusedWrites& refused_;
    HotClockHold& hot_clock_;
    Logger& logger_;
};

}  // namespace quillmont
