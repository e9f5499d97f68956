#pragma once
// The fleet editor's rules without its widgets: an entry made from the editor's texts, the
// id it is stored under and the working list after an entry is added or updated. Pure
// functions over plain values: any thread (the window calls them on its UI thread).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings.hpp"

namespace quillmont::desktop {

// The last choice of the "Edit Miner" menu while a miner is saved: editing a new entry.
// Never a miner's label (those hold " | "), never in the choice map.
inline constexpr std::string_view FLEET_NEW_CHOICE = "New Miner";

// What starting a fleet without an enabled miner to poll says; nothing else changes.
inline constexpr const char* NO_ENABLED_FLEET_MINER = "add at least one enabled fleet miner";

// The entries a fleet would poll: enabled, with an address.
std::size_t enabled_fleet_miner_count(const std::vector<FleetMinerConfig>& profiles);

// The editor's fields as the user typed them.
struct FleetEditorFields {
    bool enabled = true;
    std::string name;
    std::string ip;
    std::string port;
    std::string frequency;
    std::string stock_frequency;
};

// A validated entry whose id follows the IP text (the name text when the IP is empty); the
// port is a decimal integer with blanks allowed around it, each clock the first number of
// its text. Throws std::invalid_argument (the entry's ValidationError among them).
FleetMinerConfig fleet_miner_from_editor(const FleetEditorFields& fields);
// The id the editor's entry is stored under. The entry being edited (`selected_id` names one
// of `profiles`) keeps its stored id, whatever address it has now: settings, learning files
// and the primary choice refer to it. A new entry takes the id of its address while no
// entry holds that, else the id with "-<port>" added, then with "-2", "-3", ... after that,
// the first one free; so two miners on one host stay two entries.
std::string fleet_entry_id(const std::vector<FleetMinerConfig>& profiles, std::string_view selected_id,
                           const FleetMinerConfig& miner);
// "ip:port", as the log names a miner's address.
std::string fleet_address(const FleetMinerConfig& miner);
// The entry other than the edited one (`selected_id`) that already has the miner's host and
// port, or none. Hosts compare as one miner's address does: without surrounding blanks or
// IPv6 brackets, ignoring letter case. One miner listed twice would be polled and commanded
// twice and counted twice.
std::optional<FleetMinerConfig> fleet_address_holder(const std::vector<FleetMinerConfig>& profiles,
                                                     std::string_view selected_id, const FleetMinerConfig& miner);
// `profiles` with `miner` in place of the first entry whose id is `selected_id` or the
// miner's own id, every later such entry left out; appended when none matched.
std::vector<FleetMinerConfig> merge_fleet_miner(const std::vector<FleetMinerConfig>& profiles,
                                                std::string_view selected_id, const FleetMinerConfig& miner);

// The fleet of a settings file read after the window had started without it, with the
// owner's edits of the window's list since then: `start` is the list the window started
// with, `edited` the list it holds now, `stored` the file's. Entries are matched by id.
// Each entry added, changed or removed since the start is applied to the file's list;
// where the file holds an entry of its own that the edit would overwrite (the same id with
// other values, or another entry with the same address), the file's entry stays whole and
// the edit is named in `not_saved` ("new miner Rack 2 (10.0.0.7:4028): the file holds
// Rack 1 under its id").
struct FleetMerge {
    std::vector<FleetMinerConfig> miners;
    std::vector<std::string> not_saved;
};
FleetMerge merge_fleet_edits(const std::vector<FleetMinerConfig>& start, const std::vector<FleetMinerConfig>& edited,
                             const std::vector<FleetMinerConfig>& stored);

}  // namespace quillmont::desktop
