#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmont::platform {

namespace fs = std::filesystem;

bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        ec.assign(errno, std::generic_category());
        return false;
    }
#endif
    // File systems without an atomic no-replace rename: link() fails on an existing name
    // just as well; the old name goes only once the new one holds the file.
    if (::link(from.c_str(), to.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    if (::unlink(from.c_str()) != 0) ec.assign(errno, std::generic_category());
    return true;
}

int FileSystem::open(const fs::path& file, int flags, mode_t mode) const { return ::open(file.c_str(), flags, mode); }

ssize_t FileSystem::write(int fd, const char* data, std::size_t size) const { return ::write(fd, data, size); }

void FileSystem::sync_folder(const fs::path& folder) const { platform::sync_folder(folder); }

namespace {

[[noreturn]] void fail_read(const fs::path& path, int err) {
    throw fs::filesystem_error("could not read file", path, std::error_code(err, std::generic_category()));
}

fs::file_type type_of(mode_t mode) {
    if (S_ISREG(mode)) return fs::file_type::regular;
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISCHR(mode)) return fs::file_type::character;
    if (S_ISBLK(mode)) return fs::file_type::block;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    if (S_ISLNK(mode)) return fs::file_type::symlink;
    return fs::file_type::unknown;
}

void require_readable(const fs::path& path, const struct stat& st, std::uintmax_t max_bytes) {
    require_readable_kind(path, type_of(st.st_mode), static_cast<std::uintmax_t>(st.st_size), max_bytes);
}

}  // namespace

std::optional<FileDescriptor> open_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
    // Opening a FIFO for reading waits for a writer, and opening some devices does something:
    // the kind is known before anything is opened. Non-blocking, so a file swapped for a FIFO
    // in between cannot hang the open either; the opened file is then checked once more.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail_read(path, errno);
    }
    require_readable(path, st, max_bytes);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open()) {
        if (errno == ENOENT) return std::nullopt;
        fail_read(path, errno);
    }
    if (::fstat(fd.get(), &st) != 0) fail_read(path, errno);
    require_readable(path, st, max_bytes);
    return fd;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
    const std::optional<FileDescriptor> fd = open_regular_file(path, max_bytes);
    if (!fd) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_read(path, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() > max_bytes) require_readable_kind(path, fs::file_type::regular, bytes.size(), max_bytes);
    }
    return bytes;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

void write_all(const FileDescriptor& fd, std::string_view bytes, const FileSystem& fs) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = fs.write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "could not write file");
        }
        written += static_cast<std::size_t>(n);
    }
}

void sync_folder(const fs::path& folder) {
    const FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.is_open()) ::fsync(dir.get());
}

}  // namespace quillmont::platform
