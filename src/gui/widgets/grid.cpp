/*
 * Places widgets in a QGridLayout, each wrapped in a box of its own whose margins carry the cell's
 * paddings. make_grid gives the empty layout, grid fills its cells, grid_column and grid_row set
 * weights and minimum sizes, and grid_widget_at looks through the box to the widget again. No
 * scale is kept between calls, so the calls for one grid must pass the same one.
 */
#include "gui/widgets/grid.hpp"

#include <cmath>

#include <QBoxLayout>
#include <QGridLayout>
#include <QWidget>

namespace quillmont::gui {

namespace {

int scaled(int units, double scale) { return static_cast<int>(std::nearbyint(units * scale)); }

// The box around a gridded widget that holds its paddings.
QWidget* padded_widget(QLayoutItem* item) {
    if (item == nullptr) return nullptr;
    if (QWidget* w = item->widget()) return w;
    // grid() puts a box in the cell, not the widget itself; the widget is the box's first item.
    if (QLayout* inner = item->layout(); inner != nullptr && inner->count() > 0) return inner->itemAt(0)->widget();
    return nullptr;
}

}  // namespace

QGridLayout* make_grid(QWidget* parent) {
    auto* layout = new QGridLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A side counts only without its opposite: "w" gives left, while "ew" sets no horizontal flag, and
// on an axis with no flag Qt lets the widget fill the space. So "ew" yields vertical centring
// alone, and "nsew" an empty alignment.
Qt::Alignment sticky_alignment(std::string_view sticky) {
    const bool n = sticky.find('n') != std::string_view::npos;
    const bool s = sticky.find('s') != std::string_view::npos;
    const bool e = sticky.find('e') != std::string_view::npos;
    const bool w = sticky.find('w') != std::string_view::npos;
    Qt::Alignment alignment;
    if (e && !w) alignment |= Qt::AlignRight;
    if (w && !e) alignment |= Qt::AlignLeft;
    if (!e && !w) alignment |= Qt::AlignHCenter;
    if (n && !s) alignment |= Qt::AlignTop;
    if (s && !n) alignment |= Qt::AlignBottom;
    if (!n && !s) alignment |= Qt::AlignVCenter;
    return alignment;
}

void grid(QGridLayout* layout, QWidget* widget, const Cell& cell, double scale) {
    auto* box = new QHBoxLayout;
    box->setSpacing(0);
    box->setContentsMargins(scaled(cell.padx.before, scale), scaled(cell.pady.before, scale),
                            scaled(cell.padx.after, scale), scaled(cell.pady.after, scale));
    box->addWidget(widget, 0, sticky_alignment(cell.sticky));
    layout->addLayout(box, cell.row, cell.column, cell.rowspan, cell.columnspan);
}

void grid_column(QGridLayout* layout, int column, int weight, int minsize, double scale) {
    layout->setColumnStretch(column, weight);
    layout->setColumnMinimumWidth(column, scaled(minsize, scale));
}

void grid_row(QGridLayout* layout, int row, int weight, int minsize, double scale) {
    layout->setRowStretch(row, weight);
    layout->setRowMinimumHeight(row, scaled(minsize, scale));
}

QWidget* grid_widget_at(QGridLayout* layout, int row, int column) {
    return padded_widget(layout->itemAtPosition(row, column));
}

}  // namespace quillmont::gui
