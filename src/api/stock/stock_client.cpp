#include "api/stock/stock_client.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <asio.hpp>

#include "api/errors.hpp"
#include "api/pool_values.hpp"
#include "api/reply_ends.hpp"
#include "api/stock/stock_parser.hpp"
#include "api/stock/stock_summary_parser.hpp"
#include "common/host_address.hpp"
#include "common/numbers.hpp"
#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "foundation/device_limits.hpp"
#include "platform/stream_socket.hpp"

namespace quillmont {

namespace {

// Socket waits are real time whatever clock a caller injects, so the exchange measures its
// bounds on the clock Asio's own timers use.
using SteadyClock = std::chrono::steady_clock;

// Seconds as a steady-clock duration, without the undefined conversions of NaN or huge
// values: anything not positive is no time at all, anything beyond a day is a day.
SteadyClock::duration to_duration(double seconds) {
    if (!(seconds > 0.0)) return SteadyClock::duration::zero();
    constexpr double MAX_SECONDS = 86400.0;
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::min(seconds, MAX_SECONDS)));
}

// "host:port", an IPv6 address in brackets so that its last group does not read as the port.
std::string endpoint_text(const std::string& host, int port) { return HostAddress(host).with_port(port); }

// `unanswered`: nothing of a reply had arrived, so no miner was reached at all.
[[noreturn]] void throw_communication_error(const std::string& host, int port, const std::string& reason,
                                            const std::error_code& cause, bool unanswered) {
    const std::string message = "could not communicate with " + endpoint_text(host, port) + ": " + reason;
    if (!cause) {
        if (unanswered) throw VuzizoUnreachableError(message);
        throw VuzizoConnectionError(message);
    }
    try {
        throw std::system_error(cause);
    } catch (...) {
        if (unanswered) std::throw_with_nested(VuzizoUnreachableError(message));
        std::throw_with_nested(VuzizoConnectionError(message));
    }
}

}  // namespace

// What the exchanges of one client share: the wake-up a stop raises in their socket waits,
// the event loop that resolves host names (one for the client's life, not one per exchange)
// and the stop that may end them. Used under the client's lock; only the stop's wake-up
// reaches it from another thread, through raise_wake_up.
struct VuzizoApiClient::Transport {
    bool stopped() const { return stop && stop->raised(); }

    asio::io_context io;
    std::shared_ptr<const StopSignal> stop;
    // Made for a stop, by the first exchange that watches it: a client that is never stopped
    // needs none, and a system that refuses one refuses that exchange, not the client. A stop
    // raised before it exists needs no wake-up: every wait checks the stop first.
    std::unique_ptr<platform::SocketWakeUp> wake_up;
    std::mutex wake_up_mutex;       // guards wake_up against the stop's wake-up
    StopSignal::Registration wake;  // ends before the loop and wake-up it reaches are gone

    void raise_wake_up() noexcept {
        io.stop();
        std::scoped_lock lock(wake_up_mutex);
        if (wake_up) wake_up->raise();
    }

    // The wake-up this client's socket waits watch: none without a stop.
    const platform::SocketWakeUp* watched_wake_up() {
        if (!stop) return nullptr;
        std::scoped_lock lock(wake_up_mutex);
        if (!wake_up) wake_up = std::make_unique<platform::SocketWakeUp>();
        return wake_up.get();
    }
};

