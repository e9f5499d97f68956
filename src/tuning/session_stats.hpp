#pragma once
// Mining-session figures: the miner's running counters (which it may reset at any time)
// turned into counts since this controller session began, the best share of the session
// and the expected time to find a block. One tracker per control service, used only from
// that service's thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/clock.hpp"
#include "common/json.hpp"

namespace quillmont {

struct MinerStats;

// The expected number of hashes per unit of share difficulty (2^32).
inline constexpr double DIFFICULTY_ONE_HASHES = 4294967296.0;

// Counters and estimates for the current controller session.
struct MiningSessionMetrics {
    MiningSessionMetrics(WallTime started_at_, double runtime_seconds_)
        : started_at(started_at_), runtime_seconds(runtime_seconds_) {}

    WallTime started_at;     // shown as local time
    double runtime_seconds;  // on the wall clock, to the microsecond
    std::optional<std::int64_t> total_accepted_shares;
    std::optional<std::int64_t> session_accepted_shares;
    std::optional<std::int64_t> total_found_blocks;
    std::optional<std::int64_t> session_found_blocks;
    std::optional<double> miner_best_share;
    std::optional<double> session_best_difficulty;
    std::optional<double> last_share_difficulty;
    std::optional<double> difficulty_accepted;
    std::optional<double> network_difficulty;
    std::optional<std::int64_t> current_block_height;
    std::optional<double> mean_block_seconds;

    // Return JSON-friendly values for the GUI event payload: every field in order, absent
    // as null, started_at as local ISO 8601 text without zone.
    Json to_payload() const;

    bool operator==(const MiningSessionMetrics&) const = default;
};

// Track share and block counters relative to this app run.
class MiningSessionTracker {
public:
    // A new session starting now.
    explicit MiningSessionTracker(std::shared_ptr<const Clock> clock = system_clock_instance());

    // Update session counters and return a dashboard snapshot.
    MiningSessionMetrics update(const MinerStats& stats);

    WallTime started_at() const { return started_at_; }

private:
    void _handle_counter_resets(const MinerStats& stats);
    bool _track_new_share(const MinerStats& stats);
    void _update_session_best(const MinerStats& stats, bool new_share_seen);

    std::shared_ptr<const Clock> clock_;
    WallTime started_at_;
    std::optional<std::int64_t> accepted_baseline_;
    std::optional<std::int64_t> blocks_baseline_;
    std::optional<double> best_share_baseline_;
    std::optional<double> session_best_difficulty_;
    std::optional<std::int64_t> last_total_accepted_;
    std::optional<std::int64_t> last_share_time_seen_;
};

// Estimate expected block interval from hashrate and network difficulty; absent unless
// both are present and positive.
std::optional<double> estimate_mean_block_seconds(std::optional<double> hashrate_ths,
                                                  std::optional<double> network_difficulty);

}  // namespace quillmont
