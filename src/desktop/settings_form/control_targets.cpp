#include "desktop/settings_form/control_targets.hpp"

#include "fleet/fleet_miner_settings.hpp"

namespace quillmont::desktop {

std::vector<ControlTarget> control_targets(const std::shared_ptr<const AppSettings>& settings) {
    std::vector<ControlTarget> targets;
    if (settings->fleet_enabled) {
        for (const FleetMinerConfig& miner : settings->enabled_fleet_miners())
            targets.push_back({miner.display_name(),
                               std::make_shared<const AppSettings>(settings_for_fleet_miner(*settings, miner))});
        return targets;
    }
    if (!settings->miner_ip.empty()) targets.push_back({settings->miner_ip, settings});
    return targets;
}

}  // namespace quillmont::desktop
