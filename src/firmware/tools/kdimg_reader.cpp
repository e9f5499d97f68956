/*
 * Parses a KDIMG image, checks its structure and partition digests, and copies single partitions
 * out. inspect_kdimg reads the header and then the partition table through a KdimgPayload,
 * refusing the image at the first structural fault. For a gzip image, a BlockHasher computes the
 * digests on a second thread during decompression; the reader joins that thread before it parses,
 * and hashes whatever the hasher did not deliver. extract_kdimg_partition inspects the image
 * first, resolves the chosen partition and streams its content into a new file.
 */
#include "firmware/tools/kdimg_reader.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/crc32.hpp"
#include "common/replacing_file_writer.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/thread_name.hpp"
#include "firmware/tools/kdimg_payload.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

// Integers up to this many digits always fit an int64_t; longer index texts are misses.
constexpr std::size_t MAX_INDEX_DIGITS = 18;

// Reads little-endian whatever the host's byte order: bytes 78 56 34 12 give 0x12345678. Going
// through unsigned char keeps bytes of 0x80 and above from being sign-extended over the higher
// ones. The caller makes sure four bytes exist at `at`.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return value;
}

std::uint64_t le64(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint64_t>(le32(bytes, at)) | (static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32);
}

std::string hex_of(std::string_view raw) {
    return hex_lower(std::span(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
}

// Reads up to `count` bytes, going on after short reads until the payload ends.
std::string read_exactly(KdimgPayload& payload, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t have = 0;
    while (have < count) {
        const std::size_t n = payload.read(bytes.data() + have, count - have);
        if (n == 0) break;
        have += n;
    }
    // A result shorter than `count` is how callers learn that the payload ended early.
    bytes.resize(have);
    return bytes;
}

// Feeds the partition's content to `sink` piece by piece; `ended` names the failure message
// for a payload that ends early.
template <class Sink>
void stream_content(KdimgPayload& payload, const KdimgPartition& partition, const std::string& ended, Sink&& sink) {
    // Seeking first makes the call independent of where earlier reads left the payload, so
    // partitions can be streamed in any order.
    payload.seek(partition.content_offset);
    // The buffer is no larger than the content, and at least one byte long. Empty content skips
    // the loop and never calls the sink.
    std::vector<char> buffer(
        std::min<std::size_t>(KDIMG_READ_PIECE, std::max<std::uint32_t>(partition.content_size, 1)));
    std::uint64_t remaining = partition.content_size;
    while (remaining > 0) {
        const std::size_t n =
            payload.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining)));
        // Without this check, a payload that ends early would keep the loop running forever, as
        // `remaining` would no longer shrink.
        if (n == 0) throw KdimgFormatError(ended);
        sink(std::string_view(buffer.data(), n));
        remaining -= n;
    }
}

// Works on a copy and returns it with the computed digest and the check result filled in. Both
// digests are compared as hex text, and the stored one was written in lower case by hex_of.
KdimgPartition verify_partition_hash(KdimgPayload& payload, const KdimgPartition& partition) {
    Sha256 digest;
    stream_content(payload, partition, "file ended while hashing partition " + partition.name,
                   [&](std::string_view piece) { digest.update(piece); });
    KdimgPartition hashed = partition;
    hashed.actual_sha256 = digest.finish_hex();
    hashed.sha256_ok = *hashed.actual_sha256 == hashed.expected_sha256;
    return hashed;
}

// The name of the thread that hashes a gzip image's partitions while it is decompressed.
constexpr std::string_view HASH_THREAD_NAME = "kdimg-hash";

using ContentRange = std::pair<std::uint32_t, std::uint32_t>;  // content offset and size
using RangeDigests = std::map<ContentRange, std::string>;

