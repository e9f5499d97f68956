#include "common/gzip.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include <fmt/format.h>
#include <zlib.h>

namespace quillmont {

namespace {

constexpr int GZIP_WINDOW_BITS = 16 + MAX_WBITS;   // gzip wrapper only, no zlib or raw deflate
constexpr std::size_t MAX_INPUT_PIECE = 1u << 30;  // zlib counts in uInt
constexpr std::size_t FIRST_OUTPUT_GUESS = 1u << 16;
constexpr std::string_view GZIP_MAGIC = "\x1f\x8b";

struct InflateEnd {
    void operator()(z_stream* stream) const {
        inflateEnd(stream);
        delete stream;
    }
};
using InflateStream = std::unique_ptr<z_stream, InflateEnd>;

InflateStream start_inflate() {
    auto* stream = new z_stream{};
    if (inflateInit2(stream, GZIP_WINDOW_BITS) != Z_OK) {
        delete stream;
        throw std::bad_alloc();
    }
    return InflateStream(stream);
}

[[noreturn]] void fail_zlib(const z_stream& stream, int status) {
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    throw GzipError(stream.msg != nullptr ? stream.msg : fmt::format("zlib error {}", status));
}

// The last member's length trailer (its length modulo 2^32) sizes the buffer at once for
// the usual single-member file. It is only a hint: never more than deflate can expand the
// input (1032 to 1), so a forged trailer cannot claim memory; the buffer grows as needed.
std::size_t first_output_size(std::string_view data, std::size_t capacity_limit) {
    constexpr std::size_t MAX_DEFLATE_RATIO = 1032;
    std::size_t hint = 0;
    if (data.size() >= 18) {
        for (std::size_t k = 0; k < 4; ++k)
            hint |= static_cast<std::size_t>(static_cast<unsigned char>(data[data.size() - 4 + k])) << (8 * k);
    }
    const std::size_t ceiling = data.size() > SIZE_MAX / MAX_DEFLATE_RATIO ? SIZE_MAX : data.size() * MAX_DEFLATE_RATIO;
    const std::size_t guess = std::min(hint, ceiling);
    return std::min(capacity_limit, std::max(FIRST_OUTPUT_GUESS, guess == SIZE_MAX ? guess : guess + 1));
}

[[noreturn]] void fail_too_large(std::size_t max_size) {
    throw GzipError(fmt::format("decompressed image is larger than {} bytes", max_size));
}

// The inflate loop over every member of `data`, for both ways of handing out the output:
// `room()` gives the space the next step writes into (never empty), `took(n)` is told how
// many bytes of it were written. Throws when the output passes `max_size`.
template <class Room, class Took>
void inflate_members(std::string_view data, std::size_t max_size, Room room, Took took) {
    InflateStream stream = start_inflate();
    std::size_t consumed = 0;
    std::size_t written = 0;
    bool in_member = true;
    while (true) {
        if (!in_member) {
            while (consumed < data.size() && data[consumed] == '\0') ++consumed;
            if (consumed == data.size()) break;
            // What follows a member must start another one; zlib would wait for a second
            // byte before judging a single one.
            if (data.substr(consumed, 2) != GZIP_MAGIC) throw GzipError("incorrect header check");
            if (inflateReset(stream.get()) != Z_OK) throw GzipError("could not restart the decompressor");
            in_member = true;
        }
        const std::span<char> space = room();
        // An empty input piece still lets zlib hand out output it holds back.
        const std::size_t in_piece = std::min(data.size() - consumed, MAX_INPUT_PIECE);
        const std::size_t out_piece = std::min(space.size(), MAX_INPUT_PIECE);
        stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
        stream->avail_in = static_cast<uInt>(in_piece);
        stream->next_out = reinterpret_cast<Bytef*>(space.data());
        stream->avail_out = static_cast<uInt>(out_piece);
        const int status = inflate(stream.get(), Z_NO_FLUSH);
        consumed += in_piece - stream->avail_in;
        const std::size_t produced = out_piece - stream->avail_out;
        written += produced;
        took(produced);
        if (written > max_size) fail_too_large(max_size);
        if (status == Z_STREAM_END) {
            in_member = false;
        } else if (status == Z_BUF_ERROR) {
            // No progress: a full output makes room on the next turn; with room left, the
            // input ran out inside a member.
            if (stream->avail_out != 0) {
                if (consumed == data.size())
                    throw GzipError("compressed data ended before the end-of-stream marker was reached");
                fail_zlib(*stream, status);
            }
        } else if (status != Z_OK) {
            fail_zlib(*stream, status);
        }
    }
}

}  // namespace

std::string gunzip(std::string_view data, std::size_t max_size) {
    std::string out;
    if (data.empty()) return out;
    // One output byte past the limit is enough to know it was passed.
    const std::size_t capacity_limit = max_size == SIZE_MAX ? max_size : max_size + 1;
    out.resize(first_output_size(data, capacity_limit));
    std::size_t produced = 0;
    inflate_members(
        data, max_size,
        [&] {
            if (produced == out.size()) {
                if (out.size() >= capacity_limit) fail_too_large(max_size);
                out.resize(std::min(capacity_limit, out.size() * 2));
            }
            return std::span<char>(out.data() + produced, out.size() - produced);
        },
        [&](std::size_t n) { produced += n; });
    out.resize(produced);
    return out;
}

void gunzip_blocks(std::string_view data, std::size_t max_size, std::size_t block_size,
                   const std::function<void(GunzipBlock)>& sink) {
    if (data.empty()) return;
    if (block_size == 0) block_size = 1;
    auto block = std::make_shared<std::string>(block_size, '\0');
    std::size_t filled = 0;
    const auto hand_out = [&] {
        block->resize(filled);
        sink(std::move(block));
        block = std::make_shared<std::string>(block_size, '\0');
        filled = 0;
    };
    inflate_members(
        data, max_size,
        [&] {
            if (filled == block_size) hand_out();
            return std::span<char>(block->data() + filled, block_size - filled);
        },
        [&](std::size_t n) { filled += n; });
    if (filled > 0) hand_out();
}

}  // namespace quillmont
