/*
 * Posts program events as embeds to a Discord webhook over HTTPS with libcurl, and formats the
 * local time that ends each message. DiscordNotifier::notify drives it: it asks the preferences,
 * checks the address, builds the JSON and gives it to post_json, which sets up one request and
 * lets perform run it to its end. One table of event styles serves both the preference check and
 * the title emoji, while colours are chosen separately. Failures come back as text, are logged as
 * warnings and make notify return false; texts that may quote the webhook address are masked
 * first.
 */
#include "discord.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/iso_time.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "config.hpp"
#include "logger.hpp"

namespace quillmont {
namespace {

struct EventStyle {
    // Compared exactly, case included, with the event name given to notify.
    std::string_view key;
    std::string_view category;  // the preference switch; empty: always allowed
    std::string_view emoji;
};

// Every event the system sends, with its switch and the emoji that leads its title.
constexpr std::array<EventStyle, 17> EVENT_STYLES{{
    {"application_started", "status", "\U0001F680"},
    {"application_stopped", "status", "\U0001F6D1"},
    {"miner_connected", "status", "\u2705"},
    {"miner_disconnected", "status", "\U0001F50C"},
    {"miner_offline", "safety_errors", "\U0001F4E1"},
    {"fan_speed_increased", "fan_changes", "\U0001FAAD\u2B06\uFE0F"},
    {"fan_speed_decreased", "fan_changes", "\U0001FAAD\u2B07\uFE0F"},
    {"fan_speed_changed", "fan_changes", "\U0001FAAD"},
    {"restore_auto_fan", "fan_changes", "\U0001F300"},
    {"emergency_temperature", "safety_errors", "\U0001F525"},
    {"critical_temperature", "safety_errors", "\U0001F6A8"},
    {"controller_errors", "safety_errors", "\u26A0\uFE0F"},
    {"accepted_share", "shares", "\U0001F48E"},
    {"rejected_share", "shares", "\u274C"},
    {"found_block", "blocks", "\U0001F4B0\U0001F389"},
    {"hashrate_summary", "hashrate_summaries", "\U0001F4CA"},
    {"test_notification", "", "\U0001F4AC"},
}};
// Leads the title of an event that has no entry in the table.
constexpr std::string_view DEFAULT_EMOJI = "\U0001F4DF";
constexpr std::string_view ALARM_CLOCK = "\u23F0";

// Discord takes an embed's colour as one integer holding red, green and blue in a byte each:
// 0xFF453A goes out as 16729402.
constexpr int COLOR_RED = 0xFF453A;
constexpr int COLOR_BLUE = 0x0A84FF;
constexpr int COLOR_GREEN = 0x30D158;
constexpr int COLOR_CYAN = 0x64D2FF;
constexpr int COLOR_PURPLE = 0xBF5AF2;
constexpr int COLOR_GREY = 0xA0A0A0;

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown
// event. Both callers handle null with a default of their own.
const EventStyle* find_style(std::string_view event) {
    for (const auto& style : EVENT_STYLES)
        if (style.key == event) return &style;
    return nullptr;
}

bool is_one_of(std::string_view event, std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), event) != keys.end();
}

// Sunday comes first because the names are indexed by weekday::c_encoding(), which is 0 for Sunday
// and 6 for Saturday.
constexpr std::array<const char*, 7> WEEKDAYS{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, which counts from 0 for January.
constexpr std::array<const char*, 12> MONTHS{"January", "February", "March",     "April",
                                              "May",     "June",     "July",      "August",
                                              "September", "October", "November", "December"};

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Frees the whole chain from its head, so only the head may be owned by a CurlList.
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// libcurl's global set-up is not safe to race with other threads' first requests.
void ensure_curl_initialised() {
    static std::once_flag once;
    // If the set-up throws, the flag stays unset, so the next request tries again instead of going
    // on without an initialised library.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("the HTTP client library could not be initialised");
    });
}

