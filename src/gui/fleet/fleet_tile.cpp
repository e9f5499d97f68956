#include "gui/fleet/fleet_tile.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "desktop/shell/failure_log.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int TILE_HEIGHT = 136;
constexpr int BORDER_WIDTH = 2;
constexpr int NAME_FONT = 13;
constexpr int LINE_FONT = 10;
constexpr std::array<std::string_view, 5> METRIC_KEYS{"temperature", "hashrate", "fan", "clock", "shares"};
// Units: the rows' paddings as a grid would give them, (left and right) and (top, bottom).
constexpr int ROW_PAD_X = 10;
constexpr int NAME_PAD_TOP = 8;
constexpr int STATE_PAD_BOTTOM = 5;
constexpr int METRIC_PAD_RIGHT = 8;
constexpr int METRIC_PAD_Y = 1;

QLabel* tile_label(QWidget* parent, desktop::TextVar& var, const Style& style, int size, const char* role,
                   std::string_view key) {
    // One line each: the cell gives the width, and a longer text ends in "…" with the whole
    // text as the label's tooltip, rather than widening the tile.
    auto* label = new FittedLabel(parent, ui_font(style, size, true), role, 1);
    bind_fitted_text(label, var);
    label->setObjectName(qt_text("fleet_tile_" + std::string(key)));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// One line of the label's font with its margins, as its own size hint would give it for a
// one-line text.
int line_height(const QLabel& label) {
    const QMargins m = label.contentsMargins();
    return label.fontMetrics().height() + m.top() + m.bottom() + 2 * label.margin();
}

// A fixed size, so a new text changes nothing but the label's own pixels.
void place(QWidget* widget, int x, int y, int width, int height) {
    widget->setFixedSize(std::max(0, width), std::max(0, height));
    widget->move(x, y);
}

}  // namespace

FleetTile::FleetTile(QWidget* parent, const Style& style, const Vars& vars, std::function<void()> on_press)
    : QFrame(parent),
      colors_(&style.colors()),
      on_press_(std::move(on_press)),
      fill_(qt_color(style.colors().tile)),
      behind_(qt_color(style.colors().card)),
      border_width_(style.px(BORDER_WIDTH)),
      radius_(style.px(CORNER_RADIUS)),
      pad_x_(style.px(ROW_PAD_X)),
      name_top_(style.px(NAME_PAD_TOP)),
      state_bottom_(style.px(STATE_PAD_BOTTOM)),
      metric_gap_(style.px(METRIC_PAD_RIGHT)),
      metric_pad_y_(style.px(METRIC_PAD_Y)) {
    setObjectName("fleet_tile");
    setCursor(Qt::PointingHandCursor);
    // The height stays whatever the content would need; the width is the cell's.
    setFixedHeight(style.px(TILE_HEIGHT));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    set_border("tile_border");
    setAttribute(Qt::WA_OpaquePaintEvent, true);

    name_ = tile_label(this, *vars.at("name"), style, NAME_FONT, ROLE_VALUE, "name");
    state_ = tile_label(this, *vars.at("state"), style, LINE_FONT, ROLE_CAPTION, "state");
    metrics_ = new QWidget(this);
    metrics_->setObjectName("fleet_tile_metrics");
    for (std::size_t i = 0; i < METRIC_KEYS.size(); ++i)
        metric_labels_[i] =
            tile_label(metrics_, *vars.at(std::string(METRIC_KEYS[i])), style, LINE_FONT, ROLE_VALUE, METRIC_KEYS[i]);
    // Heard as one: the miner's name with its state and metrics.
    std::vector<QLabel*> shown{state_};
    shown.insert(shown.end(), metric_labels_.begin(), metric_labels_.end());
    read_as_one_item(this, name_, shown);
    // Polished now, so the heights below are those of the styled labels.
    name_->ensurePolished();
    state_->ensurePolished();
    metric_labels_[0]->ensurePolished();
    name_height_ = line_height(*name_);
    line_height_ = line_height(*state_);
    place_content();
}

void FleetTile::place_content() {
    // Rows from the top: the name, the state, then the metrics area, two metrics a row
    // (shares alone in the third); the rest of the fixed height stays empty below.
    const int inner = width() - 2 * pad_x_;
    place(name_, pad_x_, name_top_, inner, name_height_);
    const int state_top = name_top_ + name_height_;
    place(state_, pad_x_, state_top, inner, line_height_);
    const int metric_row = line_height_ + 2 * metric_pad_y_;
    const int metrics_top = state_top + line_height_ + state_bottom_;
    place(metrics_, pad_x_, metrics_top, inner, 3 * metric_row);
    const int column = std::max(0, inner) / 2;
    for (std::size_t i = 0; i < metric_labels_.size(); ++i) {
        const int c = static_cast<int>(i % 2);
        const int r = static_cast<int>(i / 2);
        // The second column takes the odd pixel, as equal weights share it.
        const int cell = c == 0 ? column : std::max(0, inner) - column;
        place(metric_labels_[i], c * column, r * metric_row + metric_pad_y_, cell - metric_gap_, line_height_);
    }
}

void FleetTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    place_content();
}

void FleetTile::set_border(std::string_view palette_key) {
    if (palette_key == border_key_) return;
    border_key_ = std::string(palette_key);
    border_ = qt_color(desktop::palette_color(*colors_, palette_key));
    update();
}

void FleetTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The corners outside the rounding show the tile area's own face, painted here: the
    // tile paints every pixel it covers, so a new text repaints the tile and its label,
    // not every panel behind them.
    painter.fillRect(rect(), behind_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal inset = border_width_ / 2.0;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath body;
    body.addRoundedRect(area, radius_, radius_);
    painter.fillPath(body, fill_);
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
