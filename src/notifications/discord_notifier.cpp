/*
 * Turns an application event into one JSON embed and posts it to a webhook over HTTPS, answering
 * true on a 2xx reply. The two public send calls meet in one private method, which checks the
 * settings, builds the embed from the static part builders, performs the request and turns
 * exceptions into a false result. Error texts pass through a masking step before they are logged,
 * because they may contain the address. Event keys drive both the emoji and the colour, in
 * separate lookups, so a new event needs an entry in each or it gets the fallbacks. The address
 * check and the options conversion stand apart from sending.
 */
#include "notifications/discord_notifier.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/http_session.hpp"
#include "common/iso_time.hpp"
#include "common/json_file.hpp"
#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "notifications/notifier_options.hpp"

namespace quillmont {
namespace {

struct EventStyle {
    std::string_view key;
    std::string_view emoji;
};

// Every event the system sends, with the emoji that leads its title.
constexpr std::array<EventStyle, 17> EVENT_STYLES{{
    {"application_started", "\U0001F680"},
    {"application_stopped", "\U0001F6D1"},
    {"miner_connected", "\u2705"},
    {"miner_disconnected", "\U0001F50C"},
    {"miner_offline", "\U0001F4E1"},
    {"fan_speed_increased", "\U0001FAAD\u2B06\uFE0F"},
    {"fan_speed_decreased", "\U0001FAAD\u2B07\uFE0F"},
    {"fan_speed_changed", "\U0001FAAD"},
    {"restore_auto_fan", "\U0001F300"},
    {"emergency_temperature", "\U0001F525"},
    {"critical_temperature", "\U0001F6A8"},
    {"controller_errors", "\u26A0\uFE0F"},
    {"accepted_share", "\U0001F48E"},
    {"rejected_share", "\u274C"},
    {"found_block", "\U0001F4B0\U0001F389"},
    {"hashrate_summary", "\U0001F4CA"},
    {"test_notification", "\U0001F4AC"},
}};
constexpr std::string_view DEFAULT_EMOJI = "\U0001F4DF";
constexpr std::string_view ALARM_CLOCK = "\u23F0";

// Colours are 0xRRGGBB numbers that the embed carries as plain integers: 0xFF453A is red 255,
// green 69, blue 58, and goes out as 16729402.
constexpr int COLOR_RED = 0xFF453A;
constexpr int COLOR_BLUE = 0x0A84FF;
constexpr int COLOR_GREEN = 0x30D158;
constexpr int COLOR_CYAN = 0x64D2FF;
constexpr int COLOR_PURPLE = 0xBF5AF2;
constexpr int COLOR_GREY = 0xA0A0A0;

// The match is exact and case-sensitive. The pointer refers to the constant table, so it stays
// valid; an unknown event gives null, which callers must handle.
const EventStyle* find_style(std::string_view event) {
    for (const auto& style : EVENT_STYLES)
        if (style.key == event) return &style;
    return nullptr;
}

bool is_one_of(std::string_view event, std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), event) != keys.end();
}

