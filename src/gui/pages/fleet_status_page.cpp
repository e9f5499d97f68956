// The Fleet Status page: its summary line, the status tiles and the detail panel of the
// selected miner. Every row of a summary is read through the fleet status functions; the
// tiles are kept across summaries.
#include "gui/pages/fleet_status_page.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <utility>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "controller/event_keys.hpp"
#include "desktop/fleet/fleet_status.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/logger.hpp"
#include "gui/cards/card_rows.hpp"
#include "gui/cards/fleet_miners_card.hpp"
#include "gui/fleet/fleet_tile.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card_buttons.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr std::string_view EMPTY_TILES_TEXT = "No fleet telemetry yet. Enable Fleet Mode and connect.";
constexpr std::string_view NO_SELECTION_TITLE = "Select a fleet miner";

// True when the layout item is the widget itself or a nested layout that has the widget as a
// direct item. indexOf does not look into layouts deeper than that.
bool holds(QLayoutItem* item, QWidget* widget) {
    QLayout* box = item->layout();
    return item->widget() == widget || (box != nullptr && box->indexOf(widget) >= 0);
}

// The cell of a gridded widget, or none when it is not in the grid. The item at `hint` is
// tried first: tiles that keep their order sit at their own position, so a refresh of a
// large fleet does not search the grid once per tile.
std::optional<int> grid_index_of(QGridLayout* layout, QWidget* widget, int hint = 0) {
    // itemAt returns null for an index past the end, so a hint that is too large simply leads to
    // the search below.
    if (QLayoutItem* item = layout->itemAt(hint); item != nullptr && holds(item, widget)) return hint;
    for (int i = 0; i < layout->count(); ++i)
        if (holds(layout->itemAt(i), widget)) return i;
    return std::nullopt;
}

// Takes the widget out of the grid (it stays, hidden); nothing when it is not in it.
void ungrid(QGridLayout* layout, QWidget* widget) {
    // takeAt gives up ownership of the layout item, hence the delete. Only the item goes; the
    // widget remains a child of its parent.
    if (const std::optional<int> index = grid_index_of(layout, widget)) delete layout->takeAt(*index);
    // A widget outside its layout keeps its last geometry, so without this it would go on being
    // drawn over the others.
    widget->hide();
}

