#pragma once
// The log console's text tags: one per log category, each with the palette colour its lines
// show in. Constant data: any thread.

#include <array>
#include <string_view>

#include "desktop/shell/appearance.hpp"

namespace quillmont::desktop {

// In the order the console configures them.
struct LogTag {
    std::string_view name;
    std::string_view Palette::*color;
};
inline constexpr std::array<LogTag, 5> LOG_TAGS{{
    {"normal", &Palette::success},
    {"warning", &Palette::warning},
    {"error", &Palette::error},
    {"command", &Palette::command},
    {"debug", &Palette::debug},
}};

}  // namespace quillmont::desktop
