// The Fleet Miners card of the Fleet tab: fleet mode, the primary view, and the editor of
// one saved fleet miner with its actions.
#include "gui/cards/fleet_miners_card.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <utility>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "common/text.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/fleet/fleet_editor.hpp"
#include "desktop/settings_form/unsaved_settings.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/logger.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/card_rows.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/card_buttons.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

// Taken off the sidebar width before the style scales the difference, so it is in unscaled units
// like the width itself.
constexpr int SUMMARY_WRAP_MARGIN = 78;

// The views borrow the strings, so the vector passed in must outlive the result.
std::vector<std::string_view> views(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

// Keeps a pointer and references to what the context hands over, so those objects must outlive the
// card. No widget is made until build.
FleetMinersCard::FleetMinersCard(const WindowContext& context)
    : style_(context.style), form_vars_(&context.vars), state_(context.state), actions_(context.actions) {}

// Lays everything out on fixed rows 1 to 13 of the card's grid and binds each field to a form
// variable, so a rebuilt card shows the values the last one held. The menus must be in the state
// before the closing refresh, which fills them through it.
Card* FleetMinersCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    const double scale = style_.scale;
    Card* fleet = new Card(parent, "Fleet Miners", style_);
    fleet->setObjectName("fleet_card");
    QGridLayout* layout = fleet->grid();
    auto check = [&](std::string_view text, desktop::BoolVar& var, int row, const char* name) {
        auto* box = new CheckBox(fleet, text, var, style_);
        box->setObjectName(name);
        grid(layout, box, {.row = row, .column = 0, .sticky = "w", .padx = 12, .pady = 4, .columnspan = 2}, scale);
    };
    // Hands the label back because name_by_caption needs it once the menu beside it exists.
    auto caption = [&](std::string_view text, int row) {
        QLabel* label = make_label(fleet, text, ui_font(style_, 12, true), ROLE_CAPTION);
        grid(layout, label, {.row = row, .column = 0, .sticky = "w", .padx = 12, .pady = 5}, scale);
        return label;
    };

    check("Enable Fleet Mode", f.fleet_enabled_var, 1, "fleet_enabled_check");
    fleet->add_option("Clock Mode", f.fleet_clock_mode_var, desktop::FLEET_CLOCK_CHOICES, 2);
    QLabel* primary_caption = caption("Primary View", 3);
    // The flag goes up before the save, so it is already set while save_settings runs.
    state_.fleet_primary_menu = fleet_option_menu(fleet, f.fleet_primary_var, 3, [this](const std::string&) {
        state_.fleet_primary_chosen = true;
        actions_.save_settings(true);
    });
    state_.fleet_primary_menu->setObjectName("fleet_primary_menu");
    name_by_caption(primary_caption, state_.fleet_primary_menu);
    QLabel* select_caption = caption("Edit Miner", 4);
    // "New Miner" stands for no saved entry, so it gets its own branch: load_fleet_editor leaves
    // the fields alone when a label names no entry, and the previous miner's name and address
    // would stay.
    state_.fleet_select_menu = fleet_option_menu(fleet, f.fleet_select_var, 4, [this](const std::string& label) {
        if (label == desktop::FLEET_NEW_CHOICE)
            edit_new_fleet_miner();
        else
            load_fleet_editor(label);
    });
    state_.fleet_select_menu->setObjectName("fleet_select_menu");
    name_by_caption(select_caption, state_.fleet_select_menu);
    // The fields from here to "Miner Enabled" are a draft in form variables; fleet_profiles takes
    // them over only when save_fleet_miner has accepted them.
    fleet->add_entry("Name", f.fleet_miner_name_var, 5)->setObjectName("fleet_name_entry");
    fleet->add_entry("IP / Host", f.fleet_miner_ip_var, 6)->setObjectName("fleet_ip_entry");
    fleet->add_entry("Port", f.fleet_miner_port_var, 7)->setObjectName("fleet_port_entry");
    fleet->add_option("Miner Clock", f.fleet_miner_frequency_var, FREQUENCY_BASE_CHOICES, 8);
    fleet->add_option("Stock Clock", f.fleet_miner_stock_frequency_var, FREQUENCY_BASE_CHOICES, 9);
    check("Miner Enabled", f.fleet_miner_enabled_var, 10, "fleet_miner_enabled_check");

    // A member pointer keeps the table plain data; the loop below binds it to this card.
    struct EditorButton {
        std::string_view text;
        const char* name;
        bool main;
        void (FleetMinersCard::*handler)();
    };
    // The outer index is the strip, the inner one the column: "Add / Update" stands left of
    // "Remove", with the other pair below them.
    const std::array<std::array<EditorButton, 2>, 2> buttons{{
        {{{"Add / Update", "fleet_save_button", true, &FleetMinersCard::save_fleet_miner},
          {"Remove", "fleet_remove_button", false, &FleetMinersCard::remove_fleet_miner}}},
        {{{"Use Current", "fleet_use_current_button", false, &FleetMinersCard::use_current_miner_for_fleet},
          {"Connect Fleet", "fleet_connect_button", true, &FleetMinersCard::connect_fleet}}},
    }};
    // Strips 0 and 1 land on rows 11 and 12, right above the summary on row 13. A third strip
    // would need the summary moved down.
    for (std::size_t r = 0; r < buttons.size(); ++r) {
        QGridLayout* strip = button_row(layout, fleet,
                                        {.row = 11 + static_cast<int>(r),
                                         .column = 0,
                                         .sticky = "ew",
                                         .padx = 12,
                                         .pady = r == 0 ? Pad{8, 6} : Pad{0, 6},
                                         .columnspan = 2},
                                        scale);
        for (int column = 0; column < 2; ++column) {
            const EditorButton& spec = buttons[r][static_cast<std::size_t>(column)];
            // The handler is copied into the closure because spec refers to the local table, which
            // is gone when the button is pressed.
            Button* button = make_card_button(strip->parentWidget(),
                                              {spec.text, spec.main, spec.name,
                                               [this, handler = spec.handler] { (this->*handler)(); }},
                                              style_);
            // The padding is on the inner sides only: 6 and 6 make a gap of 12 between the
            // buttons, while their outer edges stay flush with the strip.
            grid(strip, button,
                 {.row = 0, .column = column, .sticky = "ew", .padx = column == 0 ? Pad{0, 6} : Pad{6, 0}}, scale);
        }
    }

    auto* summary = new WrapLabel(fleet, "", ui_font(style_, 12), ROLE_CAPTION,
                                  style_.px(style_.size().sidebar_width - SUMMARY_WRAP_MARGIN));
    summary->setObjectName("fleet_card_summary");
    // The label starts empty and takes its text from the variable, which update_fleet_summary_text
    // writes.
    bind_text(summary, f.fleet_summary_var);
    // At the west edge: a wrap label stretched wider than its wrap length would be centred.
    grid(layout, summary, {.row = 13, .column = 0, .sticky = "w", .padx = 12, .pady = {4, 12}, .columnspan = 2}, scale);

    // Must come last, with both menus in the state. It gives the Edit Miner menu its "New Miner"
    // choice, which fleet_option_menu leaves out, and loads the chosen entry, so unsaved edits to
    // a saved miner are replaced by its stored values on a rebuild.
    refresh_fleet_controls(true);
    return fleet;
}

