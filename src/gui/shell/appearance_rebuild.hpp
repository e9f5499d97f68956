#pragma once
// The window's rebuild after a theme or size change: debounced after the last change, it
// saves the form quietly, builds the whole widget tree anew under the new look, and puts
// back what only the old widgets held: the selected tabs, the graphs' values, the log's
// text, the pool and fleet views, and the keyboard focus on the same control. The window
// keeps its place and its state (a maximised window stays maximised). UI thread only.

#include <map>
#include <string>
#include <vector>

#include "foundation/settings.hpp"
#include "gui/shell/focus_path.hpp"

namespace quillmont::gui {

class VuzizoControllerApp;

class AppearanceRebuild {
public:
    explicit AppearanceRebuild(VuzizoControllerApp& window) : window_(window) {}

    // (Re)arms the one debounced rebuild, 150 ms after the last call.
    void schedule();
    // Called by every save that made `record` current: a theme or size the widgets do not
    // show yet gets its rebuild, unless one is pending or the save is the rebuild's own.
    void follow_saved(const AppSettings& record);
    // The rebuild's timer callback: saves the form quietly and, when its theme or size
    // differs from the applied one, builds the whole widget tree anew under the new look
    // and puts back what only widgets held.
    void apply();

private:
    // What only the old widgets held, taken before they go.
    struct Held {
        std::string control_tab;
        std::string main_tab;
        std::map<std::string, std::vector<double>> graph_values;
        std::string log_text;
        FocusPath focus;
    };
    Held take_held() const;
    void restore(const Held& held);

    VuzizoControllerApp& window_;
    bool saving_for_rebuild_ = false;
};

}  // namespace quillmont::gui
