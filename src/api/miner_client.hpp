#pragma once
// The one operation set of every miner client: the stock TCP client, the REST client and
// the backend-selecting client implement it, and the control service, the window's
// workers and the tests program against it. Operations block on the calling thread until
// the exchange has ended; a client belongs to the thread that uses it.
//
// Failures: an unreachable miner or an unusable reply throws a VuzizoApiError kind (no
// retries); an argument out of range throws std::invalid_argument before anything is
// sent; a write the firmware cannot perform returns a failed ApiCommandResult.
//
// Stops: a client bound to a stop signal gives up the exchange in flight when it is raised
// and begins none afterwards, both with ExchangeStopped (common/stop_signal.hpp), which is
// no VuzizoApiError: the miner did nothing wrong.
//
// Default arguments live here only: implementations override without defaults, so a call
// through any client gets the same defaults.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/reply_records.hpp"
#include "foundation/stock_firmware_defaults.hpp"

namespace quillmont {

class StopSignal;
struct MinerStats;
struct MinerSummary;

// The status LED's state as one write: effect 0..4, brightness and colour temperature
// 0..100, the colour as red, green, blue 0..255. Written with designated initialisers.
struct LedCommand {
    int effect = 0;
    int brightness = 0;
    int color_temperature = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
};

// One pool slot as one write. The stock client has no use for protocol and
// sv2_authority_key; an empty protocol means the one of the address's scheme.
struct PoolSlotWrite {
    int pool_index = 0;
    std::string pool_url;
    std::string worker;
    std::string worker_password;
    std::string admin_username = DEFAULT_POOL_ADMIN_USERNAME;
    std::string admin_password = DEFAULT_POOL_ADMIN_PASSWORD;
    int quota = 1;
    std::string protocol;
    std::string sv2_authority_key;
};

// What a client has found out about its miner's backend, for another client of the same
// miner to take instead of asking the miner again: the backend's name (a MinerBackend name,
// "ulvo-rest" or "vuzizo-tcp") and the capabilities it routes writes by, once read.
struct DetectedBackend {
    std::string name;
    std::optional<MinerCapabilities> capabilities;

    bool operator==(const DetectedBackend&) const = default;
};

class MinerClient {
public:
    MinerClient() = default;
    virtual ~MinerClient() = default;
    MinerClient(const MinerClient&) = delete;
    MinerClient& operator=(const MinerClient&) = delete;

    // Binds the client's exchanges to `stop` (see above); call before its first operation
    // or from the thread that uses it. A client with nothing to wake keeps the default,
    // which ignores it.
    virtual void set_stop_signal(std::shared_ptr<const StopSignal> /*stop*/) {}

    // The backend this client has chosen for its miner; empty while undecided and for a
    // client that speaks one backend only. Call from the thread that uses the client.
    virtual std::optional<DetectedBackend> detected_backend() const { return std::nullopt; }
    // Takes the backend another client of the same miner has detected, so that this one
    // sends no probe of its own; call before the first operation. A client that has decided
    // already, or that knows no such backend, keeps its own way.
    virtual void adopt_backend(const DetectedBackend& /*backend*/) {}
    // Lets go of the backend chosen so far and of what was learnt with it: the next
    // operation looks for the miner's backend as the first one did, and an operation that
    // reaches no miner decides nothing. For a miner whose firmware may have changed; a
    // client that speaks one backend only ignores it.
    virtual void detect_backend_again() {}

    // Reads.
    // include_summary merges the session counters in, include_chip_stats adds the per-chip
    // rows; a client whose one reading already carries both may ignore them.
    virtual MinerStats query_stats(bool include_summary = false, bool include_chip_stats = false) = 0;
    virtual MinerSummary query_summary() = 0;
    // The firmware's combined summary read where it has one, else query_summary().
    virtual MinerSummary query_mining_summary() = 0;
    virtual std::vector<PoolInfo> query_pools() = 0;
    virtual std::string query_version() = 0;
    virtual MinerIdentity query_identity() = 0;
    virtual std::string query_command_help() = 0;
    virtual MinerCapabilities query_capabilities() = 0;
    virtual std::vector<ChipTelemetry> query_chip_stats(int module = 0) = 0;

