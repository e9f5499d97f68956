#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdio>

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

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

void write_all(const FileDescriptor& fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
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
