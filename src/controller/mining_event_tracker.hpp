#pragma once
// Turns the miner's running totals of accepted shares, rejected shares and found blocks
// into this poll's increases. Only successful control polls feed it, so the increase a poll
// sees covers everything since the previous control poll. Service thread only.

#include <cstdint>
#include <optional>

namespace quillmont {

struct MinerStats;

// The miner's share and block counters at the previous poll, to see what changed.
struct MiningEventBaselines {
    std::optional<std::int64_t> last_accepted_shares;
    std::optional<std::int64_t> last_rejected_shares;
    std::optional<std::int64_t> last_found_blocks;

    bool operator==(const MiningEventBaselines&) const = default;
};

// What the share and block counters grew by since the previous poll; never negative.
struct MiningEventDeltas {
    std::int64_t accepted_shares = 0;
    std::int64_t rejected_shares = 0;
    std::int64_t found_blocks = 0;

    bool operator==(const MiningEventDeltas&) const = default;
};

// 0 when either is empty, else the larger of 0 and current - previous: a counter that went
// down (the miner restarted) counts nothing.
std::int64_t positive_delta(std::optional<std::int64_t> current, std::optional<std::int64_t> previous);

class MiningEventTracker {
public:
    // The increases of this reading; every total it reports becomes its new baseline, a
    // missing one keeps the old. The first reading with any total only sets baselines.
    MiningEventDeltas track(const MinerStats& stats);

    MiningEventBaselines& baselines() { return baselines_; }
    const MiningEventBaselines& baselines() const { return baselines_; }

private:
    MiningEventBaselines baselines_;
};

}  // namespace quillmont
