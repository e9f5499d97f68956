/*
 * Turns the miner reply records into a log line and into plain-value JSON, and reads and prints
 * the time of a reading. The field_map overloads sit behind the header's to_json hooks, so
 * converting one of these records to Json ends up in the matching list here. Those lists are
 * written by hand: a field added to a struct joins its defaulted operator== by itself, but reaches
 * the JSON only once it has an add call. The functions change no record and keep no state between
 * calls; only the current time comes from outside, through the process-wide clock.
 */
#include "api/reply_records.hpp"

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/field_map_builder.hpp"
#include "common/clock.hpp"

namespace quillmont {

namespace {

using record_maps::FieldMap;

// Treats an absent text and a present but empty one alike, so that the log line shows a
// placeholder for both instead of a gap.
bool empty_text(const std::optional<std::string>& text) { return !text || text->empty(); }

// Gives a range only when both ends are known; a single known end is dropped and "--" printed.
// Zero counts as known here, so 0 and 600 give "0-600 MHz".
std::string range_text(const std::optional<std::int64_t>& low, const std::optional<std::int64_t>& high,
                       const char* unit) {
    if (!low || !high) return "--";
    return fmt::format("{}-{} {}", *low, *high, unit);
}

}  // namespace

// The system clock may tick finer than a microsecond, and chrono does not drop digits implicitly.
// Rounding down keeps the result from lying later than the clock's own reading.
RecordTime record_time_now() { return std::chrono::floor<std::chrono::microseconds>(system_clock_instance()->now()); }

// Splits the time into whole seconds, which go through the calendar conversion, and a remainder in
// microseconds, which is appended by hand.
std::string format_record_time(RecordTime t) {
    // Floor rather than a truncating cast keeps the remainder between 0 and 999999 even for times
    // before the epoch; truncation would leave a negative fraction there.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
    const auto micros = (t - seconds).count();
    std::string text = format_tm(local_tm(seconds), "%Y-%m-%dT%H:%M:%S");
    // Padding to six digits keeps the place value: 5 microseconds become ".000005", whereas an
    // unpadded ".5" would read as half a second.
    if (micros != 0) text += fmt::format(".{:06d}", micros);
    return text;
}

std::string MinerCapabilities::summary() const {
    // The order of this table is the order of the words in the log line. supports_pool_editing has
    // no word here, so it shows only in field_map.
    const std::pair<bool, const char*> worded[] = {
        {supports_per_chip_frequency, "per-chip-frequency"},
        {supports_core_voltage, "core-voltage"},
        {supports_multipool, "multipool"},
        {supports_stratum_v2, "stratum-v2"},
        {supports_led, "led"},
        {supports_audio, "audio"},
        {supports_rest_history, "history"},
        {supports_rest_writes, "rest-writes"},
        {supports_persistent_profile, "persistent-profile"},
        {supports_unsafe_lab_mode, "unsafe-lab"},
        {supports_direct_voltage_control, "direct-voltage"},
    };
    std::string flags;
    for (const auto& [on, word] : worded) {
        if (!on) continue;
        if (!flags.empty()) flags += ',';
        flags += word;
    }
    // A chip count of 0 prints as "--", the same as an absent one, while field_map keeps the two
    // apart.
    return fmt::format("{} {} fw={} chips={} freq={} voltage={} pools={} flags={} write_auth={}", api_mode,
                       empty_text(model) ? "unknown" : *model, empty_text(firmware_version) ? "--" : *firmware_version,
                       (!asic_count || *asic_count == 0) ? "--" : std::to_string(*asic_count),
                       range_text(min_frequency_mhz, max_frequency_mhz, "MHz"),
                       range_text(min_voltage_mv, max_voltage_mv, "mV"), pool_slots, flags.empty() ? "none" : flags,
                       empty_text(rest_write_auth) ? "none" : *rest_write_auth);
}

// The 25 given to FieldMap equals the number of add calls below; keep the two in step when a field
// is added or removed.
Json field_map(const PoolInfo& r) {
    return FieldMap(25)
        .add("index", r.index)
        .add("url", r.url)
        .add("status", r.status)
        .add("priority", r.priority)
        .add("quota", r.quota)
        .add("user", r.user)
        .add("accepted", r.accepted)
        .add("rejected", r.rejected)
        .add("stale", r.stale)
        .add("get_failures", r.get_failures)
        .add("remote_failures", r.remote_failures)
        .add("last_share_time", r.last_share_time)
        .add("last_share_difficulty", r.last_share_difficulty)
        .add("difficulty_accepted", r.difficulty_accepted)
        .add("difficulty_rejected", r.difficulty_rejected)
        .add("work_difficulty", r.work_difficulty)
        .add("stratum_difficulty", r.stratum_difficulty)
        .add("stratum_active", r.stratum_active)
        .add("stratum_url", r.stratum_url)
        .add("protocol", r.protocol)
        .add("gateway_running", r.gateway_running)
        .add("best_share", r.best_share)
        .add("rejected_percent", r.rejected_percent)
        .add("stale_percent", r.stale_percent)
        .add("current_block_height", r.current_block_height)
        .take();
}

Json field_map(const ChipTelemetry& r) {
    return FieldMap(9)
        .add("index", r.index)
        .add("miner_index", r.miner_index)
        .add("asic_index", r.asic_index)
        .add("temperature_c", r.temperature_c)
        .add("voltage_mv", r.voltage_mv)
        .add("set_frequency_mhz", r.set_frequency_mhz)
        .add("current_frequency_mhz", r.current_frequency_mhz)
        .add("pll_count", r.pll_count)
        .add("matching_work", r.matching_work)
        .take();
}

// All three fields are required by the record's constructor, so none of them can come out as null.
Json field_map(const ApiCommandResult& r) {
    return FieldMap(3).add("success", r.success).add("message", r.message).add("raw_response", r.raw_response).take();
}

// raw_response is a plain string, so an unset one appears as "", while the other fields are
// optional and appear as null when absent.
Json field_map(const MinerIdentity& r) {
    return FieldMap(12)
        .add("product", r.product)
        .add("model", r.model)
        .add("hardware_type", r.hardware_type)
        .add("software_type", r.software_type)
        .add("firmware_version", r.firmware_version)
        .add("build_version", r.build_version)
        .add("cgminer_firmware_version", r.cgminer_firmware_version)
        .add("cgminer_version", r.cgminer_version)
        .add("api_version", r.api_version)
        .add("dna", r.dna)
        .add("mac", r.mac)
        .add("raw_response", r.raw_response)
        .take();
}

// Carries the whole record, including what summary() leaves out, such as the ASIC model, the safe
// maxima and the raw reply.
Json field_map(const MinerCapabilities& r) {
    return FieldMap(26)
        .add("api_mode", r.api_mode)
        .add("model", r.model)
        .add("firmware_version", r.firmware_version)
        .add("asic_model", r.asic_model)
        .add("asic_count", r.asic_count)
        .add("min_frequency_mhz", r.min_frequency_mhz)
        .add("max_frequency_mhz", r.max_frequency_mhz)
        .add("min_voltage_mv", r.min_voltage_mv)
        .add("max_voltage_mv", r.max_voltage_mv)
        .add("pool_slots", r.pool_slots)
        .add("supports_per_chip_frequency", r.supports_per_chip_frequency)
        .add("supports_core_voltage", r.supports_core_voltage)
        .add("supports_pool_editing", r.supports_pool_editing)
        .add("supports_multipool", r.supports_multipool)
        .add("supports_stratum_v2", r.supports_stratum_v2)
        .add("supports_led", r.supports_led)
        .add("supports_audio", r.supports_audio)
        .add("supports_rest_history", r.supports_rest_history)
        .add("supports_rest_writes", r.supports_rest_writes)
        .add("supports_persistent_profile", r.supports_persistent_profile)
        .add("supports_unsafe_lab_mode", r.supports_unsafe_lab_mode)
        .add("supports_direct_voltage_control", r.supports_direct_voltage_control)
        .add("safe_frequency_max_mhz", r.safe_frequency_max_mhz)
        .add("safe_voltage_max_mv", r.safe_voltage_max_mv)
        .add("rest_write_auth", r.rest_write_auth)
        .add("raw_response", r.raw_response)
        .take();
}

}  // namespace quillmont
