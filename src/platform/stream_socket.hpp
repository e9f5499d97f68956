#pragma once
// A TCP stream socket that never blocks, and the one wait an exchange needs on it: until the
// socket can be read or written, its time is up, or a wake-up raised on another thread ends
// it. The stock miner client drives its exchanges with it: each costs the system calls of the
// exchange itself and one wait per reply, with no event loop in between. One implementation
// per platform (stream_socket_posix.cpp, stream_socket_win.cpp). A socket belongs to one
// thread at a time; a wake-up may be raised from any.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace quillmont::platform {

// Once raised, from any thread, every wait that watches it ends at once, now and later: it
// is never lowered.
class SocketWakeUp {
public:
    // Throws std::system_error when the system refuses what it needs (descriptors).
    SocketWakeUp();
    ~SocketWakeUp();
    SocketWakeUp(const SocketWakeUp&) = delete;
    SocketWakeUp& operator=(const SocketWakeUp&) = delete;

    void raise() noexcept;

private:
    friend class StreamSocket;
    std::intptr_t watched_ = -1;  // what a wait watches for input
    std::intptr_t written_ = -1;  // what raise() writes to; the same handle where one serves
};

enum class SocketReady { to_read, to_write };

enum class SocketWait {
    ready,      // readable or writable as asked, or failed: the next call on it tells
    timed_out,  // the limit passed first
    woken,      // the wake-up was raised
    failed,     // the wait itself failed; its error says why
};

// What one send or receive did: `bytes` moved, or `would_block` (nothing to move now), or
// `error`. A receive of no bytes without either is the peer's orderly close.
struct SocketTransfer {
    std::size_t bytes = 0;
    bool would_block = false;
    std::error_code error;
};

class StreamSocket {
public:
    StreamSocket() = default;
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Closes what it held, opens a non-blocking stream socket of the address family `family`
    // and begins connecting it to `address`, a socket address of `size` bytes in the system's
    // own form. Returns the error; with none, `in_progress` tells that the connection is
    // still being made: wait until writable, then ask connect_result.
    std::error_code begin_connect(int family, const void* address, std::size_t size, bool& in_progress);
    // How the connection begun last ended, once the socket is writable; no error: connected.
    std::error_code connect_result() const;

    // Waits at most `limit` for the socket to become ready as asked, or for `wake` (when not
    // null) to be raised. An interruption by a signal waits on for the time left.
    SocketWait wait(SocketReady ready, std::chrono::steady_clock::duration limit, const SocketWakeUp* wake,
                    std::error_code& error) const;

    // Sends what the system takes of `bytes` now, never raising a broken-pipe signal.
    SocketTransfer send(std::string_view bytes);
    // Whether a send while the connection is still being made reports `would_block`, and the
    // connection's failure as its error, so that a sender need not wait for the connection
    // first (Linux; Windows reports such a socket as not connected).
    static const bool SEND_REPORTS_PENDING_CONNECT;
    // Receives what has arrived, at most `size` bytes, into `buffer`.
    SocketTransfer receive(char* buffer, std::size_t size);

    void close() noexcept;

private:
    std::intptr_t handle_ = -1;
};

}  // namespace quillmont::platform
