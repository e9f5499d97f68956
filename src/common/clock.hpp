#pragma once
// The injectable clock: every "now" of the system comes from here, so tests can drive
// time without waiting. Safe to call from any thread.

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace quillmont {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;        // wall-clock time: shown, logged, stored
    virtual MonoTime monotonic() const = 0;  // intervals, deadlines, cool-downs
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

// A clock that only moves when told to; both times advance together.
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
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        std::scoped_lock lock(mutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(d);
        mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
    }
    void set_wall(WallTime t) {
        std::scoped_lock lock(mutex_);
        wall_ = t;
    }

private:
    mutable std::mutex mutex_;
    WallTime wall_;  // guarded by mutex_
    MonoTime mono_;  // guarded by mutex_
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
