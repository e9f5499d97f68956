#include "foundation/logger.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/file_errors.hpp"
#include "common/no_destructor.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "foundation/config.hpp"
#include "platform/append_file.hpp"
#include "platform/file_system.hpp"
#include "platform/process_info.hpp"

namespace quillmont {

namespace fs = std::filesystem;

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    return "INFO";
}

namespace {

// The line the file gets before the first record written after a failure: how many records
// were lost, the first one's time and the system's reason.
constexpr const char* LOST_RECORDS_FORMAT = "{} log records could not be written since {}: {}";
// The window's notices of a failure of the file and of its end, naming the file.
constexpr const char* WRITE_FAILED_FORMAT = "could not write the log file {}: {}";
constexpr const char* WRITTEN_AGAIN_FORMAT = "the log file {} is written again";
// Said at start, on standard error and later in the window's console, when the log has no
// file: a path that holds something else than a file, or one the system would not open.
constexpr const char* LOG_FILE_REFUSED_FORMAT =
    "log file {} was not opened: {}; this run logs to the console and standard error only";
constexpr const char* LOG_FILE_UNOPENED_FORMAT = "could not open the log file {}: {}; the log goes to standard error";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void report_handler_failure(const char* what, const std::string& detail) {
    std::fprintf(stderr, "--- logging error ---\n%s: %s\n", what, detail.c_str());
}

// A record as the log file holds it: its line, then the lines of an attached error.
#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

std::string log_lines(const LogRecord& record) {
    const char* eol = LINE_END;
    std::string line = format_tm(local_tm(record.time), "%Y-%m-%d %H:%M:%S");
    line += ' ';
    line += level_name(record.level);
    line += ' ';
    line += record.message;
    line += eol;
    if (record.error_text) {
        for (const auto& piece : split(*record.error_text, "\n")) {
            line += piece;
            line += eol;
        }
    }
    return line;
}

}  // namespace

namespace log_detail {

std::vector<char> conversions(std::string_view format) {
    std::vector<char> out;
    for_each_conversion(format, [&out](char letter) { out.push_back(letter); });
    return out;
}

}  // namespace log_detail

// ---- window queue ---------------------------------------------------------------------

Json QueueLogHandler::window_record(const LogRecord& record) {
    Json out = Json::object();
    out["created"] = epoch_seconds(record.time);
    out["timestamp"] = format_tm(local_tm(record.time), "%H:%M:%S");
    out["level"] = level_name(record.level);
    out["message"] = record.message;
    out["category"] = record.category ? *record.category : ascii_lower(level_name(record.level));
    if (record.act != 0) out["act"] = record.act;
    return out;
}

void QueueLogHandler::handle(const LogRecord& record) {
    try {
        (void)log_queue_->put_drop_oldest(window_record(record));
    } catch (const std::exception& e) {
        report_handler_failure("could not queue log record", describe_exception(e));
    }
}

// ---- file -----------------------------------------------------------------------------

WallTime next_local_midnight(WallTime t) {
    std::tm tm = local_tm(t);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    const std::time_t next = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(next);
}

RotatingFileHandler::RotatingFileHandler(const fs::path& dir, std::shared_ptr<const Clock> clock,
                                         std::shared_ptr<const platform::FileSystem> file_system)
    : dir_(dir),
      path_(dir / LOG_FILE_NAME),
      clock_(std::move(clock)),
      fs_(file_system ? std::move(file_system) : platform::real_file_system()) {
    std::error_code ec;
    WallTime base = clock_->now();
    if (fs::exists(path_, ec)) {
        const auto mtime = fs::last_write_time(path_, ec);
        if (!ec) base = std::chrono::time_point_cast<WallTime::duration>(std::chrono::file_clock::to_sys(mtime));
    }
    next_rollover_ = next_local_midnight(base);
    open_locked();
}

RotatingFileHandler::~RotatingFileHandler() = default;

void RotatingFileHandler::open_locked() {
    // Opened for writing, a FIFO would hold the program until some reader came, and a device
    // would take the records away; neither is a log file. The look below names the kind for
    // the owner; the open itself never waits and refuses the same kinds on the opened file.
    std::error_code ec;
    const fs::file_status status = fs::status(path_, ec);
    if (!ec && status.type() != fs::file_type::not_found)
        platform::require_readable_kind(path_, status.type(), 0, UINTMAX_MAX);
    file_ = std::make_unique<platform::AppendFile>(path_, fs_);
    line_open_ = false;
}

