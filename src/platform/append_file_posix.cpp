#include "platform/append_file.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmont::platform {

AppendFile::AppendFile(const std::filesystem::path& path, std::shared_ptr<const FileSystem> fs) : fs_(std::move(fs)) {
    // Opened without waiting: a FIFO with no reader then fails at once (ENXIO) instead of
    // holding the caller, and the kind is checked on the opened file itself, so nothing can
    // take the file's place between a look and the open.
    fd_ = fs_->open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ENXIO) throw RefusedFileError(path, "not a regular file (a FIFO)");
        throw std::filesystem::filesystem_error("could not open file", path,
                                                std::error_code(error, std::generic_category()));
    }
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const std::filesystem::file_type type = S_ISFIFO(opened.st_mode)   ? std::filesystem::file_type::fifo
                                                : S_ISCHR(opened.st_mode)  ? std::filesystem::file_type::character
                                                : S_ISBLK(opened.st_mode)  ? std::filesystem::file_type::block
                                                : S_ISDIR(opened.st_mode)  ? std::filesystem::file_type::directory
                                                : S_ISSOCK(opened.st_mode) ? std::filesystem::file_type::socket
                                                                           : std::filesystem::file_type::unknown;
        ::close(fd_);
        fd_ = -1;
        require_readable_kind(path, type, 0, UINTMAX_MAX);
        throw RefusedFileError(path, "not a regular file (of an unknown kind)");
    }
    // Writes to a regular file never wait on a reader; blocking mode keeps a full disk's
    // short writes the plain errors they are.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

AppendResult AppendFile::append(std::string_view bytes) {
    std::size_t written = 0;
    std::error_code error;
    while (written < bytes.size()) {
        const ssize_t n = fs_->write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error.assign(errno, std::generic_category());
            break;
        }
        if (n == 0) {
            error = std::make_error_code(std::errc::io_error);
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!error || written == 0) return {error, false};
    // Take back what went in, unless another writer appended after it: its bytes stay. An
    // appending write leaves the offset just past its own bytes, so the file ends there only
    // when nobody wrote after them (no look at the size before each write, which every
    // record would pay for).
    const off_t end_of_ours = ::lseek(fd_, 0, SEEK_CUR);
    struct stat after {};
    const bool only_ours =
        end_of_ours >= static_cast<off_t>(written) && ::fstat(fd_, &after) == 0 && after.st_size == end_of_ours;
    if (only_ours && ::ftruncate(fd_, end_of_ours - static_cast<off_t>(written)) == 0) return {error, false};
    return {error, true};
}

}  // namespace quillmont::platform
