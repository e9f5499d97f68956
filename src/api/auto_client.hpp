#pragma once
// The miner client the rest of the system builds ("Auto-detect richer REST firmware, then
// fall back to stock Vuzizo TCP."): it holds one client of each backend of
// api/miner_backends.hpp (one REST client and one stock client), probes the
// REST firmware once on its first operation, sends every read to the backend found and every
// write to the backend that can carry it. One selector belongs to one thread; it has no lock
// and logs nothing.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/miner_client.hpp"
#include "api/records.hpp"
#include "foundation/stock_firmware_defaults.hpp"

namespace quillmont {

class UlvoApiClient;
class VuzizoApiClient;

class AutoMinerApiClient final : public MinerClient {
public:
    static constexpr int STOCK_TCP_PORT = STOCK_API_PORT;
    static constexpr int REST_PORT_FOR_STOCK_TCP_PORT = 80;
    static constexpr double REST_TIMEOUT_MIN = 0.5;
    static constexpr double REST_TIMEOUT_MAX = 1.5;

    // Contacts nothing and never fails: a host the REST client cannot use (an address with
    // an unreadable port) leaves the selector without one, so the stock client answers.
    explicit AutoMinerApiClient(std::string host, int port = STOCK_TCP_PORT, double timeout = 8.0,
                                std::string admin_username = "", std::string admin_password = "");
    // Takes clients built by the caller; a null REST client means stock only. The stock
    // client is required (std::invalid_argument without one).
    AutoMinerApiClient(std::unique_ptr<UlvoApiClient> ulvo_client, std::unique_ptr<VuzizoApiClient> tcp_client);
    ~AutoMinerApiClient() override;

    // Both clients, whichever the probe chooses.
    void set_stop_signal(std::shared_ptr<const StopSignal> stop) override;
    // The decided backend with the capabilities kept for write routing; empty until decided.
    std::optional<DetectedBackend> detected_backend() const override;
    // An undecided selector takes the backend as decided, without a probe, and the
    // capabilities with it; a name it does not know (or REST without a REST client) leaves
    // it to probe as usual.
    void adopt_backend(const DetectedBackend& backend) override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    double timeout() const { return timeout_; }
    // "auto" until the first operation, then the chosen backend's name ("ulvo-rest" or
    // "vuzizo-tcp"); never probes.
    std::string mode() const;
    UlvoApiClient* ulvo_client() const { return ulvo_client_.get(); }
    VuzizoApiClient& tcp_client() const { return *tcp_client_; }
    // The capabilities kept for write routing (absent until read).
    const std::optional<MinerCapabilities>& active_capabilities() const { return active_capabilities_; }

    MinerStats query_stats(bool include_summary, bool include_chip_stats) override;
    MinerSummary query_summary() override;
    MinerSummary query_mining_summary() override;
    std::vector<PoolInfo> query_pools() override;
    std::string query_version() override;
    MinerIdentity query_identity() override;
    std::string query_command_help() override;
    // Also replaces the capabilities kept for write routing.
    MinerCapabilities query_capabilities() override;
    std::vector<ChipTelemetry> query_chip_stats(int module) override;

    ApiCommandResult set_fan_speed(int percent) override;
    ApiCommandResult restore_auto_fan() override;
    ApiCommandResult set_work_mode(int mode) override;
    ApiCommandResult set_frequency_profile(const std::vector<int>& frequencies_mhz, int module, int miner,
                                           int asic) override;
    ApiCommandResult set_base_frequency(int base_mhz) override;
    ApiCommandResult set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz, int module,
                                                int miner) override;
    ApiCommandResult set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) override;
    using MinerClient::set_led;
    ApiCommandResult set_led(const LedCommand& led) override;
    ApiCommandResult trigger_audio(int volume) override;
    std::vector<ApiCommandResult> trigger_audio_burst(int volume, int count, double delay_seconds) override;
    // REST when the firmware takes REST writes and credentials are at hand (the selector's,
    // or an explicit pair that is not a factory default); otherwise the stock client, which
    // cannot carry V1 TLS or V2 pools.
    using MinerClient::set_pool_slot;
    ApiCommandResult set_pool_slot(const PoolSlotWrite& write) override;
    ApiCommandResult set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                            const std::string& worker_password, const std::string& admin_username,
                                            const std::string& admin_password) override;
    ApiCommandResult set_pool_mode(int mode) override;
    ApiCommandResult set_core_voltage(int millivolts) override;
    ApiCommandResult set_hashrate_priority(bool enabled) override;

    // Routing, public for tests.
    MinerClient& _client();
    MinerClient& _command_client();
    bool _rest_writes_supported();
    // "Return true when REST writes have configured or explicit credentials."
    bool _has_rest_write_auth(const std::string& admin_username, const std::string& admin_password);
    bool _rest_write_auth_available(const MinerCapabilities& capabilities) const;
    static bool _rest_write_requires_auth(const MinerCapabilities& capabilities);

private:
    // The kept capabilities, else a fresh REST read kept from now on; absent when that
    // read fails (nothing kept, the next write tries again).
    std::optional<MinerCapabilities> _routing_capabilities();
    bool _rest_active() const;
    // Whether a pool write goes to the REST client itself: the probe chose it, its
    // firmware takes writes and credentials for them are at hand.
    bool _pool_write_over_rest(const std::string& admin_username, const std::string& admin_password);

    std::string host_;
    int port_;
    double timeout_;
    std::unique_ptr<UlvoApiClient> ulvo_client_;  // null when the host is unusable for REST
    std::unique_ptr<VuzizoApiClient> tcp_client_;
    MinerClient* active_ = nullptr;  // one of the two clients once decided; never changes then
    std::optional<MinerCapabilities> active_capabilities_;
};

}  // namespace quillmont
