#pragma once
// The "Control" card of the Control tab: the target temperature with its slider, the fan
// limits and the controller's switches, with Save Config and Restore Auto Fan. Lives as long
// as the window; builds its widgets anew on every build of the window's tree. UI thread only.
#include "desktop/settings_form/form_vars.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class ControlCard final {
public:
    explicit ControlCard(const WindowContext& context);

    // The card, unplaced.
    Card* build(QWidget* parent);

    // The target-temperature block in one grid row of `parent`, and a fan slider with its
    // caption in rows `row` and `row` + 1.
    void target_temperature_control(Card* parent, int row);
    void fan_slider(Card* parent, desktop::TextVar& label_var, desktop::DoubleVar& var, int row);
    // The target slider's command: snaps it to a whole degree and writes the entry.
    void target_temperature_slider_changed(double value);
    // Runs on every write of the target entry's variable: moves the slider to a valid number.
    void target_temperature_entry_changed();
    void update_target_temperature_label();

private:
    const Style& style_;
    desktop::FormVars* form_vars_;
    CardWidgets& card_widgets_;
    WindowActions& actions_;
    WindowView& view_;
    // True only while one side of the target control writes the other.
    bool syncing_target_temperature_ = false;
};

}  // namespace quillmont::gui