namespace {

// A reply without its NUL that the miner's close broke off: a JSON reply that does not
// close, or a text reply whose last bracket field is never closed ("...TAvg[7"). A text
// reply whose fields all end is taken as whole: the text form has no other end to look for.
bool cut_short(std::string_view reply) {
    const std::size_t first = reply.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    if (reply[first] == '{' || reply[first] == '[') return json_cut_short(reply);
    const std::size_t open = reply.rfind('[');
    if (open == std::string_view::npos) return false;
    const std::size_t close = reply.rfind(']');
    return close == std::string_view::npos || close < open;
}

// One TCP exchange on a non-blocking socket, each step with its own time limit and woken by
// the client's stop. Not shared: one object per send_raw call. Host names are resolved on the
// client's event loop, which a stop wakes as well.
class Exchange {
public:
    Exchange(VuzizoApiClient::Transport& transport, std::string host, int port, double timeout)
        : transport_(transport),
          wake_up_(transport.watched_wake_up()),
          host_(std::move(host)),
          address_(HostAddress(host_).bare()),
          port_(port),
          step_limit_(to_duration(timeout)),
          deadline_(SteadyClock::now() + step_limit_ * VuzizoApiClient::EXCHANGE_TIMEOUT_FACTOR) {}

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void connect() {
        if (port_ < 0 || port_ > 65535) {
            fail("port out of range", std::make_error_code(std::errc::invalid_argument));
        }
        const auto port = static_cast<unsigned short>(port_);
        asio::error_code not_an_address;
        const asio::ip::address address = asio::ip::make_address(address_, not_an_address);
        std::error_code last = asio::error::not_found;
        if (!not_an_address) {
            // The host is an address: nothing to resolve. Where the system lets it, a
            // connection still being made is finished by the first send, which on a near
            // miner mostly finds it made already.
            if (!(last = connect_to(asio::ip::tcp::endpoint(address, port), step_end_from_now(),
                                    platform::StreamSocket::SEND_REPORTS_PENDING_CONNECT)))
                return;
        } else {
            // One step for every address, tried in turn: the error of the last one tells.
            const asio::ip::tcp::resolver::results_type endpoints = resolve(port);
            const SteadyClock::time_point step_end = step_end_from_now();
            for (const asio::ip::tcp::resolver::results_type::value_type& entry : endpoints)
                if (!(last = connect_to(entry.endpoint(), step_end, false))) return;
        }
        fail_connect(last);
    }

    void send(const std::string& command) {
        // The last moment a stop can still keep the command from the miner.
        if (transport_.stopped()) throw ExchangeStopped();
        SteadyClock::time_point step_end = step_end_from_now();
        for (std::string_view rest = command; !rest.empty();) {
            const platform::SocketTransfer sent = socket_.send(rest);
            if (connect_step_end_) {
                // Nothing goes out before the connection is made: this send tells how it went.
                if (sent.would_block) {
                    finish_connect();
                    step_end = step_end_from_now();
                    continue;
                }
                connect_step_end_.reset();
                if (sent.error) fail_connect(sent.error);
            }
            if (sent.error) fail(sent.error.message(), sent.error);
            if (sent.would_block) {
                if (!wait_until(platform::SocketReady::to_write, step_end)) fail_timed_out();
                continue;
            }
            rest.remove_prefix(sent.bytes);
        }
        if (connect_step_end_) finish_connect();  // nothing was sent
        if (transport_.stopped()) throw ExchangeStopped();
    }

    std::string receive() {
        std::string reply;
        // A chunk lands on the stack and the reply grows by what came: a reply of one chunk
        // is one allocation of its own size.
        std::array<char, VuzizoApiClient::RECEIVE_CHUNK_BYTES> chunk;
        for (;;) {
            if (!wait_until(platform::SocketReady::to_read, step_end_from_now())) {
                if (SteadyClock::now() >= deadline_) fail_overall_time();
                // A peer that falls silent after some bytes has not ended its reply: half a
                // reply may parse, but it is no reading.
                if (!reply.empty()) fail_incomplete();
                fail_timed_out();
            }
            const platform::SocketTransfer received = socket_.receive(chunk.data(), chunk.size());
            if (received.would_block) continue;
            if (received.error) fail(received.error.message(), received.error);
            if (received.bytes == 0) {
                // The miner's close ends a whole reply as its NUL does, but not one that stops
                // in the middle of a field.
                if (cut_short(reply)) fail_cut_off();
                return reply;
            }
            replied_ = true;
            reply.append(chunk.data(), received.bytes);
            if (reply.size() > VuzizoApiClient::MAX_REPLY_BYTES) {
                fail(fmt::format("reply larger than {} bytes", VuzizoApiClient::MAX_REPLY_BYTES), {});
            }
            if (std::memchr(chunk.data(), '\0', received.bytes) != nullptr) return reply;
        }
    }

private:
    // The end of a step begun now: one step's time, or less when the exchange's overall
    // deadline comes first.
    SteadyClock::time_point step_end_from_now() const { return std::min(SteadyClock::now() + step_limit_, deadline_); }

