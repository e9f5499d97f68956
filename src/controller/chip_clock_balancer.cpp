/*
 * Turns one reading into per-chip clock writes in two passes: the first filters the plan's changes
 * into a list, the second sends that list chip by chip. The filter drops clocks a chip has already
 * accepted and those the hot-clock hold keeps back. The shared clock state carries the accepted
 * targets and the time of the last pass from poll to poll. A target enters it only after the miner
 * reports success, so a chip whose write failed stays a candidate for a later pass.
 */
#include "controller/chip_clock_balancer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/miner_client.hpp"
#include "api/records.hpp"
#include "common/numbers.hpp"
#include "controller/frequency_override.hpp"
#include "controller/hot_clock_hold.hpp"
#include "controller/refused_writes.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "tuning/chip_tuning.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {

namespace {

std::string chip_clocks_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " chip clock" : " chip clocks");
}

// The clock a chip runs: its own as this reading reports it, else the one it last accepted
// from us, else the base clock in force, which a chip without one of its own runs.
std::optional<int> chip_clock_in_force(const MinerStats& stats, const ChipClockRecommendation& change,
                                       const ClockControlState& state, std::optional<int> base_in_force) {
    for (const ChipTelemetry& chip : stats.chip_telemetry) {
        if (chip.miner_index != change.miner_index || chip.asic_index != change.asic_index) continue;
        // Zero counts as no reading: a set clock of 0 falls through to the current clock, and when
        // that is 0 or absent too, the search stops and the remembered target decides.
        if (chip.set_frequency_mhz && *chip.set_frequency_mhz != 0) return clamp_to_int(*chip.set_frequency_mhz);
        if (chip.current_frequency_mhz && *chip.current_frequency_mhz != 0)
            return clamp_to_int(*chip.current_frequency_mhz);
        break;
    }
    const auto remembered = state.last_chip_frequency_targets.find({change.miner_index, change.asic_index});
    if (remembered != state.last_chip_frequency_targets.end()) return remembered->second;
    return base_in_force;
}

}  // namespace

ChipClockBalancer::ChipClockBalancer(ClockControlState& state, const FrequencyOverride& frequency_override,
                                     SafetyWatchdog& watchdog, const Clock& clock, RefusedWrites& refused,
                                     HotClockHold& hot_clock)
    : state_(state),
      frequency_override_(frequency_override),
      watchdog_(watchdog),
      clock_(clock),
      refused_(refused),
      hot_clock_(hot_clock),
      logger_(get_logger()) {}

