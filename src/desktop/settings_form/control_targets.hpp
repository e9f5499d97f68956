#pragma once
// The miners a window action commands: in fleet mode every enabled fleet miner with its own
// record, otherwise the one miner of the record. No Qt; any thread.

#include <memory>
#include <string>
#include <vector>

#include "foundation/settings.hpp"

namespace quillmont::desktop {

struct ControlTarget {
    std::string label;  // names the miner in every line of an action
    std::shared_ptr<const AppSettings> settings;
};

// In fleet order; empty when no fleet miner is enabled with an address, or without fleet
// mode when the miner address is empty.
std::vector<ControlTarget> control_targets(const std::shared_ptr<const AppSettings>& settings);

}  // namespace quillmont::desktop
