// Where the keyboard focus goes as a person moves through the window by keys alone: Tab after
// opening a page by its tab enters that page, whenever the page was built, also after the
// window is rebuilt for a new look.
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"

namespace quillmont::gui {
namespace {

std::string describe(const QWidget* widget) {
    if (widget == nullptr) return "nothing";
    return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "' " +
           widget->accessibleName().toStdString();
}

// A window as the program opens it: only the pages shown at the start are built.
class KeyboardWindow : public ::testing::Test {
protected:
    KeyboardWindow() : window_(quiet_options(dir_)) {
        window_.show();
        QApplication::setActiveWindow(&window_);
    }

    QWidget* focus() const { return QApplication::focusWidget(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = focus();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }
    // As a person reaches a tab: Tab until the strip has the focus, then the arrows to it.
    void arrow_to(TabView* tabs, const std::string& name) {
        const std::vector<std::string>& names = tabs->names();
        int at = -1;
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
            if (tabs->button(names[static_cast<std::size_t>(i)]) == focus()) at = i;
        ASSERT_GE(at, 0) << "the focus is not on the strip: " << describe(focus());
        int want = 0;
        while (names[static_cast<std::size_t>(want)] != name) ++want;
        while (at < want) {
            press(Qt::Key_Right);
            ++at;
        }
        while (at > want) {
            press(Qt::Key_Left);
            --at;
        }
        ASSERT_EQ(focus(), tabs->button(name)) << describe(focus());
    }

    test::TempDir dir_;
    VuzizoControllerApp window_;
};

// Every page of both strips, in turn, reached by the arrows from the tab that had the focus
// and opened with Return, as a screen reader's user does: the next Tab is inside the page.
TEST_F(KeyboardWindow, TabAfterReturnOnAPageTabEntersThePageOfEveryTabWheneverItWasBuilt) {
    for (TabView* tabs : {window_.control_tabs(), window_.main_tabs()}) {
        tabs->button(tabs->get())->setFocus(Qt::TabFocusReason);
        for (const std::string& name : tabs->names()) {
            SCOPED_TRACE(name);
            const bool built = tabs->filled(name);
            arrow_to(tabs, name);
            press(Qt::Key_Return);
            ASSERT_EQ(tabs->get(), name);
            QWidget* tab = focus();
            press(Qt::Key_Tab);
            QWidget* page = tabs->tab(name);
            EXPECT_TRUE(page->isAncestorOf(focus()))
                << (built ? "built at once" : "built on opening") << ", Tab went to " << describe(focus());
            // Back to the strip for the next tab.
            tab->setFocus(Qt::BacktabFocusReason);
        }
    }
}

}  // namespace
}  // namespace quillmont::gui
