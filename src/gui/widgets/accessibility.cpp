#include "gui/widgets/accessibility.hpp"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>

#include "desktop/settings_form/form_captions.hpp"
#include "gui/widgets/accessible_text.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr const char* ROLE_OF_WIDGET = "accessible_role";

// One choice of an option menu, read as an item of its list: selected while it is the
// menu's choice. It has no widget of its own; the menu's interface keeps it.
class OptionChoiceInterface final : public QAccessibleInterface {
public:
    OptionChoiceInterface(OptionMenu* menu, std::size_t index) : menu_(menu), index_(index) {}

    bool isValid() const override { return menu_ && index_ < menu_->choices().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return menu_ ? menu_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !isValid()) return {};
        return qt_text(menu_->choices()[index_]);
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Where the menu is: its list shows only while it is open.
    QRect rect() const override {
        if (!menu_) return {};
        return {menu_->mapToGlobal(QPoint(0, 0)), menu_->size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = text(QAccessible::Name) == menu_->text();
        state.invisible = true;
        return state;
    }

private:
    QPointer<OptionMenu> menu_;
    std::size_t index_;
};

// An option menu reads as a combo box: named by its caption (never by the choice it shows,
// which Qt's button interface would take for its name), its value and its text the choice
// (what a screen reader reads a combo box's choice from), its choices its children.
class OptionMenuInterface final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit OptionMenuInterface(QWidget* menu) : QAccessibleWidget(menu, QAccessible::ComboBox) {}
    ~OptionMenuInterface() override {
        for (QAccessibleInterface* choice : choices_)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(choice));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return menu()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expandable = true;
        state.expanded = menu()->drop_down()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} << QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction())
            menu()->click();
        else
            QAccessibleWidget::doAction(action);
    }

    int childCount() const override { return static_cast<int>(menu()->choices().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        const auto at = static_cast<std::size_t>(index);
        while (choices_.size() <= at) choices_.push_back(new OptionChoiceInterface(menu(), choices_.size()));
        return choices_[at];
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < choices_.size(); ++i)
            if (choices_[i] == child) return static_cast<int>(i) < childCount() ? static_cast<int>(i) : -1;
        return -1;
    }

    // The text interface: the choice, one line.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString shown = menu()->text();
        const int length = static_cast<int>(shown.size());
        start = std::clamp(start, 0, length);
        end = end < 0 ? length : std::clamp(end, start, length);
        return shown.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(menu()->text().size()); }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return 0; }
    void scrollToSubstring(int, int) override {}
    // One run of no attributes over the whole choice, as the entries answer.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType, int* start, int* end) const override {
        // One line read whole: a choice is read as the item it is.
        const QString shown = menu()->text();
        *start = *end = -1;
        if (shown.isEmpty() || offset < -2 || offset > shown.size()) return {};
        *start = 0;
        *end = static_cast<int>(shown.size());
        return shown;
    }
    QString textBeforeOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = -1;
        return {};
    }
    QString textAfterOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = -1;
        return {};
    }

private:
    OptionMenu* menu() const { return static_cast<OptionMenu*>(widget()); }
    // Made when first asked for, kept while the menu lives; each is Qt's to index.
    mutable std::vector<QAccessibleInterface*> choices_;
};

// A card reads as a group named by its title.
class CardInterface final : public QAccessibleWidget {
public:
    explicit CardInterface(QWidget* card) : QAccessibleWidget(card, QAccessible::Grouping) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<Card*>(widget())->title_text();
        return QAccessibleWidget::text(kind);
    }
};

// A slider's value in its own unit (25 for 25 %), where Qt's would give the knob's step.
class SliderInterface final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderInterface(QWidget* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return QString::number(value(), 'g', 6);
        return QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return value(); }
    // As a move by the user: the variable and the slider's command follow.
    void setCurrentValue(const QVariant& value) override {
        slider()->setValue(slider()->range().step_of(value.toDouble()));
    }
    QVariant maximumValue() const override { return slider()->range().to; }
    QVariant minimumValue() const override { return slider()->range().from; }
    QVariant minimumStepSize() const override {
        const SliderRange& range = slider()->range();
        return (range.to - range.from) / range.steps;
    }

