#pragma once
// The form rows the cards and pages share beyond those of Card itself: a check box across
// both columns, a strip for two buttons, and the tables of option and check rows a card
// lists its fields in. UI thread only.

#include <span>
#include <string_view>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/grid.hpp"

namespace quillmont::gui {

class Card;

// The font size of a card's captions and small texts, in units.
inline constexpr int CARD_TEXT_FONT = 12;

using Choices = std::span<const std::string_view>;

struct OptionRow {
    std::string_view label;
    desktop::TextVar* var;
    Choices choices;
};

struct CheckRow {
    std::string_view label;
    desktop::BoolVar* var;
};

// A check box across both columns of the card's grid row `grid_row_index`.
CheckBox* add_check(Card* card, const CheckRow& row, int grid_row_index, Pad pady = 4);
// A transparent frame of `owner` with two columns of equal weight, placed in `parent`'s cell;
// its grid, for a pair of buttons side by side.
QGridLayout* button_row(QGridLayout* parent, QWidget* owner, const Cell& cell, double scale);

}  // namespace quillmont::gui