// Reporting every byte as taken keeps the transfer going; a smaller count would make libcurl abort
// it with a write error. Without a callback libcurl would write the reply to standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The search goes on behind the inserted text, so a replacement is never searched again, even if
// it contains `what`.
void replace_all(std::string& text, const std::string& what, std::string_view with) {
    // An empty text is found at every position, and since the string grows with each insertion the
    // loop would never end. mask_webhook can pass one when the address is empty.
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The webhook address is a credential: every piece of it that could identify the webhook
// (the whole address, its path, and the id and token segments) is masked in error texts.
std::string mask_webhook(std::string text, const std::string& url) {
    std::vector<std::string> secrets{url};
    const auto scheme_end = url.find("://");
    // Skips the "://" so that the slash found is the one that starts the path, not one belonging
    // to the scheme.
    const auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    if (path_start != std::string::npos) {
        const std::string path = url.substr(path_start);
        secrets.push_back(path);
        // The path without its query or fragment is masked as well, because an error text may
        // quote it alone. When there is neither, this repeats the entry above, which does no harm.
        const auto path_only = path.substr(0, path.find_first_of("?#"));
        secrets.push_back(path_only);
        // Segments under 8 characters are left alone, as masking something like "api" would garble
        // unrelated words in the message.
        for (const auto& segment : split(path_only, "/"))
            if (segment.size() >= 8) secrets.push_back(segment);
    }
    // Longest first: if a token were replaced before the address that contains it, the whole
    // address would no longer match and its other parts would stay readable.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) replace_all(text, secret, "<webhook>");
    return text;
}

struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// How often a quiet transfer is looked at; bounds how far past the time-out a silent
// server keeps the caller waiting.
constexpr int POLL_MS = 50;

// The flag tells the silence measured by perform from a time-out reported by libcurl itself. Both
// carry CURLE_OPERATION_TIMEDOUT, but post_json words them differently.
struct TransferResult {
    CURLcode code = CURLE_OK;
    bool idle_timeout = false;
};

// Runs one transfer to its end. libcurl's own low-speed check averages over several
// seconds, so a burst of upload at the start would hide a silent server for longer than
// the time-out: the wait for data is measured here instead.
TransferResult perform(CURL* easy, std::chrono::steady_clock::duration idle_limit) {
    CurlMulti multi(curl_multi_init());
    if (!multi) return {CURLE_OUT_OF_MEMORY, false};
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return {CURLE_FAILED_INIT, false};
    // Declared after `multi` and so destroyed before it: on every return the easy handle is
    // detached first, then the multi handle is cleaned up. The easy handle itself still belongs to
    // the caller.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), easy};

    // No real byte count is -1, so the first counts seen always register as activity.
    curl_off_t last_down = -1, last_up = -1;
    auto last_activity = std::chrono::steady_clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return {CURLE_FAILED_INIT, false};
        // Zero means the transfer is over, whether it succeeded or failed; which of the two is
        // read from the message queue after the loop.
        if (running == 0) break;
        curl_off_t down = 0, up = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
        const auto now = std::chrono::steady_clock::now();
        // Until the TLS session stands, libcurl's connection time-out is the one that counts.
        curl_off_t appconnect = 0;
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &appconnect);
        // Any change in either byte count restarts the wait, and so does every pass before the TLS
        // handshake is done. With a limit of 10 seconds and the last byte moved at 3 seconds, the
        // transfer is given up at about 13 seconds, however long it has run in total.
        if (appconnect == 0 || down != last_down || up != last_up) {
            last_down = down;
            last_up = up;
            last_activity = now;
        } else if (now - last_activity >= idle_limit) {
            return {CURLE_OPERATION_TIMEDOUT, true};
        }
        // Returns early when the socket has something to do, so POLL_MS delays only the check for
        // silence and not the transfer.
        if (curl_multi_poll(multi.get(), nullptr, 0, POLL_MS, nullptr) != CURLM_OK)
            return {CURLE_FAILED_INIT, false};
    }
    int left = 0;
    // The multi interface reports a transfer's result only through this queue. If no finished
    // message for this handle turns up, the transfer counts as failed.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) return {msg->data.result, false};
    return {CURLE_FAILED_INIT, false};
}

struct PostOutcome {
    // When true, `failure` is empty.
    bool ok = false;
    std::string failure;  // already masked
};

