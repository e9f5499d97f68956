#include "desktop/pools/pool_miner.hpp"

#include <fmt/format.h>

#include "fleet/fleet_relay.hpp"

namespace quillmont::desktop {

namespace {

// An entry without a name of its own carries its address as its name; two miners on one
// host tell apart only by the port, so such an entry is named by both.
std::string fleet_miner_label(const FleetMinerConfig& entry) {
    if (!entry.name.empty() && entry.name != entry.ip) return entry.name;
    return host_port_text(entry.ip, entry.port);
}

}  // namespace

std::optional<PoolMiner> pool_miner(const std::shared_ptr<const AppSettings>& settings) {
    if (!settings) return std::nullopt;
    if (!settings->fleet_enabled) {
        if (settings->miner_ip.empty()) return std::nullopt;
        return PoolMiner{host_port_text(settings->miner_ip, settings->port), settings};
    }
    const std::optional<FleetMinerConfig> primary = profile_by_id(*settings, resolve_primary_miner_id(*settings));
    if (!primary) return std::nullopt;
    // A copy, not settings_for_fleet_miner: the pool writes need the admin password, which a
    // fleet child's record leaves out.
    auto aimed = std::make_shared<AppSettings>(*settings);
    aimed->miner_ip = primary->ip;
    aimed->port = primary->port;
    return PoolMiner{fleet_miner_label(*primary), std::move(aimed)};
}

std::string pool_card_title(const std::optional<PoolMiner>& miner) {
    if (!miner) return std::string(POOLS_TITLE);
    return fmt::format("{}: {}", POOLS_TITLE, miner->label);
}

}  // namespace quillmont::desktop
