/*
 * Puts a miner's label in front of its notifications and hands them to the sink the fleet shares.
 * Both notify calls meet in notify_unless_stopped, which copies the entry under the mutex and
 * builds the texts from that copy, while follow may replace the entry from another thread.
 */
#include "fleet/miner_prefixed_notifier.hpp"

#include <utility>

namespace quillmont {

std::string miner_label(const FleetMinerConfig& profile) { return profile.display_name(); }

std::string miner_log_prefix(const FleetMinerConfig& profile) { return "[" + miner_label(profile) + "] "; }

MinerPrefixedNotifier::MinerPrefixedNotifier(std::shared_ptr<NotificationSink> downstream, FleetMinerConfig profile)
    : downstream_(std::move(downstream)), profile_(std::move(profile)) {}

void MinerPrefixedNotifier::follow(FleetMinerConfig profile) {
    std::scoped_lock lock(mutex_);
    profile_ = std::move(profile);
}

// Returns a copy, since a reference would be read after the lock is gone, while follow may be
// writing.
FleetMinerConfig MinerPrefixedNotifier::profile() const {
    std::scoped_lock lock(mutex_);
    return profile_;
}

bool MinerPrefixedNotifier::notify(const std::string& event, const std::string& title, const std::string& message) {
    return notify_unless_stopped(event, title, message, nullptr);
}

bool MinerPrefixedNotifier::notify_unless_stopped(const std::string& event, const std::string& title,
                                                  const std::string& message,
                                                  const std::shared_ptr<const StopSignal>& stop) {
    if (!downstream_) return false;
    // The downstream call may take its whole time-out: never under the lock.
    const FleetMinerConfig miner = profile();
    // Label and address come from one copy, so a rename meanwhile cannot mix two entries.
    const std::string label = miner_label(miner);
    return downstream_->notify_unless_stopped(event, label + ": " + title, label + " (" + miner.ip + ")\n" + message,
                                              stop);
}

}  // namespace quillmont
