/*
 * Turns one snapshot payload into the complete set of texts and values the window will apply. It
 * first refuses a payload that lacks a required key, then gathers the sub-maps into one source
 * that the tile table's groups are drawn from. The derived values are filled in between the state
 * and telemetry groups, and the autotune read-out is made ahead of the tuning group; both orders
 * matter. Any refusal along the way leaves by exception, so no partial view is returned.
 */
#include "desktop/dashboard/snapshot_view.hpp"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.hpp"
#include "common/no_destructor.hpp"
#include "controller/event_keys.hpp"
#include "desktop/dashboard/formatters.hpp"

namespace quillmont::desktop {

namespace {

// The tile writers for the last four print the value without a fallback, so without this check a
// missing one would show as the word "null".
constexpr std::array<std::string_view, 6> REQUIRED_KEYS{event_keys::STATS,
                                                        event_keys::DECISION,
                                                        event_keys::CONNECTION_STATE,
                                                        event_keys::CONTROLLER_STATE,
                                                        event_keys::LAST_FAN_COMMAND,
                                                        event_keys::LAST_UPDATE_TIME};

const Json& field(const Json& map, std::string_view key) {
    static const NoDestructor<Json> null_value(nullptr);
    const auto it = map.find(key);
    return it == map.end() ? *null_value : *it;
}

// A 0 is a real point on the graph; only null and values that are not numbers leave a gap.
std::optional<double> point(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

}  // namespace

SnapshotView snapshot_view(const Json& payload) {
    if (!payload.is_object()) throw std::invalid_argument("snapshot is not a map: " + value_text(payload));
    for (std::string_view key : REQUIRED_KEYS)
        if (field(payload, key).is_null()) throw std::invalid_argument("snapshot lacks " + std::string(key));
    const Json& stats = member_map(payload, event_keys::STATS);
    const Json& decision = member_map(payload, event_keys::DECISION);
    const Json& session = field(payload, event_keys::SESSION);
    // Absent counts as an empty map: every session tile shows "--". Any other value that is
    // no map leaves those tiles as they are.
    const bool session_shown = session.is_null() || session.is_object();
    static const NoDestructor<Json> empty_map(Json::object());

    SnapshotView view;
    const SnapshotSource source{payload, stats, decision, session.is_object() ? session : *empty_map, view.values};
    view.connection_state = value_text(field(payload, event_keys::CONNECTION_STATE));
    view.identity = identity_readout(member_map(payload, event_keys::DEVICE));
    view.state_tiles = snapshot_tiles(SnapshotGroup::state, source);
    // Has to come before the telemetry group, whose rows read the chip, fan and hashrate values
    // set here. The state rows above read the payload alone.
    view.values = snapshot_values(stats);
    view.telemetry_tiles = snapshot_tiles(SnapshotGroup::telemetry, source);
    view.live_frequency = field(stats, stats_keys::FREQUENCY_MHZ);
    view.frequency_profile = field(stats, stats_keys::FREQUENCY_PROFILE);
    view.reading_tiles = snapshot_tiles(SnapshotGroup::reading, source);
    if (session_shown) view.session_tiles = snapshot_tiles(SnapshotGroup::session, source);
    // Needed before the tuning group, because its presence decides whether the best_autotune text
    // there is dropped.
    view.autotune = autotune_readout(member_map(payload, event_keys::AUTOTUNE));
    view.watchdog = watchdog_readout(member_map(payload, event_keys::WATCHDOG));
    view.tuning_tiles = snapshot_tiles(SnapshotGroup::tuning, source);
    // The autotune read-out writes that tile after this group: written here too, it would
    // flip to the decision's profile and back on every snapshot.
    if (view.autotune)
        std::erase_if(view.tuning_tiles, [](const TileText& tile) { return tile.tile == Tile::best_autotune; });
    // Only null or absence is replaced by a list; any other value is passed on without a check of
    // its kind.
    const Json& pools = field(stats, stats_keys::POOLS);
    view.pools = pools.is_null() ? Json::array() : pools;
    view.trend_tiles = snapshot_tiles(SnapshotGroup::trend, source);
    // The graphs take the same values as the tiles but unrounded: a fan of 55.5 is plotted as
    // 55.5.
    view.temperature_point = point(view.values.chip_average);
    view.fan_point = point(view.values.fan);
    view.hashrate_point = point(view.values.hashrate);
    return view;
}

}  // namespace quillmont::desktop
