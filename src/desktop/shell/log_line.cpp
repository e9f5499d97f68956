/*
 * Turns a log record into the text, tag and time of its console line, and decides when and how far
 * the console is cut back. The caller keeps the deque of line times: log_trim_due tests whether a
 * cut is due, and drop_old_log_lines shortens the deque and reports how many box lines went with
 * it.
 */
#include "desktop/shell/log_line.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "desktop/dashboard/readouts.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/presets.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::array<std::string_view, 5> CATEGORIES{"debug", "command", "warning", "normal", "error"};

}  // namespace

std::string_view log_category(const Json& record) {
    const std::string category = ascii_lower(payload_text(record, "category", "normal"));
    // Returns the table's own view, since one into the local `category` would dangle after the
    // return.
    for (std::string_view known : CATEGORIES)
        if (category == known) return known;
    return category == "critical" ? "error" : "normal";
}

std::string log_line(const Json& record) {
    std::string level = payload_text(record, "level", "");
    const std::size_t length = cp_length(level);
    if (length < LOG_LEVEL_WIDTH) level.append(LOG_LEVEL_WIDTH - length, ' ');
    return "[" + payload_text(record, "timestamp", "") + "] " + level + " " + payload_text(record, "message", "") +
           "\n";
}

double log_created(const Json& record, double now) {
    // A record that is not an object takes the end iterator and so falls back to `now` like a
    // missing key.
    const auto it = record.is_object() ? record.find("created") : record.end();
    if (it == record.end() || !it->is_number()) return now;
    const double created = it->get<double>();
    return created == 0.0 ? now : created;
}

double log_retention_seconds(std::string_view label) {
    // In real numbers: a saturated minute count must not overflow.
    return std::max(LOG_MIN_RETENTION_SECONDS, static_cast<double>(first_int(label)) * 60.0);
}

// The count triggers only above 1800 while a trim cuts to 1600, so trims forced by size come at
// least 201 records apart.
bool log_trim_due(std::size_t records, double monotonic_now, double last_trim_at) {
    return records > GUI_LOG_MAX_LINES + GUI_LOG_TRIM_BATCH ||
           monotonic_now - last_trim_at >= GUI_LOG_TRIM_INTERVAL_SECONDS;
}

std::size_t drop_old_log_lines(LogLineTimes& times, double newest, double retention_seconds) {
    const double cutoff = newest - retention_seconds;
    std::size_t lines = 0;
    // Stops at the first record young enough, so an older one behind it stays for now. Of 1700
    // records the first 100 go whatever their age.
    while (!times.empty() && (times.size() > GUI_LOG_MAX_LINES || times.front().created < cutoff)) {
        lines += times.front().lines;
        times.pop_front();
    }
    return lines;
}

}  // namespace quillmont::desktop
