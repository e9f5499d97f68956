#include "desktop/shell/background.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/no_destructor.hpp"
#include "common/thread_name.hpp"
#include "desktop/shell/failure_log.hpp"
#include "foundation/logger.hpp"

namespace quillmont::desktop {

namespace {

// Counts the running workers; never destroyed, as a worker may still end after exit began.
struct WorkerCount {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;  // guarded by mutex
};

WorkerCount& worker_count() {
    static NoDestructor<WorkerCount> count;
    return *count;
}

void run_worker(const std::string& name, std::uint64_t act, const std::function<void()>& fn) noexcept {
    set_current_thread_name(name);
    // What the worker logs reports on the act that started it.
    const ScopedLogAct for_act(act);
    try {
        fn();
    } catch (...) {
        log_current_failure("background worker " + name);
    }
}

}  // namespace

void spawn_background(std::string name, std::function<void()> fn) {
    WorkerCount& count = worker_count();
    {
        std::scoped_lock lock(count.mutex);
        ++count.running;
    }
    try {
        std::thread([name = std::move(name), act = current_log_act(), fn = std::move(fn)]() mutable {
            run_worker(name, act, fn);
            // The callable and what it captured go before the worker counts as ended.
            fn = nullptr;
            WorkerCount& c = worker_count();
            std::scoped_lock lock(c.mutex);
            --c.running;
            c.ended.notify_all();
        }).detach();
    } catch (...) {
        std::scoped_lock lock(count.mutex);
        --count.running;
        throw;
    }
}

std::size_t running_background_workers() {
    WorkerCount& count = worker_count();
    std::scoped_lock lock(count.mutex);
    return count.running;
}

bool wait_for_background_workers(std::chrono::milliseconds limit) {
    WorkerCount& count = worker_count();
    std::unique_lock lock(count.mutex);
    return count.ended.wait_for(lock, limit, [&] { return count.running == 0; });
}

}  // namespace quillmont::desktop
