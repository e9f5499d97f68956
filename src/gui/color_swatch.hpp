#pragma once
// A small rounded square filled with one colour, bordered in the theme's tile border: the
// LED colour picker's preview. It keeps its fixed size whatever colour it holds. UI thread
// only.

#include <string>
#include <string_view>

#include <QColor>
#include <QWidget>

#include "gui/style.hpp"

namespace quillmont::gui {

class ColorSwatch final : public QWidget {
    Q_OBJECT
public:
    // `hex` is "#RRGGBB"; `size` and `radius` in units.
    ColorSwatch(QWidget* parent, std::string_view hex, const Style& style, int size = 30, int radius = 6);

    // Repaints in the new colour; the text is kept as given.
    void set_color(std::string_view hex);
    const std::string& color() const { return hex_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string hex_;
    QColor fill_;
    QColor border_color_;
    int border_;
    int radius_;
};

}  // namespace quillmont::gui
