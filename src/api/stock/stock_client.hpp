#pragma once
// The client of the stock firmware's cgminer-compatible TCP API: one short TCP connection
// per command, the reply read until the miner ends it. Queries parse the replies into the
// shared records; writes check their arguments before anything is sent and report the
// miner's answer as an ApiCommandResult.
//
// One client may be shared by threads: its lock keeps one exchange on the wire at a time.
// Every operation blocks the calling thread for its exchanges, each on a non-blocking socket
// whose waits the client's stop signal can end from any thread. Nothing here
// logs; a command text never appears in an error message (the pool commands carry passwords).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/miner_client.hpp"
#include "api/reply_records.hpp"
#include "foundation/stock_firmware_defaults.hpp"

namespace quillmont {

class VuzizoApiClient final : public MinerClient {
public:
    // Pauses the calling thread between two beeps of a burst; tests hand in their own.
    using Sleeper = std::function<void(std::chrono::duration<double>)>;

    static constexpr int DEFAULT_PORT = STOCK_API_PORT;
    static constexpr double DEFAULT_TIMEOUT = 8.0;
    static constexpr std::size_t RECEIVE_CHUNK_BYTES = 8192;
    // Bounds of one exchange. Real replies are a few kilobytes and arrive well within a
    // second; a peer that keeps sending, or sends a byte now and then, must not hold the
    // lock (and the thread behind it) for ever.
    static constexpr std::size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;
    static constexpr int EXCHANGE_TIMEOUT_FACTOR = 4;

    // Stores the settings; checks nothing and contacts nobody. `timeout` in seconds bounds
    // the connect, the send and each single receive of an exchange.
    explicit VuzizoApiClient(std::string host, int port = DEFAULT_PORT, double timeout = DEFAULT_TIMEOUT,
                             Sleeper sleeper = {});
    ~VuzizoApiClient() override;

    // Waits for an exchange in progress, then binds the client to `stop`: once it is raised,
    // the exchange under way ends at once and none begins, both with ExchangeStopped.
    void set_stop_signal(std::shared_ptr<const StopSignal> stop) override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    double timeout() const { return timeout_; }

    // One exchange: connect, send the ASCII command as it is, read until a NUL or the peer's
    // close. Throws VuzizoConnectionError for every transport failure, a reply that is empty
    // once its NUL bytes are gone and the two bounds above (VuzizoUnreachableError when
    // nothing of a reply arrived: no name, a refused or reset connection, a time-out before
    // the first byte; VuzizoIncompleteReply "...: reply incomplete" for half a reply: a
    // receive of `timeout` silent after some bytes, bytes still coming at the bound on the
    // whole exchange, or a close without a NUL inside the reply, in a JSON document that
    // does not close or a bracket field that does not end, "...TAvg[7"); std::invalid_argument
    // (nothing sent) for a command that is not ASCII; ExchangeStopped once the stop signal
    // is raised.
    std::string send_raw(const std::string& command);

    // How many exchanges so far met a miner that answered (any bytes, or a close), whatever
    // became of the reply: the backend selector learns from it that a stock miner is there.
    std::uint64_t answered_exchanges() const { return answered_exchanges_.load(std::memory_order_relaxed); }

    // Reads (defaults of every argument: see MinerClient). query_identity, query_summary
    // and query_pools throw VuzizoMalformedResponse "miner refused '<command>': <message>"
    // when the miner refuses their command (cgminer's "No pools" is an empty list);
    // query_mining_summary throws only when its fallback "summary" is refused too.
    // query_identity also throws VuzizoMalformedResponse for a reply without any of the
    // identity's fields.
    MinerStats query_stats(bool include_summary, bool include_chip_stats) override;
    MinerSummary query_summary() override;
    MinerSummary query_mining_summary() override;
    std::vector<PoolInfo> query_pools() override;
    std::string query_version() override;
    MinerIdentity query_identity() override;
    std::string query_command_help() override;
    // Never throws a miner error: what cannot be read leaves the conservative defaults.
    MinerCapabilities query_capabilities() override;
    std::vector<ChipTelemetry> query_chip_stats(int module) override;

    // Writes. Each checks its arguments (std::invalid_argument, nothing sent), then makes
    // one exchange; a refusal by the miner is a result with success false.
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
    // Sleeps between two beeps (through the sleeper) without holding the lock.
    std::vector<ApiCommandResult> trigger_audio_burst(int volume, int count, double delay_seconds) override;
    // The quota is checked but not sent (the stock command has none); protocol and
    // sv2_authority_key have no stock counterpart and are ignored.
    using MinerClient::set_pool_slot;
    ApiCommandResult set_pool_slot(const PoolSlotWrite& write) override;
    ApiCommandResult set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                            const std::string& worker_password, const std::string& admin_username,
                                            const std::string& admin_password) override;
    // The stock firmware has none of these three: fixed failed results, nothing sent.
    ApiCommandResult set_pool_mode(int mode) override;
    ApiCommandResult set_core_voltage(int millivolts) override;
    ApiCommandResult set_hashrate_priority(bool enabled) override;

    // validate_pool_values (api/pool_values.hpp) under the client's name.
    static void _validate_pool_values(const std::vector<std::string>& values);

    // What the exchanges of a client share: its stop, the wake-up of their waits and the
    // event loop that resolves host names.
    struct Transport;

private:
    // send_raw, then the reply read as a command result; transport errors propagate.
    ApiCommandResult _send_command(const std::string& command);

    const std::string host_;
    const int port_;
    const double timeout_;
    const Sleeper sleeper_;
    std::mutex _lock;                             // held for the network part of each exchange
    const std::unique_ptr<Transport> transport_;  // used under _lock
    std::atomic<std::uint64_t> answered_exchanges_{0};
};

// A command text fit for a log line or a message: the password fields of the two pool
// commands become "***"; any other command comes back unchanged.
std::string masked_command_text(const std::string& command);

}  // namespace quillmont
