#pragma once
// The miner client the rest of the system builds ("Auto-detect richer REST firmware, then
// fall back to stock Vuzizo TCP."): it holds one client of each backend of
// api/miner_backends.hpp (one REST client and one stock client) and decides on the backend
// the first time a miner answers. Each operation until then probes the REST firmware; when
// nothing answers there it asks the stock API, whose answer (of any kind) decides for it,
// and when nothing answers there either the next operation probes again. A probe whose
// reply begins and does not end (it stalls, trickles past the exchange's limit or is cut
// off) decides nothing either: that operation fails with VuzizoIncompleteReply, sends no
// stock text, and the next one probes again. Once decided, the
// backend stays until the caller asks for it to be found again (detect_backend_again, for a
// miner whose firmware changed): every read goes to it, and so does every write, a REST
// miner being written over REST only. One selector belongs to one thread; it has no lock
// and logs nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/miner_client.hpp"
#include "api/reply_records.hpp"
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
    // Undecided again, with the capabilities kept for write routing dropped: the next
    // operation probes as the first one did.
    void detect_backend_again() override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    double timeout() const { return timeout_; }
    // "auto" until a miner has answered, then the chosen backend's name ("ulvo-rest" or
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

    // Writes. To a REST miner whose firmware declares no REST writes they throw
    // RestWritesUnsupported, and RestCredentialsRequired when it asks for credentials the
    // selector does not hold, both before anything is sent (api/errors.hpp); a capability
    // read that fails fails the write with its error.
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
    // A REST miner: over REST, with the selector's credentials or an explicit pair that is
    // not a factory default (RestCredentialsRequired without either, when the firmware asks
    // for them). A stock miner: the stock client, which cannot carry V1 TLS or V2 pools.
    using MinerClient::set_pool_slot;
    ApiCommandResult set_pool_slot(const PoolSlotWrite& write) override;
    ApiCommandResult set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                            const std::string& worker_password, const std::string& admin_username,
                                            const std::string& admin_password) override;
    ApiCommandResult set_pool_mode(int mode) override;
    ApiCommandResult set_core_voltage(int millivolts) override;
    ApiCommandResult set_hashrate_priority(bool enabled) override;

    // Routing, public for tests. _client: the decided backend, probing first when undecided
    // (the stock client, still undecided, when nothing answered the probe). _command_client:
    // the backend of a plain write, with the refusals of the writes above.
    MinerClient& _client();
    MinerClient& _command_client();
    bool _rest_writes_supported();
    // "Return true when REST writes have configured or explicit credentials."
    bool _has_rest_write_auth(const std::string& admin_username, const std::string& admin_password);
    bool _rest_write_auth_available(const MinerCapabilities& capabilities) const;
    static bool _rest_write_requires_auth(const MinerCapabilities& capabilities);

private:
    // While no miner has answered, an operation that the stock API answers (even with an
    // error or a refusal) decides for the stock backend.
    class StockAnswerWatch {
    public:
        explicit StockAnswerWatch(AutoMinerApiClient& selector);
        ~StockAnswerWatch();
        StockAnswerWatch(const StockAnswerWatch&) = delete;
        StockAnswerWatch& operator=(const StockAnswerWatch&) = delete;

    private:
        AutoMinerApiClient& selector_;
        std::uint64_t answered_before_;
    };

    // One operation on _client() or on _command_client(), under the watch.
    template <class Operation>
    decltype(auto) _on_backend(Operation&& operation);
    template <class Operation>
    decltype(auto) _on_command_backend(Operation&& operation);

    // The kept capabilities, else a fresh REST read kept from now on; absent when that
    // read fails (nothing kept, the next write tries again).
    std::optional<MinerCapabilities> _routing_capabilities();
    // The same for a write to the REST client, whose read error reaches the caller.
    const MinerCapabilities& _write_capabilities();
    bool _rest_active() const;
    // Throws the refusals of a pool write to the REST client: no REST writes, or no
    // credentials the firmware would take.
    void _require_rest_pool_write(const std::string& admin_username, const std::string& admin_password);

    std::string host_;
    int port_;
    double timeout_;
    std::unique_ptr<UlvoApiClient> ulvo_client_;  // null when the host is unusable for REST
    std::unique_ptr<VuzizoApiClient> tcp_client_;
    MinerClient* active_ = nullptr;  // one of the two clients once decided; null again on detect_backend_again
    std::optional<MinerCapabilities> active_capabilities_;
};

}  // namespace quillmont
