#include "fleet/miner_prefixed_notifier.hpp"

#include <utility>

namespace quillmont {

std::string miner_label(const FleetMinerConfig& profile) { return profile.display_name(); }

std::string miner_log_prefix(const FleetMinerConfig& profile) { return "[" + miner_label(profile) + "] "; }

MinerPrefixedNotifier::MinerPrefixedNotifier(std::shared_ptr<NotificationSink> downstream, FleetMinerConfig profile)
    : downstream_(std::move(downstream)), profile_(std::move(profile)) {}

bool MinerPrefixedNotifier::notify(const std::string& event, const std::string& title, const std::string& message) {
    if (!downstream_) return false;
    const std::string label = miner_label(profile_);
    return downstream_->notify(event, label + ": " + title, label + " (" + profile_.ip + ")\n" + message);
}

}  // namespace quillmont
