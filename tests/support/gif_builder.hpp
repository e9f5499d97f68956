#pragma once
// Writes small GIF files for the tests: every frame one solid colour of a four-colour
// table, each with or without a graphic control extension of its own.

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmont::test {

// The table's colours, by index: red, green, blue, white.
inline constexpr std::uint32_t GIF_COLORS[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};

struct GifFrame {
    int color_index = 0;
    std::optional<int> delay_cs;  // hundredths of a second; none: no control extension
};

std::vector<unsigned char> build_gif(int width, int height, const std::vector<GifFrame>& frames);

}  // namespace quillmont::test
