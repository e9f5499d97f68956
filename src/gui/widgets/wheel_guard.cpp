#include "gui/widgets/wheel_guard.hpp"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>

namespace quillmont::gui {

namespace {

QAbstractScrollArea* enclosing_scroll_area(const QWidget* control) {
    for (QWidget* ancestor = control->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) return area;
    return nullptr;
}

class WheelGuard final : public QObject {
public:
    explicit WheelGuard(QWidget* control) : QObject(control), control_(control) {
        // A control that takes focus from the wheel itself would change on the same notch.
        if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != control_ || event->type() != QEvent::Wheel || control_->hasFocus()) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        QAbstractScrollArea* area = enclosing_scroll_area(control_);
        if (area == nullptr) {
            // Nothing to scroll here: the parents may take it.
            wheel->ignore();
            return true;
        }
        // Handed to the area itself: Qt passes on a wheel only from a real device, and the
        // area must scroll however the event came.
        QWidget* viewport = area->viewport();
        QWheelEvent forwarded(control_->mapTo(viewport, wheel->position()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                              wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
        QCoreApplication::sendEvent(viewport, &forwarded);
        wheel->accept();
        return true;
    }

private:
    QWidget* control_;
};

}  // namespace

void scroll_past_unless_focused(QWidget* control) { new WheelGuard(control); }

}  // namespace quillmont::gui