// Places the widget in the cell, moving it there when it sits elsewhere; a widget already
// in that cell keeps its place, so an unchanged order costs no layout work.
void regrid(QGridLayout* layout, QWidget* widget, const Cell& cell, double scale, int hint = 0) {
    if (const std::optional<int> index = grid_index_of(layout, widget, hint)) {
        int row = 0;
        int column = 0;
        int rows = 0;
        int columns = 0;
        layout->getItemPosition(*index, &row, &column, &rows, &columns);
        // Only row and column are compared. A call that changes just the padding, the stickiness
        // or the span of a widget already in that cell has no effect.
        if (row == cell.row && column == cell.column) {
            // Asked of one shown already, show() still consults the platform each time.
            if (widget->isHidden()) widget->show();
            return;
        }
        delete layout->takeAt(*index);
    }
    grid(layout, widget, cell, scale);
    widget->show();
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

// Only stores what the other methods need; the widgets come from build(). The address of the
// context's form variables is kept, so they have to outlive the page.
FleetStatusPage::FleetStatusPage(const WindowContext& context, FleetMinersCard& miners)
    : style_(context.style),
      form_vars_(&context.vars),
      state_(context.state),
      actions_(context.actions),
      view_(context.view),
      miners_(miners) {}

// Builds the header with the summary line, the scrolling tile area on the left and the detail
// panel on the right. No miner tile is made here: refresh_fleet_tiles creates them from a summary,
// so a rebuilt page has an empty tile area until a summary is applied, and an equal one is enough
// for that.
QFrame* FleetStatusPage::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    const double scale = style_.scale;
    // Tiles of an earlier build went with its widgets.
    state_.fleet_tile_cards.clear();
    state_.fleet_tile_vars.clear();
    // The sources go as well, because each describes what a tile of the earlier build was showing.
    fleet_tile_sources_.clear();

    QFrame* page = make_frame(parent, ROLE_PANEL);
    page->setObjectName("fleet_status");
    QGridLayout* page_grid = make_grid(page);
    grid_column(page_grid, 0, 1);
    // The body's row takes the spare height, and the header keeps its own.
    grid_row(page_grid, 1, 1);

    QFrame* header = make_frame(page, ROLE_TRANSPARENT);
    QGridLayout* header_grid = make_grid(header);
    grid_column(header_grid, 1, 1);
    grid(page_grid, header, {.row = 0, .column = 0, .sticky = "ew", .padx = 12, .pady = {12, 8}}, scale);
    QLabel* title = make_label(header, "Fleet Status", ui_font(style_, 16, true), ROLE_VALUE);
    grid(header_grid, title, {.row = 0, .column = 0, .sticky = "w"}, scale);
    QLabel* summary = make_bound_label(header, f.fleet_summary_var, ui_font(style_, 12, true), ROLE_CAPTION);
    summary->setObjectName("fleet_status_summary");
    summary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid(header_grid, summary, {.row = 0, .column = 1, .sticky = "e", .padx = {12, 0}}, scale);

    QFrame* body = make_frame(page, ROLE_TRANSPARENT);
    QGridLayout* body_grid = make_grid(body);
    // Weights 3 and 2 share the spare width, so the tiles get about three fifths of it.
    grid_column(body_grid, 0, 3);
    grid_column(body_grid, 1, 2);
    grid_row(body_grid, 0, 1);
    grid(page_grid, body, {.row = 1, .column = 0, .sticky = "nsew", .padx = 12, .pady = {0, 12}}, scale);

    auto* tiles = new ScrollableFrame(body, style_);
    tiles->setObjectName("fleet_tiles");
    tiles->setAccessibleName(QStringLiteral("Fleet Miners"));
    set_role(*tiles, ROLE_CARD);
    // A summary rewrites every tile's texts; those scrolled out of sight cost no repaint.
    tiles->pause_updates_out_of_view();
    for (int column = 0; column < desktop::FLEET_TILE_COLUMNS; ++column) grid_column(tiles->grid(), column, 1);
    // The tiles stay at the top of an area taller than they are.
    tiles->grid()->setAlignment(Qt::AlignTop);
    grid(body_grid, tiles, {.row = 0, .column = 0, .sticky = "nsew", .padx = {0, 8}}, scale);
    auto* empty =
        new WrapLabel(tiles->content(), EMPTY_TILES_TEXT, ui_font(style_, 13, true), ROLE_CAPTION, style_.px(360));
    empty->setObjectName("fleet_empty_label");
    // Starts hidden and outside the grid. refresh_fleet_tiles places and shows it when a summary
    // has no rows, and takes it out again when there are some.
    empty->hide();

    QFrame* detail = make_frame(body, ROLE_CARD);
    detail->setObjectName("fleet_detail");
    QGridLayout* detail_grid = make_grid(detail);
    grid_column(detail_grid, 1, 1);
    grid(body_grid, detail, {.row = 0, .column = 1, .sticky = "nsew", .padx = {8, 0}}, scale);
    auto* heading = new WrapLabel(detail, "", ui_font(style_, 15, true), ROLE_VALUE, style_.px(320));
    heading->setObjectName("fleet_detail_title");
    bind_text(heading, f.fleet_detail_title_var);
    grid(detail_grid, heading, {.row = 0, .column = 0, .sticky = "w", .padx = 12, .pady = {12, 8}, .columnspan = 2},
         scale);
    // Row 0 is the heading. After the loop the counter stands on the first free row, which the
    // buttons take.
    int row = 1;
    for (const desktop::FleetDetailField& field : desktop::FLEET_DETAIL_FIELDS) {
        QLabel* name = make_label(detail, field.label, ui_font(style_, 11, true), ROLE_CAPTION);
        grid(detail_grid, name, {.row = row, .column = 0, .sticky = "w", .padx = {12, 8}, .pady = 3}, scale);
        auto* value = new WrapLabel(detail, "", ui_font(style_, 11, true), ROLE_VALUE, style_.px(260));
        value->setObjectName(qt_text("fleet_detail_" + std::string(field.key)));
        // The result of find is used directly, so each key in FLEET_DETAIL_FIELDS needs a variable
        // in fleet_detail_vars before the page is built.
        bind_text(value, f.fleet_detail_vars.find(field.key)->second);
        grid(detail_grid, value, {.row = row, .column = 1, .sticky = "w", .padx = {0, 12}, .pady = 3}, scale);
        ++row;
    }
    QGridLayout* actions =
        button_row(detail_grid, detail,
                   {.row = row, .column = 0, .sticky = "ew", .padx = 12, .pady = {10, 12}, .columnspan = 2}, scale);
    // The buttons need the frame that button_row made as their parent, and the helper returns only
    // its layout.
    QWidget* strip = actions->parentWidget();
    Button* primary =
        make_card_button(strip,
                         {"Make Primary", true, "fleet_make_primary_button", [this] { make_selected_fleet_primary(); }},
                         style_);
    grid(actions, primary, {.row = 0, .column = 0, .sticky = "ew", .padx = {0, 5}, .pady = {0, 6}}, scale);
    Button* edit =
        make_card_button(strip, {"Edit Miner", false, "fleet_edit_button", [this] { edit_selected_fleet_miner(); }},
                         style_);
    grid(actions, edit, {.row = 0, .column = 1, .sticky = "ew", .padx = {5, 0}, .pady = {0, 6}}, scale);
    // Goes straight to the window's action and, unlike the two buttons above, does not read the
    // selected miner.
    Button* clocks = make_card_button(strip,
                                      {"Apply Fleet Clocks", false, "fleet_apply_clocks_button",
                                       [this] { actions_.apply_frequency(); }},
                                      style_);
    grid(actions, clocks, {.row = 1, .column = 0, .sticky = "ew", .columnspan = 2}, scale);
    // The readings stay at the top of a panel taller than they are.
    grid_row(detail_grid, row + 1, 1);

    // From here on refresh_fleet_tiles has a place to put tiles; before that it returns at once.
    state_.fleet_tiles_frame = tiles;
    state_.fleet_empty_label = empty;
    return page;
}

