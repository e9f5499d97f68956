#include "fleet/fleet_relay.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "controller/event_keys.hpp"
#include "controller/event_payloads.hpp"

namespace quillmont {

namespace {

constexpr const char* UNKNOWN = "--";

// The keys of one map, each search starting just after the key found last: reading a map in
// the order it holds its keys compares one key per read, and any other order still finds
// them. `Map` is Json, or const Json for a map that must stay as it is.
template <class Map>
class KeyCursor {
public:
    // No map, or a value that is no map: every key is absent.
    explicit KeyCursor(Map* map) : items_(map && map->is_object() ? &map->template get_ref<Items&>() : nullptr) {}

    // The value under `key`, or null when it is absent.
    Map* find(std::string_view key) {
        if (!items_) return nullptr;
        const std::size_t size = items_->size();
        for (std::size_t n = 0, i = next_; n < size; ++n, i = (i + 1) % size) {
            auto& item = items_->begin()[static_cast<std::ptrdiff_t>(i)];
            if (item.first == key) {
                next_ = (i + 1) % size;
                return &item.second;
            }
        }
        return nullptr;
    }

private:
    using Items = std::conditional_t<std::is_const_v<Map>, const Json::object_t, Json::object_t>;
    Items* items_;
    std::size_t next_ = 0;
};

// A payload value into a row's slot: copied out of a payload that must stay as it is,
// swapped with the slot's old value in one that nobody reads afterwards, so that the old
// value goes with the payload.
template <class Value>
void take(Json& slot, Value& value) {
    if constexpr (std::is_const_v<Value>)
        slot = value;
    else
        slot.swap(value);
}

// A row's values by key, found as the row holds them; a key the row lacks is added at its end.
class RowSlots {
public:
    explicit RowSlots(Json& row) : row_(row), keys_(&row) {}

