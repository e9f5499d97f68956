#pragma once
// What the window tells a screen reader of its own accord: the connection's state, a
// watchdog danger and the settings line as they change, and the answer to each press of a
// button: the console lines it causes (on the UI thread, on its workers and in the service it
// hands work to) and the card status texts it writes. In a fleet, what is told of the primary
// miner names it. UI thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "common/json.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "desktop/shell/announcements.hpp"
#include "gui/settings_form/settings_saver.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/announcer.hpp"

class QWidget;

namespace quillmont::gui {

class WindowVoice final {
public:
    // Every reference outlives the voice.
    WindowVoice(desktop::FormVars& vars, WindowState& state, SettingsSaver& saver);

    // The announcer over `window`, once, before the traces; it outlives every rebuild of the
    // window's tree.
    void build(QWidget* window);
    Announcer* announcer() const { return announcer_; }
    // The traces that tell the changes; once, after the widgets are built, so the initial
    // values tell nothing.
    void install();
    // The answers in one batch of console records, told in their order.
    void tell_answers(const std::vector<Json>& batch);

private:
    // `text` as one text of the pass; one `of_miner` names the primary miner while the fleet runs.
    void tell(const std::optional<std::string>& text, bool of_miner);
    // Whether the focus, where a pressed button has it, is inside the card of that object name.
    static bool pressed_in(const char* card);
    // The primary miner's name while the fleet runs; empty otherwise.
    std::string fleet_miner() const;

    desktop::FormVars& vars_;
    WindowState& state_;
    SettingsSaver& saver_;
    desktop::Announcements announcements_;
    QPointer<Announcer> announcer_;
};

}  // namespace quillmont::gui
