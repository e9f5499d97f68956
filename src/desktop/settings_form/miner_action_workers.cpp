/*
 * Carries out three miner actions over a job's targets: automatic fan mode, the chosen clock and
 * the stock clock. Each loop handles its targets one after another; a target in dry run gets a log
 * line and no client, the others a client made from their own settings. A reply without success is
 * logged and the loop goes on to the next target. The two clock loops put their whole command
 * sequence into one callback for run_clock_step and read the replies only when it returns true.
 * The spawn functions move the job into a background worker that runs the matching loop.
 */
#include "desktop/settings_form/miner_action_workers.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "controller/clock_control_state.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"

namespace quillmont::desktop {

namespace {

// The notifier the UI thread makes now, or none once the window is gone.
std::shared_ptr<NotificationSink> notifier_from_ui(const MinerWorkerJob& job, const NotifierMaker& make_notifier) {
    // Without a dispatcher there is no way to the UI thread, and an empty maker cannot be called;
    // both give null, which the caller takes as "do not notify".
    if (!job.dispatcher || !make_notifier) return nullptr;
    // Two layers can be empty: the optional when the dispatcher hands back no value, and the
    // pointer inside it when the maker returns none. The next line folds both into a null pointer.
    std::optional<std::shared_ptr<NotificationSink>> notifier = job.dispatcher->invoke_value(make_notifier);
    return notifier ? *notifier : nullptr;
}

// The start-up fan of a clock sequence, when the start-up guard is on. It goes out before the
// clock without a fan decision of its own, so an accepted one is told here.
void send_startup_fan(MinerClient& client, const ControlTarget& target) {
    // A refused fan ends this function without a log line and without telling the caller, so the
    // clock sequence carries on. An exception from the client is not caught here and leaves
    // through the caller's callback.
    const AppSettings& settings = *target.settings;
    if (!settings.startup_guard_enabled) return;
    if (!client.set_fan_speed(settings.startup_fan).success) return;
    get_logger().info(Category{CATEGORY_COMMAND}, "start-up fan %s%% on %s before the clock change",
                      settings.startup_fan, target.label);
}

}  // namespace

void run_restore_auto_fan(const MinerWorkerJob& job, const NotifierMaker& make_notifier) {
    Logger& logger = get_logger();
    for (const ControlTarget& target : job.targets) {
        // Dry run is read from each target's own settings, so one job may log some miners and
        // really command others. The test stands before the factory call, so that no client is
        // made for a dry run.
        if (target.settings->dry_run) {
            logger.info(Category{CATEGORY_COMMAND}, "DRY RUN would restore automatic fan mode on %s", target.label);
            continue;
        }
        // Declared outside the try block so that it can be read afterwards. Both handlers continue
        // with the next target, so past them it holds a value.
        std::optional<ApiCommandResult> result;
        try {
            // The factory call is inside the try as well, so an error of these two types while
            // making the client is logged like one from the command itself.
            result = job.client_factory(*target.settings)->restore_auto_fan();
        } catch (const VuzizoApiError& error) {
            logger.error(Category{CATEGORY_ERROR}, "restore auto fan failed on %s: %s", target.label,
                         std::string(error.what()));
            continue;
        } catch (const RestWriteRefused& error) {
            // Refused before anything was sent (a REST miner without its admin password):
            // the other miners are still asked.
            logger.error(Category{CATEGORY_ERROR}, "restore auto fan failed on %s: %s", target.label,
                         std::string(error.what()));
            continue;
        }
        // The miner can answer and still refuse; that arrives as a reply with its own message, not
        // as an exception.
        if (!result->success) {
            logger.error(Category{CATEGORY_ERROR}, "restore auto fan failed on %s: %s", target.label, result->message);
            continue;
        }
        logger.info(Category{CATEGORY_COMMAND}, "restored automatic fan mode on %s", target.label);
        // Asked for anew after each success: with three targets and one failure the UI thread
        // makes two notifiers. The log line is already written, so a null notifier loses only the
        // notification.
        if (const std::shared_ptr<NotificationSink> notifier = notifier_from_ui(job, make_notifier))
            notifier->notify("restore_auto_fan", "Restore Auto Fan",
                             target.label + " returned to firmware-controlled fan mode.");
    }
}

void run_apply_frequency(const MinerWorkerJob& job) {
    Logger& logger = get_logger();
    for (const ControlTarget& target : job.targets) {
        const AppSettings& settings = *target.settings;
        if (settings.dry_run) {
            // Empty when the voltage switch is off, so the log line ends after the clock; with
            // 1150 it goes on with " and core voltage to 1150 mV".
            const std::string voltage = settings.core_voltage_enabled
                                            ? " and core voltage to " + std::to_string(settings.core_voltage_mv) + " mV"
                                            : std::string();
            logger.info(Category{CATEGORY_COMMAND}, "DRY RUN would set %s base frequency to %s MHz%s", target.label,
                        settings.frequency_base_mhz, voltage);
            continue;
        }
        // Filled by the last command of the callback only, so it stays empty if anything before
        // that throws.
        std::optional<ApiCommandResult> result;
        const bool sent = run_clock_step(
            [&] {
                // One client serves the whole sequence of this target, unlike the fan action,
                // which needs it for a single call.
                const std::shared_ptr<MinerClient> client = job.client_factory(settings);
                // A clock the client would refuse sends nothing of the sequence.
                client->check_base_frequency(settings.frequency_base_mhz);
                send_startup_fan(*client, target);
                // Sent with the switch on or off, so that turning it off reaches the miner too. A
                // refusal never stops the sequence.
                const ApiCommandResult priority = client->set_hashrate_priority(settings.hashrate_priority_enabled);
                // With the switch off the firmware's refusal says nothing the user asked for.
                if (settings.hashrate_priority_enabled && !priority.success)
                    logger.warning(Category{CATEGORY_WARNING}, "Hashrate Priority apply warning on %s: %s",
                                   target.label, priority.message);
                // With the switch off no voltage command is sent at all. With it on the voltage
                // goes out before the clock, and a refused one is only a warning: the clock still
                // follows.
                if (settings.core_voltage_enabled) {
                    const ApiCommandResult voltage = client->set_core_voltage(settings.core_voltage_mv);
                    if (!voltage.success)
                        logger.warning(Category{CATEGORY_WARNING}, "core voltage apply warning on %s: %s", target.label,
                                       voltage.message);
                }
                // This reply alone decides whether the action is logged as done or failed.
                result = client->set_base_frequency(settings.frequency_base_mhz);
            },
            [&](const char* error) {
                logger.error(Category{CATEGORY_ERROR}, "frequency override failed on %s: %s", target.label,
                             std::string(error));
            });
        // Must come before the reply is read: an empty optional may not be dereferenced.
        if (!sent) continue;
        if (result->success)
            logger.info(Category{CATEGORY_COMMAND}, "set %s base frequency to %s MHz", target.label,
                        settings.frequency_base_mhz);
        else
            logger.error(Category{CATEGORY_ERROR}, "frequency override failed on %s: %s", target.label,
                         result->message);
    }
}

// Follows the same pattern as run_apply_frequency but with the stock clock, and sends no Hashrate
// Priority or core voltage command of its own.
void run_restore_stock_frequency(const MinerWorkerJob& job) {
    Logger& logger = get_logger();
    for (const ControlTarget& target : job.targets) {
        const AppSettings& settings = *target.settings;
        if (settings.dry_run) {
            logger.info(Category{CATEGORY_COMMAND}, "DRY RUN would restore %s stock base frequency %s MHz",
                        target.label, settings.stock_frequency_base_mhz);
            continue;
        }
        std::optional<ApiCommandResult> result;
        // Kept apart from the clock's reply, as the two commands can end differently. If the
        // second throws, the first is filled and this one is empty, so both are read only after
        // the check of `sent`.
        std::optional<ApiCommandResult> mode_result;
        const bool sent = run_clock_step(
            [&] {
                const std::shared_ptr<MinerClient> client = job.client_factory(settings);
                client->check_base_frequency(settings.stock_frequency_base_mhz);
                send_startup_fan(*client, target);
                result = client->set_base_frequency(settings.stock_frequency_base_mhz);
                // The stock work mode goes out whatever became of the clock.
                mode_result = client->set_work_mode(2);
            },
            [&](const char* error) {
                logger.error(Category{CATEGORY_ERROR}, "stock frequency restore failed on %s: %s", target.label,
                             std::string(error));
            });
        if (!sent) continue;
        if (result->success)
            logger.info(Category{CATEGORY_COMMAND}, "restored %s stock base frequency %s MHz", target.label,
                        settings.stock_frequency_base_mhz);
        else
            logger.error(Category{CATEGORY_ERROR}, "stock frequency restore failed on %s: %s", target.label,
                         result->message);
        // Judged independently of the clock: one target can log a restored clock and still get
        // this warning.
        if (!mode_result->success)
            logger.warning(Category{CATEGORY_WARNING}, "stock work mode restore warning on %s: %s", target.label,
                           mode_result->message);
    }
}

void spawn_restore_auto_fan(MinerWorkerJob job, NotifierMaker make_notifier) {
    // The closure takes the job and the maker over by move, since the parameters end with this
    // function while the worker still needs them.
    spawn_background(RESTORE_AUTO_FAN_WORKER, [job = std::move(job), make_notifier = std::move(make_notifier)] {
        run_restore_auto_fan(job, make_notifier);
    });
}

void spawn_apply_frequency(MinerWorkerJob job) {
    spawn_background(APPLY_FREQUENCY_WORKER, [job = std::move(job)] { run_apply_frequency(job); });
}

void spawn_restore_stock_frequency(MinerWorkerJob job) {
    spawn_background(RESTORE_STOCK_FREQUENCY_WORKER, [job = std::move(job)] { run_restore_stock_frequency(job); });
}

}  // namespace quillmont::desktop
