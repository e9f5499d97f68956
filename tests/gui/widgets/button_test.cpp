#include "gui/widgets/button.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/scoped_log_capture.hpp"

namespace quillmont::gui {
namespace {

TEST(Button, RunsItsCommandAndLogsWhatTheCommandThrows) {
    const Style style = Style::of(desktop::resolve_theme("Copper"), desktop::resolve_ui_size_profile("Large"));
    int presses = 0;
    Button save(
        nullptr, "Save Config", style, &desktop::Palette::accent, &desktop::Palette::accent_hover, [&] { ++presses; },
        82);
    save.click();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(save.width(), style.px(82));
    EXPECT_TRUE(save.styleSheet().contains("#d9823b"));  // Copper's accent
    EXPECT_TRUE(save.styleSheet().contains("#f09a54"));  // and its hover

    test::ScopedLogCapture log;
    Button broken(nullptr, "Clear", style, &desktop::Palette::secondary, &desktop::Palette::secondary_hover,
                  [] { throw std::runtime_error("no box"); });
    broken.click();
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Clear failed: std::runtime_error: no box");
}

}  // namespace
}  // namespace quillmont::gui
