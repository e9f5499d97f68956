#pragma once
// The client of the Ulvo custom firmware's REST/JSON API: one HTTP session per client, the
// one request routine every request passes through (Basic authentication on writes and the
// authenticated pool read, time-out, status and JSON handling, the error family), the
// presence probe, the reads, the control writes and the pool writes. A client belongs to
// the thread that uses it; it starts no thread, takes no lock and logs nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/miner_client.hpp"
#include "api/reply_records.hpp"
#include "common/json.hpp"

namespace quillmont {

class HttpSession;

// Options of one request through UlvoApiClient::_request_json.
struct UlvoRequestOptions {
    std::optional<Json> json;    // the request body, sent as JSON
    std::string admin_username;  // per-call credentials; empty falls back to the client's
    std::string admin_password;
    bool authenticated_get = false;  // a GET that still carries the credentials
};

// The parts of a pool address as the firmware's pool rows hold them.
struct UlvoPoolAddress {
    std::string host;
    std::int64_t port = 3333;
    std::string protocol;  // "v1", "v1-tls" or "v2"
    bool operator==(const UlvoPoolAddress&) const = default;
};

class UlvoApiClient final : public MinerClient {
public:
    // Computes the base address at once; a full address whose port part is not a number
    // from 0 to 65535 fails with std::invalid_argument. A session handed in stays shared
    // with the caller; otherwise the client makes its own.
    explicit UlvoApiClient(std::string host, int port = 80, double timeout = 8.0,
                           std::shared_ptr<HttpSession> session = nullptr, std::string admin_username = "",
                           std::string admin_password = "");
    ~UlvoApiClient() override;

    // Every later request is bound to `stop` (HttpRequest::stop).
    void set_stop_signal(std::shared_ptr<const StopSignal> stop) override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    double timeout() const { return timeout_; }
    const std::string& base_url() const { return base_url_; }
    const std::string& admin_username() const { return admin_username_; }
    const std::string& admin_password() const { return admin_password_; }
    // True when both a user name and a password are configured.
    bool has_write_auth() const;

    // Reads the system information; any JSON object means the REST firmware is present.
    // Never false: a miner without it makes this raise a VuzizoApiError kind, a port where
    // nothing answers at all (refused, reset, silent) VuzizoUnreachableError, and a reply
    // that began and did not end (stalled, cut off by a close, or still arriving at the
    // exchange's limit) VuzizoIncompleteReply.
    bool probe();
    // An empty PATCH with the client's own credentials: write access without a change.
    ApiCommandResult test_write_auth();

    // Reads: each one fetches the system information afresh (command help and capabilities
    // also the ASIC object, whose failure they tolerate). The flags of query_stats do not
    // matter: the one reading carries everything the firmware reports.
    MinerStats query_stats(bool include_summary, bool include_chip_stats) override;
    MinerSummary query_summary() override;
    MinerSummary query_mining_summary() override;
    std::vector<PoolInfo> query_pools() override;
    std::string query_version() override;
    MinerIdentity query_identity() override;
    std::string query_command_help() override;
    MinerCapabilities query_capabilities() override;
    // Only module 0, the one board; any other is refused before a request.
    std::vector<ChipTelemetry> query_chip_stats(int module) override;

    // Control writes: one PATCH of "/api/system" each. Clock and voltage writes check the
    // firmware's ASIC limits first; refused arguments send nothing.
    ApiCommandResult set_fan_speed(int percent) override;
    ApiCommandResult restore_auto_fan() override;
    ApiCommandResult set_work_mode(int mode) override;  // not offered by this firmware
    ApiCommandResult set_frequency_profile(const std::vector<int>& frequencies_mhz, int module, int miner,
                                           int asic) override;
    ApiCommandResult set_base_frequency(int base_mhz) override;
    void check_base_frequency(int base_mhz) override;
    ApiCommandResult set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz, int module,
                                                int miner) override;
    ApiCommandResult set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) override;
    // The firmware's LED write has no effect member: effect "Off" is sent as brightness 0
    // (dark), every other effect as the colour at its brightness; the colour temperature is
    // not sent.
    using MinerClient::set_led;
    ApiCommandResult set_led(const LedCommand& led) override;
    ApiCommandResult trigger_audio(int volume) override;  // not offered by this firmware
    std::vector<ApiCommandResult> trigger_audio_burst(int volume, int count, double delay_seconds) override;
    ApiCommandResult set_core_voltage(int millivolts) override;
    ApiCommandResult set_hashrate_priority(bool enabled) override;

    // Pool writes: the current rows are read first and the whole new list is sent in one
    // PATCH. An empty or factory-default admin pair means the client's own credentials.
    using MinerClient::set_pool_slot;
    ApiCommandResult set_pool_slot(const PoolSlotWrite& write) override;
    ApiCommandResult set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                            const std::string& worker_password, const std::string& admin_username,
                                            const std::string& admin_password) override;
    ApiCommandResult set_pool_mode(int mode) override;

    // The last system-information and ASIC objects read (absent at start).
    const std::optional<Json>& last_info() const { return last_info_; }
    const std::optional<Json>& last_asic() const { return last_asic_; }

    // Lower layers, public for the backend selector and for tests.
    Json _get_info();
    Json _get_asic();
    Json _get_json(const std::string& path);
    ApiCommandResult _patch_system(const Json& payload, const std::string& admin_username = "",
                                   const std::string& admin_password = "");
    Json _request_json(const std::string& method, const std::string& path, const UlvoRequestOptions& options = {});
    static std::string _build_base_url(const std::string& host, int port);

    // Clock helpers: the mean of a four-slot profile (half to even), the limit check, the
    // board clock body, the unsafe-lab member and the one-chip write.
    static int _frequency_target(const std::vector<int>& frequencies_mhz);
    void _validate_frequency(int target);
    Json _frequency_patch_payload(int target) const;
    Json _unsafe_lab_payload(int target) const;
    ApiCommandResult _set_ulvo_chip_frequency(int asic, int target);

    // Pool helpers. `_pool_patch_rows` gives absent when another row in use would have to
    // be sent without its password (the firmware's status rows carry none).
    std::optional<Json> _pool_patch_rows(const PoolSlotWrite& write);
    static Json _normalize_pool_patch_row(const Json& pool);
    // Throws std::invalid_argument for a port part that is not a number from 0 to 65535.
    static UlvoPoolAddress _parse_pool_url(const std::string& pool_url);
    // "v1", "v1-tls" or "v2": protocol words first, else the address's scheme.
    static std::string _normalize_pool_protocol(const std::string& protocol, const std::string& pool_url);

    // The character sent as the password of a kept row that has none; never reaches the
    // miner for a row in use (such a write is refused instead).
    static constexpr const char* PLACEHOLDER_WORKER_PASSWORD = "x";

private:
    // The ASIC object for limit checks: the cached one when it has members, else a fresh
    // read; an unreadable one counts as empty.
    Json _limits_asic();
    // A fresh read of the ASIC object, absent when the firmware has none to give.
    std::optional<Json> _optional_asic();

    std::string host_;
    int port_;
    double timeout_;
    std::shared_ptr<HttpSession> session_;
    std::shared_ptr<const StopSignal> stop_;
    std::string base_url_;
    std::string admin_username_;
    std::string admin_password_;
    std::optional<Json> last_info_;
    std::optional<Json> last_asic_;
};

}  // namespace quillmont
