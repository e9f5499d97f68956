#include "gui/widgets/wheel_guard.hpp"

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "desktop/widgets/var.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window_fixture.hpp"

namespace quillmont::gui {
namespace {

// Notches of a mouse wheel turned toward the person (down the page) with the pointer over
// the middle of `target`.
void turn_wheel(QWidget* target, int notches) {
    const QPointF at = QRectF(target->rect()).center();
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

QScrollBar* scroll_bar_around(QWidget* control) {
    for (QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area->verticalScrollBar();
    return nullptr;
}

// A short scroll area over a tall column holding one control of each kind.
class GuardedControls : public ::testing::Test {
protected:
    GuardedControls() {
        area_.resize(300, 120);
        auto* column = new QWidget;
        auto* grid = new QGridLayout(column);
        slider_ = new Slider(column, fan_, {20.0, 100.0, 80}, style_);
        menu_ = new OptionMenu(column, choice_, CHOICES, style_);
        entry_ = new Entry(column, number_, style_);
        grid->addWidget(slider_, 0, 0);
        grid->addWidget(menu_, 1, 0);
        grid->addWidget(entry_, 2, 0);
        grid->setRowMinimumHeight(3, 900);
        area_.setWidget(column);
        area_.setWidgetResizable(true);
        area_.show();
        area_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&area_));
    }

    static constexpr std::array<std::string_view, 3> CHOICES{"1 sec", "5 sec", "10 sec"};
    Style style_;
    desktop::DoubleVar fan_{60.0};
    desktop::TextVar choice_{"5 sec"};
    desktop::TextVar number_{"92.0"};
    QScrollArea area_;
    Slider* slider_ = nullptr;
    OptionMenu* menu_ = nullptr;
    Entry* entry_ = nullptr;
};

TEST_F(GuardedControls, WithoutFocusTheWheelScrollsTheAreaAndChangesNoControl) {
    QScrollBar* bar = area_.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The activation gave the first control the focus: none has it now.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    for (QWidget* control : std::vector<QWidget*>{slider_, menu_, entry_}) {
        SCOPED_TRACE(control->metaObject()->className());
        bar->setValue(0);
        ASSERT_FALSE(control->hasFocus());
        turn_wheel(control, 1);
        EXPECT_GT(bar->value(), 0);
        const int after_one = bar->value();
        turn_wheel(control, -1);  // and back up again
        EXPECT_LT(bar->value(), after_one);
    }
    EXPECT_EQ(fan_.get(), 60.0);
    EXPECT_EQ(slider_->value(), 40);
    EXPECT_EQ(choice_.get(), "5 sec");
    EXPECT_EQ(number_.get(), "92.0");
}

TEST_F(GuardedControls, WithFocusTheSliderTakesTheWheelAsQtDoes) {
    QScrollBar* bar = area_.verticalScrollBar();
    slider_->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(slider_->hasFocus());
    turn_wheel(slider_, -1);  // up: one notch is Qt's three single steps
    EXPECT_EQ(slider_->value(), 40 + QApplication::wheelScrollLines());
    EXPECT_EQ(fan_.get(), 60.0 + QApplication::wheelScrollLines());
    EXPECT_EQ(bar->value(), 0);
    // Focus elsewhere: the same notch scrolls again.
    entry_->setFocus(Qt::TabFocusReason);
    turn_wheel(slider_, 1);
    EXPECT_EQ(fan_.get(), 60.0 + QApplication::wheelScrollLines());
    EXPECT_GT(bar->value(), 0);
}

TEST_F(GuardedControls, AWheelFocusControlNoLongerTakesFocusFromTheWheel) {
    QSlider plain;
    plain.setFocusPolicy(Qt::WheelFocus);
    scroll_past_unless_focused(&plain);
    EXPECT_EQ(plain.focusPolicy(), Qt::StrongFocus);
    // Outside any scroll area the wheel is left to the parents; the control stays as it was.
    plain.setRange(0, 10);
    plain.setValue(5);
    turn_wheel(&plain, 2);
    EXPECT_EQ(plain.value(), 5);
}

// The sidebar of the real window at its default size: scrolling with the pointer over any
// of its sliders, option menus and entries moves the sidebar and edits nothing.
class SidebarWheel : public ManualWindowTest {};

TEST_F(SidebarWheel, TheWheelOverAnySidebarControlScrollsTheSidebarAndEditsNoSetting) {
    window_.resize(1320, 780);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    const AppSettings before = window_.saver().settings_from_form();
    TabView* tabs = window_.control_tabs();
    int scrolled = 0;
    for (const char* tab : {"Control", "Performance", "Safety", "Alerts", "Settings", "Fleet"}) {
        SCOPED_TRACE(tab);
        QTest::mouseClick(tabs->button(tab), Qt::LeftButton);
        QWidget* page = tabs->tab(tab);
        std::vector<QWidget*> controls;
        for (Slider* s : page->findChildren<Slider*>()) controls.push_back(s);
        for (OptionMenu* m : page->findChildren<OptionMenu*>()) controls.push_back(m);
        for (Entry* e : page->findChildren<Entry*>()) controls.push_back(e);
        ASSERT_FALSE(controls.empty());
        for (QWidget* control : controls) {
            SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
            QScrollBar* bar = scroll_bar_around(control);
            ASSERT_NE(bar, nullptr);
            bar->setValue(0);
            turn_wheel(control, 3);
            if (bar->maximum() > 0) {
                EXPECT_GT(bar->value(), 0);
                ++scrolled;
            }
        }
    }
    EXPECT_GT(scrolled, 20);
    EXPECT_EQ(window_.saver().settings_from_form(), before);
    EXPECT_FALSE(window_.context().state.save_after_id);
    EXPECT_EQ(form_.target_var.get(), "80");
    EXPECT_EQ(form_.target_slider_var.get(), 80.0);
}

TEST_F(SidebarWheel, AClickedSliderTakesTheWheelAndTheAutosaveFollows) {
    window_.resize(1320, 780);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    auto* target = window_.findChild<Slider*>("target_slider");
    ASSERT_NE(target, nullptr);
    // Keyboard focus as a click or Tab gives it; the knob stays where it is.
    target->setFocus(Qt::MouseFocusReason);
    turn_wheel(target, -1);
    EXPECT_EQ(form_.target_slider_var.get(), 80.0 + QApplication::wheelScrollLines());
    EXPECT_EQ(form_.target_var.get(), std::to_string(80 + QApplication::wheelScrollLines()));
    EXPECT_TRUE(window_.context().state.save_after_id);
}

}  // namespace
}  // namespace quillmont::gui
