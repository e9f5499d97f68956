#include "platform/instance_lock.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmont::platform {

InstanceLockAttempt InstanceLock::try_acquire(const std::filesystem::path& folder) {
    InstanceLockAttempt attempt;
    // Close-on-exec: a program this one starts must not keep the lock after it has ended.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        attempt.failure = "could not open " + folder.string() + ": " + std::strerror(errno);
        return attempt;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(fd);
        if (error == EWOULDBLOCK)
            attempt.held_elsewhere = true;
        else
            attempt.failure = "could not lock " + folder.string() + ": " + std::strerror(error);
        return attempt;
    }
    attempt.lock.emplace(InstanceLock(fd));
    return attempt;
}

InstanceLock::~InstanceLock() {
    // Closing the last descriptor releases the lock.
    if (handle_ != NO_HANDLE) ::close(static_cast<int>(handle_));
}

}  // namespace quillmont::platform
