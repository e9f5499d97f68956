#include "gui/widgets/option_menu.hpp"

#include <algorithm>

#include <QAccessible>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "desktop/shell/failure_log.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/focus_ring.hpp"
#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/wheel_guard.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

// The entry under the pointer or the arrow keys is ringed as focused controls are; the ring
// takes its width from the padding, so the entries keep their size.
QString drop_down_sheet(const Style& style) {
    const desktop::Palette& c = style.colors();
    const int ring = focus_ring_width(style);
    return QStringLiteral(
               "QMenu { background-color: %1; color: %2; border: 1px solid %3; padding: %4px; }"
               " QMenu::item { padding: %5px %6px; background: transparent; border: %8px solid transparent;"
               " border-radius: %9px; }"
               " QMenu::item:selected { background-color: %7; border-color: %10; }")
        .arg(qt_color(c.card).name(), qt_color(c.text).name(), qt_color(c.tile_border).name())
        .arg(style.px(2))
        .arg(std::max(0, style.px(4) - ring))
        .arg(std::max(0, style.px(10) - ring))
        .arg(qt_color(c.secondary).name())
        .arg(ring)
        .arg(style.px(4))
        .arg(qt_color(desktop::focus_color(c)).name());
}

}  // namespace

OptionMenu::OptionMenu(QWidget* parent, desktop::TextVar& var, std::span<const std::string_view> choices,
                       const Style& style, Command command)
    : QPushButton(parent),
      var_(var),
      command_(std::move(command)),
      drop_down_(new QMenu(this)),
      fill_(qt_color(style.colors().secondary)),
      arrow_(qt_color(style.colors().accent)),
      arrow_hover_(qt_color(style.colors().accent_hover)),
      chevron_(readable_text(arrow_, style.colors())),
      text_color_(qt_color(style.colors().text)),
      disabled_text_(qt_color(style.colors().muted)),
      width_(style.px(style.size().option_width)),
      height_(style.px(28)),
      radius_(style.px(6)),
      arrow_width_(style.px(26)),
      text_pad_(style.px(8)) {
    install_accessibility();
    const QFont font = ui_font(style, 12);
    setFont(font);
    setFixedHeight(height_);
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    scroll_past_unless_focused(this);
    drop_down_->setFont(font);
    drop_down_->setStyleSheet(drop_down_sheet(style));
    for (std::string_view choice : choices) add_choice(choice);
    setMenu(drop_down_);
    // The list opens on the entry shown, as the current one, so the arrow keys go on from it.
    connect(drop_down_, &QMenu::aboutToShow, this, [this] {
        picked_ = false;
        mark_current_choice();
    });
    // Closed without a pick (Escape, a click elsewhere), the focus is where it was, and Qt
    // tells a screen reader nothing of it: the reader, busy with the list going, may then say
    // nothing at all. Once the list has gone, the menu says it has the focus again.
    connect(drop_down_, &QMenu::aboutToHide, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (picked_ || !hasFocus() || !QAccessible::isActive()) return;
            QAccessibleEvent focus(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        });
    });
    new VarBinding<std::string>(this, var_, [this](const std::string& text) { setText(qt_text(text)); });
}

void OptionMenu::choose(std::size_t index) {
    if (index >= choices_.size()) return;
    // A copy: the command may rebuild the widget that holds the list.
    const std::string choice = choices_[index];
    picked_ = true;
    try {
        var_.set(choice);
        if (command_) command_(choice);
    } catch (...) {
        // Nothing may leave a Qt slot.
        desktop::log_current_failure("option choice");
    }
}

void OptionMenu::set_choices(std::span<const std::string> choices) {
    // Later, not now: the replaced choice may be the one whose pick is running this.
    for (QAction* action : drop_down_->actions()) {
        drop_down_->removeAction(action);
        action->deleteLater();
    }
    choices_.clear();
    for (const std::string& choice : choices) add_choice(choice);
}

void OptionMenu::mark_current_choice() {
    const QString shown = text();
    for (QAction* action : drop_down_->actions())
        if (action->text() == shown) {
            drop_down_->setActiveAction(action);
            return;
        }
}

void OptionMenu::add_choice(std::string_view choice) {
    const std::size_t index = choices_.size();
    choices_.emplace_back(choice);
    QAction* action = drop_down_->addAction(qt_text(choice));
    connect(action, &QAction::triggered, this, [this, index] { choose(index); });
}

namespace {

// Whether the key opens the list: F4, Alt with Down or Up, Space, as a combo box's do.
bool opens_list(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    switch (event.key()) {
        case Qt::Key_F4: return !(modifiers & Qt::AltModifier);
        case Qt::Key_Down:
        case Qt::Key_Up: return (modifiers & Qt::AltModifier) != 0;
        case Qt::Key_Space: return modifiers == Qt::NoModifier;
        default: return false;
    }
}

}  // namespace

void OptionMenu::keyPressEvent(QKeyEvent* event) {
    // The list opens once the key is let go: its own loop, run from inside the key's press,
    // would take the key's release, which a screen reader still waits for, and keys after it
    // would reach the reader late or not at all.
    if (opens_list(*event)) {
        event->accept();
        if (!event->isAutoRepeat()) opening_key_ = event->key();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void OptionMenu::keyReleaseEvent(QKeyEvent* event) {
    if (opening_key_ != 0 && event->key() == opening_key_) {
        event->accept();
        if (event->isAutoRepeat()) return;
        opening_key_ = 0;
        showMenu();
        return;
    }
    // Alt let go before the arrow: the arrow's release still opens the list.
    if (opening_key_ != 0 && event->key() != Qt::Key_Alt) opening_key_ = 0;
    QPushButton::keyReleaseEvent(event);
}

QSize OptionMenu::sizeHint() const { return {width_, height_}; }

void OptionMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath body;
    body.addRoundedRect(area, radius_, radius_);
    painter.fillPath(body, fill_);

    // The arrow button: the right end of the body in the accent colour.
    const QRectF arrow_area(area.right() - arrow_width_, area.top(), arrow_width_, area.height());
    QPainterPath arrow_path;
    arrow_path.addRect(arrow_area);
    painter.fillPath(body.intersected(arrow_path), underMouse() && isEnabled() ? arrow_hover_ : arrow_);
    const QPointF centre = arrow_area.center();
    const qreal half = arrow_width_ * 0.17;
    QPainterPath chevron;
    chevron.moveTo(centre.x() - half, centre.y() - half * 0.5);
    chevron.lineTo(centre.x(), centre.y() + half * 0.5);
    chevron.lineTo(centre.x() + half, centre.y() - half * 0.5);
    painter.setPen(
        QPen(chevron_, std::max<qreal>(1.5, arrow_width_ / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);

    // The text from the west; what does not fit is cut with an ellipsis, never widening.
    const QRect text_area = rect().adjusted(text_pad_, 0, -arrow_width_ - text_pad_ / 2, 0);
    painter.setPen(isEnabled() ? text_color_ : disabled_text_);
    painter.setFont(font());
    painter.drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, text_area.width()));
}

}  // namespace quillmont::gui
