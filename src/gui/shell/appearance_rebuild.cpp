#include "gui/shell/appearance_rebuild.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <QApplication>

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

void AppearanceRebuild::schedule() {
    WindowState& state = window_.state_;
    if (state.appearance_after_id) window_.scheduler_->cancel(*state.appearance_after_id);
    // The scheduler may outlive the window (tests share it).
    state.appearance_after_id =
        window_.scheduler_->after(APPEARANCE_APPLY_DELAY_MS, [window = QPointer<VuzizoControllerApp>(&window_)] {
            if (window) window->appearance_->apply();
        });
}

void AppearanceRebuild::follow_saved(const AppSettings& record) {
    if (saving_for_rebuild_ || window_.state_.appearance_after_id) return;
    if (record.ui_theme == window_.applied_theme_ && record.ui_size == window_.applied_ui_size_) return;
    schedule();
}

AppearanceRebuild::Held AppearanceRebuild::take_held() const {
    Held held;
    held.control_tab = desktop::restore_tab_name(window_.control_tabs_ ? window_.control_tabs_->get() : std::string(),
                                                 desktop::CONTROL_TAB_NAMES, desktop::CONTROL_TAB_ALIASES,
                                                 desktop::DEFAULT_CONTROL_TAB);
    held.main_tab =
        desktop::restore_tab_name(window_.main_tabs_ ? window_.main_tabs_->get() : std::string(),
                                  desktop::MAIN_TAB_NAMES, desktop::MAIN_TAB_ALIASES, desktop::DEFAULT_MAIN_TAB);
    // The box's whole text, each line with its own line end, so the lines that follow
    // start on lines of their own.
    if (TextBox* const old_box = window_.log_->log_box()) held.log_text = old_box->text();
    for (const auto& [key, graph_of] : REBUILT_GRAPHS)
        if (const MetricGraph* graph = window_.graphs_.*graph_of) held.graph_values.emplace(key, graph->values());
    held.focus = path_below(window_.centralWidget(), QApplication::focusWidget());
    return held;
}

void AppearanceRebuild::apply() {
    VuzizoControllerApp& w = window_;
    w.state_.appearance_after_id.reset();
    // The save below is the one the pending autosave would have made.
    w.saver_.cancel_pending_save();

    const Held held = take_held();
    const std::string previous_theme = w.applied_theme_;
    const std::string previous_size = w.applied_ui_size_;
    std::shared_ptr<const AppSettings> settings;
    {
        const ScopedFlag own_save(saving_for_rebuild_);
        settings = w.saver_.save_settings(true);
    }
    if (!settings) return;
    if (settings->ui_theme == previous_theme && settings->ui_size == previous_size) return;

    w.colors_ = &desktop::resolve_theme(settings->ui_theme);
    w.size_profile_ = &desktop::resolve_ui_size_profile(settings->ui_size);
    w.applied_theme_ = settings->ui_theme;
    w.applied_ui_size_ = settings->ui_size;
    // Takes the new Style, and with it the profile's widget scale, for every builder.
    w.configure_window();
    // The title bar names the identified miner again, as the header does.
    if (!w.state_.current_controller_title.empty())
        w.setWindowTitle(QString::fromStdString(w.state_.current_controller_title));

    w.state_.led_preview = nullptr;
    w.state_.pool_info_box = nullptr;
    w.state_.fleet_tiles_frame = nullptr;
    w.state_.fleet_empty_label = nullptr;
    w.state_.fleet_tile_cards.clear();
    w.state_.fleet_tile_vars.clear();
    // Replaces the old tree, which goes at once with its bindings and graph timers; the
    // variables and their traces stay.
    w.build_ui();
    // Shown now rather than by the layout's next pass, so the forced redraws below draw
    // at once; nothing shows while the window itself is hidden.
    if (QWidget* tree = w.centralWidget()) tree->show();
    restore(held);
    get_logger().info(Category{CATEGORY_NORMAL}, "appearance applied: %s / %s", settings->ui_theme, settings->ui_size);
}

void AppearanceRebuild::restore(const Held& held) {
    VuzizoControllerApp& w = window_;
    // The names come normalised to tabs that exist; a view that lacks one keeps its own.
    try {
        if (w.control_tabs_) w.control_tabs_->set(held.control_tab);
    } catch (const std::invalid_argument&) {
    }
    try {
        if (w.main_tabs_) w.main_tabs_->set(held.main_tab);
    } catch (const std::invalid_argument&) {
    }
    for (const auto& [key, graph_of] : REBUILT_GRAPHS) {
        MetricGraph* graph = w.graphs_.*graph_of;
        if (!graph) continue;
        if (const auto found = held.graph_values.find(std::string(key)); found != held.graph_values.end()) {
            const std::vector<double>& values = found->second;
            const std::size_t keep = std::min(values.size(), desktop::GUI_GRAPH_MAX_POINTS);
            graph->restore_values(std::span<const double>(values).last(keep));
        }
        graph->_request_redraw(true);
    }
    if (TextBox* const box = w.log_->log_box(); box && !held.log_text.empty()) {
        // One colour for all: the categories of the old lines are not kept.
        box->append_text(held.log_text, CATEGORY_NORMAL);
        box->scroll_to_end();
    }
    w.state_.last_pool_details_text.clear();
    w.cards_.pools->apply_pool_snapshot(Json(w.state_.latest_pools));
    if (!w.state_.latest_fleet_summary.empty())
        w.cards_.fleet_status->apply_fleet_summary(w.state_.latest_fleet_summary);
    // The focus goes back to the control built where the focused one was (its page shows
    // again, selected above); one that is gone leaves it on the selected sidebar tab, so
    // the next Tab goes on from there rather than from the window's first control.
    if (!held.focus.steps.empty() && !restore_focus(w.centralWidget(), held.focus) && w.control_tabs_)
        if (QPushButton* tab = w.control_tabs_->button(w.control_tabs_->get())) tab->setFocus(Qt::OtherFocusReason);
}

}  // namespace quillmont::gui
