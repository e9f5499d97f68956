#pragma once
// What the window knows of the user's notification settings, handed to whatever builds its
// notifier: the same fields for every channel, which takes from them what it needs.
// A plain value: any thread.

#include <string>

#include "notifications/notification_preferences.hpp"

namespace quillmont {

struct NotifierOptions {
    // Where the channel delivers (the webhook address of the Discord channel); blank means
    // no channel is configured. It carries the channel's credential: never logged.
    std::string address;
    double timeout = 10.0;  // seconds a delivery may take at most
    NotificationPreferences preferences;
};

}  // namespace quillmont