// Each tile's source keeps a raw pointer to the row it last showed, so the replaced summary must
// stay alive during the refresh. Generations tell which pointers may be followed. With the counter
// at 4, replacing sets fleet_rows_alive_from_ to 4 and the counter to 5: rows noted under 4 are
// still alive in the local, older ones are not. Moving the old summary out keeps its rows at their
// addresses.
void FleetStatusPage::apply_fleet_summary(const Json& payload) {
    // The payload may be the held summary itself, which then stays as it is, and an equal
    // one costs its comparison instead of a copy. Otherwise the summary it replaces lives
    // on until the tiles have compared their rows with it.
    Json previous;
    // The address test comes first, so passing the held summary itself costs no comparison.
    if (&payload != &state_.latest_fleet_summary && payload != state_.latest_fleet_summary) {
        previous = std::move(state_.latest_fleet_summary);
        state_.latest_fleet_summary = payload;
        // The post-increment matters: the limit gets the old number, which belongs to the summary
        // now held in the local.
        fleet_rows_alive_from_ = fleet_summary_generation_++;
    }
    // Also runs when nothing was replaced, so tiles missing after a rebuild are made even from an
    // equal summary.
    show_held_fleet_summary();
}

void FleetStatusPage::apply_fleet_summary(Json&& payload) {
    // As above, with the new summary moved in instead of copied.
    Json previous;
    // The payload is compared before it is moved from, so an equal one is left untouched.
    if (&payload != &state_.latest_fleet_summary && payload != state_.latest_fleet_summary) {
        previous = std::move(state_.latest_fleet_summary);
        state_.latest_fleet_summary = std::move(payload);
        fleet_rows_alive_from_ = fleet_summary_generation_++;
    }
    show_held_fleet_summary();
}

// Brings the count line, the tiles and the detail panel in line with the held summary. The rows
// are pointers into that summary, so it must not be replaced before the refresh returns.
void FleetStatusPage::show_held_fleet_summary() {
    const Json& summary = state_.latest_fleet_summary;
    // The rows are read in place; nothing below replaces the held summary.
    const std::vector<const Json*> rows = desktop::fleet_summary_rows(summary);
    form_vars_->fleet_summary_var.set_if_changed(desktop::fleet_summary_line(summary));
    refresh_fleet_tiles(rows, desktop::fleet_summary_primary_id(summary));
    // The caller is about to release the replaced summary, so from now on only rows noted under
    // the current generation may be followed.
    fleet_rows_alive_from_ = fleet_summary_generation_;
}

// Matches the page to the service's state. Without a held summary there is nothing to do; without
// a service the held miners are shown as stopped; with a service that is not running a fleet the
// page is emptied. With a fleet running it is left alone.
void FleetStatusPage::follow_service() {
    if (state_.latest_fleet_summary.empty()) return;
    if (!state_.service) return show_fleet_stopped();
    // A fleet started anew keeps the stopped page until its own first summary.
    if (!state_.dashboard_target || !state_.dashboard_target->fleet) forget_fleet_summary();
}

