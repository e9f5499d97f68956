#pragma once
// The "Pools" card of the Performance tab and its buttons: the miner's pool rows, copying one
// into the form, the pool passwords and writing one pool slot. Lives as long as the window
// and builds its widgets anew on every build of the window's tree. UI thread only; reads and
// writes run on workers of their own.

#include <memory>

#include <QObject>

#include "common/json.hpp"
#include "controller/miner_client_factory.hpp"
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
    // The card's buttons. Each read or write runs on a worker of its own against the
    // settings' miner; the loud form save comes first, and an invalid form stops it there.
    void refresh_pool_info();
    // Copies the visible row of the chosen slot into the edit fields.
    void load_selected_pool();
    // Stores both pool passwords in the secret store; `quiet` leaves out the success line.
    void save_pool_secrets(bool quiet = false);
    // Checks the form, asks, stores the passwords and writes the slot (or logs the dry run).
    void apply_pool_config();

private:
    // Starts the "pool-refresh" worker for the record.
    void start_pool_refresh(std::shared_ptr<const AppSettings> record);

    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowState& state_;
    desktop::Scheduler* scheduler_;
    std::shared_ptr<desktop::UiDispatcher> dispatcher_;
    desktop::Dialogs* dialogs_;
    SecretStore& secret_store_;
    MinerClientFactory client_factory_;
    WindowActions& actions_;
};

}  // namespace quillmont::gui
