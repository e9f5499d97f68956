/*
 * Turns one JSON snapshot payload into the texts, values and graph points of a SnapshotView.
 * snapshot_view checks the payload's shape, derives the shared readings once through
 * snapshot_values, then fills each tile group from the statistics, the session or the decision.
 * Lookups go through field, which answers an absent key with a JSON null, so optional values reach
 * the formatters as null instead of stopping the snapshot. The autotune read-out has to exist
 * before the tuning tiles, because its presence decides whether one of them is written.
 */
#include "desktop/snapshot_view.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/no_destructor.hpp"
#include "desktop/formatters.hpp"

namespace quillmont::desktop {

namespace {

// A key that is present with a null value counts as lacking, and the first such key in this order
// is the one named in the exception.
constexpr std::array<std::string_view, 6> REQUIRED_KEYS{"stats",           "decision",         "connection_state",
                                                        "controller_state", "last_fan_command", "last_update_time"};

// Returns a reference, not a copy: it points into `map` or to one shared null, so it must not be
// kept longer than the map it came from.
const Json& field(const Json& map, std::string_view key) {
    static const NoDestructor<Json> null_value(nullptr);
    const auto it = map.find(key);
    return it == map.end() ? *null_value : *it;
}

// A zero reading gives way to a fallback just as an absent one does: null, 0 and 0.0 are not set,
// while 0.1, a negative number or any text is.
bool is_set(const Json& value) {
    return !value.is_null() && !(value.is_number() && value.get<double>() == 0.0);
}

// Unlike live_fan_of, a value of the wrong type is no error here: a number held as text just gives
// the graph no point.
std::optional<double> point(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// The value's text; `fallback` when it is absent, and also when it is empty if so asked.
std::string text_or(const Json& map, std::string_view key, std::string_view fallback, bool empty_too) {
    std::string text = payload_text(map, key, fallback);
    return empty_too && text.empty() ? std::string(fallback) : text;
}

// Null means no reading and gives none, while any other value that is no number throws. The
// fraction is dropped, not rounded: 57.9 gives 57 and -0.5 gives 0.
std::optional<int> live_fan_of(const Json& fan) {
    if (fan.is_null()) return std::nullopt;
    if (!fan.is_number()) throw std::invalid_argument("fan_percent is not a number: " + value_text(fan));
    const double cut = std::trunc(fan.get<double>());
    // Converting a double outside int's range is undefined, so the range is checked before the
    // cast. The test is written as a negation so that NaN, for which both comparisons are false,
    // throws too.
    if (!(cut >= std::numeric_limits<int>::min() && cut <= std::numeric_limits<int>::max()))
        throw std::invalid_argument("fan_percent is out of range: " + value_text(fan));
    return static_cast<int>(cut);
}

TileTexts telemetry_tiles(const Json& stats, const SnapshotValues& v) {
    const auto at = [&](std::string_view key) -> const Json& { return field(stats, key); };
    // An average of zero yields to the stable rate: with 0 here and a stable rate of 4.8,
    // "hashrate_stable" formats 4.8.
    const Json& average = at("hashrate_average_ths");
    return {
        {"chip_avg", format_number(v.chip_average, "C")},
        {"chip_max", format_number(v.chip_maximum, "C")},
        {"exhaust", format_number(at("exhaust_temperature"), "C")},
        {"fan", format_fan(v.fan, at("fan_rpm"))},
        {"hashrate", format_number(v.hashrate, "TH/s", 3)},
        {"hashrate_1m", format_number(at("hashrate_1m_ths"), "TH/s", 3)},
        {"hashrate_5m", format_number(at("hashrate_5m_ths"), "TH/s", 3)},
        {"hashrate_15m", format_number(at("hashrate_15m_ths"), "TH/s", 3)},
        {"hashrate_stable", format_number(is_set(average) ? average : v.stable_hashrate, "TH/s", 3)},
        {"hash_error", format_number(at("hash_error_percent"), "%", 3)},
        {"frequency", format_number(at("frequency_mhz"), "MHz")},
        {"frequency_profile", text_or(stats, "frequency_profile", "--", true)},
        {"chip_balance", format_chip_balance(at("chip_telemetry"))},
        {"work_profile", format_work_profile(at("work_mode"), at("work_level"))},
    };
}

TileTexts reading_tiles(const Json& stats) {
    const auto at = [&](std::string_view key) -> const Json& { return field(stats, key); };
    return {
        {"speaker_volume", format_percent(at("speaker_volume"))},
        {"power", format_number(at("power_watts"), "W", 0)},
        {"rail", format_rail(stats)},
        {"accepted_shares", format_int(at("accepted_shares"))},
        {"rejected_shares", format_int(at("rejected_shares"))},
        {"found_blocks", format_int(at("found_blocks"))},
        {"best_share", format_difficulty(at("best_share"))},
        {"last_share_difficulty", format_difficulty(at("last_share_difficulty"))},
        {"network_difficulty", format_difficulty(at("network_difficulty"))},
        {"miner_uptime", format_duration(at("elapsed_seconds"))},
    };
}

std::optional<TileTexts> session_tiles(const Json& payload) {
    const Json& session = field(payload, "session");
    // Absent counts as an empty map: every tile shows "--".
    if (!session.is_null() && !session.is_object()) return std::nullopt;
    return TileTexts{
        {"session_accepted_shares", format_int(field(session, "session_accepted_shares"))},
        {"session_found_blocks", format_int(field(session, "session_found_blocks"))},
        {"session_best_difficulty", format_difficulty(field(session, "session_best_difficulty"))},
        {"mean_block_eta", format_eta(field(session, "mean_block_seconds"))},
    };
}

TileTexts tuning_tiles(const Json& decision, bool autotune_shows_best) {
    const Json& learned = field(decision, "learned_recommendation");
    // An empty benchmark status stays as payload_text returns it, while an empty profile or
    // confidence is replaced by its fallback text.
    TileTexts tiles{
        {"learned", learned.is_null() ? std::string("--") : value_text(learned) + "%"},
        {"effective_target", format_number(field(decision, "effective_target_temperature"), "C")},
        {"best_benchmark", format_number(field(decision, "best_benchmark_temperature"), "C", 0)},
        {"benchmark_status", text_or(decision, "benchmark_status", "--", false)},
    };
    // Written here the tile would flip to the decision's profile and back on every snapshot.
    if (!autotune_shows_best) tiles.push_back({"best_autotune", text_or(decision, "best_autotune_profile", "--", true)});
    tiles.push_back({"tuning_confidence", text_or(decision, "autotune_confidence", "No autotune yet", true)});
    return tiles;
}

}  // namespace

SnapshotValues snapshot_values(const Json& stats) {
    SnapshotValues v;
    v.chip_average = field(stats, "chip_temp_avg");
    v.chip_maximum = field(stats, "chip_temp_max");
    v.fan = field(stats, "fan_percent");
    v.stable_hashrate = field(stats, "hashrate_ths");
    const Json& display = field(stats, "display_hashrate_ths");
    // First of two fallbacks: a display rate of 0 with a live rate of 5.2 gives 5.2. The live rate
    // is taken unchecked, so the result may still be zero or null.
    v.display_hashrate = is_set(display) ? display : field(stats, "hashrate_live_ths");
    // Falls back again when neither display nor live rate is set: 0 and 0 with a stable rate of
    // 4.9 give 4.9. If that is zero or null too, it is passed on as it is.
    v.hashrate = is_set(v.display_hashrate) ? v.display_hashrate : v.stable_hashrate;
    v.live_fan = live_fan_of(v.fan);
    return v;
}

SnapshotView snapshot_view(const Json& payload) {
    if (!payload.is_object()) throw std::invalid_argument("snapshot is not a map: " + value_text(payload));
    // Runs before any tile is made, so the lookups of these keys further down can rely on a value
    // that is not null.
    for (std::string_view key : REQUIRED_KEYS)
        if (field(payload, key).is_null()) throw std::invalid_argument("snapshot lacks " + std::string(key));
    const Json& stats = member_map(payload, "stats");
    const Json& decision = member_map(payload, "decision");

    SnapshotView view;
    view.connection_state = value_text(field(payload, "connection_state"));
    view.identity = identity_readout(member_map(payload, "device"));
    view.state_tiles = {
        {"connection", view.connection_state},
        {"controller", value_text(field(payload, "controller_state"))},
        {"last_command", value_text(field(payload, "last_fan_command"))},
        {"last_update", value_text(field(payload, "last_update_time"))},
        {"poll_count", payload_text(payload, "poll_count", "0")},
    };
    // Must come before the telemetry tiles and the graph points, which both read these values, so
    // a tile and its graph agree on which hashrate was chosen.
    view.values = snapshot_values(stats);
    view.telemetry_tiles = telemetry_tiles(stats, view.values);
    view.live_frequency = field(stats, "frequency_mhz");
    view.frequency_profile = field(stats, "frequency_profile");
    view.reading_tiles = reading_tiles(stats);
    view.session_tiles = session_tiles(payload);
    view.autotune = autotune_readout(member_map(payload, "autotune"));
    view.watchdog = watchdog_readout(member_map(payload, "watchdog"));
    // Needs view.autotune from above: with a read-out present, the "best_autotune" tile is left
    // out of this group.
    view.tuning_tiles = tuning_tiles(decision, view.autotune.has_value());
    const Json& pools = field(stats, "pools");
    // Only null is replaced by an empty list; a value of any other type is passed on unchanged.
    view.pools = pools.is_null() ? Json::array() : pools;
    view.trend_tiles = {
        {"trend", format_signed(field(decision, "trend_c_per_minute"), "C/min")},
        {"predicted", format_number(field(decision, "predicted_temperature"), "C")},
    };
    view.temperature_point = point(view.values.chip_average);
    // Uses the fan value as reported, so 57.9 is drawn as 57.9 although live_fan holds 57.
    view.fan_point = point(view.values.fan);
    view.hashrate_point = point(view.values.hashrate);
    return view;
}

}  // namespace quillmont::desktop
