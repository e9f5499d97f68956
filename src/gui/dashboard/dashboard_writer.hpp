#pragma once
// Puts what the services report onto the window's variables: snapshots, statuses and the
// read-outs inside them onto the tiles, the status line, the header, the graphs and the fan
// and frequency captions. UI thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "common/json.hpp"
#include "desktop/dashboard/readouts.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/shell/window_state.hpp"

class QWidget;

namespace quillmont::desktop {
// Named only: the tile table (desktop/dashboard/tile_table.hpp) changes with every new
// reading, and what includes this header need not be rebuilt for it.
enum class Tile : std::size_t;
struct TileText;
}  // namespace quillmont::desktop

namespace quillmont::gui {

class PoolsCard;

// The Live View's graphs of the last build of the window's tree; null before it and once gone.
struct WindowGraphs {
    QPointer<MetricGraph> temp;
    QPointer<MetricGraph> fan;
    QPointer<MetricGraph> hash;
};

class DashboardWriter final {
public:
    // Every reference outlives the writer; `window` is for its title.
    DashboardWriter(QWidget& window, desktop::FormVars& vars, WindowState& state, PoolsCard& pools,
                    const WindowGraphs& graphs);

    // Write only a text that differs from the variable's, so an unchanged value notifies
    // nobody and redraws nothing. A key that is not a dashboard key throws std::out_of_range.
    void set_var(desktop::TextVar& variable, const std::string& value);
    void set_dashboard(desktop::Tile tile, const std::string& value);

    // The handlers of the controller events, as the pump calls them.
    void apply_snapshot(const Json& payload);
    void apply_status(const Json& payload);
    void apply_autotune_status(const Json& payload);
    void apply_device_identity(const Json& payload);
    void apply_watchdog_status(const Json& payload);

    // The connection's word in the status line and its tile.
    void show_connection(const std::string& text);
    // Once Disconnect has let the service go: the status line says so; connection,
    // controller, device and the watchdog's read-out show their initial texts again, since
    // nothing watches a miner any more; header and window title name no miner. The other
    // figures stay.
    void show_disconnected();

    // The dashboard as before any miner, for a service of another miner: every tile's
    // initial text, empty graphs, no live fan in the fan captions, no reading in the
    // frequency line, and the header and window title without a miner's name.
    void clear_miner_figures();

    // Rewrites the four fan captions from the sliders and the live fan percent.
    void update_fan_slider_labels();
    // The fan percent of the latest snapshot; a change rewrites the four fan captions.
    const std::optional<int>& live_fan_percent() const { return live_fan_percent_; }
    void set_live_fan_percent(std::optional<int> percent);
    // The status line under the base-frequency choice; null for a value not reported. Writes
    // the variable only when the line changes.
    void update_frequency_status_label(const Json& live_frequency = nullptr, const Json& frequency_profile = nullptr);

private:
    // What the read-outs write, for a snapshot that made its read-outs before its first write.
    void show_device_identity(const desktop::IdentityReadout& readout);
    void set_tiles(const std::vector<desktop::TileText>& tiles);

    QWidget& window_;
    desktop::FormVars& vars_;
    WindowState& state_;
    PoolsCard& pools_;
    const WindowGraphs& graphs_;
    std::optional<int> live_fan_percent_;
};

}  // namespace quillmont::gui
