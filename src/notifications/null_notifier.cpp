/*
 * Logs the event key and title at debug level, never the message, and reports nothing delivered.
 */
#include "notifications/null_notifier.hpp"

#include "foundation/logger.hpp"

namespace quillmont {

bool NullNotifier::notify(const std::string& event, const std::string& title, const std::string&) {
    get_logger().debug(Category{"debug"}, "notification skipped (%s): %s", event, title);
    return false;
}

}  // namespace quillmont
