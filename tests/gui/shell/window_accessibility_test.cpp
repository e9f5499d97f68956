// The whole window as a screen reader and a keyboard reach it: every control a person can
// tab to has a name, a form row's control its row's caption, an option menu its caption with
// its choice as the value, the tabs are page tabs, the password fields say so, and Return
// and keypad Enter press the button that has the focus.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/settings_form/form_captions.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/window_fixture.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::gui {
namespace {

std::string text_of(QAccessibleInterface* control, QAccessible::Text kind) { return control->text(kind).toStdString(); }

// Where a failure points: the control's class and object name.
std::string describe(const QWidget* widget) {
    return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "'";
}

class AccessibleWindow : public ManualWindowTest {
protected:
    AccessibleWindow() {
        QAccessible::setActive(true);
        window_.show();
    }
    ~AccessibleWindow() override { QAccessible::setActive(false); }

    // Every control a Tab can reach, on every page of both tab views: the pages are shown in
    // turn, as a person would open them, and each control counts once.
    std::vector<QWidget*> focusable_controls() {
        std::vector<QWidget*> out;
        std::set<QWidget*> seen;
        auto take_visible = [&] {
            for (QWidget* widget : window_.findChildren<QWidget*>())
                if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && seen.insert(widget).second)
                    out.push_back(widget);
        };
        for (TabView* tabs : {window_.control_tabs(), window_.main_tabs()}) {
            const std::string shown = tabs->get();
            for (const std::string& name : tabs->names()) {
                tabs->set(name);
                take_visible();
            }
            tabs->set(shown);
        }
        return out;
    }

    // The form rows of every card: a caption in column 0 beside the control in column 1, or
    // beside the row's first control inside column 1 (the LED spectrum's slider).
    struct FormRow {
        QLabel* caption;
        QWidget* control;
    };
    std::vector<FormRow> form_rows() {
        std::vector<FormRow> rows;
        for (Card* card : window_.findChildren<Card*>())
            for (int row = 1; row < card->grid()->rowCount(); ++row) {
                auto* caption = qobject_cast<QLabel*>(grid_widget_at(card->grid(), row, 0));
                QWidget* cell = grid_widget_at(card->grid(), row, 1);
                if (caption == nullptr || cell == nullptr) continue;
                QWidget* control = cell;
                if (!(cell->focusPolicy() & Qt::TabFocus)) {
                    control = nullptr;
                    for (QWidget* inner : cell->findChildren<QWidget*>())
                        if (inner->focusPolicy() & Qt::TabFocus) {
                            control = inner;
                            break;
                        }
                }
                if (control != nullptr) rows.push_back({caption, control});
            }
        return rows;
    }

    // Gives the window the keyboard and the control the focus, as a Tab to it would.
    void focus(QWidget* control) {
        QApplication::setActiveWindow(&window_);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control) << describe(control);
    }
};

TEST_F(AccessibleWindow, EveryControlATabReachesHasAName) {
    const std::vector<QWidget*> controls = focusable_controls();
    // The window's forms, buttons, menus and tabs: the walk found them, not an empty page.
    EXPECT_GT(controls.size(), 130u);
    for (QWidget* control : controls) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(reader, nullptr) << describe(control);
        EXPECT_FALSE(reader->text(QAccessible::Name).trimmed().isEmpty()) << describe(control);
    }
}

TEST_F(AccessibleWindow, AFormRowsControlIsNamedByItsCaptionWhichIsItsBuddy) {
    const std::vector<FormRow> rows = form_rows();
    // Miner IP, Port, every option row and entry of the cards, the fleet editor's among them.
    EXPECT_GT(rows.size(), 50u);
    std::set<std::string> captions;
    for (const FormRow& row : rows) {
        const std::string caption = row.caption->text().toStdString();
        SCOPED_TRACE(caption);
        captions.insert(caption);
        EXPECT_EQ(row.caption->buddy(), row.control);
        EXPECT_NE(text_of(QAccessible::queryAccessibleInterface(row.control), QAccessible::Name).find(caption),
                  std::string::npos);
    }
    for (const char* caption : {"Miner IP", "Port", "Name", "IP / Host", "Miner Admin Pass", "Worker Password",
                                "Deadband", "Primary View", "Edit Miner", "Spectrum", "Emergency Temp"})
        EXPECT_TRUE(captions.count(caption)) << caption;
}

TEST_F(AccessibleWindow, AnOptionMenuIsNamedByItsCaptionAndValuedByItsChoice) {
    form_.deadband_var.set("2 C");
    std::size_t menus = 0;
    for (OptionMenu* menu : window_.findChildren<OptionMenu*>()) {
        SCOPED_TRACE(describe(menu));
        ++menus;
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(menu);
        EXPECT_EQ(reader->role(), QAccessible::ComboBox);
        EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty());
        EXPECT_NE(reader->text(QAccessible::Name), menu->text());
        EXPECT_EQ(reader->text(QAccessible::Value), menu->text());
    }
    EXPECT_GE(menus, 37u);

    // The value follows the choice; the name stays.
    OptionMenu* menu = nullptr;
    for (OptionMenu* candidate : window_.findChild<Card*>("control_card")->findChildren<OptionMenu*>())
        if (candidate->accessibleName() == "Deadband") menu = candidate;
    ASSERT_NE(menu, nullptr);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(menu);
    EXPECT_EQ(text_of(reader, QAccessible::Value), "2 C");
    form_.deadband_var.set("5 C");
    EXPECT_EQ(text_of(reader, QAccessible::Name), "Deadband");
    EXPECT_EQ(text_of(reader, QAccessible::Value), "5 C");
}

