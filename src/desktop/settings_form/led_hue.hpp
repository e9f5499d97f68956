#pragma once
// The numbers of the LED colour picker's hue slider: its range and the whole degree a
// slider value stands for. Pure functions: any thread.

namespace quillmont::desktop {

// One step per degree; 360 is the same colour as 0 and stays a position of its own.
inline constexpr double LED_HUE_FROM = 0.0;
inline constexpr double LED_HUE_TO = 360.0;
inline constexpr int LED_HUE_STEPS = 360;

// The value rounded half to even and held within 0 to 360. A value that is no finite
// number throws std::invalid_argument.
int slider_hue(double value);

}  // namespace quillmont::desktop
