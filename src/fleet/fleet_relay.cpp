#include "fleet/fleet_relay.hpp"

#include <utility>

#include "common/no_destructor.hpp"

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
    for (const char* key : {"display_hashrate_ths", "hashrate_live_ths"}) {
        const auto it = stats.find(key);
        if (it != stats.end() && truthy(*it)) return *it;
    }
    return value_or(stats, "hashrate_ths", nullptr);
}

Json device_name(const Json& payload) {
    const Json& device = map_or_empty(payload, "device");
    const Json name = value_or(device, "display_name", nullptr);
    return is_empty(name) ? Json(UNKNOWN) : name;
}

void fold_snapshot(Json& row, const Json& p) {
    const Json& stats = map_or_empty(p, "stats");
    const Json& decision = map_or_empty(p, "decision");
    row["connection_state"] = value_or(p, "connection_state", "Connected");
    row["controller_state"] = value_or(p, "controller_state", UNKNOWN);
    row["last_update_time"] = value_or(p, "last_update_time", UNKNOWN);
    row["last_fan_command"] = value_or(p, "last_fan_command", UNKNOWN);
    row["poll_count"] = value_or(p, "poll_count", 0);
    row["device"] = device_name(p);
    for (const char* key : {"chip_temp_avg", "chip_temp_max", "fan_percent"}) row[key] = value_or(stats, key, nullptr);
    row["hashrate_ths"] = row_hashrate(stats);
    for (const char* key : {"frequency_mhz", "frequency_profile", "accepted_shares", "rejected_shares",
                            "found_blocks", "best_share"})
        row[key] = value_or(stats, key, nullptr);
    for (const char* key : {"trend_c_per_minute", "predicted_temperature"}) row[key] = value_or(decision, key, nullptr);
}

}  // namespace

Json base_status(const FleetMinerConfig& profile) {
    return Json{
        {"id", profile.id},
        {"name", profile.display_name()},
        {"ip", profile.ip},
        {"port", profile.port},
        {"connection_state", "Starting"},
        {"controller_state", UNKNOWN},
        {"last_update_time", UNKNOWN},
        {"last_fan_command", UNKNOWN},
        {"poll_count", 0},
        {"device", UNKNOWN},
        {"chip_temp_avg", nullptr},
        {"chip_temp_max", nullptr},
        {"fan_percent", nullptr},
        {"hashrate_ths", nullptr},
        {"frequency_mhz", nullptr},
        {"frequency_profile", nullptr},
        {"accepted_shares", nullptr},
        {"rejected_shares", nullptr},
        {"found_blocks", nullptr},
        {"best_share", nullptr},
        {"trend_c_per_minute", nullptr},
        {"predicted_temperature", nullptr},
        {"autotune_status", "Idle"},
    };
}

bool is_folded_event(const std::string& name) {
    return name == "snapshot" || name == "status" || name == "identity" || name == "autotune";
}

Json fold_child_event(const Json& row, const ControllerEvent& event) {
    Json out = row;
    const Json& p = event.payload;
    if (event.name == "snapshot") {
        fold_snapshot(out, p);
    } else if (event.name == "status") {
        for (const char* key : {"connection_state", "controller_state", "last_update_time"})
            out[key] = value_or(p, key, UNKNOWN);
    } else if (event.name == "identity") {
        const Json name = value_or(p, "display_name", nullptr);
        if (!is_empty(name)) out["device"] = name;
        else if (!out.contains("device")) out["device"] = UNKNOWN;
    } else if (event.name == "autotune") {
        out["autotune_status"] = value_or(p, "phase", "Idle");
    }
    return out;
}

Json fleet_summary_payload(const AppSettings& settings, const std::string& primary_miner_id,
                           const std::unordered_map<std::string, Json>& latest) {
    Json miners = Json::array();
    for (const FleetMinerConfig& profile : settings.enabled_fleet_miners()) {
        const auto it = latest.find(profile.id);
        miners.push_back(it != latest.end() && !it->second.empty() ? it->second : base_status(profile));
    }
    return Json{{"primary_miner_id", primary_miner_id},
                {"clock_mode", settings.fleet_clock_mode},
                {"miners", std::move(miners)}};
}

Json no_enabled_miner_status() {
    return Json{{"connection_state", "Disconnected"},
                {"controller_state", "No enabled fleet miners"},
                {"last_update_time", UNKNOWN}};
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

bool FleetRelay::drain_child_events(const FleetTurn& turn) {
    bool changed = false;
    for (const FleetChildView& child : turn.children) {
        const bool primary = child.profile.id == turn.primary_miner_id;
        for (ControllerEvent& event : child.queue->take_up_to(EVENTS_PER_CHILD_PER_TURN)) {
            if (is_folded_event(event.name)) {
                record_child_event(child.profile, event);
                changed = true;
            }
            if (primary) publish_event(std::move(event));
        }
    }
    if (changed) publish_fleet_summary(*turn.settings, turn.primary_miner_id);
    return changed;
}

void FleetRelay::record_child_event(const FleetMinerConfig& profile, const ControllerEvent& event) {
    const auto it = latest_.find(profile.id);
    const bool stored = it != latest_.end() && !it->second.empty();
    latest_[profile.id] = fold_child_event(stored ? it->second : base_status(profile), event);
}

void FleetRelay::publish_fleet_summary(const AppSettings& settings, const std::string& primary_miner_id) {
    publish_event({"fleet_summary", fleet_summary_payload(settings, primary_miner_id, latest_)});
}

void FleetRelay::publish_event(ControllerEvent event) { window_queue_->put_drop_oldest(std::move(event)); }

const Json* FleetRelay::latest(const std::string& miner_id) const {
    const auto it = latest_.find(miner_id);
    return it == latest_.end() ? nullptr : &it->second;
}

}  // namespace quillmont
