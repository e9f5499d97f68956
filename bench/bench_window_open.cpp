// Time to open the main window: construction with default settings (in a temporary folder,
// notifications off) up to the first rendered frame, offscreen. Each of 20 builds times
// both sides in turn: the window, and as many plain QLabels as the window has widgets,
// built in one grid and rendered the same way, the floor of any tree of that size. The
// counters give the medians and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "gui/main_window.hpp"
#include "gui/style.hpp"
#include "widget_bench_main.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BUILDS = 20;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Build, lay out and render one frame, as the smoke test does.
double open_window(const std::filesystem::path& dir, int& widgets) {
    const auto start = Clock::now();
    quillmont::gui::AppOptions options;
    options.notifications_enabled = false;
    options.settings_manager = quillmont::SettingsManager(dir / "config" / "config.json");
    options.secret_store = quillmont::SecretStore(dir / "config" / "secrets.json");
    auto window = std::make_unique<quillmont::gui::VuzizoControllerApp>(std::move(options));
    QCoreApplication::sendPostedEvents();
    const QPixmap frame = window->grab();
    benchmark::DoNotOptimize(frame.cacheKey());
    const double elapsed = ms_since(start);
    widgets = static_cast<int>(window->findChildren<QWidget*>().size());
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return elapsed;
}

double open_label_grid(int count) {
    const auto start = Clock::now();
    auto top = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(top.get());
    const int columns = 24;
    for (int i = 0; i < count; ++i) grid->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)), i / columns, i % columns);
    top->resize(1320, 780);
    QCoreApplication::sendPostedEvents();
    const QPixmap frame = top->grab();
    benchmark::DoNotOptimize(frame.cacheKey());
    const double elapsed = ms_since(start);
    top.reset();
    return elapsed;
}

void BM_WindowOpen(benchmark::State& state) {
    const std::filesystem::path dir = quillmont::bench::temp_folder("window");
    int widgets = 0;
    open_window(dir, widgets);  // warm-up: fonts, style, image plug-ins
    open_label_grid(widgets);
    std::vector<double> window_ms;
    std::vector<double> labels_ms;
    for (auto _ : state) {
        window_ms.clear();
        labels_ms.clear();
        for (int i = 0; i < BUILDS; ++i) {
            window_ms.push_back(open_window(dir, widgets));
            labels_ms.push_back(open_label_grid(widgets));
        }
        state.SetIterationTime(median(window_ms) / 1000.0);
    }
    const double window_median = median(window_ms);
    const double labels_median = median(labels_ms);
    state.counters["window_ms"] = window_median;
    state.counters["share_of_second"] = window_median / 1000.0;
    state.counters["labels_ms"] = labels_median;
    state.counters["ratio"] = window_median / labels_median;
    state.counters["widgets"] = widgets;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // The goal is well under a second; a window slower than that fails the run.
    if (window_median >= 1000.0) state.SkipWithError("the window took a second or more to open");
}

}  // namespace

BENCHMARK(BM_WindowOpen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return quillmont::bench::run_widget_benchmarks(argc, argv); }
