/*
 * Forwards miner calls to a wrapped client by one of two roads: writes go through writer(), which
 * tests the stop signal first, while reads, backend detection and the base-frequency check go
 * straight to the client. Wrapper and client are given the same signal, at construction and on
 * each rebinding, so a stop raised after the test is left to the client. The factory at the end
 * puts this wrapper around the clients another factory builds.
 */
#include "controller/stop_guarded_client.hpp"

#include <stdexcept>
#include <utility>

#include "api/records.hpp"
#include "common/stop_signal.hpp"

namespace quillmont {

StopGuardedClient::StopGuardedClient(std::shared_ptr<MinerClient> inner, std::shared_ptr<const StopSignal> stop)
    : inner_(std::move(inner)), stop_(std::move(stop)) {
    // The members are tested, as the parameters have been moved from by now. Past this point
    // neither pointer becomes null, so the forwarding calls test neither.
    if (!inner_ || !stop_) throw std::invalid_argument("a stop-guarded client needs a client and a stop signal");
    inner_->set_stop_signal(stop_);
}

void StopGuardedClient::set_stop_signal(std::shared_ptr<const StopSignal> stop) {
    // A null signal leaves the present binding in place, since writer() dereferences stop_ without
    // a test. The pointer is copied into stop_ before it is moved on, so both sides end up with
    // the same signal.
    if (!stop) return;
    stop_ = stop;
    inner_->set_stop_signal(std::move(stop));
}

std::optional<DetectedBackend> StopGuardedClient::detected_backend() const { return inner_->detected_backend(); }

void StopGuardedClient::adopt_backend(const DetectedBackend& backend) { inner_->adopt_backend(backend); }

void StopGuardedClient::detect_backend_again() { inner_->detect_backend_again(); }

// Each write asks here anew for the client; a new write method must do the same, or this wrapper
// would let it through after a stop. The reference is meant for that one call: keeping it would
// skip the test for later writes.
MinerClient& StopGuardedClient::writer() const {
    stop_->throw_if_raised();
    return *inner_;
}

MinerStats StopGuardedClient::query_stats(bool include_summary, bool include_chip_stats) {
    return inner_->query_stats(include_summary, include_chip_stats);
}
MinerSummary StopGuardedClient::query_summary() { return inner_->query_summary(); }
MinerSummary StopGuardedClient::query_mining_summary() { return inner_->query_mining_summary(); }
std::vector<PoolInfo> StopGuardedClient::query_pools() { return inner_->query_pools(); }
std::string StopGuardedClient::query_version() { return inner_->query_version(); }
MinerIdentity StopGuardedClient::query_identity() { return inner_->query_identity(); }
std::string StopGuardedClient::query_command_help() { return inner_->query_command_help(); }
MinerCapabilities StopGuardedClient::query_capabilities() { return inner_->query_capabilities(); }
std::vector<ChipTelemetry> StopGuardedClient::query_chip_stats(int module) { return inner_->query_chip_stats(module); }

ApiCommandResult StopGuardedClient::set_fan_speed(int percent) { return writer().set_fan_speed(percent); }
ApiCommandResult StopGuardedClient::restore_auto_fan() { return writer().restore_auto_fan(); }
ApiCommandResult StopGuardedClient::set_work_mode(int mode) { return writer().set_work_mode(mode); }
ApiCommandResult StopGuardedClient::set_frequency_profile(const std::vector<int>& frequencies_mhz, int module,
                                                          int miner, int asic) {
    return writer().set_frequency_profile(frequencies_mhz, module, miner, asic);
}
ApiCommandResult StopGuardedClient::set_base_frequency(int base_mhz) { return writer().set_base_frequency(base_mhz); }
// Goes by inner_, unlike the setters around it, so a raised stop does not make the wrapper itself
// throw here.
void StopGuardedClient::check_base_frequency(int base_mhz) { inner_->check_base_frequency(base_mhz); }
ApiCommandResult StopGuardedClient::set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz,
                                                               int module, int miner) {
    return writer().set_chip_frequency_profile(chip_index, frequencies_mhz, module, miner);
}
ApiCommandResult StopGuardedClient::set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) {
    return writer().set_chip_base_frequency(chip_index, base_mhz, module, miner);
}
ApiCommandResult StopGuardedClient::set_led(const LedCommand& led) { return writer().set_led(led); }
ApiCommandResult StopGuardedClient::trigger_audio(int volume) { return writer().trigger_audio(volume); }
// The stop is tested once, before the burst; after that only the wrapped client can notice it.
std::vector<ApiCommandResult> StopGuardedClient::trigger_audio_burst(int volume, int count, double delay_seconds) {
    return writer().trigger_audio_burst(volume, count, delay_seconds);
}
ApiCommandResult StopGuardedClient::set_pool_slot(const PoolSlotWrite& write) { return writer().set_pool_slot(write); }
ApiCommandResult StopGuardedClient::set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                                           const std::string& worker_password,
                                                           const std::string& admin_username,
                                                           const std::string& admin_password) {
    return writer().set_pool_legacy_single(pool_url, worker, worker_password, admin_username, admin_password);
}
ApiCommandResult StopGuardedClient::set_pool_mode(int mode) { return writer().set_pool_mode(mode); }
ApiCommandResult StopGuardedClient::set_core_voltage(int millivolts) { return writer().set_core_voltage(millivolts); }
ApiCommandResult StopGuardedClient::set_hashrate_priority(bool enabled) {
    return writer().set_hashrate_priority(enabled);
}

MinerClientFactory stop_guarded_factory(MinerClientFactory factory, std::shared_ptr<const StopSignal> stop) {
    if (!factory || !stop) throw std::invalid_argument("a stop-guarded factory needs a factory and a stop signal");
    // The closure owns both values. Each call copies the signal pointer, so one raised stop
    // reaches every client built here.
    return [factory = std::move(factory),
            stop = std::move(stop)](const AppSettings& settings) -> std::shared_ptr<MinerClient> {
        std::shared_ptr<MinerClient> client = factory(settings);
        // Null is handed on as the factory's own answer; wrapping it would make the constructor
        // throw std::invalid_argument instead.
        if (!client) return nullptr;
        return std::make_shared<StopGuardedClient>(std::move(client), stop);
    };
}

}  // namespace quillmont
