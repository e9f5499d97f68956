#include "fleet/miner_prefixed_notifier.hpp"

#include <utility>

namespace quillmont {

MinerPrefixedNotifier::MinerPrefixedNotifier(std::shared_ptr<NotificationSink> downstream, FleetMinerConfig profile)
    : downstream_(std::move(downstream)), profile_(std::move(profile)) {}

bool MinerPrefixedNotifier::notify(const std::string& event, const std::string& title, const std::string& message) {
    if (!downstream_) return false;
    const std::string label = profile_.display_name();
    return downstream_->notify(event, label + ": " + title, label + " (" + profile_.ip + ")\n" + message);
}

}  // namespace quillmont
