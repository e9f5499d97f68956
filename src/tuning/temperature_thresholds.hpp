#pragma once
// The two chip-temperature lines every safety rule is drawn against: the emergency
// temperature, from which the fan goes to its emergency speed, and the critical warning
// above it. One rule each, so the fan decision, the watchdog, the safety stage and the
// autotune fan rule cannot drift apart at the limit. Pure functions, any thread.

#include "foundation/settings.hpp"

namespace quillmont {

// The hottest chip `tmax` (C) is at or above the settings' emergency temperature.
inline bool tmax_reaches_emergency(double tmax, const AppSettings& settings) {
    return tmax >= settings.emergency_temperature;
}

// The hottest chip `tmax` (C) is at or above the settings' critical warning.
inline bool tmax_reaches_critical(double tmax, const AppSettings& settings) {
    return tmax >= settings.critical_shutdown_warning;
}

}  // namespace quillmont
