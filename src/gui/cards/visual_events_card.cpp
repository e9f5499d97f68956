/*
 * Builds the LED and sound settings and keeps three views of one colour in step: the colour menu,
 * the hue slider and the preview swatch. A slider move turns the hue into a custom hex colour and
 * switches the menu to the custom entry; a menu choice moves the slider to that colour's hue. Both
 * paths end in update_led_preview, which rewrites the hue caption and repaints the swatch. The
 * swatch is reached through the shared window state, so build has to run before a preview can
 * show.
 */
#include "gui/cards/visual_events_card.hpp"

#include <array>
#include <cmath>
#include <string>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "common/numbers.hpp"
#include "desktop/settings_form/led_hue.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/card_rows.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/card_buttons.hpp"
#include "gui/widgets/color_swatch.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

// In units, scaled by the style when the caption is built.
constexpr int HUE_CAPTION_WIDTH = 58;
// Taken by position, while led_color_selection_changed compares with the literal "Custom": that
// entry must stay last in the list, or a slider move would choose some other colour.
constexpr std::string_view CUSTOM_LED_COLOR = LED_COLOR_CHOICES.back();

}  // namespace

VisualEventsCard::VisualEventsCard(const WindowContext& context)
    : style_(context.style), form_vars_(&context.vars), state_(context.state), actions_(context.actions) {}

Card* VisualEventsCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* visual = new Card(parent, "Visual Events", style_);
    visual->setObjectName("visual_events_card");
    visual->add_option("LED Color", f.led_color_var, LED_COLOR_CHOICES, 1);
    // Takes row 2, between the colour menu in row 1 and the option rows from row 3 on.
    build_led_spectrum_row(visual, 2);
    const std::array<OptionRow, 7> fields{{
        {"LED Effect", &f.led_effect_var, LED_EFFECT_CHOICES},
        {"Manual Brightness", &f.led_brightness_var, FAN_SPEED_CHOICES},
        {"Day Brightness", &f.led_day_brightness_var, FAN_SPEED_CHOICES},
        {"Night Brightness", &f.led_night_brightness_var, FAN_SPEED_CHOICES},
        {"Day Starts", &f.led_day_start_var, HOUR_CHOICES},
        {"Night Starts", &f.led_night_start_var, HOUR_CHOICES},
        {"Miner Audio", &f.miner_speaker_volume_var, SPEAKER_VOLUME_CHOICES},
    }};
    int row = 3;
    for (const OptionRow& field : fields) visual->add_option(field.label, *field.var, field.choices, row++);
    const std::array<CheckRow, 8> checks{{
        {"Enable Visual Events", &f.visual_events_var},
        {"Auto Day/Night Brightness", &f.led_auto_brightness_var},
        {"Fast Blue on Accepted Share", &f.share_blink_var},
        {"Fast Red on Rejected Share", &f.reject_flash_var},
        {"Audio on Accepted Share", &f.share_sound_var},
        {"Green Block Celebration", &f.block_celebration_var},
        {"Use Miner Audio", &f.miner_speaker_var},
        {"Play PC Sound", &f.local_sound_var},
    }};
    // Equals the value the loop above leaves: seven options from row 3 fill rows 3 to 9. An eighth
    // option would land in row 10 together with the first check box unless this number moves too.
    row = 10;
    for (const CheckRow& check : checks) add_check(visual, check, row++);

    // The row is 18 by now, after eight check boxes in rows 10 to 17.
    add_button_pair(visual, row, {10, 12}, "visual_events_buttons",
                    {"Apply LED", true, "apply_led_button", [this] { actions_.apply_led(); }},
                    {"Test Miner Audio", false, "test_miner_audio_button", [this] { actions_.test_miner_sound(); }});
    return visual;
}

