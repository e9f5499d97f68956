#pragma once
// The "Fleet Status" page of the main tabs: the fleet's summary line, one status tile per
// miner and the detail panel of the selected one, with Make Primary, Edit Miner and Apply
// Fleet Clocks. Lives as long as the window and builds its widgets anew on every build of
// the window's tree; the tiles are kept across summaries. UI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "foundation/settings.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/style.hpp"

class QFrame;
class QWidget;

namespace quillmont::gui {

class FleetMinersCard;

class FleetStatusPage final {
public:
    // `miners` is the Fleet Miners card, whose editor Edit Miner and a tile's click load.
    FleetStatusPage(const WindowContext& context, FleetMinersCard& miners);

    // The page's content, unplaced.
    QFrame* build(QWidget* parent);

    // The handler of a fleet summary event; the second takes the payload over.
    void apply_fleet_summary(const Json& payload);
    void apply_fleet_summary(Json&& payload);
    // Makes the tile's miner the selection and, when it is saved, the edited one.
    void select_fleet_status_miner(const std::string& miner_id);
    // "Make Primary" and "Edit Miner", for the selected miner.
    void make_selected_fleet_primary();
    void edit_selected_fleet_miner();

    // The window's service has started or been let go. Once no fleet runs, the last summary
    // stays but says the fleet is stopped, each miner "Disconnected"; a single miner's
    // service clears the page.
    void follow_service();
    // After a save: a stopped fleet's page drops the miners no longer in the list.
    void follow_saved_fleet();

private:
    // The tiles, summary line and detail from the held summary, once it is in place.
    void show_held_fleet_summary();
    // The held summary as stopped_fleet_summary has it, for the saved list.
    void show_fleet_stopped();
    // No summary held: no tile, no detail, and the Fleet Miners card's count line.
    void forget_fleet_summary();
    // The rows are the held summary's, in place.
    void refresh_selected_fleet_detail(const std::vector<const Json*>& miners, const std::string& primary_id);
    void clear_fleet_detail();
    // The saved entry the selection names; warns when there is none.
    std::optional<FleetMinerConfig> selected_status_profile();
    // Brings the tiles in line with one summary's rows: creates, places, updates and
    // destroys them, keeps the selection valid, then recolours and refreshes the detail.
    void refresh_fleet_tiles(const std::vector<const Json*>& miners, const std::string& primary_id);
    QFrame* create_fleet_tile(const std::string& miner_id);
    // Writes the texts that changed; a row and primary id the tile already shows cost only
    // their comparison.
    void update_fleet_tile(const std::string& miner_id, const Json& miner, const std::string& primary_id);
    void refresh_fleet_tile_selection(const std::string& primary_id);

    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowState& state_;
    WindowActions& actions_;
    WindowView& view_;
    FleetMinersCard& miners_;
    // What each tile's texts were made from: a row of a held summary, which stays valid
    // while the summary of `generation` lives (see fleet_rows_alive_from_), and the primary
    // id; for the tile whose variables `name` belongs to (a tile made anew, after a rebuild
    // too, has other variables and so shows nothing yet).
    struct FleetTileSource {
        std::weak_ptr<desktop::TextVar> name;
        const Json* row = nullptr;
        std::string primary_id;
        std::uint64_t generation = 0;
    };
    std::map<std::string, FleetTileSource> fleet_tile_sources_;
    // Counts the copies of a summary into the held one. While a summary is applied, the one
    // it replaces still lives, so the rows of both generations may be compared.
    std::uint64_t fleet_summary_generation_ = 0;
    std::uint64_t fleet_rows_alive_from_ = 0;
};

}  // namespace quillmont::gui