// Both fleet menus start with the plain labels; what sets them apart is the variable and the
// command, which receives the label picked.
OptionMenu* FleetMinersCard::fleet_option_menu(Card* parent, desktop::TextVar& variable, int row,
                                               std::function<void(const std::string&)> command) {
    const std::vector<std::string> labels = fleet_labels();
    auto* menu = new OptionMenu(parent, variable, views(labels), style_, std::move(command));
    grid(parent->grid(), menu, {.row = row, .column = 1, .sticky = "ew", .padx = 12, .pady = 5}, style_.scale);
    return menu;
}

std::vector<std::string> FleetMinersCard::fleet_select_choices(const std::vector<std::string>& labels) const {
    std::vector<std::string> choices = labels;
    if (!state_.fleet_profiles.empty()) choices.emplace_back(desktop::FLEET_NEW_CHOICE);
    return choices;
}

// fleet_labels runs first because it rebuilds fleet_choice_map, which the later lookups use to
// turn a label into an id. Call this after every change to fleet_profiles, or the menus and the
// map describe the old list.
void FleetMinersCard::refresh_fleet_controls(bool load_selected) {
    desktop::FormVars& f = *form_vars_;
    const std::vector<std::string> labels = fleet_labels();
    const std::vector<std::string> select_choices = fleet_select_choices(labels);
    // The state may hold no menu yet; the variables and the summary are still brought up to date.
    if (state_.fleet_select_menu) state_.fleet_select_menu->set_choices(select_choices);
    if (state_.fleet_primary_menu) state_.fleet_primary_menu->set_choices(labels);
    // "New Miner" counts as valid here but not for the primary view below, which must name a label
    // proper. front() needs at least one label, so fleet_labels has to return one even for an
    // empty fleet.
    if (!contains(select_choices, f.fleet_select_var.get())) f.fleet_select_var.set(labels.front());
    if (!contains(labels, f.fleet_primary_var.get())) f.fleet_primary_var.set(labels.front());
    // Done after the choice is corrected, so the fields show the entry the menu now names.
    if (load_selected) load_fleet_editor(f.fleet_select_var.get());
    update_fleet_summary_text();
}

