/*
 * Builds the menu texts of saved miners and finds the miner id behind a chosen text. The label
 * itself is the key of the map, so a change of name, address or state makes earlier labels stale,
 * and fleet_labels has to run again before selected_fleet_id can find the new one.
 */
#include "desktop/fleet/fleet_labels.hpp"

#include <fmt/format.h>

#include "common/host_address.hpp"
#include "desktop/shell/window_constants.hpp"

namespace quillmont::desktop {

std::string fleet_label(const FleetMinerConfig& miner) {
    return fmt::format("{} | {} | {}", miner.display_name(), HostAddress(miner.ip).with_port(miner.port),
                       miner.enabled ? "on" : "off");
}

std::vector<std::string> fleet_labels(const std::vector<FleetMinerConfig>& profiles, FleetChoiceMap& choice_map) {
    choice_map.clear();
    std::vector<std::string> labels;
    labels.reserve(profiles.size());
    for (const FleetMinerConfig& miner : profiles) {
        std::string label = fleet_label(miner);
        choice_map.insert_or_assign(label, miner.id);
        labels.push_back(std::move(label));
    }
    if (labels.empty()) labels.emplace_back(FLEET_EMPTY_CHOICE);
    return labels;
}

std::string first_fleet_label(const std::vector<FleetMinerConfig>& profiles, FleetChoiceMap& choice_map) {
    return fleet_labels(profiles, choice_map).front();
}

std::string fleet_primary_label(const std::vector<FleetMinerConfig>& profiles, std::string_view primary_id,
                                FleetChoiceMap& choice_map) {
    // A match returns without touching `choice_map`; only the fallback rebuilds it, so a caller
    // that needs a fresh map must call fleet_labels itself.
    for (const FleetMinerConfig& miner : profiles)
        if (miner.id == primary_id) return fleet_label(miner);
    return first_fleet_label(profiles, choice_map);
}

std::string selected_fleet_id(const FleetChoiceMap& choice_map, std::string_view label) {
    const auto it = choice_map.find(label);
    return it == choice_map.end() ? std::string() : it->second;
}

}  // namespace quillmont::desktop