// Hashes the partition contents of a gzip image on a thread of its own while the image is
// decompressed: the decompressing thread hands over each block as it is done, and this
// thread reads the header and the partition table from the first blocks, as the reader
// will, and feeds every partition's bytes to its digest as they arrive. It only computes:
// every check stays with the reader, which takes a digest from here for a partition whose
// content range it has, and hashes any other partition itself. Whatever goes wrong here
// (a table the reader will refuse, no memory) only means no digests.
class BlockHasher {
public:
    BlockHasher() : thread_([this] { run(); }) {}
    // Needed when decompression throws and finish() is never reached: destroying a thread that is
    // still joinable would end the program. After finish() the thread is no longer joinable and
    // the join is skipped.
    ~BlockHasher() {
        finish_input();
        if (thread_.joinable()) thread_.join();
    }
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    // On the decompressing thread, in payload order.
    void push(GunzipBlock block) {
        {
            std::scoped_lock lock(mutex_);
            queue_.push_back(std::move(block));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        wake_.notify_one();
    }

    // Ends the input, waits until every block is hashed and gives the digests by range.
    RangeDigests finish() {
        finish_input();
        // The join is what allows failed_ and digests_ to be read here without the mutex.
        if (thread_.joinable()) thread_.join();
        return failed_ ? RangeDigests{} : std::move(digests_);
    }

private:
    struct Range {
        ContentRange range;
        std::unique_ptr<Sha256> digest;
    };

    void finish_input() {
        {
            std::scoped_lock lock(mutex_);
            input_done_ = true;
        }
        wake_.notify_one();
    }

    // An exception leaving a thread function would end the program, so everything is caught and
    // turned into failed_.
    void run() noexcept {
        try {
            set_current_thread_name(HASH_THREAD_NAME);
            std::uint64_t offset = 0;  // payload position of the next block
            for (;;) {
                GunzipBlock block;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [&] { return !queue_.empty() || input_done_; });
                    // Input that has ended stops the loop only once the queue is empty, so blocks
                    // pushed before finish_input() are still hashed.
                    if (queue_.empty()) break;
                    block = std::move(queue_.front());
                    queue_.pop_front();
                }
                // After a refused partition count the loop goes on taking blocks off the queue,
                // which releases them unhashed.
                if (!failed_) take(block, offset);
                offset += block->size();
            }
            // ranges_ is still unset when the payload ended before its table was complete; the
            // result is then empty.
            if (!failed_ && ranges_) {
                for (Range& r : *ranges_) digests_.emplace(r.range, r.digest->finish_hex());
            }
        } catch (...) {
            failed_ = true;  // the reader hashes everything itself
        }
    }

    // Works in two phases: until the table is known, blocks are only collected; afterwards each
    // one is hashed as it arrives.
    void take(const GunzipBlock& block, std::uint64_t offset) {
        if (ranges_) {
            feed(*block, offset);
            return;
        }
        // Until the table is complete, the blocks are kept to be hashed once it is.
        pending_.emplace_back(offset, block);
        constexpr std::size_t LONGEST_PREFIX = KDIMG_HEADER_SIZE + MAX_REASONABLE_PARTITIONS * KDIMG_PARTITION_ROW_SIZE;
        // The prefix stops growing at the longest possible table. The inner min keeps the unsigned
        // subtraction from going below zero.
        prefix_.append(*block, 0, std::min(block->size(), LONGEST_PREFIX - std::min(LONGEST_PREFIX, prefix_.size())));
        if (!read_table()) return;
        // The current block is in pending_ too, so this replay covers the payload from its first
        // byte, in order, which the digests depend on.
        for (const auto& [at, held] : pending_) feed(*held, at);
        pending_.clear();
    }

    // Reads the partition rows once the prefix holds them; false while it does not yet.
    bool read_table() {
        if (prefix_.size() < KDIMG_HEADER_SIZE) return false;
        const std::uint32_t count = le32(prefix_, 16);
        // The same limits inspect_kdimg applies, so no table the reader would refuse for its count
        // is parsed here.
        if (count < 1 || count > MAX_REASONABLE_PARTITIONS) {
            failed_ = true;
            return false;
        }
        const std::size_t table_size = static_cast<std::size_t>(count) * KDIMG_PARTITION_ROW_SIZE;
        if (prefix_.size() < KDIMG_HEADER_SIZE + table_size) return false;
        const std::string_view table = std::string_view(prefix_).substr(KDIMG_HEADER_SIZE, table_size);
        ranges_.emplace();
        for (std::size_t row = 0; row < count; ++row) {
            // The total payload size is not known yet during decompression, so the largest value
            // switches the end-of-file check off; the reader repeats the parse with the real size.
            // A bad row throws and ends up in the handler of run().
            const KdimgPartition p =
                _parse_partition_row(table, row, le32(prefix_, 12), std::numeric_limits<std::uint64_t>::max());
            const ContentRange range{p.content_offset, p.content_size};
            // Rows with the same content range share one digest, since the results are looked up
            // by range and not by row.
            const bool seen =
                std::any_of(ranges_->begin(), ranges_->end(), [&](const Range& r) { return r.range == range; });
            if (!seen) ranges_->push_back(Range{range, std::make_unique<Sha256>()});
        }
        return true;
    }

    void feed(const std::string& block, std::uint64_t offset) {
        const std::uint64_t end = offset + block.size();
        for (Range& r : *ranges_) {
            // Feeds only the overlap of range and block. For a range at 1000000 of 100000 bytes,
            // the block at 0 gives its last 48576 bytes, and the block at 1048576 gives its first
            // 51424.
            const std::uint64_t from = std::max<std::uint64_t>(r.range.first, offset);
            const std::uint64_t to =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(r.range.first) + r.range.second, end);
            if (from < to)
                r.digest->update(std::string_view(block).substr(static_cast<std::size_t>(from - offset),
                                                                static_cast<std::size_t>(to - from)));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<GunzipBlock> queue_;  // guarded by mutex_
    bool input_done_ = false;        // guarded by mutex_

    // The hashing thread's own; finish() reads them after the join.
    bool failed_ = false;
    std::string prefix_;  // the payload's first bytes, as far as a table can reach
    std::vector<std::pair<std::uint64_t, GunzipBlock>> pending_;
    std::optional<std::vector<Range>> ranges_;
    RangeDigests digests_;

    std::thread thread_;  // last: it starts once everything above exists
};

