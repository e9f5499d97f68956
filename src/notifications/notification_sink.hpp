#pragma once
// The one road of every notification to the user outside the window: an event key, a short
// title and a message. Channels (the Discord webhook), decorators (the fleet's miner label),
// the queued form that posts on a thread of its own (notification_outbox.hpp) and the sink
// that drops everything implement it. A sink may be called from several threads at once; a
// channel's call blocks its caller until the delivery has ended, a queued sink's never does.

#include <memory>
#include <string>

namespace quillmont {

class StopSignal;

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // A channel: true when the notification was delivered, false when it was skipped or
    // failed. A queued sink: true when the notification was taken for delivery, false when
    // it can take none any more; what the delivery came to is the channel's to log.
    virtual bool notify(const std::string& event, const std::string& title, const std::string& message) = 0;
    // notify, given up as soon as `stop` is raised: the delivery under way ends early and
    // counts as not delivered (false, nothing logged for it). A sink that cannot give up a
    // delivery answers as notify does.
    virtual bool notify_unless_stopped(const std::string& event, const std::string& title, const std::string& message,
                                       const std::shared_ptr<const StopSignal>& stop) {
        (void)stop;
        return notify(event, title, message);
    }
};

}  // namespace quillmont
