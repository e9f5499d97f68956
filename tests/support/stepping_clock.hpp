#pragma once
// A clock for code that waits on the very thread a test drives it from: a wait does not
// block but moves the clock to its own end at once, or to the moment a scheduled action
// sets the flag it waits on. A test can so run a whole autotune sweep of hours in virtual
// time on one thread, and make things happen at given moments of it ("a stop 1 s into the
// wait"). Both times move together. Waits and advances run scheduled actions on the
// calling thread; the clock itself may be read from any thread.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/clock.hpp"

namespace quillmont::test {

class SteppingClock final : public Clock {
public:
    SteppingClock()
        : wall_(WallTime{} + std::chrono::hours(24 * 365 * 56)),
          mono_(MonoTime{} + std::chrono::hours(1)),
          start_(mono_) {}

    WallTime now() const override {
        std::scoped_lock lock(mutex_);
        return wall_;
    }
    MonoTime monotonic() const override {
        std::scoped_lock lock(mutex_);
        return mono_;
    }

    bool wait_for(const StopFlag& flag, double seconds) const override {
        {
            std::scoped_lock lock(mutex_);
            ++waits_;
            if (seconds > 0.0) longest_wait_ = std::max(longest_wait_, seconds);
        }
        if (flag.is_set() || !(seconds > 0.0)) return flag.is_set();
        // At least a nanosecond, so that a wait always moves the clock.
        const auto length = std::max<MonoTime::duration>(std::chrono::duration_cast<MonoTime::duration>(
                                                             std::chrono::duration<double>(seconds)),
                                                         MonoTime::duration(1));
        const MonoTime deadline = monotonic() + length;
        while (run_next_action_until(deadline))
            if (flag.is_set()) return true;
        move_to(deadline);
        return flag.is_set();
    }

    // Moves the clock on, as a miner call that takes time; runs the actions due meanwhile.
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) const {
        const MonoTime deadline = monotonic() + std::chrono::duration_cast<MonoTime::duration>(d);
        while (run_next_action_until(deadline)) {
        }
        move_to(deadline);
    }

    // Runs `action` once when the clock reaches `seconds` after its start.
    void at(double seconds, std::function<void()> action) {
        std::scoped_lock lock(mutex_);
        actions_.push_back(
            {start_ + std::chrono::duration_cast<MonoTime::duration>(std::chrono::duration<double>(seconds)),
             std::move(action)});
    }

    // Seconds since the clock was made.
    double elapsed() const {
        std::scoped_lock lock(mutex_);
        return std::chrono::duration<double>(mono_ - start_).count();
    }
    std::size_t waits() const {
        std::scoped_lock lock(mutex_);
        return waits_;
    }
    // The longest single wait asked for, in seconds.
    double longest_wait() const {
        std::scoped_lock lock(mutex_);
        return longest_wait_;
    }

private:
    struct Action {
        MonoTime at;
        std::function<void()> run;
    };

    void move_to(MonoTime t) const {
        std::scoped_lock lock(mutex_);
        if (t <= mono_) return;
        wall_ += std::chrono::duration_cast<WallTime::duration>(t - mono_);
        mono_ = t;
    }

    // Runs the earliest action due by `deadline` at its moment; false when none is.
    bool run_next_action_until(MonoTime deadline) const {
        std::optional<Action> next;
        {
            std::scoped_lock lock(mutex_);
            auto earliest = std::min_element(actions_.begin(), actions_.end(),
                                             [](const Action& a, const Action& b) { return a.at < b.at; });
            if (earliest == actions_.end() || earliest->at > deadline) return false;
            next = std::move(*earliest);
            actions_.erase(earliest);
        }
        move_to(next->at);
        next->run();
        return true;
    }

    mutable std::mutex mutex_;
    mutable WallTime wall_;  // guarded by mutex_
    mutable MonoTime mono_;  // guarded by mutex_
    const MonoTime start_;
    mutable std::vector<Action> actions_;  // guarded by mutex_
    mutable std::size_t waits_ = 0;        // guarded by mutex_
    mutable double longest_wait_ = 0.0;    // guarded by mutex_
};

}  // namespace quillmont::test
