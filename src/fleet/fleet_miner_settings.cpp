#include "fleet/fleet_miner_settings.hpp"

#include "common/json_file.hpp"

namespace quillmont {

namespace {
constexpr const char* PER_MINER_CLOCK_MODE = "Per Miner";
}  // namespace

AppSettings settings_for_fleet_miner(const AppSettings& settings, const FleetMinerConfig& profile) {
    Json values = settings.model_dump();
    values["miner_ip"] = profile.ip;
    values["port"] = profile.port;
    if (settings.fleet_clock_mode == PER_MINER_CLOCK_MODE) {
        values["frequency_base_mhz"] = profile.frequency_base_mhz;
        values["stock_frequency_base_mhz"] = profile.stock_frequency_base_mhz;
    }
    AppSettings copy = AppSettings::model_validate(values);
    // The serialised form leaves the password out; the fleet has one admin login, so each
    // miner's writes carry the same pair a single miner's would.
    copy.miner_admin_password = settings.miner_admin_password;
    return copy;
}

}  // namespace quillmont
