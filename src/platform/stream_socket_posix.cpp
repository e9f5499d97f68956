/*
 * Runs a non-blocking stream socket on plain system calls and lets another thread cut its waits
 * short. An exchange starts with begin_connect; if that leaves the connection in progress, wait
 * for writable and then connect_result tell how it ended. After that, send and receive move what
 * they can at once, and the caller goes back to wait when they report would_block. wait polls the
 * socket together with the wake-up's descriptor, which raise makes readable for good. Socket calls
 * hand errors back as codes, while making a wake-up throws.
 */
#include "platform/stream_socket.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace quillmont::platform {

namespace {

// Reads errno, so it has to run before any other call that could change it, close() included.
std::error_code last_error() { return {errno, std::system_category()}; }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

#if !defined(__linux__) || !defined(SOCK_NONBLOCK)
// Adds to the status flags already set instead of replacing them. The chain stops at the first
// failure, which leaves that step's errno for the caller.
bool set_non_blocking_and_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
#endif

// poll's time-out in whole milliseconds, rounded up so that a wait never ends before its
// limit.
int poll_milliseconds(std::chrono::steady_clock::duration left) {
    // A negative time-out would make poll wait without limit, so a limit already passed becomes 0,
    // a mere look. Otherwise 1.2 ms becomes 2.
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Cutting a very long wait down to INT_MAX is harmless: wait() checks the clock and polls
    // again.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// ---- The wake-up ------------------------------------------------------------------------------

SocketWakeUp::SocketWakeUp() {
#ifdef __linux__
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw std::system_error(last_error(), "could not make a socket wake-up");
    // One eventfd serves as both ends, and the destructor relies on the two being equal to close
    // it once.
    watched_ = written_ = fd;
#else
    int fds[2];
    if (::pipe(fds) != 0) throw std::system_error(last_error(), "could not make a socket wake-up");
    watched_ = fds[0];
    written_ = fds[1];
    if (!set_non_blocking_and_close_on_exec(fds[0]) || !set_non_blocking_and_close_on_exec(fds[1])) {
        // Saved first, as the close calls may change errno.
        const std::error_code error = last_error();
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::system_error(error, "could not make a socket wake-up");
    }
#endif
}

SocketWakeUp::~SocketWakeUp() {
    ::close(fd_of(watched_));
    // Closing the same number twice could hit a descriptor that another thread has opened in
    // between.
    if (written_ != watched_) ::close(fd_of(written_));
}

void SocketWakeUp::raise() noexcept {
    // Nothing ever reads it back: once readable it stays so. A full pipe or counter is
    // readable already.
#ifdef __linux__
    const std::uint64_t one = 1;
    // An eventfd takes its value as exactly 8 bytes. It is non-blocking, so raise() cannot hang on
    // a full counter.
    [[maybe_unused]] const ssize_t n = ::write(fd_of(written_), &one, sizeof one);
#else
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_of(written_), &byte, 1);
#endif
}

// ---- The socket -------------------------------------------------------------------------------

StreamSocket::~StreamSocket() { close(); }

// May be called repeatedly: the reset to -1 turns a later close(), or the destructor, into a
// no-op.
void StreamSocket::close() noexcept {
    if (handle_ == -1) return;
    ::close(fd_of(handle_));
    handle_ = -1;
}

std::error_code StreamSocket::begin_connect(int family, const void* address, std::size_t size, bool& in_progress) {
    close();
    in_progress = false;
#ifdef SOCK_NONBLOCK
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return last_error();
#else
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return last_error();
    if (!set_non_blocking_and_close_on_exec(fd)) {
        const std::error_code error = last_error();
        ::close(fd);
        return error;
    }
#endif
    // Stored before connecting, so after an error below the socket stays owned until close(), the
    // next begin_connect or the destructor.
    handle_ = fd;
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
    // Where send() takes no flag against it, the socket itself keeps the signal away.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return last_error();
#endif
    if (::connect(fd, static_cast<const sockaddr*>(address), static_cast<socklen_t>(size)) == 0) return {};
    // An interrupted connect goes on by itself, as one begun without waiting does.
    if (errno == EINPROGRESS || errno == EINTR) {
        in_progress = true;
        return {};
    }
    return last_error();
}

// Reading SO_ERROR also clears it, so ask once per connection and keep the answer. A value of 0
// makes an empty error_code, which means connected.
std::error_code StreamSocket::connect_result() const {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_of(handle_), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return last_error();
    return {error, std::system_category()};
}

SocketWait StreamSocket::wait(SocketReady ready, std::chrono::steady_clock::duration limit, const SocketWakeUp* wake,
                              std::error_code& error) const {
    error.clear();
    // Without a wake-up the second entry holds -1 and is left out of the count.
    pollfd fds[2] = {{fd_of(handle_), static_cast<short>(ready == SocketReady::to_read ? POLLIN : POLLOUT), 0},
                     {wake ? fd_of(wake->watched_) : -1, POLLIN, 0}};
    const nfds_t count = wake ? 2 : 1;
    // Fixed once, so that polling again after a signal waits only for the time left.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int n = ::poll(fds, count, poll_milliseconds(end - std::chrono::steady_clock::now()));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = last_error();
            return SocketWait::failed;
        }
        // Tested before the socket, so a raised wake-up wins when both are ready.
        if (wake && fds[1].revents != 0) return SocketWait::woken;
        // An error or a hang-up counts as ready: the call that follows reports it.
        if (fds[0].revents != 0) return SocketWait::ready;
        // Reached when poll saw nothing. If its time-out had been cut to INT_MAX, the limit may
        // still lie ahead and the loop goes on.
        if (std::chrono::steady_clock::now() >= end) return SocketWait::timed_out;
    }
}

#ifdef __linux__
const bool StreamSocket::SEND_REPORTS_PENDING_CONNECT = true;
#else
// Other systems may report such a socket as not connected.
const bool StreamSocket::SEND_REPORTS_PENDING_CONNECT = false;
#endif

SocketTransfer StreamSocket::send(std::string_view bytes) {
#ifdef MSG_NOSIGNAL
    constexpr int FLAGS = MSG_NOSIGNAL;
#else
    constexpr int FLAGS = 0;
#endif
    for (;;) {
        const ssize_t n = ::send(fd_of(handle_), bytes.data(), bytes.size(), FLAGS);
        // May be less than was offered: if 4,096 of 10,000 bytes are taken, the caller has to send
        // the other 5,904 itself.
        if (n >= 0) return {static_cast<std::size_t>(n), false, {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, true, {}};
        return {0, false, last_error()};
    }
}

// `size` must be above 0: a receive into no room also returns 0 bytes and would look like the
// peer's close.
SocketTransfer StreamSocket::receive(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(handle_), buffer, size, 0);
        if (n >= 0) return {static_cast<std::size_t>(n), false, {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, true, {}};
        return {0, false, last_error()};
    }
}

}  // namespace quillmont::platform