// Goes from label to id through fleet_choice_map and from id to entry, so the map must belong to
// the current fleet_profiles.
std::optional<FleetMinerConfig> FleetMinersCard::selected_fleet_profile(std::string_view label) const {
    const std::string wanted = label.empty() ? form_vars_->fleet_select_var.get() : std::string(label);
    return fleet_profile_by_id(desktop::selected_fleet_id(state_.fleet_choice_map, wanted));
}

// Returns a copy, which stays valid when fleet_profiles is replaced; save_fleet_miner still reads
// the old address from it after the merge.
std::optional<FleetMinerConfig> FleetMinersCard::fleet_profile_by_id(std::string_view miner_id) const {
    for (const FleetMinerConfig& miner : state_.fleet_profiles)
        if (miner.id == miner_id) return miner;
    return std::nullopt;
}

void FleetMinersCard::load_fleet_editor(const std::string& label) {
    const std::optional<FleetMinerConfig> miner = selected_fleet_profile(label);
    if (!miner) return;
    desktop::FormVars& f = *form_vars_;
    f.fleet_miner_enabled_var.set(miner->enabled);
    f.fleet_miner_name_var.set(miner->name);
    f.fleet_miner_ip_var.set(miner->ip);
    f.fleet_miner_port_var.set(std::to_string(miner->port));
    // The clocks are stored in MHz but edited as menu choices, so each is turned into its choice
    // text here; fleet_miner_from_editor takes that text back.
    f.fleet_miner_frequency_var.set(frequency_choice(miner->frequency_base_mhz));
    f.fleet_miner_stock_frequency_var.set(frequency_choice(miner->stock_frequency_base_mhz));
}

// Clears only the name and the address. Port, clocks and the enabled tick keep their last values,
// so the next miner starts from them.
void FleetMinersCard::edit_new_fleet_miner() {
    form_vars_->fleet_miner_name_var.set("");
    form_vars_->fleet_miner_ip_var.set("");
}

