#pragma once
// Where a control service's connection to its miner stands: running or not, whether the
// outage has been notified, when the connection began, and the hashrate warm-up window the
// start-up guard reads. It only keeps the state and says what changed; the service logs,
// notifies and publishes. Service-thread state; nothing here locks.

#include <optional>

#include "common/clock.hpp"

namespace quillmont {

struct AppSettings;
struct MinerStats;

// Not yet connected is (false, false), Connected (true, false), Outage (false, true).
struct ConnectionState {
    bool connected = false;
    bool offline_alerted = false;
    std::optional<WallTime> connected_since;
    std::optional<WallTime> warmup_until;  // empty once the hashrate is ready
    bool hashrate_ready_seen = false;

    bool operator==(const ConnectionState&) const = default;
};

// What a failed reading did to the connection.
struct OutageChange {
    bool connection_lost = false;  // a connection was running until now
    bool first_notice = false;     // nothing has told of this outage yet
};

enum class WarmupChange {
    none,
    completed,  // the first ready reading since the window opened
    dropped,    // the hashrate fell after having been ready: a new window is open
};

class ConnectionTracker {
public:
    const ConnectionState& state() const { return state_; }
    bool connected() const { return state_.connected; }

    // Starts a connection at `now`, with a warm-up window of `startup_guard_minutes`,
    // unless one is running; true when it started one.
    bool start(WallTime now, int startup_guard_minutes);
    // A reading failed with a miner error. The warm-up end stays: the next connection sets
    // a new one.
    OutageChange lose();
    // One successful reading, `ready` as hashrate_ready judged it.
    WarmupChange track_warmup(bool ready, WallTime now, int startup_guard_minutes);
    // Opens the warm-up window afresh from `now`, as after a change of the clock.
    void open_warmup(WallTime now, int startup_guard_minutes);
    // Back to not yet connected, as for another miner.
    void reset() { state_ = ConnectionState{}; }

private:
    ConnectionState state_;
};

}  // namespace quillmont
