/*
 * Writes go through a C stream to a temporary file, and commit() flushes, closes and renames it
 * over the target, in that order. Errors surface as filesystem_error. The destructor removes the
 * temporary file unless the rename succeeded.
 */
#include "common/replacing_file_writer.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/file_system.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    // A C library call may fail without setting errno; callers clear it first, so 0 means "no
    // reason given" and becomes EIO.
    throw fs::filesystem_error(what, path, std::error_code(err != 0 ? err : EIO, std::generic_category()));
}

}  // namespace

ReplacingFileWriter::ReplacingFileWriter(fs::path target) : target_(std::move(target)) {
    temporary_ = platform::temporary_path(target_);
    errno = 0;
    // "x": exclusive creation, so a file of that name is never opened or replaced.
#ifdef _WIN32
    file_.reset(::_wfopen(temporary_.c_str(), L"wbx"));
#else
    file_.reset(std::fopen(temporary_.c_str(), "wbx"));
#endif
    if (!file_) fail("could not create temporary file", temporary_, errno);
}

ReplacingFileWriter::~ReplacingFileWriter() {
    if (committed_) return;
    // Closed before the removal, because Windows does not delete a file that is still open this
    // way.
    file_.reset();
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

void ReplacingFileWriter::write(std::string_view bytes) {
    if (!file_) fail("file already closed", target_, EBADF);
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        fail("could not write file", temporary_, errno);
}

void ReplacingFileWriter::commit() {
    if (!file_) fail("file already closed", target_, EBADF);
    errno = 0;
    if (std::fflush(file_.get()) != 0) fail("could not write file", temporary_, errno);
    errno = 0;
    // release() comes first: fclose ends the stream even when it fails, so the deleter must not
    // close it again.
    if (std::fclose(file_.release()) != 0) fail("could not close file", temporary_, errno);
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) throw fs::filesystem_error("could not replace file", target_, ec);
    committed_ = true;
}

}  // namespace quillmont
