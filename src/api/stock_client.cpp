/*
 * Sends one command to a miner over TCP and returns its reply as cleaned text. For each call
 * send_raw takes the client's lock and builds a fresh Exchange, which must connect, send and
 * receive in that order. Each of these starts an asynchronous Asio operation and hands it to
 * run_step, which drives the private io_context until the operation ends or its time is up. A step
 * limit bounds each wait and one deadline, fixed at construction, bounds the whole exchange.
 * Communication failures leave as VuzizoConnectionError, with the system error nested when there
 * is one.
 */
#include "api/stock_client.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <asio.hpp>

#include "api/errors.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds as a steady-clock duration, without the undefined conversions of NaN or huge
// values: anything not positive is no time at all, anything beyond a day is a day.
Clock::duration to_duration(double seconds) {
    // Written as a negated comparison because NaN compares false with everything: both NaN and -1
    // end up here as zero.
    if (!(seconds > 0.0)) return Clock::duration::zero();
    constexpr double kMaxSeconds = 86400.0;
    // The cap is applied before the cast, since converting a double too large for the clock's
    // integer count is undefined.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, kMaxSeconds)));
}

std::string endpoint_text(const std::string& host, int port) { return host + ":" + std::to_string(port); }

[[noreturn]] void throw_communication_error(const std::string& host, int port, const std::string& reason,
                                            const std::error_code& cause) {
    const std::string message = "could not communicate with " + endpoint_text(host, port) + ": " + reason;
    // With no underlying error code there is nothing to nest, so the message goes out alone.
    if (!cause) throw VuzizoConnectionError(message);
    // throw_with_nested captures the exception currently being handled, so the cause is thrown and
    // caught here merely to become that exception.
    try {
        throw std::system_error(cause);
    } catch (...) {
        std::throw_with_nested(VuzizoConnectionError(message));
    }
}

// One TCP exchange driven by a private io_context, so that each step can be given its own
// time limit (Asio's blocking calls have none). Not shared: one object per send_raw call.
class Exchange {
public:
    Exchange(std::string host, int port, double timeout)
        : host_(std::move(host)),
          port_(port),
          step_limit_(to_duration(timeout)),
          deadline_(Clock::now() + step_limit_ * VuzizoApiClient::EXCHANGE_TIMEOUT_FACTOR),
          socket_(io_) {}

    ~Exchange() {
        asio::error_code ignored;
        socket_.close(ignored);
    }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void connect() {
        // Checked before the narrowing cast below, which would silently turn 70000 into 4464.
        if (port_ < 0 || port_ > 65535) {
            fail("port out of range", std::make_error_code(std::errc::invalid_argument));
        }
        const auto port = static_cast<unsigned short>(port_);
        asio::error_code ec;
        // A literal address parses without error and skips name resolution; a host name sets the
        // error code and takes the resolver branch.
        const asio::ip::address address = asio::ip::make_address(host_, ec);
        asio::ip::tcp::resolver::results_type endpoints;
        if (ec) {
            asio::ip::tcp::resolver resolver(io_);
            std::optional<asio::error_code> result;
            // The handler writes to local variables by reference. That holds because run_step does
            // not return while the handler is still pending.
            resolver.async_resolve(host_, std::to_string(port),
                                   [&](const asio::error_code& resolve_ec,
                                       asio::ip::tcp::resolver::results_type found) {
                                       result = resolve_ec;
                                       endpoints = std::move(found);
                                   });
            if (!run_step(result, [&resolver] { resolver.cancel(); })) fail_timed_out();
            if (*result) fail(result->message(), *result);
        } else {
            // Wraps the single address in the resolver's result type so that both branches share
            // the connect call below.
            endpoints = asio::ip::tcp::resolver::results_type::create(asio::ip::tcp::endpoint(address, port),
                                                                      host_, std::to_string(port));
        }
        std::optional<asio::error_code> result;
        asio::async_connect(socket_, endpoints,
                            [&](const asio::error_code& connect_ec, const asio::ip::tcp::endpoint&) {
                                result = connect_ec;
                            });
        // Closing, not cancelling: a cancelled attempt would move on to the next address.
        if (!run_step(result, [this] { close_socket(); })) fail_timed_out();
        if (*result) fail(result->message(), *result);
    }

    void send(const std::string& command) {
        std::optional<asio::error_code> result;
        // The composed write finishes once the whole command is sent or an error occurs. The
        // buffer only refers to the command's bytes, which must stay alive until then.
        asio::async_write(socket_, asio::buffer(command),
                          [&](const asio::error_code& write_ec, std::size_t) { result = write_ec; });
        if (!run_step(result, [this] { cancel_socket(); })) fail_timed_out();
        if (*result) fail(result->message(), *result);
    }

