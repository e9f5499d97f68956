#pragma once
// A log handler that keeps every record, for tests that check what was logged.

#include <mutex>
#include <vector>

#include "foundation/logger.hpp"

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

}  // namespace quillmont::test
