#pragma once
// The one road of every notification to the user outside the window: an event key, a short
// title and a message. Channels (the Discord webhook), decorators (the fleet's miner label)
// and the sink that drops everything implement it. A sink may be called from several
// threads at once; a call blocks its caller until the delivery has ended.

#include <string>

namespace quillmont {

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // True when the notification was delivered, false when it was skipped or failed.
    virtual bool notify(const std::string& event, const std::string& title, const std::string& message) = 0;
};

}  // namespace quillmont
