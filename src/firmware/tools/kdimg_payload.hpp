#pragma once
// The bytes of a KDIMG image as the reader parses them: the file itself, streamed from disk,
// or the decompressed content of a gzip file, held in memory behind the same seekable
// stream, so parsing, hashing and copying have one path. One object per open image, used by
// one thread at a time; the decompressed blocks it hands to an observer may be read on any
// thread, for as long as the observer keeps them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/gzip.hpp"

namespace quillmont {

// Largest gzip payload accepted, far above any SPI NAND whole-device image.
inline constexpr std::uint64_t KDIMG_MAX_GZIP_PAYLOAD = 2147483648ull;
// A gzip payload is decompressed and held in blocks of this size.
inline constexpr std::size_t KDIMG_GZIP_BLOCK = 1048576;

// The text from the last dot of a file name on, when that dot is neither the name's first
// nor its last character ("a.kdimg.gz" -> ".gz", ".gz" -> "", "part" -> "", "a." -> "").
// A path that ends in a separator is named by its last folder.
std::string _last_extension(const std::filesystem::path& path);
// Whether the file counts as gzip: its last extension is ".gz" in any letter case.
bool _is_gzip_name(const std::filesystem::path& path);

class KdimgPayload {
public:
    // Opens the payload of `path`. A gzip file that cannot be read or decompressed raises
    // KdimgFormatError ("could not decompress gzip image: " and the cause, nested); any other
    // file that cannot be opened raises std::filesystem::filesystem_error.
    explicit KdimgPayload(const std::filesystem::path& path);
    // The same; a gzip payload's blocks (KDIMG_GZIP_BLOCK bytes, the last one shorter) are
    // handed to `observer` in order as each is decompressed, on the constructing thread.
    using BlockObserver = std::function<void(const GunzipBlock&)>;
    KdimgPayload(const std::filesystem::path& path, const BlockObserver& observer);
    KdimgPayload(const KdimgPayload&) = delete;
    KdimgPayload& operator=(const KdimgPayload&) = delete;

    std::uint64_t size() const { return size_; }
    void seek(std::uint64_t offset);
    // Up to `count` bytes from the current position; 0 only at the end. Read errors of a
    // file on disk raise std::filesystem::filesystem_error.
    std::size_t read(char* buffer, std::size_t count);

private:
    std::filesystem::path path_;
    bool in_memory_ = false;
    std::vector<GunzipBlock> blocks_;  // all KDIMG_GZIP_BLOCK bytes long but the last
    std::ifstream file_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace quillmont
