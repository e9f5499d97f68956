#pragma once
// What the clock paths of a control service remember having applied to the miner (base
// clock, power-guard cap, per-chip clocks), what one clock action hands back to the service,
// the helpers the paths share, and the rule that decides when a settings update makes them
// apply the clock settings afresh. Service-thread state; nothing here locks.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/errors.hpp"
#include "common/clock.hpp"
#include "controller/refused_writes.hpp"

namespace quillmont {

struct AppSettings;

// A chip's address in per-chip clock commands: (miner index, ASIC index) as the plan has them.
using ChipAddress = std::pair<std::int64_t, std::int64_t>;

struct ClockControlState {
    bool frequency_override_applied = false;
    std::optional<int> applied_frequency_base_mhz;
    std::optional<int> power_guard_frequency_cap_mhz;
    std::optional<MonoTime> last_power_guard_at;  // empty: never
    std::string last_power_guard_reason;
    std::map<ChipAddress, int> last_chip_frequency_targets;  // the clock each chip last accepted, MHz
    std::optional<MonoTime> last_chip_balance_at;            // empty: never

    // Forgets what was applied, so the next poll applies the clock settings again. The
    // cool-down times stay: a settings change must not let the guards act sooner.
    void forget_applied();
    // A new connection applies the clock override afresh and carries no power-guard cap
    // over; the per-chip clocks last sent stay, as the chips still run them.
    void forget_for_new_connection();

    bool operator==(const ClockControlState&) const = default;
};

// What a clock action changed among the service's fields outside the clock state; the service
// copies each present value into its own field.
struct ClockActionOutcome {
    std::optional<std::string> last_fan_command;
    // The start-up fan speed the miner accepted, and when.
    std::optional<int> last_requested_fan;
    std::optional<MonoTime> last_fan_commanded_at;
    // When the clock change opened the start-up warm-up window afresh.
    std::optional<WallTime> warmup_opened_at;

    bool operator==(const ClockActionOutcome&) const = default;
};

// Runs one step of a clock action. The clock paths handle exactly three failures of a miner
// call: a write refused before it was sent, which goes to `on_refused`; a miner API error and
// any other value the client refuses, which go to `on_error` with their text. The answer is
// then false; anything else reaches the caller.
template <class Step, class OnError, class OnRefused>
bool run_clock_step(Step&& step, OnError&& on_error, OnRefused&& on_refused) {
    try {
        step();
        return true;
    } catch (const WriteRefused& refusal) {
        on_refused(refusal);
    } catch (const VuzizoApiError& error) {
        on_error(error.what());
    } catch (const std::invalid_argument& error) {
        on_error(error.what());
    }
    return false;
}

// The same for a step that makes its writes without the memory of refused writes: every
// refusal is an error of the step.
template <class Step, class OnError>
bool run_clock_step(Step&& step, OnError&& on_error) {
    return run_clock_step(std::forward<Step>(step), on_error,
                          [&on_error](const WriteRefused& refusal) { on_error(refusal.what()); });
}

// Whether moving from `previous` to `next` settings makes the clock state start afresh:
// only when `next` wants clock control at all, and clock control was off before or one of
// the settings the clock paths apply has changed.
bool clock_settings_reset_wanted(const AppSettings& previous, const AppSettings& next);

}  // namespace quillmont
