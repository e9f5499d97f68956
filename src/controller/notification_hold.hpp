#pragma once
// The notifications one step of the control service raises (a poll, a command, a reading of
// a sweep), held back until the step's miner writes have gone out: an alert is told after
// the fan command it announces, and no notification stands between a dangerous reading and
// the command that answers it. The service releases them to its sink when the step ends or
// publishes what it saw.
//
// Threads: the service thread raises and releases; the lock only makes a stray call from
// another thread safe.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notifications/notification_sink.hpp"

namespace quillmont {

class NotificationHold final : public NotificationSink {
public:
    // `sink` receives what is released; it should be one that never waits (a queued
    // notifier), since the release runs on the service thread. Must not be null.
    explicit NotificationHold(std::shared_ptr<NotificationSink> sink);

    // Holds the notification for the next release; true (the service never looks).
    bool notify(const std::string& event, const std::string& title, const std::string& message) override;
    // Hands every notification held to the sink, in the order raised.
    void release();

private:
    struct Held {
        std::string event;
        std::string title;
        std::string message;
    };
    const std::shared_ptr<NotificationSink> sink_;
    std::mutex mutex_;
    std::vector<Held> held_;  // guarded by mutex_
};

}  // namespace quillmont
