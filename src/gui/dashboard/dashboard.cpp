#include "gui/dashboard/dashboard.hpp"

#include <limits>
#include <string>

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "desktop/dashboard/tile_table.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/grid.hpp"

namespace quillmont::gui {

namespace {

QString object_name(const char* prefix, std::string_view key) {
    return QString::fromLatin1(prefix) + QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QFrame* build_tile(QWidget* parent, const desktop::TileRow& item, desktop::TextVar& var,
                   const desktop::TileSpacing& spacing, const Style& style) {
    const desktop::SizeProfile& size = style.size();
    QFrame* tile = make_frame(parent, ROLE_TILE);
    tile->setObjectName(object_name("tile_", item.key));
    // Every tile of a set keeps one height: a value that needs more lines than it holds is
    // shortened (the whole text is then the tile's tooltip), so no row grows and no value of
    // a row is pushed out of sight.
    tile->setFixedHeight(style.px(spacing.tile_height));
    // The grid alone gives a tile its width, so the columns share the panel equally.
    tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const int padx = style.px(spacing.text_padx);

    QLabel* caption = make_label(tile, item.caption, ui_font(style, size.tile_label_font), ROLE_CAPTION);
    caption->setObjectName(object_name("tile_caption_", item.key));
    caption->setContentsMargins(padx, style.px(spacing.caption_pady.first), padx,
                                style.px(spacing.caption_pady.second));
    column->addWidget(caption, 0, Qt::AlignLeft);

    // The value takes the rest of the tile: as many lines as that holds, each at most the
    // wrap length, from the tile's left.
    auto* value = new FittedLabel(tile, ui_font(style, size.tile_value_font, true), ROLE_VALUE,
                                  std::numeric_limits<int>::max(), style.px(size.tile_wrap));
    value->setObjectName(object_name("tile_value_", item.key));
    value->setContentsMargins(padx, style.px(spacing.value_pady.first), padx, style.px(spacing.value_pady.second));
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    value->set_tip_owner(tile);
    bind_fitted_text(value, var);
    column->addWidget(value, 1);
    // Heard as one: "Chip Avg" with "73.0 C", not a row of captions over a row of values.
    read_as_one_item(tile, caption, {value});
    return tile;
}

}  // namespace

ScrollableFrame* build_dashboard(QWidget* parent, std::span<const desktop::Tile> tiles, int columns,
                                 std::optional<int> height, bool compact, desktop::DashboardVars& vars,
                                 const Style& style) {
    auto* frame = new ScrollableFrame(parent, style, height);
    for (int c = 0; c < columns; ++c) grid_column(frame->grid(), c, 1);
    const desktop::TileSpacing spacing = desktop::tile_spacing(style.size(), compact);
    // Paddings in pixels: a strip of fixed height may need its rows a little closer.
    const int padx = style.px(spacing.tile_pad);
    int pady = padx;
    if (height && !tiles.empty()) {
        const int rows = desktop::tile_cell(tiles.size() - 1, columns).row + 1;
        pady = desktop::strip_tile_pady(style.px(*height), rows, style.px(spacing.tile_height), padx);
    }
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        const desktop::TileRow& item = desktop::tile_row(tiles[index]);
        QFrame* tile = build_tile(frame->content(), item, vars.at(item.tile), spacing, style);
        const desktop::GridCell cell = desktop::tile_cell(index, columns);
        grid(frame->grid(), tile, {cell.row, cell.column, "ew", padx, pady});
    }
    // Tiles stay at the top when the panel is taller than they are.
    frame->grid()->setRowStretch(frame->grid()->rowCount(), 1);
    return frame;
}

}  // namespace quillmont::gui
