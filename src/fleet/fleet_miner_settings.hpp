#pragma once
// The settings copy that makes one fleet miner look like a single miner to its control
// service. Pure: any thread may call it.

#include "foundation/settings.hpp"

namespace quillmont {

// Clone app settings for one fleet miner: the serialised form of `settings` aimed at the
// entry's address and port, with the entry's two clocks in "Per Miner" mode, validated into
// a new record that also carries the miner admin password of `settings` (the one admin
// login of the fleet). `settings` is not modified. Throws ValidationError when the merged
// record fails validation.
AppSettings settings_for_fleet_miner(const AppSettings& settings, const FleetMinerConfig& profile);

}  // namespace quillmont
