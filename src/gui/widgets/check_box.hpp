#pragma once
// A check box bound to a boolean variable: it shows the variable's state and writes every
// click into it. Drawn in the theme's accent: a ring when off, a filled box with a tick when
// on. UI thread only.

#include <string_view>

#include <QCheckBox>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/style.hpp"

namespace quillmont::gui {

class CheckBox final : public QCheckBox {
    Q_OBJECT
public:
    CheckBox(QWidget* parent, std::string_view text, desktop::BoolVar& var, const Style& style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor box_color_;
    QColor hover_color_;
    QColor text_color_;
    QColor disabled_text_;
    QColor mark_color_;
    int box_;
    int border_;
    int radius_;
    int spacing_;
};

}  // namespace quillmont::gui
