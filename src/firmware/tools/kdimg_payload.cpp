/*
 * Gives the KDIMG reader one seek-and-read interface over a plain file or a gzip file's content.
 * The constructor chooses by file name: a gzip file is decompressed completely into a list of
 * blocks, any other file stays open as a stream. After that, seek and read branch on in_memory_
 * and share position_, so callers need not know which kind they hold.
 */
#include "firmware/tools/kdimg_payload.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "common/gzip.hpp"
#include "common/text.hpp"
#include "firmware/tools/kdimg_format_error.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_io(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Fails rather than return a partial file: the number of bytes read must equal the size asked for
// beforehand.
std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail_io("could not open file", path, errno != 0 ? errno : EIO);
    std::error_code ec;
    // On some platforms a folder opens as a stream without error, so it is ruled out explicitly.
    if (fs::is_directory(path, ec)) fail_io("could not read file", path, EISDIR);
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw fs::filesystem_error("could not read file size", path, ec);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) != size) fail_io("could not read file", path, EIO);
    return bytes;
}

void read_gzip_payload(const fs::path& path, const std::function<void(GunzipBlock)>& sink) {
    try {
        gunzip_blocks(read_whole_file(path), KDIMG_MAX_GZIP_PAYLOAD, KDIMG_GZIP_BLOCK, sink);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the image, so it passes on unwrapped, while
        // other standard exceptions become format errors.
        throw;
    } catch (const std::exception& error) {
        std::throw_with_nested(KdimgFormatError(std::string("could not decompress gzip image: ") + error.what()));
    }
}

}  // namespace

std::string _last_extension(const fs::path& path) {
    // A path such as "out/" has an empty file name, so the folder before the separator is used.
    fs::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    const std::string text = name.string();
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return {};
    return text.substr(dot);
}

bool _is_gzip_name(const fs::path& path) { return ascii_lower(_last_extension(path)) == ".gz"; }

KdimgPayload::KdimgPayload(const fs::path& path) : KdimgPayload(path, BlockObserver()) {}

KdimgPayload::KdimgPayload(const fs::path& path, const BlockObserver& observer) : path_(path) {
    if (_is_gzip_name(path)) {
        read_gzip_payload(path, [&](GunzipBlock block) {
            // size_ grows with each block and is the full payload size only when decompression has
            // ended.
            size_ += block->size();
            blocks_.push_back(block);
            if (observer) observer(blocks_.back());
        });
        in_memory_ = true;
        return;
    }
    file_.open(path, std::ios::binary);
    if (!file_) fail_io("could not open file", path, errno != 0 ? errno : EIO);
    std::error_code ec;
    if (fs::is_directory(path, ec)) fail_io("could not read file", path, EISDIR);
    size_ = fs::file_size(path, ec);
    if (ec) throw fs::filesystem_error("could not read file size", path, ec);
}

void KdimgPayload::seek(std::uint64_t offset) {
    // Any offset is accepted in memory; a read from beyond the end then gives 0 bytes.
    position_ = offset;
    if (in_memory_) return;
    // Error flags left on the stream would make seekg fail, so they are cleared first.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    if (!file_) fail_io("could not seek in file", path_, EIO);
}

std::size_t KdimgPayload::read(char* buffer, std::size_t count) {
    if (in_memory_) {
        std::size_t n = 0;
        while (n < count && position_ < size_) {
            // Finding the block by division works because only the last block may be shorter.
            // Position 1048586 is byte 10 of block 1.
            const std::string& block = *blocks_[static_cast<std::size_t>(position_ / KDIMG_GZIP_BLOCK)];
            const std::size_t at = static_cast<std::size_t>(position_ % KDIMG_GZIP_BLOCK);
            // A piece stops at the end of its block; the loop carries on in the next one.
            const std::size_t piece = std::min(count - n, block.size() - at);
            std::copy_n(block.data() + at, piece, buffer + n);
            n += piece;
            position_ += piece;
        }
        return n;
    }
    file_.read(buffer, static_cast<std::streamsize>(count));
    if (file_.bad()) fail_io("could not read file", path_, EIO);
    const auto n = static_cast<std::size_t>(file_.gcount());
    file_.clear();  // a short read at the end is no error; the next read gives 0
    position_ += n;
    return n;
}

}  // namespace quillmont
