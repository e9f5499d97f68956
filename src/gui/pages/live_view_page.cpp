/*
 * Lays out one page as three rows: a dashboard of tiles, a scrollable stack of graphs and a log
 * console. The constructor does all the building, taking sizes and colours from the style and the
 * graphs from a constant table. The dashboard is given the caller's variables, the graphs share
 * one clock and scheduler, and the console takes over the clear callback. The widgets are created
 * with the page or a frame inside it as parent, so Qt destroys them with the page.
 */
#include "gui/pages/live_view_page.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <QGridLayout>

#include "desktop/dashboard/dashboard_vars.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/shell/appearance.hpp"
#include "gui/dashboard/dashboard.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int GRAPH_SCALE_WINDOW = 180;

struct GraphSpec {
    std::string_view title;
    // A pointer to a palette member, not a colour: the table stays constexpr and the colour is
    // looked up in the style's palette when the page is built.
    std::string_view desktop::Palette::*color;
    std::string_view unit;
    double min_padding;
    int value_digits;
};

// The order matters: an entry's index is both its row on the page and the way the constructor
// picks the member that keeps its graph.
constexpr std::array<GraphSpec, 3> GRAPHS{{
    {"Chip Average Temperature", &desktop::Palette::temp, "C", 1.0, 1},
    {"Fan Speed", &desktop::Palette::fan, "%", 2.0, 1},
    {"Live Hashrate", &desktop::Palette::hash, "TH/s", 0.005, 3},
}};

}  // namespace

LiveViewPage::LiveViewPage(QWidget* parent, const Style& style, desktop::DashboardVars& vars,
                           std::shared_ptr<const Clock> clock, std::shared_ptr<desktop::Scheduler> scheduler,
                           std::function<void()> clear_log)
    : QFrame(parent) {
    const desktop::SizeProfile& size = style.size();
    const desktop::Palette& c = style.colors();
    const double scale = style.scale;
    set_role(*this, ROLE_MAIN);
    setObjectName("overview");
    QGridLayout* overview_grid = make_grid(this);
    grid_column(overview_grid, 0, 1);
    // Row 1, the graphs, takes the spare height.
    grid_row(overview_grid, 1, 1);
    ScrollableFrame* overview_dashboard =
        build_dashboard(this, desktop::OVERVIEW_TILES, size.overview_dashboard_columns, size.overview_dashboard_height,
                        true, vars, style);
    overview_dashboard->setObjectName("overview_dashboard");
    overview_dashboard->setAccessibleName(QStringLiteral("Overview"));
    grid(overview_grid, overview_dashboard, {.row = 0, .column = 0, .sticky = "ew", .pady = {8, 8}}, scale);

    auto* graph_frame = new ScrollableFrame(this, style);
    graph_frame->setObjectName("graph_frame");
    graph_frame->setAccessibleName(QStringLiteral("Graphs"));
    grid_column(graph_frame->grid(), 0, 1);
    grid(overview_grid, graph_frame, {.row = 1, .column = 0, .sticky = "nsew", .pady = 8}, scale);
    std::array<MetricGraph*, GRAPHS.size()> graphs{};
    for (std::size_t index = 0; index < GRAPHS.size(); ++index) {
        const GraphSpec& spec = GRAPHS[index];
        // The clock and scheduler are passed without a move, because each pass of the loop needs
        // them again.
        graphs[index] = new MetricGraph(graph_frame->content(), spec.title, c.*spec.color, spec.unit,
                                        {.min_padding = spec.min_padding,
                                         .scale_window = GRAPH_SCALE_WINDOW,
                                         .value_digits = spec.value_digits,
                                         .canvas_height = size.graph_height},
                                        style, clock, scheduler);
    }
    // These indices must follow the order of GRAPHS.
    temp_graph_ = graphs[0];
    fan_graph_ = graphs[1];
    hash_graph_ = graphs[2];
    temp_graph_->setObjectName("temp_graph");
    fan_graph_->setObjectName("fan_graph");
    hash_graph_->setObjectName("hash_graph");
    for (std::size_t index = 0; index < graphs.size(); ++index)
        grid(graph_frame->grid(), graphs[index],
             {.row = static_cast<int>(index), .column = 0, .sticky = "ew", .padx = 8, .pady = 8}, scale);
    // Must come after the graphs are placed: they fill rows 0 to 2, so rowCount() is 3 and the
    // stretch lands on an empty row below them, keeping them at the top.
    graph_frame->grid()->setRowStretch(graph_frame->grid()->rowCount(), 1);

    console_ = new LogConsole(this, style, std::move(clear_log));
    console_->setObjectName("log_console");
    grid(overview_grid, console_, {.row = 2, .column = 0, .sticky = "nsew", .pady = {8, 0}}, scale);
}

TextBox* LiveViewPage::log_box() const { return console_->box(); }

}  // namespace quillmont::gui
