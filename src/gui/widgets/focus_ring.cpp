#include "gui/widgets/focus_ring.hpp"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillmont::gui {

namespace {

// The corner radius of the controls the ring goes around.
constexpr int CONTROL_RADIUS = 6;

// Where the ring of `target` lives: the viewport of the nearest scroll area around it, so
// that the ring scrolls with the control and is cut where the control is, else its window.
QWidget* host_of(QWidget* target) {
    for (QWidget* w = target->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->isWindow()) return w;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w) return w;
    }
    return target->window();
}

// The application's focus changes, turned into the ring of one window. A child of the
// window's top widget; the ring it keeps may live further down and die with a rebuild.
class FocusTracker final : public QObject {
public:
    FocusTracker(QWidget& top, const Style& style) : QObject(&top), top_(&top), style_(style) {
        setObjectName(QStringLiteral("focus_ring_tracker"));
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { ring(now); });
    }

    void set_style(const Style& style) {
        style_ = style;
        if (ring_) ring_->set_look(style_);
    }

    void ring(QWidget* now) {
        if (!ours(now)) {
            if (ring_) ring_->follow(nullptr);
            return;
        }
        QWidget* host = host_of(now);
        if (!ring_) {
            ring_ = new FocusRing(host, style_);
        } else if (ring_->parentWidget() != host) {
            ring_->follow(nullptr);
            ring_->setParent(host);
        }
        ring_->follow(now);
    }

private:
    bool ours(QWidget* now) const {
        if (now == nullptr || top_ == nullptr || now == top_ || now->isWindow()) return false;
        return top_->isWindow() ? now->window() == top_ : top_->isAncestorOf(now);
    }

    QPointer<QWidget> top_;
    Style style_;
    QPointer<FocusRing> ring_;
};

}  // namespace

int focus_ring_width(const Style& style) { return std::max(2, style.px(2)); }

void ring_focus_in(QWidget& top, const Style& style) {
    auto* tracker = top.findChild<FocusTracker*>(QStringLiteral("focus_ring_tracker"), Qt::FindDirectChildrenOnly);
    if (tracker == nullptr) {
        tracker = new FocusTracker(top, style);
        // A widget that had the focus before the window was styled.
        tracker->ring(QApplication::focusWidget());
    } else {
        tracker->set_style(style);
    }
}

FocusRing::FocusRing(QWidget* host, const Style& style) : QWidget(host) {
    setObjectName(QStringLiteral("focus_ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoChildEventsForParent, true);
    setFocusPolicy(Qt::NoFocus);
    set_look(style);
    hide();
}

void FocusRing::set_look(const Style& style) {
    color_ = qt_color(desktop::focus_color(style.colors()));
    width_ = focus_ring_width(style);
    radius_ = style.px(CONTROL_RADIUS) + width_ / 2.0;
    place();
    update();
}

void FocusRing::follow(QWidget* target) {
    if (target == target_) {
        place();
        return;
    }
    watch(false);
    target_ = target;
    watch(true);
    place();
}

void FocusRing::watch(bool on) {
    if (!on) {
        for (const QPointer<QWidget>& w : watched_)
            if (w) w->removeEventFilter(this);
        watched_.clear();
        return;
    }
    if (!target_) return;
    for (QWidget* w = target_; w != nullptr && w != parentWidget(); w = w->parentWidget()) {
        w->installEventFilter(this);
        watched_.emplace_back(w);
        if (w->isWindow()) break;
    }
}

void FocusRing::place() {
    if (!target_ || parentWidget() == nullptr || !target_->isVisible()) {
        hide();
        return;
    }
    const int margin = width_;
    const QPoint origin = target_->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(origin, target_->size()).adjusted(-margin, -margin, margin, margin));
    raise();
    show();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: place(); break;
        case QEvent::ParentChange:
            // A widget moved elsewhere: the chain up to the host is another one.
            watch(false);
            watch(true);
            place();
            break;
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal half = width_ / 2.0;
    QPainterPath ring;
    ring.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius_, radius_);
    painter.strokePath(ring, QPen(color_, width_));
}

}  // namespace quillmont::gui