// Adds or updates, depending on whether the Edit Miner choice resolves to an id. Every refusal
// returns before fleet_profiles is touched, so a rejected entry leaves both the list and the typed
// fields as they were.
void FleetMinersCard::save_fleet_miner() {
    desktop::FormVars& f = *form_vars_;
    Logger& logger = get_logger();
    FleetMinerConfig miner;
    try {
        miner = desktop::fleet_miner_from_editor({.enabled = f.fleet_miner_enabled_var.get(),
                                                  .name = f.fleet_miner_name_var.get(),
                                                  .ip = f.fleet_miner_ip_var.get(),
                                                  .port = f.fleet_miner_port_var.get(),
                                                  .frequency = f.fleet_miner_frequency_var.get(),
                                                  .stock_frequency = f.fleet_miner_stock_frequency_var.get()});
    } catch (const std::invalid_argument& error) {
        logger.error(Category{"error"}, "invalid fleet miner: %s", desktop::settings_error_reason(error));
        return;
    }
    if (miner.ip.empty()) {
        logger.error(Category{"error"}, "fleet miner IP is required");
        return;
    }
    // Empty when the menu names no saved miner, which makes this an addition and leaves before
    // without a value. Both are read ahead of the merge, while list and map still describe the old
    // entry.
    const std::string selected = selected_fleet_id(f.fleet_select_var);
    const std::optional<FleetMinerConfig> before = fleet_profile_by_id(selected);
    // One miner in two entries would be polled, commanded and counted twice.
    if (const std::optional<FleetMinerConfig> holder =
            desktop::fleet_address_holder(state_.fleet_profiles, selected, miner)) {
        logger.error(Category{"error"}, "%s is already in the fleet as %s", desktop::fleet_address(miner),
                     holder->display_name());
        return;
    }
    // A refused id (none the editor makes) is the entry's own error, as any other field's.
    try {
        // The id must be set before the merge and before the primary view is compared with it
        // below.
        miner.assign("id", desktop::fleet_entry_id(state_.fleet_profiles, selected, miner));
    } catch (const std::invalid_argument& error) {
        logger.error(Category{"error"}, "invalid fleet miner: %s", desktop::settings_error_reason(error));
        return;
    }
    state_.fleet_profiles = desktop::merge_fleet_miner(state_.fleet_profiles, selected, miner);
    // Only a changed address of an existing entry is reported here; a new name or clock alone is
    // not.
    if (before && desktop::fleet_address(*before) != desktop::fleet_address(miner))
        logger.info(Category{"normal"}, "updated fleet miner %s: %s -> %s", miner.display_name(),
                    desktop::fleet_address(*before), desktop::fleet_address(miner));
    // Made from the entry itself, since the choice map does not know the new label until the
    // refresh.
    const std::string label = fleet_label(miner);
    // A new entry leaves the editor on "New Miner", so that the next one typed in is added
    // beside it; an entry chosen for editing stays chosen.
    f.fleet_select_var.set(before ? label : std::string(desktop::FLEET_NEW_CHOICE));
    // The Primary View follows the edited entry, so renaming the primary keeps it primary.
    const std::string primary = selected_fleet_id(f.fleet_primary_var);
    // The old map still resolves the primary's label here. If the primary has id a and this edit
    // turns a into b, it equals selected and moves to the new label. With no primary resolved,
    // this entry becomes it; when a miner is added beside an existing primary, none of the tests
    // holds and the primary stays.
    if (primary.empty() || primary == selected || primary == miner.id) f.fleet_primary_var.set(label);
    // Nothing is loaded, as the fields already hold what was just stored.
    refresh_fleet_controls(false);
    // The change stays in the window after a failed save, but is not reported as saved.
    if (actions_.save_settings(false) && !actions_.settings_write_failed())
        logger.info(Category{"normal"}, "saved fleet miner %s (%s)", miner.display_name(), miner.ip);
}

void FleetMinersCard::remove_fleet_miner() {
    const std::string selected = selected_fleet_id(form_vars_->fleet_select_var);
    // With "New Miner" chosen there is no entry to remove.
    if (selected.empty()) return;
    std::vector<FleetMinerConfig> kept;
    for (const FleetMinerConfig& miner : state_.fleet_profiles)
        if (miner.id != selected) kept.push_back(miner);
    state_.fleet_profiles = std::move(kept);
    // The removed label is gone from the menus, so a choice that named it falls back to the first
    // label and that entry is loaded. After the last miner is removed nothing can be loaded, and
    // the fields keep its values.
    refresh_fleet_controls(true);
    // Either failure keeps the message out of the log: no record came back, or it could not be
    // written.
    if (actions_.save_settings(false) && !actions_.settings_write_failed())
        get_logger().info(Category{"normal"}, "removed fleet miner");
}

