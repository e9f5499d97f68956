/*
 * Keeps a check box and a boolean variable in step and paints the box itself. Writes to the
 * variable arrive through the binding and set the check state; a toggle goes back through the same
 * binding as a user edit. Painting and the size hint share the measures taken from the style at
 * construction.
 */
#include "gui/widgets/check_box.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

// The mark colour is computed from box_color_, so box_color_ must stay declared before mark_color_
// in the class.
CheckBox::CheckBox(QWidget* parent, std::string_view text, desktop::BoolVar& var, const Style& style)
    : QCheckBox(qt_text(text), parent),
      box_color_(qt_color(style.colors().accent)),
      hover_color_(qt_color(style.colors().accent_hover)),
      text_color_(qt_color(style.colors().text)),
      disabled_text_(qt_color(style.colors().muted)),
      mark_color_(readable_text(box_color_, style.colors())),
      box_(std::max(12, style.px(22))),
      border_(std::max(2, style.px(3))),
      radius_(style.px(6)),
      spacing_(style.px(8)) {
    setFont(ui_font(style, 12));
    // Repaints on enter and leave, which the hover colour in paintEvent relies on.
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    auto* binding = new VarBinding<bool>(this, var, [this](bool on) {
        // Without the blocker, setChecked would emit toggled and a change coming from the variable
        // would be written back as a user edit.
        const QSignalBlocker quiet(this);
        setChecked(on);
    });
    connect(this, &QCheckBox::toggled, binding, [binding](bool on) { binding->user_edit(on); });
}

QSize CheckBox::sizeHint() const {
    const QSize words = fontMetrics().size(Qt::TextSingleLine, text());
    // The extra 2 leave one pixel on each side; paintEvent starts the box and the text with that
    // same pixel.
    return {box_ + spacing_ + words.width() + 2, std::max(box_, words.height()) + 2};
}

bool CheckBox::hitButton(const QPoint& position) const { return rect().contains(position); }

void CheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor edge = underMouse() && isEnabled() ? hover_color_ : box_color_;
    const qreal inset = border_ / 2.0;
    // The pen is centred on this rectangle: with a box of 22 and a border of 3 it is 19 wide, and
    // the stroke brings it back to 22. The filled shape has no stroke, so it is grown by the inset
    // instead.
    const QRectF box(1 + inset, (height() - box_) / 2.0 + inset, box_ - border_, box_ - border_);
    if (isChecked()) {
        QPainterPath filled;
        filled.addRoundedRect(box.adjusted(-inset, -inset, inset, inset), radius_, radius_);
        painter.fillPath(filled, edge);
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.74);
        tick.lineTo(box.left() + box.width() * 0.80, box.top() + box.height() * 0.28);
        painter.setPen(QPen(mark_color_, std::max(2.0, box_ / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(edge, border_));
        painter.drawRoundedRect(box, std::max(0.0, radius_ - inset), std::max(0.0, radius_ - inset));
    }
    painter.setPen(isEnabled() ? text_color_ : disabled_text_);
    painter.setFont(font());
    const QRect words = rect().adjusted(box_ + spacing_ + 1, 0, 0, 0);
    painter.drawText(words, Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace quillmont::gui
