#pragma once
// What the main window keeps besides its variables: the plain state its later steps read
// and replace (the running service, pending timers, the log's arrival times, the pool and
// fleet pages' data), and the widgets the card builders hand back for later use. Widget
// references are guarded pointers: they read as null once their widget is gone, and the
// appearance rebuild clears them before it builds anew. UI thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "common/json.hpp"
#include "desktop/fleet/fleet_labels.hpp"
#include "desktop/settings_form/service_target.hpp"
#include "desktop/shell/log_line.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/widgets/var.hpp"
#include "foundation/settings.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/text_box.hpp"

namespace quillmont {
class ControlService;
}

namespace quillmont::gui {

// In the order the window's constructor sets them, with their initial values.
struct WindowState {
    std::shared_ptr<ControlService> service;
    // The address a running single-miner service was started with and keeps until the next
    // Connect; none with no service or with the fleet.
    std::optional<desktop::MinerAddress> service_address;
    // What the dashboard's figures are of: the target of the last service started, none before.
    std::optional<desktop::DashboardTarget> dashboard_target;
    std::optional<desktop::TimerId> save_after_id;
    std::optional<desktop::TimerId> appearance_after_id;
    desktop::LogLineTimes log_line_times;  // one per console record, oldest first
    double last_log_trim_at = 0.0;
    std::string last_pool_details_text;
    std::string current_controller_title;
    QPointer<QWidget> led_preview;
    QPointer<TextBox> pool_info_box;
    QPointer<TextBox> firmware_report_box;
    std::vector<Json> latest_pools;
    std::vector<FleetMinerConfig> fleet_profiles;
    desktop::FleetChoiceMap fleet_choice_map;  // menu label to fleet miner id
    // The owner has picked the Primary View since the start (the menu, or Fleet Status's
    // choice), not merely had it follow an entry the editor saved.
    bool fleet_primary_chosen = false;
    QPointer<OptionMenu> fleet_select_menu;
    QPointer<OptionMenu> fleet_primary_menu;
    QPointer<QFrame> fleet_tiles_frame;
    std::map<std::string, QPointer<QFrame>> fleet_tile_cards;
    std::map<std::string, std::map<std::string, std::shared_ptr<desktop::TextVar>>> fleet_tile_vars;
    QPointer<QLabel> fleet_empty_label;
    Json latest_fleet_summary = Json::object();
    std::string selected_fleet_status_id;
};

// The widgets of the settings cards that other parts of the window use.
struct CardWidgets {
    QPointer<Button> restore_auto_button;
    QPointer<CheckBox> experimental_checkbox;
    QPointer<CheckBox> per_chip_checkbox;
    QPointer<CheckBox> hashrate_priority_checkbox;
    QPointer<CheckBox> voltage_checkbox;
    QPointer<CheckBox> power_guard_checkbox;
    QPointer<CheckBox> autotune_profile_checkbox;
    QPointer<CheckBox> apply_best_checkbox;
    QPointer<Button> apply_clock_button;
    QPointer<Button> start_autotune_button;
    QPointer<Button> stop_autotune_button;
};

}  // namespace quillmont::gui
