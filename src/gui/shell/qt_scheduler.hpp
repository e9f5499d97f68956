#pragma once
// The window's timers on Qt: each `after` is a single-shot QTimer owned by the scheduler,
// so they all end with it. A callback that throws is logged. UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <QObject>

#include "desktop/shell/scheduler.hpp"

class QTimer;

namespace quillmont::gui {

class QtScheduler final : public desktop::Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    desktop::TimerId after(int ms, std::function<void()> fn) override;
    void cancel(desktop::TimerId id) override;
    std::size_t pending() const { return timers_.size(); }

private:
    void fire(std::uint64_t id);
    std::unique_ptr<QObject> owner_;  // parent of every pending timer
    std::map<std::uint64_t, QTimer*> timers_;
    std::uint64_t next_id_ = 1;
};

}  // namespace quillmont::gui
