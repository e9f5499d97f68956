#pragma once
// Logging the exception being handled where nothing may leave: timer callbacks, calls
// posted to the UI thread, slots of user edits and worker bodies. Any thread.

#include <string_view>
#include <utility>

namespace quillmont::desktop {

// Inside a catch block: logs "<what> failed: <the exception's description>" (category
// "error"). Never throws.
void log_current_failure(std::string_view what) noexcept;

// A variable's trace that runs `fn` inside whatever wrote the variable (a widget's slot, a
// worker's result, a timer): its failure is logged there as "<what> failed: ..." and goes
// no further.
template <class Fn>
auto guarded_trace(std::string_view what, Fn fn) {
    return [what, fn = std::move(fn)](const auto&) {
        try {
            fn();
        } catch (...) {
            log_current_failure(what);
        }
    };
}

}  // namespace quillmont::desktop
