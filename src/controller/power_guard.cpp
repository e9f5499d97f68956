#include "controller/power_guard.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "controller/frequency_override.hpp"
#include "controller/hot_clock_hold.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"

namespace quillmont {

namespace {

constexpr const char* GUARD_SENDER = "PSU guard";
constexpr const char* LOWERED_SUFFIX = ". The USB-C power budget is capped at the Nano 3S documented 140 W envelope.";

}  // namespace

PowerGuard::PowerGuard(ClockControlState& state, FrequencyOverride& frequency_override, NotificationSink& notifier,
                       const Clock& clock, HotClockHold& hot_clock)
    : state_(state),
      frequency_override_(frequency_override),
      notifier_(notifier),
      clock_(clock),
      hot_clock_(hot_clock),
      logger_(get_logger()) {}

std::string PowerGuard::limit_reason(const MinerStats& stats, const AppSettings& settings) {
    if (stats.power_error_code && *stats.power_error_code != 0)
        return "firmware reported power error code " + std::to_string(*stats.power_error_code);
    if (stats.rail_voltage_v && *stats.rail_voltage_v < LOW_RAIL_VOLTS)
        return fmt::format("input rail is low at {:.2f} V", *stats.rail_voltage_v);
    // The rail meter is the better witness; a zero there means it is not fitted.
    const std::optional<double> observed =
        stats.rail_power_watts && *stats.rail_power_watts != 0.0 ? stats.rail_power_watts : stats.power_watts;
    if (observed && *observed > settings.psu_power_budget_watts + settings.power_guard_headroom_watts) {
        return fmt::format("observed power {:.1f} W is above configured {} W PSU budget", *observed,
                           round_half_even(settings.psu_power_budget_watts));
    }
    return {};
}

ClockActionOutcome PowerGuard::apply(const MinerStats& stats, const AppSettings& settings, MinerClient& client) {
    if (!settings.adaptive_power_guard_enabled) return {};
    // Without a clock of the service's own there is nothing to cap; a cap in force stays.
    const std::optional<int> desired = frequency_override_.uncapped_desired_base(settings);
    if (!desired) return {};
    const std::string reason = limit_reason(stats, settings);
    const MonoTime now = clock_.monotonic();
    if (!reason.empty()) return lower(stats, settings, client, *desired, reason, now);
    return recover(settings, client, *desired, now);
}

ClockActionOutcome PowerGuard::lower(const MinerStats& stats, const AppSettings& settings, MinerClient& client,
                                     int desired, const std::string& reason, MonoTime now) {
    const double cooldown = std::max(MIN_LOWERING_COOLDOWN_SECONDS,
                                     static_cast<double>(settings.polling_interval) * LOWERING_COOLDOWN_POLLS);
    if (!cooled_down(state_.last_power_guard_at, now, cooldown)) return {};

    int current = desired;
    if (stats.frequency_mhz && *stats.frequency_mhz != 0.0)
        current = clamp_to_int(round_half_even(*stats.frequency_mhz));
    else if (state_.applied_frequency_base_mhz)
        current = *state_.applied_frequency_base_mhz;
    int current_cap = desired;
    if (state_.power_guard_frequency_cap_mhz)
        current_cap = *state_.power_guard_frequency_cap_mhz;
    else if (current != 0)
        current_cap = current;
    // The floor holds the cap up, but never above the wanted clock: a floor set at or over
    // the wanted clock must not make the guard raise the clock while power is too high.
    const int next_cap = std::min(desired, std::max(settings.power_guard_min_frequency_mhz,
                                                    std::min(current_cap, desired) - settings.power_guard_step_mhz));

    state_.power_guard_frequency_cap_mhz = next_cap;
    state_.last_power_guard_at = now;
    state_.last_power_guard_reason = reason;
    const std::string message =
        "PSU guard lowered clock cap to " + std::to_string(next_cap) + " MHz: " + reason + LOWERED_SUFFIX;
    logger_.warning(Category{CATEGORY_WARNING}, "%s", message);
    notifier_.notify("controller_errors", "PSU Guard Lowered Clock", message);
    state_.frequency_override_applied = false;
    return frequency_override_.apply(settings, client, true, next_cap);
}

ClockActionOutcome PowerGuard::recover(const AppSettings& settings, MinerClient& client, int desired, MonoTime now) {
    if (!state_.power_guard_frequency_cap_mhz) return {};
    if (!cooled_down(state_.last_power_guard_at, now, settings.power_guard_recovery_minutes * 60.0)) return {};
    const int next_cap = std::min(desired, *state_.power_guard_frequency_cap_mhz + settings.power_guard_step_mhz);
    // Either step raises the clock: on hot chips it waits with the cap and its time as they
    // are, and is taken at the first poll that finds them cool.
    const int next_clock = next_cap >= desired ? desired : next_cap;
    if (hot_clock_.hold({MinerWriteKind::base_frequency, next_clock}, hot_clock_.base_in_force(state_), settings,
                        GUARD_SENDER))
        return {};
    state_.frequency_override_applied = false;
    if (next_cap >= desired) {
        // The last step is a release: the normal override then finds the wanted clock
        // differs from the applied one and sends it.
        state_.power_guard_frequency_cap_mhz.reset();
        state_.last_power_guard_reason.clear();
        logger_.info(Category{CATEGORY_NORMAL}, "PSU guard released clock cap after stable power telemetry");
        return frequency_override_.apply(settings, client, false);
    }
    state_.power_guard_frequency_cap_mhz = next_cap;
    state_.last_power_guard_at = now;
    logger_.info(Category{CATEGORY_NORMAL}, "PSU guard raised recovery clock cap to %s MHz", next_cap);
    return frequency_override_.apply(settings, client, true, next_cap);
}

}  // namespace quillmont
