/*
 * Drives a stream socket against a fake miner on the loopback address. A test connects, sends a
 * request in one call, then waits for the socket to be readable before it receives. A wait ends as
 * ready, timed out or woken; a receive gives bytes, would_block, or zero bytes once the peer has
 * closed. The wake-up is an object of its own, handed to a wait by pointer, or null where none is
 * needed.
 */
#include "platform/stream_socket.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_miner.hpp"

namespace quillmont::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeMiner;
using test::FakeStep;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Sockets take the port and the address in network byte order, hence htons here and htonl
    // below.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Connects `socket` to the loopback port, waiting for the connection when it is not made at
// once; the connection's error, if any.
std::error_code connect_to(StreamSocket& socket, int port) {
    const sockaddr_in address = loopback(port);
    bool in_progress = false;
    std::error_code error = socket.begin_connect(AF_INET, &address, sizeof address, in_progress);
    if (error || !in_progress) return error;
    std::error_code wait_error;
    // A connection that fails also ends this wait as ready, so the outcome has to be asked for
    // separately afterwards.
    EXPECT_EQ(socket.wait(SocketReady::to_write, 20s, nullptr, wait_error), SocketWait::ready);
    return socket.connect_result();
}

void send_all(StreamSocket& socket, std::string_view bytes) {
    const SocketTransfer sent = socket.send(bytes);
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_FALSE(sent.error) << sent.error.message();
    ASSERT_EQ(sent.bytes, bytes.size());
}

TEST(StreamSocket, AReplyEndsTheWaitAndAReceiveOfNothingIsThePeersClose) {
    FakeMiner miner;
    miner.on("version", FakeStep::reply("STATUS=S|"));
    StreamSocket socket;
    ASSERT_FALSE(connect_to(socket, miner.port()));
    send_all(socket, "version");

    std::string reply;
    std::error_code error;
    for (;;) {
        ASSERT_EQ(socket.wait(SocketReady::to_read, 20s, nullptr, error), SocketWait::ready);
        char buffer[64];
        const SocketTransfer received = socket.receive(buffer, sizeof buffer);
        ASSERT_FALSE(received.error) << received.error.message();
        // Tested before the byte count, so that having nothing to read yet is not taken for the
        // peer's close.
        if (received.would_block) continue;
        if (received.bytes == 0) break;
        reply.append(buffer, received.bytes);
    }
    // The explicit length keeps the trailing NUL: nine characters and the terminator that arrives
    // after the reply text.
    EXPECT_EQ(reply, std::string("STATUS=S|\0", 10));
    EXPECT_EQ(miner.commands(), std::vector<std::string>{"version"});
}

TEST(StreamSocket, SilenceTimesTheWaitOutAndARaisedWakeUpEndsEveryWaitAtOnce) {
    FakeMiner miner;
    miner.on("version", FakeStep::silent());
    StreamSocket socket;
    ASSERT_FALSE(connect_to(socket, miner.port()));
    send_all(socket, "version");
    std::error_code error;

    SocketWakeUp wake_up;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.wait(SocketReady::to_read, 30ms, &wake_up, error), SocketWait::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms) << "the wait ended before its limit";
    char byte = 0;
    // The timeout must leave the connection usable: would_block means it is open and silent, not
    // closed.
    EXPECT_TRUE(socket.receive(&byte, 1).would_block);

    wake_up.raise();
    // The wake-up stays raised: every later wait ends at once, however long its limit.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(socket.wait(SocketReady::to_read, 3600s, &wake_up, error), SocketWait::woken);
    EXPECT_FALSE(error);
}

TEST(StreamSocket, ARefusedConnectionReportsTheRefusal) {
    StreamSocket socket;
    EXPECT_EQ(connect_to(socket, FakeMiner::unused_port()), std::errc::connection_refused);
}

}  // namespace
}  // namespace quillmont::platform
#endif
