#pragma once
// The LED colour preview: a fixed square of one colour with rounded corners and a thin
// border, the same size whatever it shows. UI thread only.

#include <QColor>
#include <QWidget>

#include "gui/widgets/style.hpp"

namespace quillmont::gui {

class ColorSwatch final : public QWidget {
    Q_OBJECT
public:
    // 30 by 30 units with a corner radius of 6, bordered in the palette's tile border.
    ColorSwatch(QWidget* parent, const Style& style, const QColor& color);

    const QColor& color() const { return color_; }
    // Repaints only when the colour changes.
    void set_color(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QColor border_;
    int radius_;
};

}  // namespace quillmont::gui
