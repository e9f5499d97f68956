#pragma once
// What the benchmarks of the main window share: a temporary folder for the window's
// settings, and a main that runs the benchmarks under a QApplication on the offscreen
// platform (widgets need one; offscreen needs no screen).

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "gui/style.hpp"

namespace quillmont::bench {

// A new folder under the system's temporary folder; the caller removes it.
inline std::filesystem::path temp_folder(std::string_view name) {
    std::random_device random;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillmont-bench-" + std::string(name) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

inline int run_window_benchmarks(int argc, char** argv) {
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
