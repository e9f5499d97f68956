#pragma once
// Logging the exception being handled where nothing may leave: timer callbacks, calls
// posted to the UI thread, slots of user edits and worker bodies. Any thread.

#include <string_view>

namespace quillmont::desktop {

// Inside a catch block: logs "<what> failed: <the exception's description>" (category
// "error"). Never throws.
void log_current_failure(std::string_view what) noexcept;

}  // namespace quillmont::desktop
