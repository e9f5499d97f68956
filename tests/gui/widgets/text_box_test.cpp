/*
 * Checks a read-only text box that the program writes to. Text is appended with an optional tag,
 * whose colour is configured separately and can change later. Lines are dropped from the start,
 * and positions count from the start of the remaining text.
 */
#include "gui/widgets/text_box.hpp"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

// Gives each test a word-wrapping box with two tags, "error" and "normal".
class TextBoxTest : public ::testing::Test {
protected:
    TextBoxTest() : box_(nullptr, style_, {QFont(), style_.colors().canvas, style_.colors().text, Wrap::Word}) {
        box_.configure_tag("error", "#ff0000");
        box_.configure_tag("normal", "#00ff00");
    }
    // Must stay above box_: members are built in declaration order, and the box's constructor
    // reads the style.
    Style style_;
    TextBox box_;
};

TEST_F(TextBoxTest, AppendsAtTheEndInTheColourOfTheTag) {
    box_.append_text("one\n", "normal");
    box_.append_text("two\n", "error");
    box_.append_text("three\n");
    EXPECT_EQ(box_.text(), "one\ntwo\nthree\n");
    // "one" and its newline fill positions 0 to 3, so "two" starts at 4 and "three" at 8, which
    // has no tag.
    EXPECT_EQ(box_.tag_at(0), "normal");
    EXPECT_EQ(box_.tag_at(4), "error");
    EXPECT_EQ(box_.tag_at(8), "");
    EXPECT_EQ(box_.tag_color("error"), QColor("#ff0000"));
    // A tag that was never configured has no colour, as opposed to a default one.
    EXPECT_FALSE(box_.tag_color("debug"));
    box_.configure_tag("error", "#880000");
    EXPECT_EQ(box_.tag_color("error"), QColor("#880000"));
}

TEST_F(TextBoxTest, DeletesWholeLinesFromTheStart) {
    box_.append_text("a\nb\nc\n");
    box_.delete_first_lines(0);
    EXPECT_EQ(box_.text(), "a\nb\nc\n");
    box_.delete_first_lines(2);
    EXPECT_EQ(box_.text(), "c\n");
    // Asking for more lines than remain empties the box.
    box_.delete_first_lines(5);
    EXPECT_EQ(box_.text(), "");
    box_.append_text("d\n", "normal");
    // The first text after emptying takes its own tag, with nothing carried over.
    EXPECT_EQ(box_.tag_at(0), "normal");
    box_.clear_text();
    EXPECT_EQ(box_.text(), "");
}

TEST_F(TextBoxTest, TheUserCannotTypeButTheProgramWrites) {
    box_.append_text("kept");
    QTest::keyClicks(&box_, "typed");
    EXPECT_EQ(box_.text(), "kept");
    EXPECT_TRUE(box_.isReadOnly());
    EXPECT_FALSE(box_.isUndoRedoEnabled());  // no history of everything ever written
    EXPECT_EQ(box_.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    TextBox unwrapped(nullptr, style_, {QFont(), style_.colors().canvas, style_.colors().text, Wrap::None});
    EXPECT_EQ(unwrapped.lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(TextBoxTest, ScrollsToTheEnd) {
    box_.resize(200, 60);
    for (int i = 0; i < 50; ++i) box_.append_text("line " + std::to_string(i) + "\n");
    box_.show();
    // The scroll range exists only once the shown box has been laid out.
    QCoreApplication::processEvents();
    // Starting at the top means that only scroll_to_end can bring the bar to its maximum.
    box_.verticalScrollBar()->setValue(0);
    box_.scroll_to_end();
    EXPECT_GT(box_.verticalScrollBar()->value(), 0);
    EXPECT_EQ(box_.verticalScrollBar()->value(), box_.verticalScrollBar()->maximum());
}

}  // namespace
}  // namespace quillmont::gui
