// The rebuild after a theme or size change.
#include <array>
#include <utility>

#include "common/scoped_flag.hpp"
#include "desktop/shell/window_constants.hpp"
#include "gui/cards/pools_card.hpp"
#include "gui/pages/fleet_status_page.hpp"
#include "gui/shell/main_window.hpp"

namespace quillmont::gui {

namespace {

constexpr int APPEARANCE_APPLY_DELAY_MS = 150;

// The graphs whose values the rebuild carries over, by the key of the capture.
using GraphMember = QPointer<MetricGraph> WindowGraphs::*;
constexpr std::array<std::pair<std::string_view, GraphMember>, 3> REBUILT_GRAPHS{{
    {"temp", &WindowGraphs::temp},
    {"fan", &WindowGraphs::fan},
    {"hash", &WindowGraphs::hash},
}};

}  // namespace

void VuzizoControllerApp::schedule_appearance_apply() {
    if (state_.appearance_after_id) scheduler_->cancel(*state_.appearance_after_id);
    // The scheduler may outlive the window (tests share it).
    state_.appearance_after_id = scheduler_->after(APPEARANCE_APPLY_DELAY_MS, [window = QPointer(this)] {
        if (window) window->apply_appearance_change();
    });
}

void VuzizoControllerApp::follow_saved_appearance(const AppSettings& record) {
    if (saving_for_rebuild_ || state_.appearance_after_id) return;
    if (record.ui_theme == applied_theme_ && record.ui_size == applied_ui_size_) return;
    schedule_appearance_apply();
}

void VuzizoControllerApp::apply_appearance_change() {
    state_.appearance_after_id.reset();
    // The save below is the one the pending autosave would have made.
    saver_.cancel_pending_save();

    const std::string current_tab =
        desktop::restore_tab_name(control_tabs_ ? control_tabs_->get() : std::string(), desktop::CONTROL_TAB_NAMES,
                                  desktop::CONTROL_TAB_ALIASES, desktop::DEFAULT_CONTROL_TAB);
    const std::string current_main_tab =
        desktop::restore_tab_name(main_tabs_ ? main_tabs_->get() : std::string(), desktop::MAIN_TAB_NAMES,
                                  desktop::MAIN_TAB_ALIASES, desktop::DEFAULT_MAIN_TAB);
    // The box's whole text, each line with its own line end, so the lines that follow
    // start on lines of their own.
    TextBox* const old_box = log_->log_box();
    const std::string log_text = old_box ? old_box->text() : std::string();
    std::map<std::string, std::vector<double>> graph_values;
    for (const auto& [key, graph_of] : REBUILT_GRAPHS)
        if (const MetricGraph* graph = graphs_.*graph_of) graph_values.emplace(key, graph->values());

    const std::string previous_theme = applied_theme_;
    const std::string previous_size = applied_ui_size_;
    std::shared_ptr<const AppSettings> settings;
    {
        const ScopedFlag own_save(saving_for_rebuild_);
        settings = saver_.save_settings(true);
    }
    if (!settings) return;
    if (settings->ui_theme == previous_theme && settings->ui_size == previous_size) return;

    colors_ = &desktop::resolve_theme(settings->ui_theme);
    size_profile_ = &desktop::resolve_ui_size_profile(settings->ui_size);
    applied_theme_ = settings->ui_theme;
    applied_ui_size_ = settings->ui_size;
    // Takes the new Style, and with it the profile's widget scale, for every builder.
    configure_window();
    // The title bar names the identified miner again, as the header does.
    if (!state_.current_controller_title.empty())
        setWindowTitle(QString::fromStdString(state_.current_controller_title));

    state_.led_preview = nullptr;
    state_.pool_info_box = nullptr;
    state_.fleet_tiles_frame = nullptr;
    state_.fleet_empty_label = nullptr;
    state_.fleet_tile_cards.clear();
    state_.fleet_tile_vars.clear();
    // Replaces the old tree, which goes at once with its bindings and graph timers; the
    // variables and their traces stay.
    build_ui();
    // Shown now rather than by the layout's next pass, so the forced redraws below draw
    // at once; nothing shows while the window itself is hidden.
    if (QWidget* tree = centralWidget()) tree->show();
    restore_rebuilt_ui(current_tab, current_main_tab, graph_values, log_text);
    get_logger().info(Category{CATEGORY_NORMAL}, "appearance applied: %s / %s", settings->ui_theme, settings->ui_size);
}

void VuzizoControllerApp::restore_rebuilt_ui(const std::string& current_tab, const std::string& current_main_tab,
                                             const std::map<std::string, std::vector<double>>& graph_values,
                                             const std::string& log_text) {
    // The names come normalised to tabs that exist; a view that lacks one keeps its own.
    try {
        if (control_tabs_) control_tabs_->set(current_tab);
    } catch (const std::invalid_argument&) {
    }
    try {
        if (main_tabs_) main_tabs_->set(current_main_tab);
    } catch (const std::invalid_argument&) {
    }
    for (const auto& [key, graph_of] : REBUILT_GRAPHS) {
        MetricGraph* graph = graphs_.*graph_of;
        if (!graph) continue;
        if (const auto found = graph_values.find(std::string(key)); found != graph_values.end()) {
            const std::vector<double>& values = found->second;
            const std::size_t keep = std::min(values.size(), desktop::GUI_GRAPH_MAX_POINTS);
            graph->restore_values(std::span<const double>(values).last(keep));
        }
        graph->_request_redraw(true);
    }
    if (TextBox* const box = log_->log_box(); box && !log_text.empty()) {
        // One colour for all: the categories of the old lines are not kept.
        box->append_text(log_text, CATEGORY_NORMAL);
        box->scroll_to_end();
    }
    state_.last_pool_details_text.clear();
    cards_.pools->apply_pool_snapshot(Json(state_.latest_pools));
    if (!state_.latest_fleet_summary.empty()) cards_.fleet_status->apply_fleet_summary(state_.latest_fleet_summary);
}

}  // namespace quillmont::gui
