/*
 * Checks the width at which help text wraps, at start from the size profile and later from the
 * actual width, and the fixed list of help topics.
 */
#include "desktop/shell/help_topics.hpp"

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

TEST(HelpTopics, InitialWrapIsTheSidebarLessItsMarginsAndResizeKeepsTheFloor) {
    EXPECT_EQ(initial_help_wrap(resolve_ui_size_profile("Compact")), 396);
    EXPECT_EQ(initial_help_wrap(resolve_ui_size_profile("Comfortable")), 436);
    EXPECT_EQ(initial_help_wrap(resolve_ui_size_profile("Large")), 476);
    // The wrap is the width less 56, but at least 260: 317 gives 261, 316 lands exactly on 260,
    // and 300 would give 244 and is raised.
    for (const auto& [width, wrap] :
         {std::pair{300, 260}, std::pair{316, 260}, std::pair{317, 261}, std::pair{800, 744}, std::pair{0, 260}})
        EXPECT_EQ(help_wrap_for_width(width), wrap) << width;
}

TEST(HelpTopics, TenTopicsInTheirOrder) {
    const char* titles[] = {
        "Quick Start", "Control", "Performance",       "Hashrate Priority", "Dual / Weighted Mining",
        "Safety",      "Alerts",  "Shares And Blocks", "Display Size",      "Fleet Mode"};
    ASSERT_EQ(HELP_TOPICS.size(), std::size(titles));
    for (std::size_t i = 0; i < HELP_TOPICS.size(); ++i) EXPECT_EQ(HELP_TOPICS[i].title, titles[i]);
    // Index 7 is "Shares And Blocks" only while the order above holds.
    EXPECT_EQ(HELP_TOPICS[7].body,
              "Accepted shares prove pool work is flowing. Found Blocks is separate. Mean Block ETA is a probability "
              "estimate, not a countdown.");
}

}  // namespace
}  // namespace quillmont::desktop
