#include "fleet/fleet_relay.hpp"

#include <algorithm>
#include <utility>

#include "common/no_destructor.hpp"
#include "controller/event_keys.hpp"
#include "controller/event_payloads.hpp"

namespace quillmont {

namespace {

constexpr const char* UNKNOWN = "--";

// A payload value, or the default when its key is absent; a present empty value is kept.
Json value_or(const Json& map, const char* key, Json fallback) {
    if (!map.is_object()) return fallback;
    const auto it = map.find(key);
    return it == map.end() ? fallback : *it;
}

const Json& map_or_empty(const Json& payload, const char* key) {
    static const NoDestructor<Json> EMPTY(Json::object());
    if (!payload.is_object()) return *EMPTY;
    const auto it = payload.find(key);
    return it != payload.end() && it->is_object() ? *it : *EMPTY;
}

bool is_empty(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// The hashrate a row shows: the display figure, else the live one, else the reported one.
Json row_hashrate(const Json& stats) {
    for (const char* key : {stats_keys::DISPLAY_HASHRATE_THS, stats_keys::HASHRATE_LIVE_THS}) {
        const auto it = stats.find(key);
        if (it != stats.end() && truthy(*it)) return *it;
    }
    return value_or(stats, stats_keys::HASHRATE_THS, nullptr);
}

Json device_name(const Json& payload) {
    const Json& device = map_or_empty(payload, event_keys::DEVICE);
    const Json name = value_or(device, device_keys::DISPLAY_NAME, nullptr);
    return is_empty(name) ? Json(UNKNOWN) : name;
}

void fold_snapshot(Json& row, const Json& p) {
    const Json& stats = map_or_empty(p, event_keys::STATS);
    const Json& decision = map_or_empty(p, event_keys::DECISION);
    row[event_keys::CONNECTION_STATE] = value_or(p, event_keys::CONNECTION_STATE, "Connected");
    row[event_keys::CONTROLLER_STATE] = value_or(p, event_keys::CONTROLLER_STATE, UNKNOWN);
    row[event_keys::LAST_UPDATE_TIME] = value_or(p, event_keys::LAST_UPDATE_TIME, UNKNOWN);
    row[event_keys::LAST_FAN_COMMAND] = value_or(p, event_keys::LAST_FAN_COMMAND, UNKNOWN);
    row[event_keys::POLL_COUNT] = value_or(p, event_keys::POLL_COUNT, 0);
    row[fleet_keys::DEVICE] = device_name(p);
    for (const char* key : {stats_keys::CHIP_TEMP_AVG, stats_keys::CHIP_TEMP_MAX, stats_keys::FAN_PERCENT})
        row[key] = value_or(stats, key, nullptr);
    row[stats_keys::HASHRATE_THS] = row_hashrate(stats);
    for (const char* key : {stats_keys::FREQUENCY_MHZ, stats_keys::FREQUENCY_PROFILE, stats_keys::ACCEPTED_SHARES,
                            stats_keys::REJECTED_SHARES, stats_keys::FOUND_BLOCKS, stats_keys::BEST_SHARE})
        row[key] = value_or(stats, key, nullptr);
    for (const char* key : {decision_keys::TREND_C_PER_MINUTE, decision_keys::PREDICTED_TEMPERATURE})
        row[key] = value_or(decision, key, nullptr);
}

}  // namespace

Json base_status(const FleetMinerConfig& profile) {
    return Json{
        {fleet_keys::ID, profile.id},
        {fleet_keys::NAME, profile.display_name()},
        {fleet_keys::IP, profile.ip},
        {fleet_keys::PORT, profile.port},
        {event_keys::CONNECTION_STATE, "Starting"},
        {event_keys::CONTROLLER_STATE, UNKNOWN},
        {event_keys::LAST_UPDATE_TIME, UNKNOWN},
        {event_keys::LAST_FAN_COMMAND, UNKNOWN},
        {event_keys::POLL_COUNT, 0},
        {fleet_keys::DEVICE, UNKNOWN},
        {stats_keys::CHIP_TEMP_AVG, nullptr},
        {stats_keys::CHIP_TEMP_MAX, nullptr},
        {stats_keys::FAN_PERCENT, nullptr},
        {stats_keys::HASHRATE_THS, nullptr},
        {stats_keys::FREQUENCY_MHZ, nullptr},
        {stats_keys::FREQUENCY_PROFILE, nullptr},
        {stats_keys::ACCEPTED_SHARES, nullptr},
        {stats_keys::REJECTED_SHARES, nullptr},
        {stats_keys::FOUND_BLOCKS, nullptr},
        {stats_keys::BEST_SHARE, nullptr},
        {decision_keys::TREND_C_PER_MINUTE, nullptr},
        {decision_keys::PREDICTED_TEMPERATURE, nullptr},
        {fleet_keys::AUTOTUNE_STATUS, "Idle"},
    };
}

bool is_folded_event(const std::string& name) {
    return name == event_kind::SNAPSHOT || name == event_kind::STATUS || name == event_kind::IDENTITY ||
           name == event_kind::AUTOTUNE;
}

Json fold_child_event(const Json& row, const ControllerEvent& event) {
    Json out = row;
    fold_child_event_into(out, event);
    return out;
}

void fold_child_event_into(Json& out, const ControllerEvent& event) {
    const Json& p = event.payload;
    if (event.name == event_kind::SNAPSHOT) {
        fold_snapshot(out, p);
    } else if (event.name == event_kind::STATUS) {
        for (const char* key : {event_keys::CONNECTION_STATE, event_keys::CONTROLLER_STATE})
            out[key] = value_or(p, key, UNKNOWN);
    } else if (event.name == event_kind::IDENTITY) {
        const Json name = value_or(p, device_keys::DISPLAY_NAME, nullptr);
        if (!is_empty(name))
            out[fleet_keys::DEVICE] = name;
        else if (!out.contains(fleet_keys::DEVICE))
            out[fleet_keys::DEVICE] = UNKNOWN;
    } else if (event.name == event_kind::AUTOTUNE) {
        out[fleet_keys::AUTOTUNE_STATUS] = value_or(p, autotune_keys::PHASE, "Idle");
    }
}

Json fleet_summary_payload(const AppSettings& settings, const std::string& primary_miner_id,
                           const std::unordered_map<std::string, Json>& latest) {
    Json miners = Json::array();
    auto& rows = miners.get_ref<Json::array_t&>();
    const auto enabled = settings.enabled_fleet_miners();
    rows.reserve(enabled.size());
    for (const FleetMinerConfig& profile : enabled) {
        // Not one conditional expression: a stored row and a new one have no common type but
        // a const Json, which would be copied twice.
        const auto it = latest.find(profile.id);
        if (it != latest.end() && !it->second.empty())
            rows.push_back(it->second);
        else
            rows.push_back(base_status(profile));
    }
    return Json{{fleet_keys::PRIMARY_MINER_ID, primary_miner_id},
                {fleet_keys::CLOCK_MODE, settings.fleet_clock_mode},
                {fleet_keys::MINERS, std::move(miners)}};
}

Json no_enabled_miner_status() {
    return Json{{event_keys::CONNECTION_STATE, "Disconnected"},
                {event_keys::CONTROLLER_STATE, "No enabled fleet miners"},
                {event_keys::LAST_UPDATE_TIME, UNKNOWN}};
}

std::vector<FleetMinerConfig> enabled_profiles(const AppSettings& settings) {
    std::vector<FleetMinerConfig> out;
    for (const FleetMinerConfig& profile : settings.enabled_fleet_miners()) out.push_back(profile);
    return out;
}

std::optional<FleetMinerConfig> profile_by_id(const AppSettings& settings, const std::string& miner_id) {
    for (const FleetMinerConfig& profile : settings.fleet_miners)
        if (profile.id == miner_id) return profile;
    return std::nullopt;
}

std::string resolve_primary_miner_id(const AppSettings& settings) {
    const auto enabled = settings.enabled_fleet_miners();
    if (enabled.empty()) return "";
    for (const FleetMinerConfig& profile : enabled)
        if (profile.id == settings.fleet_primary_miner_id) return profile.id;
    return enabled.front().get().id;
}

FleetRelay::FleetRelay(std::shared_ptr<EventQueue> window_queue) : window_queue_(std::move(window_queue)) {}

void FleetRelay::add_miner(const FleetMinerConfig& profile) { latest_[profile.id] = base_status(profile); }

bool FleetRelay::retain_miners(const std::vector<std::string>& miner_ids) {
    return std::erase_if(latest_, [&](const auto& entry) {
               return std::find(miner_ids.begin(), miner_ids.end(), entry.first) == miner_ids.end();
           }) > 0;
}

bool FleetRelay::follow_names(const std::vector<FleetMinerConfig>& profiles) {
    bool changed = false;
    for (const FleetMinerConfig& profile : profiles) {
        const auto it = latest_.find(profile.id);
        if (it == latest_.end() || it->second.empty()) continue;
        Json name = profile.display_name();
        Json& row = it->second;
        if (row.contains(fleet_keys::NAME) && row.at(fleet_keys::NAME) == name) continue;
        row[fleet_keys::NAME] = std::move(name);
        changed = true;
    }
    return changed;
}

bool FleetRelay::drain_child_events(const FleetTurn& turn) {
    bool changed = false;
    for (const FleetChildView& child : turn.children) {
        const bool primary = child.profile.id == turn.primary_miner_id;
        for (ControllerEvent& event : child.queue->take_up_to(EVENTS_PER_CHILD_PER_TURN)) {
            if (is_folded_event(event.name)) {
                record_child_event(child.profile, event);
                changed = true;
            }
            // Only the primary's snapshots need their full statistics: the others end in rows.
            if (primary) publish_event(complete_snapshot(std::move(event)));
        }
    }
    if (changed) publish_fleet_summary(*turn.settings, turn.primary_miner_id);
    return changed;
}

void FleetRelay::record_child_event(const FleetMinerConfig& profile, const ControllerEvent& event) {
    // The stored row changes in place: no one else holds it, since a summary takes copies.
    Json& row = latest_[profile.id];
    if (row.empty()) row = base_status(profile);
    fold_child_event_into(row, event);
}

void FleetRelay::publish_fleet_summary(const AppSettings& settings, const std::string& primary_miner_id) {
    publish_event({event_kind::FLEET_SUMMARY, fleet_summary_payload(settings, primary_miner_id, latest_)});
}

void FleetRelay::publish_event(ControllerEvent event) { window_queue_->put_drop_oldest(std::move(event)); }

const Json* FleetRelay::latest(const std::string& miner_id) const {
    const auto it = latest_.find(miner_id);
    return it == latest_.end() ? nullptr : &it->second;
}

}  // namespace quillmont
