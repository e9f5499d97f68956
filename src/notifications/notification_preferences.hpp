#pragma once
// The user's choice of which kinds of event are sent. The event key alone decides which
// switch governs it, so a channel and a decorator in front of it filter alike. A plain
// value: any thread.

#include <string_view>

namespace quillmont {

struct NotificationPreferences {
    bool status = true;
    bool fan_changes = true;
    bool safety_errors = true;
    bool shares = false;
    bool blocks = true;
    bool hashrate_summaries = true;

    // Whether events of this key may be sent; keys outside the vocabulary follow `status`.
    bool allows(std::string_view event) const;
};

}  // namespace quillmont