void RotatingFileHandler::rotate_locked(WallTime now) {
    file_.reset();
    // A cut record at the old file's end stays there; the new file starts clean.
    line_open_ = false;
    // The day that just ended is the day before the rotation moment.
    const WallTime day_before = next_rollover_ - std::chrono::hours(12);
    const fs::path dated = dir_ / (std::string(LOG_FILE_NAME) + "." + format_tm(local_tm(day_before), "%Y-%m-%d"));
    std::error_code ec;
    if (fs::exists(dated, ec)) {
        // Another writer already made this day's file: keep both by appending ours to it.
        // The current file is emptied only when every byte reached the dated one.
        const std::unique_ptr<std::FILE, FileCloser> src(std::fopen(path_.c_str(), "rb"));
        std::unique_ptr<std::FILE, FileCloser> dst(src ? std::fopen(dated.c_str(), "ab") : nullptr);
        if (src && dst) {
            char buffer[65536];
            std::size_t n;
            bool copied = true;
            while (copied && (n = std::fread(buffer, 1, sizeof buffer, src.get())) > 0)
                copied = std::fwrite(buffer, 1, n, dst.get()) == n;
            copied = copied && std::ferror(src.get()) == 0;
            copied = std::fclose(dst.release()) == 0 && copied;
            if (copied) fs::resize_file(path_, 0, ec);
        }
    } else if (fs::exists(path_, ec)) {
        fs::rename(path_, dated, ec);
    }
    // Keep the newest dated files only. ASCII digits only: the names sort by date, and a
    // name with other digits would sort after every real date and outlive them.
    static const NoDestructor<Regex> dated_name(std::string("^") + Regex::escape(LOG_FILE_NAME) +
                                                "\\.[0-9]{4}-[0-9]{2}-[0-9]{2}$");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().string();
        if (dated_name->full_match(name) && entry.is_regular_file(ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.size() > static_cast<std::size_t>(LOG_BACKUP_COUNT)) {
        for (std::size_t i = 0; i + LOG_BACKUP_COUNT < names.size(); ++i) fs::remove(dir_ / names[i], ec);
    }
    // The next moment is the first midnight after this rotation.
    next_rollover_ = next_local_midnight(now);
    open_locked();
}

void RotatingFileHandler::handle(const LogRecord& record) {
    try {
        std::scoped_lock lock(mutex_);
        write_locked(record);
    } catch (const std::exception& e) {
        report_handler_failure("could not write log record", e.what());
    }
}

void RotatingFileHandler::write_locked(const LogRecord& record) {
    std::string reason;
    try {
        if (record.time >= next_rollover_) rotate_locked(record.time);
        if (file_ == nullptr) open_locked();
        std::string bytes;
        if (line_open_) bytes += LINE_END;
        if (outage_.lost > 0) {
            LogRecord lost;
            lost.time = record.time;
            lost.level = LogLevel::Warning;
            lost.message = fmt::format(LOST_RECORDS_FORMAT, outage_.lost,
                                       format_tm(local_tm(outage_.since), "%Y-%m-%d %H:%M:%S"), outage_.reason);
            bytes += log_lines(lost);
        }
        bytes += log_lines(record);
        const platform::AppendResult result = file_->append(bytes);
        // A good write ended its own line; a refused one leaves the file's end as it was,
        // unless it left bytes behind.
        line_open_ = result.error && (line_open_ || result.cut_left);
        if (!result.error) {
            if (outage_.lost > 0) {
                outage_ = Outage{};
                notice_locked(LogRecord{record.time, LogLevel::Info, fmt::format(WRITTEN_AGAIN_FORMAT, LOG_FILE_NAME),
                                        std::string(CATEGORY_NORMAL), std::nullopt});
            }
            return;
        }
        reason = result.error.message();
    } catch (const std::exception& e) {
        // The system's reason, not the library's decoration of it.
        reason = file_error_reason(e);
    }
    lose_locked(record, reason);
}

void RotatingFileHandler::lose_locked(const LogRecord& record, const std::string& reason) {
    if (outage_.lost == 0) {
        outage_.since = record.time;
        // Once per outage, not per record: standard error and the window alike.
        report_handler_failure("could not write log record", reason);
        notice_locked(LogRecord{record.time, LogLevel::Error, fmt::format(WRITE_FAILED_FORMAT, LOG_FILE_NAME, reason),
                                std::string(CATEGORY_ERROR), std::nullopt});
    }
    ++outage_.lost;
    outage_.reason = reason;
}

void RotatingFileHandler::notice_locked(LogRecord notice) {
    notices_.push_back(std::move(notice));
    has_notices_ = true;
}

std::vector<LogRecord> RotatingFileHandler::take_notices() {
    if (!has_notices_) return {};
    std::scoped_lock lock(mutex_);
    has_notices_ = false;
    return std::exchange(notices_, {});
}

// ---- standard error -------------------------------------------------------------------

void StandardErrorHandler::handle(const LogRecord& record) {
    if (static_cast<int>(record.level) < static_cast<int>(threshold_)) return;
    try {
        const std::string line = log_lines(record);
        std::scoped_lock lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (const std::exception&) {
        // Standard error is the last place a record can go; there is nowhere to report this.
    }
}

// ---- thread prefix --------------------------------------------------------------------

namespace {

// Null while the thread has no prefix.
thread_local std::shared_ptr<const SharedLogPrefix> tl_log_prefix;

}  // namespace

SharedLogPrefix::SharedLogPrefix(std::string text) : text_(std::move(text)) {}

std::string SharedLogPrefix::get() const {
    std::scoped_lock lock(mutex_);
    return text_;
}

void SharedLogPrefix::set(std::string text) {
    std::scoped_lock lock(mutex_);
    text_ = std::move(text);
}

std::string thread_log_prefix() { return tl_log_prefix ? tl_log_prefix->get() : std::string(); }

ScopedLogPrefix::ScopedLogPrefix(std::string prefix)
    : ScopedLogPrefix(std::make_shared<const SharedLogPrefix>(std::move(prefix))) {}

ScopedLogPrefix::ScopedLogPrefix(std::shared_ptr<const SharedLogPrefix> prefix)
    : previous_(std::exchange(tl_log_prefix, std::move(prefix))) {}

ScopedLogPrefix::~ScopedLogPrefix() { tl_log_prefix = std::move(previous_); }

// ---- the owner's act ------------------------------------------------------------------

namespace {

thread_local std::uint64_t tl_log_act = 0;
std::atomic<std::uint64_t> last_log_act{0};

}  // namespace

std::uint64_t current_log_act() { return tl_log_act; }

std::uint64_t new_log_act() { return last_log_act.fetch_add(1, std::memory_order_relaxed) + 1; }

ScopedLogAct::ScopedLogAct(std::uint64_t act) : previous_(std::exchange(tl_log_act, act)) {}

ScopedLogAct::~ScopedLogAct() { tl_log_act = previous_; }

// ---- logger ---------------------------------------------------------------------------

Logger::Logger(std::string name, std::shared_ptr<const Clock> clock)
    : name_(std::move(name)), clock_(std::move(clock)) {}

std::shared_ptr<const Clock> Logger::clock() const {
    std::scoped_lock lock(mutex_);
    return clock_;
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
    std::scoped_lock lock(mutex_);
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<LogHandler>& handler) {
    std::scoped_lock lock(mutex_);
    std::erase(handlers_, handler);
}

std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const {
    std::scoped_lock lock(mutex_);
    return handlers_;
}

void Logger::keep_for_console(LogRecord record) {
    std::scoped_lock lock(mutex_);
    console_notices_.push_back(std::move(record));
}

std::vector<LogRecord> Logger::console_notices() const {
    std::scoped_lock lock(mutex_);
    return console_notices_;
}

void Logger::dispatch(LogLevel level, std::optional<std::string> category, std::string message,
                      std::exception_ptr error) {
    std::vector<std::shared_ptr<LogHandler>> targets;
    LogRecord record;
    {
        std::scoped_lock lock(mutex_);
        targets = handlers_;
        record.time = clock_->now();
    }
    record.level = level;
    // Messages carry what miners and files say; a line break or a terminal escape in there
    // would forge records or drive the reader's terminal. Every handler gets the escaped
    // text, so a record is one line wherever it goes; so is each line of its trace.
    // The prefix is part of the message, so the file, standard error and the window's
    // console show the same line.
    record.message = escape_control_characters(thread_log_prefix() + message);
    record.category = std::move(category);
    record.act = tl_log_act;
    if (error) {
        std::string trace = "Traceback: ";
        bool first = true;
        for (const std::string& level_text : describe_exception_chain(error)) {
            if (!first) trace += "\ncaused by ";
            trace += escape_control_characters(level_text);
            first = false;
        }
        record.error_text = std::move(trace);
    }
    for (const auto& handler : targets) {
        handler->handle(record);
        // News of a handler's own failure goes to the others, the window's queue among them.
        for (const LogRecord& notice : handler->take_notices())
            for (const auto& other : targets)
                if (other != handler) other->handle(notice);
    }
}

void Logger::report_format_failure(const char* format, const std::exception& e) {
    report_handler_failure("could not format log message", std::string(format ? format : "") + ": " + e.what());
}

Logger& get_logger() {
    // Never destroyed: threads may still log while the process ends.
    static NoDestructor<Logger> instance(LOGGER_NAME);
    return *instance;
}

void setup_logging(Logger& logger, const fs::path& log_dir) {
    std::error_code folder_error;
    fs::create_directories(log_dir, folder_error);
    // The log has its place once: its file, or standard error when the file failed.
    for (const auto& handler : logger.handlers())
        if (dynamic_cast<RotatingFileHandler*>(handler.get()) != nullptr ||
            dynamic_cast<StandardErrorHandler*>(handler.get()) != nullptr)
            return;
    std::shared_ptr<LogHandler> file;
    std::error_code file_error = folder_error;
    std::optional<std::string> refusal;
    if (!file_error) {
        try {
            file = std::make_shared<RotatingFileHandler>(log_dir, logger.clock());
        } catch (const platform::RefusedFileError& refused) {
            refusal = refused.reason();
        } catch (const fs::filesystem_error& error) {
            file_error = error.code();
        }
    }
    if (!file) {
        // A program that cannot keep its log still runs, and what it logs is not lost. The
        // window's console, made later, hears why as well.
        const std::string path = (log_dir / LOG_FILE_NAME).string();
        const std::string warning = refusal ? fmt::format(LOG_FILE_REFUSED_FORMAT, path, *refusal)
                                            : fmt::format(LOG_FILE_UNOPENED_FORMAT, path, file_error.message());
        std::fprintf(stderr, "%s\n", warning.c_str());
        logger.keep_for_console(LogRecord{logger.clock()->now(), LogLevel::Warning, escape_control_characters(warning),
                                          std::string(CATEGORY_WARNING), std::nullopt});
        file = std::make_shared<StandardErrorHandler>();
    }
    logger.add_handler(std::move(file));
}

Logger& setup_logging(const fs::path& log_dir) {
    static NoDestructor<std::mutex> setup_mutex;
    std::scoped_lock lock(*setup_mutex);
    setup_logging(get_logger(), log_dir);
    return get_logger();
}

Logger& setup_logging() { return setup_logging(LOG_DIR()); }

void attach_gui_queue(Logger& logger, std::shared_ptr<LogQueue> log_queue) {
    for (const auto& handler : logger.handlers())
        if (dynamic_cast<QueueLogHandler*>(handler.get()) != nullptr) logger.remove_handler(handler);
    auto queue_handler = std::make_shared<QueueLogHandler>(std::move(log_queue));
    for (const LogRecord& notice : logger.console_notices()) queue_handler->handle(notice);
    logger.add_handler(std::move(queue_handler));
}

void attach_gui_queue(std::shared_ptr<LogQueue> log_queue) { attach_gui_queue(get_logger(), std::move(log_queue)); }

void log_system_snapshot() {
    const double mib = static_cast<double>(platform::resident_memory_bytes()) / 1048576.0;
    get_logger().debug(Category{"debug"}, "process memory %.1f MB", mib);
}

}  // namespace quillmont
