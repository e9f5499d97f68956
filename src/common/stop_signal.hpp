#pragma once
// A stop that reaches into blocking work: a service raises it once when it is asked to end,
// and the miner clients working for it (its own and its effect workers') give up the
// exchange they are in and start no other. Raised once, never lowered; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace quillmont {

// Thrown where work is given up because its owner's stop signal was raised: an exchange
// ended early, or one that was never begun. Deliberately outside the std::exception family
// (like a thread interruption): no handler of miner failures or of errors in general may
// take it for one of those. It unwinds to the top of the stopping thread's step, which
// notes it at debug level.
class ExchangeStopped final {
public:
    const char* what() const noexcept { return "the exchange was stopped"; }
};

class StopSignal {
public:
    // Ends a wake-up's registration when it goes; held by whoever owns what the wake-up
    // touches, so that no wake-up runs once its target is gone.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class StopSignal;
        struct State;
        Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        void reset() noexcept;
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Raises the signal and runs every registered wake-up once; later calls do nothing.
    void raise();
    bool raised() const;
    // Throws ExchangeStopped once the signal is raised.
    void throw_if_raised() const;

    // `wake` runs on the raising thread, under the signal's lock: it must only nudge a wait
    // (stop an event loop, post a wake-up) and never block or touch this signal. It does
    // not run for a signal that is already raised: work checks raised() before it waits.
    [[nodiscard]] Registration on_raise(std::function<void()> wake) const;

private:
    std::shared_ptr<Registration::State> state_;
};

}  // namespace quillmont
