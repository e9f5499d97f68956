/*
 * Turns a miner's running counters into figures for one session. An update first lowers a baseline
 * that its counter has fallen below, then sets the baselines still absent, and only then takes the
 * differences. The check for a new share has to come before the session best, which depends on its
 * answer. Baselines, the last share seen and the session best live on between updates, so readings
 * must be passed in the order they were taken.
 */
#include "tuning/session_stats.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "api/records.hpp"
#include "common/iso_time.hpp"

namespace quillmont {
namespace {

// Floor rounds towards the past on both sides of the epoch. The start and every later reading go
// through it, so the runtime is a difference of whole microseconds.
WallTime to_microseconds(WallTime t) { return std::chrono::floor<std::chrono::microseconds>(t); }

// Growth of a counter since its baseline, absent unless both are known. With baseline 1000, a
// counter of 1007 gives 7 and one of 990 gives 0, so the result is not negative.
std::optional<std::int64_t> _counter_delta(std::optional<std::int64_t> current, std::optional<std::int64_t> baseline) {
    if (!current || !baseline) return std::nullopt;
    if (*current <= *baseline) return 0;
    // Counters far apart in sign (a miner reporting garbage) would overflow the difference.
    constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max();
    // Only a negative baseline can make the difference too large, and adding it to LARGEST cannot
    // overflow. With baseline -10, a counter above LARGEST - 10 is reported as LARGEST.
    if (*baseline < 0 && *current > LARGEST + *baseline) return LARGEST;
    return *current - *baseline;
}

}  // namespace

// The keys are written out by hand, so a field added to the metrics reaches the payload only when
// it is added here as well.
Json MiningSessionMetrics::to_payload() const {
    Json map = Json::object();
    map["started_at"] = format_iso_local(started_at);
    map["runtime_seconds"] = runtime_seconds;
    map["total_accepted_shares"] = optional_json(total_accepted_shares);
    map["session_accepted_shares"] = optional_json(session_accepted_shares);
    map["total_found_blocks"] = optional_json(total_found_blocks);
    map["session_found_blocks"] = optional_json(session_found_blocks);
    map["miner_best_share"] = optional_json(miner_best_share);
    map["session_best_difficulty"] = optional_json(session_best_difficulty);
    map["last_share_difficulty"] = optional_json(last_share_difficulty);
    map["difficulty_accepted"] = optional_json(difficulty_accepted);
    map["network_difficulty"] = optional_json(network_difficulty);
    map["current_block_height"] = optional_json(current_block_height);
    map["mean_block_seconds"] = optional_json(mean_block_seconds);
    return map;
}

MiningSessionTracker::MiningSessionTracker(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), started_at_(to_microseconds(clock_->now())) {}

MiningSessionMetrics MiningSessionTracker::update(const MinerStats& stats) {
    _handle_counter_resets(stats);
    // The first reading that carries a counter becomes its baseline: 1000 at first gives a session
    // count of 0, and 1007 later gives 7. A reading without the counter leaves the baseline open
    // for a later one.
    if (!accepted_baseline_ && stats.accepted_shares) accepted_baseline_ = stats.accepted_shares;
    if (!blocks_baseline_ && stats.found_blocks) blocks_baseline_ = stats.found_blocks;
    if (!best_share_baseline_ && stats.best_share) best_share_baseline_ = stats.best_share;
    const auto session_accepted = _counter_delta(stats.accepted_shares, accepted_baseline_);
    const auto session_blocks = _counter_delta(stats.found_blocks, blocks_baseline_);
    const bool new_share_seen = _track_new_share(stats);
    _update_session_best(stats, new_share_seen);

    // Wall-clock difference: putting the clock back shortens the session, as a user's
    // clock shows it.
    const WallTime now = to_microseconds(clock_->now());
    MiningSessionMetrics metrics(started_at_, std::chrono::duration<double>(now - started_at_).count());
    metrics.total_accepted_shares = stats.accepted_shares;
    metrics.session_accepted_shares = session_accepted;
    metrics.total_found_blocks = stats.found_blocks;
    metrics.session_found_blocks = session_blocks;
    metrics.miner_best_share = stats.best_share;
    metrics.session_best_difficulty = session_best_difficulty_;
    metrics.last_share_difficulty = stats.last_share_difficulty;
    metrics.difficulty_accepted = stats.difficulty_accepted;
    metrics.network_difficulty = stats.network_difficulty;
    metrics.current_block_height = stats.current_block_height;
    metrics.mean_block_seconds = estimate_mean_block_seconds(stats.hashrate_ths, stats.network_difficulty);
    return metrics;
}

void MiningSessionTracker::_handle_counter_resets(const MinerStats& stats) {
    // A counter below its baseline was reset by the miner: the session count starts over.
    if (accepted_baseline_ && stats.accepted_shares && *stats.accepted_shares < *accepted_baseline_)
        accepted_baseline_ = stats.accepted_shares;
    if (blocks_baseline_ && stats.found_blocks && *stats.found_blocks < *blocks_baseline_)
        blocks_baseline_ = stats.found_blocks;
    // A lower best share means the miner began anew. The session best is dropped with the
    // baseline, so only shares from after the reset count towards it.
    if (best_share_baseline_ && stats.best_share && *stats.best_share < *best_share_baseline_) {
        best_share_baseline_ = stats.best_share;
        session_best_difficulty_.reset();
    }
}

// Tells whether a share arrived since the previous reading. The share time decides when the miner
// reports one, otherwise a rise in the accepted total does. The first reading has nothing to
// compare with and yields false.
bool MiningSessionTracker::_track_new_share(const MinerStats& stats) {
    bool seen = false;
    if (stats.last_share_time) {
        seen = last_share_time_seen_ && *stats.last_share_time > *last_share_time_seen_;
        last_share_time_seen_ = stats.last_share_time;
    } else if (stats.accepted_shares) {
        seen = last_total_accepted_ && *stats.accepted_shares > *last_total_accepted_;
    }
    // Kept even when the share time decided, so that a later reading without a time is compared
    // with the latest total and not an old one.
    if (stats.accepted_shares) last_total_accepted_ = stats.accepted_shares;
    return seen;
}

void MiningSessionTracker::_update_session_best(const MinerStats& stats, bool new_share_seen) {
    const auto offer = [this](double candidate) {
        if (!session_best_difficulty_ || candidate > *session_best_difficulty_) session_best_difficulty_ = candidate;
    };
    if (new_share_seen && stats.last_share_difficulty) offer(*stats.last_share_difficulty);
    // A best share equal to the baseline was there before the session or the last reset, so only a
    // strictly higher one is offered.
    if (stats.best_share && best_share_baseline_ && *stats.best_share > *best_share_baseline_) offer(*stats.best_share);
}

std::optional<double> estimate_mean_block_seconds(std::optional<double> hashrate_ths,
                                                  std::optional<double> network_difficulty) {
    // A zero hashrate would divide by zero, and negative figures have no meaning as an interval,
    // so both give an absent value.
    if (!hashrate_ths || !network_difficulty || *hashrate_ths <= 0 || *network_difficulty <= 0) return std::nullopt;
    // TH/s to hashes per second. At 1 TH/s and difficulty 1000 the result is 1000 * 4294967296 /
    // 1e12, about 4.29 seconds.
    const double hashes_per_second = *hashrate_ths * 1000000000000.0;
    return (*network_difficulty * DIFFICULTY_ONE_HASHES) / hashes_per_second;
}

}  // namespace quillmont
