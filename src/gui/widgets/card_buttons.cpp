/*
 * Builds the sidebar cards' buttons in two layers: one function makes a button from its spec, and
 * the other two use it and place the result in a card's grid. Specs are taken by value and moved
 * along, so the command ends up in the button.
 */
#include "gui/widgets/card_buttons.hpp"

#include <QFrame>
#include <QGridLayout>

#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

Button* make_card_button(QWidget* parent, ButtonSpec spec, const Style& style) {
    auto* button = spec.main ? new Button(parent, spec.text, style, &desktop::Palette::accent,
                                          &desktop::Palette::accent_hover, std::move(spec.command))
                             : new Button(parent, spec.text, style, &desktop::Palette::secondary,
                                          &desktop::Palette::secondary_hover, std::move(spec.command));
    // A null name leaves the object name unset.
    if (spec.name != nullptr) button->setObjectName(spec.name);
    return button;
}

Button* add_wide_button(Card* card, int row, Pad pady, ButtonSpec spec) {
    Button* button = make_card_button(card, std::move(spec), card->style());
    grid(card->grid(), button, {.row = row, .column = 0, .sticky = "ew", .padx = 12, .pady = pady, .columnspan = 2},
         card->style().scale);
    return button;
}

std::pair<Button*, Button*> add_button_pair(Card* card, int row, Pad pady, const char* strip_name, ButtonSpec left,
                                            ButtonSpec right) {
    // The strip takes the outer padding of 12 that a lone wide button has, so both kinds line up
    // at the card's edges.
    const Style& style = card->style();
    QFrame* strip = make_frame(card, ROLE_TRANSPARENT);
    strip->setObjectName(strip_name);
    QGridLayout* layout = make_grid(strip);
    grid_column(layout, 0, 1);
    grid_column(layout, 1, 1);
    grid(card->grid(), strip, {.row = row, .column = 0, .sticky = "ew", .padx = 12, .pady = pady, .columnspan = 2},
         style.scale);
    Button* first = make_card_button(strip, std::move(left), style);
    // The buttons pad only their facing sides, 6 units each, which makes a gap of 12 and leaves
    // the outer edges flush with the strip.
    grid(layout, first, {.row = 0, .column = 0, .sticky = "ew", .padx = {0, 6}}, style.scale);
    Button* second = make_card_button(strip, std::move(right), style);
    grid(layout, second, {.row = 0, .column = 1, .sticky = "ew", .padx = {6, 0}}, style.scale);
    return {first, second};
}

}  // namespace quillmont::gui