    // Waits for the socket until `step_end`. Returns false when time ran out. A stop raised
    // before or during the wait throws ExchangeStopped.
    bool wait_until(platform::SocketReady ready, SteadyClock::time_point step_end) {
        if (transport_.stopped()) throw ExchangeStopped();
        std::error_code error;
        const platform::SocketWait outcome =
            socket_.wait(ready, std::max(SteadyClock::duration::zero(), step_end - SteadyClock::now()), wake_up_,
                         error);
        if (transport_.stopped()) throw ExchangeStopped();
        if (outcome == platform::SocketWait::failed) fail(error.message(), error);
        return outcome != platform::SocketWait::timed_out;
    }

    // Waits for the connection begun by connect() until the end of its step.
    void finish_connect() {
        const SteadyClock::time_point step_end = *connect_step_end_;
        connect_step_end_.reset();
        if (!wait_until(platform::SocketReady::to_write, step_end)) fail_timed_out();
        if (const std::error_code error = socket_.connect_result()) fail_connect(error);
    }

    [[noreturn]] void fail_connect(const std::error_code& error) {
        socket_.close();
        fail(error.message(), error);
    }

    // Connects to one address within the step that ends at `step_end`: no error, or why not.
    // With `leave_to_send`, a connection still being made is left for send() to finish.
    std::error_code connect_to(const asio::ip::tcp::endpoint& endpoint, SteadyClock::time_point step_end,
                               bool leave_to_send) {
        bool in_progress = false;
        std::error_code error =
            socket_.begin_connect(endpoint.protocol().family(), endpoint.data(), endpoint.size(), in_progress);
        if (!error && in_progress) {
            if (leave_to_send) {
                connect_step_end_ = step_end;
                return {};
            }
            if (!wait_until(platform::SocketReady::to_write, step_end)) fail_timed_out();
            error = socket_.connect_result();
        }
        return error;
    }

    // The addresses a host name resolves to within one step.
    asio::ip::tcp::resolver::results_type resolve(unsigned short port) {
        asio::ip::tcp::resolver resolver(transport_.io);
        std::optional<asio::error_code> result;
        asio::ip::tcp::resolver::results_type endpoints;
        resolver.async_resolve(address_, std::to_string(port),
                               [&](const asio::error_code& resolve_ec, asio::ip::tcp::resolver::results_type found) {
                                   result = resolve_ec;
                                   endpoints = std::move(found);
                               });
        if (!run_resolve_step(result, resolver)) fail_timed_out();
        if (*result) fail(result->message(), *result);
        return endpoints;
    }

    // Runs the pending resolution for at most one step's time. Returns false when time ran
    // out; the resolution has then been cancelled. A stop raised before or during the step
    // cancels it and throws ExchangeStopped.
    bool run_resolve_step(std::optional<asio::error_code>& result, asio::ip::tcp::resolver& resolver) {
        asio::io_context& io = transport_.io;
        io.restart();
        // The stop's wake-up ends run_for at once; one raised before the restart is seen here.
        if (!transport_.stopped())
            io.run_for(std::max(SteadyClock::duration::zero(), step_end_from_now() - SteadyClock::now()));
        if (result && !transport_.stopped()) return true;
        resolver.cancel();
        // The handler refers to this frame: it must have run before the frame goes. A stop
        // raised meanwhile ends run() early, so run again until it has.
        while (!result) {
            io.restart();
            if (io.run() == 0 && !io.stopped()) break;
        }
        if (transport_.stopped()) throw ExchangeStopped();
        if (result && *result != asio::error::operation_aborted) return true;
        return false;
    }

    [[noreturn]] void fail_timed_out() {
        if (SteadyClock::now() >= deadline_) fail_overall_time();
        fail("timed out", std::make_error_code(std::errc::timed_out));
    }

    [[noreturn]] void fail_incomplete() {
        const double seconds = std::chrono::duration<double>(step_limit_).count();
        throw VuzizoIncompleteReply("could not communicate with " + endpoint_text(host_, port_) + ": timed out after " +
                                    format_general(seconds) + " s: reply incomplete");
    }

    [[noreturn]] void fail_cut_off() {
        throw VuzizoIncompleteReply("could not communicate with " + endpoint_text(host_, port_) +
                                    ": connection closed inside the reply: reply incomplete");
    }