ClockActionOutcome ChipClockBalancer::apply(const MinerStats& stats, const AppSettings& settings, MinerClient& client) {
    ClockActionOutcome outcome;
    if (!settings.per_chip_balancer_enabled || stats.chip_telemetry.empty()) return outcome;
    // Around the clock the miner was given, so a power-guard cap is what the chips spread from.
    const std::optional<int> base = state_.applied_frequency_base_mhz ? state_.applied_frequency_base_mhz
                                                                      : frequency_override_.desired_base(settings);
    // Without an applied or a desired base there is nothing to spread the chips around. Leaving
    // before the cool-down is stamped lets the next poll try again.
    if (!base) return outcome;
    const MonoTime now = clock_.monotonic();
    // The longer of the two waits wins: a polling interval of 5 seconds gives 30, so 60 applies,
    // while an interval of 20 gives 120.
    const double cooldown =
        std::max(MIN_COOLDOWN_SECONDS, static_cast<double>(settings.polling_interval) * COOLDOWN_POLLS);
    if (!cooled_down(state_.last_chip_balance_at, now, cooldown)) return outcome;

    ChipClockPlanOptions options;
    options.step_mhz = settings.per_chip_frequency_step_mhz;
    options.max_frequency_mhz = settings.per_chip_max_frequency_mhz;
    // Not the same as the base above: the plan spreads around that one, while this is the fallback
    // for what a chip without a clock of its own runs now.
    const std::optional<int> base_in_force = hot_clock_.base_in_force(state_);
    std::vector<ChipClockRecommendation> changes;
    for (ChipClockRecommendation& entry : build_chip_clock_plan(stats, base, options).changed_recommendations()) {
        const auto remembered = state_.last_chip_frequency_targets.find({entry.miner_index, entry.asic_index});
        // A chip that accepted 500 MHz is skipped while the plan still says 500 and goes on to the
        // hold check once it says 510.
        if (remembered != state_.last_chip_frequency_targets.end() &&
            remembered->second == entry.recommended_frequency_mhz)
            continue;
        const MinerWrite write{MinerWriteKind::chip_frequency,
                               entry.recommended_frequency_mhz,
                               {entry.miner_index, entry.asic_index}};
        // Asked before the list is built, so a held chip counts neither in the dry-run text nor
        // among the writes. The chip's present clock goes along because a raise is judged
        // differently from a lowering.
        if (hot_clock_.hold(write, chip_clock_in_force(stats, entry, state_, base_in_force), settings,
                            "per-chip clock balance for chip " + std::to_string(entry.chip_index)))
            continue;
        changes.push_back(std::move(entry));
    }
    // A pass with nothing to send still uses up the cool-down, so chips held back just now are
    // looked at again only after it.
    if (changes.empty()) {
        state_.last_chip_balance_at = now;
        return outcome;
    }
    if (settings.dry_run) {
        // Nothing is remembered, so the same text comes back once per cool-down.
        state_.last_chip_balance_at = now;
        std::string text = "DRY RUN would balance " + chip_clocks_text(changes.size());
        logger_.info(Category{CATEGORY_COMMAND}, "%s", text);
        outcome.last_fan_command = std::move(text);
        return outcome;
    }

    std::size_t applied = 0;
    for (const ChipClockRecommendation& change : changes) {
        // An unsuccessful result and a thrown miner or value error both end here, so the watchdog
        // counts one failure for that chip and the loop moves on to the next.
        auto fail = [&](const std::string& text) {
            watchdog_.record_command_result(false);
            logger_.error(Category{CATEGORY_ERROR}, "per-chip clock balance failed for chip %s: %s", change.chip_index,
                          text);
        };
        const MinerWrite write{MinerWriteKind::chip_frequency,
                               change.recommended_frequency_mhz,
                               {change.miner_index, change.asic_index}};
        run_clock_step(
            [&] {
                // The plan counts hash boards from 0, the command from 1; the ASIC index is
                // the command's chip number as it stands.
                const ApiCommandResult result = refused_.send(write, [&] {
                    // Miner index 0 with ASIC index 12 goes out as chip 12 on board 1.
                    return client.set_chip_base_frequency(clamp_to_int(change.asic_index),
                                                          change.recommended_frequency_mhz, 0,
                                                          clamp_to_int(change.miner_index + 1));
                });
                // This leaves the step without throwing, so run_clock_step still answers true;
                // accepted writes are therefore counted in the step and not by its return value.
                if (!result.success) return fail(result.message);
                ++applied;
                watchdog_.record_command_result(true);
                // Stored under the plan's own indexes, not the board number counted from 1,
                // because the filter above looks the target up by them.
                state_.last_chip_frequency_targets[{change.miner_index, change.asic_index}] =
                    change.recommended_frequency_mhz;
                logger_.info(Category{CATEGORY_COMMAND}, "balanced chip %s to %s MHz: %s", change.chip_index,
                             change.recommended_frequency_mhz, change.reason);
            },
            [&](const char* error_text) { fail(error_text); },
            [&](const WriteRefused& refusal) {
                // Nothing reached the miner: no failed write, and one line per reason.
                if (refusal.first_of_reason())
                    logger_.error(Category{CATEGORY_ERROR}, "per-chip clock balance failed for chip %s: %s",
                                  change.chip_index, std::string(refusal.what()));
            });
    }
    // Stamped even when every write failed, so a miner that rejects the clocks is not asked again
    // at each poll.
    state_.last_chip_balance_at = now;
    // One accepted clock is enough to reopen the warm-up: with 2 of 3 accepted the text reads
    // "Balanced 2 chip clocks". The window takes wall time, the cool-down monotonic time.
    if (applied > 0) {
        outcome.last_fan_command = "Balanced " + chip_clocks_text(applied);
        outcome.warmup_opened_at = clock_.now();
    }
    return outcome;
}

}  // namespace quillmont
