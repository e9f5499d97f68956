/*
 * Turns a slider position into a whole hue degree, refusing non-finite input before it rounds and
 * clamps.
 */
#include "desktop/settings_form/led_hue.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillmont::desktop {

int slider_hue(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("hue must be a finite number");
    // In the default rounding mode 12.5 gives 12 and 13.5 gives 14.
    return static_cast<int>(std::clamp(std::nearbyint(value), LED_HUE_FROM, LED_HUE_TO));
}

}  // namespace quillmont::desktop
