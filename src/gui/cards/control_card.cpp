/*
 * Builds the controller's settings card and keeps the two sides of its target temperature, a
 * slider and a text entry, in step. Each side has a handler that writes the other side's variable,
 * and a shared flag stops such a write from bouncing back. The caption is always derived from the
 * entry's text, whichever side changed. The other rows are tied straight to form variables, and
 * the buttons go to the window's actions.
 */
#include "gui/cards/control_card.hpp"

#include <array>

#include <QGridLayout>
#include <QLabel>

#include "common/scoped_flag.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "desktop/settings_form/form_captions.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/card_rows.hpp"
#include "gui/settings_form/slider_controls.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/card_buttons.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

ControlCard::ControlCard(const WindowContext& context)
    : style_(context.style),
      form_vars_(&context.vars),
      card_widgets_(context.widgets),
      actions_(context.actions),
      view_(context.view) {}

Card* ControlCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* control = new Card(parent, "Control", style_);
    control->setObjectName("control_card");
    target_temperature_control(control, 1);
    // Grid row 2 stays empty; the option rows start at 3.
    const std::array<OptionRow, 3> fields{{
        {"Deadband", &f.deadband_var, DEADBAND_CHOICES},
        {"Polling Interval", &f.polling_var, POLLING_CHOICES},
        {"Fan Step", &f.fan_step_var, FAN_STEP_CHOICES},
    }};
    int row = 3;
    for (const OptionRow& field : fields) control->add_option(field.label, *field.var, field.choices, row++);
    // Each fan slider takes two grid rows, its caption included, hence the steps of 2. The options
    // end at row 5, so the sliders start at 6 and 8, Benchmark Minutes is at 10, the checks fill
    // 11 to 15 and the buttons 16 and 17.
    fan_slider(control, f.minimum_fan_label_var, f.minimum_fan_var, row);
    row += 2;
    fan_slider(control, f.maximum_fan_label_var, f.maximum_fan_var, row);
    row += 2;
    control->add_option("Benchmark Minutes", f.benchmark_window_var, MINUTE_CHOICES, row++);
    const std::array<CheckRow, 5> checks{{
        {"Enable Adaptive Learning", &f.adaptive_var},
        {"Enable Hashrate Benchmark", &f.benchmark_var},
        {"Live Hashrate Tuning", &f.live_hashrate_tuning_var},
        {"Use Best Benchmark Temp", &f.use_benchmark_target_var},
        {"Dry Run Mode", &f.dry_run_var},
    }};
    for (const CheckRow& check : checks) add_check(control, check, row++);

    add_wide_button(control, row++, {8, 8},
                    {"Save Config", true, "save_config_button", [this] { actions_.manual_save_settings(); }});
    // Stored again on every build, so the shared pointer names the button of the newest widget
    // tree.
    card_widgets_.restore_auto_button =
        add_wide_button(control, row, {0, 12},
                        {"Restore Auto Fan", false, "restore_auto_button", [this] { actions_.restore_auto(); }});
    return control;
}

void ControlCard::target_temperature_control(Card* parent, int row) {
    desktop::FormVars& form = *form_vars_;
    build_target_temperature_control(*parent, row, {form.target_var, form.target_slider_var, form.target_label_var},
                                     [this](double value) { target_temperature_slider_changed(value); });
}

void ControlCard::fan_slider(Card* parent, desktop::TextVar& label_var, desktop::DoubleVar& var, int row) {
    build_fan_slider(*parent, label_var, var, row, [this] { view_.update_fan_slider_labels(); });
}

void ControlCard::target_temperature_slider_changed(double value) {
    // Ends the call when the slider's variable is being written by either handler, not moved by
    // the user.
    if (syncing_target_temperature_) return;
    {
        const ScopedFlag sync(syncing_target_temperature_);
        const auto whole = static_cast<double>(round_slider(value));
        form_vars_->target_slider_var.set(whole);
        form_vars_->target_var.set(format_temperature_entry(whole));
    }
    update_target_temperature_label();
}

// The caption is refreshed before the flag is tested, so it also follows text that the slider's
// handler writes.
void ControlCard::target_temperature_entry_changed() {
    update_target_temperature_label();
    if (syncing_target_temperature_) return;
    const std::optional<double> position = desktop::target_slider_position(form_vars_->target_var.get());
    // Text that gives no position, as may happen halfway through typing, leaves the slider where
    // it was.
    if (!position) return;
    // Without the flag, a slider command set off by this write would round the value and replace
    // the text being typed, turning an entry such as 65.5 into a whole degree.
    const ScopedFlag sync(syncing_target_temperature_);
    form_vars_->target_slider_var.set(*position);
}

void ControlCard::update_target_temperature_label() {
    form_vars_->target_label_var.set(desktop::target_temperature_caption(form_vars_->target_var.get()));
}

}  // namespace quillmont::gui
