#pragma once
// Reading Vuzizo K230 KDIMG whole-device images (plain or gzip-compressed): the header and
// partition-table checks, the partition rows sorted by NAND offset, their SHA-256 digests,
// partition lookup and extraction of one partition into a file. Stateless free functions;
// each call opens its own file handles, so any thread may call them at the same time.
// The reader never writes or changes an image.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "firmware/tools/kdimg_format_error.hpp"

namespace quillmont {

inline constexpr std::uint32_t KDIMG_HEADER_MAGIC = 0x27CB8F93;
inline constexpr std::uint32_t KDIMG_PARTITION_MAGIC = 0x91DF6DA4;
inline constexpr std::size_t KDIMG_HEADER_SIZE = 512;
inline constexpr std::size_t KDIMG_PARTITION_ROW_SIZE = 256;
inline constexpr std::uint32_t MAX_REASONABLE_PARTITIONS = 512;
// Partition content passes through memory in pieces of this size when hashed or copied.
inline constexpr std::size_t KDIMG_READ_PIECE = 1048576;

struct KdimgPartition {
    std::int64_t index = 0;  // row number in the table; kept when the list is sorted
    std::string name;
    std::uint32_t nand_offset = 0;
    std::uint32_t partition_size = 0;
    std::uint32_t erase_size = 0;
    std::uint32_t max_size = 0;
    std::uint32_t content_offset = 0;
    std::uint32_t content_size = 0;
    std::string expected_sha256;               // stored digest, 64 lower-case hex digits
    std::optional<std::string> actual_sha256;  // absent until hashed
    std::optional<bool> sha256_ok;             // absent until hashed
    std::uint64_t flag = 0;                    // 32 bits wide in the older row layout

    friend bool operator==(const KdimgPartition&, const KdimgPartition&) = default;
};

struct KdimgInfo {
    std::filesystem::path path;   // as the caller gave it
    std::uint64_t file_size = 0;  // payload size: the file's, or the decompressed length
    std::uint32_t version = 0;
    std::uint32_t flag = 0;
    std::uint32_t partition_count = 0;
    std::string image_info;
    std::string chip_info;
    std::string board_info;
    std::uint32_t header_crc32 = 0;
    std::uint32_t calculated_header_crc32 = 0;
    std::uint32_t partition_table_crc32 = 0;
    std::uint32_t calculated_partition_table_crc32 = 0;
    std::vector<KdimgPartition> partitions;  // by NAND offset; equal offsets keep table order

    bool header_crc32_ok() const { return header_crc32 == calculated_header_crc32; }
    bool partition_table_crc32_ok() const { return partition_table_crc32 == calculated_partition_table_crc32; }
    // Absent when there are no partitions or they were not hashed.
    std::optional<bool> all_partition_hashes_ok() const;

    friend bool operator==(const KdimgInfo&, const KdimgInfo&) = default;
};

struct KdimgReadOptions {
    bool verify_hashes = true;
};

// A partition chosen by row index, or by a text: its name in any letter case, or its row
// index in digits, blanks around either ignored.
using KdimgPartitionChoice = std::variant<std::int64_t, std::string>;

// Reads and checks the image. Structural faults raise KdimgFormatError; a plain file that
// cannot be opened or read raises std::filesystem::filesystem_error. A partition whose
// content does not match its stored digest is recorded (sha256_ok false), not raised.
KdimgInfo inspect_kdimg(const std::filesystem::path& path, const KdimgReadOptions& options = {});

// Copies one partition's content into a file and returns its path. `output_path` names a
// folder (an existing one, or a missing one without an extension, created with its parents)
// that receives "<name>.bin" ("<index>.bin" for an empty name or one holding a path
// separator or a colon), or else the output file itself. The file is written under a
// temporary name beside it and renamed over the target at the end, so a failed copy leaves
// an earlier file untouched.
std::filesystem::path extract_kdimg_partition(const std::filesystem::path& path, const KdimgPartitionChoice& partition,
                                              const std::filesystem::path& output_path,
                                              const KdimgReadOptions& options = {});

// ---- Steps of the reader, public for the tests and the fuzz target ---------------------

// A text field: cut at the first zero byte, bytes 0x80 and above dropped, ASCII white space
// trimmed.
std::string _decode_ascii(std::string_view field);
// Row `index` of `table` (the whole table) in the layout `version` chooses; digests absent.
KdimgPartition _parse_partition_row(std::string_view table, std::size_t index, std::uint32_t version,
                                    std::uint64_t file_size);
const KdimgPartition& _resolve_partition(const KdimgInfo& info, const KdimgPartitionChoice& partition);

}  // namespace quillmont
