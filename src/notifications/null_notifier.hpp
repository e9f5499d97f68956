#pragma once
// The sink that drops everything, used where no channel is configured: each call is one
// debug line and false. No state; any thread.

#include <string>

#include "notifications/notification_sink.hpp"

namespace quillmont {

class NullNotifier final : public NotificationSink {
public:
    bool notify(const std::string& event, const std::string& title, const std::string& message) override;
};

}  // namespace quillmont
