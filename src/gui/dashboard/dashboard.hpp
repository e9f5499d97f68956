#pragma once
// A set of dashboard tiles: a bordered box per item with its caption above its bold value,
// the value bound to the item's dashboard variable, row by row in a scrollable panel. Every
// tile of a set has the same fixed height; a value too long for it shows shortened, with
// the whole text as the tile's tooltip. The tiles compute nothing; writing a variable
// changes every tile of its key. UI thread.

#include <optional>
#include <span>

#include "desktop/dashboard/dashboard_tables.hpp"
#include "desktop/dashboard/dashboard_vars.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/widgets.hpp"

class QWidget;

namespace quillmont::gui {

// Builds the tiles of `tiles` in a new scrollable panel in `parent` and returns it
// unplaced. `height` in units fixes the panel's height; `compact` gives the tighter
// spacing of the Live View strip. Object names: "tile_<key>", "tile_caption_<key>",
// "tile_value_<key>".
ScrollableFrame* build_dashboard(QWidget* parent, std::span<const desktop::Tile> tiles, int columns,
                                 std::optional<int> height, bool compact, desktop::DashboardVars& vars,
                                 const Style& style);

}  // namespace quillmont::gui
