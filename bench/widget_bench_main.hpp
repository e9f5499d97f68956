#pragma once
// The main of a benchmark that builds widgets: one QApplication, on the offscreen platform
// unless another one is asked for, with the window's application style, around the run.

#include <cstdlib>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "gui/style.hpp"

namespace quillmont::bench {

inline int run_widget_benchmarks(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    gui::install_application_style(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace quillmont::bench
