#pragma once
// The injectable clock: every "now" of the system comes from here, and so does every timed
// wait, so tests can drive time without waiting. Safe to call from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmont {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// Whether at least `seconds` have passed since `since` by `now`; never is long enough ago.
bool cooled_down(const std::optional<MonoTime>& since, MonoTime now, double seconds);

// A flag one thread raises and others wait on (a stop request). Set, clear and read from any
// thread; waits go through a Clock, so that a manual clock can end them.
class StopFlag {
public:
    StopFlag() : state_(std::make_shared<State>()) {}
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    void set();
    void clear();
    bool is_set() const;

private:
    friend class SystemClock;
    friend class ManualClock;
    // Shared with the waits, so that a clock can still wake a wait whose flag is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Changed under mutex; a manual clock reads it without the lock to count the waits
        // still in progress.
        std::atomic<bool> set{false};
    };
    std::shared_ptr<State> state_;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;        // wall-clock time: shown, logged, stored
    virtual MonoTime monotonic() const = 0;  // intervals, deadlines, cool-downs
    // Waits until `flag` is set or `seconds` have passed on this clock; true when the flag
    // is set. Zero or fewer seconds only look at the flag.
    virtual bool wait_for(const StopFlag& flag, double seconds) const = 0;
    // Waits until `flag` is set or this clock's monotonic time reaches `deadline`; true when
    // the flag is set. A deadline that has come only looks at the flag.
    virtual bool wait_until(const StopFlag& flag, MonoTime deadline) const;
    // Waits `seconds` on this clock; nothing ends it early.
    void sleep_for(double seconds) const;
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
    bool wait_for(const StopFlag& flag, double seconds) const override;
    bool wait_until(const StopFlag& flag, MonoTime deadline) const override;
};

// A clock that only moves when told to; both times advance together. It never waits in
// real time: a wait ends when its flag is set or when `advance` reaches its deadline, and
// `advance` returns only once the waits it ended have returned, so a test can step a
// waiting thread turn by turn with `advance` and `wait_until_waiting`.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{} + std::chrono::hours(24 * 365 * 50))
        : wall_(start), mono_(MonoTime{} + std::chrono::hours(1)) {}
    WallTime now() const override {
        std::scoped_lock lock(mutex_);
        return wall_;
    }
    MonoTime monotonic() const override {
        std::scoped_lock lock(mutex_);
        return mono_;
    }
    bool wait_for(const StopFlag& flag, double seconds) const override;
    bool wait_until(const StopFlag& flag, MonoTime deadline) const override;

    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        advance_by(std::chrono::duration_cast<MonoTime::duration>(d));
    }
    void set_wall(WallTime t) {
        std::scoped_lock lock(mutex_);
        wall_ = t;
    }

    // The number of waits in progress: begun, not yet returned and with their flag clear (a
    // wait whose flag is set is returning).
    std::size_t waiting() const;
    // Blocks until at least `count` waits are in progress or `real_timeout` has passed in
    // real time; true when they are.
    bool wait_until_waiting(std::size_t count, std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;

private:
    struct Waiter {
        std::uint64_t id;
        MonoTime deadline;
        std::shared_ptr<StopFlag::State> flag;
    };
    void advance_by(MonoTime::duration d);
    // Registers a wait ending at `deadline(now)` and waits; a deadline that has come only
    // looks at the flag.
    template <class Deadline>
    bool wait_registered(const StopFlag& flag, Deadline deadline) const;
    std::size_t waiting_locked() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable waiters_changed_;
    WallTime wall_;                             // guarded by mutex_
    MonoTime mono_;                             // guarded by mutex_
    mutable std::vector<Waiter> waiters_;       // guarded by mutex_
    mutable std::uint64_t next_waiter_id_ = 0;  // guarded by mutex_
};

// The process-wide real clock, for code that is handed no clock of its own.
std::shared_ptr<const Clock> system_clock_instance();

// Local civil time of a wall-clock moment (thread-safe localtime).
std::tm local_tm(WallTime t);
// UTC civil time of a wall-clock moment.
std::tm utc_tm(WallTime t);
// Seconds since the Unix epoch, with fractions.
double epoch_seconds(WallTime t);
WallTime from_epoch_seconds(double seconds);
// strftime over a civil time; `format` as for std::strftime.
std::string format_tm(const std::tm& tm, const char* format);

}  // namespace quillmont
