/*
 * Runs a small HTTP server on one background thread, built from Asio coroutines. An accept loop
 * hands each connection to its own coroutine, which parses requests, records them, looks up the
 * scripted reply and sends it in the manner its behaviour asks for. The test thread and the server
 * share the scripts, the record and the hold flag under one mutex, which is released before a
 * coroutine suspends. The constructor listens before it starts the thread, so a client may connect
 * once it returns; the destructor stops the loop and then joins.
 */
#include "support/fake_rest_miner.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <asio.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "support/test_certificates.hpp"
#include "support/test_paths.hpp"

namespace quillmont::test {

namespace {

using asio::ip::tcp;

// A status outside the list keeps its number and gets the word Status, so 503 goes out as
// "HTTP/1.1 503 Status".
const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Scripting and lookup both build their key here, so the two must stay in step. Only the method
// ignores case; the path is compared as sent, query included, so a reply for "/a" does not answer
// "/a?b=1".
std::string route_key(const std::string& method, const std::string& path) { return ascii_upper(method) + " " + path; }

void close_stream(tcp::socket& socket) {
    asio::error_code ignored;
    socket.close(ignored);
}

// Closes the TCP socket under the TLS layer without a TLS shutdown, so the peer sees the
// connection cut off just as a plain one would be.
void close_stream(asio::ssl::stream<tcp::socket>& stream) {
    asio::error_code ignored;
    stream.lowest_layer().close(ignored);
}

// The timer's expiry is the clock's last time point, so the wait does not end by itself. A
// coroutine parked here keeps its socket open until the io_context is destroyed and its frame with
// it.
asio::awaitable<void> wait_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::clock_type::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// Stored names are already in lower case, so only the wanted name needs lowering. When a header
// was sent twice, the first one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = ascii_lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

// A body that is the JSON literal null gives the same result as one that does not parse; look at
// the body itself to tell them apart.
Json RecordedRequest::json() const {
    auto parsed = parse_json(body);
    return parsed ? *parsed : Json();
}

ScriptedReply ScriptedReply::json(const Json& value, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = json_compact(value);
    return reply;
}

ScriptedReply ScriptedReply::text(std::string body, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = "text/html";
    return reply;
}

ScriptedReply ScriptedReply::with(ReplyBehaviour behaviour, std::string body) {
    ScriptedReply reply;
    reply.behaviour = behaviour;
    reply.body = std::move(body);
    return reply;
}

// The port, loopback, TLS flag and TLS context need no lock because the constructor sets them
// before the server thread starts. The io_context comes first because the acceptor is built from
// it and must be destroyed before it.
struct FakeRestMiner::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;
    Loopback loopback = Loopback::ipv4;
    bool tls = false;
    asio::ssl::context tls_context{asio::ssl::context::tls_server};

    mutable std::mutex mutex;
    mutable std::condition_variable request_arrived;
    std::map<std::string, ScriptedReply> replies;  // guarded by mutex
    std::vector<RecordedRequest> requests;         // guarded by mutex
    std::vector<std::string> stray;                // guarded by mutex
    std::size_t connections = 0;                   // guarded by mutex
    bool hold_connections = false;                 // guarded by mutex

    void record_stray(std::string bytes) {
        std::scoped_lock lock(mutex);
        stray.push_back(std::move(bytes));
    }

    // Records the request before its reply is sent, so a client that has its answer can already
    // find the request in the record. The reply is returned as a copy, so scripting the route
    // again does not change an answer being sent.
    ScriptedReply reply_for(const RecordedRequest& request) {
        std::scoped_lock lock(mutex);
        requests.push_back(request);
        request_arrived.notify_all();
        auto found = replies.find(route_key(request.method, request.path));
        if (found != replies.end()) return found->second;
        return ScriptedReply::json(Json{{"error", "not found"}}, 404);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            std::size_t number = 0;
            bool hold = false;
            {
                std::scoped_lock lock(mutex);
                // Held connections are counted too, and the first connection gets number 1.
                number = ++connections;
                // The flag is read once per connection: switching it off later does not wake
                // connections already held, and switching it on leaves those being served alone.
                hold = hold_connections;
            }
            if (hold) {
                asio::co_spawn(io, keep_silent(std::move(socket)), asio::detached);
            } else if (tls) {
                asio::co_spawn(io, serve_tls(std::move(socket), number), asio::detached);
            } else {
                asio::co_spawn(io, serve(std::move(socket), number), asio::detached);
            }
        }
    }

    // The connection stays open as long as the coroutine waits.
    static asio::awaitable<void> keep_silent([[maybe_unused]] tcp::socket socket) { co_await wait_forever(); }

    // The coroutine owns the socket and lends it to serve_stream by reference, so it has to await
    // that call to the end; returning closes the connection.
    asio::awaitable<void> serve(tcp::socket socket, std::size_t connection) {
        co_await serve_stream(socket, connection);
    }

