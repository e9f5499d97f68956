#pragma once
// The fan rule of an autotune point: where the fan starts from, the plain step rule that
// drives the chips toward the point's target, the temperature trend between two readings,
// the fan decision that stands in for the adaptive one while a sweep runs, and what the fan
// command is to do with a guarded target. Pure functions; the control service supplies the
// request memory, the hold and the miner.

#include <cstdint>
#include <optional>
#include <string>

#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

struct AppSettings;
struct MinerStats;

// How many minutes ahead the decision predicts the average chip temperature.
inline constexpr double AUTOTUNE_PREDICTION_MINUTES = 0.75;
inline constexpr double AUTOTUNE_TREND_LIMIT_C_PER_MINUTE = 3.0;

// The fan percent to count steps from: the reported fan when above 0, else the last
// request, else `minimum_fan`; the first two brought into [minimum_fan, maximum_fan].
int effective_autotune_fan(const MinerStats& stats, const std::optional<int>& last_requested_fan,
                           const AppSettings& settings);

// The fan percent that steers toward `target_temperature` from `current_fan`, on the fan
// step grid within the fan limits; `emergency_fan` as configured from the emergency
// temperature up.
int autotune_fan_target(const MinerStats& stats, double target_temperature, int current_fan,
                        const AppSettings& settings);

// The larger of the average chip temperature and the hottest chip less the deadband: the
// temperature the fan rule and the stability test steer by.
double autotune_control_temperature(const MinerStats& stats, const AppSettings& settings);

// The average chip temperature's change per minute between the two readings' timestamps,
// within +-3.0; 0.0 without a previous reading or when no time passed.
double instant_trend(const MinerStats& stats, const MinerStats* previous);

// What the decision takes from the sweep and the learning data.
struct AutoTuneDecisionContext {
    std::optional<double> best_benchmark_temperature;
    std::string best_summary;    // "--" when none
    std::string status_message;  // the sweep's current status line
    std::string autotune_confidence;
};

// The decision for one reading of a point in `phase` ("settling" or "sampling").
ControllerDecision autotune_decision(const MinerStats& stats, const AutoTunePoint& point, const MinerStats* previous,
                                     const std::string& phase, int desired_fan, const AppSettings& settings,
                                     const AutoTuneDecisionContext& context);

// What the autotune fan command does with a target the hold has already passed.
enum class AutoTuneFanAction {
    none,          // nothing to send
    sync_request,  // the miner already runs it: remember it as the request, send nothing
    dry_run,       // record it as requested without sending
    send,
};
AutoTuneFanAction autotune_fan_action(int guarded_fan, const std::optional<std::int64_t>& reported_fan,
                                      const std::optional<int>& last_requested_fan, bool request_settling,
                                      bool dry_run);

}  // namespace quillmont
