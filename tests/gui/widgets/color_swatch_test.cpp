/*
 * Checks that a ColorSwatch keeps a fixed, scaled square and paints the colour last set, by
 * grabbing it and reading single pixels.
 */
#include "gui/widgets/color_swatch.hpp"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

TEST(ColorSwatch, KeepsItsScaledSquareAndPaintsTheColourInsideItsBorder) {
    const Style style = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Large"));
    ColorSwatch swatch(nullptr, style, QColor("#005AFF"));
    EXPECT_EQ(swatch.size(), QSize(style.px(30), style.px(30)));
    // Equal minimum and maximum sizes leave a layout no room to stretch or squeeze the square.
    EXPECT_EQ(swatch.minimumSize(), swatch.maximumSize());

    // Differs from the constructor's colour, so the centre pixel proves the change was painted.
    swatch.set_color(QColor("#FF0000"));
    EXPECT_EQ(swatch.color(), QColor("#FF0000"));
    const QImage image = swatch.grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor("#FF0000"));
    // The border's colour on the edge, midway along the top.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 0), qt_color(style.colors().tile_border));
}

}  // namespace
}  // namespace quillmont::gui