private:
    Slider* slider() const { return static_cast<Slider*>(widget()); }
    double value() const { return slider()->range().value_of(slider()->value()); }
};

class TabStripInterface final : public QAccessibleWidget {
public:
    explicit TabStripInterface(QWidget* strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}
};

// A tab button reads as a page tab, selected while its page shows.
class TabButtonInterface final : public QAccessibleWidget {
public:
    explicit TabButtonInterface(QWidget* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A tab view's stack of pages holds, for a reader, only the page shown. A reader keeps what
// it read of an object's state and hears only the changes Qt tells of, which are whether it
// shows, never whether it is visible: a page it met while hidden would stay invisible to it
// once shown. It meets a page only while the page shows, each time as it is then.
class PageStackInterface final : public QAccessibleWidget {
public:
    explicit PageStackInterface(QWidget* stack) : QAccessibleWidget(stack, QAccessible::Client) {}

    int childCount() const override { return stack()->currentWidget() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QWidget* page = stack()->currentWidget();
        return index == 0 && page != nullptr ? QAccessible::queryAccessibleInterface(page) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() != nullptr && child->object() == stack()->currentWidget() ? 0 : -1;
    }

private:
    QStackedWidget* stack() const { return static_cast<QStackedWidget*>(widget()); }
};

// The stack of a tab view's pages, if `object` is one.
const QStackedWidget* page_stack(const QObject* object) {
    const auto* stack = qobject_cast<const QStackedWidget*>(object);
    return stack != nullptr && qobject_cast<const TabView*>(stack->parent()) != nullptr ? stack : nullptr;
}

// Whether `object` is, or lies on, a page of a tab view that is not the page shown.
bool on_hidden_page(const QObject* object) {
    for (const QObject* at = object; at != nullptr; at = at->parent())
        if (const QStackedWidget* stack = page_stack(at->parent()); stack != nullptr && stack->currentWidget() != at)
            return true;
    return false;
}

QAccessibleInterface* kit_interface(const QString& class_name, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    // What a widget was given to read as holds whatever its class.
    if (OneItemSource::of(widget) != nullptr) return one_item_interface(widget);
    const QVariant role = widget->property(ROLE_OF_WIDGET);
    if (role.isValid()) return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    // Asked for each class of the object's, the most derived first.
    if (class_name == QLatin1String(OptionMenu::staticMetaObject.className())) return new OptionMenuInterface(widget);
    if (class_name == QLatin1String(Slider::staticMetaObject.className())) return new SliderInterface(widget);
    if (class_name == QLatin1String(TabButton::staticMetaObject.className())) return new TabButtonInterface(widget);
    if (class_name == QLatin1String(TabStrip::staticMetaObject.className())) return new TabStripInterface(widget);
    if (class_name == QLatin1String(Card::staticMetaObject.className())) return new CardInterface(widget);
    if (class_name == QLatin1String(Entry::staticMetaObject.className()))
        return entry_interface(static_cast<QLineEdit*>(widget));
    // A tab view's pages, one shown at a time, are its own layout: no layer of their own.
    if (class_name == QLatin1String("QStackedWidget") && page_stack(widget) != nullptr)
        return new PageStackInterface(widget);
    // A frame that only lays out others is nothing of its own to a reader, where Qt would
    // take it for a window's border; one with a name is a group.
    if (class_name == QLatin1String("QFrame"))
        return new QAccessibleWidget(widget,
                                     widget->accessibleName().isEmpty() ? QAccessible::Client : QAccessible::Grouping);
    return nullptr;
}

// The guard's next handler; none hands on to Qt's bridge. A plain function pointer.
void (*next_handler)(QAccessibleEvent*) = nullptr;

void hand_on(QAccessibleEvent* event) {
    if (next_handler != nullptr) {
        next_handler(event);
        return;
    }
    // Qt reaches its bridge only while no handler is installed; whatever was, is again.
    const QAccessible::UpdateHandler installed = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(installed);
}

const QLineEdit* masking_entry(QObject* object) {
    const auto* edit = qobject_cast<const QLineEdit*>(object);
    return edit != nullptr && edit->echoMode() != QLineEdit::Normal ? edit : nullptr;
}

QString masked(const QLineEdit& edit, const QString& text) {
    if (edit.echoMode() == QLineEdit::NoEcho) return {};
    const QString mask = readable_entry_text(edit);
    return QString(text.size(), mask.isEmpty() ? QLatin1Char('*') : mask.front());
}

// A masked entry's text changes reach a reader as masking characters, each typed or removed
// character as one; its cursor and selection moves, which tell nothing but where the
// characters are, and its value changes do not reach it. So the focus that follows a cursor
// move is what a reader hears first. Nothing of a page that is not shown reaches a reader:
// a reader asks the state of what it hears of, and would keep the page's objects invisible
// (see PageStackInterface). Everything else passes as it came.
void screen_notifications(QAccessibleEvent* event) {
    try {
        if (on_hidden_page(event->object())) return;
        const QLineEdit* edit = masking_entry(event->object());
        if (edit == nullptr) {
            hand_on(event);
            return;
        }
        switch (event->type()) {
            case QAccessible::TextInserted: {
                const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
                QAccessibleTextInsertEvent shown(event->object(), insert->changePosition(),
                                                 masked(*edit, insert->textInserted()));
                hand_on(&shown);
                return;
            }
            case QAccessible::TextRemoved: {
                const auto* remove = static_cast<QAccessibleTextRemoveEvent*>(event);
                QAccessibleTextRemoveEvent shown(event->object(), remove->changePosition(),
                                                 masked(*edit, remove->textRemoved()));
                hand_on(&shown);
                return;
            }
            case QAccessible::TextUpdated: {
                const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
                QAccessibleTextUpdateEvent shown(event->object(), update->changePosition(),
                                                 masked(*edit, update->textRemoved()),
                                                 masked(*edit, update->textInserted()));
                hand_on(&shown);
                return;
            }
            case QAccessible::TextCaretMoved:
            case QAccessible::TextSelectionChanged:
            case QAccessible::ValueChanged: return;
            default: hand_on(event); return;
        }
    } catch (...) {
        // Nothing may leave Qt's notification; a lost notification is the lesser harm.
    }
}

}  // namespace

void install_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&kit_interface);
        next_handler = QAccessible::installUpdateHandler(&screen_notifications);
        return true;
    }();
    static_cast<void>(installed);
}

