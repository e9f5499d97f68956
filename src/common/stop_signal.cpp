/*
 * Keeps a raised flag and a list of wake-ups in one shared state. The signal and its registrations
 * each hold that state by shared_ptr, so a registration may outlive its signal. One mutex covers
 * both running the wake-ups and removing them.
 */
#include "common/stop_signal.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace quillmont {

struct StopSignal::Registration::State {
    struct Wake {
        std::uint64_t id;
        std::function<void()> wake;
    };
    std::atomic<bool> raised{false};
    std::mutex mutex;
    std::vector<Wake> wakes;    // guarded by mutex
    std::uint64_t next_id = 1;  // guarded by mutex
};

StopSignal::StopSignal() : state_(std::make_shared<Registration::State>()) {}

void StopSignal::raise() {
    std::scoped_lock lock(state_->mutex);
    // exchange returns the earlier value, so of several raising threads only the first runs the
    // wake-ups.
    if (state_->raised.exchange(true)) return;
    // Under the lock, so that a registration ended meanwhile is never woken afterwards.
    for (const auto& entry : state_->wakes) entry.wake();
}

bool StopSignal::raised() const { return state_->raised.load(); }

void StopSignal::throw_if_raised() const {
    if (raised()) throw ExchangeStopped();
}

StopSignal::Registration StopSignal::on_raise(std::function<void()> wake) const {
    std::scoped_lock lock(state_->mutex);
    // Numbers start at 1; 0 is left for a Registration that holds nothing.
    const std::uint64_t id = state_->next_id++;
    state_->wakes.push_back({id, std::move(wake)});
    return Registration(state_, id);
}

StopSignal::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

StopSignal::Registration& StopSignal::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

StopSignal::Registration::~Registration() { reset(); }

void StopSignal::Registration::reset() noexcept {
    if (!state_) return;
    {
        std::scoped_lock lock(state_->mutex);
        // Waits for the mutex while a raise is running its wake-ups, so once this returns the
        // wake-up neither runs nor will run.
        std::erase_if(state_->wakes, [this](const State::Wake& entry) { return entry.id == id_; });
    }
    state_.reset();
}

}  // namespace quillmont