TEST_F(AccessibleWindow, ASliderIsNamedByTheStablePartOfItsCaptionAndValuedInItsUnit) {
    form_.minimum_fan_var.set(25.0);
    Card* control = window_.findChild<Card*>("control_card");
    std::vector<std::string> names;
    Slider* minimum = nullptr;
    for (Slider* slider : window_.findChildren<Slider*>()) {
        names.push_back(slider->accessibleName().toStdString());
        if (slider->accessibleName() == "Minimum Fan" && slider->parentWidget() == control) minimum = slider;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Emergency Fan", "Maximum Fan", "Minimum Fan", "Spectrum", "Startup Fan",
                                               "Target Temperature"}));
    ASSERT_NE(minimum, nullptr);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(minimum);
    EXPECT_EQ(reader->role(), QAccessible::Slider);
    // The caption's changing rest is the description; the value is the percent, not the step.
    EXPECT_EQ(text_of(reader, QAccessible::Description), "selected 25% | current --");
    EXPECT_EQ(text_of(reader, QAccessible::Value), "25");
    QAccessibleValueInterface* value = reader->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toDouble(), 20.0);
    EXPECT_EQ(value->maximumValue().toDouble(), 100.0);
    EXPECT_EQ(value->minimumStepSize().toDouble(), 1.0);
    // A reader that sets the value moves the slider as a person does: the variable and the
    // caption follow, the name stays.
    value->setCurrentValue(40.0);
    EXPECT_EQ(form_.minimum_fan_var.get(), 40.0);
    EXPECT_EQ(text_of(reader, QAccessible::Name), "Minimum Fan");
    EXPECT_EQ(text_of(reader, QAccessible::Description), "selected 40% | current --");

    auto* target = window_.findChild<QLineEdit*>("target_entry");
    ASSERT_NE(target, nullptr);
    form_.target_var.set("82.5");
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(target);
    EXPECT_EQ(text_of(entry, QAccessible::Name), "Target Temperature");
    EXPECT_EQ(text_of(entry, QAccessible::Description), "selected 82.5 C");
    EXPECT_EQ(window_.findChild<QLabel*>("target_caption")->buddy(), target);
}

TEST_F(AccessibleWindow, TabButtonsArePageTabsInAPageTabListWithTheShownOneSelected) {
    for (TabView* tabs : {window_.control_tabs(), window_.main_tabs()}) {
        const std::string shown = tabs->names().back();
        tabs->set(shown);
        for (const std::string& name : tabs->names()) {
            SCOPED_TRACE(name);
            QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(tabs->button(name));
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(text_of(tab, QAccessible::Name), name);
            EXPECT_TRUE(tab->state().selectable);
            EXPECT_EQ(static_cast<bool>(tab->state().selected), name == shown);
            ASSERT_NE(tab->parent(), nullptr);
            EXPECT_EQ(tab->parent()->role(), QAccessible::PageTabList);
            EXPECT_GE(tab->parent()->indexOfChild(tab), 0);
        }
        tabs->set(tabs->names().front());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(tabs->button(tabs->names().front()))->state().selected);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(tabs->button(shown))->state().selected);
    }
}

TEST_F(AccessibleWindow, PasswordFieldsSayTheyArePasswordsAndKeepTheirTextFromTheReader) {
    form_.pool_admin_password_var.set("admin-secret");
    form_.pool_worker_password_var.set("worker-secret");
    form_.webhook_var.set("https://discord.com/api/webhooks/1/hook-secret");
    std::set<std::string> passwords;
    for (QLineEdit* edit : window_.findChildren<QLineEdit*>()) {
        SCOPED_TRACE(describe(edit));
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(edit);
        const bool masked = edit->echoMode() == QLineEdit::Password;
        EXPECT_EQ(static_cast<bool>(reader->state().passwordEdit), masked);
        if (!masked) continue;
        passwords.insert(text_of(reader, QAccessible::Name));
        EXPECT_EQ(text_of(reader, QAccessible::Value).find("secret"), std::string::npos);
    }
    EXPECT_EQ(passwords, (std::set<std::string>{"Miner Admin Pass", "Worker Password", "Webhook URL"}));
}

TEST_F(AccessibleWindow, ReturnAndKeypadEnterPressTheFocusedButton) {
    test::ScopedLogCapture log;
    window_.control_tabs()->set("Performance");
    auto* stop = window_.findChild<QPushButton*>("stop_autotune_button");
    ASSERT_NE(stop, nullptr);
    focus(stop);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"autotune is not running"});

    // Save Config writes the settings file.
    window_.control_tabs()->set("Control");
    const std::filesystem::path config = dir_ / "config" / "config.json";
    std::filesystem::remove(config);
    auto* save = window_.findChild<QPushButton*>("save_config_button");
    ASSERT_NE(save, nullptr);
    focus(save);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(std::filesystem::exists(config));

    // A tab button selects its tab.
    QPushButton* alerts = window_.control_tabs()->button("Alerts");
    focus(alerts);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(window_.control_tabs()->get(), "Alerts");
    QPushButton* diagnostics = window_.main_tabs()->button("Diagnostics");
    focus(diagnostics);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(window_.main_tabs()->get(), "Diagnostics");
}

}  // namespace
}  // namespace quillmont::gui
