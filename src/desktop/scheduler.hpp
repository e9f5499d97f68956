#pragma once
// One-shot timers of the window: `after(ms, fn)` runs `fn` once on the UI thread when the
// delay has passed, unless cancelled first. UI thread only. The window owns one scheduler;
// a widget that arms a timer cancels it in its destructor. ManualScheduler runs the timers
// on a ManualClock, for tests that drive the window's time by hand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "common/clock.hpp"

namespace quillmont::desktop {

struct TimerId {
    std::uint64_t value = 0;
    friend bool operator==(const TimerId&, const TimerId&) = default;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Arms a one-shot timer; a negative delay counts as zero.
    virtual TimerId after(int ms, std::function<void()> fn) = 0;
    // Disarms a pending timer; a timer that already fired, or an unknown id, is ignored.
    virtual void cancel(TimerId id) = 0;
};

// Runs a timer's callback; an exception is logged (category "error"), never passed on,
// as no exception may leave the event loop.
void run_timer_callback(const std::function<void()>& fn) noexcept;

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
