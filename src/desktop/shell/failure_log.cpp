#include "desktop/shell/failure_log.hpp"

#include <exception>
#include <string>

#include "common/errors.hpp"
#include "foundation/logger.hpp"

namespace quillmont::desktop {

void log_current_failure(std::string_view what) noexcept {
    try {
        get_logger().error(Category{"error"}, "%s failed: %s", std::string(what),
                           describe_exception(std::current_exception()));
    } catch (...) {
    }
}

}  // namespace quillmont::desktop
