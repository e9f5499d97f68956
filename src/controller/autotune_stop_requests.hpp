#pragma once
// The "stop autotune" requests of one control service. A stop ends the sweep that runs and
// withdraws every "start autotune" asked for before it, also one still waiting in the
// command queue, so that no sweep begins after a stop unless a start follows it.
//
// Threads: request_stop and stamp from any thread; the rest on the service thread. Each
// start carries the stamp it was given when it was asked for; a sweep begins only through
// begin, which checks the stamp and lowers the flag in one step, so a stop that comes while
// a sweep is about to begin either withdraws that start or ends the sweep.

#include <cstdint>
#include <mutex>

#include "common/clock.hpp"

namespace quillmont {

class AutotuneStopRequests {
public:
    AutotuneStopRequests() = default;
    AutotuneStopRequests(const AutotuneStopRequests&) = delete;
    AutotuneStopRequests& operator=(const AutotuneStopRequests&) = delete;

    // Raises the flag a running sweep watches and withdraws every start stamped so far.
    void request_stop();
    // The stamp of a start asked for now.
    std::uint64_t stamp() const;
    // Whether a stop was asked for after the start of `stamp`.
    bool withdrawn(std::uint64_t stamp) const;
    // As the sweep of the start of `stamp` begins: lowers the flag, since a stop asked for
    // before that start is forgotten, and gives true; false and the flag untouched when a
    // stop came after the start, which must then not begin.
    bool begin(std::uint64_t stamp);

    // The flag: raised by each stop, lowered as a sweep begins and when it ends.
    const StopFlag& flag() const { return flag_; }
    void raise_flag() { flag_.set(); }
    void lower_flag() { flag_.clear(); }

private:
    mutable std::mutex mutex_;
    std::uint64_t stops_ = 0;  // guarded by mutex_
    StopFlag flag_;
};

}  // namespace quillmont
