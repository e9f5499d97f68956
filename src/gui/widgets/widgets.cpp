#include "gui/widgets/widgets.hpp"

#include <algorithm>
#include <string>

#include <QChildEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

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

namespace {

// Keeps the updates of the content's widgets on while any part of them is in the panel's
// view and off while none is. Every way a widget comes into view passes here first: the
// content moves when the panel scrolls, the view resizes, the layout moves or resizes the
// widget, or the widget is shown; the repaint of what comes into view follows later, when
// the window paints, by which time the widget's updates are on again (turning them on
// repaints the widget whole, so no text written while it was out of view is missed).
class OutOfViewUpdates final : public QObject {
public:
    explicit OutOfViewUpdates(ScrollableFrame& area) : QObject(&area), area_(&area) {
        setObjectName(QStringLiteral("out_of_view_updates"));
        area.viewport()->installEventFilter(this);
        area.content()->installEventFilter(this);
        for (QObject* child : area.content()->children())
            if (child->isWidgetType()) child->installEventFilter(this);
        place_all();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (area_ == nullptr) return false;
        QWidget* content = area_->content();
        const QEvent::Type type = event->type();
        if (watched == content && type == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType()) child->installEventFilter(this);
            return false;
        }
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show) return false;
        if (watched == content || watched == area_->viewport())
            place_all();
        else if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->parentWidget() == content)
            place(*widget, view());
        return false;
    }

private:
    // The part of the content the view shows, in the content's coordinates.
    QRect view() const { return QRect(-area_->content()->pos(), area_->viewport()->size()); }

    void place_all() {
        const QRect seen = view();
        for (QObject* child : area_->content()->children())
            if (child->isWidgetType()) place(*static_cast<QWidget*>(child), seen);
    }

    static void place(QWidget& widget, const QRect& seen) {
        if (widget.isWindow()) return;
        const bool in_view = widget.geometry().intersects(seen);
        if (widget.updatesEnabled() != in_view) widget.setUpdatesEnabled(in_view);
    }

    QPointer<ScrollableFrame> area_;
};

}  // namespace

void ScrollableFrame::pause_updates_out_of_view() {
    if (findChild<QObject*>(QStringLiteral("out_of_view_updates"), Qt::FindDirectChildrenOnly) == nullptr)
        new OutOfViewUpdates(*this);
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
