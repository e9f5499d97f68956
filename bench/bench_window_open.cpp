// Time to open the main window, two ways.
//
// Warm: construction with default settings (in a temporary folder, notifications off) up to
// the first rendered frame, offscreen, in this process. Each of 20 builds times both sides
// in turn: the window, and as many plain QLabels as the window has widgets, built in one
// grid and rendered the same way, the floor of any tree of that size. The counters give the
// medians and their ratio; past 5 times the labels the run fails.
//
// Cold: a fresh process, from its start to its first painted frame: the window as the
// program opens it (first_frame_window), against the least Qt Widgets program, one window
// with one label (first_frame_label), both started the same way, offscreen, 9 times each in
// turn. Each reports when it reached its steps, so the counters also give where the
// window's time goes: process start and library loading up to main, the QApplication, the
// style, the window's construction (settings, variables, widgets and their style sheet) and
// the first frame (polish, layout and paint). Past 3 times the floor the run fails.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "gui/shell/main_window.hpp"
#include "gui/widgets/style.hpp"
#include "widget_bench_main.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BUILDS = 20;
constexpr int COLD_STARTS = 9;
constexpr double WARM_GOAL_RATIO = 5.0;
constexpr double COLD_GOAL_RATIO = 3.0;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using quillmont::bench::median;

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
    for (int i = 0; i < count; ++i)
        grid->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)), i / columns, i % columns);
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
    if (window_median / labels_median > WARM_GOAL_RATIO)
        quillmont::bench::fail(state, "the window took more than 5 times as many plain labels to open");
}

// One fresh process of `program` with `args`: the milliseconds from just before its start
// to each step it reported; none when it could not be started or did not reach its frame.
std::optional<std::map<std::string, double>> cold_start(const char* program, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Qt's notes about the offscreen platform and the runtime folder are of no interest here.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::map<std::string, double> steps;
    const auto origin = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const long long ns = std::atoll(line.c_str() + blank + 1);
        steps[line.substr(0, blank)] = static_cast<double>(ns - origin) / 1.0e6;
    }
    if (!steps.contains("frame")) return std::nullopt;
    return steps;
}

void BM_WindowColdStart(benchmark::State& state) {
    const std::filesystem::path dir = quillmont::bench::temp_folder("cold");
    const std::vector<std::string> window_args{dir.string()};
    // The step each phase ends at, in order; a phase starts where the one before ended.
    static constexpr std::array<const char*, 5> PHASES{"main", "application", "style", "window", "frame"};
    std::map<std::string, std::vector<double>> phases;
    std::vector<double> window_ms;
    std::vector<double> label_ms;
    std::vector<double> label_main_ms;
    bool started = true;
    for (auto _ : state) {
        // A first start of each brings their files into the page cache, as any start after
        // the first finds them.
        started = cold_start(QUILLMONT_FIRST_FRAME_WINDOW, window_args) && cold_start(QUILLMONT_FIRST_FRAME_LABEL, {});
        for (int i = 0; i < COLD_STARTS && started; ++i) {
            const auto window = cold_start(QUILLMONT_FIRST_FRAME_WINDOW, window_args);
            const auto label = cold_start(QUILLMONT_FIRST_FRAME_LABEL, {});
            if (!window || !label) {
                started = false;
                break;
            }
            window_ms.push_back(window->at("frame"));
            label_ms.push_back(label->at("frame"));
            label_main_ms.push_back(label->at("main"));
            double before = 0.0;
            for (const char* phase : PHASES) {
                const double at = window->at(phase);
                phases[phase].push_back(at - before);
                before = at;
            }
        }
        state.SetIterationTime(median(window_ms) / 1000.0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!started) {
        quillmont::bench::fail(state, "a start-up program did not reach its first frame");
        return;
    }
    const double window = median(window_ms);
    const double label = median(label_ms);
    state.counters["window_ms"] = window;
    state.counters["label_ms"] = label;
    state.counters["ratio"] = window / label;
    for (const char* phase : PHASES) state.counters[std::string("to_") + phase + "_ms"] = median(phases[phase]);
    state.counters["label_to_main_ms"] = median(label_main_ms);
    if (window / label > COLD_GOAL_RATIO)
        quillmont::bench::fail(state, "the window's cold start took more than 3 times the least Qt program's");
}

}  // namespace

BENCHMARK(BM_WindowOpen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowColdStart)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return quillmont::bench::run_widget_benchmarks(argc, argv); }