    [[noreturn]] void fail_overall_time() {
        const double seconds =
            std::chrono::duration<double>(step_limit_).count() * VuzizoApiClient::EXCHANGE_TIMEOUT_FACTOR;
        const std::string reason = "exchange took longer than " + format_real(seconds) + " seconds";
        // Bytes that were still coming are half a reply, as those followed by silence are.
        if (replied_) {
            throw VuzizoIncompleteReply("could not communicate with " + endpoint_text(host_, port_) + ": " + reason +
                                        ": reply incomplete");
        }
        fail(reason, {});
    }

    [[noreturn]] void fail(const std::string& reason, const std::error_code& cause) {
        // Asio reports its errors in a category of its own; the standard one compares them
        // with std::errc for whoever inspects the cause.
        if (cause.category() == asio::system_category()) {
            throw_communication_error(host_, port_, reason, std::error_code(cause.value(), std::system_category()),
                                      !replied_);
        }
        throw_communication_error(host_, port_, reason, cause, !replied_);
    }

    VuzizoApiClient::Transport& transport_;
    const platform::SocketWakeUp* const wake_up_;  // null without a stop
    const std::string host_;                       // as configured, for messages
    const std::string address_;                    // what is resolved and connected to: no IPv6 brackets
    const int port_;
    const SteadyClock::duration step_limit_;
    const SteadyClock::time_point deadline_;
    platform::StreamSocket socket_;
    // While a connection connect() began is still being made: the end of its step.
    std::optional<SteadyClock::time_point> connect_step_end_;
    bool replied_ = false;  // some bytes of a reply arrived
};

void strip_nul_ends(std::string& text) {
    const auto last = text.find_last_not_of('\0');
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of('\0'));
}

constexpr const char* POOL_MODE_UNSUPPORTED = "stock Vuzizo TCP firmware does not expose quota multipool mode";
constexpr const char* CORE_VOLTAGE_UNSUPPORTED = "stock-safe client does not expose core-voltage control";
constexpr const char* HASHRATE_PRIORITY_UNSUPPORTED = "stock Vuzizo firmware does not expose Hashrate Priority";

void require_range(long long value, long long low, long long high, const char* message) {
    if (value < low || value > high) throw std::invalid_argument(message);
}

bool has_any_of(const MinerSummary& summary) {
    return summary.accepted_shares || summary.found_blocks || summary.best_share || summary.network_difficulty;
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> trimmed(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const std::string& value : values) out.push_back(trim(value));
    return out;
}

// cgminer's answer to "pools" without any pool: an error status, yet a true empty list.
constexpr std::int64_t NO_POOLS_CODE = 8;

// The reply of a one-command read, unless the miner refused the command: a refusal parsed
// leniently would read as a record with nothing in it, which no caller could tell from a
// miner that has nothing to report.
const std::string& answered_read(const std::string& reply, std::string_view command, std::string_view record) {
    const auto refusal = stock_parser::read_refusal(reply, record);
    if (!refusal || (command == "pools" && refusal->code == NO_POOLS_CODE)) return reply;
    throw VuzizoMalformedResponse(fmt::format("miner refused '{}': {}", command, refusal->message));
}

void default_sleep(std::chrono::duration<double> pause) {
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(pause));
}

}  // namespace

VuzizoApiClient::VuzizoApiClient(std::string host, int port, double timeout, Sleeper sleeper)
    : host_(std::move(host)),
      port_(port),
      timeout_(timeout),
      sleeper_(sleeper ? std::move(sleeper) : default_sleep),
      transport_(std::make_unique<Transport>()) {}

VuzizoApiClient::~VuzizoApiClient() = default;

void VuzizoApiClient::set_stop_signal(std::shared_ptr<const StopSignal> stop) {
    std::scoped_lock lock(_lock);
    transport_->wake = {};
    {
        // A raised wake-up stays raised: the next stop needs one of its own.
        std::scoped_lock wake_up_lock(transport_->wake_up_mutex);
        transport_->wake_up.reset();
    }
    transport_->stop = std::move(stop);
    if (transport_->stop)
        transport_->wake = transport_->stop->on_raise([transport = transport_.get()] { transport->raise_wake_up(); });
}

