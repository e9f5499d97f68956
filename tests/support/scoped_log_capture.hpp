#pragma once
// Attaches a CapturedLog to the application logger for the lifetime of the object, so a
// test sees every record any thread logs meanwhile.

#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.hpp"
#include "support/captured_log.hpp"

namespace quillmont::test {

class ScopedLogCapture {
public:
    ScopedLogCapture() : log_(std::make_shared<CapturedLog>()) { get_logger().add_handler(log_); }
    ~ScopedLogCapture() { get_logger().remove_handler(log_); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<LogRecord> records() const { return log_->records(); }
    // The messages in the order they were logged.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const LogRecord& record : log_->records()) out.push_back(record.message);
        return out;
    }

    // Each record as "LEVEL category message" ("-" for no category), in the order logged.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const LogRecord& record : log_->records())
            out.push_back(std::string(level_name(record.level)) + " " + record.category.value_or("-") + " " +
                          record.message);
        return out;
    }

private:
    std::shared_ptr<CapturedLog> log_;
};

}  // namespace quillmont::test
