/*
 * Builds the device map in two halves: the first five entries come from the catalogue match, which
 * is always there, and the other eight from the identity, which may be missing.
 */
#include "controller/device_payload.hpp"

#include <string>

#include "controller/event_keys.hpp"

namespace quillmont {

Json device_payload(const VuzizoDeviceMatch& match, const std::optional<MinerIdentity>& identity) {
    // The 13 matches the number of keys set below; keep the two in step when a key is added.
    Json map = object_with_room(13);
    map[device_keys::DISPLAY_NAME] = match.display_name;
    map[device_keys::FAMILY] = match.family;
    map[device_keys::CONFIDENCE] = match.confidence;
    map[device_keys::MATCHED_ALIAS] = optional_json(match.matched_alias);
    map[device_keys::CONTROLLER_TITLE] = format_controller_title(match);
    // Takes a pointer to a member so that one lambda serves all eight identity texts. A missing
    // identity and an identity without that text both give null, so a reader of the map can't tell
    // the two apart.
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

}  // namespace quillmont
