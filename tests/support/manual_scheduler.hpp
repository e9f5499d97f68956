#pragma once
// The window's timers on a ManualClock, for tests that drive the window's time by hand:
// nothing runs until the test advances the clock. UI thread (the test's) only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "common/clock.hpp"
#include "desktop/shell/scheduler.hpp"

namespace quillmont::desktop {

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    TimerId after(int ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves the clock forward by `d`, running each timer as its moment comes, in due
    // order (ties in arming order), also timers armed meanwhile that fall due within `d`.
    void advance(std::chrono::milliseconds d);

    std::size_t pending() const { return timers_.size(); }
    bool is_pending(TimerId id) const;
    const std::shared_ptr<ManualClock>& clock() const { return clock_; }

private:
    // Keyed by (due, arming sequence): the first entry is always the next to run.
    using Key = std::pair<MonoTime, std::uint64_t>;
    std::shared_ptr<ManualClock> clock_;
    std::map<Key, std::function<void()>> timers_;
    std::map<std::uint64_t, MonoTime> due_by_id_;
    std::uint64_t next_id_ = 1;
};

}  // namespace quillmont::desktop
