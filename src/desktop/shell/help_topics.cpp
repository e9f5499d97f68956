/*
 * Derives the help text's wrap length by taking a fixed margin off a width.
 */
#include "desktop/shell/help_topics.hpp"

#include <algorithm>

namespace quillmont::desktop {

namespace {

constexpr int HELP_INITIAL_MARGIN = 74;
constexpr int HELP_RESIZE_MARGIN = 56;
constexpr int HELP_MIN_WRAP = 260;

}  // namespace

int initial_help_wrap(const SizeProfile& profile) { return profile.sidebar_width - HELP_INITIAL_MARGIN; }

// A 300 px frame leaves 244, so 260 is used; above 316 px the margin decides.
int help_wrap_for_width(int frame_width_px) { return std::max(HELP_MIN_WRAP, frame_width_px - HELP_RESIZE_MARGIN); }

}  // namespace quillmont::desktop
