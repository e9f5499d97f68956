#pragma once
// The short display texts of the dashboard, the fleet and pool pages and the settings form.
// Each routine takes a value as it arrives in a payload map (null for absent) and decides
// for itself what it counts as missing; a missing value shows as "--". Pure functions,
// safe from any thread; nothing here depends on the process locale.
//
// Non-finite numbers (also the texts "nan" and "inf") count as not numeric. The guarded
// routines answer "--" for what is not numeric; format_fan, format_temperature_entry,
// round_slider and the mismatch count of format_frequency_check throw
// std::invalid_argument instead, since their callers always hand them numbers.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_file.hpp"
#include "desktop/widgets/var.hpp"

namespace quillmont {

// A payload value as the window shows it: a text as it is, an integer in decimal, a real
// in its printed form ("2.0"), a truth value "True" or "False"; anything else compact JSON.
std::string value_text(const Json& value);
// The value with `digits` decimals, a blank and the unit ("12.3 TH/s"); an empty unit
// keeps the blank. Throws std::invalid_argument for a negative `digits`.
std::string format_number(const Json& value, std::string_view unit, int digits = 1);
// The value cut toward zero and grouped by thousands ("1,234,567").
std::string format_int(const Json& value);
// The value cut toward zero, then "%" ("99%").
std::string format_percent(const Json& value);
// Two decimals with the sign always written, a blank and the unit ("+0.00 W").
std::string format_signed(const Json& value, std::string_view unit);
// "55% / 3120 RPM", either part alone when the other is missing, "--" when both are.
std::string format_fan(const Json& percent, const Json& rpm);
// "mode 1 / level 2", a missing part as "--", "--" when both are missing.
std::string format_work_profile(const Json& work_mode, const Json& work_level);
// The target temperature in printf's %g form ("65").
std::string format_temperature_entry(const Json& value);
// A numeric setting in printf's %g form; what is not a number comes back as its own text.
std::string format_setting(const Json& value);
// The slider's value rounded half to even (72.5 -> 72, 73.5 -> 74).
std::int64_t round_slider(double value);
// The same for the slider's variable, read on the UI thread.
std::int64_t round_slider(const desktop::DoubleVar& variable);
// A difficulty with a thousands suffix ("1.23M"); below 1000 whole and grouped.
std::string format_difficulty(const Json& value);
// The mean time between found blocks in its largest unit ("~1.5h avg").
std::string format_eta(const Json& seconds);
// An elapsed time, floor-divided into days, hours, minutes and seconds ("1d 2h 3m").
std::string format_duration(const Json& seconds);
// Hottest, coolest and lowest-work chip of the snapshot's chip rows
// ("Hot #1 72C | Cool #0 68C | Low work #1").
std::string format_chip_balance(const Json& chips);
// The autotune frequency check of an autotune status map ("Verified: 500").
std::string format_frequency_check(const Json& payload);
// The input rail of a statistics map in one line: voltage, current and power with 1, 2 and
// 0 decimals, then "ERR <code>" for a power error code that is present and not 0; the
// parts that are "--" are left out ("12.1 V / 42 W / ERR 3"), "--" when none is left.
std::string format_rail(const Json& stats);

}  // namespace quillmont
