#pragma once
// The one application logger. Any thread may log. Records go to the daily rotating file
// in the log folder and, once the window has attached its queue, to that queue as window
// records (maps with "created", "timestamp", "level", "message", "category").
// Messages are printf-style templates: logger.info("miner offline: %s", host).

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "common/bounded_queue.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"

namespace quillmont {

inline constexpr const char* LOGGER_NAME = "dezovi_rodadivida";
inline constexpr const char* LOG_FILE_NAME = "vuzizo-controller.log";
inline constexpr int LOG_BACKUP_COUNT = 14;

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };
const char* level_name(LogLevel level);

// The category a caller gives a record ("normal", "command", "warning", "error", "debug").
struct Category {
    std::string name;
};

struct LogRecord {
    WallTime time;
    LogLevel level = LogLevel::Info;
    std::string message;
    std::optional<std::string> category;
    std::optional<std::string> error_text;  // description and trace of an attached error
};

class LogHandler {
public:
    virtual ~LogHandler() = default;
    // Handles one record; never throws.
    virtual void handle(const LogRecord& record) = 0;
};

using LogQueue = BoundedQueue<Json>;

// Puts window records into the window's log queue without waiting.
class QueueLogHandler final : public LogHandler {
public:
    explicit QueueLogHandler(std::shared_ptr<LogQueue> log_queue) : log_queue_(std::move(log_queue)) {}
    void handle(const LogRecord& record) override;
    const std::shared_ptr<LogQueue>& queue() const { return log_queue_; }
    static Json window_record(const LogRecord& record);

private:
    std::mutex mutex_;
    std::shared_ptr<LogQueue> log_queue_;
};

// The log file, rotated at local midnight with LOG_BACKUP_COUNT dated files kept.
class RotatingFileHandler final : public LogHandler {
public:
    // Opens (appends to) dir/vuzizo-controller.log; throws when it cannot.
    RotatingFileHandler(const std::filesystem::path& dir, std::shared_ptr<const Clock> clock);
    ~RotatingFileHandler() override;
    void handle(const LogRecord& record) override;
    const std::filesystem::path& file_path() const { return path_; }

private:
    void rotate_locked(WallTime now);
    void open_locked();
    std::mutex mutex_;
    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::shared_ptr<const Clock> clock_;
    std::FILE* file_ = nullptr;  // guarded by mutex_
    WallTime next_rollover_;     // guarded by mutex_
};

// The first local midnight strictly after `t`.
WallTime next_local_midnight(WallTime t);

class Logger {
public:
    explicit Logger(std::string name, std::shared_ptr<const Clock> clock = system_clock_instance());

    const std::string& name() const { return name_; }
    void set_clock(std::shared_ptr<const Clock> clock);
    std::shared_ptr<const Clock> clock() const;

    void add_handler(std::shared_ptr<LogHandler> handler);
    void remove_handler(const std::shared_ptr<LogHandler>& handler);
    std::vector<std::shared_ptr<LogHandler>> handlers() const;

    template <class... Args>
    void debug(const char* format, const Args&... args) { log(LogLevel::Debug, {}, format, args...); }
    template <class... Args>
    void debug(const Category& c, const char* format, const Args&... args) { log(LogLevel::Debug, c.name, format, args...); }
    template <class... Args>
    void info(const char* format, const Args&... args) { log(LogLevel::Info, {}, format, args...); }
    template <class... Args>
    void info(const Category& c, const char* format, const Args&... args) { log(LogLevel::Info, c.name, format, args...); }
    template <class... Args>
    void warning(const char* format, const Args&... args) { log(LogLevel::Warning, {}, format, args...); }
    template <class... Args>
    void warning(const Category& c, const char* format, const Args&... args) { log(LogLevel::Warning, c.name, format, args...); }
    template <class... Args>
    void error(const char* format, const Args&... args) { log(LogLevel::Error, {}, format, args...); }
    template <class... Args>
    void error(const Category& c, const char* format, const Args&... args) { log(LogLevel::Error, c.name, format, args...); }
    // ERROR with the exception being handled (call inside a catch block).
    template <class... Args>
    void exception(const char* format, const Args&... args) {
        log_with_error(LogLevel::Error, {}, std::current_exception(), format, args...);
    }

    template <class... Args>
    void log(LogLevel level, std::optional<std::string> category, const char* format, const Args&... args) {
        log_with_error(level, std::move(category), nullptr, format, args...);
    }

    template <class... Args>
    void log_with_error(LogLevel level, std::optional<std::string> category, std::exception_ptr error,
                        const char* format, const Args&... args) {
        std::string message;
        try {
            if constexpr (sizeof...(Args) == 0)
                message = format;
            else
                message = fmt::sprintf(format, args...);
        } catch (const std::exception& e) {
            report_format_failure(format, e);
            return;
        }
        dispatch(level, std::move(category), std::move(message), error);
    }

    void dispatch(LogLevel level, std::optional<std::string> category, std::string message,
              std::exception_ptr error = nullptr);

private:
    static void report_format_failure(const char* format, const std::exception& e);
    std::string name_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Clock> clock_;                       // guarded by mutex_
    std::vector<std::shared_ptr<LogHandler>> handlers_;        // guarded by mutex_
};

// The application logger; the same object at every call.
Logger& get_logger();

// Adds the rotating file handler for `log_dir` once; later calls change nothing.
Logger& setup_logging(const std::filesystem::path& log_dir);
Logger& setup_logging();
// Testable form: works on any logger.
void setup_logging(Logger& logger, const std::filesystem::path& log_dir);

// Every later record also goes to `log_queue`, and to no queue attached earlier.
void attach_gui_queue(std::shared_ptr<LogQueue> log_queue);
void attach_gui_queue(Logger& logger, std::shared_ptr<LogQueue> log_queue);

// Logs "process memory %.1f MB" at DEBUG, category "debug".
void log_system_snapshot();

}  // namespace quillmont
