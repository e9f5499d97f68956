/*
 * Paints one colour as a rounded square whose size, radius and border colour are fixed at
 * construction, so that only the fill can change later.
 */
#include "gui/widgets/color_swatch.hpp"

#include <QPainter>
#include <QPen>

namespace quillmont::gui {

namespace {

constexpr int SWATCH_SIZE = 30;
constexpr int SWATCH_RADIUS = 6;

}  // namespace

ColorSwatch::ColorSwatch(QWidget* parent, const Style& style, const QColor& color)
    : QWidget(parent), color_(color), border_(qt_color(style.colors().tile_border)), radius_(style.px(SWATCH_RADIUS)) {
    // The side and the radius go through the style's px, while the border painted around them
    // stays one pixel wide.
    setFixedSize(style.px(SWATCH_SIZE), style.px(SWATCH_SIZE));
}

void ColorSwatch::set_color(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(color_);
    // Half a pixel in, so the one-pixel border lies on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

}  // namespace quillmont::gui
