#include "gui/widgets/accessibility.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLabel>

#include "desktop/settings_form/form_captions.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

// An option menu reads as a combo box: named by its caption (never by the choice it shows,
// which Qt's button interface would take for its name) and valued by its choice.
class OptionMenuInterface final : public QAccessibleWidget {
public:
    explicit OptionMenuInterface(QWidget* menu) : QAccessibleWidget(menu, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return button()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} << QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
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

QAccessibleInterface* kit_interface(const QString& class_name, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    // Asked for each class of the object's, the most derived first.
    if (class_name == QLatin1String(OptionMenu::staticMetaObject.className())) return new OptionMenuInterface(widget);
    if (class_name == QLatin1String(Slider::staticMetaObject.className())) return new SliderInterface(widget);
    if (class_name == QLatin1String(TabButton::staticMetaObject.className())) return new TabButtonInterface(widget);
    if (class_name == QLatin1String(TabStrip::staticMetaObject.className())) return new TabStripInterface(widget);
    return nullptr;
}

}  // namespace

void install_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&kit_interface);
        return true;
    }();
    static_cast<void>(installed);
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
