/*
 * Makes role-styled frames and labels, a wrapping label and a scrolling panel, and ties text
 * widgets to variables. A bound label starts empty and gets its text through a VarBinding, while a
 * line edit's binding also carries the user's typing back to the variable. WrapLabel measures its
 * text at the wrap length and derives both its width and its height from that one measurement.
 */
#include "gui/widgets.hpp"

#include <algorithm>
#include <string>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "gui/grid.hpp"
#include "gui/var_binding.hpp"

namespace quillmont::gui {

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

VarBinding<std::string>* bind_line_edit(QLineEdit* edit, desktop::TextVar& var) {
    auto* binding = new VarBinding<std::string>(edit, var, [edit](const std::string& text) {
        edit->setText(QString::fromStdString(text));
    });
    // textEdited fires for the user's typing but not for setText, so a write from the variable
    // does not come back as an edit.
    QObject::connect(edit, &QLineEdit::textEdited, binding,
                     [binding](const QString& text) { binding->user_edit(text.toStdString()); });
    return binding;
}

QFrame* make_frame(QWidget* parent, const char* role) {
    auto* frame = new QFrame(parent);
    set_role(*frame, role);
    return frame;
}

QLabel* make_label(QWidget* parent, std::string_view text, const QFont& font, const char* role) {
    auto* label = new QLabel(qt_text(text), parent);
    label->setFont(font);
    // Plain text keeps Qt from reading markup in the text: "<b>" shows as typed.
    label->setTextFormat(Qt::PlainText);
    set_role(*label, role);
    return label;
}

QLabel* make_bound_label(QWidget* parent, desktop::TextVar& var, const QFont& font, const char* role) {
    QLabel* label = make_label(parent, "", font, role);
    bind_text(label, var);
    return label;
}

void bind_text(QLabel* label, desktop::TextVar& var) {
    new VarBinding<std::string>(label, var, [label](const std::string& text) { label->setText(qt_text(text)); });
}

WrapLabel::WrapLabel(QWidget* parent, std::string_view text, const QFont& font, const char* role, int wrap_px)
    : QLabel(qt_text(text), parent) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_role(*this, role);
    set_wrap_length(wrap_px);
}

void WrapLabel::set_wrap_length(int wrap_px) {
    wrap_px_ = std::max(1, wrap_px);
    const QMargins m = contentsMargins();
    // Wider than the wrap length the lines would no longer break where they should.
    setMaximumWidth(wrap_px_ + m.left() + m.right());
    updateGeometry();
}

// The widest line after wrapping, plus margins: with a wrap length of 200, margins of 4 and a
// widest line of 150, this is 158. The huge rectangle height leaves the number of lines unbounded.
int WrapLabel::hint_width() const {
    const QMargins m = contentsMargins();
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, wrap_px_, 1 << 20), Qt::TextWordWrap, text());
    return lines.width() + m.left() + m.right();
}

// The lines are those at the width the label asks for, or at less when it gets less.
int WrapLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, hint_width())); }

QSize WrapLabel::sizeHint() const {
    const int width = hint_width();
    return {width, QLabel::heightForWidth(width)};
}

// The grid is made on content_, so content_ must stay declared before grid_.
ScrollableFrame::ScrollableFrame(QWidget* parent, const Style& style, std::optional<int> height)
    : QScrollArea(parent), content_(new QFrame), grid_(make_grid(content_)) {
    set_role(*this, ROLE_PANEL);
    set_role(*content_, ROLE_TRANSPARENT);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Keeps the content exactly as wide as the panel; it grows only downward.
    setWidgetResizable(true);
    // The scroll area takes ownership of the content, which was created without a parent.
    setWidget(content_);
    if (height) setFixedHeight(style.px(*height));
}

}  // namespace quillmont::gui
