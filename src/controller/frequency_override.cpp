#include "controller/frequency_override.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/miner_client.hpp"
#include "controller/hot_clock_hold.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {

namespace {

std::string mhz_text(int mhz) { return std::to_string(mhz) + " MHz"; }

MinerWrite startup_fan_write(const AppSettings& settings) { return {MinerWriteKind::fan_speed, settings.startup_fan}; }

constexpr const char* OVERRIDE_SENDER = "frequency override";
constexpr const char* RESTORE_SENDER = "stock frequency restore";

constexpr WriteFailureKind OVERRIDE_FAILED{"frequency override", "frequency override failed: %s"};
constexpr WriteFailureKind RESTORE_FAILED{"stock frequency restore", "stock frequency restore failed: %s"};
constexpr WriteFailureKind PRIORITY_WARNING{"Hashrate Priority", "Hashrate Priority apply warning: %s",
                                            LogLevel::Warning, CATEGORY_WARNING};
constexpr WriteFailureKind VOLTAGE_WARNING{"core voltage", "core voltage apply warning: %s", LogLevel::Warning,
                                           CATEGORY_WARNING};
constexpr WriteFailureKind WORK_MODE_WARNING{"stock work mode", "stock work mode restore warning: %s",
                                             LogLevel::Warning, CATEGORY_WARNING};

}  // namespace

FrequencyOverride::FrequencyOverride(ClockControlState& state, const AdaptiveFanController& adaptive,
                                     SafetyWatchdog& watchdog, NotificationSink& notifier, const Clock& clock,
                                     RefusedWrites& refused, HotClockHold& hot_clock)
    : state_(state),
      adaptive_(adaptive),
      watchdog_(watchdog),
      notifier_(notifier),
      clock_(clock),
      refused_(refused),
      hot_clock_(hot_clock),
      logger_(get_logger()),
      failures_(clock) {}

std::optional<int> FrequencyOverride::uncapped_desired_base(const AppSettings& settings) const {
    if (settings.use_autotune_profile) {
        if (const FrequencyTempBenchmarkProfile* profile = adaptive_._best_frequency_profile(settings))
            return profile->base_mhz;
    }
    if (settings.experimental_frequency_enabled || settings.hashrate_priority_enabled ||
        settings.core_voltage_enabled || settings.per_chip_balancer_enabled)
        return settings.frequency_base_mhz;
    return std::nullopt;
}

std::optional<int> FrequencyOverride::desired_base(const AppSettings& settings) const {
    const std::optional<int> uncapped = uncapped_desired_base(settings);
    if (!uncapped || !state_.power_guard_frequency_cap_mhz) return uncapped;
    return std::min(*uncapped, *state_.power_guard_frequency_cap_mhz);
}

void FrequencyOverride::check_clock(MinerClient& client, int base_mhz) const {
    // The clock goes out last, after the fan and the switches; one the client would refuse
    // is found before any of them, so that nothing of its sequence reaches the miner.
    refused_.send({MinerWriteKind::base_frequency, base_mhz}, [&] { client.check_base_frequency(base_mhz); });
}

void FrequencyOverride::send_startup_fan(const AppSettings& settings, MinerClient& client,
                                         ClockActionOutcome& outcome) const {
    if (!settings.startup_guard_enabled) return;
    const ApiCommandResult result =
        refused_.send(startup_fan_write(settings), [&] { return client.set_fan_speed(settings.startup_fan); });
    if (!result.success) return;
    // The fan goes out before the clock with no decision of the fan path's, so it is told
    // here: otherwise the owner would read the fan path's last percent while the miner runs
    // at this one.
    std::string told = fmt::format("start-up fan {}% before the clock change", settings.startup_fan);
    logger_.info(Category{CATEGORY_COMMAND}, "%s", told);
    outcome.last_fan_command = std::move(told);
    outcome.last_requested_fan = settings.startup_fan;
    outcome.last_fan_commanded_at = clock_.monotonic();
}

