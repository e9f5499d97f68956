#pragma once
// The one application logger. Any thread may log. Records go to the daily rotating file
// in the log folder and, once the window has attached its queue, to that queue as window
// records (maps with "created", "timestamp", "level", "message", "category", and "act" for a
// record that reports on an act of the owner's, see ScopedLogAct).
// Messages are printf-style templates: logger.info("miner offline: %s", host). Whatever the
// arguments hold, a record's message reaches every handler with its control characters
// escaped (escape_control_characters), so callers put miner and file texts in as they are.
// A thread may carry a log prefix (ScopedLogPrefix): every message it logs then begins with
// it, in the file, on standard error and in the window alike.
// The log file loses nothing silently: a record is written whole or not at all, and when
// records could not be written the file's next line counts them, while the window hears
// once that writing failed and once that it works again.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/args.h>
#include <fmt/printf.h>

#include "common/bounded_queue.hpp"
#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "common/numbers.hpp"

namespace quillmont {

namespace platform {
class AppendFile;
class FileSystem;
}  // namespace platform

namespace log_detail {

using ArgStore = fmt::dynamic_format_arg_store<fmt::printf_context>;

// Calls f(letter) with the conversion letter of each argument a printf template consumes,
// in order ('*' for a width or precision taken from the arguments).
template <class F>
constexpr void for_each_conversion(std::string_view format, F&& f) {
    std::size_t i = 0;
    const auto digits = [&] {
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    };
    while ((i = format.find('%', i)) != std::string_view::npos) {
        ++i;
        if (i < format.size() && format[i] == '%') {
            ++i;
            continue;
        }
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
        if (i < format.size() && format[i] == '*') {
            f('*');
            ++i;
        } else {
            digits();
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (i < format.size() && format[i] == '*') {
                f('*');
                ++i;
            } else {
                digits();
            }
        }
        while (i < format.size() && std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos) ++i;
        if (i >= format.size()) break;
        f(format[i++]);
    }
}

std::vector<char> conversions(std::string_view format);

constexpr std::size_t conversion_count(std::string_view format) {
    std::size_t count = 0;
    for_each_conversion(format, [&count](char) { ++count; });
    return count;
}

// A template known only at run time; a mismatch with its arguments is reported when logged.
struct RuntimeTemplate {
    const char* text;
};

// A log template checked while compiling: given any arguments, it must consume exactly as
// many as it is given, so that no rare error path loses its line at run time. A template
// without arguments is written as it is and needs no check.
template <class... Args>
class CheckedTemplate {
public:
    consteval CheckedTemplate(const char* text) : text_(text) {  // NOLINT: implicit by design
        if (sizeof...(Args) > 0 && conversion_count(text) != sizeof...(Args))
            throw "log template: its conversions and its arguments differ in number";
    }
    CheckedTemplate(RuntimeTemplate unchecked) : text_(unchecked.text) {}  // NOLINT
    const char* c_str() const { return text_; }

private:
    const char* text_;
};

template <class... Args>
using LogTemplate = CheckedTemplate<std::type_identity_t<Args>...>;

// Log templates are written the way the system states them: "%s" takes any value (a number
// prints as its printed form, a truth value as "True"/"False"), "%d" takes a real number
// (cut toward zero) and "%f"/"%e"/"%g" take an integer. fmt's printf accepts none of these.
template <class T>
void push_arg(ArgStore& store, char conversion, const T& value) {
    const bool real_conversion = conversion == 'f' || conversion == 'F' || conversion == 'e' || conversion == 'E' ||
                                 conversion == 'g' || conversion == 'G';
    const bool integer_conversion = conversion == 'd' || conversion == 'i' || conversion == 'u';
    if constexpr (std::is_same_v<T, bool>) {
        if (conversion == 's') return store.push_back(std::string(format_bool(value)));
        if (integer_conversion) return store.push_back(value ? 1 : 0);
        if (real_conversion) return store.push_back(value ? 1.0 : 0.0);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
        if (conversion == 's') return store.push_back(fmt::format("{}", value));
        if (real_conversion) return store.push_back(static_cast<double>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (conversion == 's') return store.push_back(format_real(static_cast<double>(value)));
        if (integer_conversion && std::isfinite(value) && std::fabs(value) < 9.2e18)
            return store.push_back(static_cast<long long>(value));
    }
    store.push_back(value);
}

// A printf template with its arguments put in; throws fmt::format_error when they do not
// fit, also when arguments are left over.
template <class... Args>
std::string format_message(const char* format, const Args&... args) {
    const std::vector<char> wanted = conversions(format);
    if (wanted.size() < sizeof...(Args)) throw fmt::format_error("not all arguments converted");
    ArgStore store;
    std::size_t next = 0;
    (push_arg(store, wanted[next++], args), ...);
    return fmt::vsprintf(fmt::string_view(format), store);
}

}  // namespace log_detail

inline constexpr const char* LOGGER_NAME = "dezovi_rodadivida";
inline constexpr const char* LOG_FILE_NAME = "vuzizo-controller.log";
inline constexpr int LOG_BACKUP_COUNT = 14;

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };
const char* level_name(LogLevel level);

// The categories by which the window's console colours a record.
inline constexpr const char* CATEGORY_NORMAL = "normal";
inline constexpr const char* CATEGORY_COMMAND = "command";
inline constexpr const char* CATEGORY_WARNING = "warning";
inline constexpr const char* CATEGORY_ERROR = "error";
inline constexpr const char* CATEGORY_DEBUG = "debug";

// The category a caller gives a record ("normal", "command", "warning", "error", "debug").
struct Category {
    std::string name;
};

struct LogRecord {
    WallTime time;
    LogLevel level = LogLevel::Info;
    std::string message;  // control characters escaped: one line wherever it goes
    std::optional<std::string> category;
    // Description and trace of an attached error: lines joined by "\n", each escaped.
    std::optional<std::string> error_text;
    // The owner's act the record reports on (the thread's act when it was logged), 0 for none.
    std::uint64_t act = 0;
};

class LogHandler {
public:
    virtual ~LogHandler() = default;
    // Handles one record; never throws.
    virtual void handle(const LogRecord& record) = 0;
    // Records this handler has for the logger's other handlers, taken once: news of its own
    // failure, which it cannot carry itself. The logger asks after every record it handed.
    virtual std::vector<LogRecord> take_notices() { return {}; }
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
    const std::shared_ptr<LogQueue> log_queue_;
};

// The log file, rotated at local midnight with LOG_BACKUP_COUNT dated files kept. A record
// is appended whole or not at all; one that cannot be written is counted, and the next that
// can be is preceded by a line saying how many were lost since when, and why. The failure's
// start and its end are notices for the other handlers (the window's console).
class RotatingFileHandler final : public LogHandler {
public:
    // Opens (appends to) dir/vuzizo-controller.log; throws when it cannot. Writes go through
    // `file_system` (null: the system's own), so tests can fill the disk.
    RotatingFileHandler(const std::filesystem::path& dir, std::shared_ptr<const Clock> clock,
                        std::shared_ptr<const platform::FileSystem> file_system = nullptr);
    ~RotatingFileHandler() override;
    void handle(const LogRecord& record) override;
    std::vector<LogRecord> take_notices() override;

private:
    // Records that could not be written since the last one that could.
    struct Outage {
        std::int64_t lost = 0;
        WallTime since{};    // the first lost record's time
        std::string reason;  // the system's, of the latest failure
    };
    // Writes `record`, or counts it lost.
    void write_locked(const LogRecord& record);
    void rotate_locked(WallTime now);
    void open_locked();
    // Counts `record` as lost for `reason`; the first loss of an outage is news.
    void lose_locked(const LogRecord& record, const std::string& reason);
    void notice_locked(LogRecord notice);
    std::mutex mutex_;
    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<const platform::FileSystem> fs_;
    std::unique_ptr<platform::AppendFile> file_;  // guarded by mutex_
    WallTime next_rollover_;                      // guarded by mutex_
    // A cut record the file could not take back ends it: the next write starts a new line,
    // and only that one.
    bool line_open_ = false;                // guarded by mutex_
    Outage outage_;                         // guarded by mutex_
    std::vector<LogRecord> notices_;        // guarded by mutex_
    std::atomic<bool> has_notices_{false};  // whether notices_ may hold any; read without the lock
};

// Writes records to standard error in the log file's line form: where the log goes when its
// file cannot be opened, and how the smoke tests show their warnings. `threshold` is the
// lowest level written.
class StandardErrorHandler final : public LogHandler {
public:
    explicit StandardErrorHandler(LogLevel threshold = LogLevel::Debug) : threshold_(threshold) {}
    void handle(const LogRecord& record) override;
    LogLevel threshold() const { return threshold_; }

private:
    const LogLevel threshold_;
    std::mutex mutex_;  // one record at a time, so lines never interleave
};

// The first local midnight strictly after `t`.
WallTime next_local_midnight(WallTime t);

// A log prefix that may change while threads log with it: a fleet miner renamed while its
// service runs is named anew on every line from the change on, on each thread that carries
// the prefix. Any thread may read or set it.
class SharedLogPrefix {
public:
    explicit SharedLogPrefix(std::string text = {});
    std::string get() const;
    void set(std::string text);

private:
    mutable std::mutex mutex_;
    std::string text_;  // guarded by mutex_
};

// The text put before the message of every record the calling thread logs ("[Rack 1] " on
// the threads of a fleet miner's service, so that its lines name their miner); empty unless
// set. Each thread has its own: a thread that starts workers hands its prefix on to them.
std::string thread_log_prefix();

// Sets the calling thread's log prefix for the lifetime of the object and then puts the one
// it replaced back. A shared prefix is followed as it changes.
class ScopedLogPrefix {
public:
    explicit ScopedLogPrefix(std::string prefix);
    explicit ScopedLogPrefix(std::shared_ptr<const SharedLogPrefix> prefix);
    ~ScopedLogPrefix();
    ScopedLogPrefix(const ScopedLogPrefix&) = delete;
    ScopedLogPrefix& operator=(const ScopedLogPrefix&) = delete;

private:
    std::shared_ptr<const SharedLogPrefix> previous_;
};

// The act of the owner's (a button pressed, say) that the calling thread works for, 0 for
// none: every record the thread logs carries it, so the window can tell the owner what became
// of what they asked for. Like the prefix, a thread that starts workers or takes queued work
// hands the act on.
std::uint64_t current_log_act();
// A new act, never 0 and never given before; any thread.
std::uint64_t new_log_act();

// Sets the calling thread's act for the lifetime of the object and then puts the one it
// replaced back.
class ScopedLogAct {
public:
    explicit ScopedLogAct(std::uint64_t act);
    ~ScopedLogAct();
    ScopedLogAct(const ScopedLogAct&) = delete;
    ScopedLogAct& operator=(const ScopedLogAct&) = delete;

private:
    std::uint64_t previous_;
};

class Logger {
public:
    explicit Logger(std::string name, std::shared_ptr<const Clock> clock = system_clock_instance());