// Compares the stored row index, not the position in the list, because inspect_kdimg sorts the
// list by NAND offset.
const KdimgPartition& find_index(const KdimgInfo& info, std::int64_t index) {
    for (const KdimgPartition& p : info.partitions)
        if (p.index == index) return p;
    throw KdimgFormatError(fmt::format("partition index not found: {}", index));
}

const KdimgPartition& find_text(const KdimgInfo& info, const std::string& text) {
    const std::string normalized = ascii_lower(trim(text));
    // Text made of digits alone is taken as a row index and is not tried as a name.
    if (!normalized.empty() && normalized.find_first_not_of("0123456789") == std::string::npos) {
        // Drops leading zeros but keeps the last digit: "007" becomes "7" and "000" becomes "0".
        const std::size_t first = std::min(normalized.find_first_not_of('0'), normalized.size() - 1);
        const std::string digits = normalized.substr(first);
        // Checked before the conversion, so from_chars cannot overflow and its result needs no
        // check.
        if (digits.size() > MAX_INDEX_DIGITS) throw KdimgFormatError("partition index not found: " + digits);
        std::int64_t index = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), index);
        return find_index(info, index);
    }
    const KdimgPartition* found = nullptr;
    // The search goes on after a match, because names that differ only in letter case would make
    // the choice ambiguous.
    for (const KdimgPartition& p : info.partitions) {
        if (ascii_lower(p.name) != normalized) continue;
        if (found != nullptr) throw KdimgFormatError("partition name is not unique: " + text);
        found = &p;
    }
    if (found == nullptr) throw KdimgFormatError("partition not found: " + text);
    return *found;
}

std::string partition_label(const KdimgPartition& partition) {
    return partition.name.empty() ? std::to_string(partition.index) : partition.name;
}

// A name with a slash, backslash or colon could point to another folder or drive, so the row index
// replaces it: "a/b" in row 3 gives "3.bin".
std::string output_file_name(const KdimgPartition& partition) {
    const bool usable = !partition.name.empty() && partition.name.find_first_of("/\\:") == std::string::npos;
    return (usable ? partition.name : std::to_string(partition.index)) + ".bin";
}

// An existing folder, or a missing path without an extension, is a folder to write into; a missing
// "out" is created and receives "rootfs.bin". A path like "out.img", or an existing file without
// an extension, is the output file itself.
fs::path choose_destination(const fs::path& output_path, const KdimgPartition& partition) {
    const bool exists = fs::exists(output_path);
    if ((exists && fs::is_directory(output_path)) || (!exists && _last_extension(output_path).empty())) {
        fs::create_directories(output_path);
        return output_path / output_file_name(partition);
    }
    return output_path;
}

}  // namespace

