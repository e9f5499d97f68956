/*
 * Checks a swatch's fixed size, and its colours by reading pixels back from a grab of the widget,
 * before and after the colour changes.
 */
#include "gui/color_swatch.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

TEST(ColorSwatch, KeepsItsSizeAndPaintsTheColourItHolds) {
    const Style style = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Large"));
    ColorSwatch swatch(nullptr, "#005AFF", style);
    const QSize size(style.px(30), style.px(30));
    EXPECT_EQ(swatch.size(), size);
    EXPECT_EQ(swatch.minimumSize(), size);
    EXPECT_EQ(swatch.maximumSize(), size);
    const auto centre = [&] {
        const QImage image = swatch.grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2).name().toStdString();
    };
    // QColor::name() writes hex in lower case, so the pixel reads #005aff for a swatch given
    // #005AFF, while color() below must return the spelling it was set with.
    EXPECT_EQ(centre(), "#005aff");
    swatch.set_color("#FF0000");
    EXPECT_EQ(swatch.color(), "#FF0000");
    EXPECT_EQ(centre(), "#ff0000");
    EXPECT_EQ(swatch.size(), size);
    // The border is the theme's tile border, just inside the edge.
    const QImage image = swatch.grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 0), qt_color(style.colors().tile_border));
}

}  // namespace
}  // namespace quillmont::gui
