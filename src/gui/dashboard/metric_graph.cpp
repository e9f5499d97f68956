/*
 * Keeps a bounded run of one metric's values and turns them into a painted line graph. A new value
 * passes from add_value to the throttle in _request_redraw, which either draws at once or arms a
 * single timer. _redraw then has desktop::graph_scene compute the picture for the canvas's size
 * and hands it to the canvas, whose paint event gives it to paint_graph. Scene and painting
 * measure text with the same font, so a text lands where the scene placed it. The timer's callback
 * holds a bare pointer to the graph, so a pending one has to be cancelled before the graph goes.
 */
#include "gui/dashboard/metric_graph.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QLineF>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>

#include "desktop/shell/failure_log.hpp"
#include "desktop/shell/window_constants.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int TITLE_FONT_SIZE = 14;
constexpr int LEAST_DELAY_MS = 80;
constexpr int CURVE_WIDTH = 2;

// The canvas's texts are sized in points like any plain canvas's, not in themed units.
QFont canvas_font(int points) {
    QFont font(QString::fromLatin1(UI_FONT_FAMILY));
    // The system's general font follows as the fallback where the named family is not installed.
    font.setFamilies(
        {QString::fromLatin1(UI_FONT_FAMILY), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setPointSize(points);
    return font;
}

// The scene gives one corner of a text, and the anchor says which. A text 30 wide and 12 high at
// (100, 50) covers x 70 to 100 and y 50 to 62 as north_east, but x 100 to 130 and y 38 to 50 as
// south_west.
QRectF text_box(const desktop::GraphText& text, const QFontMetricsF& metrics, const QString& shown) {
    QRectF box(0.0, 0.0, metrics.horizontalAdvance(shown), metrics.height());
    const QPointF at(text.position.x, text.position.y);
    switch (text.anchor) {
        case desktop::TextAnchor::north_west: box.moveTopLeft(at); break;
        case desktop::TextAnchor::south_west: box.moveBottomLeft(at); break;
        case desktop::TextAnchor::north_east: box.moveTopRight(at); break;
    }
    return box;
}

}  // namespace

// The plain canvas: paints the graph's last scene and reports its resizes.
class GraphCanvas final : public QWidget {
public:
    GraphCanvas(QWidget* parent, const desktop::Palette& palette, QColor line, std::function<void()> resized)
        : QWidget(parent), palette_(palette), line_(line), resized_(std::move(resized)) {
        // Qt then skips erasing the background, which holds only as long as paint_graph fills the
        // full size before anything else.
        setAttribute(Qt::WA_OpaquePaintEvent, true);
    }

    // update() only queues a paint event, so of several scenes shown before the next one, just the
    // last is painted.
    void show_scene(desktop::GraphScene scene) {
        scene_ = std::move(scene);
        update();
    }
    const std::optional<desktop::GraphScene>& scene() const { return scene_; }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        try {
            QPainter painter(this);
            paint_graph(painter, size(), scene_ ? &*scene_ : nullptr, palette_, line_);
        } catch (...) {
            desktop::log_current_failure("graph painting");
        }
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        try {
            resized_();
        } catch (...) {
            desktop::log_current_failure("graph resize");
        }
    }

private:
    // Held by reference: the palette must outlive the canvas.
    const desktop::Palette& palette_;
    QColor line_;
    std::function<void()> resized_;
    std::optional<desktop::GraphScene> scene_;
};

