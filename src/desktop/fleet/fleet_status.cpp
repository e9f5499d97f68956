/*
 * Turns a fleet summary payload into display texts and makes the reduced summary kept after a
 * stop. Rows are first filtered by fleet_summary_rows, then named by fleet_status_id, and their
 * fields are read through `field`, which the small text helpers build on. A stop is carried in the
 * payload itself: stopped_fleet_summary adds a mark that makes fleet_summary_line change its
 * wording. Nothing is remembered between calls, but row pointers refer into the caller's payload.
 */
#include "desktop/fleet/fleet_status.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "controller/event_keys.hpp"
#include "desktop/dashboard/formatters.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::string_view MISSING = "--";
constexpr std::string_view NO_TELEMETRY = "No fleet telemetry yet.";
constexpr std::size_t TILE_NAME_LIMIT = 26;
constexpr std::size_t TABLE_RULE_WIDTH = 133;
// The window's own mark on a summary it keeps after the fleet stopped; no service sends it.
constexpr std::string_view STOPPED_KEY = "fleet_stopped";
constexpr std::string_view STOPPED_STATE = "Disconnected";

// The pointer leads into `map`, so it lasts only as long as that value stays unchanged. A key that
// holds JSON null gives a non-null pointer; only an absent key or a non-object gives nullptr, and
// callers check for null values themselves.
const Json* field(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

bool is_set(const Json* value) { return value != nullptr && truthy(*value); }

// The field's text when it is set, else the fallback.
std::string text_or(const Json& map, std::string_view key, std::string_view fallback) {
    const Json* value = field(map, key);
    return is_set(value) ? value_text(*value) : std::string(fallback);
}

// The text of the first set field, else the fallback.
std::string first_set(const Json& map, std::initializer_list<std::string_view> keys, std::string_view fallback) {
    for (std::string_view key : keys)
        if (const Json* value = field(map, key); is_set(value)) return value_text(*value);
    return std::string(fallback);
}

// A present field's text, also an empty one; "--" for an absent or null field.
std::string present_text(const Json& map, std::string_view key) {
    // Unlike text_or, this keeps a present 0 or false, which is_set would treat as missing.
    const Json* value = field(map, key);
    return value == nullptr || value->is_null() ? std::string(MISSING) : value_text(*value);
}

// Returns a copy, with JSON null for an absent field, so the number formatters get one kind of
// "missing" and pick the placeholder themselves.
Json member(const Json& map, std::string_view key) {
    const Json* value = field(map, key);
    return value == nullptr ? Json(nullptr) : *value;
}

std::string address(const Json& miner) {
    return present_text(miner, fleet_keys::IP) + ":" + present_text(miner, fleet_keys::PORT);
}

std::string row_name(const Json& miner, const std::string& id) {
    return first_set(miner, {fleet_keys::NAME, fleet_keys::DEVICE}, id);
}

std::string temperature_text(const Json& miner) {
    return format_number(member(miner, stats_keys::CHIP_TEMP_AVG), "C") + " avg / " +
           format_number(member(miner, stats_keys::CHIP_TEMP_MAX), "C") + " max";
}

std::string hashrate_text(const Json& miner) {
    return format_number(member(miner, stats_keys::HASHRATE_THS), "TH/s", 3);
}
std::string clock_text(const Json& miner) { return format_number(member(miner, stats_keys::FREQUENCY_MHZ), "MHz", 0); }

// A reading of the summary line: a number or a numeric text, else 0.
double reading(const Json& miner, std::string_view key) {
    const Json* value = field(miner, key);
    if (value == nullptr) return 0.0;
    std::optional<double> number;
    if (value->is_number())
        number = value->get<double>();
    else if (value->is_boolean())
        number = value->get<bool>() ? 1.0 : 0.0;
    else if (value->is_string())
        number = parse_real(trim(value->get_ref<const std::string&>()));
    // A single NaN or infinite reading would otherwise spoil the fleet's whole total or its
    // hottest value.
    return number && std::isfinite(*number) ? *number : 0.0;
}

// Padded with blanks to `width` code points; a longer text stays whole.
std::string pad(std::string text, std::size_t width, bool right) {
    // Bytes would be the wrong measure: an accented letter takes two or more in UTF-8 and would
    // shift the columns after it.
    const std::size_t length = cp_length(text);
    // This also guards the subtraction below, which is unsigned and would wrap to a huge count for
    // a text longer than the column.
    if (length >= width) return text;
    const std::string blanks(width - length, ' ');
    return right ? blanks + text : text + blanks;
}

struct TableColumn {
    std::string_view heading;
    std::size_t width;
    bool right;
};

// The order here must match the cells in table_row, which are paired with it by position. A column
// added only here still compiles and leaves its last cell empty. The widths of the text columns
// (18, 18, 11, 19) are repeated as cut limits in table_row, because `pad` never shortens a text.
constexpr std::array<TableColumn, 10> TABLE_COLUMNS{{
    {"Miner", 18, false},
    {"IP", 18, false},
    {"State", 11, false},
    {"TAvg", 7, true},
    {"TMax", 7, true},
    {"Fan", 7, true},
    {"Hash", 11, true},
    {"Clock", 9, true},
    {"Shares", 10, true},
    {"Last Update", 19, false},
}};

std::string table_line(const std::array<std::string, TABLE_COLUMNS.size()>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ' ';
        line += pad(cells[i], TABLE_COLUMNS[i].width, TABLE_COLUMNS[i].right);
    }
    return line;
}

