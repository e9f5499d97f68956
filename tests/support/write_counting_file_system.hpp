#pragma once
// The real file system, noting every file a writer creates to write into (each atomic write
// of a file makes one temporary) with the moment of the given clock, so tests can tell how
// often and when a file was written without looking at time themselves. Any thread may use it.

#include <fcntl.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "common/clock.hpp"
#include "platform/file_system.hpp"

namespace quillmont::test {

class WriteCountingFileSystem final : public platform::FileSystem {
public:
    explicit WriteCountingFileSystem(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

    int open(const std::filesystem::path& file, int flags, mode_t mode) const override {
        if ((flags & O_CREAT) != 0) {
            std::scoped_lock lock(mutex_);
            writes_.push_back(clock_->monotonic());
        }
        return FileSystem::open(file, flags, mode);
    }

    std::size_t writes() const {
        std::scoped_lock lock(mutex_);
        return writes_.size();
    }
    // When each write began, on the clock.
    std::vector<MonoTime> write_times() const {
        std::scoped_lock lock(mutex_);
        return writes_;
    }

private:
    const std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    mutable std::vector<MonoTime> writes_;  // guarded by mutex_
};

}  // namespace quillmont::test