std::string VuzizoApiClient::send_raw(const std::string& command) {
    if (!is_ascii(command)) throw std::invalid_argument("command must use ASCII characters");
    std::string reply;
    {
        std::scoped_lock lock(_lock);
        // Nothing is begun once the stop is raised, also by a caller that waited for the lock.
        if (transport_->stopped()) throw ExchangeStopped();
        try {
            Exchange exchange(*transport_, host_, port_, timeout_);
            exchange.connect();
            exchange.send(command);
            reply = exchange.receive();
        } catch (const VuzizoUnreachableError&) {
            throw;
        } catch (const VuzizoConnectionError&) {
            answered_exchanges_.fetch_add(1, std::memory_order_relaxed);
            throw;
        } catch (const std::system_error& error) {
            // The system can refuse the exchange its descriptors or threads before any
            // socket exists; that is as much a failure to reach the miner as a refusal.
            std::throw_with_nested(VuzizoUnreachableError("could not communicate with " + endpoint_text(host_, port_) +
                                                          ": " + error.what()));
        }
        answered_exchanges_.fetch_add(1, std::memory_order_relaxed);
    }
    // A reply of nothing but NUL bytes says no more than no reply at all.
    std::string text = is_valid_utf8(reply) ? std::move(reply) : sanitize_utf8(reply);
    strip_nul_ends(text);
    if (text.empty()) throw VuzizoConnectionError("empty response from " + endpoint_text(host_, port_));
    return text;
}

ApiCommandResult VuzizoApiClient::_send_command(const std::string& command) {
    return stock_parser::parse_command_result(send_raw(command));
}

// ---- Reads ---------------------------------------------------------------------------------

MinerStats VuzizoApiClient::query_stats(bool include_summary, bool include_chip_stats) {
    std::optional<MinerStats> stats;
    try {
        stats = stock_parser::parse_stats(send_raw("estats"));
    } catch (const VuzizoMalformedResponse&) {
        // Older firmware answers "estats" without chip temperatures; "stats" carries them.
        stats = stock_parser::parse_stats(send_raw("stats"));
    }
    if (include_chip_stats) {
        std::vector<ChipTelemetry> chips;
        try {
            chips = query_chip_stats(0);
        } catch (const VuzizoApiError&) {
            // Only the custom firmware answers the per-chip command; the stats rows stay.
        }
        if (!chips.empty()) stats->chip_telemetry = std::move(chips);
    }
    if (include_summary) stock_parser::apply_summary(*stats, query_mining_summary());
    return std::move(*stats);
}

MinerSummary VuzizoApiClient::query_summary() {
    return stock_parser::parse_summary(answered_read(send_raw("summary"), "summary", "SUMMARY"));
}

MinerSummary VuzizoApiClient::query_mining_summary() {
    MinerSummary combined = stock_parser::parse_summary(send_raw("summary+lcd+coin+pools"));
    if (has_any_of(combined)) return combined;
    return query_summary();
}

std::vector<PoolInfo> VuzizoApiClient::query_pools() {
    return stock_parser::parse_pools(answered_read(send_raw("pools"), "pools", "POOL"));
}

std::string VuzizoApiClient::query_version() { return send_raw("version"); }

MinerIdentity VuzizoApiClient::query_identity() {
    MinerIdentity identity = stock_parser::parse_identity(answered_read(query_version(), "version", "VERSION"));
    // A reply that names nothing at all is no miner's identity, whatever else it holds.
    MinerIdentity nothing;
    nothing.raw_response = identity.raw_response;
    if (identity == nothing) {
        throw VuzizoMalformedResponse("identity reply from " + endpoint_text(host_, port_) +
                                      " holds none of its fields");
    }
    return identity;
}

std::string VuzizoApiClient::query_command_help() { return send_raw("ascset|0,help"); }

