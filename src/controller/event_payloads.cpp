#include "controller/event_payloads.hpp"

#include "controller/event_keys.hpp"

namespace quillmont {

Json device_payload(const VuzizoDeviceMatch& match, const std::optional<MinerIdentity>& identity) {
    Json map = Json::object();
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
    Json map = Json::object();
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

ControllerEvent complete_snapshot(ControllerEvent event) {
    if (event.deferred_stats) {
        event.payload[event_keys::STATS] = stats_payload(*event.deferred_stats);
        event.deferred_stats.reset();
    }
    return event;
}

std::string format_update_time(WallTime time) { return format_tm(local_tm(time), "%Y-%m-%d %H:%M:%S"); }

}  // namespace quillmont
