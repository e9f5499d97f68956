#pragma once
// What a control service tells the window: an event name and a map of plain values, and the
// autotune state that several of those events carry. Plain values: a published event is a
// copy and is never changed afterwards, so any thread may read it.

#include <memory>
#include <optional>
#include <string>

#include "common/bounded_queue.hpp"
#include "common/json.hpp"

namespace quillmont {

struct SnapshotParts;

struct ControllerEvent {
    std::string name;
    Json payload = Json::object();
    // Set only on a "snapshot" that a fleet child puts into its own queue: what the snapshot
    // tells, with an empty payload. Its full map is built only if the event goes on to the
    // window (complete_snapshot), its row values by the fleet's thread when it folds the
    // row. Most of a fleet's snapshots end in a row, and building the full map is most of
    // what a snapshot costs; the child keeps the parts of its last snapshot, so that they are
    // freed on the child's thread, where they were made.
    std::shared_ptr<const SnapshotParts> deferred;
};

using EventQueue = BoundedQueue<ControllerEvent>;

// The state of the current or last autotune sweep as the window shows it; all defaults
// stand for the state before any sweep.
struct AutoTuneRuntime {
    bool running = false;
    std::string phase = "Idle";
    std::string message = "Idle";
    int current_index = 0;
    int total_points = 0;
    std::optional<int> base_mhz;
    std::optional<double> target_temperature;
    std::string best_summary = "--";
    std::optional<int> requested_base_mhz;
    std::optional<std::string> expected_frequency_profile;
    std::optional<std::string> observed_frequency_profile;
    std::optional<double> live_frequency_mhz;
    bool frequency_verified = false;
    int frequency_mismatch_count = 0;
    std::string frequency_status = "Idle";

    bool operator==(const AutoTuneRuntime&) const = default;
};

// Every field in declaration order, absent as null.
Json field_map(const AutoTuneRuntime& runtime);

}  // namespace quillmont
