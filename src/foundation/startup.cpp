#include "foundation/startup.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "platform/core_dumps.hpp"

namespace quillmont {

namespace {

bool logs_to_standard_error(const Logger& logger) {
    for (const auto& handler : logger.handlers())
        if (dynamic_cast<const StandardErrorHandler*>(handler.get()) != nullptr) return true;
    return false;
}

}  // namespace

std::string already_running_message(const std::filesystem::path& program_folder) {
    return std::string(APP_NAME) + " is already running from " + program_folder.string();
}

ProgramStart start_program(bool echo_warnings) {
    ProgramStart start;
    // Before anything secret is in memory (the .env file may hold the webhook address).
    const std::string dump_failure = platform::keep_out_of_crash_dumps();
    const std::vector<std::string> folder_failures = ensure_directories();
    // Before anything is written (the log included): a second copy must leave every file
    // as the first one keeps it. On the program folder itself, not its config folder: a
    // config folder deleted under a running copy (and made again by its next save) would
    // take the lock with it.
    platform::InstanceLockAttempt attempt = platform::InstanceLock::try_acquire(PROJECT_ROOT());
    if (attempt.held_elsewhere) {
        start.already_running = already_running_message(PROJECT_ROOT());
        std::fprintf(stderr, "%s\n", start.already_running->c_str());
        return start;
    }
    start.lock = std::move(attempt.lock);
    load_environment();
    Logger& logger = setup_logging();
    if (echo_warnings && !logs_to_standard_error(logger))
        logger.add_handler(std::make_shared<StandardErrorHandler>(LogLevel::Warning));
    for (const std::string& failure : folder_failures) logger.warning(Category{CATEGORY_WARNING}, "%s", failure);
    if (!dump_failure.empty())
        logger.warning(Category{CATEGORY_WARNING}, "a crash dump could hold the passwords: %s", dump_failure);
    if (!start.lock)
        logger.warning(Category{CATEGORY_WARNING}, "%s; a second copy started from %s would not be stopped",
                       attempt.failure, PROJECT_ROOT().string());
    log_system_snapshot();
    return start;
}

}  // namespace quillmont
