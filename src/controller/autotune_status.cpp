/*
 * Builds the texts and fields that describe a running sweep in its AutoTuneRuntime record, and
 * provides the wait that either of two stop flags can end. A sweep's record is created as running,
 * then updated with a phase, a message and whichever fields are given. The point and sampling
 * messages share one prefix, so they stay alike.
 */
#include "controller/autotune_status.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace quillmont {

namespace {
// In nanoseconds this is 1e18, which fits a signed 64-bit count with its limit near 9.2e18.
constexpr double LONGEST_WAIT_SECONDS = 1.0e9;
}  // namespace

std::string autotune_summary_or_dash(const std::optional<std::string>& summary) {
    // An empty summary is treated like a missing one.
    return summary && !summary->empty() ? *summary : std::string("--");
}

std::string autotune_emergency_stop_message(const std::string& clock_text) {
    return "Autotune stopped: emergency temperature at " + clock_text + " MHz";
}

// Phase and message are always replaced, while a field left empty keeps the record's earlier
// value; a caller can therefore change the text alone without losing the point's position.
void set_autotune_status(AutoTuneRuntime& runtime, std::string phase, std::string message,
                         const AutoTuneStatusFields& fields) {
    runtime.phase = std::move(phase);
    runtime.message = std::move(message);
    if (fields.current_index) runtime.current_index = *fields.current_index;
    if (fields.total_points) runtime.total_points = *fields.total_points;
    if (fields.base_mhz) runtime.base_mhz = fields.base_mhz;
    if (fields.target_temperature) runtime.target_temperature = fields.target_temperature;
}

AutoTuneRuntime starting_autotune_record(int total_points, std::string best_summary) {
    AutoTuneRuntime runtime;
    runtime.running = true;
    runtime.phase = AUTOTUNE_PHASE_STARTING;
    // No singular form: one point still reads "1 benchmark points".
    runtime.message = fmt::format("Starting {} benchmark points", total_points);
    runtime.total_points = total_points;
    runtime.best_summary = std::move(best_summary);
    return runtime;
}

// The values are matched by position, so their order must follow the declaration of
// AutoTuneStatusFields.
AutoTuneStatusFields autotune_point_fields(int index, int total_points, const AutoTunePoint& point) {
    return {index, total_points, point.base_mhz, point.target_temperature};
}

std::string autotune_point_message(int index, int total_points, const AutoTunePoint& point) {
    // The temperature is rounded for display only: 62.4 reads as 62.
    return fmt::format("Point {}/{}: {} MHz @ {:.0f} C", index, total_points, point.base_mhz, point.target_temperature);
}

std::string autotune_sampling_message(int index, int total_points, const AutoTunePoint& point, std::size_t samples) {
    return fmt::format("{}, samples {}", autotune_point_message(index, total_points, point), samples);
}

bool autotune_should_stop(const StopFlag& stop_event, const StopFlag& autotune_stop_event) {
    return stop_event.is_set() || autotune_stop_event.is_set();
}

// Returns true when the full time has passed with neither flag set, and false as soon as a stop is
// noticed.
bool autotune_wait(const Clock& clock, const StopFlag& stop_event, const StopFlag& autotune_stop_event,
                   double seconds) {
    using Seconds = std::chrono::duration<double>;
    // A zero or negative wait skips the loop but still reports a stop that is already set.
    if (seconds > 0.0) {
        // Far-off deadlines are cut so that the arithmetic cannot overflow.
        const MonoTime deadline = clock.monotonic() + std::chrono::duration_cast<MonoTime::duration>(
                                                          Seconds(std::min(seconds, LONGEST_WAIT_SECONDS)));
        // The clock is read again each round, so a slice that ends early only leads to another one
        // and the deadline stays fixed.
        for (MonoTime now = clock.monotonic(); now < deadline; now = clock.monotonic()) {
            if (autotune_should_stop(stop_event, autotune_stop_event)) return false;
            // Only stop_event is handed to the clock. The other flag is looked at between slices,
            // so the slice length bounds how long its stop can go unnoticed; the last slice is
            // shortened to end at the deadline.
            clock.wait_for(stop_event, std::min(AUTOTUNE_WAIT_SLICE_SECONDS, Seconds(deadline - now).count()));
        }
    }
    // A stop that came during the last slice still counts.
    return !autotune_should_stop(stop_event, autotune_stop_event);
}

}  // namespace quillmont
