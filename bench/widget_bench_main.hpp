#pragma once
// What the benchmarks that build widgets share: a temporary folder for a window's files, a
// counter of the paint events the timed work causes, and a main with one QApplication, on
// the offscreen platform unless another one is asked for, with the window's application
// style, around the run.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "gui/widgets/style.hpp"

namespace quillmont::bench {

// A new folder under the system's temporary folder; the caller removes it.
inline std::filesystem::path temp_folder(std::string_view name) {
    std::random_device random;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("quillmont-bench-" + std::string(name) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Counts the events the application delivers while it lives, and among them the paint
// events, so a benchmark can show that its timed span includes the painting it asks for
// (and none when nothing changed).
class EventCounter final : public QObject {
public:
    EventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;

    long events() const { return events_; }
    long paints() const { return paints_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        ++events_;
        if (event->type() == QEvent::Paint) ++paints_;
        return false;
    }

private:
    long events_ = 0;
    long paints_ = 0;
};

// What the event loop does next for a shown window, done now and to the end: the posted
// events (layout requests, and those the layout passes post in turn, which one
// sendPostedEvents leaves for the next), then whatever of the window is still marked
// dirty painted into its backing store, until a pass delivers nothing. `counter` must live
// around the call.
inline void lay_out_and_paint(QWidget& window, const EventCounter& counter) {
    constexpr int MAX_PASSES = 20;
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        const long before = counter.events();
        QCoreApplication::sendPostedEvents();
        QEvent sync(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &sync);
        // The update request itself is one event.
        if (counter.events() - before <= 1) return;
    }
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0.0;
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Whether a benchmark of this run missed its goal; the run then ends with status 1.
inline bool& goal_missed() {
    static bool missed = false;
    return missed;
}

// Marks the benchmark as failed with `why` and makes the whole run fail.
// The figures go to standard error first: a failed benchmark's counters are not reported.
inline void fail(benchmark::State& state, const std::string& why) {
    goal_missed() = true;
    for (const auto& [name, counter] : state.counters)
        std::fprintf(stderr, "%s=%g\n", name.c_str(), static_cast<double>(counter.value));
    state.SkipWithError(why.c_str());
}

inline int run_widget_benchmarks(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    gui::install_application_style(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return goal_missed() ? 1 : 0;
}

}  // namespace quillmont::bench