// The star marks the row whose own "id" field equals the primary. The name is cut again after the
// star is added, to stay within its column: "Garage-Rack-Miner-01" (20) first becomes
// "Garage-...Miner-01" (18), then "* Garag...Miner-01" (18).
std::string table_row(const Json& miner, const std::string& primary) {
    std::string name = truncate_middle(first_set(miner, {fleet_keys::NAME, fleet_keys::ID}, MISSING), 18);
    // An unset id and no primary would otherwise mark every row without an id.
    if (!primary.empty() && text_or(miner, fleet_keys::ID, "") == primary) name = truncate_middle("* " + name, 18);
    return table_line({
        name,
        truncate_middle(address(miner), 18),
        truncate_middle(text_or(miner, event_keys::CONNECTION_STATE, MISSING), 11),
        format_number(member(miner, stats_keys::CHIP_TEMP_AVG), "C"),
        format_number(member(miner, stats_keys::CHIP_TEMP_MAX), "C"),
        format_percent(member(miner, stats_keys::FAN_PERCENT)),
        hashrate_text(miner),
        clock_text(miner),
        format_int(member(miner, stats_keys::ACCEPTED_SHARES)),
        truncate_middle(text_or(miner, event_keys::LAST_UPDATE_TIME, MISSING), 19),
    });
}

}  // namespace

std::vector<const Json*> fleet_summary_rows(const Json& payload) {
    std::vector<const Json*> rows;
    const Json* miners = field(payload, fleet_keys::MINERS);
    if (miners == nullptr || !miners->is_array()) return rows;
    rows.reserve(miners->size());
    // Entries that are not objects are skipped and take no position: in ["x", {}] the object is
    // row 0 and gets the id "miner-1".
    for (const Json& row : *miners)
        if (row.is_object()) rows.push_back(&row);
    return rows;
}

std::vector<Json> fleet_summary_miners(const Json& payload) {
    std::vector<Json> rows;
    // Each row is copied whole, so the result stays valid after the payload is gone.
    for (const Json* row : fleet_summary_rows(payload)) rows.push_back(*row);
    return rows;
}

// `index` must be the row's position in the filtered rows, since the last fallback depends on it:
// a row with none of the four fields set is "miner-3" at index 2, and its id changes when rows
// before it come or go.
std::string fleet_status_id(const Json& miner, std::size_t index) {
    return first_set(miner, {fleet_keys::ID, fleet_keys::IP, fleet_keys::NAME, fleet_keys::DEVICE},
                     fmt::format("miner-{}", index + 1));
}

// The result points into `miners` and is invalid once that vector is changed or destroyed.
const Json* find_fleet_status_miner(const std::vector<Json>& miners, std::string_view miner_id) {
    for (std::size_t i = 0; i < miners.size(); ++i)
        if (fleet_status_id(miners[i], i) == miner_id) return &miners[i];
    return nullptr;
}

// The result is the payload's own row pointer, so it may outlive the vector but not the payload.
const Json* find_fleet_status_row(const std::vector<const Json*>& miners, std::string_view miner_id) {
    for (std::size_t i = 0; i < miners.size(); ++i)
        if (fleet_status_id(*miners[i], i) == miner_id) return miners[i];
    return nullptr;
}

