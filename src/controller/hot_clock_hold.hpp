#pragma once
// The rule every clock path of a control service keeps: a miner whose latest reading is at
// or above the emergency temperature gets no clock above the one in force. A lower clock
// still goes out, as it cools the chips. A clock held back is sent nowhere and is no failed
// write; its warning is logged once per run of hot readings, and the path that wanted it
// sends it at a later turn, once the miner reads below the emergency temperature again.
// Service-thread state: one per control service, shared by its clock paths and its autotune
// sweep; nothing here locks.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "controller/refused_writes.hpp"

namespace quillmont {

class Logger;
struct AppSettings;
struct ClockControlState;
struct MinerStats;

class HotClockHold {
public:
    HotClockHold();

    // The miner's latest good reading, of the regular poll or of a sweep. One below the
    // emergency temperature ends the run of held clocks.
    void note_reading(const MinerStats& stats, const AppSettings& settings);

    // The base clock in force: the one the clock state says the miner took, else the first
    // clock of the SF0 table of the latest reading; empty when neither is known.
    std::optional<int> base_in_force(const ClockControlState& state) const;

    // Whether `mhz` is to be held back: the latest reading is at or above the emergency
    // temperature, and `mhz` is above `in_force` or no clock in force is known (it may be
    // lower).
    bool withholds(int mhz, std::optional<int> in_force, const AppSettings& settings) const;
    // The same, and the first time `write` is held back in a run of hot readings, the warning
    // "<sender> did not send <mhz> MHz: the chips are at the emergency temperature". True:
    // the caller sends nothing of it.
    bool hold(const MinerWrite& write, std::optional<int> in_force, const AppSettings& settings,
              std::string_view sender);
    // The user asked for these writes again: holding them back is reported again.
    void forget(const std::vector<MinerWrite>& writes);

private:
    std::optional<double> latest_tmax_;
    std::optional<int> latest_table_base_mhz_;
    std::set<MinerWrite> reported_;  // the writes held back and reported in this run
    Logger& logger_;
};

// The warning of a clock `sender` held back at `mhz` because the chips are hot.
std::string clock_held_text(std::string_view sender, int mhz);

}  // namespace quillmont
