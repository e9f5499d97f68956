/*
 * Checks that slider_hue() turns a slider position into a whole hue from 0 to 360 and refuses
 * values that are not finite.
 */
#include "desktop/settings_form/led_hue.hpp"

#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

// Ties go to the even neighbour: 218.5 gives 218, 219.5 gives 220. The huge value must be limited
// before it becomes an int, which could not hold it.
TEST(LedHue, SliderValueRoundsHalfToEvenAndStaysInRange) {
    const struct {
        double value;
        int hue;
    } cases[] = {{218.5, 218}, {219.5, 220}, {219.49, 219}, {0.0, 0},     {-0.4, 0},
                 {-12.0, 0},   {359.5, 360}, {360.0, 360},  {360.6, 360}, {1e300, 360}};
    for (const auto& c : cases) EXPECT_EQ(slider_hue(c.value), c.hue) << c.value;
}

TEST(LedHue, SliderValueThatIsNoNumberIsRefused) {
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(slider_hue(value), std::invalid_argument) << value;
}

}  // namespace
}  // namespace quillmont::desktop
