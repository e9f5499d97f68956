/*
 * Paints one colour as a rounded, bordered square of fixed size; a new colour is stored first and
 * shown at the next paint event.
 */
#include "gui/color_swatch.hpp"

#include <algorithm>

#include <QPainter>

namespace quillmont::gui {

ColorSwatch::ColorSwatch(QWidget* parent, std::string_view hex, const Style& style, int size, int radius)
    : QWidget(parent),
      border_color_(qt_color(style.colors().tile_border)),
      border_(std::max(1, style.px(1))),
      radius_(style.px(radius)) {
    setFixedSize(style.px(size), style.px(size));
    set_color(hex);
}

void ColorSwatch::set_color(std::string_view hex) {
    // Copied, because the view's text may not outlive the call.
    hex_ = std::string(hex);
    fill_ = qt_color(hex_);
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The border is drawn inside the widget's square, half a pen in from each edge.
    const double inset = border_ / 2.0;
    // With a 2 pixel border on a 30 pixel square the outline runs from 1 to 29, and the pen covers
    // 0 to 30 without being clipped.
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(border_color_, border_));
    painter.setBrush(fill_);
    painter.drawRoundedRect(box, radius_, radius_);
}

}  // namespace quillmont::gui
