#pragma once
// The miner writes this program refused itself, before anything was sent: a value outside
// what the miner reports it accepts, or a write the client cannot make as it is set up. Such
// a write is refused once, its reason reported once, and not tried again until the settings
// change; it is no failed write of the miner's. Service-thread state: one memory per control
// service, shared by its fan and clock paths; nothing here locks.

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillmont {

enum class MinerWriteKind {
    fan_speed,
    restore_auto_fan,
    hashrate_priority,
    core_voltage,
    base_frequency,
    chip_frequency,
    work_mode,
};

// One write as the memory tells writes apart: its kind, its value (percent, MHz, mV, mode,
// or 0 and 1 for a switch) and, for a per-chip clock, the chip as (miner index, ASIC index).
struct MinerWrite {
    MinerWriteKind kind = MinerWriteKind::fan_speed;
    std::int64_t value = 0;
    std::pair<std::int64_t, std::int64_t> chip{};

    auto operator<=>(const MinerWrite&) const = default;
};

// A write refused before it was sent, in place of the client's invalid-value error.
class WriteRefused : public std::invalid_argument {
public:
    WriteRefused(const std::string& reason, bool first_of_reason);
    // Whether the reason is new since the memory last reset: the caller reports it only then.
    bool first_of_reason() const { return first_of_reason_; }

private:
    bool first_of_reason_;
};

class RefusedWrites {
public:
    // Makes the client call `call` for `write`, unless that write was refused before. A
    // std::invalid_argument out of the call is the client refusing before sending anything:
    // remembered, and thrown on as WriteRefused. A remembered write throws WriteRefused at
    // once, as an old reason, without calling.
    template <class Call>
    decltype(auto) send(const MinerWrite& write, Call&& call) {
        if (refused(write)) throw WriteRefused(reason_of(write), false);
        try {
            return call();
        } catch (const std::invalid_argument& error) {
            const bool first = remember(write, error.what());
            throw WriteRefused(error.what(), first);
        }
    }

    bool refused(const MinerWrite& write) const { return refusals_.contains(write); }
    bool any_refused(const std::vector<MinerWrite>& writes) const;
    // Remembers a refusal; true when no refusal since the last reset gave the same reason.
    bool remember(const MinerWrite& write, const std::string& reason);
    // The user asked for these writes: they are tried again, and the next refusal of any
    // reason is reported again.
    void forget(const std::vector<MinerWrite>& writes);
    // The settings changed: every write may be tried again.
    void clear();
    bool empty() const { return refusals_.empty(); }

private:
    std::string reason_of(const MinerWrite& write) const;

    std::map<MinerWrite, std::string> refusals_;  // the refused writes and their reasons
    std::set<std::string> reported_;              // the reasons reported since the last reset
};

}  // namespace quillmont
