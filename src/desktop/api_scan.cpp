#include "desktop/api_scan.hpp"

#include <string>
#include <utility>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "common/text.hpp"
#include "controller/fan_control_service.hpp"
#include "desktop/readouts.hpp"
#include "logger.hpp"

namespace quillmont::desktop {

namespace {

void scan_one(const ControlTarget& target, MinerClient& client, const IdentityPayloadSink& on_identity) {
    Logger& logger = get_logger();
    const std::string& label = target.label;
    try {
        const MinerIdentity identity = client.query_identity();
        // In fleet mode the device tile and the titles belong to the primary miner's
        // service, so a scan of many miners leaves them alone.
        if (!target.settings->fleet_enabled && on_identity) on_identity(identity_payload(identity));
        logger.info(Category{CATEGORY_NORMAL}, "API scan %s version: %s", label, compact_api_text(identity.raw_response));
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "API scan version failed on %s: %s", label, std::string(error.what()));
    }
    try {
        const std::string help = client.query_command_help();
        logger.info(Category{CATEGORY_COMMAND}, "API scan help command completed on %s", label);
        logger.debug(Category{CATEGORY_DEBUG}, "API scan %s ascset help: %s", label,
                     compact_api_text(help, SCAN_HELP_TEXT_LIMIT));
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "API scan help failed on %s: %s", label, std::string(error.what()));
        return;
    }
    try {
        const MinerCapabilities capabilities = client.query_capabilities();
        // Model and firmware texts come from the miner: kept on one line.
        logger.info(Category{CATEGORY_NORMAL}, "API scan %s capabilities: %s", label,
                    escape_control_characters(capabilities.summary()));
    } catch (const VuzizoApiError& error) {
        logger.warning(Category{CATEGORY_WARNING}, "API scan capabilities failed on %s: %s", label,
                       std::string(error.what()));
    }
}

}  // namespace

void scan_api_targets(const std::vector<ControlTarget>& targets, const MinerClientFactory& make_client,
                      const IdentityPayloadSink& on_identity) {
    // The scan only reads, so dry run does not hold it back.
    for (const ControlTarget& target : targets) {
        const std::shared_ptr<MinerClient> client = make_client(*target.settings);
        scan_one(target, *client, on_identity);
    }
}

}  // namespace quillmont::desktop
