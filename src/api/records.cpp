#include "api/records.hpp"

#include <cstddef>
#include <ctime>
#include <functional>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/clock.hpp"

namespace quillmont {

namespace {

template <class T>
Json value_of(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

template <class T>
Json value_of(const T& value) {
    return Json(value);
}

// Builds an object of `count` members in the order they are listed. Each name is listed
// once, so a member is appended without looking for an earlier one of that name (which an
// ordered object does by walking all its members), and the object has room for them all
// from the start.
class FieldMap {
public:
    explicit FieldMap(std::size_t count) : object_(object_with_room(count)) {}

    template <class T>
    FieldMap& add(const char* name, const T& value) {
        members().emplace_back(name, value_of(value));
        return *this;
    }
    template <class R>
    FieldMap& add_list(const char* name, const std::vector<R>& values) {
        Json list = Json::array();
        list.get_ref<Json::array_t&>().reserve(values.size());
        for (const R& record : values) list.push_back(field_map(record));
        members().emplace_back(name, std::move(list));
        return *this;
    }
    Json take() { return std::move(object_); }

private:
    using Members = Json::object_t::Container;
    Members& members() { return object_.get_ref<Json::object_t&>(); }
    Json object_ = Json::object();
};

bool empty_text(const std::optional<std::string>& text) { return !text || text->empty(); }

std::string range_text(const std::optional<std::int64_t>& low, const std::optional<std::int64_t>& high,
                       const char* unit) {
    if (!low || !high) return "--";
    return fmt::format("{}-{} {}", *low, *high, unit);
}

// The first chip with a temperature whose rank beats every other's; a reading of exactly
// 0 ranks as `zero_rank`.
template <class Better>
std::optional<ChipTelemetry> chip_by_temperature(const std::vector<ChipTelemetry>& chips, double zero_rank,
                                                 Better better) {
    const ChipTelemetry* best = nullptr;
    double best_rank = 0.0;
    for (const ChipTelemetry& chip : chips) {
        if (!chip.temperature_c) continue;
        const double rank = *chip.temperature_c == 0.0 ? zero_rank : *chip.temperature_c;
        if (best == nullptr || better(rank, best_rank)) {
            best = &chip;
            best_rank = rank;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace

RecordTime record_time_now() { return std::chrono::floor<std::chrono::microseconds>(system_clock_instance()->now()); }

std::string format_record_time(RecordTime t) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
    const auto micros = (t - seconds).count();
    std::string text = format_tm(local_tm(seconds), "%Y-%m-%dT%H:%M:%S");
    if (micros != 0) text += fmt::format(".{:06d}", micros);
    return text;
}

double MinerStats::hottest_chip_temperature() const {
    return chip_temp_avg > chip_temp_max ? chip_temp_avg : chip_temp_max;
}

std::optional<double> MinerStats::display_hashrate_ths() const {
    if (hashrate_live_ths && *hashrate_live_ths != 0.0) return hashrate_live_ths;
    if (hashrate_5s_ths && *hashrate_5s_ths != 0.0) return hashrate_5s_ths;
    return hashrate_ths;
}

std::optional<ChipTelemetry> MinerStats::hottest_chip() const {
    return chip_by_temperature(chip_telemetry, -999.0, std::greater<>());
}

std::optional<ChipTelemetry> MinerStats::coolest_chip() const {
    return chip_by_temperature(chip_telemetry, 999.0, std::less<>());
}

std::optional<ChipTelemetry> MinerStats::lowest_work_chip() const {
    const ChipTelemetry* best = nullptr;
    for (const ChipTelemetry& chip : chip_telemetry) {
        if (!chip.matching_work) continue;
        if (best == nullptr || *chip.matching_work < *best->matching_work) best = &chip;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::string MinerCapabilities::summary() const {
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
    return fmt::format("{} {} fw={} chips={} freq={} voltage={} pools={} flags={} write_auth={}", api_mode,
                       empty_text(model) ? "unknown" : *model, empty_text(firmware_version) ? "--" : *firmware_version,
                       (!asic_count || *asic_count == 0) ? "--" : std::to_string(*asic_count),
                       range_text(min_frequency_mhz, max_frequency_mhz, "MHz"),
                       range_text(min_voltage_mv, max_voltage_mv, "mV"), pool_slots, flags.empty() ? "none" : flags,
                       empty_text(rest_write_auth) ? "none" : *rest_write_auth);
}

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

namespace {

template <class T>
constexpr bool is_record_list = false;
template <class R>
constexpr bool is_record_list<std::vector<R>> = true;

// One field of for_each_stats_field or for_each_summary_field as a member of its map.
template <class T>
void add_field(FieldMap& map, const char* key, const T& value) {
    if constexpr (std::is_same_v<T, RecordTime>) {
        map.add(key, format_record_time(value));
    } else if constexpr (is_record_list<T>) {
        map.add_list(key, value);
    } else {
        map.add(key, value);
    }
}

// The members of a reading; `published` leaves out the PLL table, the raw reply and the
// reading's own time, and adds the display hashrate after "hashrate_ths".
Json stats_members(const MinerStats& r, bool published) {
    FieldMap map(46);  // the members of the whole map
    for_each_stats_field(r, [&](const char* key, const auto& value) {
        const void* field = &value;
        if (published && (field == &r.pll_profile || field == &r.raw_response || field == &r.timestamp)) return;
        add_field(map, key, value);
        if (published && field == &r.hashrate_ths) map.add(stats_keys::DISPLAY_HASHRATE_THS, r.display_hashrate_ths());
    });
    return map.take();
}

}  // namespace

Json field_map(const MinerStats& r) { return stats_members(r, false); }

Json published_field_map(const MinerStats& r) { return stats_members(r, true); }

Json field_map(const MinerSummary& r) {
    FieldMap map(19);
    for_each_summary_field(r, [&](const char* key, const auto& value) { add_field(map, key, value); });
    return map.take();
}

Json field_map(const ApiCommandResult& r) {
    return FieldMap(3).add("success", r.success).add("message", r.message).add("raw_response", r.raw_response).take();
}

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
