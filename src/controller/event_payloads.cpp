#include "controller/event_payloads.hpp"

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

Json snapshot_payload(const SnapshotParts& p) {
    Json payload = object_with_room(12);
    payload[event_keys::DEVICE] = device_payload(p.device_match, p.identity);
    payload[event_keys::CONNECTION_STATE] = "Connected";
    payload[event_keys::CONTROLLER_STATE] = p.decision.state;
    payload[event_keys::LAST_FAN_COMMAND] = p.last_fan_command;
    payload[event_keys::LAST_UPDATE_TIME] = p.last_update_time;
    payload[event_keys::STATS] = stats_payload(p.stats);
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

ControllerEvent complete_snapshot(ControllerEvent event) {
    if (event.deferred) {
        event.payload = snapshot_payload(*event.deferred);
        event.deferred.reset();
    }
    return event;
}

std::string format_update_time(WallTime time) { return format_tm(local_tm(time), "%Y-%m-%d %H:%M:%S"); }

}  // namespace quillmont
