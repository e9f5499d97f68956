#include "controller/event_payloads.hpp"

namespace quillmont {

Json device_payload(const VuzizoDeviceMatch& match, const std::optional<MinerIdentity>& identity) {
    Json map = Json::object();
    map["display_name"] = match.display_name;
    map["family"] = match.family;
    map["confidence"] = match.confidence;
    map["matched_alias"] = optional_json(match.matched_alias);
    map["controller_title"] = format_controller_title(match);
    const auto text = [&](std::optional<std::string> MinerIdentity::*field) {
        return identity ? optional_json((*identity).*field) : Json(nullptr);
    };
    map["product"] = text(&MinerIdentity::product);
    map["model"] = text(&MinerIdentity::model);
    map["hardware_type"] = text(&MinerIdentity::hardware_type);
    map["software_type"] = text(&MinerIdentity::software_type);
    map["firmware_version"] = text(&MinerIdentity::firmware_version);
    map["build_version"] = text(&MinerIdentity::build_version);
    map["cgminer_version"] = text(&MinerIdentity::cgminer_version);
    map["api_version"] = text(&MinerIdentity::api_version);
    return map;
}

Json stats_payload(const MinerStats& stats) { return published_field_map(stats); }

std::string format_update_time(WallTime time) {
    return format_tm(local_tm(time), "%Y-%m-%d %H:%M:%S");
}

}  // namespace quillmont