void VisualEventsCard::build_led_spectrum_row(Card* parent, int row) {
    desktop::FormVars& f = *form_vars_;
    QLabel* label = make_label(parent, "Spectrum", ui_font(style_, CARD_TEXT_FONT, true), ROLE_CAPTION);
    grid(parent->grid(), label, {.row = row, .column = 0, .sticky = "w", .padx = 12, .pady = 5}, style_.scale);
    QFrame* picker = make_frame(parent, ROLE_TRANSPARENT);
    picker->setObjectName("led_picker");
    QGridLayout* layout = make_grid(picker);
    // Only the slider's column stretches; caption and swatch keep their own widths at its right.
    grid_column(layout, 0, 1);
    grid(parent->grid(), picker, {.row = row, .column = 1, .sticky = "ew", .padx = 12, .pady = 5}, style_.scale);

    auto* slider =
        new Slider(picker, f.led_hue_var, {desktop::LED_HUE_FROM, desktop::LED_HUE_TO, desktop::LED_HUE_STEPS}, style_,
                   [this](double value) { led_hue_changed(value); });
    slider->setObjectName("led_hue_slider");
    name_by_caption(label, slider);
    grid(layout, slider, {.row = 0, .column = 0, .sticky = "ew", .padx = {0, 8}}, style_.scale);
    QLabel* caption = make_bound_label(picker, f.led_hue_label_var, ui_font(style_, CARD_TEXT_FONT), ROLE_CAPTION);
    caption->setObjectName("led_hue_caption");
    // A fixed width keeps the slider from changing length while it is dragged, as the text goes
    // from, say, "9 hue" to "120 hue".
    caption->setFixedWidth(style_.px(HUE_CAPTION_WIDTH));
    describe_by(slider, f.led_hue_label_var);
    grid(layout, caption, {.row = 0, .column = 1, .padx = {0, 8}}, style_.scale);
    // A fixed square: whatever colour it holds, the row keeps its size.
    auto* swatch =
        new ColorSwatch(picker, style_, qt_color(resolve_led_hex(f.led_color_var.get(), f.led_custom_hex_var.get())));
    swatch->setObjectName("led_preview");
    grid(layout, swatch, {.row = 0, .column = 2}, style_.scale);
    // Each build replaces the pointer, so update_led_preview paints the swatch of the newest
    // widget tree.
    state_.led_preview = swatch;
}

// No guard against re-entry is needed: writing led_hue_var from code never calls the
// slider's command, and "Custom" is written only while another colour is chosen, so the
// colour menu's handler that follows only refreshes the swatch.
void VisualEventsCard::led_hue_changed(double value) {
    desktop::FormVars& f = *form_vars_;
    const int hue = desktop::slider_hue(value);
    // Writes the variable back only if its rounded value differs from the whole hue: with hue 120,
    // a stored 120.4 stays as it is, while 118 becomes 120.
    if (std::nearbyint(f.led_hue_var.get()) != hue) f.led_hue_var.set(static_cast<double>(hue));
    f.led_hue_label_var.set(std::to_string(hue) + " hue");
    // The custom colour is written before the menu choice, so that whatever reacts to "Custom"
    // already resolves it to the new hex and not to the previous one.
    f.led_custom_hex_var.set(led_hex_from_hue(hue));
    if (f.led_color_var.get() != CUSTOM_LED_COLOR) f.led_color_var.set(std::string(CUSTOM_LED_COLOR));
    update_led_preview();
}

void VisualEventsCard::led_color_selection_changed() {
    desktop::FormVars& form = *form_vars_;
    const std::string color = form.led_color_var.get();
    // A named colour moves the slider to its own hue. "Custom" leaves the slider alone: it stands
    // for no fixed colour, and the custom hex is not handed to this lookup.
    if (color != "Custom") form.led_hue_var.set(static_cast<double>(hue_from_led_hex(resolve_led_hex(color))));
    update_led_preview();
}

void VisualEventsCard::update_led_preview() {
    // Before the first build there is no swatch; the hue caption is then left untouched as well.
    if (!state_.led_preview) return;
    desktop::FormVars& form = *form_vars_;
    form.led_hue_label_var.set(std::to_string(round_half_even(form.led_hue_var.get())) + " hue");
    // The state holds the preview under a more general type, hence the cast; if it is no
    // ColorSwatch, only the caption changes.
    if (auto* swatch = qobject_cast<ColorSwatch*>(state_.led_preview.data()))
        swatch->set_color(
            QColor(QString::fromStdString(resolve_led_hex(form.led_color_var.get(), form.led_custom_hex_var.get()))));
}

}  // namespace quillmont::gui
