#include "desktop/shell/failure_log.hpp"

#include <exception>
#include <string>

#include "common/errors.hpp"
#include "foundation/logger.hpp"

namespace quillmont::desktop {

void log_current_failure(std::string_view what) noexcept {
    try {
        // The console line says what failed in the error's own words; the type names and the
        // causes go only to the trace lines of the log file.
        const std::exception_ptr error = std::current_exception();
        get_logger().log_with_error(LogLevel::Error, std::string("error"), error, "%s failed: %s", std::string(what),
                                    exception_message(error));
    } catch (...) {
    }
}

}  // namespace quillmont::desktop