ClockActionOutcome FrequencyOverride::apply(const AppSettings& settings, MinerClient& client, bool force,
                                            std::optional<int> base_mhz) {
    ClockActionOutcome outcome;
    // A forced override is the user's "apply now": the settings' own base, whatever a
    // profile or the power guard would want.
    const std::optional<int> base =
        base_mhz ? base_mhz : (force ? std::optional<int>(settings.frequency_base_mhz) : desired_base(settings));
    if (!base) return outcome;
    if (!force && state_.applied_frequency_base_mhz == base) return outcome;
    // Held back whole, dry run too: the clock state stays, so a later poll sends it once the
    // chips are below the emergency temperature.
    if (hot_clock_.hold({MinerWriteKind::base_frequency, *base}, hot_clock_.base_in_force(state_), settings,
                        OVERRIDE_SENDER))
        return outcome;

    if (settings.dry_run) {
        state_.frequency_override_applied = true;
        state_.applied_frequency_base_mhz = base;
        std::string text = "DRY RUN would set base frequency to " + mhz_text(*base);
        if (settings.core_voltage_enabled)
            text += " and core voltage to " + std::to_string(settings.core_voltage_mv) + " mV";
        logger_.info(Category{CATEGORY_COMMAND}, "%s", text);
        outcome.last_fan_command = std::move(text);
        return outcome;
    }

    // A sequence that held a refused write waits for the settings to change: none of its
    // writes goes out again meanwhile, and the refusal is not reported again.
    if (refused_.any_refused(override_writes(settings, *base))) return outcome;

    std::optional<ApiCommandResult> result;
    const bool sent = run_clock_step(
        [&] {
            check_clock(client, *base);
            send_startup_fan(settings, client, outcome);
            const ApiCommandResult priority =
                refused_.send({MinerWriteKind::hashrate_priority, settings.hashrate_priority_enabled ? 1 : 0},
                              [&] { return client.set_hashrate_priority(settings.hashrate_priority_enabled); });
            // With the switch off the firmware's refusal says nothing the user asked for.
            answered(PRIORITY_WARNING, priority, settings.hashrate_priority_enabled);
            if (settings.core_voltage_enabled) {
                const ApiCommandResult voltage =
                    refused_.send({MinerWriteKind::core_voltage, settings.core_voltage_mv},
                                  [&] { return client.set_core_voltage(settings.core_voltage_mv); });
                answered(VOLTAGE_WARNING, voltage);
            }
            result = refused_.send({MinerWriteKind::base_frequency, *base},
                                   [&] { return client.set_base_frequency(*base); });
        },
        [&](const char* error_text) { fail_override(error_text); },
        [&](const WriteRefused& refusal) { refuse_override(refusal); });
    if (!sent) return outcome;

    if (!result->success) {
        // A refusal is not remembered, so every poll tries again and the watchdog counts
        // each; the log tells the repeats as one episode.
        watchdog_.record_command_result(false);
        failures_.failed(OVERRIDE_FAILED, result->message);
        return outcome;
    }
    watchdog_.record_command_result(true);
    state_.frequency_override_applied = true;
    state_.applied_frequency_base_mhz = base;
    std::string text = "Set base frequency to " + mhz_text(*base);
    logger_.info(Category{CATEGORY_COMMAND}, "%s (experimental)", text);
    failures_.succeeded(OVERRIDE_FAILED);
    outcome.last_fan_command = std::move(text);
    outcome.warmup_opened_at = clock_.now();
    return outcome;
}

void FrequencyOverride::fail_override(const char* error_text) {
    watchdog_.record_command_result(false);
    if (failures_.failed(OVERRIDE_FAILED, error_text))
        notifier_.notify("controller_errors", "Frequency Override Failed", error_text);
}

void FrequencyOverride::answered(const WriteFailureKind& kind, const ApiCommandResult& result, bool warn) {
    if (result.success)
        failures_.succeeded(kind);
    else if (warn)
        failures_.failed(kind, result.message);
}

void FrequencyOverride::refuse_override(const WriteRefused& refusal) const {
    // Nothing reached the miner, so the watchdog has no failed write to count.
    if (!refusal.first_of_reason()) return;
    logger_.error(Category{CATEGORY_ERROR}, "frequency override failed: %s", std::string(refusal.what()));
    notifier_.notify("controller_errors", "Frequency Override Failed", refusal.what());
}

