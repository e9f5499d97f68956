/*
 * Queues calls from other threads under a mutex and runs them, oldest first, on the thread that
 * calls run_pending.
 */
#include "support/manual_ui_dispatcher.hpp"

#include <utility>

namespace quillmont::desktop {

void ManualUiDispatcher::enqueue(std::function<void()> call) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(call));
    queued_.notify_all();
}

std::size_t ManualUiDispatcher::run_pending() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> call;
        {
            std::scoped_lock lock(mutex_);
            if (calls_.empty()) return count;
            // The call is taken out under the lock but run without it, since a call that posts
            // another would otherwise deadlock in enqueue.
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
        ++count;
    }
}

bool ManualUiDispatcher::wait_for_pending(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return queued_.wait_for(lock, limit, [&] { return !calls_.empty(); });
}

std::size_t ManualUiDispatcher::pending() const {
    std::scoped_lock lock(mutex_);
    return calls_.size();
}

}  // namespace quillmont::desktop
