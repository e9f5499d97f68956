// Where the keyboard focus goes as a person moves through the window by keys alone: Tab after
// opening a page by its tab enters that page, whenever the page was built, also after the
// window is rebuilt for a new look; the rebuild keeps the focus on the same control and the
// window where and as it was (a maximised window stays maximised); a dialog hands the focus
// back, whatever key closed it. (What a screen reader hears of an option menu closed by
// Escape only a real reader shows: scripts/orca-check.sh.)
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "gui/shell/qt_dialogs.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"
#include "support/manual_scheduler.hpp"

namespace quillmont::gui {
namespace {

std::string describe(const QWidget* widget) {
    if (widget == nullptr) return "nothing";
    return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "' " +
           widget->accessibleName().toStdString();
}

// A window as the program opens it, only the pages shown at the start built, its timers run
// by hand.
class KeyboardWindow : public ::testing::Test {
protected:
    KeyboardWindow() { open(); }

    void open() {
        AppOptions options = quiet_options(dir_);
        options.clock = clock_;
        options.scheduler = scheduler_;
        window_ = std::make_unique<VuzizoControllerApp>(std::move(options));
        window_->show();
        QApplication::setActiveWindow(window_.get());
        QCoreApplication::processEvents();
    }

    QWidget* focus() const { return QApplication::focusWidget(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = focus();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }
    // As a person reaches a tab: the arrows from the tab that has the focus.
    void arrow_to(TabView* tabs, const std::string& name) {
        const std::vector<std::string>& names = tabs->names();
        int at = -1;
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
            if (tabs->button(names[static_cast<std::size_t>(i)]) == focus()) at = i;
        ASSERT_GE(at, 0) << "the focus is not on the strip: " << describe(focus());
        int want = 0;
        while (names[static_cast<std::size_t>(want)] != name) ++want;
        for (; at < want; ++at) press(Qt::Key_Right);
        for (; at > want; --at) press(Qt::Key_Left);
        ASSERT_EQ(focus(), tabs->button(name)) << describe(focus());
    }
    // Every page of both strips in turn, reached by the arrows and opened with Return: the
    // next Tab lands inside the page.
    void tab_into_every_page() {
        for (TabView* tabs : {window_->control_tabs(), window_->main_tabs()}) {
            tabs->button(tabs->get())->setFocus(Qt::TabFocusReason);
            for (const std::string& name : tabs->names()) {
                SCOPED_TRACE(name);
                const bool built = tabs->filled(name);
                arrow_to(tabs, name);
                press(Qt::Key_Return);
                ASSERT_EQ(tabs->get(), name);
                press(Qt::Key_Tab);
                QWidget* page = tabs->tab(name);
                EXPECT_TRUE(page->isAncestorOf(focus()))
                    << (built ? "built at once" : "built on opening") << ", Tab went to " << describe(focus());
                press(Qt::Key_Backtab);
                ASSERT_EQ(focus(), tabs->button(name)) << "shift+Tab went to " << describe(focus());
            }
        }
    }
    OptionMenu* menu_named(const char* name) {
        for (OptionMenu* menu : window_->findChildren<OptionMenu*>())
            if (menu->accessibleName() == QLatin1String(name)) return menu;
        return nullptr;
    }
    // A new look picked as a person picks it, and the rebuild it arms run.
    void pick(OptionMenu* menu, const std::string& choice) {
        for (std::size_t i = 0; i < menu->choices().size(); ++i)
            if (menu->choices()[i] == choice) menu->choose(i);
        scheduler_->advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }

    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    std::unique_ptr<VuzizoControllerApp> window_;
};

TEST_F(KeyboardWindow, TabAfterReturnOnAPageTabEntersThePageOfEveryTabWheneverItWasBuilt) { tab_into_every_page(); }

TEST_F(KeyboardWindow, ReturnOnAPageTabSaysWhichPageShowsWithoutMovingTheFocus) {
    std::vector<std::string> said;
    for (TabView* tabs : {window_->control_tabs(), window_->main_tabs()})
        tabs->answer_return_with([&said](std::string_view name) { said.emplace_back(name); });
    QPushButton* safety = window_->control_tabs()->button("Safety");
    safety->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    QPushButton* diagnostics = window_->main_tabs()->button("Diagnostics");
    diagnostics->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    press(Qt::Key_Space);  // answered by the reader itself
    EXPECT_EQ(said, (std::vector<std::string>{"Safety", "Diagnostics"}));
    EXPECT_EQ(window_->control_tabs()->get(), "Safety");
    EXPECT_EQ(window_->main_tabs()->get(), "Diagnostics");
    EXPECT_EQ(focus(), diagnostics);
}

// The appearance rebuild replaces every widget: the focus goes to the control built where the
// focused one was, so the next Tab goes on from there; then every page, those built after the
// rebuild too, is entered by Tab from its tab.
TEST_F(KeyboardWindow, ANewThemeOrSizeKeepsTheFocusOnItsMenuAndTabGoesOnFromThere) {
    window_->control_tabs()->set("Settings");
    for (const auto& [menu_name, choice, next] :
         {std::tuple{"UI Theme", "Cobalt", "UI Size"}, std::tuple{"UI Size", "Large", "UI Theme"}}) {
        SCOPED_TRACE(menu_name);
        OptionMenu* menu = menu_named(menu_name);
        ASSERT_NE(menu, nullptr);
        menu->setFocus(Qt::TabFocusReason);
        QPointer<QWidget> old_tree = window_->centralWidget();
        pick(menu, choice);
        ASSERT_TRUE(old_tree.isNull()) << "no rebuild";
        OptionMenu* again = menu_named(menu_name);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(focus(), again) << describe(focus());
        EXPECT_EQ(window_->control_tabs()->get(), "Settings");
        press(std::string(next) == "UI Size" ? Qt::Key_Tab : Qt::Key_Backtab);
        EXPECT_EQ(focus(), menu_named(next)) << describe(focus());
    }
    EXPECT_EQ(window_->applied_ui_size(), "Large");
    tab_into_every_page();
}

// A rebuild for a new size moves nothing: a normal window takes the new size where it is, a
// maximised one stays maximised at its size.
TEST_F(KeyboardWindow, ANewSizeKeepsTheWindowsPlaceAndAMaximisedWindowMaximised) {
    window_->move(140, 90);
    QCoreApplication::processEvents();
    const QPoint place = window_->pos();
    window_->context().vars.ui_size_var.set("Comfortable");
    scheduler_->advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->applied_ui_size(), "Comfortable");
    EXPECT_EQ(window_->pos(), place);
    EXPECT_EQ(window_->size(), QSize(1460, 880));

