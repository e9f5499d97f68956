#pragma once
// A UI dispatcher whose UI thread is the test's: posts wait until the test runs them, and
// an invoke from a worker waits until then (or its limit).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/shell/ui_dispatcher.hpp"

namespace quillmont::desktop {

class ManualUiDispatcher final : public UiDispatcher {
public:
    // The constructing thread plays the UI thread.
    explicit ManualUiDispatcher(std::chrono::milliseconds invoke_limit = std::chrono::seconds(10))
        : ui_thread_(std::this_thread::get_id()), limit_(invoke_limit) {}

    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
    // On the UI thread: runs the posted calls in order, also those they post; their count.
    std::size_t run_pending();
    // Waits up to `limit` until a call is queued; true when one is.
    bool wait_for_pending(std::chrono::milliseconds limit);
    std::size_t pending() const;

protected:
    void enqueue(std::function<void()> call) override;
    std::optional<std::chrono::milliseconds> invoke_limit() const override { return limit_; }

private:
    std::thread::id ui_thread_;
    std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> calls_;  // guarded by mutex_
};

}  // namespace quillmont::desktop
