/*
 * Builds images as byte strings in memory: build_image lays out header, rows and contents and
 * computes the CRCs last, because they cover bytes written before them. Callers may then edit the
 * bytes and let repair_crcs make the two CRCs fit again, or wrap the result with gzip, which
 * gunzip undoes. Numbers go through put32, put64 and get32, which fix the byte order whatever the
 * host's is. Library failures surface as std::runtime_error, and zlib streams are released by
 * guards even then.
 */
#include "kdimg_builder.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>
#include <zlib.h>

namespace kdimg_builder {

namespace {

// Lowest byte first: 0x27CB8F93 is stored as 93 8F CB 27. It overwrites in place, so bytes at to
// at + 3 must already exist.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

void put64(std::string& bytes, std::size_t at, std::uint64_t value) {
    put32(bytes, at, static_cast<std::uint32_t>(value));
    put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The step through unsigned char matters: where char is signed, a byte above 0x7F would otherwise
// widen with its upper bits set and spoil the other bytes.
std::uint32_t get32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return value;
}

// Text shorter than the field leaves the remaining bytes as they were, which is zero in a fresh
// image. Text that fills the width gets no terminating zero.
void put_field(std::string& bytes, std::size_t at, std::size_t width, std::string_view text) {
    std::copy_n(text.begin(), std::min(width, text.size()), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
// wrapper.
std::string one_member(std::string_view data, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
    // The buffer is sized from deflateBound so that one Z_FINISH call can complete the stream; a
    // result other than Z_STREAM_END is therefore an error, not a request for more room.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

}  // namespace

PartitionSpec partition(std::string name, std::uint32_t nand_offset, std::string content) {
    PartitionSpec p;
    p.name = std::move(name);
    p.nand_offset = nand_offset;
    p.content = std::move(content);
    return p;
}

std::size_t row_offset(std::size_t row) { return HEADER_SIZE + ROW_SIZE * row; }
// From version 2 on, a 64-bit flag fills row bytes 24 to 31 and pushes the content offset to 32.
// Below that, a 32-bit flag at 20 leaves it at 24. The content size follows 4 bytes later, then
// the digest.
std::size_t content_offset_field(std::uint32_t version) { return version >= 2 ? 32 : 24; }
std::size_t digest_field(std::uint32_t version) { return version >= 2 ? 40 : 32; }

std::string build_image(const ImageSpec& spec) {
    const std::size_t rows = spec.partitions.size();
    const std::size_t table_end = row_offset(rows);
    std::string image(table_end, '\0');
    put32(image, 0, spec.magic);
    put32(image, 8, spec.flag);
    put32(image, 12, spec.version);
    put32(image, 16, spec.partition_count.value_or(static_cast<std::uint32_t>(rows)));
    put_field(image, 24, 32, spec.image_info);
    put_field(image, 56, 32, spec.chip_info);
    put_field(image, 88, 64, spec.board_info);
    put_field(image, 152, 360, spec.header_tail);

    std::size_t next_content = table_end;
    for (std::size_t k = 0; k < rows; ++k) {
        const PartitionSpec& p = spec.partitions[k];
        const std::size_t base = row_offset(k);
        // A chosen offset is used as it is, even inside the table or over earlier content. This
        // row's fields are written after its content, so they win where the two overlap.
        const std::size_t offset = p.content_offset.value_or(static_cast<std::uint32_t>(next_content));
        // Empty content places nothing, so a row may claim any offset without a huge image.
        if (!p.content.empty()) {
            if (image.size() < offset + p.content.size()) image.resize(offset + p.content.size(), '\0');
            std::copy(p.content.begin(), p.content.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
            // The maximum keeps default placement behind the furthest content so far, even after a
            // row that was placed further forward.
            next_content = std::max(next_content, offset + p.content.size());
        }

        put32(image, base + 0, p.row_magic);
        put32(image, base + 4, p.nand_offset);
        put32(image, base + 8, p.partition_size);
        put32(image, base + 12, p.erase_size);
        put32(image, base + 16, p.max_size);
        const std::size_t at = content_offset_field(spec.version);
        if (spec.version >= 2) {
            put64(image, base + 24, p.flag);
        } else {
            put32(image, base + 20, static_cast<std::uint32_t>(p.flag));
        }
        put32(image, base + at, static_cast<std::uint32_t>(offset));
        put32(image, base + at + 4, p.content_size.value_or(static_cast<std::uint32_t>(p.content.size())));
        // The default digest covers the content given in the spec, not the bytes finally in the
        // image, so a false content_size or an overlap does not change it.
        const auto digest = p.digest.value_or(sha256(p.content));
        const std::size_t sha = base + digest_field(spec.version);
        std::copy(digest.begin(), digest.end(), image.begin() + static_cast<std::ptrdiff_t>(sha));
        put_field(image, sha + 32, 32, p.name);
    }
    // The table CRC goes in first because it lies in the header, which the header CRC covers. It
    // spans the rows really written, even when partition_count claims another number.
    put32(image, 20, spec.table_crc32.value_or(crc32(std::string_view(image).substr(HEADER_SIZE, rows * ROW_SIZE))));
    // The header CRC is computed with its own field held at zero, so the field must be cleared
    // before the sum is taken.
    put32(image, 4, 0);
    put32(image, 4, spec.header_crc32.value_or(crc32(std::string_view(image).substr(0, HEADER_SIZE))));
    if (spec.total_size) image.resize(*spec.total_size, '\0');
    return image;
}

void repair_crcs(std::string& image) {
    if (image.size() < HEADER_SIZE) return;
    // The count comes from the image's bytes and may be any value. Only one whose rows fit in the
    // image is used, which keeps the substr below within the table; otherwise the table CRC stays
    // as it is.
    const std::uint32_t count = get32(image, 16);
    if (count >= 1 && count <= 512 && row_offset(count) <= image.size())
        put32(image, 20, crc32(std::string_view(image).substr(HEADER_SIZE, count * ROW_SIZE)));
    put32(image, 4, 0);
    put32(image, 4, crc32(std::string_view(image).substr(0, HEADER_SIZE)));
}

std::string gzip(std::string_view data, const GzipSpec& spec) {
    std::string out;
    const std::size_t members = std::max<std::size_t>(spec.members, 1);
    // Rounded up so that the members cover all the data: 10 bytes in 4 members give pieces of 3,
    // 3, 3 and 1. With few bytes the last members may be empty, and clamping from keeps substr in
    // range.
    const std::size_t piece = (data.size() + members - 1) / members;
    for (std::size_t k = 0; k < members; ++k) {
        const std::size_t from = std::min(data.size(), k * piece);
        out += one_member(data.substr(from, std::min(piece, data.size() - from)), spec.level);
    }
    // A gzip member ends with 4 bytes of CRC-32 and 4 of length, so these offsets hit the last
    // member's trailer only while nothing has been appended. Flipping one bit guarantees a wrong
    // value.
    if (spec.break_crc) out[out.size() - 8] = static_cast<char>(out[out.size() - 8] ^ 0x01);
    if (spec.break_length) out[out.size() - 4] = static_cast<char>(out[out.size() - 4] ^ 0x01);
    out.append(spec.zero_padding, '\0');
    out += spec.trailing_junk;
    return out;
}

std::string gunzip(std::string_view data) {
    std::string out;
    std::size_t at = 0;
    // Each round decodes one member with a fresh inflater. Input that stops inside a member makes
    // inflate report an error, which throws instead of looping.
    while (at < data.size()) {
        z_stream stream{};
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
        std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        stream.avail_in = static_cast<uInt>(data.size() - at);
        int status = Z_OK;
        char buffer[1 << 16];
        while (status != Z_STREAM_END) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) throw std::runtime_error("inflate failed");
            out.append(buffer, sizeof buffer - stream.avail_out);
        }
        // What inflate left unread starts after this member's trailer. Zero padding is skipped;
        // other bytes are taken as the next member.
        at = data.size() - stream.avail_in;
        while (at < data.size() && data[at] == '\0') ++at;
    }
    return out;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    return digest;
}

std::string sha256_hex(std::string_view data) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : sha256(data)) {
        // The high half of the byte comes first, so 0x2F gives "2f".
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0F]);
    }
    return text;
}

