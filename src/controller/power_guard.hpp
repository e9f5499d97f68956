#pragma once
// Keeps the miner inside the power budget of its supply: on a firmware power error, a
// sagging input rail or a draw over budget plus headroom it lowers a cap on the base clock
// one step (never below the floor, never above the wanted clock), at most once per
// cool-down; after each clean recovery period it raises the cap one step, and the step that
// would reach the wanted clock releases it. The cap takes effect through the override. A
// step up that would clock up hot chips waits, cap and time as they were, until they cool.
// Runs on the control service's thread only, once per successful poll.

#include <string>

#include "controller/clock_control_state.hpp"

namespace quillmont {

class HotClockHold;
class Logger;
class MinerClient;
class NotificationSink;
class FrequencyOverride;
struct AppSettings;
struct MinerStats;

class PowerGuard {
public:
    static constexpr double LOW_RAIL_VOLTS = 26.0;
    static constexpr double MIN_LOWERING_COOLDOWN_SECONDS = 30.0;
    static constexpr int LOWERING_COOLDOWN_POLLS = 6;

    // Everything given must outlive the object.
    PowerGuard(ClockControlState& state, FrequencyOverride& frequency_override, NotificationSink& notifier,
               const Clock& clock, HotClockHold& hot_clock);

    // Why the reading asks for a lower clock, or empty text when it does not.
    static std::string limit_reason(const MinerStats& stats, const AppSettings& settings);

    // One guard step on this poll's reading. The cap, its time and reason are set before the
    // clock goes out, so a refused clock stays capped and the next polls send it again.
    ClockActionOutcome apply(const MinerStats& stats, const AppSettings& settings, MinerClient& client);

private:
    ClockActionOutcome lower(const MinerStats& stats, const AppSettings& settings, MinerClient& client, int desired,
                             const std::string& reason, MonoTime now);
    ClockActionOutcome recover(const AppSettings& settings, MinerClient& client, int desired, MonoTime now);

    ClockControlState& state_;
    FrequencyOverride& frequency_override_;
    NotificationSink& notifier_;
    const Clock& clock_;
    HotClockHold& hot_clock_;
    Logger& logger_;
};

}  // namespace quillmont
