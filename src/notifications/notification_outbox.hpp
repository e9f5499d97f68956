#pragma once
// Notifications posted on a thread of their own, so that whoever raises one never waits for
// the channel: a miner's control service must not hold back a fan command for a webhook that
// does not answer. Posts wait in a bounded queue and go out one at a time, in the order they
// were posted; a full queue drops its oldest entry and the count of what was dropped reaches
// the log with the next delivery. The close gives what is waiting a bounded time, then gives
// up the delivery under way and drops the rest, and says how many were not sent.
//
// Threads: post and close from any thread; the deliveries and their log lines run on the
// outbox's own thread, under the poster's log prefix (a fleet miner's lines name it). The
// thread holds what it touches by std::shared_ptr and so may outlive the outbox by the one
// delivery under way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "notifications/notification_sink.hpp"

namespace quillmont {

// How many notifications may wait at once; past it the oldest is dropped.
inline constexpr std::size_t NOTIFICATION_QUEUE_MAX = 64;

class NotificationOutbox {
public:
    // Starts the thread, named `thread_name`.
    explicit NotificationOutbox(std::string thread_name, std::size_t capacity = NOTIFICATION_QUEUE_MAX);
    // Closes without waiting (close_within of zero) unless closed already.
    ~NotificationOutbox();
    NotificationOutbox(const NotificationOutbox&) = delete;
    NotificationOutbox& operator=(const NotificationOutbox&) = delete;

    // Queues one notification for `channel`; never waits. False once the outbox is closed
    // (nothing is queued then) or without a channel.
    bool post(std::shared_ptr<NotificationSink> channel, std::string event, std::string title, std::string message);

    // Takes no more posts and waits, at most `real_timeout` in real time, until what is
    // queued has gone out; then the delivery under way is given up and what is still queued
    // is dropped, with one warning that counts them. Returns that count (0 when all went
    // out). Later calls do nothing and return 0.
    std::size_t close_within(std::chrono::milliseconds real_timeout);

    // How many notifications a full queue dropped so far.
    std::uint64_t dropped_when_full() const;
    // Waits, at most `real_timeout` in real time, until nothing is queued or under way;
    // true when so.
    bool wait_idle(std::chrono::milliseconds real_timeout) const;

private:
    struct State;
    const std::shared_ptr<State> state_;
};

// A sink that posts every notification through `outbox` to `channel`: its notify never waits
// and returns whether the outbox took the notification (NotificationSink). Any thread.
std::shared_ptr<NotificationSink> queued_notifier(std::shared_ptr<NotificationOutbox> outbox,
                                                  std::shared_ptr<NotificationSink> channel);

}  // namespace quillmont
