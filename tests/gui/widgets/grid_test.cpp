/*
 * Checks how Tk-like cell settings become Qt alignments and widget rectangles. One test maps
 * sticky letters to alignments on their own. The other builds a real layout, activates it without
 * showing the host, then compares geometries worked out by hand.
 */
#include "gui/widgets/grid.hpp"

#include <QGridLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

// Two opposite letters stretch that axis, which Qt expresses by having no flag for it; one letter
// pins the widget to that side, and none centres it.
TEST(Grid, StickyGivesTheAlignmentInTheCell) {
    EXPECT_EQ(sticky_alignment("ew"), Qt::Alignment(Qt::AlignVCenter));
    EXPECT_EQ(sticky_alignment("nsew"), Qt::Alignment());
    EXPECT_EQ(sticky_alignment("w"), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(sticky_alignment("ne"), Qt::AlignRight | Qt::AlignTop);
    EXPECT_EQ(sticky_alignment("s"), Qt::AlignHCenter | Qt::AlignBottom);
    EXPECT_EQ(sticky_alignment(""), Qt::Alignment(Qt::AlignCenter));
}

TEST(Grid, PaddingsSpansWeightsAndMinimumSizesPlaceTheWidgets) {
    QWidget host;
    QGridLayout* layout = make_grid(&host);
    auto* fixed = new QWidget(&host);
    fixed->setFixedSize(100, 30);
    auto* stretched = new QWidget(&host);
    stretched->setMinimumHeight(20);
    auto* spanning = new QWidget(&host);
    spanning->setFixedHeight(10);
    grid(layout, fixed, {0, 0, "w", {12, 4}, {8, 2}});
    grid(layout, stretched, {0, 1, "nsew", 10, 5}, 0.5);
    grid(layout, spanning, {1, 0, "ew", 0, {6, 0}, 1, 2});
    // Column 0 has no weight and stays at 200, so column 1 takes the other 400 of the 600 pixels.
    grid_column(layout, 0, 0, 200);
    grid_column(layout, 1, 1);
    grid_row(layout, 2, 1, 40, 0.5);
    host.resize(600, 300);
    layout->activate();

    // Row 0 is 8 + 30 + 2 = 40 high, which the next two rectangles build on.
    EXPECT_EQ(fixed->geometry(), QRect(12, 8, 100, 30));
    // Paddings halved: 5 each side, 2.5 rounded half to even above and below.
    EXPECT_EQ(stretched->geometry(), QRect(200 + 5, 2, 600 - 200 - 10, 40 - 4));
    EXPECT_EQ(spanning->geometry(), QRect(0, 40 + 6, 600, 10));
    EXPECT_EQ(layout->rowMinimumHeight(2), 20);
    EXPECT_EQ(grid_widget_at(layout, 0, 1), stretched);
    // The spanning widget starts in column 0 but is found from column 1 too, as it covers both.
    EXPECT_EQ(grid_widget_at(layout, 1, 1), spanning);
    EXPECT_EQ(grid_widget_at(layout, 3, 0), nullptr);
}

}  // namespace
}  // namespace quillmont::gui