    asio::awaitable<void> serve_tls(tcp::socket socket, std::size_t connection) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_context);
        // A failed handshake throws and ends this coroutine, and the detached spawn drops the
        // exception. Such a connection is counted but leaves neither a request nor stray bytes.
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve_stream(stream, connection);
    }

    template <typename Stream>
    asio::awaitable<void> serve_stream(Stream& socket, std::size_t connection) {
        // Lives across requests because a read may go past the blank line: what remains is the
        // start of the body or of the next request on the same connection.
        std::string buffer;
        for (;;) {
            std::size_t head_length = 0;
            try {
                head_length = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                              asio::use_awaitable);
            } catch (const std::system_error&) {
                // The peer went away before a request was complete: what it sent is no HTTP.
                if (!buffer.empty()) record_stray(std::move(buffer));
                // An empty buffer means the peer left between requests, the normal end of a
                // kept-alive connection, so nothing is recorded.
                co_return;
            }
            RecordedRequest request;
            request.connection = connection;
            const std::string head_text = buffer.substr(0, head_length);
            // Leaving out the last four bytes drops the blank line, so no empty lines follow the
            // headers. For "GET / HTTP/1.1", CRLF, "Host: a" and the blank line, head_length is 27
            // and the first 23 bytes split into two lines. This must happen before the head is
            // erased from the buffer.
            const std::vector<std::string> lines = split(std::string_view(buffer).substr(0, head_length - 4), "\r\n");
            buffer.erase(0, head_length);
            const std::vector<std::string> start = split(lines.at(0), " ");
            // A first line without at least a method and a target is no request. The head and
            // whatever was read after it are joined again, so the stray entry holds the bytes as
            // they came.
            if (start.size() < 2) {
                record_stray(head_text + buffer);
                co_return;
            }
            request.method = start[0];
            request.path = start[1];
            std::size_t content_length = 0;
            bool close_after = false;
            for (std::size_t i = 1; i < lines.size(); ++i) {
                const std::size_t colon = lines[i].find(':');
                if (colon == std::string::npos) continue;
                std::string name = ascii_lower(lines[i].substr(0, colon));
                std::string value = trim(lines[i].substr(colon + 1));
                if (name == "content-length") {
                    // A length that does not parse counts as zero, so the request is taken to have
                    // no body. Both checks on the name must come before it is moved into the
                    // headers.
                    content_length = static_cast<std::size_t>(parse_integer(value).value_or(0));
                }
                if (name == "connection" && iequals_ascii(value, "close")) close_after = true;
                request.headers.emplace_back(std::move(name), std::move(value));
            }
            // Part or all of the body may have come with the head, so only the missing bytes are
            // awaited. If the peer leaves first, the read throws and the coroutine ends before the
            // request is recorded.
            while (buffer.size() < content_length) {
                co_await asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_at_least(1),
                                          asio::use_awaitable);
            }
            request.body = buffer.substr(0, content_length);
            buffer.erase(0, content_length);

            const ScriptedReply reply = reply_for(request);
            if (reply.behaviour == ReplyBehaviour::Stall) {
                co_await wait_forever();
                co_return;
            }
            if (reply.behaviour == ReplyBehaviour::CloseWithoutReply) {
                close_stream(socket);
                co_return;
            }
            std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
            if (reply.behaviour == ReplyBehaviour::CloseMidOpenBody) {
                head += fmt::format("Content-Type: {}\r\nConnection: close\r\n", reply.content_type);
            } else if (reply.status != 204) {
                // A 204 reply has no body, so it has no content headers either.
                head +=
                    fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", reply.content_type, reply.body.size());
            }
            for (const auto& [name, value] : reply.extra_headers) {
                head += name + ": " + value + "\r\n";
            }
            head += "\r\n";
            if (reply.behaviour == ReplyBehaviour::CloseMidBody ||
                reply.behaviour == ReplyBehaviour::CloseMidOpenBody) {
                // Half is rounded down: a 5-byte body sends 2 bytes, while CloseMidBody has
                // announced 5, so the client can tell that the transfer broke off.
                const std::string part = head + reply.body.substr(0, reply.body.size() / 2);
                co_await asio::async_write(socket, asio::buffer(part), asio::use_awaitable);
                close_stream(socket);
                co_return;
            }
            if (reply.behaviour == ReplyBehaviour::StallMidBody) {
                const std::string part = head + reply.body.substr(0, reply.body.size() / 2);
                co_await asio::async_write(socket, asio::buffer(part), asio::use_awaitable);
                co_await wait_forever();
                co_return;
            }
            if (reply.behaviour == ReplyBehaviour::Drip) {
                co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
                asio::steady_timer timer(io);
                // The wait follows every byte, the last one too, so 10 bytes at 20 ms take at
                // least 200 ms before the next request is read.
                for (char byte : reply.body) {
                    co_await asio::async_write(socket, asio::buffer(&byte, 1), asio::use_awaitable);
                    timer.expires_after(reply.drip_interval);
                    co_await timer.async_wait(asio::use_awaitable);
                }
            } else {
                // The joined string is a temporary that lives until the whole co_await expression
                // is done, so the buffer stays valid during the write.
                co_await asio::async_write(socket, asio::buffer(head + reply.body), asio::use_awaitable);
            }
            if (close_after) co_return;
        }
    }
};

