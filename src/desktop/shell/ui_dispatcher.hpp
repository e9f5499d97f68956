#pragma once
// The road from a worker thread back to the UI thread. `post` (any thread) hands a call to
// the UI thread and returns at once; `invoke` (any thread) runs a call there and waits for
// it, directly when already on the UI thread. Once the window is gone (`close`) a post is
// dropped and an invoke returns false, so a worker that outlives the window touches
// nothing of it. Workers hold the dispatcher by shared_ptr.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillmont::desktop {

class UiDispatcher {
public:
    UiDispatcher();
    virtual ~UiDispatcher() = default;
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    // Any thread. A call that throws is logged on the UI thread (category "error").
    void post(std::function<void()> fn);
    // Any thread. Runs `fn` on the UI thread and waits; true once it ran. False when the
    // window is gone before it could run (or the wait limit passed). An exception of `fn`
    // is thrown again on the calling thread.
    bool invoke(std::function<void()> fn);
    // `invoke` for a call with a result: the UI thread's result, or none as for false.
    template <class F>
    std::optional<std::invoke_result_t<F&>> invoke_value(F fn) {
        std::optional<std::invoke_result_t<F&>> result;
        invoke([&] { result.emplace(fn()); });
        return result;
    }

    // UI thread, when the window goes: later posts are dropped, waiting invokes return.
    void close();
    bool closed() const;
    virtual bool on_ui_thread() const = 0;

protected:
    // Queues `call` for the UI thread's event loop. Called with the dispatcher's lock
    // held and never after close.
    virtual void enqueue(std::function<void()> call) = 0;
    // How long `invoke` waits at most; none waits until the call ran or the window went.
    virtual std::optional<std::chrono::milliseconds> invoke_limit() const { return std::nullopt; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;  // guarded by mutex
    };
    std::shared_ptr<State> state_;
};

}  // namespace quillmont::desktop
