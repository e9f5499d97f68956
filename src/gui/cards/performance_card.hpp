#pragma once
// The "Performance" card of the Performance tab: base frequency, autotune, chip balancer,
// board voltage and PSU guard, with the clock and autotune buttons. Lives as long as the
// window; builds its widgets anew on every build of the window's tree. UI thread only.
#include "desktop/settings_form/form_vars.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class PerformanceCard final {
public:
    explicit PerformanceCard(const WindowContext& context);

    // The card, unplaced.
    Card* build(QWidget* parent);

private:
    const Style& style_;
    desktop::FormVars* form_vars_;
    CardWidgets& card_widgets_;
    WindowActions& actions_;
};

}  // namespace quillmont::gui
