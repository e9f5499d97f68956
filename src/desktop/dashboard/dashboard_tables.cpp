/*
 * Works out tile spacing, strip padding and grid cells from plain numbers, with no state kept.
 */
#include "desktop/dashboard/dashboard_tables.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillmont::desktop {

namespace {
// The Diagnostics tiles are taller, to give their values room to wrap.
constexpr int DETAIL_TILE_EXTRA_HEIGHT = 14;
}  // namespace

TileSpacing tile_spacing(const SizeProfile& profile, bool compact) {
    if (compact) return {profile.tile_pad, profile.tile_min_height, 10, {5, 0}, {0, 5}};
    return {profile.tile_pad, profile.tile_min_height + DETAIL_TILE_EXTRA_HEIGHT, 12, {8, 1}, {0, 8}};
}

int strip_tile_pady(int strip_height, int rows, int tile_height, int tile_pad) {
    if (rows < 1) return std::max(0, tile_pad);
    // Every row is padded above and below, hence 2 * rows: 100 units less two rows of 45 leave 10,
    // so 2 each.
    const int room = (strip_height - rows * tile_height) / (2 * rows);
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    return std::clamp(room, 0, std::max(0, tile_pad));
}

GridCell tile_cell(std::size_t index, int columns) {
    if (columns < 1) throw std::invalid_argument("dashboard columns must be at least 1");
    // Index 7 in 3 columns gives row 2, column 1.
    const auto n = static_cast<std::size_t>(columns);
    return {static_cast<int>(index / n), static_cast<int>(index % n)};
}

}  // namespace quillmont::desktop
