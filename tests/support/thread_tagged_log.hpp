#pragma once
// Attaches a handler to the application logger for the lifetime of the object that keeps
// each record's message with the logical name of the thread that logged it, so a test can
// tell the lines of a service thread from those of its effect workers.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread_name.hpp"
#include "foundation/logger.hpp"

namespace quillmont::test {

struct ThreadTaggedRecord {
    std::string thread;  // current_thread_name() of the logging thread
    std::string message;
};

class ScopedThreadTaggedLog {
public:
    ScopedThreadTaggedLog() : handler_(std::make_shared<Handler>()) { get_logger().add_handler(handler_); }
    ~ScopedThreadTaggedLog() { get_logger().remove_handler(handler_); }
    ScopedThreadTaggedLog(const ScopedThreadTaggedLog&) = delete;
    ScopedThreadTaggedLog& operator=(const ScopedThreadTaggedLog&) = delete;

    std::vector<ThreadTaggedRecord> records() const {
        std::scoped_lock lock(handler_->mutex);
        return handler_->records;
    }
    // The messages logged on threads whose name begins with `thread_prefix`, in order.
    std::vector<std::string> messages_of(const std::string& thread_prefix) const {
        std::vector<std::string> out;
        for (const ThreadTaggedRecord& record : records())
            if (record.thread.starts_with(thread_prefix)) out.push_back(record.message);
        return out;
    }

private:
    struct Handler final : LogHandler {
        void handle(const LogRecord& record) override {
            std::scoped_lock lock(mutex);
            records.push_back({current_thread_name(), record.message});
        }
        mutable std::mutex mutex;
        std::vector<ThreadTaggedRecord> records;  // guarded by mutex
    };
    const std::shared_ptr<Handler> handler_;
};

}  // namespace quillmont::test
