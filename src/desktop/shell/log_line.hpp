#pragma once
// The log console's rules over plain values: the text and the tag of one log record's line,
// and the bookkeeping that bounds the console by a record count and by age. Pure functions,
// any thread; the window runs them on the UI thread.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace quillmont::desktop {

// The level name is padded to this many characters; a longer one is written whole.
inline constexpr std::size_t LOG_LEVEL_WIDTH = 7;
// The age limit never keeps less than this.
inline constexpr double LOG_MIN_RETENTION_SECONDS = 60.0;

// One of the five console tags ("normal", "command", "warning", "error", "debug") for the
// record's "category", compared in lower case: "critical" shows as "error", "info", an
// absent category and any other word as "normal".
std::string_view log_category(const Json& record);

// "[" timestamp "] ", the level padded to LOG_LEVEL_WIDTH, a blank, the message and a line
// feed: "[14:03:22] INFO    application started\n". Absent parts are empty.
std::string log_line(const Json& record);

// The record's "created" wall-clock seconds; `now` when it is absent, zero or no number.
double log_created(const Json& record, double now);

// One record shown in the console, oldest first: its creation time and the number of box
// lines it took (more than one for a message with line breaks), so that dropping records
// drops exactly their lines.
struct LogLineTime {
    double created = 0.0;
    std::size_t lines = 1;
};
using LogLineTimes = std::deque<LogLineTime>;

// The age limit of a retention label such as "120 min": its first number in minutes, at
// least LOG_MIN_RETENTION_SECONDS. Throws std::invalid_argument for a label without one.
double log_retention_seconds(std::string_view label);

// Whether a batch that leaves `records` shown trims now: it passed GUI_LOG_MAX_LINES +
// GUI_LOG_TRIM_BATCH, or GUI_LOG_TRIM_INTERVAL_SECONDS passed on the monotonic clock since
// the last trim.
bool log_trim_due(std::size_t records, double monotonic_now, double last_trim_at);

// Drops from the front every record beyond GUI_LOG_MAX_LINES and every one created before
// `newest - retention_seconds`; returns the number of box lines they took.
std::size_t drop_old_log_lines(LogLineTimes& times, double newest, double retention_seconds);

}  // namespace quillmont::desktop
