/*
 * Checks the resize on small synthetic images whose result can be told from a few pixels. One test
 * halves a hard grey-to-white edge and looks for the dip that a Lanczos filter leaves, with Qt's
 * smooth scaling as the counter-example. The other stretches, enlarges and passes empty input.
 */
#include "gui/shell/lanczos_resize.hpp"

#include <QColor>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

// The edge falls at width / 2: at width 32 columns 0 to 15 are grey, so after halving columns 0 to
// 7 are.
QImage grey_white_edge(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, x < width / 2 ? qRgb(128, 128, 128) : qRgb(255, 255, 255));
    return image;
}

TEST(LanczosResize, HalvingAnEdgeRingsBelowTheGreyAsOnlyLanczosDoes) {
    const QImage halved = lanczos_resize(grey_white_edge(32, 8), 16, 4);
    ASSERT_EQ(halved.size(), QSize(16, 4));
    EXPECT_EQ(halved.format(), QImage::Format_ARGB32_Premultiplied);
    int darkest = 255;
    for (int x = 0; x < 8; ++x) darkest = std::min(darkest, qRed(halved.pixel(x, 2)));
    // The negative lobe undershoots next to the edge; box and bilinear filters stay within
    // the two levels.
    EXPECT_LT(darkest, 128);
    EXPECT_EQ(qRed(halved.pixel(0, 2)), 128);  // far from the edge the level is kept
    EXPECT_EQ(qRed(halved.pixel(15, 2)), 255);
    EXPECT_EQ(qAlpha(halved.pixel(3, 1)), 255);
    const QImage smooth = grey_white_edge(32, 8).scaled(16, 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int smooth_darkest = 255;
    for (int x = 0; x < 8; ++x) smooth_darkest = std::min(smooth_darkest, qRed(smooth.pixel(x, 2)));
    EXPECT_GE(smooth_darkest, 128);
}

TEST(LanczosResize, StretchesEachAxisOnItsOwnAndGrowsToo) {
    QImage wide(40, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) wide.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    // Keeping the 2:1 shape would give 56 x 28 with 14 empty rows above and below, so rows 1 and
    // 54 show that the picture fills the square.
    const QImage square = lanczos_resize(wide, 56, 56);
    ASSERT_EQ(square.size(), QSize(56, 56));
    EXPECT_EQ(square.pixel(4, 1), qRgb(255, 0, 0));  // no letter-box bands above
    EXPECT_EQ(square.pixel(52, 54), qRgb(0, 0, 255));

    QImage dot(2, 2, QImage::Format_ARGB32);
    dot.fill(qRgb(10, 200, 30));
    const QImage grown = lanczos_resize(dot, 9, 7);
    ASSERT_EQ(grown.size(), QSize(9, 7));
    // The filter weights must sum to one, or a flat colour would shift.
    EXPECT_EQ(grown.pixel(4, 3), qRgb(10, 200, 30));
    EXPECT_TRUE(lanczos_resize(QImage(), 4, 4).isNull());
    EXPECT_TRUE(lanczos_resize(dot, 0, 4).isNull());
}

}  // namespace
}  // namespace quillmont::gui