    window_->showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window_->isMaximized());
    const QRect maximised = window_->geometry();
    window_->context().vars.ui_size_var.set("Large");
    scheduler_->advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->applied_ui_size(), "Large");
    EXPECT_TRUE(window_->isMaximized());
    EXPECT_EQ(window_->geometry(), maximised);
}

// The file dialog's list of the folder's entries holds `entry`: the list fills from a thread
// of Qt's, and the name field completes from it.
bool lists(const QFileDialog& dialog, const QString& entry) {
    for (const QAbstractItemView* list : dialog.findChildren<QAbstractItemView*>()) {
        if (list->objectName() == "sidebar" || list->model() == nullptr) continue;
        for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i)
            if (list->model()->index(i, 0, list->rootIndex()).data().toString() == entry) return true;
    }
    return false;
}

// How a person answers the file dialog by keys: the name typed, its list of completions open
// (the list holds the keyboard, so the keys go to it), then Return; the same with the list
// closed by Escape first; Escape alone.
enum class Answer { ReturnInTheOpenList, ReturnOnceEscapeClosedTheList, Escape };

// The file dialog answered by keys: the window is the active one again, the focus on the
// button that opened it. As on a desktop, the window manager activates the window below as
// the dialog goes, while the dialog's loop still runs.
TEST_F(KeyboardWindow, TheFileDialogGivesTheFocusBackWhateverKeyClosedIt) {
    window_->control_tabs()->set("Settings");
    auto* choose = window_->findChild<QPushButton*>("choose_firmware_button");
    ASSERT_NE(choose, nullptr);
    const QString name = QStringLiteral("custom.kdimg");
    test::write_text(dir_ / name.toStdString(), "not an image\n");
    QtDialogs dialogs(window_.get());
    for (const auto& [answer, label] :
         {std::pair{Answer::ReturnInTheOpenList, "Return in the open list"},
          std::pair{Answer::ReturnOnceEscapeClosedTheList, "Return once Escape closed the list"},
          std::pair{Answer::Escape, "Escape"}}) {
        SCOPED_TRACE(label);
        choose->setFocus(Qt::TabFocusReason);
        bool answered = false;
        std::string missed;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&, answer = answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || answered) return;
            answered = true;
            QObject::connect(dialog, &QDialog::finished, [this] {
                window_->windowHandle()->requestActivate();
                QCoreApplication::processEvents();
            });
            auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
            const auto give_up = [&](const char* why) {
                missed = why;
                dialog->reject();
            };
            if (field == nullptr) return give_up("no File name field");
            // A person types once the dialog has come up, and the list below the field once it
            // has read the folder.
            if (!test::process_events_until([dialog] { return QApplication::activeWindow() == dialog; }))
                return give_up("the dialog did not become the active window");
            if (answer == Answer::Escape) return QTest::keyClick(field, Qt::Key_Escape);
            if (!test::process_events_until([&] { return lists(*dialog, name); }))
                return give_up("the dialog did not list the file");
            QTest::keyClicks(field, name);
            if (!test::process_events_until([] { return QApplication::activePopupWidget() != nullptr; }))
                return give_up("no list of completions opened");
            QWidget* keys = QApplication::activePopupWidget();
            if (answer == Answer::ReturnOnceEscapeClosedTheList) {
                QTest::keyClick(keys, Qt::Key_Escape);
                if (QApplication::activePopupWidget() != nullptr || !dialog->isVisible())
                    return give_up("Escape did not close the list alone");
                keys = field;
            }
            QTest::keyClick(keys, Qt::Key_Return);
        });
        watch.start();
        const std::string chosen = dialogs.open_file("Choose Vuzizo KDIMG", dir_.path().string(), {});
        watch.stop();
        ASSERT_TRUE(answered);
        ASSERT_EQ(missed, "");
        EXPECT_EQ(chosen.empty(), answer == Answer::Escape) << chosen;
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), window_.get());
        EXPECT_EQ(focus(), choose) << describe(focus());
    }
}

}  // namespace
}  // namespace quillmont::gui
