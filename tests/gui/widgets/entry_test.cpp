/*
 * Checks an Entry against its TextVar in both directions, with typed keys reaching the variable
 * and set reaching the display, masked and plain. The later tests cover the mask inside a styled
 * window and a width given in units.
 */
#include "gui/widgets/entry.hpp"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

TEST(Entry, MaskedEntryShowsOneStarPerCharacterWhileTheVariableHoldsTheText) {
    const Style style;
    desktop::TextVar password("ab");
    Entry masked(nullptr, password, style, '*');
    EXPECT_EQ(masked.echoMode(), QLineEdit::Password);
    EXPECT_EQ(masked.displayText(), "**");
    masked.setFocus();
    // Puts the cursor after "ab" so that the keys append: two characters and the three of "c d",
    // blank included, make five stars.
    masked.end(false);
    QTest::keyClicks(&masked, "c d");
    EXPECT_EQ(password.get(), "abc d");
    EXPECT_EQ(masked.displayText(), "*****");
    password.set("xyz");
    EXPECT_EQ(masked.displayText(), "***");

    desktop::TextVar plain("10.0.0.5");
    Entry shown(nullptr, plain, style);
    EXPECT_EQ(shown.echoMode(), QLineEdit::Normal);
    QTest::keyClicks(&shown, "1");
    EXPECT_EQ(plain.get(), "10.0.0.51");
    EXPECT_EQ(shown.displayText(), "10.0.0.51");
}

TEST(Entry, MaskStaysTheGivenCharacterUnderAStyledWindow) {
    const Style style;
    QWidget top;
    apply_style(top, style);
    desktop::TextVar password("abc");
    auto* masked = new Entry(&top, password, style, '*');
    top.show();
    // Qt asks the widget's style for its password character, and a style sheet can change it, so
    // the mask is read once the styled window is up.
    QCoreApplication::processEvents();
    EXPECT_EQ(masked->displayText(), "***");
}

TEST(Entry, AFixedWidthIsInUnits) {
    const Style style = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Large"));
    desktop::TextVar var;
    Entry entry(nullptr, var, style, std::nullopt, EntryLook{.width = 72});
    EXPECT_EQ(entry.width(), style.px(72));
}

}  // namespace
}  // namespace quillmont::gui
