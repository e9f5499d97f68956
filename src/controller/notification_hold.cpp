/*
 * Queues notifications under a lock and passes them on later as one batch.
 */
#include "controller/notification_hold.hpp"

#include <stdexcept>
#include <utility>

namespace quillmont {

NotificationHold::NotificationHold(std::shared_ptr<NotificationSink> sink) : sink_(std::move(sink)) {
    if (!sink_) throw std::invalid_argument("a notification hold needs a sink");
}

bool NotificationHold::notify(const std::string& event, const std::string& title, const std::string& message) {
    std::scoped_lock lock(mutex_);
    held_.push_back(Held{event, title, message});
    return true;
}

void NotificationHold::release() {
    std::vector<Held> released;
    {
        // The lock covers only the swap, so the sink runs without the mutex held, and a
        // notification raised during the sending waits for the next release.
        std::scoped_lock lock(mutex_);
        released.swap(held_);
    }
    for (const Held& held : released) sink_->notify(held.event, held.title, held.message);
}

}  // namespace quillmont
