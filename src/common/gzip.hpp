#pragma once
// Decompressing gzip files (RFC 1952) held in memory, through zlib. Pure; safe from any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmont {

// Data that is not a valid gzip file, or that decompresses to more than the caller allows.
// The message is zlib's own where zlib gives one ("incorrect header check", "incorrect data
// check", ...).
class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The joined data of every member of a gzip file. Zero bytes after a member are skipped; any
// other byte there must start a further member. Empty input gives empty output. A member
// cut short, bad deflate data, a wrong CRC-32 or length trailer, or more than `max_size`
// bytes of output throw GzipError; decompression stops as soon as `max_size` is passed, so
// a small input can never claim more memory than that.
std::string gunzip(std::string_view data, std::size_t max_size);

// The same output in blocks of `block_size` bytes (the last one shorter, none when the output
// is empty), each handed to `sink` as soon as it is full, so that a reader can work on one
// block while the next one is decompressed. A block never changes once handed out. Throws
// what gunzip throws, after the blocks decompressed before the fault were handed out.
using GunzipBlock = std::shared_ptr<const std::string>;
void gunzip_blocks(std::string_view data, std::size_t max_size, std::size_t block_size,
                   const std::function<void(GunzipBlock)>& sink);

}  // namespace quillmont
