#pragma once
// The Discord channel of the notifications: one HTTPS POST with one embed per allowed event
// to the user's webhook. It holds no mutable state and may be called from several threads
// at once; a call blocks its caller until the request has ended.

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "notifications/notification_preferences.hpp"
#include "notifications/notification_sink.hpp"

namespace quillmont {

struct DiscordNotifierOptions {
    std::string webhook_url;  // carries the webhook's credential: never logged
    double timeout = 10.0;    // seconds, for the connection and for each wait on the reply
    NotificationPreferences preferences;
    // Where the trusted certificate authorities come from; absent means the system's
    // store. Only tests that run their own server set it.
    std::optional<std::filesystem::path> ca_file;
    std::shared_ptr<const Clock> clock = system_clock_instance();
};

// A webhook address the Discord card may store: empty (none) or an https:// address, with
// a host, in one piece (no control character or blank inside). Anything else (http://,
// javascript:, file://, text broken by a line feed) throws std::invalid_argument with
// "Discord webhook: give the https:// address of the webhook". `address` comes trimmed.
void check_discord_webhook(std::string_view address);

struct NotifierOptions;
// The Discord side of the window's channel-neutral options: the address is the webhook.
DiscordNotifierOptions discord_notifier_options(const NotifierOptions& options);

// Small Discord webhook client: one HTTPS POST with one embed per allowed event.
class DiscordNotifier final : public NotificationSink {
public:
    DiscordNotifier() : DiscordNotifier(DiscordNotifierOptions{}) {}
    explicit DiscordNotifier(DiscordNotifierOptions options);

    const std::string& webhook_url() const { return options_.webhook_url; }
    double timeout() const { return options_.timeout; }
    const NotificationPreferences& preferences() const { return options_.preferences; }

    // Whether a webhook is configured (the address is not blank).
    bool enabled() const;
    // Sends one embed when enabled and allowed; every failure ends here as a logged
    // warning and false.
    bool notify(const std::string& event, const std::string& title, const std::string& message) override;
    // The same; a raised `stop` ends the request at once, with false and no warning.
    bool notify_unless_stopped(const std::string& event, const std::string& title, const std::string& message,
                               const std::shared_ptr<const StopSignal>& stop) override;

    // The embed's parts; they depend on their arguments only.
    static std::string _title_for_event(std::string_view event, std::string_view title);
    static int _color_for_event(std::string_view event);
    static std::string _description_with_timestamp(std::string_view message, WallTime sent_at);

private:
    bool post(const std::string& event, const std::string& title, const std::string& message,
              const std::shared_ptr<const StopSignal>& stop);

    const DiscordNotifierOptions options_;
};

// "Thursday, March 5, 2026 2:07:09 PM": a moment in local time, or local civil fields.
std::string format_discord_timestamp(WallTime value);
std::string format_discord_timestamp(const std::tm& local);

}  // namespace quillmont
