#include "controller/connection_tracker.hpp"

#include <chrono>

#include "foundation/settings.hpp"

namespace quillmont {

namespace {

WallTime minutes_after(WallTime start, int minutes) { return start + std::chrono::minutes(minutes); }

}  // namespace

bool ConnectionTracker::start(WallTime now, int startup_guard_minutes) {
    if (state_.connected) return false;
    state_.connected = true;
    state_.offline_alerted = false;
    state_.connected_since = now;
    state_.warmup_until = minutes_after(now, startup_guard_minutes);
    state_.hashrate_ready_seen = false;
    outage_.end();
    return true;
}

OutageChange ConnectionTracker::lose(const std::string& reason, WallTime now, MonoTime monotonic) {
    OutageChange change{state_.connected, !state_.offline_alerted};
    state_.connected = false;
    state_.connected_since.reset();
    state_.hashrate_ready_seen = false;
    state_.offline_alerted = true;
    // A miner switched off overnight must not write a line per poll: the log hears of the
    // outage when it begins, when its reason changes and then as a reminder now and then.
    switch (outage_.fail(reason, now, monotonic)) {
        case EpisodeNews::began:
        case EpisodeNews::changed: change.line = OutageLine::offline; break;
        case EpisodeNews::reminder: change.line = OutageLine::still_offline; break;
        case EpisodeNews::none: break;
    }
    return change;
}

WarmupChange ConnectionTracker::track_warmup(bool ready, WallTime now, int startup_guard_minutes) {
    if (ready) {
        const bool first = !state_.hashrate_ready_seen;
        state_.hashrate_ready_seen = true;
        // Closed at once, however much of the window was left.
        state_.warmup_until.reset();
        return first ? WarmupChange::completed : WarmupChange::none;
    }
    if (!state_.hashrate_ready_seen) return WarmupChange::none;  // the open window runs on
    open_warmup(now, startup_guard_minutes);
    state_.hashrate_ready_seen = false;
    return WarmupChange::dropped;
}

void ConnectionTracker::open_warmup(WallTime now, int startup_guard_minutes) {
    state_.warmup_until = minutes_after(now, startup_guard_minutes);
}

}  // namespace quillmont
