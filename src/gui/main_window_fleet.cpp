// The fleet pages: the Fleet Miners card, the Fleet Status tab and its summaries.
#include "gui/main_window.hpp"

#include <QFrame>

#include "gui/card.hpp"
#include "gui/widgets.hpp"

namespace quillmont::gui {

Card* VuzizoControllerApp::build_fleet_card(QWidget* parent) { return card(parent, "Fleet Miners"); }

QFrame* VuzizoControllerApp::build_fleet_status_tab(QWidget* parent) {
    QFrame* page = make_frame(parent, ROLE_MAIN);
    page->setObjectName("fleet_status");
    return page;
}

void VuzizoControllerApp::apply_fleet_summary(const Json& payload) { state_.latest_fleet_summary = payload; }

}  // namespace quillmont::gui
