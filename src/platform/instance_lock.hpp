#pragma once
// One running copy per program folder: a lock on the program folder itself, held until the
// program lets it go (its window has closed) or the process ends. The system releases it
// however the process ends, so a copy that crashed or was killed never keeps the next one
// out. POSIX systems lock the folder itself
// (flock), which leaves no file behind and works on a folder nobody may write to; Windows
// locks a file in it. Taken once, on the start-up thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quillmont::platform {

struct InstanceLockAttempt;

class InstanceLock {
public:
    // Tries once and does not wait.
    static InstanceLockAttempt try_acquire(const std::filesystem::path& folder);

    InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = NO_HANDLE; }
    // The lock held before goes with `other`.
    InstanceLock& operator=(InstanceLock&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Releases the lock.
    ~InstanceLock();

private:
    static constexpr std::intptr_t NO_HANDLE = -1;
    explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;  // the locked descriptor or handle
};

struct InstanceLockAttempt {
    // Taken: this process is the one copy.
    std::optional<InstanceLock> lock;
    // Another running process holds it.
    bool held_elsewhere = false;
    // Neither: why no lock could be taken (the folder is missing, say).
    std::string failure;
};

}  // namespace quillmont::platform
