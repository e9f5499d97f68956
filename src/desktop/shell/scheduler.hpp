#pragma once
// One-shot timers of the window: `after(ms, fn)` runs `fn` once on the UI thread when the
// delay has passed, unless cancelled first. UI thread only. The window owns one scheduler;
// a widget that arms a timer cancels it in its destructor.

#include <cstdint>
#include <functional>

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

}  // namespace quillmont::desktop
