#include "gui/widgets/widgets.hpp"

#include <algorithm>
#include <string>

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "gui/widgets/grid.hpp"
#include "gui/widgets/var_binding.hpp"

namespace quillmont::gui {

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

VarBinding<std::string>* bind_line_edit(QLineEdit* edit, desktop::TextVar& var) {
    auto* binding = new VarBinding<std::string>(edit, var, [edit](const std::string& text) {
        edit->setText(QString::fromStdString(text));
    });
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
    measured_hint_width_ = -1;
    const QMargins m = contentsMargins();
    // Wider than the wrap length the lines would no longer break where they should.
    setMaximumWidth(wrap_px_ + m.left() + m.right());
    updateGeometry();
}

void WrapLabel::check_measures() const {
    if (measured_hint_width_ >= 0 && measured_text_ == text()) return;
    measured_text_ = text();
    measured_hint_width_ = -1;
    measured_heights_.fill({-1, 0});
}

void WrapLabel::changeEvent(QEvent* event) {
    // Another font or style measures other lines.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) measured_hint_width_ = -1;
    QLabel::changeEvent(event);
}

int WrapLabel::hint_width() const {
    check_measures();
    if (measured_hint_width_ < 0) {
        const QMargins m = contentsMargins();
        const QRect lines = fontMetrics().boundingRect(QRect(0, 0, wrap_px_, 1 << 20), Qt::TextWordWrap, text());
        measured_hint_width_ = lines.width() + m.left() + m.right();
    }
    return measured_hint_width_;
}

// The lines are those at the width the label asks for, or at less when it gets less.
int WrapLabel::heightForWidth(int width) const {
    const int at = std::min(width, hint_width());
    for (const auto& [known, height] : measured_heights_)
        if (known == at) return height;
    const int height = QLabel::heightForWidth(at);
    measured_heights_[next_measure_] = {at, height};
    next_measure_ = (next_measure_ + 1) % measured_heights_.size();
    return height;
}

QSize WrapLabel::sizeHint() const {
    const int width = hint_width();
    return {width, heightForWidth(width)};
}

ScrollableFrame::ScrollableFrame(QWidget* parent, const Style& style, std::optional<int> height)
    : QScrollArea(parent), content_(new QFrame), grid_(make_grid(content_)) {
    set_role(*this, ROLE_PANEL);
    set_role(*content_, ROLE_TRANSPARENT);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Keeps the content exactly as wide as the panel; it grows only downward.
    setWidgetResizable(true);
    setWidget(content_);
    if (height) setFixedHeight(style.px(*height));
}

}  // namespace quillmont::gui
