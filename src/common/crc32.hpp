#pragma once
// The standard CRC-32 (zlib's: reflected polynomial 0xEDB88320, initial value and final
// exclusive-or 0xFFFFFFFF) over any length of bytes. Pure; safe from any thread.

#include <cstdint>
#include <string_view>

namespace quillmont {

// The CRC-32 of `bytes`, continuing from `crc` (the CRC of the bytes before them; 0 to start).
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace quillmont
