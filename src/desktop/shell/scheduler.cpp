/*
 * Keeps a timer callback's exception inside this noexcept function, where an escaping one would
 * terminate the process.
 */
#include "desktop/shell/scheduler.hpp"

#include "desktop/shell/failure_log.hpp"

namespace quillmont::desktop {

void run_timer_callback(const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (...) {
        log_current_failure("timer callback");
    }
}

}  // namespace quillmont::desktop
