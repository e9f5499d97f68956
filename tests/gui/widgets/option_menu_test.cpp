/*
 * Drives an option menu through its variable, its drop-down actions, its keys and direct picks. A
 * pick goes one way: it writes the variable, which updates the shown text, and then runs the
 * command. A write to the variable changes only the text. The tests also replace the choices, even
 * from inside the command, and check that the size depends on the style and not on the text.
 */
#include "gui/widgets/option_menu.hpp"

#include <array>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

// The third choice is far wider than the control, so a width taken from the text would show up in
// the size test.
constexpr std::array<std::string_view, 3> CHOICES{"1 C", "2 C", "A much longer choice than the menu is wide at all"};

TEST(OptionMenu, ShowsATextOutsideItsChoicesUntilAPickReplacesIt) {
    const Style style;
    desktop::TextVar var("7 C");
    std::vector<std::string> commanded;
    // The command only records, so the list at the end tells picks from plain writes.
    OptionMenu menu(nullptr, var, CHOICES, style, [&](const std::string& c) { commanded.push_back(c); });
    EXPECT_EQ(menu.text(), "7 C");
    ASSERT_EQ(menu.drop_down()->actions().size(), 3);
    EXPECT_EQ(menu.drop_down()->actions()[1]->text(), "2 C");
    menu.drop_down()->actions()[1]->trigger();
    EXPECT_EQ(var.get(), "2 C");
    EXPECT_EQ(menu.text(), "2 C");
    var.set("9 C");
    EXPECT_EQ(menu.text(), "9 C");
    // The later write of "9 C" is missing here: only the pick ran the command.
    EXPECT_EQ(commanded, std::vector<std::string>{"2 C"});
}

// The list opens when the opening key is let go, not while it is down: its loop then runs
// after the whole key, so a screen reader hears every key typed into the list.
TEST(OptionMenu, TheOpeningKeysOpenTheListOnTheirRelease) {
    const Style style;
    desktop::TextVar var("1 C");
    OptionMenu menu(nullptr, var, CHOICES, style);
    menu.show();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // F4, Alt+Down, Alt+Up and Space each go through a full press, release and close, so every
    // round starts with the list shut.
    for (const Key& key : {Key{Qt::Key_F4, {}}, Key{Qt::Key_Down, Qt::AltModifier}, Key{Qt::Key_Up, Qt::AltModifier},
                           Key{Qt::Key_Space, {}}}) {
        SCOPED_TRACE(key.key);
        QTest::keyPress(&menu, key.key, key.modifiers);
        EXPECT_FALSE(menu.drop_down()->isVisible());
        bool opened = false;
        // Queued before the release because the open list runs its own event loop inside that
        // call. The timer fires in that loop, notes that the list is visible and sends Escape;
        // without it the release would not return.
        QTimer::singleShot(0, &menu, [&] {
            opened = menu.drop_down()->isVisible();
            QTest::keyClick(menu.drop_down(), Qt::Key_Escape);
        });
        QTest::keyRelease(&menu, key.key, key.modifiers);
        EXPECT_TRUE(opened);
        EXPECT_FALSE(menu.drop_down()->isVisible());
        // Escape closes the list without a pick, so the variable keeps its value.
        EXPECT_EQ(var.get(), "1 C");
    }
    // A release without its press opens nothing.
    QTest::keyRelease(&menu, Qt::Key_F4);
    EXPECT_FALSE(menu.drop_down()->isVisible());
}

TEST(OptionMenu, PickingTheShownChoiceAgainStillNotifiesThenRunsTheCommand) {
    const Style style;
    desktop::TextVar var("1 C");
    std::vector<std::string> events;
    // Variable and command write to the same list, which makes their order visible.
    var.trace([&](const std::string& v) { events.push_back("write " + v); });
    OptionMenu menu(nullptr, var, CHOICES, style, [&](const std::string& c) { events.push_back("command " + c); });
    // The variable already holds "1 C", yet the write must still reach its observers; a shortcut
    // for equal values would break this.
    menu.choose(0);
    EXPECT_EQ(events, (std::vector<std::string>{"write 1 C", "command 1 C"}));
    menu.choose(7);  // no such choice: nothing happens
    EXPECT_EQ(events.size(), 2u);
}

TEST(OptionMenu, NewChoicesReplaceTheOldOnesAndKeepTheShownText) {
    const Style style;
    desktop::TextVar var("2 C");
    std::vector<std::string> commanded;
    // The lambda refers to the menu it is being passed to, which works because it runs only on a
    // pick, after construction.
    OptionMenu menu(nullptr, var, CHOICES, style, [&](const std::string& c) {
        commanded.push_back(c);
        // A pick may replace the very list it was made from.
        menu.set_choices(std::vector<std::string>{"x", c});
    });
    menu.set_choices(std::vector<std::string>{"a", "b"});
    EXPECT_EQ(menu.choices(), (std::vector<std::string>{"a", "b"}));
    // Replacing the choices leaves the variable alone, so "2 C" stays shown though it is not in
    // the new list.
    EXPECT_EQ(menu.text(), "2 C");
    ASSERT_EQ(menu.drop_down()->actions().size(), 2);
    menu.drop_down()->actions()[1]->trigger();
    EXPECT_EQ(var.get(), "b");
    EXPECT_EQ(commanded, std::vector<std::string>{"b"});
    // The command ran while the action for "b" was still being triggered, and its new list took
    // the place of a and b.
    EXPECT_EQ(menu.choices(), (std::vector<std::string>{"x", "b"}));
    ASSERT_EQ(menu.drop_down()->actions().size(), 2);
    EXPECT_EQ(menu.drop_down()->actions()[0]->text(), "x");
}

TEST(OptionMenu, KeepsItsWidthWhateverTextItShows) {
    for (const char* profile : {"Compact", "Large"}) {
        const Style style = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile(profile));
        desktop::TextVar var("1 C");
        OptionMenu menu(nullptr, var, CHOICES, style);
        const QSize hint = menu.sizeHint();
        // The width is the style's own figure scaled by the profile, so it is checked at two
        // scales.
        EXPECT_EQ(hint.width(), style.px(style.size().option_width));
        menu.choose(2);
        EXPECT_EQ(menu.sizeHint(), hint);
        EXPECT_EQ(menu.minimumSizeHint(), hint);
        // text() gives the whole choice even when it is wider than the control.
        EXPECT_EQ(menu.text().toStdString(), CHOICES[2]);
    }
}

}  // namespace
}  // namespace quillmont::gui
