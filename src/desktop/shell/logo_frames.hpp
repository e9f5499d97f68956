#pragma once
// The header logo's fixed rules: where the logo is looked for, how long each frame of an
// animated logo stays on screen, the badge's size per header font and the initials shown
// without a logo, and a reader of the frame delays a GIF file states for itself. Pure
// functions over constant data: any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmont::desktop {

// Relative to the resource folder; the first file that exists is the logo.
inline constexpr std::array<std::string_view, 3> LOGO_CANDIDATES{"assets/orvix-logo-animated.gif",
                                                                 "assets/orvix-logo.png", "assets/logo.png"};
inline constexpr std::string_view LOGO_INITIALS = "QM";
inline constexpr int LOGO_DEFAULT_SIZE = 46;
// A frame without a delay of its own (or a zero delay) stays this long.
inline constexpr int LOGO_DEFAULT_FRAME_DELAY_MS = 120;
inline constexpr int LOGO_MIN_FRAME_DELAY_MS = 60;
inline constexpr int LOGO_MAX_FRAME_DELAY_MS = 1000;
// The initials do not change; the badge still ticks at this pace.
inline constexpr int LOGO_IDLE_TICK_MS = 500;

// How long a frame stays on screen for the delay it states in milliseconds (none: it
// states none): none or 0 gives the default, the rest is held between the two bounds.
int logo_frame_delay(std::optional<std::int64_t> stated_ms);

// The badge's edge in pixels for a header font size: 2 x font + 10, held to 56..68.
int logo_badge_size(int header_font);
// The initials' bold point size for a badge edge: a third of it, at least 12.
int logo_initials_points(int size);

// The delay each image of a GIF file states, in file order: the delay of the graphic
// control extension just before the image, in milliseconds, or none where the image has
// no such extension of its own. None for bytes that are not a whole GIF stream (no
// signature, or cut off before its trailer); a GIF without images gives an empty list.
std::optional<std::vector<std::optional<std::int64_t>>> gif_frame_delays(std::span<const unsigned char> bytes);

}  // namespace quillmont::desktop
