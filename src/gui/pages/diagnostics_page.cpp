/*
 * Builds a page that consists of one scrolling panel with the DETAIL_TILES tiles. The constructor
 * does all the work in one pass and keeps no pointer to the panel, so later changes reach the
 * tiles through the dashboard variables handed to it.
 */
#include "gui/pages/diagnostics_page.hpp"

#include <optional>

#include <QGridLayout>

#include "desktop/dashboard/dashboard_vars.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/shell/appearance.hpp"
#include "gui/dashboard/dashboard.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

DiagnosticsPage::DiagnosticsPage(QWidget* parent, const Style& style, desktop::DashboardVars& vars) : QFrame(parent) {
    // Draws nothing of its own: the tile panel fills it edge to edge.
    set_role(*this, ROLE_TRANSPARENT);
    setObjectName("diagnostics_page");
    QGridLayout* layout = make_grid(this);
    // The only cell takes all spare width and height, so the panel grows with the page.
    grid_column(layout, 0, 1);
    grid_row(layout, 0, 1);
    ScrollableFrame* details = build_dashboard(this, desktop::DETAIL_TILES, style.size().detail_dashboard_columns,
                                               std::nullopt, false, vars, style);
    details->setObjectName("detail_dashboard");
    details->setAccessibleName(QStringLiteral("Diagnostics"));
    grid(layout, details, {.row = 0, .column = 0, .sticky = "nsew"}, style.scale);
}

}  // namespace quillmont::gui
