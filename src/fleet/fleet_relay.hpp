#pragma once
// The relay of a fleet: it drains the children's event queues in turns, folds what each
// miner reports into one flat status row per miner, forwards the primary miner's events to
// the window unchanged and publishes all rows as one "fleet_summary". It never waits: every
// take and put is non-blocking. One relay belongs to one thread (the fleet thread, or a test
// that feeds it by hand); what a turn reads of the settings and the children comes in as a
// FleetTurn value, taken by the caller under its own lock.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_file.hpp"
#include "controller/controller_event.hpp"
#include "foundation/settings.hpp"

namespace quillmont {

// One started child as a relay turn sees it.
struct FleetChildView {
    FleetMinerConfig profile;           // the child's current entry
    std::shared_ptr<EventQueue> queue;  // the child's own event queue
};

// What one relay turn reads: the settings and primary miner in force and the children in
// start order.
struct FleetTurn {
    std::shared_ptr<const AppSettings> settings;
    std::string primary_miner_id;
    std::vector<FleetChildView> children;
};

class FleetRelay {
public:
    // A child gives at most this many events per turn; the rest wait for the next turn.
    static constexpr std::size_t EVENTS_PER_CHILD_PER_TURN = 20;

    explicit FleetRelay(std::shared_ptr<EventQueue> window_queue);

    // A child has started: its row is new again ("Starting").
    void add_miner(const FleetMinerConfig& profile);
    // Forgets the rows of every miner not in `miner_ids` (their children have stopped).
    // True when one was forgotten.
    bool retain_miners(const std::vector<std::string>& miner_ids);
    // The rows of these miners take their entries' display names (a miner renamed while it
    // runs); the rest of each row stays. True when a row changed.
    bool follow_names(const std::vector<FleetMinerConfig>& profiles);

    // One relay turn over the children in order; publishes one summary when at least one
    // event was folded into a row. Returns whether one was.
    bool drain_child_events(const FleetTurn& turn);
    // "fleet_summary" with one row per enabled entry of `settings`, in list order.
    void publish_fleet_summary(const AppSettings& settings, const std::string& primary_miner_id);
    // Puts one event on the window queue; a full queue loses its oldest entry.
    void publish_event(ControllerEvent event);

    // The stored row of a miner, or null when it has none.
    const Json* latest(const std::string& miner_id) const;

private:
    // The stored row of this miner, a new one when it has none.
    Json& row_for(const FleetMinerConfig& profile);

    const std::shared_ptr<EventQueue> window_queue_;
    std::unordered_map<std::string, Json> latest_;  // miner id -> its newest row
};

// ---- Stateless parts, any thread ------------------------------------------------------

// A new status row: the entry's id, display name, address and port, "Starting", the rest
// unknown.
Json base_status(const FleetMinerConfig& profile);
// A copy of `row` with what `event` reports; an event of another name gives the copy as is.
// The row's update time follows the miner's readings: a "status" (an outage, a stop) leaves
// it at the last snapshot's.
// A missing payload key takes its default; a "stats" or "decision" that is not a map counts
// as an empty one. A snapshot with deferred parts is read from its parts.
Json fold_child_event(const Json& row, const ControllerEvent& event);
// The same, changing `row` itself.
void fold_child_event_into(Json& row, const ControllerEvent& event);
// The same, taking the values the row shows out of the event's payload instead of copying
// them (the payload keeps the row's old values in their place): for an event whose payload
// nobody reads afterwards.
void take_child_event_into(Json& row, ControllerEvent& event);
// The events that change a row.
bool is_folded_event(const std::string& name);
// The payload of the "fleet_summary" event: primary id, clock mode and one row per enabled
// entry, the stored one or a new one.
Json fleet_summary_payload(const AppSettings& settings, const std::string& primary_miner_id,
                           const std::unordered_map<std::string, Json>& latest);
// The "status" payload when no miner is enabled.
Json no_enabled_miner_status();

// Copies of the enabled entries (enabled and with an address), in list order.
std::vector<FleetMinerConfig> enabled_profiles(const AppSettings& settings);
// The first entry of the whole list, enabled or not, with this id.
std::optional<FleetMinerConfig> profile_by_id(const AppSettings& settings, const std::string& miner_id);
// The configured primary miner when it is enabled, else the first enabled entry; "" when
// no entry is enabled.
std::string resolve_primary_miner_id(const AppSettings& settings);

}  // namespace quillmont
