#pragma once
// The line-graph panel of the Live View: a title above a plain canvas that shows the
// recent values of one metric. It keeps the newest GUI_GRAPH_MAX_POINTS values and
// rations its drawing: new values reach the screen at most once per
// GUI_GRAPH_RENDER_INTERVAL_SECONDS through one delayed redraw, while a resize, a show or
// a forced request draws at once; a graph that is not visible draws nothing. The picture
// itself is desktop::graph_scene; the canvas paints the last one. UI thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFrame>

#include "common/clock.hpp"
#include "desktop/dashboard/graph_scene.hpp"
#include "desktop/shell/scheduler.hpp"
#include "gui/widgets/style.hpp"

class QPainter;
class QSize;

namespace quillmont::gui {

class GraphCanvas;

struct MetricGraphOptions {
    double min_padding = 1.0;  // least scale margin, in the value's unit; above 0
    int scale_window = 120;    // newest values that set the scale; at least 1
    int value_digits = 1;      // decimals of the three texts
    int canvas_height = 145;   // pixels: a plain canvas is not scaled
};

// Paints a graph canvas of `size` pixels: its background, then the scene when there is
// one. Lines are antialiased, the curve 2 pixels wide in `line`.
void paint_graph(QPainter& painter, const QSize& size, const desktop::GraphScene* scene,
                 const desktop::Palette& palette, const QColor& line);
// The box in pixels paint_graph gives a canvas text at `points`; the scene's measure.
desktop::TextExtent canvas_text_extent(std::string_view text, int points);

class MetricGraph final : public QFrame {
public:
    // `color` is the curve's colour text; the palette and the title's scale come from
    // `style` (a default Style is the "Graphite" theme). The clock gives the monotonic
    // time of the throttle, the scheduler its delayed redraw; both are shared because a
    // pending redraw is cancelled when the graph goes. Throws std::invalid_argument for
    // options the scale cannot use (see desktop::graph_scene).
    MetricGraph(QWidget* parent, std::string_view title, std::string_view color, std::string_view unit,
                const MetricGraphOptions& options, const Style& style, std::shared_ptr<const Clock> clock,
                std::shared_ptr<desktop::Scheduler> scheduler);
    ~MetricGraph() override;
    MetricGraph(const MetricGraph&) = delete;
    MetricGraph& operator=(const MetricGraph&) = delete;

    // Stores one value and asks for an unforced redraw. An absent value stores nothing and
    // asks for nothing; so does a value that is not finite, which no scale can show.
    void add_value(std::optional<double> value);
    // The rebuild's replay: appends the values (the ring still keeps only the newest)
    // without asking for a redraw; a forced request follows.
    void restore_values(std::span<const double> values);
    // Forgets every value and draws the empty graph at once, so no curve of another miner
    // stays on screen; a hidden graph draws when it is shown, as always.
    void clear_values();
    // Draws now when forced or when the interval has passed since the last drawing;
    // otherwise arms the one delayed redraw, unless it is pending. Nothing while hidden.
    void _request_redraw(bool force = false);

    const std::vector<double>& values() const { return values_; }
    std::optional<MonoTime> last_render_at() const { return last_render_at_; }
    bool redraw_pending() const { return redraw_after_id_.has_value(); }
    // Drawings since construction, forced or not.
    std::size_t redraw_count() const { return redraw_count_; }
    // The scene the canvas paints; none before the first drawing.
    const std::optional<desktop::GraphScene>& scene() const;
    QWidget* canvas() const;
    const std::string& title() const { return title_; }
    const std::string& unit() const { return unit_; }
    const MetricGraphOptions& options() const { return options_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Computes the scene from the values at the canvas's current size and repaints.
    void _redraw();
    void describe_latest_value();
    // The delayed redraw's callback.
    void _scheduled_redraw();
    void append(double value);

    std::string title_;
    std::string unit_;
    MetricGraphOptions options_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<desktop::Scheduler> scheduler_;
    std::vector<double> values_;  // oldest first, at most GUI_GRAPH_MAX_POINTS
    std::optional<MonoTime> last_render_at_;
    std::optional<desktop::TimerId> redraw_after_id_;
    std::size_t redraw_count_ = 0;
    GraphCanvas* canvas_;
};

}  // namespace quillmont::gui
