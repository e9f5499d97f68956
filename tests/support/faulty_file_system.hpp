#pragma once
// A file system whose writes fail the way a read-only folder or a full disk makes them fail,
// for tests (they run as root, whom permissions never stop). Read-only: no folder, file or
// new name can be made (EROFS); full: no folder can be made and a write stores part of its
// bytes, then fails (ENOSPC). Reads of one file may fail in a pattern, as a flaky disk or a
// program that locks the file now and then makes them fail (EIO). Without a fault, and for
// everything else, the real one works.

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_system.hpp"

namespace quillmont::test {

class FaultyFileSystem final : public platform::FileSystem {
public:
    enum class Fault { none, read_only, disk_full };

    explicit FaultyFileSystem(Fault fault = Fault::none) : fault_(fault) {}
    void set_fault(Fault fault) { fault_ = fault; }
    // How many calls the fault has refused so far.
    int refusals() const { return refusals_; }

    void create_directories(const std::filesystem::path& folder) const override {
        std::error_code ignored;
        if (fault_ != Fault::none && !std::filesystem::is_directory(folder, ignored)) {
            ++refusals_;
            throw std::filesystem::filesystem_error("cannot create directories", folder, error_code());
        }
        FileSystem::create_directories(folder);
    }
    bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& ec) const override {
        if (fault_ == Fault::read_only) {
            ++refusals_;
            ec = error_code();
            return false;
        }
        return FileSystem::rename_no_replace(from, to, ec);
    }
    int open(const std::filesystem::path& file, int flags, mode_t mode) const override {
        if (fault_ == Fault::read_only && (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) {
            ++refusals_;
            errno = EROFS;
            return -1;
        }
        return FileSystem::open(file, flags, mode);
    }
    // From now on the reads of `file` fail (true) or go through (false) in the order of
    // `pattern`, which then starts over; an empty pattern fails none.
    void fail_reads(std::filesystem::path file, std::vector<bool> pattern) {
        const std::scoped_lock lock(reads_mutex_);
        read_file_ = std::move(file);
        read_pattern_ = std::move(pattern);
        reads_ = 0;
    }
    // How many reads of that file there have been since.
    int reads() const {
        const std::scoped_lock lock(reads_mutex_);
        return reads_;
    }
    std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                                 std::uintmax_t max_bytes) const override {
        {
            const std::scoped_lock lock(reads_mutex_);
            if (!read_pattern_.empty() && path == read_file_ &&
                read_pattern_[static_cast<std::size_t>(reads_++) % read_pattern_.size()])
                throw std::filesystem::filesystem_error("could not read file", path,
                                                        std::make_error_code(std::errc::io_error));
        }
        return FileSystem::read_regular_file(path, max_bytes);
    }
    ssize_t write(int fd, const char* data, std::size_t size) const override {
        if (fault_ == Fault::disk_full) {
            // Half of what is asked fits, down to the last byte, which does not.
            if (size > 1) return ::write(fd, data, size / 2);
            ++refusals_;
            errno = ENOSPC;
            return -1;
        }
        return FileSystem::write(fd, data, size);
    }

private:
    std::error_code error_code() const {
        return std::make_error_code(fault_ == Fault::read_only ? std::errc::read_only_file_system
                                                               : std::errc::no_space_on_device);
    }

    std::atomic<Fault> fault_;
    mutable std::mutex reads_mutex_;
    std::filesystem::path read_file_;
    std::vector<bool> read_pattern_;
    mutable int reads_ = 0;
    mutable std::atomic<int> refusals_{0};
};

}  // namespace quillmont::test