std::uint32_t crc32(std::string_view data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string mixed_content(std::size_t size, std::uint64_t seed) {
    // splitmix64: fixed, portable and fast.
    std::uint64_t state = seed;
    const auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        const std::uint64_t choice = next();
        // One random word decides a whole block: its lowest bit picks the kind, the bits from 8 up
        // the length, from 512 to 8191, and bits 16 to 23 the byte of a run. The minimum cuts the
        // last block to the size asked for.
        const std::size_t length = std::min<std::size_t>(size - out.size(), 512 + (choice >> 8) % 7680);
        if (choice & 1) {
            for (std::size_t k = 0; k < length; k += 8) {
                const std::uint64_t word = next();
                // Taking bytes by shifting keeps the output equal on hosts of either byte order,
                // and the second condition drops the unused end of the last word.
                for (std::size_t b = 0; b < 8 && k + b < length; ++b) out.push_back(static_cast<char>(word >> (8 * b)));
            }
        } else {
            out.append(length, static_cast<char>(choice >> 16));
        }
    }
    return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that did not open gets size 0, so file_size is not called for it; the read then fails
    // and the error below names the path.
    std::string bytes(in ? static_cast<std::size_t>(std::filesystem::file_size(path)) : 0, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) throw std::runtime_error("could not read " + path.string());
    return bytes;
}

}  // namespace kdimg_builder
