#pragma once
// Writes KDIMG images for the tests, the benchmark and the fuzz seeds from the format's own
// layout: header, partition rows in either layout, content, CRC-32s and digests right or
// deliberately wrong, plain or gzip. It uses zlib and OpenSSL only (not the reader's code),
// so the reader is checked against an independent writer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdimg_builder {

inline constexpr std::uint32_t HEADER_MAGIC = 0x27CB8F93;
inline constexpr std::uint32_t PARTITION_MAGIC = 0x91DF6DA4;
inline constexpr std::size_t HEADER_SIZE = 512;
inline constexpr std::size_t ROW_SIZE = 256;

struct PartitionSpec {
    std::string name;  // raw bytes of the 32-byte name field, zero-filled (longer is cut)
    std::uint32_t nand_offset = 0;
    std::uint32_t partition_size = 0x1000;
    std::uint32_t erase_size = 0x20000;
    std::uint32_t max_size = 0x2000;
    std::uint64_t flag = 0;  // layout A stores the low 32 bits
    std::string content;
    // Where the content goes and the size the row claims; by default behind the previous
    // content (or the table) and the content's length.
    std::optional<std::uint32_t> content_offset;
    std::optional<std::uint32_t> content_size;
    // The stored digest; by default the SHA-256 of `content`.
    std::optional<std::array<unsigned char, 32>> digest;
    std::uint32_t row_magic = PARTITION_MAGIC;
};

// A row with the given name, NAND offset and content, the rest as PartitionSpec defaults.
PartitionSpec partition(std::string name, std::uint32_t nand_offset, std::string content);

struct ImageSpec {
    std::uint32_t magic = HEADER_MAGIC;
    std::uint32_t flag = 0;
    std::uint32_t version = 2;                     // below 2: row layout A, else layout B
    std::optional<std::uint32_t> partition_count;  // by default the number of rows
    std::string image_info = "k230 image";         // raw field bytes (32)
    std::string chip_info = "k230";                // raw field bytes (32)
    std::string board_info = "nano3s";             // raw field bytes (64)
    std::string header_tail;                       // bytes 152..511, zero-filled
    std::vector<PartitionSpec> partitions;
    // Stored CRCs; by default correct.
    std::optional<std::uint32_t> header_crc32;
    std::optional<std::uint32_t> table_crc32;
    // Cut or zero-pad the finished image to exactly this length (CRCs are computed first).
    std::optional<std::size_t> total_size;
};

std::string build_image(const ImageSpec& spec);

// Where build_image places row `row`'s fields: the offset of the row and of its content
// offset field, content size field and digest in the given layout.
std::size_t row_offset(std::size_t row);
std::size_t content_offset_field(std::uint32_t version);
std::size_t digest_field(std::uint32_t version);

// Sets the header CRC (and the table CRC when the count is 1 to 512 and the table fits) to
// the values the bytes call for. Images shorter than a header are left alone.
void repair_crcs(std::string& image);

struct GzipSpec {
    std::size_t members = 1;       // the data split into this many members
    std::size_t zero_padding = 0;  // zero bytes after the last member
    std::string trailing_junk;     // bytes after those
    bool break_crc = false;        // wrong CRC-32 trailer of the last member
    bool break_length = false;     // wrong length trailer of the last member
    int level = 6;
};
std::string gzip(std::string_view data, const GzipSpec& spec = {});
// zlib's plain gunzip of one or more members, for checks independent of the reader.
std::string gunzip(std::string_view data);

std::array<unsigned char, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::uint32_t crc32(std::string_view data);

// `size` bytes from a fixed seed: about half random bytes, half runs of one byte.
std::string mixed_content(std::size_t size, std::uint64_t seed);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace kdimg_builder
