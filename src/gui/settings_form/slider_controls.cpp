/*
 * Builds the caption-and-slider controls of a settings card and places them straight into the
 * card's grid, so the caller gets nothing back and chooses only the row. Both builders take the
 * style from the card, make their caption through one helper, and pass the caller's variables to
 * the widgets they create. User moves come back through the callback handed to the slider.
 * Captions also supply the accessible names, so they are wired after the widgets exist.
 */
#include "gui/settings_form/slider_controls.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "desktop/settings_form/form_captions.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int CONTROL_FONT = 12;
constexpr int TARGET_ENTRY_WIDTH = 72;

QLabel* caption_label(QWidget* parent, desktop::TextVar& var, const Style& style) {
    QLabel* label = make_bound_label(parent, var, ui_font(style, CONTROL_FONT, true), ROLE_CAPTION);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

void build_target_temperature_control(Card& card, int row, const TargetTemperatureVars& vars,
                                      Slider::Command slider_moved) {
    const Style& style = card.style();
    QFrame* frame = make_frame(&card, ROLE_TRANSPARENT);
    QGridLayout* layout = make_grid(frame);
    // Column 0 takes the spare width: the entry keeps its place at the right edge, and the slider,
    // spanning both columns, stretches with the frame.
    grid_column(layout, 0, 1);
    gui::grid(card.grid(), frame, {.row = row, .column = 0, .sticky = "ew", .padx = 12, .pady = 7, .columnspan = 2},
              style.scale);

    QLabel* caption = caption_label(frame, vars.caption, style);
    caption->setObjectName("target_caption");
    gui::grid(layout, caption, {.row = 0, .column = 0, .sticky = "w", .padx = {0, 10}, .pady = {0, 6}}, style.scale);

    auto* entry = new Entry(
        frame, vars.entry, style, std::nullopt,
        EntryLook{.font_size = CONTROL_FONT, .bold = true, .width = TARGET_ENTRY_WIDTH, .alignment = Qt::AlignHCenter});
    entry->setObjectName("target_entry");
    gui::grid(layout, entry, {.row = 0, .column = 1, .sticky = "e", .padx = {8, 0}, .pady = {0, 6}}, style.scale);

    auto* slider = new Slider(frame, vars.slider,
                              {desktop::TARGET_SLIDER_FROM, desktop::TARGET_SLIDER_TO, desktop::TARGET_SLIDER_STEPS},
                              style, std::move(slider_moved));
    slider->setObjectName("target_slider");
    // Both read as "Target Temperature", what the value stands at as their description.
    caption->setBuddy(entry);
    // A label has only one buddy, here the entry, so the slider gets its name from the caption by
    // this call alone.
    name_by_changing_caption(entry, vars.caption);
    name_by_changing_caption(slider, vars.caption);
    gui::grid(layout, slider, {.row = 1, .column = 0, .sticky = "ew", .columnspan = 2}, style.scale);
}

// Takes two card rows: with row 4 the caption sits in 4 and the slider in 5, so the next control
// starts at 6.
void build_fan_slider(Card& card, desktop::TextVar& caption, desktop::DoubleVar& var, int row,
                      std::function<void()> moved) {
    const Style& style = card.style();
    QLabel* label = caption_label(&card, caption, style);
    gui::grid(card.grid(), label,
              {.row = row, .column = 0, .sticky = "ew", .padx = 12, .pady = {7, 0}, .columnspan = 2}, style.scale);
    auto* slider = new Slider(&card, var, {desktop::FAN_SLIDER_FROM, desktop::FAN_SLIDER_TO, desktop::FAN_SLIDER_STEPS},
                              style, [moved = std::move(moved)](double) {
                                  // The slider's value is dropped, as the handler takes none. An
                                  // empty handler is allowed; calling it unchecked would throw
                                  // std::bad_function_call.
                                  if (moved) moved();
                              });
    label->setBuddy(slider);
    name_by_changing_caption(slider, caption);
    gui::grid(card.grid(), slider,
              {.row = row + 1, .column = 0, .sticky = "ew", .padx = 12, .pady = {2, 7}, .columnspan = 2}, style.scale);
}

}  // namespace quillmont::gui
