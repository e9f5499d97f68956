#pragma once
// Which loopback address a fake miner listens on: 127.0.0.1, or ::1 for the tests of IPv6
// addresses. Many containers and CI machines run without IPv6, so those tests ask first
// whether ::1 can be listened on and skip otherwise.

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

namespace quillmont::test {

enum class Loopback { ipv4, ipv6 };

inline const char* loopback_host(Loopback loopback) { return loopback == Loopback::ipv6 ? "::1" : "127.0.0.1"; }

inline asio::ip::address loopback_address(Loopback loopback) { return asio::ip::make_address(loopback_host(loopback)); }

// Whether a server can listen on ::1 here.
inline bool ipv6_loopback_available() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(loopback_address(Loopback::ipv6), 0);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
}

}  // namespace quillmont::test

// Used at the top of a test that needs ::1.
#define QUILLMONT_SKIP_WITHOUT_IPV6_LOOPBACK()                                                      \
    do {                                                                                            \
        if (!::quillmont::test::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here"; \
    } while (false)