FakeRestMiner::FakeRestMiner(Transport transport)
    : FakeRestMiner(transport == Transport::Tls ? std::optional(TestCertificateAuthority().issue_server_identity())
                                                : std::nullopt,
                    Loopback::ipv4) {}

FakeRestMiner::FakeRestMiner(Loopback loopback) : FakeRestMiner(std::nullopt, loopback) {}

FakeRestMiner::FakeRestMiner(const TlsIdentity& identity) : FakeRestMiner(std::optional(identity), Loopback::ipv4) {}

FakeRestMiner::FakeRestMiner(std::uint16_t port) : FakeRestMiner(std::nullopt, Loopback::ipv4, port) {}

FakeRestMiner::FakeRestMiner(const std::optional<TlsIdentity>& identity, Loopback loopback, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->loopback = loopback;
    if (identity) {
        impl_->tls = true;
        impl_->tls_context.use_certificate_chain(asio::buffer(identity->certificate_pem));
        impl_->tls_context.use_private_key(asio::buffer(identity->private_key_pem), asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(loopback_address(loopback), port);
    impl_->acceptor.open(endpoint.protocol());
    // Lets a given port be bound again while old connections on it are still in TIME_WAIT.
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // With port 0 the system picks a free port at bind, so the real number has to be read back
    // from the acceptor.
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Spawned before the thread runs the io_context: run() returns at once when there is no work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeRestMiner::~FakeRestMiner() {
    // The accept loop always has work pending, so without the stop the join would not return.
    // Joining before impl_ is destroyed keeps the thread's raw pointer to it valid.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeRestMiner::port() const { return impl_->port; }

std::string FakeRestMiner::base_url() const {
    const bool ipv6 = impl_->loopback == Loopback::ipv6;
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port's; host()
    // gives it without them.
    return fmt::format("{}://{}:{}", impl_->tls ? "https" : "http", ipv6 ? "[::1]" : "127.0.0.1", impl_->port);
}

std::string FakeRestMiner::host() const { return loopback_host(impl_->loopback); }

void FakeRestMiner::set_reply(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::scoped_lock lock(impl_->mutex);
    // Replaces an earlier reply for the route and then serves every later matching request, not
    // just the next one.
    impl_->replies.insert_or_assign(route_key(method, path), std::move(reply));
}

void FakeRestMiner::set_json(const std::string& method, const std::string& path, const Json& body, int status) {
    set_reply(method, path, ScriptedReply::json(body, status));
}

std::vector<RecordedRequest> FakeRestMiner::requests() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->requests;
}

std::vector<std::string> FakeRestMiner::stray_bytes() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->stray;
}

void FakeRestMiner::hold_new_connections(bool hold) {
    std::scoped_lock lock(impl_->mutex);
    impl_->hold_connections = hold;
}

bool FakeRestMiner::wait_for_requests(std::size_t count, std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Counts all requests in the record, including those that came before this call: with 2
    // recorded, waiting for 3 needs one more. Clearing the record starts the count over.
    return impl_->request_arrived.wait_for(lock, real_timeout, [&] { return impl_->requests.size() >= count; });
}

std::size_t FakeRestMiner::connection_count() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->connections;
}

// Scripted replies and the connection count stay, so connection numbers in later requests carry on
// from the old ones.
void FakeRestMiner::clear_requests() {
    std::scoped_lock lock(impl_->mutex);
    impl_->requests.clear();
    impl_->stray.clear();
}

std::string FakeRestMiner::basic_auth_header(const std::string& user, const std::string& password) {
    return "Basic " + base64_encode(user + ":" + password);
}

// The PATCH is accepted whether or not credentials came with it, so a test of the login has to
// check the recorded Authorization header. Other routes keep their current replies, or the 404
// when they have none.
void answer_as_rest_firmware_with_login(FakeRestMiner& rest) {
    Json info = Json::parse(read_text(data_path("rest-system-info.json")));
    info["restWriteAuth"] = "basic";
    rest.set_json("GET", "/api/system/info", info);
    rest.set_json("GET", "/api/system/asic", Json::object());
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
}

}  // namespace quillmont::test
