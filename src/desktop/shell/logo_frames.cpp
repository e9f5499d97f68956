#include "desktop/shell/logo_frames.hpp"

#include <algorithm>
#include <cstddef>

namespace quillmont::desktop {

namespace {

constexpr unsigned char EXTENSION_INTRODUCER = 0x21;
constexpr unsigned char IMAGE_SEPARATOR = 0x2c;
constexpr unsigned char TRAILER = 0x3b;
constexpr unsigned char GRAPHIC_CONTROL_LABEL = 0xf9;
constexpr std::size_t HEADER_SIZE = 13;  // signature, version, logical screen descriptor
constexpr std::size_t IMAGE_DESCRIPTOR_SIZE = 10;

// Reads a GIF stream block by block; every read checks that the bytes are there.
class GifScanner {
public:
    explicit GifScanner(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    unsigned char byte(std::size_t offset = 0) const { return bytes_[at_ + offset]; }
    void skip(std::size_t n) { at_ += n; }
    // A colour table of 2^(n + 1) entries follows when the flags' top bit is set.
    bool skip_color_table(unsigned char flags) {
        if ((flags & 0x80) == 0) return true;
        const std::size_t size = 3u * (std::size_t{1} << ((flags & 0x07) + 1));
        if (!has(size)) return false;
        skip(size);
        return true;
    }
    // Data sub-blocks up to and including their empty terminator.
    bool skip_sub_blocks() {
        while (true) {
            if (!has(1)) return false;
            const std::size_t length = byte();
            skip(1);
            if (length == 0) return true;
            if (!has(length)) return false;
            skip(length);
        }
    }

private:
    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

bool is_gif_signature(std::span<const unsigned char> bytes) {
    if (bytes.size() < HEADER_SIZE) return false;
    const std::string_view signature(reinterpret_cast<const char*>(bytes.data()), 6);
    return signature == "GIF87a" || signature == "GIF89a";
}

}  // namespace

int logo_frame_delay(std::optional<std::int64_t> stated_ms) {
    if (!stated_ms || *stated_ms == 0) return LOGO_DEFAULT_FRAME_DELAY_MS;
    return static_cast<int>(std::clamp<std::int64_t>(*stated_ms, LOGO_MIN_FRAME_DELAY_MS, LOGO_MAX_FRAME_DELAY_MS));
}

int logo_badge_size(int header_font) { return std::max(56, std::min(68, 2 * header_font + 10)); }

int logo_initials_points(int size) { return std::max(12, size / 3); }

std::optional<std::vector<std::optional<std::int64_t>>> gif_frame_delays(std::span<const unsigned char> bytes) {
    if (!is_gif_signature(bytes)) return std::nullopt;
    GifScanner scan(bytes);
    const unsigned char screen_flags = scan.byte(10);
    scan.skip(HEADER_SIZE);
    if (!scan.skip_color_table(screen_flags)) return std::nullopt;

    std::vector<std::optional<std::int64_t>> delays;
    // A control extension applies to the one image that follows it.
    std::optional<std::int64_t> pending;
    while (scan.has(1)) {
        const unsigned char introducer = scan.byte();
        if (introducer == TRAILER) return delays;
        if (introducer == EXTENSION_INTRODUCER) {
            if (!scan.has(2)) return std::nullopt;
            const unsigned char label = scan.byte(1);
            scan.skip(2);
            if (label == GRAPHIC_CONTROL_LABEL && scan.has(6) && scan.byte() >= 4) {
                // Block size, packed fields, then the delay in hundredths, little-endian.
                pending = (std::int64_t{scan.byte(2)} | (std::int64_t{scan.byte(3)} << 8)) * 10;
            }
            if (!scan.skip_sub_blocks()) return std::nullopt;
        } else if (introducer == IMAGE_SEPARATOR) {
            if (!scan.has(IMAGE_DESCRIPTOR_SIZE)) return std::nullopt;
            const unsigned char flags = scan.byte(9);
            scan.skip(IMAGE_DESCRIPTOR_SIZE);
            if (!scan.skip_color_table(flags)) return std::nullopt;
            if (!scan.has(1)) return std::nullopt;
            scan.skip(1);  // LZW minimum code size
            if (!scan.skip_sub_blocks()) return std::nullopt;
            delays.push_back(pending);
            pending.reset();
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;  // cut off before the trailer
}

}  // namespace quillmont::desktop
