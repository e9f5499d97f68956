#pragma once
// The focus indicator of a window: a ring in the theme's focus colour around whichever of
// the window's widgets has the keyboard focus, drawn just outside the widget over what
// surrounds it, so that every control (buttons, tab buttons, sliders, entries, check boxes,
// option menus) shows its focus alike and none needs a focused look of its own. The ring
// follows the widget when it moves, scrolls, resizes or hides. UI thread only.

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "gui/widgets/style.hpp"

namespace quillmont::gui {

// The ring's width in pixels, at least 2. It lies against the control's edge: the form
// rows keep no more room than that between a slider and its caption.
int focus_ring_width(const Style& style);

// From now on the widget that has the focus in `top`'s window (one inside `top`) is ringed
// in `style`'s focus colour; a later call, after a theme change, recolours the ring.
void ring_focus_in(QWidget& top, const Style& style);

// The ring itself, a child of the scroll area's viewport or the window that holds the
// ringed widget, raised over its contents and transparent to the mouse.
class FocusRing final : public QWidget {
    Q_OBJECT
public:
    FocusRing(QWidget* host, const Style& style);

    void set_look(const Style& style);
    // Rings `target`, or no widget.
    void follow(QWidget* target);
    QWidget* target() const { return target_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watch(bool on);
    void place();

    QColor color_;
    int width_ = 2;
    qreal radius_ = 0;
    QPointer<QWidget> target_;
    // The target and its parents up to the host: any of them moving moves the target.
    std::vector<QPointer<QWidget>> watched_;
};

}  // namespace quillmont::gui