QAccessible::UpdateHandler pass_accessibility_events_to(QAccessible::UpdateHandler next) {
    install_accessibility();
    return std::exchange(next_handler, next);
}

void name_by_caption(QLabel* caption, QWidget* control) {
    caption->setBuddy(control);
    control->setAccessibleName(caption->text());
}

void name_by_changing_caption(QWidget* control, desktop::TextVar& caption) {
    new VarBinding<std::string>(control, caption, [control](const std::string& text) {
        const desktop::CaptionParts parts = desktop::caption_parts(text);
        control->setAccessibleName(qt_text(parts.name));
        control->setAccessibleDescription(qt_text(parts.detail));
    });
}

void describe_by(QWidget* control, desktop::TextVar& text) {
    new VarBinding<std::string>(control, text, [control](const std::string& value) {
        control->setAccessibleDescription(qt_text(value));
    });
}

}  // namespace quillmont::gui

namespace quillmont::gui {

void read_as_one_item(QWidget* item, QLabel* caption, const std::vector<QLabel*>& values) {
    install_accessibility();
    new OneItemSource(item, caption, values);
}

void read_with_role(QWidget* widget, QAccessible::Role role) {
    install_accessibility();
    widget->setProperty(ROLE_OF_WIDGET, static_cast<int>(role));
}

}  // namespace quillmont::gui