void paint_graph(QPainter& painter, const QSize& size, const desktop::GraphScene* scene,
                 const desktop::Palette& palette, const QColor& line) {
    painter.fillRect(QRect(QPoint(0, 0), size), qt_color(palette.canvas));
    if (scene == nullptr) return;

    // A grid line is one pixel row; filled as such it is exact and costs nothing, where an
    // antialiased stroke across the width costs more than the whole curve.
    const QColor grid_color = qt_color(palette.grid);
    for (const int y : scene->grid_rows) painter.fillRect(QRect(0, y, scene->width, 1), grid_color);

    painter.setRenderHint(QPainter::Antialiasing, true);

    // Fewer than two points make no segment, and with none at all the unsigned size() - 1 below
    // would wrap around.
    if (scene->points.size() >= 2) {
        // Qt strokes an antialiased polyline as one path, which for 240 jagged points costs
        // milliseconds; as separate segments it costs a twentieth of that. Square caps
        // overlap at the joints, so the curve shows no notches where it turns.
        QList<QLineF> segments;
        segments.reserve(static_cast<qsizetype>(scene->points.size() - 1));
        for (std::size_t i = 1; i < scene->points.size(); ++i) {
            const desktop::GraphPoint& a = scene->points[i - 1];
            const desktop::GraphPoint& b = scene->points[i];
            segments.append(QLineF(a.x, a.y, b.x, b.y));
        }
        QPen pen(line, CURVE_WIDTH);
        pen.setCapStyle(Qt::SquareCap);
        painter.setPen(pen);
        painter.drawLines(segments);
    }

    for (const desktop::GraphText& text : scene->texts) {
        const QFont font = canvas_font(text.point_size);
        const QString shown = qt_text(text.text);
        painter.setFont(font);
        painter.setPen(qt_color(desktop::palette_color(palette, text.palette_key)));
        // The box is just as wide as the text's measured advance; without TextDontClip, parts of
        // glyphs reaching past it would be cut.
        painter.drawText(text_box(text, QFontMetricsF(font), shown), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                         shown);
    }
}

desktop::TextExtent canvas_text_extent(std::string_view text, int points) {
    const QFontMetricsF metrics(canvas_font(points));
    return {metrics.horizontalAdvance(qt_text(text)), metrics.height()};
}

MetricGraph::MetricGraph(QWidget* parent, std::string_view title, std::string_view color, std::string_view unit,
                         const MetricGraphOptions& options, const Style& style, std::shared_ptr<const Clock> clock,
                         std::shared_ptr<desktop::Scheduler> scheduler)
    : QFrame(parent),
      title_(title),
      unit_(unit),
      options_(options),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)) {
    // Fails here, with the options at hand, rather than in the first drawing.
    desktop::graph_scene({}, options_.scale_window, options_.min_padding, options_.value_digits, unit_, {},
                         canvas_text_extent);
    // append never lets the vector grow past this size, so adding values does not reallocate.
    values_.reserve(desktop::GUI_GRAPH_MAX_POINTS);
    set_role(*this, ROLE_PANEL);
    // A reader hears the graph by its title, and its latest value as its description.
    read_with_role(this, QAccessible::Chart);
    setAccessibleName(qt_text(title_));
    describe_latest_value();

    QGridLayout* layout = make_grid(this);
    grid_column(layout, 0, 1);
    QLabel* caption = make_label(this, title_, ui_font(style, TITLE_FONT_SIZE, true), ROLE_TRANSPARENT);
    caption->setObjectName(QStringLiteral("graph_title"));
    grid(layout, caption, {0, 0, "w", 12, {10, 4}}, style.scale);

    // A resize is forced past the throttle because a scene's coordinates belong to one canvas
    // size; the old scene would not match the new width until the next drawing.
    canvas_ = new GraphCanvas(this, style.colors(), qt_color(color), [this] { _request_redraw(true); });
    canvas_->setObjectName(QStringLiteral("graph_canvas"));
    canvas_->setFixedHeight(options_.canvas_height);
    // Narrower, the drawing (never below its minimum width) would lose its right edge.
    canvas_->setMinimumWidth(desktop::GRAPH_MIN_WIDTH);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The canvas's own margins are pixels, as it is a plain canvas.
    grid(layout, canvas_, {1, 0, "nsew", 12, {0, 10}}, 1.0);
}

MetricGraph::~MetricGraph() {
    // The appearance rebuild destroys graphs with a redraw still pending: it must not fire.
    if (redraw_after_id_) scheduler_->cancel(*redraw_after_id_);
}

