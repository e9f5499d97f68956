#pragma once
// The "Fleet Miners" card of the Fleet tab: fleet mode, the primary view and the editor of one
// saved fleet miner, with the labels the fleet menus show. Lives as long as the window and
// builds its widgets anew on every build of the window's tree. UI thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings_form/form_vars.hpp"
#include "foundation/settings.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;
class OptionMenu;

class FleetMinersCard final {
public:
    explicit FleetMinersCard(const WindowContext& context);

    // The card, unplaced; its menus become the state's fleet menus.
    Card* build(QWidget* parent);

    // The labels of the fleet menus over the state's fleet_profiles; these three rebuild
    // its fleet_choice_map.
    std::string fleet_label(const FleetMinerConfig& miner) const;
    std::vector<std::string> fleet_labels();
    std::string first_fleet_label();
    std::string fleet_primary_label();
    // The miner id of the label the variable holds, or empty text.
    std::string selected_fleet_id(const desktop::TextVar& variable) const;
    // The line under the card: enabled and saved miners, and the clock mode.
    void update_fleet_summary_text();

    // Gives both fleet menus the current labels, moves a choice that is gone to the first
    // label, optionally loads the Edit Miner entry, and rewrites the count line.
    void refresh_fleet_controls(bool load_selected = false);
    // The entry of the label (the Edit Miner choice when empty) into the editor fields; a
    // label that names no entry changes nothing.
    void load_fleet_editor(const std::string& label = {});
    // The editor's buttons.
    void save_fleet_miner();
    void remove_fleet_miner();
    void use_current_miner_for_fleet();
    void connect_fleet();
    // The saved entry of a label (the Edit Miner choice when empty), or of an id; none when
    // nothing matches.
    std::optional<FleetMinerConfig> selected_fleet_profile(std::string_view label = {}) const;
    std::optional<FleetMinerConfig> fleet_profile_by_id(std::string_view miner_id) const;

private:
    OptionMenu* fleet_option_menu(Card* parent, desktop::TextVar& variable, int row,
                                  std::function<void(const std::string&)> command);
    // The Edit Miner menu's choices: the labels, then "New Miner" while a miner is saved.
    std::vector<std::string> fleet_select_choices(const std::vector<std::string>& labels) const;
    void edit_new_fleet_miner();

    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowState& state_;
    WindowActions& actions_;
};

}  // namespace quillmont::gui
