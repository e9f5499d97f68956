/*
 * Turns controller payloads into what the window shows: header, tiles, graphs, fan captions and
 * window title. A payload is first parsed into a readout or view, whose texts then go into
 * variables that are written only on change. Full snapshots also feed the graphs and the pools
 * card, while status payloads touch only the status, identity, autotune and watchdog texts. The
 * last live fan percentage and the last window title are remembered to skip needless updates, so
 * the resets have to forget them too.
 */
#include "gui/dashboard/dashboard_writer.hpp"

#include <array>
#include <utility>

#include <QString>
#include <QWidget>

#include "controller/event_keys.hpp"
#include "desktop/dashboard/connection_status.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "desktop/dashboard/snapshot_view.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/settings_form/form_captions.hpp"
#include "foundation/config.hpp"
#include "gui/cards/pools_card.hpp"

namespace quillmont::gui {

namespace {

// A graph may be absent, and is then skipped. A missing reading is still passed on as an empty
// value, so the graph itself decides how to treat it.
void add_point(MetricGraph* graph, std::optional<double> value) {
    if (graph != nullptr) graph->add_value(value);
}

}  // namespace

DashboardWriter::DashboardWriter(QWidget& window, desktop::FormVars& vars, WindowState& state, PoolsCard& pools,
                                 const WindowGraphs& graphs)
    : window_(window), vars_(vars), state_(state), pools_(pools), graphs_(graphs) {}

void DashboardWriter::set_var(desktop::TextVar& variable, const std::string& value) { variable.set_if_changed(value); }

void DashboardWriter::set_dashboard(desktop::Tile tile, const std::string& value) {
    set_var(vars_.dashboard_vars.at(tile), value);
}

void DashboardWriter::set_tiles(const desktop::TileTexts& tiles) {
    for (const desktop::TileText& tile : tiles) set_dashboard(tile.tile, tile.text);
}

// Optional parts that the payload lacks leave their tiles as they were. The groups are written in
// sequence, so a tile named in two of them ends with the later text.
void DashboardWriter::apply_snapshot(const Json& payload) {
    const desktop::SnapshotView view = desktop::snapshot_view(payload);
    if (view.identity) show_device_identity(*view.identity);
    set_var(vars_.status_var, view.connection_state);
    set_tiles(view.state_tiles);
    set_live_fan_percent(view.values.live_fan);
    set_tiles(view.telemetry_tiles);
    update_frequency_status_label(view.live_frequency, view.frequency_profile);
    set_tiles(view.reading_tiles);
    if (view.session_tiles) set_tiles(*view.session_tiles);
    set_tiles(view.tuning_tiles);
    if (view.autotune) set_tiles(desktop::readout_tiles(*view.autotune));
    if (view.watchdog) set_tiles(desktop::readout_tiles(*view.watchdog));
    pools_.apply_pool_snapshot(view.pools);
    set_tiles(view.trend_tiles);
    add_point(graphs_.temp, view.temperature_point);
    add_point(graphs_.fan, view.fan_point);
    add_point(graphs_.hash, view.hashrate_point);
}

// Autotune and watchdog come after the general status tiles, so their readouts win for any tile
// both would write.
void DashboardWriter::apply_status(const Json& payload) {
    apply_device_identity(desktop::member_map(payload, event_keys::DEVICE));
    // The header names why a miner is away where the failure says it.
    set_var(vars_.status_var, desktop::connection_status_text(payload));
    set_tiles(desktop::status_tiles(payload));
    apply_autotune_status(desktop::member_map(payload, event_keys::AUTOTUNE));
    apply_watchdog_status(desktop::member_map(payload, event_keys::WATCHDOG));
}

void DashboardWriter::show_connection(const std::string& text) {
    vars_.status_var.set_if_changed(text);
    vars_.dashboard_vars.at(desktop::Tile::connection).set_if_changed(text);
}

// Resets only the six tiles listed, the header and the titles; other tiles, the graphs and the
// live fan value keep their last readings. clear_miner_figures is the one that drops those.
void DashboardWriter::show_disconnected() {
    vars_.status_var.set_if_changed("Disconnected");
    for (const desktop::Tile tile :
         {desktop::Tile::connection, desktop::Tile::controller, desktop::Tile::device, desktop::Tile::watchdog,
          desktop::Tile::watchdog_risk, desktop::Tile::watchdog_action})
        vars_.dashboard_vars.at(tile).set_if_changed(std::string(desktop::tile_row(tile).initial));
    vars_.header_title_var.set_if_changed(APP_NAME);
    // Forgetting the miner's title lets the next identity after a reconnect show it again.
    state_.current_controller_title = APP_NAME;
    window_.setWindowTitle(QString::fromUtf8(APP_NAME));
}

// For figures that no longer belong to the miner shown: besides the tiles it empties the graphs
// and forgets the live fan value, which also rewrites the fan captions if one was known. The
// status text in the header is not touched.
void DashboardWriter::clear_miner_figures() {
    set_tiles(desktop::initial_tiles());
    for (MetricGraph* graph : {graphs_.temp.data(), graphs_.fan.data(), graphs_.hash.data()})
        if (graph != nullptr) graph->clear_values();
    set_live_fan_percent(std::nullopt);
    // Called without a live reading, so the line no longer carries the old miner's frequency.
    update_frequency_status_label();
    set_var(vars_.header_title_var, APP_NAME);
    // Forgotten, so that the next miner's identity shows its title even when it is the same.
    state_.current_controller_title = APP_NAME;
    window_.setWindowTitle(QString::fromUtf8(APP_NAME));
}

// A payload that yields no readout leaves the tiles as they are instead of blanking them; the
// identity and watchdog methods below do the same.
void DashboardWriter::apply_autotune_status(const Json& payload) {
    if (const std::optional<desktop::AutotuneReadout> readout = desktop::autotune_readout(payload))
        set_tiles(desktop::readout_tiles(*readout));
}

void DashboardWriter::apply_device_identity(const Json& payload) {
    if (const std::optional<desktop::IdentityReadout> readout = desktop::identity_readout(payload))
        show_device_identity(*readout);
}

void DashboardWriter::show_device_identity(const desktop::IdentityReadout& readout) {
    set_tiles(desktop::readout_tiles(readout));
    set_var(vars_.header_title_var, readout.title);
    // The window title is set only when it differs from the remembered one. Any code that resets
    // the window title must therefore reset this memory too, or the same miner's title would not
    // come back.
    if (readout.title == state_.current_controller_title) return;
    state_.current_controller_title = readout.title;
    window_.setWindowTitle(QString::fromStdString(state_.current_controller_title));
}

void DashboardWriter::apply_watchdog_status(const Json& payload) {
    if (const std::optional<desktop::WatchdogReadout> readout = desktop::watchdog_readout(payload))
        set_tiles(desktop::readout_tiles(*readout));
}

void DashboardWriter::update_fan_slider_labels() {
    desktop::FormVars& form = vars_;
    // The pairs must stand in the order of FAN_CAPTION_PREFIXES, as the loop matches them by
    // index. The array takes its size from that list, so a new prefix without a pair here would
    // leave null pointers that the loop dereferences.
    const std::array<std::pair<desktop::DoubleVar*, desktop::TextVar*>, desktop::FAN_CAPTION_PREFIXES.size()> fans{{
        {&form.minimum_fan_var, &form.minimum_fan_label_var},
        {&form.maximum_fan_var, &form.maximum_fan_label_var},
        {&form.emergency_fan_var, &form.emergency_fan_label_var},
        {&form.startup_fan_var, &form.startup_fan_label_var},
    }};
    for (std::size_t index = 0; index < fans.size(); ++index)
        fans[index].second->set(
            desktop::fan_caption(desktop::FAN_CAPTION_PREFIXES[index], fans[index].first->get(), live_fan_percent_));
}

void DashboardWriter::set_live_fan_percent(std::optional<int> percent) {
    // Two empty values count as equal, so repeated snapshots without a fan reading rewrite
    // nothing; going from 40 to empty does refresh all four captions.
    if (percent == live_fan_percent_) return;
    live_fan_percent_ = percent;
    update_fan_slider_labels();
}

// Combines the base frequency chosen in the form with the live values given, so the line depends
// on the form as well as on the miner.
void DashboardWriter::update_frequency_status_label(const Json& live_frequency, const Json& frequency_profile) {
    vars_.frequency_status_var.set_if_changed(
        desktop::frequency_status_line(vars_.frequency_base_var.get(), live_frequency, frequency_profile));
}

}  // namespace quillmont::gui