const std::optional<desktop::GraphScene>& MetricGraph::scene() const { return canvas_->scene(); }

QWidget* MetricGraph::canvas() const { return canvas_; }

// At the limit, everything but the newest GUI_GRAPH_MAX_POINTS - 1 values is erased, which leaves
// room for one. With a limit of 3, appending 4 to {1, 2, 3} first leaves {2, 3} and ends as {2, 3,
// 4}.
void MetricGraph::append(double value) {
    if (values_.size() >= desktop::GUI_GRAPH_MAX_POINTS)
        values_.erase(values_.begin(), values_.end() - static_cast<std::ptrdiff_t>(desktop::GUI_GRAPH_MAX_POINTS - 1));
    values_.push_back(value);
}

void MetricGraph::add_value(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return;
    append(*value);
    // Updated outside the throttle, so a screen reader gets the new value even while the drawing
    // waits or the graph is hidden.
    describe_latest_value();
    _request_redraw();
}

void MetricGraph::restore_values(std::span<const double> values) {
    for (const double v : values)
        if (std::isfinite(v)) append(v);
    describe_latest_value();
}

void MetricGraph::clear_values() {
    values_.clear();
    describe_latest_value();
    _request_redraw(true);
}

void MetricGraph::describe_latest_value() {
    setAccessibleDescription(qt_text(desktop::graph_latest_text(values_, options_.value_digits, unit_)));
}

void MetricGraph::_request_redraw(bool force) {
    // Nothing is lost by returning here: the values are stored already, and showEvent forces a
    // drawing of them.
    if (!isVisible()) return;
    const MonoTime now = clock_->monotonic();
    // Before the first drawing the whole interval counts as elapsed, so the first request draws at
    // once.
    const double elapsed = last_render_at_ ? std::chrono::duration<double>(now - *last_render_at_).count()
                                           : desktop::GUI_GRAPH_RENDER_INTERVAL_SECONDS;
    if (force || elapsed >= desktop::GUI_GRAPH_RENDER_INTERVAL_SECONDS) {
        // The drawing below already includes what the pending redraw was armed for; left alone,
        // the timer would draw the same values again.
        if (redraw_after_id_) {
            scheduler_->cancel(*redraw_after_id_);
            redraw_after_id_.reset();
        }
        _redraw();
        return;
    }
    // One timer is enough, since its callback reads the values when it fires and so includes those
    // added in the meantime.
    if (redraw_after_id_) return;
    // Waits out the rest of the interval, but at least LEAST_DELAY_MS. If the interval were 1
    // second, 0.25 seconds elapsed would give 750 ms, while 0.95 would leave 50 and be raised to
    // 80.
    const int rest_ms = static_cast<int>((desktop::GUI_GRAPH_RENDER_INTERVAL_SECONDS - elapsed) * 1000.0);
    redraw_after_id_ = scheduler_->after(std::max(LEAST_DELAY_MS, rest_ms), [this] { _scheduled_redraw(); });
}

void MetricGraph::_redraw() {
    // Forced drawings set this too, so each drawing restarts the interval for the unforced
    // requests after it.
    last_render_at_ = clock_->monotonic();
    ++redraw_count_;
    canvas_->show_scene(desktop::graph_scene(values_, options_.scale_window, options_.min_padding,
                                             options_.value_digits, unit_, {canvas_->width(), canvas_->height()},
                                             canvas_text_extent));
}

void MetricGraph::_scheduled_redraw() {
    // The timer is spent. Were its id kept, _request_redraw would take a redraw for pending and
    // arm no other until a forced or overdue request cleared it. The interval is not checked again
    // here, so a delay rounded down to whole milliseconds still draws.
    redraw_after_id_.reset();
    if (isVisible()) _redraw();
}

void MetricGraph::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    try {
        // Qt marks a widget visible before delivering its show event, so this request passes the
        // isVisible check and draws the values gathered while hidden.
        _request_redraw(true);
    } catch (...) {
        desktop::log_current_failure("graph show");
    }
}

}  // namespace quillmont::gui
