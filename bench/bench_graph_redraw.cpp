// Time of one metric-graph redraw: the scene of a full ring of 240 samples plus painting it
// into a 1000 x 145 image, the canvas of a wide Live View. Beside it, the same 240-point
// polyline painted alone with QPainter, the floor any drawing of the curve pays.

#include <cmath>
#include <cstdlib>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <benchmark/benchmark.h>

#include "desktop/dashboard/graph_scene.hpp"
#include "desktop/shell/appearance.hpp"
#include "desktop/shell/window_constants.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/widgets/style.hpp"

namespace {

// The scene is laid out for this size and the image is created with it, so the scene's points land
// on the image without scaling.
constexpr int WIDTH = 1000;
constexpr int HEIGHT = 145;

// A fixed formula instead of random values, so every run draws the same curve; sample 0 is 64.0 +
// 0 + 0.8 = 64.8, and all stay within 64 ± 3.3.
std::vector<double> samples() {
    std::vector<double> out;
    for (std::size_t i = 0; i < quillmont::desktop::GUI_GRAPH_MAX_POINTS; ++i)
        out.push_back(64.0 + 2.5 * std::sin(static_cast<double>(i) * 0.37) +
                      0.8 * std::cos(static_cast<double>(i) * 1.9));
    return out;
}

// QImage leaves new pixels uninitialised, hence the fill. Premultiplied ARGB32 is a format Qt's
// raster painter handles fast.
QImage canvas() {
    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

const quillmont::desktop::Palette& palette() { return quillmont::desktop::resolve_theme("Graphite"); }

void BM_GraphRedraw(benchmark::State& state) {
    const std::vector<double> values = samples();
    QImage image = canvas();
    const QColor line = quillmont::gui::qt_color(palette().temp);
    for (auto _ : state) {
        // Built anew in each iteration, so the layout of the scene counts in the time along with
        // the painting.
        const quillmont::desktop::GraphScene scene =
            quillmont::desktop::graph_scene(values, 180, 1.0, 1, "C", {WIDTH, HEIGHT},
                                            quillmont::gui::canvas_text_extent);
        QPainter painter(&image);
        quillmont::gui::paint_graph(painter, image.size(), &scene, palette(), line);
        // Painting is finished before the pixels are handed over; constBits() does not detach the
        // image, so no copy enters the time.
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_PolylineOnly(benchmark::State& state) {
    // Scene, polygon and pen are made once, before the loop, which leaves only the painter setup
    // and the stroke in the timed part.
    const quillmont::desktop::GraphScene scene =
        quillmont::desktop::graph_scene(samples(), 180, 1.0, 1, "C", {WIDTH, HEIGHT},
                                        quillmont::gui::canvas_text_extent);
    QPolygonF polyline;
    for (const auto& p : scene.points) polyline.append(QPointF(p.x, p.y));
    QImage image = canvas();
    const QPen pen(quillmont::gui::qt_color(palette().temp), 2);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.drawPolyline(polyline);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_GraphSceneOnly(benchmark::State& state) {
    const std::vector<double> values = samples();
    // The scene is handed to DoNotOptimize because nothing else uses it.
    for (auto _ : state)
        benchmark::DoNotOptimize(quillmont::desktop::graph_scene(values, 180, 1.0, 1, "C", {WIDTH, HEIGHT},
                                                                 quillmont::gui::canvas_text_extent));
}

}  // namespace

BENCHMARK(BM_GraphRedraw)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_PolylineOnly)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_GraphSceneOnly)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

// Text needs a running QGuiApplication for its fonts; no screen is needed.
int main(int argc, char** argv) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so the variable has to be
    // set first. A value already in the environment wins.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Qt has taken its own options out of argc and argv by now, and Initialize takes out the
    // benchmark flags; whatever is left is unknown and ends the run with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