std::string truncate_middle(std::string_view value, std::size_t limit) {
    const std::u32string text = to_u32(value);
    if (text.size() <= limit) return std::string(value);
    // With three code points or fewer there is no room for the dots and a character at each end,
    // so only the start is kept.
    if (limit <= 3) return to_utf8(std::u32string_view(text).substr(0, limit));
    // The dots take three places and the rest is halved, the odd one going to the tail: a limit of
    // 26 gives a head of 11 and a tail of 12, and 11 + 3 + 12 = 26.
    const std::size_t head = std::max<std::size_t>(1, (limit - 3) / 2);
    const std::size_t tail = std::max<std::size_t>(1, limit - head - 3);
    const std::u32string_view view(text);
    // The text is longer than `limit` here and the tail is not, so the start of the tail cannot
    // fall below zero.
    return to_utf8(view.substr(0, head)) + "..." + to_utf8(view.substr(text.size() - tail));
}

std::array<std::string, FLEET_TILE_KEYS.size()> fleet_tile_texts(const Json& miner, std::string_view primary_id) {
    // The id falls back to "miner-1" rather than to empty text, so an empty `primary_id` marks no
    // tile as primary.
    const std::string id = fleet_status_id(miner);
    std::string state = text_or(miner, event_keys::CONNECTION_STATE, MISSING);
    if (id == primary_id) state += " | Primary";
    // In the order of FLEET_TILE_KEYS.
    return {
        truncate_middle(row_name(miner, id), TILE_NAME_LIMIT),
        std::move(state),
        temperature_text(miner),
        hashrate_text(miner),
        "Fan " + format_percent(member(miner, stats_keys::FAN_PERCENT)),
        clock_text(miner),
        "Shares " + format_int(member(miner, stats_keys::ACCEPTED_SHARES)),
    };
}

Json format_fleet_tile_values(const Json& miner, std::string_view primary_id) {
    std::array<std::string, FLEET_TILE_KEYS.size()> texts = fleet_tile_texts(miner, primary_id);
    Json values = Json::object();
    // Keys and texts are paired by position alone, so reordering FLEET_TILE_KEYS means reordering
    // the list in fleet_tile_texts too.
    for (std::size_t i = 0; i < texts.size(); ++i) values[std::string(FLEET_TILE_KEYS[i])] = std::move(texts[i]);
    return values;
}

std::string format_fleet_detail_title(const Json& miner, std::string_view primary_id) {
    const std::string id = fleet_status_id(miner);
    std::string title = row_name(miner, id);
    if (id == primary_id) title += " | Primary View";
    return title;
}

Json format_fleet_detail_values(const Json& miner, std::string_view primary_id) {
    const std::string id = fleet_status_id(miner);
    std::string connection = text_or(miner, event_keys::CONNECTION_STATE, MISSING);
    if (id == primary_id) connection += " | Primary View";
    Json values = Json::object();
    values["connection"] = std::move(connection);
    values["device"] = text_or(miner, fleet_keys::DEVICE, MISSING);
    values["address"] = address(miner);
    values["temperature"] = temperature_text(miner);
    // Readings go through `member` rather than text_or, so that a 0 reaches its formatter instead
    // of being replaced as unset.
    values["fan"] = format_percent(member(miner, stats_keys::FAN_PERCENT));
    values["hashrate"] = hashrate_text(miner);
    values["clock"] = clock_text(miner) + " | SF0 " + text_or(miner, stats_keys::FREQUENCY_PROFILE, MISSING);
    values["accepted"] = format_int(member(miner, stats_keys::ACCEPTED_SHARES));
    values["rejected"] = format_int(member(miner, stats_keys::REJECTED_SHARES));
    values["blocks"] = format_int(member(miner, stats_keys::FOUND_BLOCKS));
    values["best_share"] = format_difficulty(member(miner, stats_keys::BEST_SHARE));
    values["trend"] = format_signed(member(miner, decision_keys::TREND_C_PER_MINUTE), "C/min");
    values["predicted"] = format_number(member(miner, decision_keys::PREDICTED_TEMPERATURE), "C");
    values["last_command"] = text_or(miner, event_keys::LAST_FAN_COMMAND, MISSING);
    values["autotune"] = text_or(miner, fleet_keys::AUTOTUNE_STATUS, "Idle");
    values["updated"] = text_or(miner, event_keys::LAST_UPDATE_TIME, MISSING);
    return values;
}