std::vector<MinerWrite> FrequencyOverride::override_writes(const AppSettings& settings, int base_mhz) {
    std::vector<MinerWrite> writes;
    if (settings.startup_guard_enabled) writes.push_back(startup_fan_write(settings));
    writes.push_back({MinerWriteKind::hashrate_priority, settings.hashrate_priority_enabled ? 1 : 0});
    if (settings.core_voltage_enabled) writes.push_back({MinerWriteKind::core_voltage, settings.core_voltage_mv});
    writes.push_back({MinerWriteKind::base_frequency, base_mhz});
    return writes;
}

std::vector<MinerWrite> FrequencyOverride::restore_writes(const AppSettings& settings) {
    std::vector<MinerWrite> writes;
    if (settings.startup_guard_enabled) writes.push_back(startup_fan_write(settings));
    writes.push_back({MinerWriteKind::base_frequency, settings.stock_frequency_base_mhz});
    writes.push_back({MinerWriteKind::work_mode, STOCK_WORK_MODE});
    return writes;
}

ClockActionOutcome FrequencyOverride::restore_stock(const AppSettings& settings, MinerClient& client) {
    ClockActionOutcome outcome;
    const int base = settings.stock_frequency_base_mhz;
    // The stock work mode may clock up as well, so nothing of the restore goes out.
    if (hot_clock_.hold({MinerWriteKind::base_frequency, base}, hot_clock_.base_in_force(state_), settings,
                        RESTORE_SENDER))
        return outcome;
    if (settings.dry_run) {
        state_.frequency_override_applied = false;
        std::string text = "DRY RUN would restore stock base frequency " + mhz_text(base);
        logger_.info(Category{CATEGORY_COMMAND}, "%s", text);
        outcome.last_fan_command = std::move(text);
        return outcome;
    }

    if (refused_.any_refused(restore_writes(settings))) return outcome;
    run_clock_step(
        [&] {
            check_clock(client, base);
            send_startup_fan(settings, client, outcome);
            const ApiCommandResult result =
                refused_.send({MinerWriteKind::base_frequency, base}, [&] { return client.set_base_frequency(base); });
            // The base clock's answer is taken before the work mode goes out: once the miner
            // runs the stock clock the state must say so, even if the work-mode call fails.
            if (result.success) {
                watchdog_.record_command_result(true);
                state_.frequency_override_applied = false;
                state_.applied_frequency_base_mhz = base;
                outcome.warmup_opened_at = clock_.now();
                std::string text = "Restored stock base frequency " + mhz_text(base);
                logger_.info(Category{CATEGORY_COMMAND}, "%s", text);
                failures_.succeeded(RESTORE_FAILED);
                outcome.last_fan_command = std::move(text);
            } else {
                watchdog_.record_command_result(false);
                failures_.failed(RESTORE_FAILED, result.message);
            }
            const ApiCommandResult work_mode = refused_.send({MinerWriteKind::work_mode, STOCK_WORK_MODE},
                                                             [&] { return client.set_work_mode(STOCK_WORK_MODE); });
            answered(WORK_MODE_WARNING, work_mode);
        },
        [&](const char* error_text) { fail_restore(error_text); },
        [&](const WriteRefused& refusal) { refuse_restore(refusal); });
    return outcome;
}

void FrequencyOverride::fail_restore(const char* error_text) {
    watchdog_.record_command_result(false);
    if (failures_.failed(RESTORE_FAILED, error_text))
        notifier_.notify("controller_errors", "Stock Frequency Restore Failed", error_text);
}

void FrequencyOverride::refuse_restore(const WriteRefused& refusal) const {
    if (!refusal.first_of_reason()) return;
    logger_.error(Category{CATEGORY_ERROR}, "stock frequency restore failed: %s", std::string(refusal.what()));
    notifier_.notify("controller_errors", "Stock Frequency Restore Failed", refusal.what());
}

}  // namespace quillmont
