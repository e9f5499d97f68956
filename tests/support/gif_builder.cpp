/*
 * Builds an animated GIF byte by byte: header, global colour table, loop extension, then for each
 * frame an optional delay block, an image descriptor and the pixel data, and last the trailer
 * byte. build_gif writes the container and asks pixel_codes for each frame's code stream, which it
 * cuts into length-prefixed blocks. The order of the pushes is the file format itself, so a byte
 * moved or left out shifts everything after it.
 */
#include "support/gif_builder.hpp"

#include <algorithm>
#include <string_view>

namespace quillmont::test {

namespace {

// GIF stores its 16-bit numbers low byte first: 300 (0x012c) goes out as 0x2c, 0x01. Bits above
// the lowest 16 are dropped.
void put16(std::vector<unsigned char>& out, int value) {
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

// LZW data without compression: a clear code before every pixel keeps the codes 3 bits wide.
std::vector<unsigned char> pixel_codes(int pixels, int color_index) {
    // With a minimum code size of 2, codes 0 to 3 are the colours, 4 clears the table and 5 ends
    // the data. These values must agree with the size byte that build_gif writes before the data.
    constexpr int CLEAR = 4;
    constexpr int END = 5;
    std::vector<unsigned char> bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    auto emit = [&](int code) {
        buffer |= static_cast<std::uint32_t>(code) << bits;
        bits += 3;
        while (bits >= 8) {
            bytes.push_back(static_cast<unsigned char>(buffer & 0xff));
            buffer >>= 8;
            bits -= 8;
        }
    };
    for (int i = 0; i < pixels; ++i) {
        emit(CLEAR);
        emit(color_index);
    }
    emit(END);
    // Codes are packed from the low bit up, and the last partial byte is padded with zeros. One
    // pixel of colour 1 gives codes 4, 1, 5, which are 9 bits: 0x4c, then 0x01 from this line.
    if (bits > 0) bytes.push_back(static_cast<unsigned char>(buffer & 0xff));
    return bytes;
}

}  // namespace

std::vector<unsigned char> build_gif(int width, int height, const std::vector<GifFrame>& frames) {
    std::vector<unsigned char> out{'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width);
    put16(out, height);
    out.push_back(0xf1);  // global table of 4 colours
    out.push_back(0);
    out.push_back(0);
    // The top byte of each colour is not written, as the table holds only red, green and blue.
    for (const std::uint32_t color : GIF_COLORS) {
        out.push_back(static_cast<unsigned char>((color >> 16) & 0xff));
        out.push_back(static_cast<unsigned char>((color >> 8) & 0xff));
        out.push_back(static_cast<unsigned char>(color & 0xff));
    }
    // Loop for ever.
    out.insert(out.end(), {0x21, 0xff, 0x0b});
    for (char c : std::string_view("NETSCAPE2.0")) out.push_back(static_cast<unsigned char>(c));
    out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
    for (const GifFrame& frame : frames) {
        if (frame.delay_cs) {
            for (int b : {0x21, 0xf9, 0x04, 0x00}) out.push_back(static_cast<unsigned char>(b));
            put16(out, *frame.delay_cs);
            out.push_back(0);
            out.push_back(0);
        }
        out.push_back(0x2c);
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        out.push_back(0);
        out.push_back(2);  // LZW minimum code size
        const std::vector<unsigned char> data = pixel_codes(width * height, frame.color_index);
        // A block's length is a single byte, so it holds at most 255 data bytes. A 20x20 frame has
        // 801 codes, or 301 bytes, and becomes blocks of 255 and 46; the zero byte after the loop
        // ends the list.
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            out.push_back(static_cast<unsigned char>(n));
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3b);
    return out;
}

}  // namespace quillmont::test
