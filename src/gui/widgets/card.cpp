/*
 * Builds a titled form on a two-column grid, with captions on the left and their controls on the
 * right. The title spans both columns of row 0, so callers number their form rows from 1. Adding
 * an entry or an option menu follows one path: make the caption, make the control on the caller's
 * variable, tie the two for screen readers, then place the control in the caption's row.
 */
#include "gui/widgets/card.hpp"

#include <QGridLayout>
#include <QLabel>

#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int TITLE_FONT = 16;
constexpr int FORM_FONT = 12;
constexpr int FORM_PADX = 12;
constexpr int FORM_PADY = 5;

}  // namespace

Card::Card(QWidget* parent, std::string_view title, const Style& style)
    : QFrame(parent), style_(style), grid_(make_grid(this)) {
    set_role(*this, ROLE_CARD);
    install_accessibility();
    const desktop::SizeProfile& size = style_.size();
    grid_column(grid_, 0, 0, size.form_label_width, style_.scale);
    grid_column(grid_, 1, 1, size.form_value_min_width, style_.scale);
    title_ = make_label(this, title, ui_font(style_, TITLE_FONT, true), ROLE_VALUE);
    title_->setObjectName("card_title");
    gui::grid(grid_, title_, {.row = 0, .column = 0, .sticky = "w", .padx = 12, .pady = {12, 8}, .columnspan = 2},
              style_.scale);
}

// Swaps the fixed title for a label that follows the variable. A pointer to the earlier title
// label is invalid afterwards.
void Card::bind_title(desktop::TextVar& var) {
    auto* fitted = new FittedLabel(this, title_->font(), ROLE_VALUE, 1);
    fitted->setObjectName("card_title");
    // With its width hint ignored, a long title cannot force the card wider.
    fitted->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fitted->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bind_fitted_text(fitted, var);
    // The whole cell's width, where the fixed title took only its text's.
    gui::grid(grid_, fitted, {.row = 0, .column = 0, .sticky = "ew", .padx = 12, .pady = {12, 8}, .columnspan = 2},
              style_.scale);
    // Deleted only now because the new label took its font from it; Qt drops a deleted widget from
    // its layout by itself.
    delete title_;
    title_ = fitted;
}

QString Card::title_text() const { return title_->text(); }

QLabel* Card::add_row_label(std::string_view label, int row) {
    const desktop::SizeProfile& size = style_.size();
    QLabel* text = make_label(this, label, ui_font(style_, FORM_FONT, true), ROLE_CAPTION);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Lines break at the wrap length inside the label's fixed width.
    text->setFixedWidth(style_.px(size.form_label_width));
    // The right margin takes up the difference: a label width of 150 and a wrap of 130 leave 20
    // units, scaled to pixels. A wrap wider than the label gives no margin instead of a negative
    // one.
    text->setContentsMargins(0, 0, std::max(0, style_.px(size.form_label_width - size.form_label_wrap)), 0);
    gui::grid(grid_, text, {.row = row, .column = 0, .sticky = "w", .padx = FORM_PADX, .pady = FORM_PADY},
              style_.scale);
    return text;
}

// The returned entry is a child of the card, which deletes it.
Entry* Card::add_entry(std::string_view label, desktop::TextVar& var, int row, std::optional<char> show) {
    QLabel* caption = add_row_label(label, row);
    auto* entry = new Entry(this, var, style_, show, EntryLook{.font_size = FORM_FONT});
    name_by_caption(caption, entry);
    gui::grid(grid_, entry, {.row = row, .column = 1, .sticky = "ew", .padx = FORM_PADX, .pady = FORM_PADY},
              style_.scale);
    return entry;
}

OptionMenu* Card::add_option(std::string_view label, desktop::TextVar& var, std::span<const std::string_view> choices,
                             int row, OptionMenu::Command command) {
    // The caption comes first because naming the menu needs both widgets to exist.
    QLabel* caption = add_row_label(label, row);
    auto* menu = new OptionMenu(this, var, choices, style_, std::move(command));
    name_by_caption(caption, menu);
    gui::grid(grid_, menu, {.row = row, .column = 1, .sticky = "ew", .padx = FORM_PADX, .pady = FORM_PADY},
              style_.scale);
    return menu;
}

}  // namespace quillmont::gui
