// The Pools card.
#include "gui/main_window.hpp"

#include "gui/card.hpp"

namespace quillmont::gui {

Card* VuzizoControllerApp::build_pool_card(QWidget* parent) { return card(parent, "Pools"); }

// Clears before testing the type, so a payload that is not an array leaves no stale pools. Entries
// that are not objects are skipped.
void VuzizoControllerApp::apply_pool_snapshot(const Json& pools) {
    state_.latest_pools.clear();
    if (!pools.is_array()) return;
    for (const Json& pool : pools)
        if (pool.is_object()) state_.latest_pools.push_back(pool);
}

}  // namespace quillmont::gui
