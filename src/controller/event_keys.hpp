#pragma once
// The names of the events a control service and the fleet relay publish, and the keys of
// their payloads, declared once for the writers (the service, the relay) and the readers
// (the relay, the window's logic): a misspelt name is a compile error, not a value that
// silently reads as absent. Constants only: any thread.
//
// The maps a reading, a decision, a session and the watchdog give of themselves are written
// by their own modules below the service; the keys the readers take of them are listed here
// and a test holds them to what those modules write, but for the reading's, which its record
// declares for its field map and its readers alike.

namespace quillmont {

// What ControllerEvent::name holds.
namespace event_kind {
inline constexpr const char* SNAPSHOT = "snapshot";
inline constexpr const char* STATUS = "status";
inline constexpr const char* IDENTITY = "identity";
inline constexpr const char* AUTOTUNE = "autotune";
inline constexpr const char* FLEET_SUMMARY = "fleet_summary";
inline constexpr const char* SETTINGS_PATCH = "settings_patch";
}  // namespace event_kind

// The keys of a "snapshot" payload; a "status" payload has the device, the two states, the
// update time, the autotune and the watchdog maps.
namespace event_keys {
inline constexpr const char* DEVICE = "device";
inline constexpr const char* CONNECTION_STATE = "connection_state";
inline constexpr const char* CONTROLLER_STATE = "controller_state";
inline constexpr const char* LAST_FAN_COMMAND = "last_fan_command";
inline constexpr const char* LAST_UPDATE_TIME = "last_update_time";
inline constexpr const char* STATS = "stats";
inline constexpr const char* POWER_GUARD = "power_guard";
inline constexpr const char* SESSION = "session";
inline constexpr const char* POLL_COUNT = "poll_count";
inline constexpr const char* DECISION = "decision";
inline constexpr const char* AUTOTUNE = "autotune";
inline constexpr const char* WATCHDOG = "watchdog";
}  // namespace event_keys

// The "power_guard" map of a snapshot.
namespace power_guard_keys {
inline constexpr const char* ENABLED = "enabled";
inline constexpr const char* FREQUENCY_CAP_MHZ = "frequency_cap_mhz";
inline constexpr const char* LAST_REASON = "last_reason";
}  // namespace power_guard_keys

// The device map: a snapshot's and a status's "device", and the whole "identity" payload.
namespace device_keys {
inline constexpr const char* DISPLAY_NAME = "display_name";
inline constexpr const char* FAMILY = "family";
inline constexpr const char* CONFIDENCE = "confidence";
inline constexpr const char* MATCHED_ALIAS = "matched_alias";
inline constexpr const char* CONTROLLER_TITLE = "controller_title";
inline constexpr const char* PRODUCT = "product";
inline constexpr const char* MODEL = "model";
inline constexpr const char* HARDWARE_TYPE = "hardware_type";
inline constexpr const char* SOFTWARE_TYPE = "software_type";
inline constexpr const char* FIRMWARE_VERSION = "firmware_version";
inline constexpr const char* BUILD_VERSION = "build_version";
inline constexpr const char* CGMINER_VERSION = "cgminer_version";
inline constexpr const char* API_VERSION = "api_version";
}  // namespace device_keys

// The autotune map: a snapshot's and a status's "autotune", and the whole "autotune" payload.
namespace autotune_keys {
inline constexpr const char* RUNNING = "running";
inline constexpr const char* PHASE = "phase";
inline constexpr const char* MESSAGE = "message";
inline constexpr const char* CURRENT_INDEX = "current_index";
inline constexpr const char* TOTAL_POINTS = "total_points";
inline constexpr const char* BASE_MHZ = "base_mhz";
inline constexpr const char* TARGET_TEMPERATURE = "target_temperature";
inline constexpr const char* BEST_SUMMARY = "best_summary";
inline constexpr const char* REQUESTED_BASE_MHZ = "requested_base_mhz";
inline constexpr const char* EXPECTED_FREQUENCY_PROFILE = "expected_frequency_profile";
inline constexpr const char* OBSERVED_FREQUENCY_PROFILE = "observed_frequency_profile";
inline constexpr const char* LIVE_FREQUENCY_MHZ = "live_frequency_mhz";
inline constexpr const char* FREQUENCY_VERIFIED = "frequency_verified";
inline constexpr const char* FREQUENCY_MISMATCH_COUNT = "frequency_mismatch_count";
inline constexpr const char* FREQUENCY_STATUS = "frequency_status";
}  // namespace autotune_keys

// The keys of a snapshot's "stats", the reading's own map, are stats_keys of api/records.hpp,
// declared beside the record whose field map writes them.

// The keys read of a snapshot's "decision".
namespace decision_keys {
inline constexpr const char* LEARNED_RECOMMENDATION = "learned_recommendation";
inline constexpr const char* TREND_C_PER_MINUTE = "trend_c_per_minute";
inline constexpr const char* PREDICTED_TEMPERATURE = "predicted_temperature";
inline constexpr const char* EFFECTIVE_TARGET_TEMPERATURE = "effective_target_temperature";
inline constexpr const char* BEST_BENCHMARK_TEMPERATURE = "best_benchmark_temperature";
inline constexpr const char* BEST_AUTOTUNE_PROFILE = "best_autotune_profile";
inline constexpr const char* BENCHMARK_STATUS = "benchmark_status";
inline constexpr const char* AUTOTUNE_CONFIDENCE = "autotune_confidence";
}  // namespace decision_keys

// The keys read of a snapshot's "session".
namespace session_keys {
inline constexpr const char* SESSION_ACCEPTED_SHARES = "session_accepted_shares";
inline constexpr const char* SESSION_FOUND_BLOCKS = "session_found_blocks";
inline constexpr const char* SESSION_BEST_DIFFICULTY = "session_best_difficulty";
inline constexpr const char* MEAN_BLOCK_SECONDS = "mean_block_seconds";
}  // namespace session_keys

// The keys read of a snapshot's and a status's "watchdog".
namespace watchdog_keys {
inline constexpr const char* STATE = "state";
inline constexpr const char* MESSAGE = "message";
inline constexpr const char* RISK_SCORE = "risk_score";
inline constexpr const char* MISSED_POLLS = "missed_polls";
inline constexpr const char* COMMAND_FAILURES = "command_failures";
inline constexpr const char* RECOMMENDED_ACTION = "recommended_action";
}  // namespace watchdog_keys

// The "fleet_summary" payload and the keys of its rows beyond those a snapshot carries under
// the same names (the states, the update time, the last command, the poll count and the
// reading's figures).
namespace fleet_keys {
inline constexpr const char* PRIMARY_MINER_ID = "primary_miner_id";
inline constexpr const char* CLOCK_MODE = "clock_mode";
inline constexpr const char* MINERS = "miners";
inline constexpr const char* ID = "id";
inline constexpr const char* NAME = "name";
inline constexpr const char* IP = "ip";
inline constexpr const char* PORT = "port";
inline constexpr const char* DEVICE = "device";  // the device's display name, "--" when unknown
inline constexpr const char* AUTOTUNE_STATUS = "autotune_status";
}  // namespace fleet_keys

}  // namespace quillmont