// Acts only while the held summary is already a stopped one, so that it follows a change in the
// saved miners. A live summary is left as it is.
void FleetStatusPage::follow_saved_fleet() {
    if (desktop::fleet_summary_stopped(state_.latest_fleet_summary)) show_fleet_stopped();
}

// Derives a stopped summary from the held one and the ids of the saved profiles, in their saved
// order, then applies it like any other.
void FleetStatusPage::show_fleet_stopped() {
    std::vector<std::string> saved;
    saved.reserve(state_.fleet_profiles.size());
    for (const FleetMinerConfig& miner : state_.fleet_profiles) saved.push_back(miner.id);
    Json stopped = desktop::stopped_fleet_summary(state_.latest_fleet_summary, saved);
    // Saved again unchanged, the page keeps what it shows, the count line of that save too.
    if (stopped == state_.latest_fleet_summary) return;
    apply_fleet_summary(std::move(stopped));
}

// Empties the page and deletes its tiles, whereas an ordinary summary without rows only hides
// them. Here, too, the generation moves on before the refresh and the limit is raised after it.
void FleetStatusPage::forget_fleet_summary() {
    {
        // The summary it replaces lives until the tiles have let go of its rows.
        const Json previous = std::exchange(state_.latest_fleet_summary, Json::object());
        fleet_rows_alive_from_ = fleet_summary_generation_++;
        // Takes the tiles out of the grid, shows the empty label and clears the detail panel. It
        // has to come before the deletion, since it still walks the tiles.
        refresh_fleet_tiles({}, "");
        // A tile that has already gone gives a null pointer, which delete accepts.
        for (auto& [id, tile] : state_.fleet_tile_cards) delete tile.data();
        state_.fleet_tile_cards.clear();
        state_.fleet_tile_vars.clear();
        fleet_tile_sources_.clear();
        fleet_rows_alive_from_ = fleet_summary_generation_;
    }
    // Outside the block, so the old summary has been released and the held one is an empty object
    // when the text is worked out.
    miners_.update_fleet_summary_text();
}

// The click handler of the tiles. The id is stored first because both refreshes below read it. A
// miner shown in the summary but absent from the saved profiles can still be selected; the editor
// then keeps what it had.
void FleetStatusPage::select_fleet_status_miner(const std::string& miner_id) {
    state_.selected_fleet_status_id = miner_id;
    if (const std::optional<FleetMinerConfig> miner = miners_.fleet_profile_by_id(miner_id)) {
        const std::string label = miners_.fleet_label(*miner);
        form_vars_->fleet_select_var.set(label);
        miners_.load_fleet_editor(label);
    }
    const std::vector<const Json*> rows = desktop::fleet_summary_rows(state_.latest_fleet_summary);
    const std::string primary = desktop::fleet_summary_primary_id(state_.latest_fleet_summary);
    // A new selection changes only borders and the detail panel, so the tiles' texts are not gone
    // through again.
    refresh_fleet_tile_selection(primary);
    refresh_selected_fleet_detail(rows, primary);
}

// Fills the detail panel from the selected miner's row, or resets it when the rows hold no such
// miner.
void FleetStatusPage::refresh_selected_fleet_detail(const std::vector<const Json*>& miners,
                                                    const std::string& primary_id) {
    const Json* miner = desktop::find_fleet_status_row(miners, state_.selected_fleet_status_id);
    if (miner == nullptr) {
        clear_fleet_detail();
        return;
    }
    desktop::FormVars& f = *form_vars_;
    f.fleet_detail_title_var.set_if_changed(desktop::format_fleet_detail_title(*miner, primary_id));
    const Json values = desktop::format_fleet_detail_values(*miner, primary_id);
    // A key without a variable is skipped. Each formatted value must be a JSON string, as get
    // throws for another type.
    for (const auto& [key, text] : values.items())
        if (const auto var = f.fleet_detail_vars.find(key); var != f.fleet_detail_vars.end())
            var->second.set_if_changed(text.get<std::string>());
}

// Goes through all the detail variables, so no reading of the miner shown before stays behind.
void FleetStatusPage::clear_fleet_detail() {
    desktop::FormVars& f = *form_vars_;
    f.fleet_detail_title_var.set_if_changed(std::string(NO_SELECTION_TITLE));
    for (auto& [key, var] : f.fleet_detail_vars) var.set_if_changed(std::string(desktop::FLEET_VALUE_PLACEHOLDER));
}

