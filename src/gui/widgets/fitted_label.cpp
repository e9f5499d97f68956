#include "gui/widgets/fitted_label.hpp"

#include <algorithm>
#include <vector>

#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStyle>

#include "desktop/shell/failure_log.hpp"
#include "desktop/widgets/text_fit.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

// Fitted texts and the widths of texts in a font, exactly as fit_text and QFontMetricsF
// give them. Shaping a text is the dearest part of fitting a label, and the tiles fit the
// same texts into the same boxes again and again (a reading comes back, every miner of a
// fleet shows the same kinds of values at one width). A few fonts, a bounded number of
// entries each. UI thread only.
class FitCache {
public:
    struct Fit {
        std::vector<QString> lines;
        bool elided = false;
    };

    const Fit& fit(const QFont& font, const QString& text, int width, int lines) {
        PerFont& known = of(font);
        const FitKey key{text, width, lines};
        const auto found = known.fits.constFind(key);
        if (found != known.fits.constEnd()) return found.value();
        if (known.fits.size() >= MAX_ENTRIES) known.fits.clear();
        desktop::FittedText fitted = desktop::fit_text(text.toStdString(), width, lines, measure(known));
        Fit shown{{}, fitted.elided};
        for (const std::string& line : fitted.lines) shown.lines.push_back(qt_text(line));
        return known.fits.insert(key, std::move(shown)).value();
    }

    // Whether fit() would leave text out, at the cost of one measurement for a one-line text,
    // and of none for one decided before.
    bool elides(const QFont& font, const QString& text, int width, int lines) {
        PerFont& known = of(font);
        const FitKey key{text, width, lines};
        const auto found = known.fits.constFind(key);
        if (found != known.fits.constEnd()) return found.value().elided;
        const auto decided = known.elisions.constFind(key);
        if (decided != known.elisions.constEnd()) return decided.value();
        if (lines > 1 || text.contains(QLatin1Char('\n'))) return fit(font, text, width, lines).elided;
        const bool elided = desktop::fit_elides(text.toStdString(), width, lines, measure(known));
        if (known.elisions.size() >= MAX_ENTRIES) known.elisions.clear();
        known.elisions.insert(key, elided);
        return elided;
    }

private:
    static constexpr qsizetype MAX_ENTRIES = 8192;
    struct FitKey {
        QString text;
        int width;
        int lines;
        bool operator==(const FitKey&) const = default;
        friend size_t qHash(const FitKey& key, size_t seed = 0) noexcept {
            return qHashMulti(seed, key.text, key.width, key.lines);
        }
    };
    struct PerFont {
        QFont font;
        QFontMetricsF metrics;
        QHash<FitKey, Fit> fits;
        // Whether a one-line text is cut, for texts whose lines were not asked for.
        QHash<FitKey, bool> elisions;
        QHash<QString, qreal> widths;
    };

    // The width of a piece of text in the font, each piece shaped once.
    static desktop::TextMeasure measure(PerFont& known) {
        if (known.widths.size() >= MAX_ENTRIES) known.widths.clear();
        return [&known](std::string_view line) {
            const QString piece = qt_text(line);
            const auto width_found = known.widths.constFind(piece);
            if (width_found != known.widths.constEnd()) return width_found.value();
            const qreal advance = known.metrics.horizontalAdvance(piece);
            known.widths.insert(piece, advance);
            return advance;
        };
    }

    PerFont& of(const QFont& font) {
        for (PerFont& known : fonts_)
            if (known.font == font) return known;
        fonts_.push_back({font, QFontMetricsF(font), {}, {}, {}});
        return fonts_.back();
    }

    std::vector<PerFont> fonts_;
};

// Never destroyed: its fonts must not outlive the application's font database at exit.
FitCache& fit_cache() {
    static auto* cache = new FitCache;
    return *cache;
}

}  // namespace

FittedLabel::FittedLabel(QWidget* parent, const QFont& font, const char* role, int max_lines, int wrap_px)
    : QLabel(parent), max_lines_(std::max(1, max_lines)), wrap_px_(std::max(0, wrap_px)), tip_owner_(this) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    set_role(*this, role);
    measure_font();
}

void FittedLabel::measure_font() {
    const QFontMetrics metrics(font());
    font_height_ = metrics.height();
    font_spacing_ = std::max(1, metrics.lineSpacing());
}

void FittedLabel::set_text(const QString& text) {
    setText(text);
    refit();
}

void FittedLabel::set_tip_owner(QWidget* owner) {
    if (tip_owner_ && tip_owner_ != owner) tip_owner_->setToolTip({});
    tip_owner_ = owner != nullptr ? owner : this;
    refit();
}

int FittedLabel::line_capacity() const {
    const int height = contentsRect().height();
    if (height < font_height_) return 1;
    const int lines = 1 + (height - font_height_) / font_spacing_;
    return std::min(lines, max_lines_);
}

int FittedLabel::line_width() const {
    const int width = contentsRect().width();
    return wrap_px_ > 0 ? std::min(width, wrap_px_) : width;
}

QSize FittedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    // The box gives the width: the label asks for no more than its wrap length.
    int width = metrics.horizontalAdvance(text());
    if (wrap_px_ > 0) width = std::min(width, wrap_px_);
    return {width + m.left() + m.right(), metrics.height() + m.top() + m.bottom()};
}

QSize FittedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QString::fromUtf8(desktop::TEXT_ELLIPSIS.data(),
                                                        static_cast<qsizetype>(desktop::TEXT_ELLIPSIS.size()))) +
                m.left() + m.right(),
            metrics.height() + m.top() + m.bottom()};
}

void FittedLabel::refit() {
    fitted_text_ = text();
    fitted_size_ = size();
    fit_width_ = line_width();
    fit_lines_ = line_capacity();
    // The tooltip follows at once; the lines only when they are painted or asked for, so a
    // label out of sight never has its cut text measured.
    elided_ = fit_cache().elides(font(), fitted_text_, fit_width_, fit_lines_);
    lines_fitted_ = false;
    show_tip();
    update();
}

void FittedLabel::fit_lines() const {
    if (lines_fitted_) return;
    const FitCache::Fit& fitted = fit_cache().fit(font(), fitted_text_, fit_width_, fit_lines_);
    lines_ = fitted.lines;
    lines_fitted_ = true;
    if (fitted.elided == elided_) return;
    elided_ = fitted.elided;
    show_tip();
}

void FittedLabel::show_tip() const {
    // Qt tells the owner of every tooltip set, an unchanged one too.
    if (!tip_owner_) return;
    const QString tip = elided_ ? fitted_text_ : QString();
    if (tip_owner_->toolTip() != tip) tip_owner_->setToolTip(tip);
}

void FittedLabel::paintEvent(QPaintEvent* /*event*/) {
    try {
        // A text written past set_text, or a size not yet fitted, is fitted now.
        if (fitted_text_ != text() || fitted_size_ != size()) refit();
        fit_lines();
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
    if (event->type() != QEvent::FontChange && event->type() != QEvent::ContentsRectChange) return;
    try {
        if (event->type() == QEvent::FontChange) measure_font();
        refit();
    } catch (...) {
        desktop::log_current_failure("label font change");
    }
}

void bind_fitted_text(FittedLabel* label, desktop::TextVar& var) {
    new VarBinding<std::string>(label, var, [label](const std::string& text) { label->set_text(qt_text(text)); });
}

}  // namespace quillmont::gui
