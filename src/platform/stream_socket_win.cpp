// Windows branch: only Windows headers and our own interface.
#include "platform/stream_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace quillmont::platform {

namespace {

// Winsock keeps its own last error, not errno. Read it before closesocket, which may replace it.
std::error_code last_error() { return {WSAGetLastError(), std::system_category()}; }

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// INVALID_SOCKET has all bits set, so it would become -1, the value that marks an empty handle.
std::intptr_t handle_of(SOCKET socket) { return static_cast<std::intptr_t>(socket); }

// Winsock is started once for the process and left running; a failed start is tried again
// by the next call.
void start_winsock() {
    // A function-local static: threads arriving together wait for one start, and an exception
    // leaves it unset.
    static const bool started = [] {
        WSADATA data{};
        // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before
        // Winsock has started.
        const int error = WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) throw std::system_error(std::error_code(error, std::system_category()), "WSAStartup failed");
        return true;
    }();
    (void)started;
}

bool set_non_blocking(SOCKET socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

}  // namespace

// ---- The wake-up ------------------------------------------------------------------------------

// A UDP socket on the loopback, connected to itself: raising it sends one datagram, which
// nothing reads, so it stays readable.
SocketWakeUp::SocketWakeUp() {
    start_winsock();
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) throw std::system_error(last_error(), "could not make a socket wake-up");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one. getsockname then writes the chosen port into
    // `address`, so connect aims the socket at itself: bound to port 50000, it sends to port
    // 50000. Being connected, it also takes no datagrams from other senders.
    address.sin_port = 0;
    int size = static_cast<int>(sizeof address);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), size) != 0 || !set_non_blocking(socket)) {
        const std::error_code error = last_error();
        ::closesocket(socket);
        throw std::system_error(error, "could not make a socket wake-up");
    }
    // One socket both sends and receives, so the destructor closes just this one.
    watched_ = written_ = handle_of(socket);
}

SocketWakeUp::~SocketWakeUp() { ::closesocket(socket_of(watched_)); }

// The result is not needed: if a repeated raise finds no room for another datagram, earlier ones
// already keep the socket readable.
void SocketWakeUp::raise() noexcept {
    const char byte = 1;
    ::send(socket_of(written_), &byte, 1, 0);
}

// ---- The socket -------------------------------------------------------------------------------

StreamSocket::~StreamSocket() { close(); }

// Resetting to -1 makes a second close(), or the destructor after it, do nothing.
void StreamSocket::close() noexcept {
    if (handle_ == -1) return;
    ::closesocket(socket_of(handle_));
    handle_ = -1;
}

std::error_code StreamSocket::begin_connect(int family, const void* address, std::size_t size, bool& in_progress) {
    close();
    in_progress = false;
    // Errors are returned from here, so the exception of a failed Winsock start is turned back
    // into its code.
    try {
        start_winsock();
    } catch (const std::system_error& error) {
        return error.code();
    }
    const SOCKET socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return last_error();
    // Owned from here on: after a later error the socket is closed by close(), the next
    // begin_connect or the destructor.
    handle_ = handle_of(socket);
    if (!set_non_blocking(socket)) return last_error();
    if (::connect(socket, static_cast<const sockaddr*>(address), static_cast<int>(size)) == 0) return {};
    // Winsock reports a connection still being made with this code, where POSIX systems use
    // EINPROGRESS.
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        in_progress = true;
        return {};
    }
    return last_error();
}

// Meant for after wait() has reported the socket ready. An SO_ERROR of 0 gives an empty
// error_code, which means connected.
std::error_code StreamSocket::connect_result() const {
    int error = 0;
    int size = static_cast<int>(sizeof error);
    if (::getsockopt(socket_of(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return last_error();
    return {error, std::system_category()};
}

// select(), not WSAPoll(): WSAPoll does not report a failed connection on every version.
SocketWait StreamSocket::wait(SocketReady ready, std::chrono::steady_clock::duration limit, const SocketWakeUp* wake,
                              std::error_code& error) const {
    error.clear();
    const SOCKET socket = socket_of(handle_);
    // An absolute end, so that each further round waits only for what is left.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // select() overwrites the sets with the sockets that are ready, so they are filled afresh
        // in every round.
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (ready == SocketReady::to_read) {
            FD_SET(socket, &readable);
        } else {
            FD_SET(socket, &writable);
            // Windows reports a failed connect in this set and not as writable. Without it a
            // refused connection would look like a time-out.
            FD_SET(socket, &failed);
        }
        if (wake) FD_SET(socket_of(wake->watched_), &readable);
        // Rounded up so that a wait does not end early; a limit already passed becomes 0 and
        // select() only looks.
        const auto left = std::chrono::ceil<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
        const long long micros = left.count() < 0 ? 0 : left.count();
        timeval timeout{};
        // Splits the time into seconds and the rest: 2,500,000 microseconds become 2 s and
        // 500,000. A long has 32 bits here, so huge limits are capped and the loop waits on.
        timeout.tv_sec = static_cast<long>(micros / 1000000 > LONG_MAX ? LONG_MAX : micros / 1000000);
        timeout.tv_usec = static_cast<long>(micros % 1000000);
        // Winsock ignores the first argument, the descriptor count of other systems.
        const int n = ::select(0, &readable, &writable, &failed, &timeout);
        if (n == SOCKET_ERROR) {
            error = last_error();
            return SocketWait::failed;
        }
        // Comes first, so a raised wake-up wins over a ready socket.
        if (wake && FD_ISSET(socket_of(wake->watched_), &readable)) return SocketWait::woken;
        // Covers both directions at once: a set the socket was not put into is empty and cannot
        // match.
        if (FD_ISSET(socket, &readable) || FD_ISSET(socket, &writable) || FD_ISSET(socket, &failed))
            return SocketWait::ready;
        if (std::chrono::steady_clock::now() >= end) return SocketWait::timed_out;
    }
}

const bool StreamSocket::SEND_REPORTS_PENDING_CONNECT = false;

SocketTransfer StreamSocket::send(std::string_view bytes) {
    // Winsock takes the length as an int. Of a larger block at most INT_MAX bytes are offered, and
    // `bytes` in the result tells the caller where to go on.
    const int size = bytes.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
    const int n = ::send(socket_of(handle_), bytes.data(), size, 0);
    if (n != SOCKET_ERROR) return {static_cast<std::size_t>(n), false, {}};
    if (WSAGetLastError() == WSAEWOULDBLOCK) return {0, true, {}};
    return {0, false, last_error()};
}

// Capped to an int like send. With a `size` above 0, a result of 0 bytes without error or
// would_block is the peer's close.
SocketTransfer StreamSocket::receive(char* buffer, std::size_t size) {
    const int n = ::recv(socket_of(handle_), buffer,
                         size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size), 0);
    if (n != SOCKET_ERROR) return {static_cast<std::size_t>(n), false, {}};
    if (WSAGetLastError() == WSAEWOULDBLOCK) return {0, true, {}};
    return {0, false, last_error()};
}

}  // namespace quillmont::platform
