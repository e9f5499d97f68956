#include "gui/widgets/button.hpp"

#include <stdexcept>

#include <QKeyEvent>
#include <QTest>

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
    EXPECT_EQ(records[0].message, "Clear failed: no box");
}

struct KeyCase {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int presses;
};

TEST(Button, ReturnAndKeypadEnterPressItAsSpaceDoes) {
    const Style style = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Compact"));
    for (const KeyCase& c : {
             KeyCase{"Space", Qt::Key_Space, Qt::NoModifier, 1},
             KeyCase{"Return", Qt::Key_Return, Qt::NoModifier, 1},
             KeyCase{"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
             KeyCase{"Enter", Qt::Key_Enter, Qt::NoModifier, 1},
             // A chord with Enter is some other command's, not a press.
             KeyCase{"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 0},
             KeyCase{"Shift+Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, 0},
             KeyCase{"a letter", Qt::Key_C, Qt::NoModifier, 0},
         }) {
        SCOPED_TRACE(c.what);
        int presses = 0;
        Button connect(nullptr, "Connect", style, &desktop::Palette::accent, &desktop::Palette::accent_hover,
                       [&] { ++presses; });
        QTest::keyClick(&connect, c.key, c.modifiers);
        EXPECT_EQ(presses, c.presses);
    }

    // A key held down presses once, not once per repeat, and only when it is let go, as
    // Space does: what the button opens (a dialog and its own loop) comes after the key.
    int presses = 0;
    Button connect(nullptr, "Connect", style, &desktop::Palette::accent, &desktop::Palette::accent_hover,
                   [&] { ++presses; });
    for (bool repeat : {false, true, true}) {
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), repeat);
        QCoreApplication::sendEvent(&connect, &held);
    }
    EXPECT_EQ(presses, 0);
    EXPECT_TRUE(connect.isDown());
    QKeyEvent let_go(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QString("\r"));
    QCoreApplication::sendEvent(&connect, &let_go);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(connect.isDown());
    // A release whose press went elsewhere presses nothing.
    QCoreApplication::sendEvent(&connect, &let_go);
    EXPECT_EQ(presses, 1);

    // A disabled button takes no key at all.
    connect.setEnabled(false);
    QTest::keyClick(&connect, Qt::Key_Return);
    EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace quillmont::gui
