/*
 * Assembles the snapshot map from the parts the service holds, handing the device, statistics,
 * session, decision, autotune and watchdog sections to their own map functions and writing only
 * the power guard here. A deferred snapshot passes through the same builder later, so both routes
 * give the same layout.
 */
#include "controller/event_payloads.hpp"

#include "controller/event_keys.hpp"

namespace quillmont {

Json stats_payload(const MinerStats& stats) { return published_field_map(stats); }

Json snapshot_payload(const SnapshotParts& p) {
    // Room for the twelve top-level keys set below; the nested power guard keys don't count.
    Json payload = object_with_room(12);
    payload[event_keys::DEVICE] = device_payload(p.device_match, p.identity);
    payload[event_keys::CONNECTION_STATE] = "Connected";
    payload[event_keys::CONTROLLER_STATE] = p.decision.state;
    payload[event_keys::LAST_FAN_COMMAND] = p.last_fan_command;
    payload[event_keys::LAST_UPDATE_TIME] = p.last_update_time;
    payload[event_keys::STATS] = stats_payload(p.stats);
    Json power_guard = Json::object();
    power_guard[power_guard_keys::ENABLED] = p.power_guard_enabled;
    // Null when no cap is set, so the key is present either way.
    power_guard[power_guard_keys::FREQUENCY_CAP_MHZ] = optional_json(p.power_guard_frequency_cap_mhz);
    power_guard[power_guard_keys::LAST_REASON] = p.power_guard_last_reason;
    payload[event_keys::POWER_GUARD] = std::move(power_guard);
    payload[event_keys::SESSION] = p.session.to_payload();
    payload[event_keys::POLL_COUNT] = p.poll_count;
    payload[event_keys::DECISION] = p.decision.field_map();
    payload[event_keys::AUTOTUNE] = field_map(p.autotune);
    payload[event_keys::WATCHDOG] = field_map(p.watchdog);
    return payload;
}

ControllerEvent complete_snapshot(ControllerEvent event) {
    if (event.deferred) {
        event.payload = snapshot_payload(*event.deferred);
        // Comes after the map is built, since the builder reads the parts. It gives up only this
        // event's share; the parts live on while another holder keeps them.
        event.deferred.reset();
    }
    return event;
}

std::string format_update_time(WallTime time) { return format_tm(local_tm(time), "%Y-%m-%d %H:%M:%S"); }

}  // namespace quillmont
