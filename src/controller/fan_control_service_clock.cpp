// The clock stages of the poll and the clock commands of FanControlService: each hands the
// settings in force and the client to its clock part and takes over what the part changed.

#include "controller/fan_control_service.hpp"

#include "api/records.hpp"
#include "foundation/settings.hpp"

namespace quillmont {

void FanControlService::_apply_frequency_override(bool force, std::optional<int> base_mhz) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    take_clock_outcome(frequency_override_.apply(*settings, *client_, force, base_mhz), *settings);
}

void FanControlService::_restore_stock_frequency() {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    take_clock_outcome(frequency_override_.restore_stock(*settings, *client_), *settings);
}

void FanControlService::_apply_power_guard(const MinerStats& stats) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    take_clock_outcome(power_guard_.apply(stats, *settings, *client_), *settings);
}

void FanControlService::_apply_chip_clock_balance(const MinerStats& stats) {
    const std::shared_ptr<const AppSettings> settings = this->settings();
    take_clock_outcome(chip_balancer_.apply(stats, *settings, *client_), *settings);
}

void FanControlService::take_clock_outcome(const ClockActionOutcome& outcome, const AppSettings& settings) {
    if (outcome.last_fan_command) last_fan_command_ = *outcome.last_fan_command;
    if (outcome.last_requested_fan) {
        FanRequestMemory& requests = fan_path_.requests();
        requests.last_requested_fan = outcome.last_requested_fan;
        requests.last_fan_commanded_at = outcome.last_fan_commanded_at;
    }
    if (outcome.warmup_opened_at) connection_.open_warmup(*outcome.warmup_opened_at, settings.startup_guard_minutes);
}

}  // namespace quillmont
