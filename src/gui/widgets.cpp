#include "gui/widgets.hpp"

#include <string>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "gui/grid.hpp"
#include "gui/var_binding.hpp"

namespace quillmont::gui {

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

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
    new VarBinding<std::string>(label, var, [label](const std::string& text) { label->setText(qt_text(text)); });
    return label;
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
