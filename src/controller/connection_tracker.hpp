#pragma once
// Where a control service's connection to its miner stands: running or not, whether the
// outage has been notified and what the log has said of it, when the connection began, and
// the hashrate warm-up window the start-up guard reads. It only keeps the state and says what changed; the service logs,
// notifies and publishes. Service-thread state; nothing here locks.

#include <optional>
#include <string>

#include "common/clock.hpp"
#include "controller/failure_episode.hpp"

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

// The line a failed reading owes the log.
enum class OutageLine {
    none,           // nothing new: the reason was told less than OUTAGE_REMINDER_SECONDS ago
    offline,        // "miner offline: <reason>": the miner went away, or the reason changed
    still_offline,  // "miner still offline since <time>: <reason>": the reminder is due
};

// What a failed reading did to the connection.
struct OutageChange {
    bool connection_lost = false;  // a connection was running until now
    bool first_notice = false;     // nothing has told of this outage yet
    OutageLine line = OutageLine::none;
};

enum class WarmupChange {
    none,
    completed,  // the first ready reading since the window opened
    dropped,    // the hashrate fell after having been ready: a new window is open
};

class ConnectionTracker {
public:
    // While an outage lasts with one reason, the log is reminded of it this often.
    static constexpr double OUTAGE_REMINDER_SECONDS = FailureEpisode::REMINDER_SECONDS;

    const ConnectionState& state() const { return state_; }
    // What the log has said of the outage under way: since when the miner is away
    // (began_at), the reason last told (text); no episode while the miner answers.
    const FailureEpisode& outage() const { return outage_; }
    bool connected() const { return state_.connected; }

    // Starts a connection at `now`, with a warm-up window of `startup_guard_minutes`,
    // unless one is running; true when it started one.
    bool start(WallTime now, int startup_guard_minutes);
    // A reading failed with a miner error whose text is `reason`, at `now` (the wall time
    // the reminder names) and `monotonic`. The warm-up end stays: the next connection sets
    // a new one.
    OutageChange lose(const std::string& reason, WallTime now, MonoTime monotonic);
    // One successful reading, `ready` as hashrate_ready judged it.
    WarmupChange track_warmup(bool ready, WallTime now, int startup_guard_minutes);
    // Opens the warm-up window afresh from `now`, as after a change of the clock.
    void open_warmup(WallTime now, int startup_guard_minutes);

private:
    ConnectionState state_;
    FailureEpisode outage_;
};

}  // namespace quillmont
