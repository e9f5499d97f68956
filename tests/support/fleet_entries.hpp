#pragma once
// Fleet entries and fleet settings for the tests of the fleet.

#include <memory>
#include <string>
#include <vector>

#include "foundation/settings.hpp"

namespace quillmont::test {

// An entry named "Miner " + id.
inline FleetMinerConfig fleet_entry(const std::string& id, const std::string& ip, bool enabled = true) {
    FleetMinerConfig m;
    m.id = id;
    m.name = "Miner " + id;
    m.ip = ip;
    m.enabled = enabled;
    return m;
}

}  // namespace quillmont::test