std::string format_fleet_table(const Json& payload) {
    const std::vector<const Json*> rows = fleet_summary_rows(payload);
    // Without a usable row even the clock mode and the headings are left out.
    if (rows.empty()) return std::string(NO_TELEMETRY);
    const std::string primary = text_or(payload, fleet_keys::PRIMARY_MINER_ID, "");
    std::vector<std::string> lines;
    lines.push_back("Clock mode: " + present_text(payload, fleet_keys::CLOCK_MODE) +
                    " | Primary: " + (primary.empty() ? std::string(MISSING) : primary));
    lines.emplace_back();
    std::array<std::string, TABLE_COLUMNS.size()> headings;
    for (std::size_t i = 0; i < TABLE_COLUMNS.size(); ++i) headings[i] = std::string(TABLE_COLUMNS[i].heading);
    lines.push_back(table_line(headings));
    lines.emplace_back(TABLE_RULE_WIDTH, '-');
    for (const Json* row : rows) lines.push_back(table_row(*row, primary));
    std::string table;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) table += '\n';
        table += lines[i];
    }
    return table;
}

std::string fleet_summary_line(const Json& payload) {
    const std::vector<const Json*> rows = fleet_summary_rows(payload);
    // Its last figures are no longer the fleet's: only what it was made of is said.
    if (fleet_summary_stopped(payload))
        return fmt::format("Fleet stopped | {} miner(s) | clock {}", rows.size(),
                           present_text(payload, fleet_keys::CLOCK_MODE));
    std::size_t online = 0;
    double total = 0.0;
    // Stays unset until the first online row, so a lone reading of -2 is shown as -2 and does not
    // lose to a starting 0. With no row online the line prints 0.0.
    std::optional<double> hottest;
    for (const Json* row : rows) {
        // An offline miner's tile keeps its last figures, but they are no longer true now.
        if (ascii_lower(text_or(*row, event_keys::CONNECTION_STATE, "")) != "connected") continue;
        ++online;
        total += reading(*row, stats_keys::HASHRATE_THS);
        const double temperature = reading(*row, stats_keys::CHIP_TEMP_MAX);
        hottest = hottest ? std::max(*hottest, temperature) : temperature;
    }
    // Two connected rows with 2.5 and 2.623 TH/s at 70 and 71.3 C, plus a disconnected one, give
    // "2/3 online | 5.123 TH/s | hottest 71.3 C".
    return fmt::format("{}/{} online | {:.3f} TH/s | hottest {:.1f} C | clock {}", online, rows.size(), total,
                       hottest.value_or(0.0), present_text(payload, fleet_keys::CLOCK_MODE));
}

std::string fleet_summary_primary_id(const Json& payload) { return text_or(payload, fleet_keys::PRIMARY_MINER_ID, ""); }

Json stopped_fleet_summary(const Json& payload, const std::vector<std::string>& saved_ids) {
    // Anything but an object is replaced by an empty one, because the keyed assignments below need
    // an object.
    Json stopped = payload.is_object() ? payload : Json::object();
    Json rows = Json::array();
    // These pointers lead into `payload`, not into the copy, so replacing the copy's miner list
    // below leaves them valid.
    const std::vector<const Json*> held = fleet_summary_rows(payload);
    for (std::size_t index = 0; index < held.size(); ++index) {
        // The id is taken at the position in the unreduced list, before any row is dropped, as
        // find_fleet_status_row would see it.
        if (std::find(saved_ids.begin(), saved_ids.end(), fleet_status_id(*held[index], index)) == saved_ids.end())
            continue;
        Json row = *held[index];
        row[event_keys::CONNECTION_STATE] = std::string(STOPPED_STATE);
        rows.push_back(std::move(row));
    }
    // Only the rows and the mark change; other fields, the primary id among them, stay even when
    // the primary's row was dropped.
    stopped[fleet_keys::MINERS] = std::move(rows);
    stopped[std::string(STOPPED_KEY)] = true;
    return stopped;
}

bool fleet_summary_stopped(const Json& payload) {
    const Json* mark = field(payload, STOPPED_KEY);
    // Only a real boolean true counts; a 1 or the text "true" under the key does not mark a
    // summary as stopped.
    return mark != nullptr && mark->is_boolean() && mark->get<bool>();
}

}  // namespace quillmont::desktop
