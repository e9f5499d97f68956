/*
 * Builds and paints a tile whose labels are bound to text variables the caller supplies. The
 * constructor fixes the height, picks the first border colour and lays out the name, the state
 * line and a two-column grid of metrics. After that the labels follow their variables, and
 * set_border changes the colour and asks for a repaint. paintEvent draws the card from colours and
 * sizes stored in the tile.
 */
#include "gui/fleet_tile.hpp"

#include <array>

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "desktop/failure_log.hpp"
#include "gui/fitted_label.hpp"
#include "gui/grid.hpp"
#include "gui/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int TILE_HEIGHT = 136;
constexpr int BORDER_WIDTH = 2;
constexpr int NAME_FONT = 13;
constexpr int LINE_FONT = 10;
constexpr std::array<std::string_view, 5> METRIC_KEYS{"temperature", "hashrate", "fan", "clock", "shares"};

QLabel* tile_label(QWidget* parent, desktop::TextVar& var, const Style& style, int size, const char* role,
                   std::string_view key) {
    // One line each: the cell gives the width, and a longer text ends in "…" with the whole
    // text as the label's tooltip, rather than widening the tile.
    auto* label = new FittedLabel(parent, ui_font(style, size, true), role, 1);
    bind_fitted_text(label, var);
    label->setObjectName(qt_text("fleet_tile_" + std::string(key)));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

}  // namespace

// The map must hold "name", "state" and each of METRIC_KEYS, since at() throws std::out_of_range
// for a missing key. The palette is kept by pointer for later border changes, so it must outlive
// the tile.
FleetTile::FleetTile(QWidget* parent, const Style& style, const Vars& vars, std::function<void()> on_press)
    : QFrame(parent),
      colors_(&style.colors()),
      on_press_(std::move(on_press)),
      fill_(qt_color(style.colors().tile)),
      border_width_(style.px(BORDER_WIDTH)),
      radius_(style.px(CORNER_RADIUS)) {
    setObjectName("fleet_tile");
    setCursor(Qt::PointingHandCursor);
    // The height stays whatever the content would need; the width is the cell's.
    setFixedHeight(style.px(TILE_HEIGHT));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // border_key_ is still empty here, so this call gets past the equality check and gives border_
    // its first colour.
    set_border("tile_border");

    QGridLayout* layout = make_grid(this);
    grid_column(layout, 0, 1);
    grid(layout, tile_label(this, *vars.at("name"), style, NAME_FONT, ROLE_VALUE, "name"),
         {.row = 0, .column = 0, .sticky = "ew", .padx = 10, .pady = {8, 0}}, style.scale);
    grid(layout, tile_label(this, *vars.at("state"), style, LINE_FONT, ROLE_CAPTION, "state"),
         {.row = 1, .column = 0, .sticky = "ew", .padx = 10, .pady = {0, 5}}, style.scale);
    auto* metrics = new QWidget(this);
    metrics->setObjectName("fleet_tile_metrics");
    metrics->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QGridLayout* metric_grid = make_grid(metrics);
    grid_column(metric_grid, 0, 1);
    grid_column(metric_grid, 1, 1);
    grid(layout, metrics, {.row = 2, .column = 0, .sticky = "ew", .padx = 10, .pady = {0, 8}}, style.scale);
    // The rows keep to the top of the fixed height.
    grid_row(layout, 3, 1);
    // Metrics fill the grid row by row, two to a row: index 3 ("clock") lands in row 1, column 1,
    // and index 4 ("shares") sits alone in row 2, column 0.
    for (std::size_t i = 0; i < METRIC_KEYS.size(); ++i)
        grid(metric_grid, tile_label(metrics, *vars.at(std::string(METRIC_KEYS[i])), style, LINE_FONT, ROLE_VALUE, METRIC_KEYS[i]),
             {.row = static_cast<int>(i / 2), .column = static_cast<int>(i % 2), .sticky = "ew", .padx = {0, 8}, .pady = 1},
             style.scale);
}

void FleetTile::set_border(std::string_view palette_key) {
    // An unchanged key costs no palette lookup and no repaint, so callers may set the border on
    // every refresh.
    if (palette_key == border_key_) return;
    border_key_ = std::string(palette_key);
    border_ = qt_color(desktop::palette_color(*colors_, palette_key));
    update();
}

void FleetTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The pen is centred on its path, so half its width falls outside. With a 2 pixel border the
    // path moves in by 1 pixel; without that the widget's edge would clip the outer half.
    const qreal inset = border_width_ / 2.0;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath body;
    body.addRoundedRect(area, radius_, radius_);
    painter.fillPath(body, fill_);
    // Stroked after the fill, which would otherwise cover the inner half of the border.
    painter.setPen(QPen(border_, border_width_));
    painter.drawPath(body);
}

void FleetTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
    event->accept();
    try {
        if (on_press_) on_press_();
    } catch (...) {
        // Nothing may leave a Qt event handler.
        desktop::log_current_failure("fleet tile press");
    }
}

}  // namespace quillmont::gui
