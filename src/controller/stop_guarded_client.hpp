#pragma once
// The miner client a control service and its effect workers use: it wraps the client the
// factory builds and binds it to the service's stop signal, so that once the service is
// asked to stop no write leaves it, whichever client stands behind: every write then throws
// ExchangeStopped before it reaches the client, and the client itself ends the exchange in
// flight. Reads pass through; a bound client refuses them itself.
//
// Threads: as the wrapped client (one thread uses it); the stop is raised from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/miner_client.hpp"
#include "controller/miner_client_factory.hpp"

namespace quillmont {

class StopSignal;

class StopGuardedClient final : public MinerClient {
public:
    // Binds `inner` to `stop`; neither may be null (std::invalid_argument).
    StopGuardedClient(std::shared_ptr<MinerClient> inner, std::shared_ptr<const StopSignal> stop);

    MinerClient& inner() const { return *inner_; }

    void set_stop_signal(std::shared_ptr<const StopSignal> stop) override;
    std::optional<DetectedBackend> detected_backend() const override;
    void adopt_backend(const DetectedBackend& backend) override;
    void detect_backend_again() override;

    MinerStats query_stats(bool include_summary, bool include_chip_stats) override;
    MinerSummary query_summary() override;
    MinerSummary query_mining_summary() override;
    std::vector<PoolInfo> query_pools() override;
    std::string query_version() override;
    MinerIdentity query_identity() override;
    std::string query_command_help() override;
    MinerCapabilities query_capabilities() override;
    std::vector<ChipTelemetry> query_chip_stats(int module) override;

    ApiCommandResult set_fan_speed(int percent) override;
    ApiCommandResult restore_auto_fan() override;
    ApiCommandResult set_work_mode(int mode) override;
    ApiCommandResult set_frequency_profile(const std::vector<int>& frequencies_mhz, int module, int miner,
                                           int asic) override;
    ApiCommandResult set_base_frequency(int base_mhz) override;
    void check_base_frequency(int base_mhz) override;
    ApiCommandResult set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz, int module,
                                                int miner) override;
    ApiCommandResult set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) override;
    using MinerClient::set_led;
    ApiCommandResult set_led(const LedCommand& led) override;
    ApiCommandResult trigger_audio(int volume) override;
    std::vector<ApiCommandResult> trigger_audio_burst(int volume, int count, double delay_seconds) override;
    using MinerClient::set_pool_slot;
    ApiCommandResult set_pool_slot(const PoolSlotWrite& write) override;
    ApiCommandResult set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                            const std::string& worker_password, const std::string& admin_username,
                                            const std::string& admin_password) override;
    ApiCommandResult set_pool_mode(int mode) override;
    ApiCommandResult set_core_voltage(int millivolts) override;
    ApiCommandResult set_hashrate_priority(bool enabled) override;

private:
    // The wrapped client, for a write: ExchangeStopped once the stop is raised.
    MinerClient& writer() const;

    const std::shared_ptr<MinerClient> inner_;
    std::shared_ptr<const StopSignal> stop_;
};

// `factory`'s clients, each wrapped and bound to `stop`. The result is as safe to call from
// several threads as `factory`.
MinerClientFactory stop_guarded_factory(MinerClientFactory factory, std::shared_ptr<const StopSignal> stop);

}  // namespace quillmont
