#pragma once
// A file system whose writes fail the way a read-only folder or a full disk makes them fail,
// for tests (they run as root, whom permissions never stop). Read-only: no folder, file or
// new name can be made (EROFS); full: no folder can be made and a write stores part of its
// bytes, then fails (ENOSPC). Without a fault, and for everything else, the real one works.

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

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
    mutable std::atomic<int> refusals_{0};
};

}  // namespace quillmont::test
