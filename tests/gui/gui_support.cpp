#include "gui_support.hpp"

#include <stdexcept>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace quillmont::test {

std::filesystem::path save_screenshot(QWidget& widget, const std::string& name) {
    const std::filesystem::path dir = QUILLMONT_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / (name + ".png");
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (!widget.grab().save(QString::fromStdString(path.string()), "PNG"))
        throw std::runtime_error("cannot save screenshot " + path.string());
    return path;
}

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the wait below now and then, for a condition no event announces.
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace quillmont::test
