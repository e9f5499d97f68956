#pragma once
// How saved fleet miners appear in the window's menus: one label per entry, the map from a
// label back to the miner id, and the lookups the form makes through it. Pure functions
// over the window's list of entries; the window keeps the list and the map (UI thread).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings.hpp"

namespace quillmont::desktop {

// Menu label to miner id; never holds the empty choice.
using FleetChoiceMap = std::map<std::string, std::string, std::less<>>;

// "name | ip:port | on" (or "off"): address and state are part of it, so entries that
// share a name still differ.
std::string fleet_label(const FleetMinerConfig& miner);
// The labels of `profiles` in their order, never empty ("No miners saved" alone when there
// is no entry); `choice_map` is rebuilt from scratch, a later equal label winning.
std::vector<std::string> fleet_labels(const std::vector<FleetMinerConfig>& profiles, FleetChoiceMap& choice_map);
// The first of fleet_labels (which rebuilds the map).
std::string first_fleet_label(const std::vector<FleetMinerConfig>& profiles, FleetChoiceMap& choice_map);
// The label of the first entry whose id is `primary_id`, else first_fleet_label.
std::string fleet_primary_label(const std::vector<FleetMinerConfig>& profiles, std::string_view primary_id,
                                FleetChoiceMap& choice_map);
// The miner id of a label, or empty text for the empty choice and any stale label.
std::string selected_fleet_id(const FleetChoiceMap& choice_map, std::string_view label);

}  // namespace quillmont::desktop
