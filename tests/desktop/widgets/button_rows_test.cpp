/*
 * Checks how many columns a group of buttons gets so that the widest text still fits its share of
 * the width.
 */
#include "desktop/widgets/button_rows.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

TEST(ButtonColumns, AsManySideBySideAsLetEveryTextShowThenEvenRows) {
    struct Case {
        const char* why;
        std::vector<int> needed;
        int available;
        int columns;
    };
    // Gap 10: four buttons in 430 pixels get (430 - 30) / 4 = 100 each.
    const std::vector<Case> cases{
        {"four fit exactly", {100, 90, 95, 100}, 430, 4},
        {"one pixel short", {100, 90, 95, 101}, 430, 2},
        {"the widest decides", {40, 40, 40, 150}, 430, 2},
        {"two rows of two", {120, 110, 120, 125}, 300, 2},
        {"one per row when two do not fit", {200, 200, 200, 200}, 300, 1},
        {"three: all, else two and one", {100, 100, 100}, 320, 3},
        {"three in two rows", {100, 100, 100}, 250, 2},
        {"a single button", {500}, 100, 1},
        {"no buttons", {}, 100, 1},
        {"five make rows of three", {80, 80, 80, 80, 80}, 270, 3},
    };
    // Columns step down by whole rows: four buttons go from 4 to 2, never 3 + 1, even where three
    // would fit. Five buttons in 270 pixels get (270 - 20) / 3 = 83 each in rows of three, enough
    // for 80. One column is the least, whether the text fits or not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(button_columns(c.needed, c.available, 10), c.columns);
    }
}

}  // namespace
}  // namespace quillmont::desktop