// Sends one POST and waits for its end on the calling thread. Each call creates its own handles,
// so calls share nothing but the global set-up.
PostOutcome post_json(const DiscordNotifierOptions& options, const std::string& url,
                      const std::string& body) {
    ensure_curl_initialised();
    CurlEasy curl(curl_easy_init());
    if (!curl) return {false, "the HTTP client could not be created"};
    CURL* h = curl.get();
    // Starts out zeroed: an empty first character later means that libcurl had no details to add.
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    // libcurl keeps a pointer to this list instead of copying it, so it must live until the
    // transfer has ended. Appending to a list that exists returns the same head, which is why the
    // second append is only tested for null and not stored.
    CurlList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) return {false, "out of memory"};
    // A small body never needs the 100-continue round trip.
    if (!curl_slist_append(headers.get(), "Expect:")) return {false, "out of memory"};

    // The millisecond option is a C long, 32 bits on Windows: a longer (or endless) wait
    // is held at the longest one it can carry rather than overflowing the conversions.
    constexpr double LONGEST_TIMEOUT = 2147483.0;
    // NaN, zero and negative values become 0.001 seconds, and infinity becomes the longest value:
    // 2147483 seconds are 2147483000 ms, just under the 32-bit limit of 2147483647.
    const double timeout =
        std::isnan(options.timeout) || options.timeout <= 0 ? 0.001 : std::min(options.timeout, LONGEST_TIMEOUT);
    // Rounded up and held at 1 or more, because libcurl reads 0 as its own default connection
    // time-out: 0.0004 seconds become 1 ms, not 0.
    const long connect_ms = std::max(1L, static_cast<long>(std::ceil(timeout * 1000.0)));
    const std::string user_agent = std::string(APP_NAME) + "/" + APP_VERSION;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    // Refuses every other scheme inside libcurl too, in addition to the prefix check in notify.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    // A redirect is not followed, so the message goes only to the configured address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host being contacted.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies string options such as this one, so the temporary string may end with the
    // statement.
    if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->string().c_str());
    if (options.bypass_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The exception among the text options: libcurl does not copy the post data, so `body` must
    // outlive perform.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Covers the phase up to the end of the TLS handshake, during which perform keeps restarting
    // its own wait.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);

    // The same time-out, used here as the longest silence allowed once connected rather than as a
    // limit on the whole request.
    const auto idle_limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(timeout));
    const TransferResult result = perform(h, idle_limit);
    if (result.idle_timeout) return {false, "no reply within " + format_general(timeout) + " seconds"};
    const CURLcode code = result.code;
    if (code != CURLE_OK) {
        // The general text for the code comes first, then libcurl's details, which may quote the
        // address; hence the masking of the joined text.
        std::string text = curl_easy_strerror(code);
        if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer.data();
        return {false, mask_webhook(std::move(text), url)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports an HTTP error status as a completed transfer, so it has to be checked here:
    // 204 counts as sent, 404 and 429 as failures.
    if (status >= 400 && status <= 599) return {false, "HTTP status " + std::to_string(status)};
    return {true, {}};
}

void warn_failure(const std::string& description) {
    get_logger().warning(Category{"warning"}, "Discord notification failed: %s", description);
}

}  // namespace

bool NotificationPreferences::allows(std::string_view event) const {
    if (event == "test_notification") return true;
    const EventStyle* style = find_style(event);
    // An event unknown to the table is governed by the status switch, as is any category without a
    // line of its own below.
    const std::string_view category = style ? style->category : "status";
    if (category == "fan_changes") return fan_changes;
    if (category == "safety_errors") return safety_errors;
    if (category == "shares") return shares;
    if (category == "blocks") return blocks;
    if (category == "hashrate_summaries") return hashrate_summaries;
    return status;
}

DiscordNotifier::DiscordNotifier(DiscordNotifierOptions options) : options_(std::move(options)) {}

// An address made only of white space counts as none, which turns the notifier off.
bool DiscordNotifier::enabled() const { return !trim(options_.webhook_url).empty(); }

