#pragma once
// The autotune status record's vocabulary and its pacing: the phase words and messages a
// sweep shows, the update of the record's phase fields, and the stop-aware wait a sweep
// paces itself with. Pure functions over the record and the flags; the waits block the
// calling thread (the control service's) on the given clock, the flags may be set from any
// thread.

#include <cstddef>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "controller/controller_event.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

inline constexpr const char* AUTOTUNE_PHASE_STARTING = "Starting";
inline constexpr const char* AUTOTUNE_PHASE_APPLYING = "Applying";
inline constexpr const char* AUTOTUNE_PHASE_SETTLING = "Settling";
inline constexpr const char* AUTOTUNE_PHASE_SAMPLING = "Sampling";
inline constexpr const char* AUTOTUNE_PHASE_COMPLETE = "Complete";
inline constexpr const char* AUTOTUNE_PHASE_STOPPED = "Stopped";
inline constexpr const char* AUTOTUNE_STOPPED_MESSAGE = "Autotune stopped by user";
inline constexpr const char* AUTOTUNE_NO_PROFILE_MESSAGE = "No accepted autotune profile yet";

// "Autotune stopped: emergency temperature at 448 MHz", with the clock's text as given.
std::string autotune_emergency_stop_message(const std::string& clock_text);

// A best-profile summary as the record shows it: "--" for none or an empty text.
std::string autotune_summary_or_dash(const std::optional<std::string>& summary);

// The point fields a status update may set; an absent one keeps the record's value, and 0
// is a value. Positional ({i, n, base, target}) or by name ({.base_mhz = 432}).
struct AutoTuneStatusFields {
    std::optional<int> current_index;
    std::optional<int> total_points;
    std::optional<int> base_mhz;
    std::optional<double> target_temperature;
};

// Sets the phase and message, and each given point field.
void set_autotune_status(AutoTuneRuntime& runtime, std::string phase, std::string message,
                         const AutoTuneStatusFields& fields = {});

// The record a sweep of `total_points` starts from: running, "Starting <n> benchmark points",
// the best stored profile's summary, everything else at its default.
AutoTuneRuntime starting_autotune_record(int total_points, std::string best_summary);

// The four point fields of point `index` (from 1) of `total_points`.
AutoTuneStatusFields autotune_point_fields(int index, int total_points, const AutoTunePoint& point);
// "Point 2/12: 436 MHz @ 83 C"; the target with no decimals.
std::string autotune_point_message(int index, int total_points, const AutoTunePoint& point);
// "Point 2/12: 436 MHz @ 83 C, samples 7".
std::string autotune_sampling_message(int index, int total_points, const AutoTunePoint& point, std::size_t samples);

// True when the service is to end (looked at first) or the sweep is to end.
bool autotune_should_stop(const StopFlag& stop_event, const StopFlag& autotune_stop_event);

// Waits `seconds` on `clock` in slices of at most AUTOTUNE_WAIT_SLICE_SECONDS, each a wait
// on `stop_event`, so a service stop ends it at once and a sweep stop within one slice.
// True when the whole time passed with no stop seen; zero or less only looks at the flags.
inline constexpr double AUTOTUNE_WAIT_SLICE_SECONDS = 0.25;
bool autotune_wait(const Clock& clock, const StopFlag& stop_event, const StopFlag& autotune_stop_event, double seconds);

}  // namespace quillmont
