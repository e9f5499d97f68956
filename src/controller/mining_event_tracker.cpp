/*
 * Compares a reading's running totals with the baselines kept from earlier readings and hands back
 * the growth, moving the baselines forward in the same call.
 */
#include "controller/mining_event_tracker.hpp"

#include <limits>

#include "api/records.hpp"

namespace quillmont {

std::int64_t positive_delta(std::optional<std::int64_t> current, std::optional<std::int64_t> previous) {
    if (!current || !previous) return 0;
    if (*current <= *previous) return 0;
    // A difference beyond the int64 range saturates rather than wrapping negative.
    if (*previous < 0 && *current > std::numeric_limits<std::int64_t>::max() + *previous)
        return std::numeric_limits<std::int64_t>::max();
    // No overflow is left here: with previous at 0 or above the difference fits, and a negative
    // previous has passed the check above.
    return *current - *previous;
}

MiningEventDeltas MiningEventTracker::track(const MinerStats& stats) {
    // Copied before the updates below, because the differences need the old totals: 120 stored and
    // 123 read gives 3, with 123 as the new baseline.
    const MiningEventBaselines previous = baselines_;
    if (stats.accepted_shares) baselines_.last_accepted_shares = stats.accepted_shares;
    if (stats.rejected_shares) baselines_.last_rejected_shares = stats.rejected_shares;
    if (stats.found_blocks) baselines_.last_found_blocks = stats.found_blocks;
    if (!previous.last_accepted_shares && !previous.last_rejected_shares && !previous.last_found_blocks) return {};
    return MiningEventDeltas{
        .accepted_shares = positive_delta(stats.accepted_shares, previous.last_accepted_shares),
        .rejected_shares = positive_delta(stats.rejected_shares, previous.last_rejected_shares),
        .found_blocks = positive_delta(stats.found_blocks, previous.last_found_blocks),
    };
}

}  // namespace quillmont
