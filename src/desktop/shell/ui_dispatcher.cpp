/*
 * Passes calls to the UI thread through enqueue and, for invoke, carries completion or an
 * exception back to the waiting thread. One mutex guards the closed flag and the state of each
 * Call, and it is not held while `fn` runs. Queued calls share ownership of the state, so they can
 * still read the closed flag after the dispatcher itself is destroyed.
 */
#include "desktop/shell/ui_dispatcher.hpp"

#include "desktop/shell/failure_log.hpp"

namespace quillmont::desktop {

namespace {

// The hand-over of one invoke between the waiting thread and the UI thread.
struct Call {
    bool done = false;       // guarded by the dispatcher's state mutex
    bool abandoned = false;  // the caller stopped waiting; guarded likewise
    std::exception_ptr error;
};

}  // namespace

UiDispatcher::UiDispatcher() : state_(std::make_shared<State>()) {}

void UiDispatcher::post(std::function<void()> fn) {
    std::scoped_lock lock(state_->mutex);
    if (state_->closed) return;
    // The mutex is held here and the queued call locks it too, so enqueue must not run the call on
    // the spot.
    enqueue([state = state_, fn = std::move(fn)] {
        {
            std::scoped_lock inner(state->mutex);
            if (state->closed) return;
        }
        try {
            fn();
        } catch (...) {
            log_current_failure("ui call");
        }
    });
}

bool UiDispatcher::invoke(std::function<void()> fn) {
    // Waiting here for the UI thread's own event loop would block it for good, so the call runs
    // directly and its exception passes straight to the caller.
    if (on_ui_thread()) {
        if (closed()) return false;
        fn();
        return true;
    }
    // Shared with the queued call, which may start after this function has returned and must still
    // find `abandoned`.
    auto call = std::make_shared<Call>();
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    enqueue([state = state_, call, &fn] {
        {
            std::scoped_lock inner(state->mutex);
            // The caller's `fn` lives on its stack only while it waits.
            if (state->closed || call->abandoned) return;
        }
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::scoped_lock inner(state->mutex);
        call->done = true;
        call->error = error;
        state->changed.notify_all();
    });
    const auto finished = [&] { return call->done || state_->closed; };
    if (const auto limit = invoke_limit())
        state_->changed.wait_for(lock, *limit, finished);
    else
        state_->changed.wait(lock, finished);
    // Tests `done` rather than `closed`: a call that finished before the window went still counts
    // as run.
    if (!call->done) {
        call->abandoned = true;
        return false;
    }
    if (call->error) std::rethrow_exception(call->error);
    return true;
}

void UiDispatcher::close() {
    std::scoped_lock lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
}

bool UiDispatcher::closed() const {
    std::scoped_lock lock(state_->mutex);
    return state_->closed;
}

}  // namespace quillmont::desktop
