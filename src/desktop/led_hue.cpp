#include "desktop/led_hue.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace quillmont::desktop {

int slider_hue(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("hue must be a finite number");
    return static_cast<int>(std::clamp(std::nearbyint(value), LED_HUE_FROM, LED_HUE_TO));
}

std::string hue_caption(double hue) {
    // Adding zero turns a rounded -0.4 into 0, never "-0".
    return fmt::format("{:.0f} hue", std::nearbyint(hue) + 0.0);
}

}  // namespace quillmont::desktop
