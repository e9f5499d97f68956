#include "gui/shell/window_voice.hpp"

#include <array>
#include <utility>

#include <QApplication>
#include <QWidget>

#include "desktop/dashboard/tile_table.hpp"
#include "desktop/fleet/fleet_status.hpp"
#include "desktop/settings_form/service_target.hpp"
#include "desktop/shell/failure_log.hpp"
#include "foundation/logger.hpp"

namespace quillmont::gui {

namespace {

// A trace runs inside whatever wrote the variable: its failure is logged there and goes no
// further.
template <class Fn>
auto guarded(std::string_view what, Fn fn) {
    return [what, fn = std::move(fn)](const auto&) {
        try {
            fn();
        } catch (...) {
            desktop::log_current_failure(what);
        }
    };
}

}  // namespace

WindowVoice::WindowVoice(desktop::FormVars& vars, WindowState& state, SettingsSaver& saver)
    : vars_(vars), state_(state), saver_(saver) {}

void WindowVoice::build(QWidget* window) { announcer_ = new Announcer(window); }

void WindowVoice::install() {
    vars_.status_var.trace(guarded("connection announcement", [this] {
        const std::optional<desktop::MinerAddress>& in_use = state_.service_address;
        const std::string& state = vars_.status_var.get();
        // The fleet's own states ("Fleet Connecting") are of no one miner.
        const bool of_fleet = state.starts_with("Fleet");
        tell(announcements_.connection(state, in_use ? desktop::host_port_text(*in_use) : ""), !of_fleet);
    }));
    desktop::TextVar& watchdog = vars_.dashboard_vars.at(desktop::Tile::watchdog);
    watchdog.trace(
        guarded("watchdog announcement", [this, &watchdog] { tell(announcements_.watchdog(watchdog.get()), true); }));
    saver_.not_saved_line().trace(guarded("settings line announcement", [this] {
        tell(announcements_.settings_line(saver_.not_saved_line().get()), false);
    }));
    // The status line a press of one of its card's buttons writes is part of the press's
    // answer; the last one of a pass is what the card shows. (The pool card's line also
    // changes when another press changes the miner: that is no answer of the press.)
    const std::array<std::pair<desktop::TextVar*, const char*>, 2> card_lines{{
        {&vars_.pool_status_var, "pool_card"},
        {&vars_.firmware_status_var, "firmware_card"},
    }};
    for (const auto& [line, card] : card_lines)
        line->trace(guarded("card status announcement", [this, line = line, card = card] {
            if (announcer_ && current_log_act() != 0 && !line->get().empty() && pressed_in(card))
                announcer_->announce(line->get(), card);
        }));
}

void WindowVoice::tell_answers(const std::vector<Json>& batch) {
    if (!announcer_) return;
    for (const Json& record : batch)
        if (std::optional<std::string> answer = desktop::answer_text(record)) announcer_->announce(std::move(*answer));
}

void WindowVoice::tell(const std::optional<std::string>& text, bool of_miner) {
    if (!text || !announcer_) return;
    announcer_->announce(of_miner ? desktop::of_miner(fleet_miner(), *text) : *text);
}

bool WindowVoice::pressed_in(const char* card) {
    // A button pressed has the focus, by key and by click alike.
    for (const QWidget* widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget())
        if (widget->objectName() == QLatin1String(card)) return true;
    return false;
}

std::string WindowVoice::fleet_miner() const {
    if (!state_.service || !state_.dashboard_target || !state_.dashboard_target->fleet) return {};
    std::string primary = desktop::fleet_summary_primary_id(state_.latest_fleet_summary);
    if (primary.empty()) primary = saver_.shared_settings()->fleet_primary_miner_id;
    for (const FleetMinerConfig& miner : state_.fleet_profiles)
        if (miner.id == primary) return miner.display_name();
    return {};
}

}  // namespace quillmont::gui