bool DiscordNotifier::notify(const std::string& event, const std::string& title,
                             const std::string& message) {
    try {
        // A disabled notifier or a switched-off event is no failure: it returns false without a
        // warning.
        if (!enabled() || !options_.preferences.allows(event)) return false;
        const std::string url = trim(options_.webhook_url);
        // The token in the address must never travel in clear.
        if (!iequals_ascii(std::string_view(url).substr(0, 8), "https://")) {
            warn_failure("the webhook address is not an https address");
            return false;
        }
        // Read once, so that the time in the description and the embed's timestamp are the same
        // moment.
        const WallTime sent_at = options_.clock->now();
        nlohmann::ordered_json embed;
        embed["title"] = _title_for_event(event, title);
        embed["description"] = _description_with_timestamp(message, sent_at);
        embed["color"] = _color_for_event(event);
        embed["footer"] = {{"text", event}};
        embed["timestamp"] = format_iso_local(sent_at, true);
        nlohmann::ordered_json body;
        body["username"] = APP_NAME;
        body["embeds"] = nlohmann::ordered_json::array({embed});
        // Titles and messages may quote miner replies: bad UTF-8 must not stop the alert.
        const std::string text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        // Blocks until the server has answered or a time-out has passed, so the caller waits that
        // long.
        const PostOutcome outcome = post_json(options_, url, text);
        if (!outcome.ok) warn_failure(outcome.failure);
        return outcome.ok;
    } catch (const std::exception& e) {
        // The address is trimmed as it was for the request, so that the mask matches the text an
        // error could quote.
        warn_failure(mask_webhook(e.what(), trim(options_.webhook_url)));
    } catch (...) {
        warn_failure("unknown error");
    }
    return false;
}

std::string DiscordNotifier::_title_for_event(std::string_view event, std::string_view title) {
    const EventStyle* style = find_style(event);
    std::string text(style ? style->emoji : DEFAULT_EMOJI);
    text += ' ';
    text += title;
    return text;
}

// Independent of the style table: an event added only there is shown in grey, as
// "controller_errors" and "miner_disconnected" are now.
int DiscordNotifier::_color_for_event(std::string_view event) {
    if (is_one_of(event, {"critical_temperature", "emergency_temperature", "miner_offline", "rejected_share"}))
        return COLOR_RED;
    if (is_one_of(event, {"fan_speed_changed", "fan_speed_decreased", "fan_speed_increased",
                          "restore_auto_fan", "test_notification"}))
        return COLOR_BLUE;
    if (event == "found_block") return COLOR_GREEN;
    if (event == "accepted_share") return COLOR_CYAN;
    if (event == "hashrate_summary") return COLOR_PURPLE;
    if (event == "application_started" || event == "miner_connected") return COLOR_GREEN;
    return COLOR_GREY;
}

// The blank line sets the time apart from the message, also when the message is empty.
std::string DiscordNotifier::_description_with_timestamp(std::string_view message, WallTime sent_at) {
    std::string text(message);
    text += "\n\n";
    text += ALARM_CLOCK;
    text += ' ';
    text += format_discord_timestamp(sent_at);
    return text;
}

// Returns false because nothing was sent, the same answer a disabled DiscordNotifier gives.
bool NullNotifier::notify(const std::string& event, const std::string& title, const std::string&) {
    get_logger().debug(Category{"debug"}, "notification skipped (%s): %s", event, title);
    return false;
}

std::string format_discord_timestamp(WallTime value) { return format_discord_timestamp(local_tm(value)); }

std::string format_discord_timestamp(const std::tm& local) {
    using namespace std::chrono;
    // The weekday follows from the date, so civil fields filled in by hand format right.
    const weekday day{sys_days{year{local.tm_year + 1900} / month(static_cast<unsigned>(local.tm_mon + 1)) /
                               static_cast<unsigned>(local.tm_mday)}};
    // Hours 0 and 12 both show as 12, and the suffix tells them apart: 0 gives 12 AM, 12 gives 12
    // PM, 15 gives 3 PM.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    // Minutes and seconds are padded to two digits and the hour is not, so 0:05:09 reads "12:05:09
    // AM". A tm_mon outside 0 to 11 makes at() throw std::out_of_range.
    return fmt::format("{}, {} {}, {} {}:{:02}:{:02} {}", WEEKDAYS.at(day.c_encoding()),
                       MONTHS.at(static_cast<std::size_t>(local.tm_mon)), local.tm_mday,
                       local.tm_year + 1900, hour12, local.tm_min, local.tm_sec,
                       local.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace quillmont