MinerCapabilities VuzizoApiClient::query_capabilities() {
    std::optional<MinerIdentity> identity;
    try {
        identity = query_identity();
    } catch (const VuzizoApiError&) {
    }
    std::string help;
    try {
        help = query_command_help();
    } catch (const VuzizoApiError&) {
    }
    const std::string help_lower = ascii_lower(help);

    MinerCapabilities capabilities("vuzizo-tcp");
    if (identity) {
        capabilities.model = (identity->product && !identity->product->empty()) ? identity->product : identity->model;
        capabilities.firmware_version = identity->firmware_version;
        capabilities.asic_model = identity->hardware_type;
    }
    capabilities.pool_slots = 3;
    capabilities.supports_per_chip_frequency = true;
    capabilities.supports_core_voltage = false;
    capabilities.supports_pool_editing = true;
    capabilities.supports_multipool = false;
    capabilities.supports_stratum_v2 = false;
    // Without a help text nothing says the LED command is missing.
    capabilities.supports_led = help.empty() || help_lower.find("ledset") != std::string::npos;
    capabilities.supports_audio = help_lower.find("audio") != std::string::npos;
    capabilities.supports_rest_history = false;
    std::vector<std::string> raw_parts;
    if (identity && !identity->raw_response.empty()) raw_parts.push_back(identity->raw_response);
    if (!help.empty()) raw_parts.push_back(help);
    capabilities.raw_response = join(raw_parts, "\n");
    return capabilities;
}

std::vector<ChipTelemetry> VuzizoApiClient::query_chip_stats(int module) {
    require_range(module, 0, MAX_MODULE_OR_MINER_INDEX, "module must be between 0 and 255");
    return stock_parser::parse_chip_stats(send_raw("ascset|0,chip-stats," + std::to_string(module)));
}

// ---- Writes --------------------------------------------------------------------------------

ApiCommandResult VuzizoApiClient::set_fan_speed(int percent) {
    require_range(percent, 0, 100, "fan percent must be between 0 and 100");
    return _send_command("ascset|0,fan-spd," + std::to_string(percent));
}

ApiCommandResult VuzizoApiClient::restore_auto_fan() { return _send_command("ascset|0,fan-spd,-1"); }

ApiCommandResult VuzizoApiClient::set_work_mode(int mode) {
    require_range(mode, 0, 2, "work mode must be between 0 and 2");
    return _send_command("ascset|0,workmode,set," + std::to_string(mode));
}

ApiCommandResult VuzizoApiClient::set_frequency_profile(const std::vector<int>& frequencies_mhz, int module, int miner,
                                                        int asic) {
    if (frequencies_mhz.size() != 4) throw std::invalid_argument("frequency profile must contain exactly four values");
    for (int value : frequencies_mhz) {
        require_range(value, MIN_COMMAND_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ,
                      "frequency values must be between 100 and 1195 MHz");
    }
    if (module < 0 || miner < 0 || asic < 0) {
        throw std::invalid_argument("frequency target indexes must be zero or greater");
    }
    if (module > MAX_MODULE_OR_MINER_INDEX || miner > MAX_MODULE_OR_MINER_INDEX || asic > MAX_ASIC_INDEX) {
        throw std::invalid_argument("frequency target indexes are outside supported limits");
    }
    std::vector<std::string> slots;
    for (int value : frequencies_mhz) slots.push_back(std::to_string(value));
    std::string command = "ascset|0,frequency," + join(slots, ":");
    // Any non-zero axis brings the whole suffix, zeros included; all zeros mean every chip.
    if (module != 0 || miner != 0 || asic != 0) {
        command += fmt::format("-{}-{}-{}", module, miner, asic);
    }
    return _send_command(command);
}

ApiCommandResult VuzizoApiClient::set_base_frequency(int base_mhz) {
    return set_frequency_profile({base_mhz, base_mhz, base_mhz, base_mhz}, 0, 0, 0);
}

void VuzizoApiClient::check_base_frequency(int base_mhz) {
    require_range(base_mhz, MIN_COMMAND_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ,
                  "frequency values must be between 100 and 1195 MHz");
}

ApiCommandResult VuzizoApiClient::set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz,
                                                             int module, int miner) {
    if (chip_index < 1) throw std::invalid_argument("chip index must be 1 or greater");
    return set_frequency_profile(frequencies_mhz, module, miner, chip_index);
}

ApiCommandResult VuzizoApiClient::set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) {
    return set_chip_frequency_profile(chip_index, {base_mhz, base_mhz, base_mhz, base_mhz}, module, miner);
}