    // Control writes.
    virtual ApiCommandResult set_fan_speed(int percent) = 0;
    virtual ApiCommandResult restore_auto_fan() = 0;
    virtual ApiCommandResult set_work_mode(int mode) = 0;
    // Four clock slots in MHz, for the whole board or for one module/miner/asic target.
    virtual ApiCommandResult set_frequency_profile(const std::vector<int>& frequencies_mhz, int module = 0,
                                                   int miner = 0, int asic = 0) = 0;
    virtual ApiCommandResult set_base_frequency(int base_mhz) = 0;
    // Whether set_base_frequency(base_mhz) would be refused before anything is sent: throws
    // the std::invalid_argument that write would throw, and sends no write itself (it may
    // read the miner's limits). A sequence that ends in the clock asks first, so that a
    // clock the client refuses sends nothing of it. A client without such limits takes
    // every value.
    virtual void check_base_frequency(int /*base_mhz*/) {}
    // Chips count from 1.
    virtual ApiCommandResult set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz,
                                                        int module = 0, int miner = 0) = 0;
    virtual ApiCommandResult set_chip_base_frequency(int chip_index, int base_mhz, int module = 0, int miner = 0) = 0;
    virtual ApiCommandResult set_led(const LedCommand& led) = 0;
    // The positional form of older callers; new code writes a LedCommand.
    ApiCommandResult set_led(int effect, int brightness, int color_temperature, int red, int green, int blue) {
        return set_led(LedCommand{.effect = effect,
                                  .brightness = brightness,
                                  .color_temperature = color_temperature,
                                  .red = red,
                                  .green = green,
                                  .blue = blue});
    }
    virtual ApiCommandResult trigger_audio(int volume = 100) = 0;
    // One result per sound sent, with delay_seconds between two sounds.
    virtual std::vector<ApiCommandResult> trigger_audio_burst(int volume = 100, int count = 3,
                                                              double delay_seconds = 0.6) = 0;

    // Pool writes.
    virtual ApiCommandResult set_pool_slot(const PoolSlotWrite& write) = 0;
    // The positional form of older callers; new code writes a PoolSlotWrite.
    ApiCommandResult set_pool_slot(int pool_index, const std::string& pool_url, const std::string& worker,
                                   const std::string& worker_password,
                                   const std::string& admin_username = DEFAULT_POOL_ADMIN_USERNAME,
                                   const std::string& admin_password = DEFAULT_POOL_ADMIN_PASSWORD, int quota = 1,
                                   const std::string& protocol = "", const std::string& sv2_authority_key = "") {
        return set_pool_slot(PoolSlotWrite{.pool_index = pool_index,
                                           .pool_url = pool_url,
                                           .worker = worker,
                                           .worker_password = worker_password,
                                           .admin_username = admin_username,
                                           .admin_password = admin_password,
                                           .quota = quota,
                                           .protocol = protocol,
                                           .sv2_authority_key = sv2_authority_key});
    }
    virtual ApiCommandResult set_pool_legacy_single(
        const std::string& pool_url, const std::string& worker, const std::string& worker_password,
        const std::string& admin_username = DEFAULT_LEGACY_POOL_ADMIN_USERNAME,
        const std::string& admin_password = DEFAULT_LEGACY_POOL_ADMIN_PASSWORD) = 0;
    // 0 failover, 1 quota multipool.
    virtual ApiCommandResult set_pool_mode(int mode) = 0;
    virtual ApiCommandResult set_core_voltage(int millivolts) = 0;
    virtual ApiCommandResult set_hashrate_priority(bool enabled) = 0;
};

}  // namespace quillmont
