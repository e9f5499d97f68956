#pragma once
// The dashboard's layout rules: the spacing and placement of the tile grid (the tiles
// themselves are the tile table's). Pure functions: any thread.

#include <cstddef>
#include <string_view>
#include <utility>

#include "desktop/shell/appearance.hpp"

namespace quillmont::desktop {

// Spacing of one tile set, in units of the themed layer; pairs are (before, after).
struct TileSpacing {
    int tile_pad;
    int tile_height;
    int text_padx;
    std::pair<int, int> caption_pady;
    std::pair<int, int> value_pady;
};
// The compact strip of the Live View tab, or the roomier Diagnostics grid.
TileSpacing tile_spacing(const SizeProfile& profile, bool compact);

// The padding above and below each tile of a strip of fixed height, in pixels: the tile
// padding, less where the rows would not fit the strip with it (the profiles' strips are a
// few units short of two rows at the full padding), never below 0. So every row shows
// whole and the strip never scrolls.
int strip_tile_pady(int strip_height, int rows, int tile_height, int tile_pad);

struct GridCell {
    int row;
    int column;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};
// Tiles fill the grid row by row.
GridCell tile_cell(std::size_t index, int columns);

}  // namespace quillmont::desktop