ApiCommandResult VuzizoApiClient::set_led(const LedCommand& led) {
    require_range(led.effect, 0, 4, "LED effect must be between 0 and 4");
    require_range(led.brightness, 0, 100, "LED brightness must be between 0 and 100");
    require_range(led.color_temperature, 0, 100, "LED color temperature must be between 0 and 100");
    for (int channel : {led.red, led.green, led.blue}) {
        require_range(channel, 0, MAX_LED_CHANNEL, "LED RGB values must be between 0 and 255");
    }
    return _send_command(fmt::format("ascset|0,ledset,{}-{}-{}-{}-{}-{}", led.effect, led.brightness,
                                     led.color_temperature, led.red, led.green, led.blue));
}

ApiCommandResult VuzizoApiClient::trigger_audio(int volume) {
    require_range(volume, 0, 100, "audio volume must be between 0 and 100");
    return _send_command("ascset|0,audio," + std::to_string(volume));
}

std::vector<ApiCommandResult> VuzizoApiClient::trigger_audio_burst(int volume, int count, double delay_seconds) {
    require_range(count, 1, 10, "audio burst count must be between 1 and 10");
    if (!(delay_seconds >= 0.0 && delay_seconds <= 5.0)) {
        throw std::invalid_argument("audio burst delay must be between 0 and 5 seconds");
    }
    std::vector<ApiCommandResult> results;
    for (int i = 0; i < count; ++i) {
        results.push_back(trigger_audio(volume));
        if (i + 1 < count) sleeper_(std::chrono::duration<double>(delay_seconds));
    }
    return results;
}

ApiCommandResult VuzizoApiClient::set_pool_slot(const PoolSlotWrite& write) {
    require_range(write.pool_index, 0, 2, "pool index must be between 0 and 2");
    require_range(write.quota, 1, 10000, "pool quota must be between 1 and 10000");
    const std::vector<std::string> values{write.admin_username, write.admin_password, write.pool_url, write.worker,
                                          write.worker_password};
    validate_pool_values(values);
    const std::vector<std::string> fields = trimmed(values);
    return _send_command("setpool|" + fields[0] + "," + fields[1] + "," + std::to_string(write.pool_index) + "," +
                         fields[2] + "," + fields[3] + "," + fields[4]);
}

ApiCommandResult VuzizoApiClient::set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                                         const std::string& worker_password,
                                                         const std::string& admin_username,
                                                         const std::string& admin_password) {
    const std::vector<std::string> values{admin_username, admin_password, pool_url, worker, worker_password};
    _validate_pool_values(values);
    return _send_command("ascset|0,setpool," + join(trimmed(values), ","));
}

ApiCommandResult VuzizoApiClient::set_pool_mode(int mode) {
    if (mode != 0 && mode != 1)
        throw std::invalid_argument("pool mode must be 0 for failover or 1 for quota multipool");
    return ApiCommandResult(false, POOL_MODE_UNSUPPORTED, "");
}

ApiCommandResult VuzizoApiClient::set_core_voltage(int millivolts) {
    require_range(millivolts, MIN_CORE_VOLTAGE_MV, MAX_CORE_VOLTAGE_MV,
                  "core voltage must be between 3100 and 3900 mV");
    return ApiCommandResult(false, CORE_VOLTAGE_UNSUPPORTED, "");
}

ApiCommandResult VuzizoApiClient::set_hashrate_priority(bool /*enabled*/) {
    return ApiCommandResult(false, HASHRATE_PRIORITY_UNSUPPORTED, "");
}

void VuzizoApiClient::_validate_pool_values(const std::vector<std::string>& values) { validate_pool_values(values); }

std::string masked_command_text(const std::string& command) {
    constexpr const char* MASK = "***";
    auto mask = [&](const std::string& prefix, std::size_t field_count, std::vector<std::size_t> secret_fields) {
        std::vector<std::string> fields = split(std::string_view(command).substr(prefix.size()), ",");
        if (fields.size() != field_count) {
            // Not the shape we send: keep only the first field, which is never a secret.
            return prefix + fields.front() + "," + MASK;
        }
        for (std::size_t index : secret_fields) fields[index] = MASK;
        return prefix + join(fields, ",");
    };
    if (command.rfind("setpool|", 0) == 0) return mask("setpool|", 6, {1, 5});
    if (command.rfind("ascset|0,setpool,", 0) == 0) return mask("ascset|0,setpool,", 5, {1, 4});
    return command;
}

}  // namespace quillmont
