#include "gui/cards/card_rows.hpp"

#include <QFrame>
#include <QGridLayout>

#include "gui/widgets/card.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

CheckBox* add_check(Card* card, const CheckRow& row, int grid_row_index, Pad pady) {
    auto* box = new CheckBox(card, row.label, *row.var, card->style());
    gui::grid(card->grid(), box,
              {.row = grid_row_index, .column = 0, .sticky = "w", .padx = 12, .pady = pady, .columnspan = 2},
              card->style().scale);
    return box;
}

// A transparent frame with two columns of equal weight, in a card's or panel's grid.
QGridLayout* button_row(QGridLayout* parent, QWidget* owner, const Cell& cell, double scale) {
    QFrame* row = make_frame(owner, ROLE_TRANSPARENT);
    QGridLayout* layout = make_grid(row);
    grid_column(layout, 0, 1);
    grid_column(layout, 1, 1);
    grid(parent, row, cell, scale);
    return layout;
}

}  // namespace quillmont::gui
