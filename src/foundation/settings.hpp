#pragma once
// The settings record of the whole program and the entries of Fleet Mode. A record is a
// plain value: build it with defaults or from a map (model_validate, which runs every
// rule), read its fields directly, and replace it whole. A record handed to another thread
// is never modified; share it as std::shared_ptr<const AppSettings>. Any thread may build,
// read or compare records.

#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/device_limits.hpp"
#include "foundation/stock_firmware_defaults.hpp"

namespace quillmont {

class Clock;

// One failing field (or the record as a whole, with an empty location) of a validation.
struct ValidationIssue {
    std::string location;  // "port", "fleet_miners[2].ip", or "" for the record
    std::string message;   // never holds the refused value

    bool operator==(const ValidationIssue&) const = default;
};

// The settings validation error: every failing field in declaration order, or the one
// message of a record rule.
class ValidationError : public std::invalid_argument {
public:
    ValidationError(std::string_view record, std::vector<ValidationIssue> issues);
    const std::vector<ValidationIssue>& issues() const { return issues_; }

private:
    std::vector<ValidationIssue> issues_;
};

// A stable fleet entry id made from an address, a host name or a display name:
// letters and digits lower-cased, everything else "-", "-" stripped from both ends,
// "miner" when nothing is left.
std::string fleet_miner_id(std::string_view value);

// The longest fleet miner name, in characters.
inline constexpr std::size_t MAX_FLEET_NAME_CHARACTERS = 64;

struct FleetMinerConfig {
    std::string id;
    std::string name;
    std::string ip;
    int port = STOCK_API_PORT;
    bool enabled = true;
    int frequency_base_mhz = 432;
    int stock_frequency_base_mhz = 432;

    // Builds an entry from a map of plain values, running every rule; throws ValidationError.
    static FleetMinerConfig model_validate(const nlohmann::ordered_json& values);
    // Every field in declaration order.
    nlohmann::ordered_json model_dump() const;
    // Assigns one field through its rules; a refused value throws ValidationError and
    // leaves the entry unchanged.
    void assign(std::string_view field, const nlohmann::ordered_json& value);

    // The name shown in lists and log lines: name, else ip, else id.
    std::string display_name() const;

