#pragma once
// The Diagnostics page: every dashboard tile in the profile's columns, in a panel that
// scrolls when the page is shorter than the tiles. UI thread.

#include <QFrame>

class QWidget;

namespace quillmont::desktop {
class DashboardVars;
}

namespace quillmont::gui {

struct Style;

class DiagnosticsPage final : public QFrame {
public:
    // Object names: "diagnostics_page", and "detail_dashboard" for the tile panel.
    DiagnosticsPage(QWidget* parent, const Style& style, desktop::DashboardVars& vars);
};

}  // namespace quillmont::gui
