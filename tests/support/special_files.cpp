/*
 * Makes, checks and describes the things a file reader must refuse. A test takes a case from
 * `special_files`, puts it on disk with `make_special_file`, runs its reader, and then asks
 * `special_file_untouched`; all three need the same `limit`. The unreadable file has its own trio,
 * ending with a readable file in its place.
 */
#include "support/special_files.hpp"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace quillmont::test {

namespace fs = std::filesystem;

std::vector<SpecialFile> special_files(std::uintmax_t limit) {
    // Whole mebibytes are named as such: 2097152 gives "2 MiB", while 1000 gives "1000 bytes".
    const std::string size =
        limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
    return {
        {"a FIFO", SpecialFile::Kind::fifo, "not a regular file (a FIFO)"},
        {"a link to /dev/zero", SpecialFile::Kind::link_to_dev_zero, "not a regular file (a character device)"},
        {"a folder", SpecialFile::Kind::folder, "not a regular file (a folder)"},
        {"an oversized file", SpecialFile::Kind::oversized, "larger than " + size},
    };
}

void make_special_file(const SpecialFile& special, const fs::path& path, std::uintmax_t limit) {
    switch (special.kind) {
        case SpecialFile::Kind::fifo:
            // `mkfifo` also fails when something already exists at `path`, so the path must be
            // free.
            if (::mkfifo(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
            return;
        case SpecialFile::Kind::link_to_dev_zero: fs::create_symlink("/dev/zero", path); return;
        case SpecialFile::Kind::folder: fs::create_directory(path); return;
        case SpecialFile::Kind::oversized: {
            // Starts like a file of the reader's own kind, so only its size can refuse it.
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr) throw std::runtime_error("could not create " + path.string());
            std::fputs("{}", file);
            std::fclose(file);
            // Extends the two bytes with zeros to one past the limit: 1048577 for a limit of
            // 1048576.
            fs::resize_file(path, limit + 1);
            return;
        }
    }
}

bool special_file_untouched(const SpecialFile& special, const fs::path& path, std::uintmax_t limit) {
    std::error_code ec;
    // Looks at the link itself; following it would report the character device and never a
    // symlink. With the error code, a missing path yields false below instead of an exception.
    const fs::file_status status = fs::symlink_status(path, ec);
    switch (special.kind) {
        case SpecialFile::Kind::fifo: return status.type() == fs::file_type::fifo;
        case SpecialFile::Kind::link_to_dev_zero:
            return status.type() == fs::file_type::symlink && fs::read_symlink(path, ec) == "/dev/zero";
        case SpecialFile::Kind::folder: return status.type() == fs::file_type::directory;
        case SpecialFile::Kind::oversized:
            return status.type() == fs::file_type::regular && fs::file_size(path, ec) == limit + 1;
    }
    return false;
}

// The target is the bare file name, which resolves in the link's own folder and so leads back to
// the link, even when `path` is relative.
void make_unreadable_file(const fs::path& path) { fs::create_symlink(path.filename(), path); }

bool unreadable_file_untouched(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::symlink &&
           fs::read_symlink(path, ec) == path.filename();
}

void mend_unreadable_file(const fs::path& path, const std::string& content) {
    // Removes the link first, since opening through it would fail with the same loop.
    fs::remove(path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("could not create " + path.string());
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

}  // namespace quillmont::test
