// POSIX branch: a self-pipe made of a socket pair. The handler writes the signal's number to
// one end (write is async-signal-safe); the event loop watches the other.
#include "platform/termination_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmont::platform {

namespace {

// Read by the handler: a lock-free atomic is safe there, and it is never destroyed.
std::atomic<int> write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int WATCHED[] = {SIGTERM, SIGINT, SIGHUP};

void on_termination_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request: losing this one changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(write_end.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

bool set_flags(int descriptor) {
    const int status = ::fcntl(descriptor, F_GETFL);
    return status >= 0 && ::fcntl(descriptor, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0;
}

// The read end, or -1 when the system refused.
int install() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
    if (!set_flags(ends[0]) || !set_flags(ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    write_end.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : WATCHED) ::sigaction(number, &action, nullptr);
    return ends[0];
}

}  // namespace

std::optional<int> watch_termination_signals() {
    static const int read_end = install();
    if (read_end < 0) return std::nullopt;
    return read_end;
}

std::string termination_signal_name(int signal_number) {
    switch (signal_number) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signal_number);
    }
}

std::optional<int> take_termination_signal(int descriptor) noexcept {
    std::optional<int> last;
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::recv(descriptor, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got > 0) {
            last = bytes[got - 1];
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return last;
    }
}

}  // namespace quillmont::platform