    // A reply ends at end of stream, at a NUL byte, or when the peer stays silent for a step after
    // sending something. An immediate end of stream gives an empty string, which send_raw turns
    // into an error.
    std::string receive() {
        std::string reply;
        std::array<char, VuzizoApiClient::RECEIVE_CHUNK_BYTES> chunk{};
        for (;;) {
            // Must be fresh for each read, because run_step takes a filled result as the sign that
            // the operation has completed.
            std::optional<asio::error_code> result;
            std::size_t received = 0;
            socket_.async_read_some(asio::buffer(chunk), [&](const asio::error_code& read_ec, std::size_t n) {
                result = read_ec;
                received = n;
            });
            if (!run_step(result, [this] { cancel_socket(); })) {
                // Tested before the partial reply is accepted: when the overall time has run out,
                // the reply may have been cut off midway, so it is an error and not a normal
                // ending.
                if (Clock::now() >= deadline_) fail_overall_time();
                // A peer that falls silent after some bytes has ended its reply.
                if (!reply.empty()) return reply;
                fail_timed_out();
            }
            if (*result == asio::error::eof) return reply;
            if (*result) fail(result->message(), *result);
            reply.append(chunk.data(), received);
            // Checked after appending, so the buffer can exceed the limit by at most one chunk
            // before the exchange fails. A reply of exactly the limit is still accepted.
            if (reply.size() > VuzizoApiClient::MAX_REPLY_BYTES) {
                fail(fmt::format("reply larger than {} bytes", VuzizoApiClient::MAX_REPLY_BYTES), {});
            }
            // Only the bytes just received are searched, as the rest of the chunk may hold data
            // from an earlier read. Bytes that follow the NUL in the same read are already in the
            // reply.
            if (std::memchr(chunk.data(), '\0', received) != nullptr) return reply;
        }
    }

private:
    // Runs the pending operation for at most one step's time (less when the exchange's
    // overall deadline comes first). Returns false when time ran out; the operation has
    // then been cancelled and `result` may still be empty or hold operation_aborted.
    template <class Cancel>
    bool run_step(std::optional<asio::error_code>& result, Cancel cancel) {
        const auto now = Clock::now();
        // With a step limit of 5 seconds and 2 left overall, the wait is 2 seconds. A deadline
        // already passed gives zero instead of a negative duration.
        const auto limit = std::min(step_limit_, std::max(Clock::duration::zero(), deadline_ - now));
        // An io_context that has run out of work stays stopped, and running it again would return
        // at once without this restart.
        io_.restart();
        io_.run_for(limit);
        if (result) return true;
        cancel();
        io_.restart();
        // Runs the cancelled operation's handler to its end before returning, since it refers to
        // variables in the caller's frame.
        io_.run();
        // The operation may have finished just as time ran out. Its real outcome, success or
        // error, then counts instead of a timeout.
        if (result && *result != asio::error::operation_aborted) return true;
        return false;
    }

    void close_socket() {
        asio::error_code ignored;
        socket_.close(ignored);
    }

    void cancel_socket() {
        asio::error_code ignored;
        socket_.cancel(ignored);
    }

    [[noreturn]] void fail_timed_out() {
        // A step can be cut short by the overall deadline, so that case is told apart to name the
        // limit that was really reached.
        if (Clock::now() >= deadline_) fail_overall_time();
        fail("timed out", std::make_error_code(std::errc::timed_out));
    }

    [[noreturn]] void fail_overall_time() {
        // Computed from the clamped step limit, so the message states the time actually allowed
        // even when the configured timeout was above a day.
        const double seconds =
            std::chrono::duration<double>(step_limit_).count() * VuzizoApiClient::EXCHANGE_TIMEOUT_FACTOR;
        fail("exchange took longer than " + format_general(seconds) + " seconds", {});
    }

    [[noreturn]] void fail(const std::string& reason, const std::error_code& cause) {
        // Asio reports socket errors in a category of its own; the standard one compares
        // them with std::errc for whoever inspects the cause.
        if (cause.category() == asio::system_category()) {
            throw_communication_error(host_, port_, reason, std::error_code(cause.value(), std::system_category()));
        }
        throw_communication_error(host_, port_, reason, cause);
    }

    // Members are initialised in declaration order: the deadline is computed from the step limit,
    // and the socket needs the io_context, so neither pair may be swapped.
    const std::string host_;
    const int port_;
    const Clock::duration step_limit_;
    const Clock::time_point deadline_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

// Text made up solely of NULs becomes empty, and NULs between other characters stay. For NUL, a,
// b, NUL the positions are 1 and 2, giving a length of 2.
std::string strip_nul_ends(std::string text) {
    const auto first = text.find_first_not_of('\0');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('\0');
    return text.substr(first, last - first + 1);
}

void default_sleep(std::chrono::duration<double> pause) {
    // The cast drops any fraction of a microsecond.
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(pause));
}

}  // namespace

// An empty sleeper is replaced by default_sleep, so the stored one is callable. No connection is
// opened until send_raw runs.
VuzizoApiClient::VuzizoApiClient(std::string host, int port, double timeout, Sleeper sleeper)
    : host_(std::move(host)), port_(port), timeout_(timeout), sleeper_(sleeper ? std::move(sleeper) : default_sleep) {}

std::string VuzizoApiClient::send_raw(const std::string& command) {
    if (!is_ascii(command)) throw std::invalid_argument("command must use ASCII characters");
    std::string reply;
    {
        // Calls on one client take turns. The exchange is declared after the lock and so destroyed
        // first, which closes the socket before the next caller can connect. The text is cleaned
        // after the lock is released.
        std::scoped_lock lock(_lock);
        Exchange exchange(host_, port_, timeout_);
        exchange.connect();
        exchange.send(command);
        reply = exchange.receive();
    }
    // Tests the bytes as received, so a reply of nothing but NULs passes here and comes back as an
    // empty string after stripping.
    if (reply.empty()) throw VuzizoConnectionError("empty response from " + endpoint_text(host_, port_));
    return strip_nul_ends(sanitize_utf8(reply));
}


}  // namespace quillmont
