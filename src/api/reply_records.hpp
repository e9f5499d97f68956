#pragma once
// The records of a miner's replies beside the reading itself: its pool rows and chip rows,
// the result of a write, the firmware's identity and its capabilities, and the reading's
// time. Plain values, as those of api/records.hpp: copy them freely, hand a finished one to
// another thread. Kept apart from the reading, whose fields grow with every new reading,
// so that what only names a miner or checks a write does not depend on them.
//
// Required fields are constructor arguments; every other field is public with its default.
// A value the miner did not report is an empty optional, never 0 or "". field_map() gives
// the plain-value form (fields in declaration order, absent as null), which is also what
// nlohmann's conversion (`Json j = record;`) produces.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"

namespace quillmont {

// The moment a reading was taken: an absolute time point, shown as local time. Kept
// absolute (not a local civil time) so that intervals between readings stay right
// across daylight-saving changes.
using RecordTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The wall-clock time now, from the process-wide clock, to microseconds.
RecordTime record_time_now();
// Local time as "YYYY-MM-DDTHH:MM:SS", with ".ffffff" when the fraction is not zero.
std::string format_record_time(RecordTime t);

// A normalised pool status row, without password fields.
struct PoolInfo {
    explicit PoolInfo(std::int64_t index_) : index(index_) {}

    std::int64_t index;
    std::optional<std::string> url;
    std::optional<std::string> status;
    std::optional<std::int64_t> priority;
    std::optional<std::int64_t> quota;
    std::optional<std::string> user;
    std::optional<std::int64_t> accepted;
    std::optional<std::int64_t> rejected;
    std::optional<std::int64_t> stale;
    std::optional<std::int64_t> get_failures;
    std::optional<std::int64_t> remote_failures;
    std::optional<std::int64_t> last_share_time;
    std::optional<double> last_share_difficulty;
    std::optional<double> difficulty_accepted;
    std::optional<double> difficulty_rejected;
    std::optional<double> work_difficulty;
    std::optional<double> stratum_difficulty;
    std::optional<bool> stratum_active;
    std::optional<std::string> stratum_url;
    std::optional<std::string> protocol;
    std::optional<bool> gateway_running;
    std::optional<double> best_share;
    std::optional<double> rejected_percent;
    std::optional<double> stale_percent;
    std::optional<std::int64_t> current_block_height;

    bool operator==(const PoolInfo&) const = default;
};

// The reading of one ASIC chip.
struct ChipTelemetry {
    ChipTelemetry(std::int64_t index_, std::int64_t miner_index_, std::int64_t asic_index_)
        : index(index_), miner_index(miner_index_), asic_index(asic_index_) {}

    std::int64_t index;        // running number within one reading, from 1
    std::int64_t miner_index;  // hash board carrying the chip
    std::int64_t asic_index;   // position on that board
    std::optional<double> temperature_c;
    std::optional<double> voltage_mv;
    std::optional<std::int64_t> set_frequency_mhz;
    std::optional<std::int64_t> current_frequency_mhz;
    std::optional<std::int64_t> pll_count;
    std::optional<std::int64_t> matching_work;

    bool operator==(const ChipTelemetry&) const = default;
};

// The result of one write-style command. A write the firmware cannot perform is a failed
// result with a fixed message and an empty raw_response, not an exception.
struct ApiCommandResult {
    ApiCommandResult(bool success_, std::string message_, std::string raw_response_)
        : success(success_), message(std::move(message_)), raw_response(std::move(raw_response_)) {}

    bool success;
    std::string message;
    std::string raw_response;

    bool operator==(const ApiCommandResult&) const = default;
};

// The firmware identity ("version" reply or its REST equivalent).
struct MinerIdentity {
    std::optional<std::string> product;
    std::optional<std::string> model;
    std::optional<std::string> hardware_type;
    std::optional<std::string> software_type;
    std::optional<std::string> firmware_version;
    std::optional<std::string> build_version;
    std::optional<std::string> cgminer_firmware_version;
    std::optional<std::string> cgminer_version;
    std::optional<std::string> api_version;
    std::optional<std::string> dna;
    std::optional<std::string> mac;
    std::string raw_response;

    bool operator==(const MinerIdentity&) const = default;
};

// Feature flags and limits of one miner API surface ("vuzizo-tcp", "ulvo-rest",
// "vuzizo-orvix-rest").
struct MinerCapabilities {
    explicit MinerCapabilities(std::string api_mode_) : api_mode(std::move(api_mode_)) {}

    std::string api_mode;
    std::optional<std::string> model;
    std::optional<std::string> firmware_version;
    std::optional<std::string> asic_model;
    std::optional<std::int64_t> asic_count;
    std::optional<std::int64_t> min_frequency_mhz;
    std::optional<std::int64_t> max_frequency_mhz;
    std::optional<std::int64_t> min_voltage_mv;
    std::optional<std::int64_t> max_voltage_mv;
    std::int64_t pool_slots = 3;
    bool supports_per_chip_frequency = false;
    bool supports_core_voltage = false;
    bool supports_pool_editing = true;
    bool supports_multipool = false;
    bool supports_stratum_v2 = false;
    bool supports_led = true;
    bool supports_audio = false;
    bool supports_rest_history = false;
    bool supports_rest_writes = false;
    bool supports_persistent_profile = false;
    bool supports_unsafe_lab_mode = false;
    bool supports_direct_voltage_control = false;
    std::optional<std::int64_t> safe_frequency_max_mhz;
    std::optional<std::int64_t> safe_voltage_max_mv;
    std::optional<std::string> rest_write_auth;
    std::string raw_response;

    // One line for the log: "vuzizo-tcp unknown fw=-- chips=-- freq=-- voltage=-- pools=3
    // flags=led write_auth=none" for a fresh record.
    std::string summary() const;

    bool operator==(const MinerCapabilities&) const = default;
};

// Plain-value forms: one member per field in declaration order, absent fields as null.
Json field_map(const PoolInfo& record);
Json field_map(const ChipTelemetry& record);
Json field_map(const ApiCommandResult& record);
Json field_map(const MinerIdentity& record);
Json field_map(const MinerCapabilities& record);

// Hooks for nlohmann's conversions, so `Json j = stats.pools;` works.
inline void to_json(Json& j, const PoolInfo& r) { j = field_map(r); }
inline void to_json(Json& j, const ChipTelemetry& r) { j = field_map(r); }
inline void to_json(Json& j, const ApiCommandResult& r) { j = field_map(r); }
inline void to_json(Json& j, const MinerIdentity& r) { j = field_map(r); }
inline void to_json(Json& j, const MinerCapabilities& r) { j = field_map(r); }

}  // namespace quillmont
