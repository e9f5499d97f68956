#pragma once
// Fan learning: what the miner does at each fan setting, how fast and how strongly the
// chips answer a fan change, and the quietest setting that has kept them in the target
// band. The learning operations belong to AdaptiveFanController (fan_learning.cpp);
// this header holds what depends on the settings only. Safe from any thread.

namespace quillmont {

struct AppSettings;

// How long after a recorded command the commanded percentage is taken to be in effect,
// whatever the miner reports: max(10, min(60, 4 x polling interval)) seconds.
double _fan_command_settle_seconds(const AppSettings& settings);
// Quiet time after a command before readings count as stable: max(90, 3 x polling) s.
double fan_quiet_seconds(const AppSettings& settings);
// Youngest age at which a transition completes: max(1, 2 x polling / 60) minutes.
double minimum_transition_minutes(const AppSettings& settings);

}  // namespace quillmont
