#include "desktop/settings_form/api_scan.hpp"

#include <memory>
#include <string>
#include <utility>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "controller/fan_control_service.hpp"
#include "desktop/dashboard/readouts.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "foundation/logger.hpp"

namespace quillmont::desktop {

namespace {

void scan_one(const MinerWorkerJob& job, const ControlTarget& target, const IdentityApplier& apply_identity) {
    const std::shared_ptr<MinerClient> client = job.client_factory(*target.settings);
    Logger& logger = get_logger();
    const std::string& label = target.label;
    try {
        const MinerIdentity identity = client->query_identity();
        // In fleet mode the device tile and the titles belong to the primary miner's
        // service, so a scan of many miners leaves them alone.
        if (!target.settings->fleet_enabled && job.dispatcher && apply_identity)
            job.dispatcher->post([apply_identity, payload = identity_payload(identity)] { apply_identity(payload); });
        logger.info(Category{CATEGORY_NORMAL}, "API scan %s version: %s", label,
                    compact_api_text(identity.raw_response));
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "API scan version failed on %s: %s", label,
                       std::string(error.what()));
    }
    try {
        const std::string help = client->query_command_help();
        logger.info(Category{CATEGORY_COMMAND}, "API scan help command completed on %s", label);
        logger.debug(Category{CATEGORY_DEBUG}, "API scan %s ascset help: %s", label,
                     compact_api_text(help, SCAN_HELP_TEXT_LIMIT));
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "API scan help failed on %s: %s", label, std::string(error.what()));
        return;
    }
    try {
        const MinerCapabilities capabilities = client->query_capabilities();
        logger.info(Category{CATEGORY_NORMAL}, "API scan %s capabilities: %s", label, capabilities.summary());
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "API scan capabilities failed on %s: %s", label,
                       std::string(error.what()));
    }
}

}  // namespace

void run_api_scan(const MinerWorkerJob& job, const IdentityApplier& apply_identity) {
    // The scan only reads, so dry run does not hold it back.
    for (const ControlTarget& target : job.targets) scan_one(job, target, apply_identity);
}

void spawn_api_scan(MinerWorkerJob job, IdentityApplier apply_identity) {
    spawn_background(API_SCAN_WORKER, [job = std::move(job), apply_identity = std::move(apply_identity)] {
        run_api_scan(job, apply_identity);
    });
}

}  // namespace quillmont::desktop
