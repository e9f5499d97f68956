#include "common/crc32.hpp"

#include <algorithm>
#include <climits>

#include <zlib.h>

namespace quillmont {

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
    uLong value = crc;
    // zlib counts lengths in uInt; longer inputs go in pieces.
    constexpr std::size_t PIECE = 1u << 30;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), PIECE);
        value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
        bytes.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace quillmont
