#pragma once
// The "Connection" card of the Control tab: the miner's address and port, Connect and
// Disconnect, and the connection state. Lives as long as the window; builds its widgets anew
// on every build of the window's tree. UI thread only.
#include "desktop/settings_form/form_vars.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class ConnectionCard final {
public:
    explicit ConnectionCard(const WindowContext& context);

    // The card, unplaced.
    Card* build(QWidget* parent);

private:
    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowActions& actions_;
};

}  // namespace quillmont::gui
