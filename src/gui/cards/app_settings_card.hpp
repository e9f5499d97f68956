#pragma once
// The "App Settings" card of the Settings tab: theme, size and log retention, Scan API and
// Save Config. Lives as long as the window; builds its widgets anew on every build of the
// window's tree. UI thread only.
#include "desktop/settings_form/form_vars.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class AppSettingsCard final {
public:
    explicit AppSettingsCard(const WindowContext& context);

    // The card, unplaced.
    Card* build(QWidget* parent);

private:
    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowActions& actions_;
};

}  // namespace quillmont::gui
