/*
 * Fills one card with three option rows tied to the window's form variables, then two full-width
 * buttons that pass clicks to the window's actions. The class itself holds no setting values.
 */
#include "gui/cards/app_settings_card.hpp"

#include <QGridLayout>
#include <QLabel>

#include "desktop/shell/appearance.hpp"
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

// Copies nothing out of the context, so the style, variables and actions must outlive this object.
AppSettingsCard::AppSettingsCard(const WindowContext& context)
    : style_(context.style), form_vars_(&context.vars), actions_(context.actions) {}

Card* AppSettingsCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* settings = new Card(parent, "App Settings", style_);
    settings->setObjectName("app_settings_card");
    settings->add_option("UI Theme", f.theme_var, desktop::THEME_NAMES, 1);
    settings->add_option("UI Size", f.ui_size_var, UI_SIZE_CHOICES, 2);
    settings->add_option("Log Retention", f.log_retention_var, LOG_RETENTION_CHOICES, 3);
    // The click handlers capture this object, not the card widget, so it must still exist whenever
    // a button can be clicked.
    add_wide_button(settings, 4, {10, 8}, {"Scan API", true, "scan_api_button", [this] { actions_.scan_api(); }});
    add_wide_button(settings, 5, {0, 12},
                    {"Save Config", false, "settings_save_config_button", [this] { actions_.manual_save_settings(); }});
    return settings;
}

}  // namespace quillmont::gui
