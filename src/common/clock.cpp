/*
 * Blocks threads on a stop flag until it is set or a deadline comes, on the real steady clock or
 * on one moved by hand, and converts wall-clock times. A wait sleeps on the condition variable in
 * the flag's shared state, which setting the flag notifies. The manual clock also lists its waits:
 * advancing moves the time, wakes the waits whose deadline has come and blocks until they have
 * left the list. Where both locks are held, the flag's is taken before the clock's; the reverse
 * order could deadlock.
 */
#include "common/clock.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/no_destructor.hpp"

namespace quillmont {

bool cooled_down(const std::optional<MonoTime>& since, MonoTime now, double seconds) {
    return !since || std::chrono::duration<double>(now - *since).count() >= seconds;
}

namespace {

// Longer waits are cut to this, so that no duration arithmetic overflows.
constexpr double LONGEST_WAIT_SECONDS = 1.0e9;

MonoTime::duration wait_duration(double seconds) {
    // The cut comes before the cast: with nanosecond ticks, 1e9 seconds is 1e18, which fits 64
    // bits (about 9.2e18).
    return std::chrono::duration_cast<MonoTime::duration>(
        std::chrono::duration<double>(std::min(seconds, LONGEST_WAIT_SECONDS)));
}

}  // namespace

void StopFlag::set() {
    {
        // Changing the flag under the mutex keeps the notification from falling between a waiter's
        // test and its sleep.
        std::scoped_lock lock(state_->mutex);
        state_->set = true;
    }
    state_->changed.notify_all();
}

// Wakes nobody: a waiter that has not yet retaken the lock after a set finds the flag clear and
// sleeps on.
void StopFlag::clear() {
    std::scoped_lock lock(state_->mutex);
    state_->set = false;
}

bool StopFlag::is_set() const {
    std::scoped_lock lock(state_->mutex);
    return state_->set;
}

void Clock::sleep_for(double seconds) const {
    const StopFlag never;
    wait_for(never, seconds);
}

bool SystemClock::wait_for(const StopFlag& flag, double seconds) const {
    StopFlag::State& state = *flag.state_;
    std::unique_lock lock(state.mutex);
    // Written as a negation so that NaN, too, only looks at the flag.
    if (!(seconds > 0.0)) return state.set;
    return state.changed.wait_for(lock, wait_duration(seconds), [&] { return state.set.load(); });
}

bool Clock::wait_until(const StopFlag& flag, MonoTime deadline) const {
    return wait_for(flag, std::chrono::duration<double>(deadline - monotonic()).count());
}

bool SystemClock::wait_until(const StopFlag& flag, MonoTime deadline) const {
    StopFlag::State& state = *flag.state_;
    std::unique_lock lock(state.mutex);
    return state.changed.wait_until(lock, deadline, [&] { return state.set.load(); });
}

bool ManualClock::wait_for(const StopFlag& flag, double seconds) const {
    if (!(seconds > 0.0)) return flag.is_set();
    // The deadline is worked out under the clock's lock, so an advance cannot slip in between
    // reading the time and registering the wait.
    return wait_registered(flag, [&](MonoTime now) { return now + wait_duration(seconds); });
}

bool ManualClock::wait_until(const StopFlag& flag, MonoTime deadline) const {
    return wait_registered(flag, [&](MonoTime) { return deadline; });
}

template <class Deadline>
bool ManualClock::wait_registered(const StopFlag& flag, Deadline deadline_from) const {
    const std::shared_ptr<StopFlag::State> state = flag.state_;
    MonoTime deadline;
    std::uint64_t id = 0;
    {
        std::scoped_lock lock(mutex_);
        deadline = deadline_from(mono_);
        // A deadline that has come is no wait: nothing counts it, nothing has to end it.
        if (deadline <= mono_) return state->set.load();  // never the flag's lock under this one
        id = next_waiter_id_++;
        waiters_.push_back({id, deadline, state});
    }
    waiters_changed_.notify_all();
    bool set = false;
    {
        // monotonic() is read under the flag's lock: advance moves the time before it takes
        // that lock to wake us, so the wake-up cannot fall between the test and the wait.
        std::unique_lock lock(state->mutex);
        while (!state->set && monotonic() < deadline) {
            state->changed.wait(lock);
            // A flag set and cleared again before this wait saw it leaves the wait counted
            // again: whoever waits for waits in progress looks once more.
            if (!state->set) {
                { std::scoped_lock clock_lock(mutex_); }
                waiters_changed_.notify_all();
            }
        }
        set = state->set;
    }
    {
        std::scoped_lock lock(mutex_);
        std::erase_if(waiters_, [&](const Waiter& w) { return w.id == id; });
    }
    waiters_changed_.notify_all();
    return set;
}

// With waits due in 5 and 10 seconds, advancing by 5 releases the first and leaves the second
// asleep.
void ManualClock::advance_by(MonoTime::duration d) {
    std::vector<Waiter> released;
    {
        std::scoped_lock lock(mutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(d);
        mono_ += d;
        for (const Waiter& waiter : waiters_)
            if (waiter.deadline <= mono_) released.push_back(waiter);
    }
    // mutex_ must be free here: a waiter takes it while holding its flag's lock. The copies in
    // `released` keep each flag's state alive even if its wait has already left the list.
    for (const Waiter& waiter : released) {
        { std::scoped_lock lock(waiter.flag->mutex); }
        waiter.flag->changed.notify_all();
    }
    std::unique_lock lock(mutex_);
    // Compared by id, so a released thread that at once begins a new wait does not hold up the
    // advance.
    waiters_changed_.wait(lock, [&] {
        return std::none_of(waiters_.begin(), waiters_.end(), [&](const Waiter& w) {
            return std::any_of(released.begin(), released.end(), [&](const Waiter& r) { return r.id == w.id; });
        });
    });
}

std::size_t ManualClock::waiting_locked() const {
    return static_cast<std::size_t>(
        std::count_if(waiters_.begin(), waiters_.end(), [](const Waiter& w) { return !w.flag->set.load(); }));
}

std::size_t ManualClock::waiting() const {
    std::scoped_lock lock(mutex_);
    return waiting_locked();
}

// Setting a flag only lowers the count, so StopFlag::set need not notify this wait.
bool ManualClock::wait_until_waiting(std::size_t count, std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(mutex_);
    return waiters_changed_.wait_for(lock, real_timeout, [&] { return waiting_locked() >= count; });
}

std::shared_ptr<const Clock> system_clock_instance() {
    static const NoDestructor<std::shared_ptr<const SystemClock>> instance(std::make_shared<const SystemClock>());
    return *instance;
}

std::tm local_tm(WallTime t) {
    // Floor, not truncation, keeps moments before the epoch in their own second: -0.5 s gives -1,
    // not 0.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &seconds);
#else
    localtime_r(&seconds, &tm);
#endif
    return tm;
}

std::tm utc_tm(WallTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    return tm;
}

double epoch_seconds(WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

WallTime from_epoch_seconds(double seconds) {
    return WallTime{} + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buffer[256];
    // strftime returns 0 when the text and its terminator do not fit the buffer; the result is
    // then empty.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace quillmont
