#pragma once
// The "Pools" card of the Performance tab and its buttons: the pool rows of one miner, named
// in the card's title, copying one into the form, the pool passwords and writing one pool
// slot of that same miner. Lives as long as the window and builds its widgets anew on every
// build of the window's tree. UI thread only; reads and writes run on workers of their own.

#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "common/json.hpp"
#include "controller/miner_client_factory.hpp"
#include "desktop/pools/pool_miner.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "desktop/shell/dialogs.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class PoolsCard final : public QObject {
    Q_OBJECT
public:
    explicit PoolsCard(const WindowContext& context);

    // The card, unplaced; its detail box becomes the state's pool_info_box.
    Card* build(QWidget* parent);

    // The pools of a snapshot; `pools` is the snapshot's "pools" value.
    void apply_pool_snapshot(const Json& pools);
    // Names the miner a saved record gives the card (the fleet's primary in fleet mode, else
    // the Connection card's miner); another miner than before empties the rows shown, which
    // were the other miner's.
    void follow_settings(const AppSettings& settings);
    // "Pools: <miner>", or "Pools" while there is no miner.
    const std::string& title() const { return title_var_.get(); }
    // The card's buttons. Each read or write runs on a worker of its own against the card's
    // miner; the loud form save comes first, and an invalid form stops it there.
    void refresh_pool_info();
    // Copies the visible row of the chosen slot into the edit fields.
    void load_selected_pool();
    // Save Pool Login: stores both passwords, then saves the form quietly, so that a running
    // service writes with the admin password from its next write on (typing it arms no
    // autosave); while another field refuses the form, the service gets the login alone.
    void save_pool_login();
    // Stores both pool passwords in the secret store; `quiet` leaves out the success line.
    void save_pool_secrets(bool quiet = false);
    // Checks the form, asks, stores the passwords and writes the slot (or logs the dry run).
    void apply_pool_config();

private:
    // The card's miner for the saved record, with the address a running service keeps.
    std::optional<desktop::PoolMiner> current_miner(std::shared_ptr<const AppSettings> record) const;
    // Starts the "pool-refresh" worker for the miner.
    void start_pool_refresh(const desktop::PoolMiner& miner);
    // The rows and texts of a card that has read nothing yet.
    void show_no_pool_data();

    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowState& state_;
    desktop::Scheduler* scheduler_;
    std::shared_ptr<desktop::UiDispatcher> dispatcher_;
    desktop::Dialogs* dialogs_;
    SecretStore& secret_store_;
    MinerClientFactory client_factory_;
    WindowActions& actions_;
    desktop::TextVar title_var_;
    // The address ("host:port") the rows shown belong to; none without a miner.
    std::optional<std::string> shown_address_;
};

}  // namespace quillmont::gui
