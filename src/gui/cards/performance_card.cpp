/*
 * Builds the card on which the user picks clock, autotune, voltage and power options and starts
 * the actions that use them. Its rows are bound to the window's form variables, so the card keeps
 * no values of its own, and its buttons call the window's actions without passing any. While
 * building, it stores its checkboxes and three of its four buttons in the shared CardWidgets,
 * where code outside the card can reach them. Each build replaces those pointers with the new
 * widgets.
 */
#include "gui/cards/performance_card.hpp"

#include <tuple>

#include <QGridLayout>
#include <QLabel>

#include "desktop/shell/window_constants.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/card_rows.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/card_buttons.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

// In unscaled units; build passes it through the style's px.
constexpr int STATUS_WRAP = 300;

}  // namespace

PerformanceCard::PerformanceCard(const WindowContext& context)
    : style_(context.style), form_vars_(&context.vars), card_widgets_(context.widgets), actions_(context.actions) {}

// Row numbers are fixed, so a row put in between means renumbering those below it.
Card* PerformanceCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    CardWidgets& w = card_widgets_;
    Card* performance = new Card(parent, "Performance", style_);
    performance->setObjectName("performance_card");
    performance->add_option("Base Frequency", f.frequency_base_var, FREQUENCY_BASE_CHOICES, 1);
    performance->add_option("Stock Base", f.stock_frequency_base_var, FREQUENCY_BASE_CHOICES, 2);
    auto* status = new WrapLabel(performance, "", ui_font(style_, 12), ROLE_CAPTION, style_.px(STATUS_WRAP));
    status->setObjectName("frequency_status");
    // The label is made empty and shows whatever the variable holds.
    bind_text(status, f.frequency_status_var);
    // At the west edge, under the row labels: a wrap label stretched wider than its wrap
    // length would sit in the middle of the card.
    grid(performance->grid(), status,
         {.row = 3, .column = 0, .sticky = "w", .padx = 12, .pady = {0, 6}, .columnspan = 2}, style_.scale);
    performance->add_option("Autotune Sweep", f.autotune_frequency_candidates_var, AUTOTUNE_SWEEP_CHOICES, 4);
    performance->add_option("Autotune Temps", f.autotune_temperature_targets_var, TEMPERATURE_TARGET_CHOICES, 5);
    performance->add_option("Settle Minutes", f.autotune_settle_var, MINUTE_CHOICES, 6);
    performance->add_option("Sample Minutes", f.autotune_sample_var, MINUTE_CHOICES, 7);
    performance->add_option("Stable Minutes", f.autotune_stable_var, MINUTE_CHOICES, 8);
    w.experimental_checkbox =
        add_check(performance, {"Experimental Frequency Override", &f.experimental_frequency_var}, 9, {8, 4});
    w.per_chip_checkbox = add_check(performance, {"Per-Chip Clock Balancer", &f.per_chip_balancer_var}, 10);
    w.hashrate_priority_checkbox = add_check(performance, {"Hashrate Priority", &f.hashrate_priority_var}, 11);
    w.voltage_checkbox = add_check(performance, {"Direct Board Voltage", &f.core_voltage_enabled_var}, 12);
    performance->add_option("Board Rail", f.core_voltage_var, CORE_VOLTAGE_CHOICES, 13);
    w.power_guard_checkbox = add_check(performance, {"Adaptive PSU Guard", &f.adaptive_power_guard_var}, 14);
    performance->add_option("Miner Budget (140 W max)", f.psu_power_budget_var, desktop::PSU_POWER_CHOICES, 15);
    performance->add_option("Chip Step", f.per_chip_step_var, PER_CHIP_STEP_CHOICES, 16);
    performance->add_option("Chip Max Clock", f.per_chip_max_frequency_var, PER_CHIP_MAX_FREQUENCY_CHOICES, 17);
    w.autotune_profile_checkbox =
        add_check(performance, {"Use Best Autotune Profile", &f.use_autotune_profile_var}, 18);
    w.apply_best_checkbox = add_check(performance, {"Apply Best When Done", &f.autotune_apply_best_var}, 19);

    // Only the first button of the pair is kept in the shared widgets; "Restore Stock" is reached
    // through its own press alone.
    w.apply_clock_button =
        add_button_pair(performance, 20, {8, 6}, "clock_buttons",
                        {"Save + Apply Clock", true, "apply_clock_button", [this] { actions_.apply_frequency(); }},
                        {"Restore Stock", false, "restore_stock_button",
                         [this] { actions_.restore_stock_frequency(); }})
            .first;
    // The pair comes back in the order the buttons are given, so swapping the two specs would also
    // swap the stored start and stop pointers.
    std::tie(w.start_autotune_button, w.stop_autotune_button) =
        add_button_pair(performance, 21, {0, 12}, "tune_buttons",
                        {"Start Autotune", true, "start_autotune_button", [this] { actions_.start_autotune(); }},
                        {"Stop Autotune", false, "stop_autotune_button", [this] { actions_.stop_autotune(); }});
    return performance;
}

}  // namespace quillmont::gui
