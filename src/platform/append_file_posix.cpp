#include "platform/append_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmont::platform {

AppendFile::AppendFile(const std::filesystem::path& path, std::shared_ptr<const FileSystem> fs) : fs_(std::move(fs)) {
    fd_ = fs_->open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw std::filesystem::filesystem_error("could not open file", path,
                                                std::error_code(errno, std::generic_category()));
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