    Json& operator[](const char* key) {
        if (Json* value = keys_.find(key)) return *value;
        return row_[key];
    }

private:
    Json& row_;
    KeyCursor<Json> keys_;
};

// A payload value into a row's slot, or the default when its key is absent; a present empty
// value is kept.
template <class Value, class Fallback>
void put(Json& slot, Value* value, Fallback&& fallback) {
    if (value)
        take(slot, *value);
    else
        slot = std::forward<Fallback>(fallback);
}

bool is_empty(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

template <class Payload>
void fold_snapshot(Json& row, Payload& p) {
    // Found in the order a child writes them, written in the row's order.
    KeyCursor<Payload> payload(&p);
    auto* const device = payload.find(event_keys::DEVICE);
    auto* const connection_state = payload.find(event_keys::CONNECTION_STATE);
    auto* const controller_state = payload.find(event_keys::CONTROLLER_STATE);
    auto* const last_fan_command = payload.find(event_keys::LAST_FAN_COMMAND);
    auto* const last_update_time = payload.find(event_keys::LAST_UPDATE_TIME);
    KeyCursor<Payload> stats(payload.find(event_keys::STATS));
    auto* const poll_count = payload.find(event_keys::POLL_COUNT);
    KeyCursor<Payload> decision(payload.find(event_keys::DECISION));
    auto* const display_name = KeyCursor<Payload>(device).find(device_keys::DISPLAY_NAME);

    RowSlots out(row);
    put(out[event_keys::CONNECTION_STATE], connection_state, "Connected");
    put(out[event_keys::CONTROLLER_STATE], controller_state, UNKNOWN);
    put(out[event_keys::LAST_UPDATE_TIME], last_update_time, UNKNOWN);
    put(out[event_keys::LAST_FAN_COMMAND], last_fan_command, UNKNOWN);
    put(out[event_keys::POLL_COUNT], poll_count, 0);
    if (display_name && !is_empty(*display_name))
        take(out[fleet_keys::DEVICE], *display_name);
    else
        out[fleet_keys::DEVICE] = UNKNOWN;
    for (const char* key : {stats_keys::CHIP_TEMP_AVG, stats_keys::CHIP_TEMP_MAX, stats_keys::FAN_PERCENT})
        put(out[key], stats.find(key), nullptr);
    // The hashrate a row shows: the display figure, else the live one, else the reported one.
    auto* const reported = stats.find(stats_keys::HASHRATE_THS);
    auto* const display = stats.find(stats_keys::DISPLAY_HASHRATE_THS);
    auto* const live = stats.find(stats_keys::HASHRATE_LIVE_THS);
    if (display && truthy(*display))
        take(out[stats_keys::HASHRATE_THS], *display);
    else if (live && truthy(*live))
        take(out[stats_keys::HASHRATE_THS], *live);
    else
        put(out[stats_keys::HASHRATE_THS], reported, nullptr);
    for (const char* key : {stats_keys::FREQUENCY_MHZ, stats_keys::FREQUENCY_PROFILE, stats_keys::ACCEPTED_SHARES,
                            stats_keys::REJECTED_SHARES, stats_keys::FOUND_BLOCKS, stats_keys::BEST_SHARE})
        put(out[key], stats.find(key), nullptr);
    for (const char* key : {decision_keys::TREND_C_PER_MINUTE, decision_keys::PREDICTED_TEMPERATURE})
        put(out[key], decision.find(key), nullptr);
}

// A text into a row's slot, in the room of the text the slot holds.
void put_text(Json& slot, std::string_view text) {
    if (slot.is_string())
        slot.get_ref<std::string&>().assign(text);
    else
        slot = text;
}

// An optional text the same way; an absent one is null.
void put_optional_text(Json& slot, const std::optional<std::string>& text) {
    if (text)
        put_text(slot, *text);
    else
        slot = nullptr;
}

// The row of a deferred snapshot, written from its parts: the same values, of the same kinds
// and in the same order, as fold_snapshot writes from the snapshot's full map, without that
// map being made. The row's old texts keep their room, so a poll that changes nothing but
// numbers allocates nothing here.
void fold_snapshot_parts(Json& row, const SnapshotParts& p) {
    const MinerStats& stats = p.stats;
    RowSlots out(row);
    put_text(out[event_keys::CONNECTION_STATE], "Connected");
    put_text(out[event_keys::CONTROLLER_STATE], p.decision.state);
    put_text(out[event_keys::LAST_UPDATE_TIME], p.last_update_time);
    put_text(out[event_keys::LAST_FAN_COMMAND], p.last_fan_command);
    out[event_keys::POLL_COUNT] = p.poll_count;
    const std::string& device = p.device_match.display_name;
    put_text(out[fleet_keys::DEVICE], device.empty() ? std::string_view(UNKNOWN) : std::string_view(device));
    out[stats_keys::CHIP_TEMP_AVG] = stats.chip_temp_avg;
    out[stats_keys::CHIP_TEMP_MAX] = stats.chip_temp_max;
    out[stats_keys::FAN_PERCENT] = optional_json(stats.fan_percent);
    // What fold_snapshot chooses from a reading's map comes to the display figure itself: it
    // is already the live rate, else the 5 s one, else the reported one.
    out[stats_keys::HASHRATE_THS] = optional_json(stats.display_hashrate_ths());
    out[stats_keys::FREQUENCY_MHZ] = optional_json(stats.frequency_mhz);
    put_optional_text(out[stats_keys::FREQUENCY_PROFILE], stats.frequency_profile);
    out[stats_keys::ACCEPTED_SHARES] = optional_json(stats.accepted_shares);
    out[stats_keys::REJECTED_SHARES] = optional_json(stats.rejected_shares);
    out[stats_keys::FOUND_BLOCKS] = optional_json(stats.found_blocks);
    out[stats_keys::BEST_SHARE] = optional_json(stats.best_share);
    out[decision_keys::TREND_C_PER_MINUTE] = p.decision.trend_c_per_minute;
    out[decision_keys::PREDICTED_TEMPERATURE] = p.decision.predicted_temperature;
}

template <class Payload>
void fold_event(Json& row, const std::string& name, Payload& p) {
    if (name == event_kind::SNAPSHOT) {
        fold_snapshot(row, p);
        return;
    }
    KeyCursor<Payload> payload(&p);
    if (name == event_kind::STATUS) {
        RowSlots out(row);
        for (const char* key : {event_keys::CONNECTION_STATE, event_keys::CONTROLLER_STATE})
            put(out[key], payload.find(key), UNKNOWN);
    } else if (name == event_kind::IDENTITY) {
        auto* const display_name = payload.find(device_keys::DISPLAY_NAME);
        if (display_name && !is_empty(*display_name))
            take(row[fleet_keys::DEVICE], *display_name);
        else if (!row.contains(fleet_keys::DEVICE))
            row[fleet_keys::DEVICE] = UNKNOWN;
    } else if (name == event_kind::AUTOTUNE) {
        put(row[fleet_keys::AUTOTUNE_STATUS], payload.find(autotune_keys::PHASE), "Idle");
    }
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

void fold_child_event_into(Json& row, const ControllerEvent& event) {
    if (event.deferred) {
        // The row's values are read from the parts: the event stays as it came.
        fold_snapshot_parts(row, *event.deferred);
        return;
    }
    fold_event(row, event.name, event.payload);
}

void take_child_event_into(Json& row, ControllerEvent& event) {
    if (event.deferred) {
        fold_child_event_into(row, event);
        return;
    }
    fold_event(row, event.name, event.payload);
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
        std::vector<ControllerEvent> events = child.queue->take_up_to(EVENTS_PER_CHILD_PER_TURN);
        for (ControllerEvent& event : events) {
            if (is_folded_event(event.name)) {
                // The row takes its values out of the payload, but of one that goes on to the
                // window as it came; a deferred snapshot's row values are made from its parts.
                if (primary)
                    fold_child_event_into(row_for(child.profile), event);
                else
                    take_child_event_into(row_for(child.profile), event);
                changed = true;
            }
            // Only the primary's snapshots need their full statistics: the others end in rows.
            if (primary) publish_event(complete_snapshot(std::move(event)));
        }
    }
    if (changed) publish_fleet_summary(*turn.settings, turn.primary_miner_id);
    return changed;
}

Json& FleetRelay::row_for(const FleetMinerConfig& profile) {
    // The stored row changes in place: no one else holds it, since a summary takes copies.
    Json& row = latest_[profile.id];
    if (row.empty()) row = base_status(profile);
    return row;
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