std::optional<bool> KdimgInfo::all_partition_hashes_ok() const {
    if (partitions.empty()) return std::nullopt;
    bool all = true;
    for (const KdimgPartition& p : partitions) {
        // One unchecked partition makes the whole answer unknown, even after a mismatch, which is
        // why the loop does not stop at the first false.
        if (!p.sha256_ok) return std::nullopt;
        all = all && *p.sha256_ok;
    }
    return all;
}

// Keeps the text before the first NUL, drops bytes outside ASCII and trims blanks at both ends: "
// app" followed by NUL and leftover bytes gives "app". A field filled to its last byte needs no
// NUL.
std::string _decode_ascii(std::string_view field) {
    field = field.substr(0, field.find('\0'));
    std::string text;
    for (const char c : field)
        if (static_cast<unsigned char>(c) < 0x80) text.push_back(c);
    const auto blank = [](char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == ' '; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    // The backward search stops at `begin`, so text made only of blanks gives an empty string and
    // not a reversed range.
    const auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

// Decodes one fixed-size row; `table` must hold it completely. The fields up to max_size lie at
// the same offsets in every version. From version 2 on the flag is 64 bits wide, and the content
// fields and digest follow at higher offsets than before.
KdimgPartition _parse_partition_row(std::string_view table, std::size_t index, std::uint32_t version,
                                    std::uint64_t file_size) {
    const std::string_view row = table.substr(index * KDIMG_PARTITION_ROW_SIZE, KDIMG_PARTITION_ROW_SIZE);
    if (le32(row, 0) != KDIMG_PARTITION_MAGIC)
        throw KdimgFormatError(fmt::format("bad partition magic at row {}", index));
    KdimgPartition p;
    p.index = static_cast<std::int64_t>(index);
    p.nand_offset = le32(row, 4);
    p.partition_size = le32(row, 8);
    p.erase_size = le32(row, 12);
    p.max_size = le32(row, 16);
    std::size_t sha_offset = 0;
    if (version >= 2) {
        p.flag = le64(row, 24);
        p.content_offset = le32(row, 32);
        p.content_size = le32(row, 36);
        sha_offset = 40;
    } else {
        p.flag = le32(row, 20);
        p.content_offset = le32(row, 24);
        p.content_size = le32(row, 28);
        sha_offset = 32;
    }
    // Added in 64 bits: offset 0xFFFFFFFF plus size 2 would wrap to 1 in 32 bits and pass the
    // check.
    if (static_cast<std::uint64_t>(p.content_offset) + p.content_size > file_size)
        throw KdimgFormatError(fmt::format("partition row {} content extends past end of file", index));
    p.expected_sha256 = hex_of(row.substr(sha_offset, Sha256::DIGEST_SIZE));
    // The name follows the digest directly, so it starts at byte 72 from version 2 on and at byte
    // 64 before.
    p.name = _decode_ascii(row.substr(sha_offset + Sha256::DIGEST_SIZE, 32));
    return p;
}

// Structural faults are thrown, but a content digest that does not match is only recorded in
// sha256_ok. Without verify_hashes, both actual_sha256 and sha256_ok stay as the row parser left
// them.
KdimgInfo inspect_kdimg(const fs::path& path, const KdimgReadOptions& options) {
    // A gzip image is hashed on a second thread while its next block is decompressed.
    std::optional<BlockHasher> hasher;
    if (options.verify_hashes && _is_gzip_name(path)) hasher.emplace();
    KdimgPayload::BlockObserver to_hasher;
    if (hasher) to_hasher = [&](const GunzipBlock& block) { hasher->push(block); };
    // The hasher is declared earlier and so outlives the payload; if decompression throws here,
    // its destructor stops the thread.
    KdimgPayload payload(path, to_hasher);
    // Decompression is complete at this point, so finish() waits only for the hashing still
    // outstanding.
    const RangeDigests digests = hasher ? hasher->finish() : RangeDigests{};
    std::string header = read_exactly(payload, KDIMG_HEADER_SIZE);
    if (header.size() < KDIMG_HEADER_SIZE) throw KdimgFormatError("file is too small to contain a KDIMG header");

    KdimgInfo info;
    info.path = path;
    info.file_size = payload.size();
    const std::uint32_t magic = le32(header, 0);
    info.header_crc32 = le32(header, 4);
    info.flag = le32(header, 8);
    info.version = le32(header, 12);
    info.partition_count = le32(header, 16);
    info.partition_table_crc32 = le32(header, 20);
    if (magic != KDIMG_HEADER_MAGIC)
        throw KdimgFormatError(fmt::format("bad KDIMG magic 0x{:08x}; expected 0x{:08x}", magic, KDIMG_HEADER_MAGIC));
    // Bounding the count here also bounds the table size computed from it below.
    if (info.partition_count < 1 || info.partition_count > MAX_REASONABLE_PARTITIONS)
        throw KdimgFormatError(fmt::format("invalid partition count: {}", info.partition_count));
    info.image_info = _decode_ascii(std::string_view(header).substr(24, 32));
    info.chip_info = _decode_ascii(std::string_view(header).substr(56, 32));
    info.board_info = _decode_ascii(std::string_view(header).substr(88, 64));

    // The header's CRC is calculated with its own field, bytes 4 to 7, set to zero. This
    // overwrites the stored value, so it must come after header_crc32 has been read.
    std::fill_n(header.begin() + 4, 4, '\0');
    info.calculated_header_crc32 = crc32_of(header);
    if (!info.header_crc32_ok())
        throw KdimgFormatError(fmt::format("header CRC32 mismatch: got 0x{:08x}, expected 0x{:08x}",
                                           info.calculated_header_crc32, info.header_crc32));

    const std::size_t table_size = static_cast<std::size_t>(info.partition_count) * KDIMG_PARTITION_ROW_SIZE;
    // Compared with the real size first, so no buffer is allocated for a table the file cannot
    // hold.
    if (KDIMG_HEADER_SIZE + table_size > info.file_size)
        throw KdimgFormatError("partition table extends past end of file");
    // No seek is needed: the header read left the payload exactly at the start of the table.
    const std::string table = read_exactly(payload, table_size);
    if (table.size() < table_size) throw KdimgFormatError("file ended while reading partition table");
    info.calculated_partition_table_crc32 = crc32_of(table);
    if (!info.partition_table_crc32_ok())
        throw KdimgFormatError(fmt::format("partition-table CRC32 mismatch: got 0x{:08x}, expected 0x{:08x}",
                                           info.calculated_partition_table_crc32, info.partition_table_crc32));

    info.partitions.reserve(info.partition_count);
    for (std::size_t row = 0; row < info.partition_count; ++row)
        info.partitions.push_back(_parse_partition_row(table, row, info.version, info.file_size));
    // The list is in NAND order from here on, and rows with equal offsets keep their table order.
    // Each partition's index still names its table row.
    std::stable_sort(info.partitions.begin(), info.partitions.end(),
                     [](const KdimgPartition& a, const KdimgPartition& b) { return a.nand_offset < b.nand_offset; });
    if (options.verify_hashes) {
        for (KdimgPartition& p : info.partitions) {
            const auto done = digests.find(ContentRange{p.content_offset, p.content_size});
            // For a plain file the map is empty, so each partition is hashed here from disk.
            if (done == digests.end()) {
                p = verify_partition_hash(payload, p);
            } else {
                p.actual_sha256 = done->second;
                p.sha256_ok = *p.actual_sha256 == p.expected_sha256;
            }
        }
    }
    return info;
}

const KdimgPartition& _resolve_partition(const KdimgInfo& info, const KdimgPartitionChoice& partition) {
    if (const auto* index = std::get_if<std::int64_t>(&partition)) return find_index(info, *index);
    return find_text(info, std::get<std::string>(partition));
}

fs::path extract_kdimg_partition(const fs::path& path, const KdimgPartitionChoice& partition,
                                 const fs::path& output_path, const KdimgReadOptions& options) {
    const KdimgInfo info = inspect_kdimg(path, options);
    const KdimgPartition& selected = _resolve_partition(info, partition);
    // The image is inspected and the partition resolved before this, so a bad image or an unknown
    // partition leaves no new folder behind.
    const fs::path destination = choose_destination(output_path, selected);
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());

    // Opens the image again, since inspect_kdimg keeps no payload; a gzip image is decompressed a
    // second time.
    KdimgPayload payload(path);
    ReplacingFileWriter out(destination);
    stream_content(payload, selected, "file ended while extracting partition " + partition_label(selected),
                   [&](std::string_view piece) { out.write(piece); });
    // Reached only when the whole content has been written; a payload that ends early throws
    // before the commit.
    out.commit();
    return destination;
}

}  // namespace quillmont