    bool operator==(const FleetMinerConfig&) const = default;
};

struct AppSettings {
    // Connection
    std::string miner_ip;
    int port = STOCK_API_PORT;
    // Fan and temperature
    double target_temperature = 80.0;
    double deadband = 2.0;
    int polling_interval = 5;
    int fan_step = 2;
    int minimum_fan = 25;
    int maximum_fan = 100;
    double emergency_temperature = 92.0;
    int emergency_fan = 100;
    double critical_shutdown_warning = 95.0;
    // Learning and benchmarks
    bool adaptive_learning_enabled = true;
    bool benchmark_learning_enabled = true;
    bool live_hashrate_tuning_enabled = true;
    bool use_benchmark_target = false;
    int benchmark_window_minutes = 5;
    // Start-up guard and warm-up
    bool startup_guard_enabled = true;
    int startup_fan = 100;
    int startup_guard_minutes = 5;
    double hashrate_ready_ths = 5.0;
    double max_benchmark_error_percent = 8.0;
    // Clock and core voltage
    bool experimental_frequency_enabled = false;
    int frequency_base_mhz = 432;
    int stock_frequency_base_mhz = 432;
    bool hashrate_priority_enabled = true;
    bool core_voltage_enabled = false;
    int core_voltage_mv = 3652;
    // Power guard
    bool adaptive_power_guard_enabled = true;
    double psu_power_budget_watts = 140.0;
    double power_guard_headroom_watts = 4.0;
    int power_guard_step_mhz = 8;
    int power_guard_min_frequency_mhz = 360;
    int power_guard_recovery_minutes = 2;
    // Per-chip balancing
    bool per_chip_balancer_enabled = false;
    int per_chip_frequency_step_mhz = 4;
    int per_chip_max_frequency_mhz = MAX_FREQUENCY_MHZ;
    // Autotune
    bool use_autotune_profile = false;
    bool autotune_apply_best_on_finish = true;
    std::string autotune_frequency_candidates = "432,436,440,448";
    std::string autotune_temperature_targets = "80,83,85";
    int autotune_settle_minutes = 10;
    int autotune_sample_minutes = 5;
    int autotune_stable_minutes = 3;
    // Safety watchdog
    bool safety_watchdog_enabled = true;
    int watchdog_missed_polls_limit = 3;
    int watchdog_command_failures_limit = 2;
    bool watchdog_restore_auto_on_failure = true;
    // Run mode
    bool dry_run = false;
    double request_timeout = 8.0;
    // Discord notifications
    bool discord_notify_status = true;
    bool discord_notify_fan_changes = true;
    bool discord_notify_safety_errors = true;
    bool discord_notify_shares = false;
    bool discord_notify_blocks = true;
    bool discord_notify_hashrate_summaries = true;
    int discord_hashrate_summary_minutes = 15;
    // Window
    std::string ui_theme = "Graphite";
    std::string ui_size = "Compact";
    int gui_log_retention_minutes = 120;
    // LED and visual events
    bool visual_events_enabled = true;
    std::string led_color = "Blue";
    std::string led_custom_hex = "#005AFF";
    int led_hue = 219;
    std::string led_effect = "Solid";
    int led_brightness = 75;
    bool led_auto_brightness_enabled = true;
    int led_day_brightness = 100;
    int led_night_brightness = 50;
    int led_day_start_hour = 7;
    int led_night_start_hour = 19;
    bool share_blink_enabled = true;
    bool reject_flash_enabled = true;
    bool block_celebration_enabled = true;
    // Sound
    bool miner_speaker_enabled = true;
    int miner_speaker_volume = 100;
    bool share_sound_enabled = false;
    bool local_sound_enabled = false;
    // Pool
    int pool_slot = 0;
    std::string pool_command_style = "Auto - Nano/Q Slot";
    std::string pool_mode = "Failover";
    std::string pool_protocol = "Stratum V1";
    int pool_quota = 1;
    std::string pool_admin_username = DEFAULT_POOL_ADMIN_USERNAME;  // the stock firmware's factory administrator
    std::string miner_admin_password;                               // never dumped, never printed
    std::string pool_url;
    std::string pool_worker;
    std::string pool_sv2_authority_key;
    // Fleet
    bool fleet_enabled = false;
    std::string fleet_clock_mode = "Shared";
    std::string fleet_primary_miner_id;
    std::vector<FleetMinerConfig> fleet_miners;

    // Builds a record from a map of plain values (as read from JSON), running every rule;
    // unknown keys are dropped. Throws ValidationError.
    static AppSettings model_validate(const nlohmann::ordered_json& values);
    // Every field but miner_admin_password, in declaration order, as plain JSON values.
    nlohmann::ordered_json model_dump() const;
    // A copy with the named fields replaced as given: converted by type only, no bounds
    // and no rules (the caller passes values that already satisfy them). An unknown name
    // or a value of the wrong type throws std::invalid_argument.
    AppSettings model_copy(const nlohmann::ordered_json& update) const;
    // Assigns one field through its rules, then the record rule; a refused value throws
    // ValidationError and leaves the record unchanged.
    void assign(std::string_view field, const nlohmann::ordered_json& value);

    // The entries that take part in Fleet Mode: enabled, with an address, in list order.
    std::vector<std::reference_wrapper<const FleetMinerConfig>> enabled_fleet_miners() const;
    // The LED brightness for the local time `now`; without it, for the local time now.
    int current_led_brightness(std::optional<std::tm> now = std::nullopt) const;
    int current_led_brightness(const Clock& clock) const;

    bool operator==(const AppSettings&) const = default;
};

// The printed form for logs and error texts: every field with its value, the admin
// password left out ("AppSettings(miner_ip='', port=4028, ...)").
std::string to_string(const FleetMinerConfig& entry);
std::string to_string(const AppSettings& settings);

}  // namespace quillmont
