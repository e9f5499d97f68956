#pragma once
// A NotificationSink that keeps every notification in the order of the calls and answers
// as told. Safe to call from several threads while a test reads it.

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "notifications/notification_sink.hpp"

namespace quillmont::test {

struct Notification {
    std::string event;
    std::string title;
    std::string message;

    bool operator==(const Notification&) const = default;
    friend void PrintTo(const Notification& n, std::ostream* os) {
        *os << "{" << n.event << ", " << n.title << ", " << n.message << "}";
    }
};

class RecordingNotifier final : public NotificationSink {
public:
    bool notify(const std::string& event, const std::string& title, const std::string& message) override {
        std::scoped_lock lock(mutex_);
        calls_.push_back({event, title, message});
        return answer_;
    }
    void set_answer(bool answer) {
        std::scoped_lock lock(mutex_);
        answer_ = answer;
    }
    std::vector<Notification> calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    std::vector<std::string> events() const {
        std::scoped_lock lock(mutex_);
        std::vector<std::string> out;
        for (const Notification& call : calls_) out.push_back(call.event);
        return out;
    }
    // The notifications of one event, in call order.
    std::vector<Notification> calls_of(const std::string& event) const {
        std::scoped_lock lock(mutex_);
        std::vector<Notification> out;
        for (const Notification& call : calls_)
            if (call.event == event) out.push_back(call);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Notification> calls_;  // guarded by mutex_
    bool answer_ = true;               // guarded by mutex_
};

}  // namespace quillmont::test
