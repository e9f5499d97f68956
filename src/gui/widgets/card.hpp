#pragma once
// A sidebar card: a rounded, bordered frame with a bold title in row 0 over a two-column form
// grid, labels in column 0 and values in column 1, with the form rows every card shares.
// Card builders place their other controls in the same grid. Sizes and colours are the
// Style's at the moment the card is built. UI thread only.

#include <optional>
#include <span>
#include <string_view>

#include <QFrame>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/style.hpp"

class QGridLayout;
class QLabel;

namespace quillmont::gui {

class Entry;

class Card final : public QFrame {
    Q_OBJECT
public:
    Card(QWidget* parent, std::string_view title, const Style& style);

    QGridLayout* grid() const { return grid_; }
    const Style& style() const { return style_; }

    // The title follows the variable from now on, on one line that never widens the card: a
    // longer title ends in "…", its whole text the title's tooltip.
    void bind_title(desktop::TextVar& var);
    // The title's whole text, which also names the card for a screen reader.
    QString title_text() const;

    // The form rows' controls are named by their captions, for a screen reader.
    // A form row with a text entry over `var`; `show` masks every character.
    Entry* add_entry(std::string_view label, desktop::TextVar& var, int row, std::optional<char> show = std::nullopt);
    // A form row with an option menu over `choices`, bound to `var`.
    OptionMenu* add_option(std::string_view label, desktop::TextVar& var, std::span<const std::string_view> choices,
                           int row, OptionMenu::Command command = {});

private:
    QLabel* add_row_label(std::string_view label, int row);

    Style style_;
    QGridLayout* grid_;
    QLabel* title_;
};

}  // namespace quillmont::gui