// The saved profile behind the selection. It is empty, with a warning logged, when the selected id
// matches no saved miner, so the button handlers only have to return.
std::optional<FleetMinerConfig> FleetStatusPage::selected_status_profile() {
    std::optional<FleetMinerConfig> miner = miners_.fleet_profile_by_id(state_.selected_fleet_status_id);
    if (!miner) get_logger().warning(Category{"warning"}, "select a fleet miner first");
    return miner;
}

// Writes the choice into the form, saves it, and then shows it at once instead of waiting for the
// next summary.
void FleetStatusPage::make_selected_fleet_primary() {
    const std::optional<FleetMinerConfig> miner = selected_status_profile();
    if (!miner) return;
    form_vars_->fleet_primary_var.set(miners_.fleet_label(*miner));
    state_.fleet_primary_chosen = true;
    // When saving does not succeed the held summary is left alone, so the tiles keep marking the
    // earlier primary.
    if (!actions_.save_settings(false)) return;
    get_logger().info(Category{"normal"}, "fleet primary view set to %s", miner->display_name());
    if (state_.latest_fleet_summary.empty()) return;
    // The change is made on a copy. Edited in place, the held summary would be the very object
    // passed to apply_fleet_summary, and its generation would not move on. If the miner is already
    // the primary, the copy compares equal and the page is only refreshed.
    Json summary = state_.latest_fleet_summary;
    summary[fleet_keys::PRIMARY_MINER_ID] = miner->id;
    apply_fleet_summary(summary);
}

// Loads the selected miner into the editor first and then brings the Fleet tab forward, so the
// editor is ready even when there is no tab to switch to.
void FleetStatusPage::edit_selected_fleet_miner() {
    const std::optional<FleetMinerConfig> miner = selected_status_profile();
    if (!miner) return;
    const std::string label = miners_.fleet_label(*miner);
    form_vars_->fleet_select_var.set(label);
    miners_.load_fleet_editor(label);
    try {
        if (TabView* tabs = view_.control_tabs()) tabs->set("Fleet");
    } catch (const std::invalid_argument&) {
        // The editor is loaded; a sidebar without the tab only stays where it is.
    }
}

// ---- Status tiles --------------------------------------------------------------------------

void FleetStatusPage::refresh_fleet_tiles(const std::vector<const Json*>& miners, const std::string& primary_id) {
    // Null before the first build and after the widgets are gone; a summary is then held without
    // being drawn.
    auto* area = dynamic_cast<ScrollableFrame*>(state_.fleet_tiles_frame.data());
    if (area == nullptr) return;
    QGridLayout* layout = area->grid();
    const double scale = style_.scale;
    // Without rows the tiles are hidden but kept with their variables, so a later summary with the
    // same miners can put them back. The selected id is kept as well.
    if (miners.empty()) {
        for (auto& [id, tile] : state_.fleet_tile_cards)
            if (tile) ungrid(layout, tile);
        if (state_.fleet_empty_label)
            regrid(layout, state_.fleet_empty_label, {.row = 0, .column = 0, .sticky = "w", .padx = 12, .pady = 12},
                   scale);
        clear_fleet_detail();
        return;
    }
    if (state_.fleet_empty_label) ungrid(layout, state_.fleet_empty_label);

    std::vector<std::string> ids;
    ids.reserve(miners.size());
    for (std::size_t index = 0; index < miners.size(); ++index)
        ids.push_back(desktop::fleet_status_id(*miners[index], index));
    // A selection that is still listed stays. Otherwise the primary takes over if it is listed,
    // else the first row: with ids a and b and c selected, primary b gives b, and an unlisted
    // primary gives a. The list is not empty here, so front() is valid.
    if (!contains(ids, state_.selected_fleet_status_id))
        state_.selected_fleet_status_id = contains(ids, primary_id) ? primary_id : ids.front();

    std::set<std::string> active;
    for (std::size_t index = 0; index < miners.size(); ++index) {
        const std::string& id = ids[index];
        active.insert(id);
        // Stays null for a new miner and for one whose widget has been destroyed, and both cases
        // get a new tile.
        QFrame* tile = nullptr;
        if (const auto known = state_.fleet_tile_cards.find(id); known != state_.fleet_tile_cards.end())
            tile = known->second;
        if (tile == nullptr) tile = create_fleet_tile(id);
        const int position = static_cast<int>(index);
        // Fills the grid row by row: with two columns, position 3 would be row 1, column 1. The
        // position doubles as the hint, which is right whenever the order has not changed.
        regrid(layout, tile,
               {.row = position / desktop::FLEET_TILE_COLUMNS,
                .column = position % desktop::FLEET_TILE_COLUMNS,
                .sticky = "ew",
                .padx = 6,
                .pady = 6},
               scale, position);
        update_fleet_tile(id, *miners[index], primary_id);
    }
    // Drops the tiles of miners no longer listed. The tile, variable and source maps share their
    // keys, so all three lose the entry; the card goes last because the other two erase calls
    // still read its key.
    for (auto it = state_.fleet_tile_cards.begin(); it != state_.fleet_tile_cards.end();) {
        if (active.contains(it->first)) {
            ++it;
            continue;
        }
        if (it->second) {
            ungrid(layout, it->second);
            delete it->second.data();
        }
        state_.fleet_tile_vars.erase(it->first);
        fleet_tile_sources_.erase(it->first);
        it = state_.fleet_tile_cards.erase(it);
    }
    // Comes after both loops, when new tiles exist, old ones are gone and the selection is
    // settled.
    refresh_fleet_tile_selection(primary_id);
    refresh_selected_fleet_detail(miners, primary_id);
}

