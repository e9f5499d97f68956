#pragma once
// The buttons of the sidebar cards: a card's main action in the accent colours, the others in
// the secondary ones, alone across a card's row or two sharing it. UI thread only.

#include <functional>
#include <string_view>
#include <utility>

#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/grid.hpp"

namespace quillmont::gui {

// Its text, whether it is the card's main action, its object name and what it runs.
struct ButtonSpec {
    std::string_view text;
    bool main;
    const char* name;
    std::function<void()> command;
};

// An unplaced button of `parent`.
Button* make_card_button(QWidget* parent, ButtonSpec spec, const Style& style);
// A button across both columns of the card's grid row `row`.
Button* add_wide_button(Card* card, int row, Pad pady, ButtonSpec spec);
// Two buttons side by side in a strip (named `strip_name`) of the card's grid row `row`,
// sharing its width equally.
std::pair<Button*, Button*> add_button_pair(Card* card, int row, Pad pady, const char* strip_name, ButtonSpec left,
                                            ButtonSpec right);

}  // namespace quillmont::gui