// Sunday comes first because c_encoding() counts it as 0; the months below are indexed by tm_mon,
// where January is 0. Reordering either table would shift the names.
constexpr std::array<const char*, 7> WEEKDAYS{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> MONTHS{"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};

void replace_all(std::string& text, const std::string& what, std::string_view with) {
    // An empty search text matches at every position, so the loop below would keep inserting and
    // never end.
    if (what.empty()) return;
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The webhook address is a credential: every piece of it that could identify the webhook
// (the whole address, its path, and the id and token segments) is masked in error texts.
std::string mask_webhook(std::string text, const std::string& url) {
    std::vector<std::string> secrets{url};
    const auto scheme_end = url.find("://");
    // The search starts behind "://", otherwise the slashes of the scheme would be taken for the
    // start of the path. Without a scheme it starts at 0.
    const auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    if (path_start != std::string::npos) {
        const std::string path = url.substr(path_start);
        secrets.push_back(path);
        // The path is also masked without its query or fragment, as an error text may quote it
        // that way. Of its segments only those of 8 or more characters are added: in
        // "/api/webhooks/123456789/abcdefghij" that leaves out "api", which could occur in
        // ordinary words.
        const auto path_only = path.substr(0, path.find_first_of("?#"));
        secrets.push_back(path_only);
        for (const auto& segment : split(path_only, "/"))
            if (segment.size() >= 8) secrets.push_back(segment);
    }
    // Longest first: masking a short segment early would break up the whole address or path, which
    // would then no longer match and would leave its remaining parts readable.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) replace_all(text, secret, "<webhook>");
    return text;
}

// The session counts its time-out in whole milliseconds that libcurl takes as a C long
// (32 bits on Windows): a longer (or endless) wait is held at the longest one it can carry
// rather than overflowing the conversions.
std::chrono::milliseconds request_timeout(double seconds) {
    // 2147483 seconds are 2147483000 ms, just under the 32-bit maximum of 2147483647.
    constexpr double LONGEST_SECONDS = 2147483.0;
    // NaN is tested by name because std::min would pass it on, and converting it to an integer is
    // undefined. Zero and negative waits become 1 ms.
    const double bounded = std::isnan(seconds) || seconds <= 0 ? 0.001 : std::min(seconds, LONGEST_SECONDS);
    // Rounding up keeps a tiny wait from becoming 0 ms, which libcurl takes as no time-out at all:
    // 0.0004 s gives 1 ms, 2.5004 s gives 2501 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(bounded * 1000.0)));
}

HttpRequest webhook_post(const DiscordNotifierOptions& options, std::string url, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.timeout = request_timeout(options.timeout);
    request.json_body = std::move(body);
    request.ca_file = options.ca_file;
    request.https_only = true;
    request.user_agent = std::string(APP_NAME) + "/" + APP_VERSION;
    return request;
}

void warn_failure(const std::string& description) {
    // The description is an argument, not the template, so a percent sign in an error text or
    // address is printed as it is.
    get_logger().warning(Category{"warning"}, "Discord notification failed: %s", description);
}

}  // namespace

void check_discord_webhook(std::string_view address) {
    if (address.empty()) return;
    constexpr std::string_view SCHEME = "https://";
    // The test runs on code points, not bytes: in UTF-8 the second byte of "À" is 0x80, which a
    // bytewise test would reject as a control character.
    const std::u32string characters = to_u32(address);
    const bool one_piece = std::none_of(characters.begin(), characters.end(), [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_space(c);
    });
    const bool https = address.size() > SCHEME.size() && iequals_ascii(address.substr(0, SCHEME.size()), SCHEME);
    // The host runs up to the path, the query or the fragment.
    const bool has_host = https && address.find_first_of("/?#", SCHEME.size()) != SCHEME.size();
    if (!one_piece || !has_host)
        throw std::invalid_argument("Discord webhook: give the https:// address of the webhook");
}

// The clock and the certificate file keep their defaults, since only these three values are
// copied.
DiscordNotifierOptions discord_notifier_options(const NotifierOptions& options) {
    DiscordNotifierOptions discord;
    discord.webhook_url = options.address;
    discord.timeout = options.timeout;
    discord.preferences = options.preferences;
    return discord;
}

DiscordNotifier::DiscordNotifier(DiscordNotifierOptions options) : options_(std::move(options)) {}

// An address of blanks only counts as none, in line with the sender, which trims it before use.
bool DiscordNotifier::enabled() const { return !trim(options_.webhook_url).empty(); }

bool DiscordNotifier::notify(const std::string& event, const std::string& title, const std::string& message) {
    return post(event, title, message, nullptr);
}

bool DiscordNotifier::notify_unless_stopped(const std::string& event, const std::string& title,
                                            const std::string& message, const std::shared_ptr<const StopSignal>& stop) {
    return post(event, title, message, stop);
}

// False covers a disabled channel, a disallowed event, a stopped request and a failure alike, so
// callers can't tell them apart by the result.
bool DiscordNotifier::post(const std::string& event, const std::string& title, const std::string& message,
                           const std::shared_ptr<const StopSignal>& stop) {
    try {
        if (!enabled() || !options_.preferences.allows(event)) return false;
        const std::string url = trim(options_.webhook_url);
        // The token in the address must never travel in clear.
        if (!iequals_ascii(std::string_view(url).substr(0, 8), "https://")) {
            warn_failure("the webhook address is not an https address");
            return false;
        }
        // The clock is read once, so the time in the description and the embed's timestamp name
        // the same moment.
        const WallTime sent_at = options_.clock->now();
        Json embed;
        embed["title"] = _title_for_event(event, title);
        embed["description"] = _description_with_timestamp(message, sent_at);
        embed["color"] = _color_for_event(event);
        embed["footer"] = {{"text", event}};
        embed["timestamp"] = format_iso_local(sent_at, true);
        Json body;
        body["username"] = APP_NAME;
        body["embeds"] = Json::array({embed});
        // Titles and messages may quote miner replies: bad UTF-8 must not stop the alert.
        const std::string text = json_compact(body);
        // A session of its own per call: callers on several threads never share a handle.
        HttpSession session;
        HttpRequest request = webhook_post(options_, url, text);
        request.stop = stop;
        const HttpResponse response = session.perform(request);
        // Redirects are not followed, so anything but a 2xx reply never reached the channel.
        if (response.status < 200 || response.status > 299) {
            warn_failure("HTTP status " + std::to_string(response.status));
            return false;
        }
        return true;
    } catch (const ExchangeStopped&) {
        // Given up by whoever waits for it; it says what was dropped.
        return false;
    } catch (const std::exception& e) {
        // Transport errors may quote the address: it is a credential.
        warn_failure(mask_webhook(e.what(), trim(options_.webhook_url)));
    } catch (...) {
        warn_failure("unknown error");
    }
    // Both failure handlers above fall through to here after logging their warning.
    return false;
}

std::string DiscordNotifier::_title_for_event(std::string_view event, std::string_view title) {
    const EventStyle* style = find_style(event);
    std::string text(style ? style->emoji : DEFAULT_EMOJI);
    text += ' ';
    text += title;
    return text;
}

// No event stands in two groups, so the order of the tests doesn't matter.
int DiscordNotifier::_color_for_event(std::string_view event) {
    if (is_one_of(event, {"critical_temperature", "emergency_temperature", "miner_offline", "rejected_share"}))
        return COLOR_RED;
    if (is_one_of(event, {"fan_speed_changed", "fan_speed_decreased", "fan_speed_increased", "restore_auto_fan",
                          "test_notification"}))
        return COLOR_BLUE;
    if (event == "found_block") return COLOR_GREEN;
    if (event == "accepted_share") return COLOR_CYAN;
    if (event == "hashrate_summary") return COLOR_PURPLE;
    if (event == "application_started" || event == "miner_connected") return COLOR_GREEN;
    // Besides unknown events, this takes in application_stopped, miner_disconnected and
    // controller_errors, which have an emoji but no colour of their own.
    return COLOR_GREY;
}

std::string DiscordNotifier::_description_with_timestamp(std::string_view message, WallTime sent_at) {
    std::string text(message);
    text += "\n\n";
    text += ALARM_CLOCK;
    text += ' ';
    text += format_discord_timestamp(sent_at);
    return text;
}

std::string format_discord_timestamp(WallTime value) { return format_discord_timestamp(local_tm(value)); }

// Reads the date and time fields but not tm_wday. tm_mon must be 0 to 11, otherwise the checked
// table access throws std::out_of_range. For tm_year 126, tm_mon 2 and tm_mday 5 the date is March
// 5, 2026, whose weekday index 4 gives Thursday.
std::string format_discord_timestamp(const std::tm& local) {
    using namespace std::chrono;
    // The weekday follows from the date, so civil fields filled in by hand format right.
    const weekday day{sys_days{year{local.tm_year + 1900} / month(static_cast<unsigned>(local.tm_mon + 1)) /
                               static_cast<unsigned>(local.tm_mday)}};
    // Hours 0 and 12 both show as 12, told apart by AM and PM; hour 14 shows as 2 PM.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    return fmt::format("{}, {} {}, {} {}:{:02}:{:02} {}", WEEKDAYS.at(day.c_encoding()),
                       MONTHS.at(static_cast<std::size_t>(local.tm_mon)), local.tm_mday, local.tm_year + 1900, hour12,
                       local.tm_min, local.tm_sec, local.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace quillmont
