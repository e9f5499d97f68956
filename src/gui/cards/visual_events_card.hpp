#pragma once
// The "Visual Events" card of the Alerts tab: the LED colour with its hue picker and preview,
// effects, brightness and sounds, Apply LED and Test Miner Audio. Lives as long as the window;
// builds its widgets anew on every build of the window's tree. UI thread only.
#include "desktop/settings_form/form_vars.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class VisualEventsCard final {
public:
    explicit VisualEventsCard(const WindowContext& context);

    // The card, unplaced.
    Card* build(QWidget* parent);

    // The hue slider's command, run after a move by the user has written led_hue_var:
    // makes the slider's hue the custom colour and chooses "Custom".
    void led_hue_changed(double value);
    // Run on every write of the colour choice, the custom colour and the hue.
    void led_color_selection_changed();
    void update_led_preview();

private:
    // The colour picker row in grid row `row` of `parent`: hue slider, caption and swatch;
    // the swatch becomes the state's led_preview.
    void build_led_spectrum_row(Card* parent, int row);

    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowState& state_;
    WindowActions& actions_;
};

}  // namespace quillmont::gui
