#include "gui/shell/qt_scheduler.hpp"

#include <algorithm>
#include <utility>

#include <QTimer>

namespace quillmont::gui {

QtScheduler::QtScheduler() : owner_(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() = default;  // owner_ takes the pending timers with it

desktop::TimerId QtScheduler::after(int ms, std::function<void()> fn) {
    const std::uint64_t id = next_id_++;
    auto* timer = new QTimer(owner_.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, owner_.get(), [this, id, fn = std::move(fn)] {
        fire(id);
        desktop::run_timer_callback(fn);
    });
    timers_.emplace(id, timer);
    timer->start(std::max(ms, 0));
    return desktop::TimerId{id};
}

void QtScheduler::cancel(desktop::TimerId id) {
    const auto it = timers_.find(id.value);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

void QtScheduler::fire(std::uint64_t id) {
    // The timer goes once its slot has returned; the callback itself stays alive in the
    // slot object until then.
    if (const auto it = timers_.find(id); it != timers_.end()) {
        it->second->deleteLater();
        timers_.erase(it);
    }
}

}  // namespace quillmont::gui
