#pragma once
// What the two start-up programs of the cold-start benchmark share, so both are started and
// timed the same way: each reports, on standard output, the monotonic time (in nanoseconds,
// the clock every process of the machine shares) at which it reached each of its steps,
// one "<step> <ns>" line each, the last one "frame" once its window has painted its first
// frame; then it exits at once, its window left to the system as a killed program's would
// be. A window that has not painted within 30 s ends the program with status 2.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace quillmont::bench {

inline void report_step(std::string_view step) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::printf("%.*s %lld\n", static_cast<int>(step.size()), step.data(), static_cast<long long>(ns));
    std::fflush(stdout);
}

// Ends the event loop once the window's first frame is painted: the paint of the whole
// tree runs inside the window's paint event, so a zero-delay timer armed there fires
// after the frame is done.
class FirstFrame final : public QObject {
public:
    explicit FirstFrame(QWidget& window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        }
        return false;
    }

private:
    bool seen_ = false;
};

// Shows the window, runs the event loop to its first painted frame, reports it and ends
// the process.
[[noreturn]] inline void show_first_frame(QWidget& window) {
    const FirstFrame first(window);
    QTimer::singleShot(30000, QCoreApplication::instance(), [] { QCoreApplication::exit(2); });
    window.show();
    const int status = QCoreApplication::exec();
    if (status == 0) report_step("frame");
    std::_Exit(status);
}

}  // namespace quillmont::bench
