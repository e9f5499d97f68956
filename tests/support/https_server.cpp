/*
 * Accepts TLS connections on a free loopback port, records each request and answers it with a
 * scripted status, or stalls on purpose. One thread runs the io context, on which the accept loop
 * starts a coroutine for each connection. The test's threads and these coroutines share the
 * status, the behaviour, the request list and the connection count, all under one mutex. Set the
 * behaviour before the client connects, because a session reads it once at its start.
 */
#include "support/https_server.hpp"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont::test {

std::optional<std::string> HttpsRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals_ascii(key, name)) return value;
    return std::nullopt;
}

struct HttpsServer::Impl {
    // Declared first, so it is destroyed last, after the acceptor built on it.
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
    unsigned short port = 0;

    mutable std::mutex mutex;
    int status = 204;                       // guarded by mutex
    Behaviour behaviour = Behaviour::Reply;  // guarded by mutex
    std::vector<HttpsRequest> requests;  // guarded by mutex
    std::size_t connections = 0;            // guarded by mutex

    // Suspends the calling session on a timer that does not expire, which keeps its socket open
    // without blocking the thread, so other connections are still served. The wait ends only when
    // the server is torn down.
    asio::awaitable<void> hold_forever() {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::use_awaitable);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            // Each session is spawned apart from the loop, so a stalled one does not keep the next
            // client from being accepted.
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> session(asio::ip::tcp::socket socket) {
        Behaviour mode;
        {
            // The connection is counted before the handshake, so one that stalls or fails there
            // still shows up in connections_accepted() though not in requests(). The lock is
            // confined to this block and is not held across a co_await.
            std::scoped_lock lock(mutex);
            ++connections;
            mode = behaviour;
        }
        try {
            asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
            if (mode == Behaviour::StallBeforeHandshake) co_await hold_forever();
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            std::string buffer;
            // The read may take in more than the head, so the buffer can already hold part or all
            // of the body. head_size marks where the head ends, blank line included.
            const std::size_t head_size = co_await asio::async_read_until(
                stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
            HttpsRequest request = parse_head(buffer.substr(0, head_size));
            // Without a Content-Length, or with one that does not parse, the body counts as empty.
            std::size_t length = 0;
            if (auto value = request.header("Content-Length"))
                length = static_cast<std::size_t>(parse_integer(trim(*value)).value_or(0));
            // Only the bytes still lacking are waited for. With a head of 120 bytes and a length
            // of 50, reading goes on until the buffer holds 170.
            while (buffer.size() < head_size + length) {
                char chunk[4096];
                const std::size_t n = co_await stream.async_read_some(asio::buffer(chunk), asio::use_awaitable);
                buffer.append(chunk, n);
            }
            request.body = buffer.substr(head_size, length);
            int reply_status;
            {
                // The request is recorded before any stall or reply, so a test can find it even
                // when the client gets no answer. The status is read here, not at connection time,
                // so a change made while the request was arriving still applies.
                std::scoped_lock lock(mutex);
                requests.push_back(request);
                reply_status = status;
            }
            if (mode == Behaviour::StallAfterRequest) co_await hold_forever();
            std::string reply = "HTTP/1.1 " + std::to_string(reply_status) + " Scripted\r\nConnection: close\r\n";
            if (reply_status >= 300 && reply_status < 400) reply += "Location: /moved\r\n";
            // A 204 reply must not carry a body, so it ends with the blank line; other statuses
            // send the two bytes "{}".
            reply += reply_status == 204 ? "\r\n" : "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
            co_await asio::async_write(stream, asio::buffer(reply), asio::use_awaitable);
        } catch (const std::exception&) {
            // A client that gives up (time-out, refused certificate) ends its session here.
        }
    }

    static HttpsRequest parse_head(const std::string& head) {
        HttpsRequest request;
        const auto lines = split(head, "\r\n");
        const auto words = split(lines.at(0), " ");
        if (words.size() >= 2) {
            request.method = words[0];
            request.target = words[1];
        }
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(':');
            if (colon == std::string::npos) continue;
            request.headers.emplace_back(lines[i].substr(0, colon), trim(lines[i].substr(colon + 1)));
        }
        return request;
    }
};

HttpsServer::HttpsServer(const TlsIdentity& identity) : impl_(std::make_unique<Impl>()) {
    impl_->tls.use_certificate_chain(asio::buffer(identity.certificate_pem));
    impl_->tls.use_private_key(asio::buffer(identity.private_key_pem), asio::ssl::context::pem);
    // Port 0 lets the system choose a free port, so servers can run side by side. The choice is
    // known only after bind, which is why the port is read back below.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    // The thread starts last: the accept loop is already queued by then, so run() has work and
    // does not return at once, and the port is set before a second thread exists.
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsServer::~HttpsServer() {
    // stop() makes run() return even while sessions are stalled. The join must come before impl_
    // is destroyed, as the thread uses it until then.
    impl_->io.stop();
    impl_->thread.join();
}

// Needs no lock: the constructor writes the port once, before the thread starts.
unsigned short HttpsServer::port() const { return impl_->port; }

std::string HttpsServer::url(std::string_view target) const {
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

void HttpsServer::set_status(int status) {
    std::scoped_lock lock(impl_->mutex);
    impl_->status = status;
}

void HttpsServer::set_behaviour(Behaviour behaviour) {
    std::scoped_lock lock(impl_->mutex);
    impl_->behaviour = behaviour;
}

std::vector<HttpsRequest> HttpsServer::requests() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpsServer::connections_accepted() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->connections;
}

}  // namespace quillmont::test
