#pragma once
// Prefix notifications with the fleet miner that emitted them. One notifier serves one
// fleet child and is called on that child's thread; the fleet hands it a renamed entry from
// the window's. The downstream sink is shared by the whole fleet and must accept calls from
// several threads at once.

#include <memory>
#include <mutex>
#include <string>

#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"

namespace quillmont {

// The label that names a fleet miner in its notifications and its log lines: the entry's
// display name.
std::string miner_label(const FleetMinerConfig& profile);
// "[" + the label + "] ", the start of every log line of the miner's control service.
std::string miner_log_prefix(const FleetMinerConfig& profile);

class MinerPrefixedNotifier final : public NotificationSink {
public:
    // Labels with the entry as it is now, until follow gives it the entry anew. A null
    // downstream sink sends nothing.
    MinerPrefixedNotifier(std::shared_ptr<NotificationSink> downstream, FleetMinerConfig profile);

    // The miner's entry as the settings now have it (renamed, say): later notifications
    // carry its label. Any thread.
    void follow(FleetMinerConfig profile);

    // Title "<label>: <title>", message "<label> (<ip>)" and a line feed before the
    // message; the event key is passed on unchanged so the per-event switches still apply.
    // Returns the downstream sink's answer; whatever it throws reaches the caller.
    bool notify(const std::string& event, const std::string& title, const std::string& message) override;
    bool notify_unless_stopped(const std::string& event, const std::string& title, const std::string& message,
                               const std::shared_ptr<const StopSignal>& stop) override;

    FleetMinerConfig profile() const;

private:
    const std::shared_ptr<NotificationSink> downstream_;
    mutable std::mutex mutex_;
    FleetMinerConfig profile_;  // guarded by mutex_
};

}  // namespace quillmont
