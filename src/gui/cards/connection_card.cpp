/*
 * Builds the card where a miner's address and port are entered and the connection state is shown.
 * The entries are tied to shared form variables, the buttons call the window's actions without
 * passing those values, and the status line follows a variable that this code never sets.
 */
#include "gui/cards/connection_card.hpp"

#include <QGridLayout>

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

// As the other cards' status lines.
constexpr int STATUS_WRAP = 300;

}  // namespace

ConnectionCard::ConnectionCard(const WindowContext& context)
    : style_(context.style), form_vars_(&context.vars), actions_(context.actions) {}

Card* ConnectionCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* connection = new Card(parent, "Connection", style_);
    connection->setObjectName("connection_card");
    connection->add_entry("Miner IP", f.ip_var, 1)->setObjectName("miner_ip_entry");
    connection->add_entry("Port", f.port_var, 2)->setObjectName("port_entry");
    // Both handlers reach the actions through this object, so it must outlive the buttons.
    add_button_pair(connection, 3, {8, 12}, "connection_buttons",
                    {"Connect", true, "connect_button", [this] { actions_.connect_miner(); }},
                    {"Disconnect", false, "disconnect_button", [this] { actions_.disconnect_miner(); }});
    // Wraps: while a typed address waits for Connect the line names two addresses.
    auto* status = new WrapLabel(connection, "", ui_font(style_, CARD_TEXT_FONT), ROLE_CAPTION, style_.px(STATUS_WRAP));
    status->setObjectName("connection_status");
    // The label is created empty and takes its text from the variable through this binding, so a
    // change of state needs no call to the card.
    bind_text(status, f.connection_line_var);
    grid(connection->grid(), status,
         {.row = 4, .column = 0, .sticky = "w", .padx = 12, .pady = {0, 12}, .columnspan = 2}, style_.scale);
    return connection;
}

}  // namespace quillmont::gui
