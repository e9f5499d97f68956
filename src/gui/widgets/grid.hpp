#pragma once
// A grid in the manner of Tk over QGridLayout: a cell with spans, "sticky" sides,
// paddings as (before, after) pairs around the widget, and per-column and per-row weight
// and minimum size. Paddings and minimum sizes are in units of the themed layer, scaled by
// the given factor. UI thread only.

#include <string_view>

#include <Qt>

class QGridLayout;
class QLayout;
class QWidget;

namespace quillmont::gui {

struct Pad {
    int before = 0;
    int after = 0;
    constexpr Pad() = default;
    constexpr Pad(int both) : before(both), after(both) {}  // NOLINT: Tk's single padding
    constexpr Pad(int b, int a) : before(b), after(a) {}
};

struct Cell {
    int row = 0;
    int column = 0;
    std::string_view sticky = "";  // any of "n", "s", "e", "w"
    Pad padx{};
    Pad pady{};
    int rowspan = 1;
    int columnspan = 1;
};

// A grid on `parent` with no margins and no spacing: paddings alone space the cells.
QGridLayout* make_grid(QWidget* parent);
// Where an item sits in its cell: stretched along a sticky pair, at a side, else centred.
Qt::Alignment sticky_alignment(std::string_view sticky);
void grid(QGridLayout* layout, QWidget* widget, const Cell& cell, double scale = 1.0);
void grid_column(QGridLayout* layout, int column, int weight, int minsize = 0, double scale = 1.0);
void grid_row(QGridLayout* layout, int row, int weight, int minsize = 0, double scale = 1.0);
// The widget placed in a cell, or null.
QWidget* grid_widget_at(QGridLayout* layout, int row, int column);

}  // namespace quillmont::gui
