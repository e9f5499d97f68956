/*
 * Checks the timing and sizing of the header logo. gif_frame_delays reads the delay each image of
 * a GIF states, in milliseconds, or nothing when the bytes are not a whole GIF; logo_frame_delay
 * turns one stated delay into the one used. The badge and its initials are sized from the header
 * font.
 */
#include "desktop/shell/logo_frames.hpp"

#include <gtest/gtest.h>

#include "support/gif_builder.hpp"

namespace quillmont::desktop {
namespace {

TEST(LogoFrames, DelayRuleDefaultsNoneAndZeroAndHoldsTheRest) {
    struct Case {
        std::optional<std::int64_t> stated;
        int delay;
    };
    for (const Case& c :
         {Case{std::nullopt, 120}, Case{0, 120}, Case{1, 60}, Case{20, 60}, Case{59, 60}, Case{60, 60}, Case{61, 61},
          Case{100, 100}, Case{999, 999}, Case{1000, 1000}, Case{1001, 1000}, Case{5000, 1000}}) {
        SCOPED_TRACE(c.stated ? std::to_string(*c.stated) : "none");
        // None and zero both mean 120; other values are held between 60 and 1000, so a stated 1
        // becomes 60 and not the default.
        EXPECT_EQ(logo_frame_delay(c.stated), c.delay);
    }
}

TEST(LogoFrames, BadgeSizeAndInitialsFollowTheHeaderFont) {
    EXPECT_EQ(logo_badge_size(21), 56);  // Compact
    EXPECT_EQ(logo_badge_size(24), 58);  // Comfortable
    EXPECT_EQ(logo_badge_size(26), 62);  // Large
    EXPECT_EQ(logo_badge_size(10), 56);
    EXPECT_EQ(logo_badge_size(40), 68);
    EXPECT_EQ(logo_initials_points(46), 15);
    EXPECT_EQ(logo_initials_points(56), 18);
    EXPECT_EQ(logo_initials_points(58), 19);
    EXPECT_EQ(logo_initials_points(62), 20);
    // These sizes fit a third of the badge rounded down, with 12 as the least: 56 gives 18, while
    // 30 would give 10.
    EXPECT_EQ(logo_initials_points(30), 12);
}

std::optional<std::vector<std::optional<std::int64_t>>> delays_of(const std::vector<unsigned char>& bytes) {
    return gif_frame_delays(bytes);
}

TEST(LogoFrames, GifDelaysBelongToTheImageTheyPrecede) {
    const auto bytes = test::build_gif(4, 3, {{0, std::nullopt}, {1, 0}, {2, 2}, {3, 500}, {0, std::nullopt}, {1, 10}});
    const auto delays = delays_of(bytes);
    ASSERT_TRUE(delays);
    // An image without an extension of its own states none, whatever the one before said.
    const std::vector<std::optional<std::int64_t>> expected{std::nullopt, 0, 20, 5000, std::nullopt, 100};
    EXPECT_EQ(*delays, expected);
}

TEST(LogoFrames, GifThatIsNotWholeStatesNothing) {
    const auto bytes = test::build_gif(4, 3, {{0, 10}, {1, 10}});
    // Each proper prefix is tried, from no bytes at all to a file lacking just its last byte.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(
            delays_of(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))));
    }
    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(delays_of(png));
    // A whole GIF without images is still valid: the result is an empty list, not nullopt.
    const auto empty = delays_of(test::build_gif(2, 2, {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace quillmont::desktop
