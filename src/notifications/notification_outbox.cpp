#include "notifications/notification_outbox.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/stop_signal.hpp"
#include "common/thread_name.hpp"
#include "foundation/logger.hpp"

namespace quillmont {

namespace {

// After the close has given up the delivery under way, how long it waits at most for the
// thread to let go of it, so that the thread's last lines come before the closer's.
constexpr std::chrono::milliseconds GIVE_UP_GRACE{300};

struct Entry {
    std::shared_ptr<NotificationSink> channel;
    std::string event;
    std::string title;
    std::string message;
    // The poster's log prefix: what the delivery logs names the miner it is about.
    std::string log_prefix;
};

// Tells of the notifications dropped from the front of a full queue since last told.
void tell_dropped_when_full(std::uint64_t count) {
    if (count > 0)
        get_logger().warning(Category{"warning"}, "%s notification(s) not sent: dropped, too many were waiting", count);
}

}  // namespace

struct NotificationOutbox::State {
    State(std::string name, std::size_t capacity) : name(std::move(name)), capacity(capacity) {}

    const std::string name;
    const std::size_t capacity;
    // Raised by the close once it stops waiting: the delivery under way ends.
    const std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Entry> queue;           // guarded by mutex
    bool delivering = false;           // guarded by mutex
    bool closing = false;              // guarded by mutex
    bool ended = false;                // guarded by mutex
    std::uint64_t dropped_untold = 0;  // guarded by mutex
    std::uint64_t dropped_total = 0;   // guarded by mutex

    void run();
};

void NotificationOutbox::State::run() {
    set_current_thread_name(name);
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return !queue.empty() || closing; });
        if (queue.empty()) break;  // closing, and nothing left
        Entry entry = std::move(queue.front());
        queue.pop_front();
        delivering = true;
        const std::uint64_t untold = std::exchange(dropped_untold, 0);
        lock.unlock();
        try {
            tell_dropped_when_full(untold);
            const ScopedLogPrefix prefix(entry.log_prefix);
            entry.channel->notify_unless_stopped(entry.event, entry.title, entry.message, stop);
        } catch (...) {
            // A channel reports its own failures; nothing may leave this thread.
        }
        // The channel goes here, on this thread, not under the lock.
        entry = Entry{};
        lock.lock();
        delivering = false;
        changed.notify_all();
    }
    ended = true;
    changed.notify_all();
}

NotificationOutbox::NotificationOutbox(std::string thread_name, std::size_t capacity)
    : state_(std::make_shared<State>(std::move(thread_name), capacity == 0 ? 1 : capacity)) {
    std::thread([state = state_] { state->run(); }).detach();
}

NotificationOutbox::~NotificationOutbox() {
    try {
        close_within(std::chrono::milliseconds(0));
    } catch (...) {
    }
}

bool NotificationOutbox::post(std::shared_ptr<NotificationSink> channel, std::string event, std::string title,
                              std::string message) {
    if (!channel) return false;
    std::string log_prefix = thread_log_prefix();
    Entry dropped;
    {
        std::scoped_lock lock(state_->mutex);
        if (state_->closing) return false;
        if (state_->queue.size() >= state_->capacity) {
            // Destroyed below, after the lock.
            dropped = std::move(state_->queue.front());
            state_->queue.pop_front();
            ++state_->dropped_untold;
            ++state_->dropped_total;
        }
        state_->queue.push_back(
            Entry{std::move(channel), std::move(event), std::move(title), std::move(message), std::move(log_prefix)});
    }
    state_->changed.notify_all();
    return true;
}

std::size_t NotificationOutbox::close_within(std::chrono::milliseconds real_timeout) {
    std::deque<Entry> left;
    std::size_t not_sent = 0;
    std::uint64_t dropped_untold = 0;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->closing) return 0;
        state_->closing = true;
        state_->changed.notify_all();
        const bool sent =
            state_->changed.wait_for(lock, real_timeout, [&] { return state_->queue.empty() && !state_->delivering; });
        if (sent) return 0;
        left.swap(state_->queue);
        not_sent = left.size() + (state_->delivering ? 1 : 0);
        dropped_untold = std::exchange(state_->dropped_untold, 0);
    }
    state_->stop->raise();
    tell_dropped_when_full(dropped_untold);
    get_logger().warning(Category{"warning"}, "%s notification(s) not sent: dropped at close", not_sent);
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, GIVE_UP_GRACE, [&] { return state_->ended; });
    return not_sent;
}

std::uint64_t NotificationOutbox::dropped_when_full() const {
    std::scoped_lock lock(state_->mutex);
    return state_->dropped_total;
}

bool NotificationOutbox::wait_idle(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, real_timeout, [&] { return state_->queue.empty() && !state_->delivering; });
}

namespace {

class QueuedNotifier final : public NotificationSink {
public:
    QueuedNotifier(std::shared_ptr<NotificationOutbox> outbox, std::shared_ptr<NotificationSink> channel)
        : outbox_(std::move(outbox)), channel_(std::move(channel)) {}

    bool notify(const std::string& event, const std::string& title, const std::string& message) override {
        return outbox_ && outbox_->post(channel_, event, title, message);
    }

private:
    const std::shared_ptr<NotificationOutbox> outbox_;
    const std::shared_ptr<NotificationSink> channel_;
};

}  // namespace

std::shared_ptr<NotificationSink> queued_notifier(std::shared_ptr<NotificationOutbox> outbox,
                                                  std::shared_ptr<NotificationSink> channel) {
    return std::make_shared<QueuedNotifier>(std::move(outbox), std::move(channel));
}

}  // namespace quillmont