// Fills the draft only; the miner joins the fleet when "Add / Update" is pressed.
void FleetMinersCard::use_current_miner_for_fleet() {
    desktop::FormVars& f = *form_vars_;
    // A new entry: the current miner must not overwrite the one the menu shows.
    if (!state_.fleet_profiles.empty()) f.fleet_select_var.set(std::string(desktop::FLEET_NEW_CHOICE));
    std::string device = form_vars_->dashboard_vars.at(desktop::Tile::device).get();
    // Searches from the start after each cut, so pairs formed by a cut go too: "----" becomes "--"
    // and then empty. A single hyphen stays, and trim removes the spaces left at the ends.
    for (std::size_t at = device.find("--"); at != std::string::npos; at = device.find("--")) device.erase(at, 2);
    f.fleet_miner_enabled_var.set(true);
    f.fleet_miner_name_var.set(trim(device));
    f.fleet_miner_ip_var.set(f.ip_var.get());
    f.fleet_miner_port_var.set(f.port_var.get());
    f.fleet_miner_frequency_var.set(f.frequency_base_var.get());
    f.fleet_miner_stock_frequency_var.set(f.stock_frequency_base_var.get());
}

void FleetMinersCard::connect_fleet() {
    // Ticking the switch first would only earn a refused save and a switch left on.
    if (desktop::enabled_fleet_miner_count(state_.fleet_profiles) == 0) {
        get_logger().error(Category{CATEGORY_ERROR}, desktop::NO_ENABLED_FLEET_MINER);
        return;
    }
    // Set before the save, so the record handed to the service already has fleet mode on.
    form_vars_->fleet_enabled_var.set(true);
    std::shared_ptr<const AppSettings> settings = actions_.save_settings(false);
    // Without a record there is nothing to start the service with.
    if (!settings) return;
    actions_.start_fleet_service(std::move(settings));
}

std::string FleetMinersCard::fleet_label(const FleetMinerConfig& miner) const { return desktop::fleet_label(miner); }

// Fills the choice map in the same call, so the labels returned and the ids behind them agree.
std::vector<std::string> FleetMinersCard::fleet_labels() {
    return desktop::fleet_labels(state_.fleet_profiles, state_.fleet_choice_map);
}

std::string FleetMinersCard::first_fleet_label() {
    return desktop::first_fleet_label(state_.fleet_profiles, state_.fleet_choice_map);
}

// Takes the primary's id from the settings record, not from the menu's variable.
std::string FleetMinersCard::fleet_primary_label() {
    return desktop::fleet_primary_label(state_.fleet_profiles, actions_.settings().fleet_primary_miner_id,
                                        state_.fleet_choice_map);
}

// Only reads the map, so the labels must have been rebuilt since fleet_profiles last changed.
std::string FleetMinersCard::selected_fleet_id(const desktop::TextVar& variable) const {
    return desktop::selected_fleet_id(state_.fleet_choice_map, variable.get());
}

// Counts the list as the window holds it, saved to disk or not: three miners with one switched off
// read "2 enabled / 3 saved miners". The clock mode is copied in at the time of the call.
void FleetMinersCard::update_fleet_summary_text() {
    const std::vector<FleetMinerConfig>& profiles = state_.fleet_profiles;
    const std::size_t enabled = desktop::enabled_fleet_miner_count(profiles);
    form_vars_->fleet_summary_var.set(std::to_string(enabled) + " enabled / " + std::to_string(profiles.size()) +
                                      " saved miners | clock mode " + form_vars_->fleet_clock_mode_var.get());
}

}  // namespace quillmont::gui
