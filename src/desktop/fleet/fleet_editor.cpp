/*
 * Turns the fleet editor's fields into a miner entry and fits it into the list of miners. An entry
 * made from the fields gets a provisional id, which fleet_entry_id settles against the list;
 * merge_fleet_miner then puts the entry in place, and fleet_address_holder finds another entry at
 * the same address. merge_fleet_edits brings a whole edited list together with the stored one,
 * using the list the edit began from to tell the owner's changes from the file's. Inputs are never
 * changed; results are new values.
 */
#include "desktop/fleet/fleet_editor.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "common/host_address.hpp"
#include "common/json.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "foundation/presets.hpp"

namespace quillmont::desktop {

namespace {

// Blanks around the number are accepted, but the error quotes the text as typed. The range is not
// checked here.
std::int64_t port_number(std::string_view text) {
    const std::optional<std::int64_t> port = parse_integer(trim(text));
    if (!port) throw std::invalid_argument("port must be a whole number: " + quoted_form(text));
    return *port;
}

bool id_taken(const std::vector<FleetMinerConfig>& profiles, std::string_view id) {
    return std::any_of(profiles.begin(), profiles.end(), [id](const FleetMinerConfig& m) { return m.id == id; });
}

// The host as one miner's address: "[::1]" and "::1", "Miner.lan" and "miner.lan" are one.
std::string host_key(std::string_view host) { return ascii_lower(HostAddress(trim(host)).bare()); }

}  // namespace

std::size_t enabled_fleet_miner_count(const std::vector<FleetMinerConfig>& profiles) {
    std::size_t enabled = 0;
    // An enabled entry without an address does not count.
    for (const FleetMinerConfig& miner : profiles)
        if (miner.enabled && !miner.ip.empty()) ++enabled;
    return enabled;
}

FleetMinerConfig fleet_miner_from_editor(const FleetEditorFields& fields) {
    Json values = Json::object();
    // The id comes from the address without the port, or from the name when there is no address.
    // Two miners on one host therefore start with the same id, which fleet_entry_id must separate
    // before a merge.
    values["id"] = fleet_miner_id(fields.ip.empty() ? fields.name : fields.ip);
    values["name"] = fields.name;
    values["ip"] = fields.ip;
    values["port"] = port_number(fields.port);
    values["enabled"] = fields.enabled;
    values["frequency_base_mhz"] = first_int(std::string_view(fields.frequency));
    values["stock_frequency_base_mhz"] = first_int(std::string_view(fields.stock_frequency));
    return FleetMinerConfig::model_validate(values);
}

std::string fleet_entry_id(const std::vector<FleetMinerConfig>& profiles, std::string_view selected_id,
                           const FleetMinerConfig& miner) {
    // An entry being edited keeps its id even when its address changes, so it is still recognised
    // as the same miner.
    if (!selected_id.empty() && id_taken(profiles, selected_id)) return std::string(selected_id);
    if (!id_taken(profiles, miner.id)) return miner.id;
    const std::string with_port = miner.id + "-" + std::to_string(miner.port);
    if (!id_taken(profiles, with_port)) return with_port;
    // Ends: at most profiles.size() candidates can be taken.
    for (std::size_t n = 2;; ++n) {
        // With "a" and "a-4028" both taken, a miner "a" on port 4028 becomes "a-4028-2", then
        // "a-4028-3".
        std::string candidate = with_port + "-" + std::to_string(n);
        if (!id_taken(profiles, candidate)) return candidate;
    }
}

// "::1" and "[::1]" are one address, written with its brackets before the port.
std::string fleet_address(const FleetMinerConfig& miner) { return HostAddress(miner.ip).with_port(miner.port); }

// The selected entry is skipped, so saving a miner under its own address is no clash. The result
// is a copy and stays valid when the list changes.
std::optional<FleetMinerConfig> fleet_address_holder(const std::vector<FleetMinerConfig>& profiles,
                                                     std::string_view selected_id, const FleetMinerConfig& miner) {
    const std::string host = host_key(miner.ip);
    for (const FleetMinerConfig& entry : profiles)
        if (entry.id != selected_id && entry.port == miner.port && host_key(entry.ip) == host) return entry;
    return std::nullopt;
}

std::vector<FleetMinerConfig> merge_fleet_miner(const std::vector<FleetMinerConfig>& profiles,
                                                std::string_view selected_id, const FleetMinerConfig& miner) {
    std::vector<FleetMinerConfig> merged;
    merged.reserve(profiles.size() + 1);
    bool replaced = false;
    for (const FleetMinerConfig& entry : profiles) {
        // Both the selected entry and one already holding the new id give way to the miner, which
        // takes the place of the first. With entries a, b, c, selected b and a miner with id c,
        // the result is a, miner. This keeps ids from doubling.
        if (entry.id != selected_id && entry.id != miner.id) {
            merged.push_back(entry);
        } else if (!replaced) {
            merged.push_back(miner);
            replaced = true;
        }
    }
    if (!replaced) merged.push_back(miner);
    return merged;
}

namespace {

// The pointer leads into the given vector and is valid until that vector changes.
const FleetMinerConfig* entry_with_id(const std::vector<FleetMinerConfig>& miners, std::string_view id) {
    for (const FleetMinerConfig& miner : miners)
        if (miner.id == id) return &miner;
    return nullptr;
}

std::string named(std::string_view what, const FleetMinerConfig& miner) {
    return fmt::format("{} {} ({})", what, miner.display_name(), fleet_address(miner));
}

}  // namespace

// A three-way merge that begins with the stored list and applies an edit where the file still
// agrees with the start. Each edit that conflicts is left out and explained in not_saved, so the
// file's values win. Removals come first, which frees their ids and addresses for the additions
// that follow.
FleetMerge merge_fleet_edits(const std::vector<FleetMinerConfig>& start, const std::vector<FleetMinerConfig>& edited,
                             const std::vector<FleetMinerConfig>& stored) {
    FleetMerge out{stored, {}};
    // Removed since the start: gone from the file too, unless the file holds it otherwise.
    for (const FleetMinerConfig& before : start) {
        if (entry_with_id(edited, before.id)) continue;
        const FleetMinerConfig* kept = entry_with_id(out.miners, before.id);
        // The file has already lost the entry, so the removal is done.
        if (!kept) continue;
        if (*kept != before) {
            out.not_saved.push_back(named("removal of miner", before) + ": the file holds it with other values");
            continue;
        }
        // Compares with before.id, not through kept, because erasing moves the elements kept
        // points at.
        std::erase_if(out.miners, [&](const FleetMinerConfig& m) { return m.id == before.id; });
    }
    for (const FleetMinerConfig& miner : edited) {
        const FleetMinerConfig* before = entry_with_id(start, miner.id);
        if (before && *before == miner) continue;  // untouched since the start
        const std::string what = named(before ? "change of miner" : "new miner", miner);
        const FleetMinerConfig* kept = entry_with_id(out.miners, miner.id);
        if (kept && *kept == miner) continue;  // the file holds it as the owner made it
        // Either a new miner's id is already used in the file, or the entry was changed there
        // since the start. Overwriting would lose the file's values.
        if (kept && (!before || *kept != *before)) {
            out.not_saved.push_back(what + ": the file holds " + kept->display_name() + " under its id");
            continue;
        }
        if (!kept && before) {
            out.not_saved.push_back(what + ": the file no longer holds it");
            continue;
        }
        // Checked against the merged list, so it also sees edits applied earlier in this loop.
        if (const std::optional<FleetMinerConfig> holder = fleet_address_holder(out.miners, miner.id, miner)) {
            out.not_saved.push_back(what + ": the file holds that address as " + holder->display_name());
            continue;
        }
        // Here kept equals the starting entry, so replacing it loses nothing, and doing so in
        // place keeps the file's order.
        if (kept) {
            for (FleetMinerConfig& entry : out.miners)
                if (entry.id == miner.id) entry = miner;
        } else {
            out.miners.push_back(miner);
        }
    }
    return out;
}

}  // namespace quillmont::desktop
