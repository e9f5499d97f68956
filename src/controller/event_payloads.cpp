#include "controller/event_payloads.hpp"

#include <cstddef>

#include "controller/event_keys.hpp"

namespace quillmont {

Json device_payload(const VuzizoDeviceMatch& match, const std::optional<MinerIdentity>& identity) {
    Json map = object_with_room(13);
    map[device_keys::DISPLAY_NAME] = match.display_name;
    map[device_keys::FAMILY] = match.family;
    map[device_keys::CONFIDENCE] = match.confidence;
    map[device_keys::MATCHED_ALIAS] = optional_json(match.matched_alias);
    map[device_keys::CONTROLLER_TITLE] = format_controller_title(match);
    const auto text = [&](std::optional<std::string> MinerIdentity::*field) {
        return identity ? optional_json((*identity).*field) : Json(nullptr);
    };
    map[device_keys::PRODUCT] = text(&MinerIdentity::product);
    map[device_keys::MODEL] = text(&MinerIdentity::model);
    map[device_keys::HARDWARE_TYPE] = text(&MinerIdentity::hardware_type);
    map[device_keys::SOFTWARE_TYPE] = text(&MinerIdentity::software_type);
    map[device_keys::FIRMWARE_VERSION] = text(&MinerIdentity::firmware_version);
    map[device_keys::BUILD_VERSION] = text(&MinerIdentity::build_version);
    map[device_keys::CGMINER_VERSION] = text(&MinerIdentity::cgminer_version);
    map[device_keys::API_VERSION] = text(&MinerIdentity::api_version);
    return map;
}

Json stats_payload(const MinerStats& stats) { return published_field_map(stats); }

Json row_stats_payload(const MinerStats& s) {
    Json map = object_with_room(12);
    map[stats_keys::CHIP_TEMP_AVG] = s.chip_temp_avg;
    map[stats_keys::CHIP_TEMP_MAX] = s.chip_temp_max;
    map[stats_keys::FAN_PERCENT] = optional_json(s.fan_percent);
    map[stats_keys::HASHRATE_THS] = optional_json(s.hashrate_ths);
    map[stats_keys::DISPLAY_HASHRATE_THS] = optional_json(s.display_hashrate_ths());
    map[stats_keys::HASHRATE_LIVE_THS] = optional_json(s.hashrate_live_ths);
    map[stats_keys::FREQUENCY_MHZ] = optional_json(s.frequency_mhz);
    map[stats_keys::FREQUENCY_PROFILE] = optional_json(s.frequency_profile);
    map[stats_keys::ACCEPTED_SHARES] = optional_json(s.accepted_shares);
    map[stats_keys::REJECTED_SHARES] = optional_json(s.rejected_shares);
    map[stats_keys::FOUND_BLOCKS] = optional_json(s.found_blocks);
    map[stats_keys::BEST_SHARE] = optional_json(s.best_share);
    return map;
}

namespace {

// The snapshot's map, through "stats", as both forms begin it, with room for `count` members.
Json snapshot_head(const SnapshotParts& p, Json device, Json stats, std::size_t count) {
    Json payload = object_with_room(count);
    payload[event_keys::DEVICE] = std::move(device);
    payload[event_keys::CONNECTION_STATE] = "Connected";
    payload[event_keys::CONTROLLER_STATE] = p.decision.state;
    payload[event_keys::LAST_FAN_COMMAND] = p.last_fan_command;
    payload[event_keys::LAST_UPDATE_TIME] = p.last_update_time;
    payload[event_keys::STATS] = std::move(stats);
    return payload;
}

}  // namespace

Json snapshot_payload(const SnapshotParts& p) {
    Json payload = snapshot_head(p, device_payload(p.device_match, p.identity), stats_payload(p.stats), 12);
    Json power_guard = Json::object();
    power_guard[power_guard_keys::ENABLED] = p.power_guard_enabled;
    power_guard[power_guard_keys::FREQUENCY_CAP_MHZ] = optional_json(p.power_guard_frequency_cap_mhz);
    power_guard[power_guard_keys::LAST_REASON] = p.power_guard_last_reason;
    payload[event_keys::POWER_GUARD] = std::move(power_guard);
    payload[event_keys::SESSION] = p.session.to_payload();
    payload[event_keys::POLL_COUNT] = p.poll_count;
    payload[event_keys::DECISION] = p.decision.field_map();
    payload[event_keys::AUTOTUNE] = field_map(p.autotune);
    payload[event_keys::WATCHDOG] = field_map(p.watchdog);
    return payload;
}

Json snapshot_row_payload(const SnapshotParts& p) {
    Json device = Json::object();
    device[device_keys::DISPLAY_NAME] = p.device_match.display_name;
    Json payload = snapshot_head(p, std::move(device), row_stats_payload(p.stats), 8);
    payload[event_keys::POLL_COUNT] = p.poll_count;
    Json decision = Json::object();
    decision[decision_keys::TREND_C_PER_MINUTE] = p.decision.trend_c_per_minute;
    decision[decision_keys::PREDICTED_TEMPERATURE] = p.decision.predicted_temperature;
    payload[event_keys::DECISION] = std::move(decision);
    return payload;
}

ControllerEvent complete_snapshot(ControllerEvent event) {
    if (event.deferred) {
        event.payload = snapshot_payload(*event.deferred);
        event.deferred.reset();
    }
    return event;
}

std::string format_update_time(WallTime time) { return format_tm(local_tm(time), "%Y-%m-%d %H:%M:%S"); }

}  // namespace quillmont
