/*
 * Fits a text into the label's box and paints the resulting lines itself instead of leaving that
 * to QLabel. Changes of text, size, font or margins lead to refit, which stores the lines together
 * with the text and size they were made for. Painting compares these two with the current ones and
 * refits first if either differs. A text that had to be shortened appears whole as the tooltip of
 * the tip owner.
 */
#include "gui/fitted_label.hpp"

#include <algorithm>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include "desktop/failure_log.hpp"
#include "desktop/text_fit.hpp"
#include "gui/style.hpp"
#include "gui/var_binding.hpp"
#include "gui/widgets.hpp"

namespace quillmont::gui {

// At least one line is always allowed, and a wrap length of 0 or less means that only the box
// limits the width.
FittedLabel::FittedLabel(QWidget* parent, const QFont& font, const char* role, int max_lines, int wrap_px)
    : QLabel(parent), max_lines_(std::max(1, max_lines)), wrap_px_(std::max(0, wrap_px)), tip_owner_(this) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    set_role(*this, role);
}

void FittedLabel::set_text(const QString& text) {
    setText(text);
    refit();
}

void FittedLabel::set_tip_owner(QWidget* owner) {
    // The former owner would otherwise keep a tooltip that no later refit updates or clears.
    if (tip_owner_ && tip_owner_ != owner) tip_owner_->setToolTip({});
    tip_owner_ = owner != nullptr ? owner : this;
    refit();
}

int FittedLabel::line_capacity() const {
    const QFontMetrics metrics(font());
    const int height = contentsRect().height();
    if (height < metrics.height()) return 1;
    // The first line needs only the font's height, each further one a full line spacing. With
    // height 16 and spacing 18, a box of 52 holds 1 + 36 / 18 = 3 lines, one of 51 only 2.
    const int lines = 1 + (height - metrics.height()) / std::max(1, metrics.lineSpacing());
    return std::min(lines, max_lines_);
}

int FittedLabel::line_width() const {
    const int width = contentsRect().width();
    return wrap_px_ > 0 ? std::min(width, wrap_px_) : width;
}

// Asks for the height of a single line whatever max_lines_ is; further lines appear only where the
// layout gives more height.
QSize FittedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    // The box gives the width: the label asks for no more than its wrap length.
    int width = metrics.horizontalAdvance(text());
    if (wrap_px_ > 0) width = std::min(width, wrap_px_);
    return {width + m.left() + m.right(), metrics.height() + m.top() + m.bottom()};
}

// Room for the ellipsis alone, so a layout may shrink the label far below its text's width.
QSize FittedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QString::fromUtf8(desktop::TEXT_ELLIPSIS.data(),
                                                        static_cast<qsizetype>(desktop::TEXT_ELLIPSIS.size()))) +
                m.left() + m.right(),
            metrics.height() + m.top() + m.bottom()};
}

void FittedLabel::refit() {
    const QFontMetricsF metrics(font());
    const desktop::FittedText fitted = desktop::fit_text(
        text().toStdString(), line_width(), line_capacity(),
        [&metrics](std::string_view line) { return metrics.horizontalAdvance(qt_text(line)); });
    lines_.clear();
    for (const std::string& line : fitted.lines) lines_.push_back(qt_text(line));
    elided_ = fitted.elided;
    // paintEvent checks these two, so they must be recorded with each fit; otherwise every
    // painting would refit and, through update(), ask for another.
    fitted_text_ = text();
    fitted_size_ = size();
    // An empty tooltip removes the earlier one once the text fits again.
    if (tip_owner_) tip_owner_->setToolTip(elided_ ? text() : QString());
    update();
}

void FittedLabel::paintEvent(QPaintEvent* /*event*/) {
    try {
        // A text written past set_text, or a size not yet fitted, is fitted now.
        if (fitted_text_ != text() || fitted_size_ != size()) refit();
        QPainter painter(this);
        const QRect area = contentsRect();
        const QFontMetrics metrics(font());
        const int width = line_width();
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const QRect line(area.left(), area.top() + static_cast<int>(i) * metrics.lineSpacing(), width,
                             metrics.height());
            style()->drawItemText(&painter, line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, palette(),
                                  isEnabled(), lines_[i], foregroundRole());
        }
    } catch (...) {
        desktop::log_current_failure("label painting");
    }
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    try {
        refit();
    } catch (...) {
        desktop::log_current_failure("label resize");
    }
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Neither a font nor a margin change alters the text or the size that paintEvent compares, so
    // without a refit here the old lines would stay.
    if (event->type() != QEvent::FontChange && event->type() != QEvent::ContentsRectChange) return;
    try {
        refit();
    } catch (...) {
        desktop::log_current_failure("label font change");
    }
}

void bind_fitted_text(FittedLabel* label, desktop::TextVar& var) {
    // Goes through set_text, so the lines and the tooltip are renewed with the write and not only
    // at the next painting.
    new VarBinding<std::string>(label, var, [label](const std::string& text) { label->set_text(qt_text(text)); });
}

}  // namespace quillmont::gui
