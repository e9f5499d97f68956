#pragma once
// The "Safety" card of the Safety tab: the emergency limits, the warm-up guard and the
// watchdog. Lives as long as the window; builds its widgets anew on every build of the
// window's tree. UI thread only.
#include "desktop/settings_form/form_vars.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class SafetyCard final {
public:
    explicit SafetyCard(const WindowContext& context);

    // The card, unplaced.
    Card* build(QWidget* parent);

private:
    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowView& view_;
};

}  // namespace quillmont::gui
