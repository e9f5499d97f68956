#pragma once
// The one miner the Pools card reads, writes and names in its title: in fleet mode the
// fleet's primary miner, chosen as the fleet service chooses it, otherwise the Connection
// card's miner. No Qt; any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings_form/service_target.hpp"
#include "foundation/settings.hpp"

namespace quillmont::desktop {

// The card's title while no miner is set.
inline constexpr std::string_view POOLS_TITLE = "Pools";

struct PoolMiner {
    // The fleet entry's name, else the address as "host:port".
    std::string label;
    // The record the card's workers use: the given one, aimed at this miner's address and
    // port, with the form's credentials, time-out and pool fields.
    std::shared_ptr<const AppSettings> settings;
};

// None when there is no miner to address: no enabled fleet entry in fleet mode, an empty
// miner address otherwise.
std::optional<PoolMiner> pool_miner(const std::shared_ptr<const AppSettings>& settings);

// "Pools: <label>", or "Pools" without a miner.
std::string pool_card_title(const std::optional<PoolMiner>& miner);

}  // namespace quillmont::desktop
