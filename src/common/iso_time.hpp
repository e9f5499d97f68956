#pragma once
// ISO 8601 text of local wall-clock moments, as the session figures and the webhook stamp
// them. Pure functions over the process's time zone; safe from any thread.

#include <string>

#include "common/clock.hpp"

namespace quillmont {

// Seconds east of UTC of the local time zone at moment `t` (3600 for UTC+01:00).
long local_utc_offset_seconds(WallTime t);

// "2026-03-05T14:07:09" local time; ".250000" follows the seconds only when the
// microsecond part is not zero; with `with_offset` the local offset follows ("+01:00").
std::string format_iso_local(WallTime t, bool with_offset = false);

// "2026-03-05T13:07:09.250000+00:00" in UTC, the fraction left out when the microsecond part
// is zero ("2026-03-05T13:07:09+00:00"); finer parts are cut off.
std::string format_iso_utc_micro(WallTime t);

}  // namespace quillmont
