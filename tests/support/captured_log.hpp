#pragma once
// A log handler that keeps every record, for tests that check what was logged.

#include <memory>
#include <mutex>
#include <vector>

#include "logger.hpp"

namespace quillmont::test {

class CapturedLog final : public LogHandler {
public:
    void handle(const LogRecord& record) override {
        std::scoped_lock lock(mutex_);
        records_.push_back(record);
    }
    std::vector<LogRecord> records() const {
        std::scoped_lock lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;  // guarded by mutex_
};

// Keeps every record of the application logger while it lives.
class ScopedLogCapture {
public:
    ScopedLogCapture() { get_logger().add_handler(log_); }
    ~ScopedLogCapture() { get_logger().remove_handler(log_); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    std::vector<LogRecord> records() const { return log_->records(); }

private:
    std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
};

}  // namespace quillmont::test
