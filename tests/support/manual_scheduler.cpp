/*
 * Keeps armed timers in one map ordered by due time and a second map from id to due time, which
 * lets cancel rebuild the ordered key. Both maps must change together.
 */
#include "support/manual_scheduler.hpp"

#include <algorithm>

namespace quillmont::desktop {

TimerId ManualScheduler::after(int ms, std::function<void()> fn) {
    const std::uint64_t id = next_id_++;
    // A negative delay counts as zero.
    const MonoTime due = clock_->monotonic() + std::chrono::milliseconds(std::max(ms, 0));
    timers_.emplace(Key{due, id}, std::move(fn));
    due_by_id_.emplace(id, due);
    return TimerId{id};
}

// Cancelling a timer that already ran or was cancelled does nothing.
void ManualScheduler::cancel(TimerId id) {
    const auto it = due_by_id_.find(id.value);
    if (it == due_by_id_.end()) return;
    timers_.erase(Key{it->second, id.value});
    due_by_id_.erase(it);
}

bool ManualScheduler::is_pending(TimerId id) const { return due_by_id_.contains(id.value); }

void ManualScheduler::advance(std::chrono::milliseconds d) {
    const MonoTime end = clock_->monotonic() + std::max(d, std::chrono::milliseconds(0));
    while (!timers_.empty() && timers_.begin()->first.first <= end) {
        // The timer leaves both maps before its callback runs, so the callback may arm or cancel
        // timers. One re-arming itself every 100 ms runs at 100 and 200 under advance(250).
        auto node = timers_.extract(timers_.begin());
        due_by_id_.erase(node.key().second);
        const MonoTime due = node.key().first;
        if (due > clock_->monotonic()) clock_->advance(due - clock_->monotonic());
        run_timer_callback(node.mapped());
    }
    if (end > clock_->monotonic()) clock_->advance(end - clock_->monotonic());
}

}  // namespace quillmont::desktop