// Makes a tile with placeholder texts and registers it; update_fleet_tile writes the real ones
// afterwards. Throws when the tile area has not been built, which refresh_fleet_tiles rules out
// before calling.
QFrame* FleetStatusPage::create_fleet_tile(const std::string& miner_id) {
    auto* area = dynamic_cast<ScrollableFrame*>(state_.fleet_tiles_frame.data());
    if (area == nullptr) throw std::runtime_error("fleet tile frame is not initialized");
    FleetTile::Vars vars;
    for (std::string_view key : desktop::FLEET_TILE_KEYS)
        vars.emplace(key, std::make_shared<desktop::TextVar>(std::string(desktop::FLEET_VALUE_PLACEHOLDER)));
    // The tile and fleet_tile_vars share the same variables through shared pointers, so a text set
    // in the map reaches the tile. The id is captured by value because the handler outlives this
    // call's argument.
    auto* tile =
        new FleetTile(area->content(), style_, vars, [this, miner_id] { select_fleet_status_miner(miner_id); });
    // Replaces an entry left by a destroyed tile, where a plain insert would keep the dead
    // pointer.
    state_.fleet_tile_cards.insert_or_assign(miner_id, tile);
    state_.fleet_tile_vars.insert_or_assign(miner_id, std::move(vars));
    return tile;
}

// Writes a tile's texts unless the tile already shows this very row. It then notes the row as the
// tile's source for the next comparison.
void FleetStatusPage::update_fleet_tile(const std::string& miner_id, const Json& miner, const std::string& primary_id) {
    const auto vars = state_.fleet_tile_vars.find(miner_id);
    if (vars == state_.fleet_tile_vars.end()) return;
    const auto name = vars->second.find("name");
    const std::shared_ptr<desktop::TextVar> name_var = name == vars->second.end() ? nullptr : name->second;
    FleetTileSource& source = fleet_tile_sources_[miner_id];
    // The order counts: the generation is checked before the old row is followed, because a row
    // from a released summary must not be read. The name variable identifies the tile, as a
    // recreated one has new variables and still shows placeholders. The primary id is compared
    // because the texts depend on it as well as on the row.
    const bool shown = name_var != nullptr && source.row != nullptr && source.generation >= fleet_rows_alive_from_ &&
                       source.name.lock() == name_var && source.primary_id == primary_id && *source.row == miner;
    if (!shown) {
        std::array<std::string, desktop::FLEET_TILE_KEYS.size()> texts = desktop::fleet_tile_texts(miner, primary_id);
        // Only a text that changed is written: an unchanged text costs its label nothing.
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (const auto var = vars->second.find(std::string(desktop::FLEET_TILE_KEYS[i])); var != vars->second.end())
                var->second->set_if_changed(std::move(texts[i]));
    }
    // Done even when nothing was written. An equal row in the new summary has another address, and
    // the old one disappears with the summary being replaced.
    source = {name_var, &miner, primary_id, fleet_summary_generation_};
}

void FleetStatusPage::refresh_fleet_tile_selection(const std::string& primary_id) {
    for (const auto& [id, frame] : state_.fleet_tile_cards) {
        auto* tile = qobject_cast<FleetTile*>(frame.data());
        if (tile == nullptr) continue;
        // The selection outranks the primary, so a miner that is both gets the "accent" border.
        tile->set_border(id == state_.selected_fleet_status_id ? "accent"
                         : id == primary_id                    ? "success"
                                                               : "tile_border");
    }
}

}  // namespace quillmont::gui
