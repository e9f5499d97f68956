/*
 * Converts between bytes and Base64 text by moving 24 bits at a time through an integer: three
 * bytes on one side, four sextets on the other. The encoder indexes the alphabet table and the
 * decoder reverses it by character ranges, so the two must stay in step. Neither keeps state
 * between calls.
 */
#include "common/base64.hpp"

#include <cstdint>

namespace quillmont {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for "=" too, so the decoder must test for padding before calling this.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Going through unsigned char stops bytes from 0x80 up being sign-extended where char is
    // signed, which would corrupt the neighbouring bits.
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes are left; the missing ones count as zero bits. "A" (0x41) gives n =
    // 0x410000, sextets 16 and 16, hence "QQ==".
    if (rest > 0) {
        std::uint32_t n = at(i) << 16;
        if (rest == 2) n |= at(i + 1) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;   // sextets in the current group
    int padding = 0;  // "=" seen after the data
    for (char c : text) {
        if (c == '=') {
            if (filled < 2) return std::nullopt;  // "=" cannot stand for three of four sextets
            ++padding;
            if (filled + padding > 4) return std::nullopt;
            continue;
        }
        const int value = sextet(c);
        if (value < 0) continue;
        if (padding > 0) return std::nullopt;  // data after the padding
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            filled = 0;
        }
    }
    if (filled == 0) return out;
    if (filled + padding != 4) return std::nullopt;  // incomplete final group
    // Moves the sextets to where a full group has them: "QQ==" leaves 0x410, shifted by 12 to
    // 0x410000, giving the single byte 0x41.
    group <<= 6 * (4 - filled);
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (filled == 3) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    return out;
}

}  // namespace quillmont