    const std::string& name() const { return name_; }
    std::shared_ptr<const Clock> clock() const;

    void add_handler(std::shared_ptr<LogHandler> handler);
    void remove_handler(const std::shared_ptr<LogHandler>& handler);
    std::vector<std::shared_ptr<LogHandler>> handlers() const;
    // Records about the log itself from before the window's console existed (why it has no
    // file); attach_gui_queue gives them to each queue it attaches, first.
    void keep_for_console(LogRecord record);
    std::vector<LogRecord> console_notices() const;

    template <class... Args>
    void debug(log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Debug, {}, format, args...);
    }
    template <class... Args>
    void debug(const Category& c, log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Debug, c.name, format, args...);
    }
    template <class... Args>
    void info(log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Info, {}, format, args...);
    }
    template <class... Args>
    void info(const Category& c, log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Info, c.name, format, args...);
    }
    template <class... Args>
    void warning(log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Warning, {}, format, args...);
    }
    template <class... Args>
    void warning(const Category& c, log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Warning, c.name, format, args...);
    }
    template <class... Args>
    void error(log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Error, {}, format, args...);
    }
    template <class... Args>
    void error(const Category& c, log_detail::LogTemplate<Args...> format, const Args&... args) {
        log(LogLevel::Error, c.name, format, args...);
    }
    // ERROR with the exception being handled (call inside a catch block).
    template <class... Args>
    void exception(log_detail::LogTemplate<Args...> format, const Args&... args) {
        log_with_error(LogLevel::Error, {}, std::current_exception(), format, args...);
    }

    template <class... Args>
    void log(LogLevel level, std::optional<std::string> category, log_detail::LogTemplate<Args...> format,
             const Args&... args) {
        log_with_error(level, std::move(category), nullptr, format, args...);
    }

    template <class... Args>
    void log_with_error(LogLevel level, std::optional<std::string> category, std::exception_ptr error,
                        log_detail::LogTemplate<Args...> format, const Args&... args) {
        std::string message;
        try {
            if constexpr (sizeof...(Args) == 0)
                message = format.c_str();
            else
                message = log_detail::format_message(format.c_str(), args...);
        } catch (const std::exception& e) {
            report_format_failure(format.c_str(), e);
            return;
        }
        dispatch(level, std::move(category), std::move(message), error);
    }

    // The calling thread's log prefix goes before `message`.
    void dispatch(LogLevel level, std::optional<std::string> category, std::string message,
                  std::exception_ptr error = nullptr);

private:
    static void report_format_failure(const char* format, const std::exception& e);
    std::string name_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Clock> clock_;                 // guarded by mutex_
    std::vector<std::shared_ptr<LogHandler>> handlers_;  // guarded by mutex_
    std::vector<LogRecord> console_notices_;             // guarded by mutex_
};

// The application logger; the same object at every call.
Logger& get_logger();

// Adds the rotating file handler for `log_dir` once; later calls change nothing. When the
// folder or the file cannot be opened, or the file's path holds no regular file (a FIFO, a
// device, a folder: never opened, so nothing blocks), one line on standard error says why,
// the window's console hears it once attached, and the log goes to standard error instead;
// nothing is thrown.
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
