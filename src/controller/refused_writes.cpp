/*
 * Keeps two records: the refused writes with their reasons, which block a repeat, and the reasons
 * already reported, which keep several writes refused for one reason from being reported
 * separately.
 */
#include "controller/refused_writes.hpp"

#include <algorithm>

namespace quillmont {

WriteRefused::WriteRefused(const std::string& reason, bool first_of_reason)
    : std::invalid_argument(reason), first_of_reason_(first_of_reason) {}

bool RefusedWrites::any_refused(const std::vector<MinerWrite>& writes) const {
    return std::any_of(writes.begin(), writes.end(), [this](const MinerWrite& write) { return refused(write); });
}

bool RefusedWrites::remember(const MinerWrite& write, const std::string& reason) {
    refusals_.insert_or_assign(write, reason);
    // Two fan speeds refused with the same text give true, then false.
    return reported_.insert(reason).second;
}

void RefusedWrites::forget(const std::vector<MinerWrite>& writes) {
    for (const MinerWrite& write : writes) refusals_.erase(write);
    // Empties the whole set, while refused writes not in the list stay blocked.
    reported_.clear();
}

void RefusedWrites::clear() {
    refusals_.clear();
    reported_.clear();
}

std::string RefusedWrites::reason_of(const MinerWrite& write) const {
    const auto found = refusals_.find(write);
    return found == refusals_.end() ? std::string() : found->second;
}

}  // namespace quillmont
