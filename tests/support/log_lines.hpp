#pragma once
// Captured log records reduced to what a line's reader sees: level, category, message.

#include <ostream>
#include <string>
#include <vector>

#include "logger.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::test {

struct LogLine {
    LogLevel level = LogLevel::Info;
    std::string category;
    std::string message;
    bool operator==(const LogLine&) const = default;
    friend void PrintTo(const LogLine& line, std::ostream* os) {
        *os << level_name(line.level) << " [" << line.category << "] " << line.message;
    }
};

inline std::vector<LogLine> log_lines(const ScopedLogCapture& log) {
    std::vector<LogLine> out;
    for (const LogRecord& record : log.records()) out.push_back({record.level, record.category.value_or(""), record.message});
    return out;
}

}  // namespace quillmont::test
