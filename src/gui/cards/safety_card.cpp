/*
 * Lays out the emergency limits, warm-up guard and watchdog settings as one column of rows, each
 * bound to a form variable, so the card itself holds no values. One running row counter places
 * text entries and menus first, then two fan sliders, then the check boxes, so the order of the
 * code is the order on screen.
 */
#include "gui/cards/safety_card.hpp"

#include <array>
#include <optional>

#include <QGridLayout>
#include <QLabel>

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

namespace {

// A Safety row: an option menu when it has choices, else a text entry.
struct FormField {
    std::string_view label;
    desktop::TextVar* var;
    // Left empty for free text; of the seven rows only "Warmup Minutes" fills it and so becomes a
    // menu.
    std::optional<Choices> choices;
};

}  // namespace

SafetyCard::SafetyCard(const WindowContext& context)
    : style_(context.style), form_vars_(&context.vars), view_(context.view) {}

Card* SafetyCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* safety = new Card(parent, "Safety", style_);
    safety->setObjectName("safety_card");
    const std::array<FormField, 7> fields{{
        {"Emergency Temp", &f.emergency_temp_var, std::nullopt},
        {"Critical Warning", &f.critical_temp_var, std::nullopt},
        {"Warmup Minutes", &f.startup_guard_minutes_var, Choices(MINUTE_CHOICES)},
        {"Hashrate Ready TH/s", &f.hashrate_ready_var, std::nullopt},
        {"Max DH Error %", &f.max_error_var, std::nullopt},
        {"Watchdog Missed Polls", &f.watchdog_missed_polls_var, std::nullopt},
        {"Watchdog Command Fails", &f.watchdog_command_failures_var, std::nullopt},
    }};
    int row = 1;
    for (const FormField& field : fields) {
        if (field.choices)
            safety->add_option(field.label, *field.var, *field.choices, row);
        else
            safety->add_entry(field.label, *field.var, row);
        ++row;
    }
    // Run by both sliders; it captures the card, which outlives the widgets of any one build.
    const auto captions = [this] { view_.update_fan_slider_labels(); };
    build_fan_slider(*safety, f.emergency_fan_label_var, f.emergency_fan_var, row, captions);
    // Each slider is given two grid rows: the fields end at row 7, so the sliders start at rows 8
    // and 10 and the check boxes at row 12. Stepping by one would make them overlap.
    row += 2;
    build_fan_slider(*safety, f.startup_fan_label_var, f.startup_fan_var, row, captions);
    row += 2;
    const std::array<CheckRow, 3> checks{{
        {"Startup/Reboot Fan Guard", &f.startup_guard_var},
        {"Safety Watchdog", &f.safety_watchdog_var},
        {"Restore Auto on Command Failure", &f.watchdog_restore_auto_var},
    }};
    for (const CheckRow& check : checks) add_check(safety, check, row++);
    // The last row keeps the card's bottom margin.
    safety->grid()->setRowMinimumHeight(row, style_.px(8));
    return safety;
}

}  // namespace quillmont::gui
