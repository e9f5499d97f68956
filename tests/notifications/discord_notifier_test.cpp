/*
 * Tests the Discord notifier from its plain helpers up to real HTTPS posts. The first tests call
 * functions on fixed values: the options conversion, the address check, the title and colour
 * lookup and the timestamp text. The later ones share a fixture that runs a loopback server,
 * scripts its answer to a POST and reads back the requests it recorded. notify returns only once
 * its attempt is over, so a test can look at its result, the recorded requests and the log
 * straight afterwards. A log capture has to exist before the notify it watches, because it sees
 * only what is logged during its lifetime.
 */
#include "notifications/discord_notifier.hpp"

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "foundation/logger.hpp"
#include "notifications/notifier_options.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/test_certificates.hpp"
#include "support/test_paths.hpp"
#include "support/time_zone.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using test::FakeRestMiner;
using test::ReplyBehaviour;
using test::ScriptedReply;

// Collects the application logger's records while it lives.
class LogCapture {
public:
    // The logger and this object share ownership of the handler. The list starts empty for each
    // capture, so a test that makes one per loop pass sees the records of that pass alone.
    LogCapture() : handler_(std::make_shared<Handler>()) { get_logger().add_handler(handler_); }
    ~LogCapture() { get_logger().remove_handler(handler_); }
    std::vector<LogRecord> records() const {
        // The copy is made before the lock is released, so the caller can walk through it while
        // other threads go on logging.
        std::scoped_lock lock(handler_->mutex);
        return handler_->records;
    }

private:
    struct Handler final : LogHandler {
        void handle(const LogRecord& record) override {
            std::scoped_lock lock(mutex);
            records.push_back(record);
        }
        mutable std::mutex mutex;
        std::vector<LogRecord> records;  // guarded by mutex
    };
    std::shared_ptr<Handler> handler_;
};

// The window hands every channel the same options; the address becomes the webhook.
TEST(DiscordNotifier, TakesTheChannelNeutralOptions) {
    // Both switches are set against their defaults, which are on for status and off for shares. A
    // conversion that lost the preferences would therefore fail both checks below.
    const NotifierOptions options{.address = "https://discord.example/api/webhooks/1/token",
                                  .timeout = 3.5,
                                  .preferences = {.status = false, .shares = true}};
    const DiscordNotifier notifier(discord_notifier_options(options));
    EXPECT_TRUE(notifier.enabled());
    EXPECT_EQ(notifier.webhook_url(), options.address);
    EXPECT_EQ(notifier.timeout(), 3.5);
    EXPECT_FALSE(notifier.preferences().status);
    EXPECT_TRUE(notifier.preferences().shares);
    // Without an address, or with one of blanks only, a notifier can be built but counts as
    // switched off.
    EXPECT_FALSE(DiscordNotifier(discord_notifier_options(NotifierOptions{})).enabled());
    EXPECT_FALSE(DiscordNotifier(discord_notifier_options(NotifierOptions{.address = " \t"})).enabled());
}

TEST(DiscordWebhookAddress, OnlyAnHttpsAddressInOnePieceMayBeStored) {
    // The check looks at form, not at whose host it is: loopback with a port passes, and so does a
    // bare host without a path. The scheme may be in capitals, but it needs both slashes and a
    // host after them. A blank, line break or control character makes the address fail wherever it
    // stands.
    const struct {
        const char* address;
        bool taken;
    } cases[] = {
        {"https://discord.com/api/webhooks/1234/abcd", true},
        {"HTTPS://discord.com/api/webhooks/1234/abcd", true},
        {"https://127.0.0.1:8443/hook", true},
        {"https://discord.com", true},
        {"", true},  // none: the stored address is removed
        {"http://discord.com/api/webhooks/1234/abcd", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://discord.com/x", false},
        {"discord.com/api/webhooks/1234/abcd", false},
        {"https://", false},
        {"https:///api/webhooks", false},
        {"https:discord.com/api", false},
        {"https://discord.com/api/webhooks/1234/abcd\r\nX-Injected: 1", false},
        {"https://discord.com/api/webhooks/1234\n/abcd", false},
        {"https://discord.com/api/web hooks", false},
        {"https://discord.com/\x7F", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted_form(std::string_view(c.address)));
        if (c.taken) {
            EXPECT_NO_THROW(check_discord_webhook(c.address));
            continue;
        }
        try {
            check_discord_webhook(c.address);
            // Reached only when the check did not throw. The failure is not fatal, so the
            // remaining addresses are still tried; an exception of another type would leave the
            // handler below and fail the test.
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            // The text is the same for each refused address, so it repeats nothing of what was
            // entered.
            EXPECT_STREQ(e.what(), "Discord webhook: give the https:// address of the webhook");
        }
    }
}

TEST(DiscordNotifier, TitleAndColourPerEventKey) {
    struct Case {
        const char* event;
        const char* emoji;
        int colour;
    };
    // The last two rows hold the fallback: an unknown key and an empty one still get a mark and a
    // colour instead of an error. A new event key shows up like this until it has an entry of its
    // own.
    const Case cases[] = {
        {"application_started", "\U0001F680", 3199320},
        {"application_stopped", "\U0001F6D1", 10526880},
        {"miner_connected", "\u2705", 3199320},
        {"miner_disconnected", "\U0001F50C", 10526880},
        {"miner_offline", "\U0001F4E1", 16729402},
        {"fan_speed_increased", "\U0001FAAD\u2B06\uFE0F", 689407},
        {"fan_speed_decreased", "\U0001FAAD\u2B07\uFE0F", 689407},
        {"fan_speed_changed", "\U0001FAAD", 689407},
        {"restore_auto_fan", "\U0001F300", 689407},
        {"emergency_temperature", "\U0001F525", 16729402},
        {"critical_temperature", "\U0001F6A8", 16729402},
        {"controller_errors", "\u26A0\uFE0F", 10526880},
        {"accepted_share", "\U0001F48E", 6607615},
        {"rejected_share", "\u274C", 16729402},
        {"found_block", "\U0001F4B0\U0001F389", 3199320},
        {"hashrate_summary", "\U0001F4CA", 12540658},
        {"test_notification", "\U0001F4AC", 689407},
        {"something_new", "\U0001F4DF", 10526880},
        {"", "\U0001F4DF", 10526880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // The caller's title follows the mark after one space and is otherwise unchanged, also
        // where the mark is made of several code points, as for fan_speed_increased.
        EXPECT_EQ(DiscordNotifier::_title_for_event(c.event, "Block found!"), std::string(c.emoji) + " Block found!");
        EXPECT_EQ(DiscordNotifier::_color_for_event(c.event), c.colour);
    }
}

TEST(DiscordTimestamp, TwelveHourClockWithEnglishNames) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* text;
    };
    // The rows sit on the edges of the twelve-hour clock: hour 0 reads 12 AM, hour 12 reads 12 PM
    // and hour 14 reads 2 PM. The hour has no leading zero, but minutes and seconds have two
    // digits, so 14:07:09 becomes 2:07:09 PM.
    const Case cases[] = {
        {2027, 1, 1, 0, 5, 3, "Friday, January 1, 2027 12:05:03 AM"},
        {2026, 3, 5, 0, 59, 59, "Thursday, March 5, 2026 12:59:59 AM"},
        {2026, 3, 5, 1, 0, 0, "Thursday, March 5, 2026 1:00:00 AM"},
        {2026, 3, 5, 11, 59, 59, "Thursday, March 5, 2026 11:59:59 AM"},
        {2026, 3, 5, 12, 0, 0, "Thursday, March 5, 2026 12:00:00 PM"},
        {2026, 3, 5, 12, 59, 59, "Thursday, March 5, 2026 12:59:59 PM"},
        {2026, 3, 5, 14, 7, 9, "Thursday, March 5, 2026 2:07:09 PM"},
        {2026, 12, 27, 23, 59, 59, "Sunday, December 27, 2026 11:59:59 PM"},
        {2024, 2, 29, 10, 0, 0, "Thursday, February 29, 2024 10:00:00 AM"},
        {2026, 6, 1, 9, 30, 0, "Monday, June 1, 2026 9:30:00 AM"},
        {2026, 9, 19, 18, 0, 1, "Saturday, September 19, 2026 6:00:01 PM"},
    };
    // The sign in such a zone string is the reverse of the usual one: this is five and a half
    // hours east of UTC. Fixing the zone makes the time point overload below independent of the
    // machine's own setting.
    const test::ScopedTimeZone zone("QMT-05:30");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The weekday field stays 0, which would mean Sunday, so the right day name can only come
        // from the date itself: January 1, 2027 must read Friday. Years count from 1900 and months
        // from 0, so March 2026 is stored as 126 and 2.
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        EXPECT_EQ(format_discord_timestamp(tm), c.text);
        // The fraction is cut off, not rounded up: 23:59:59 with 999999 behind it still reads
        // 11:59:59 PM on December 27.
        EXPECT_EQ(format_discord_timestamp(
                      test::local_time(c.year, c.month, c.day, c.hour, c.minute, c.second, 999999)),
                  c.text);
    }
}

// The same constant scripts the server's reply and builds the notifier's address, so the two
// always meet. Its parts are distinctive enough to be searched for in log text.
constexpr const char* WEBHOOK_PATH = "/api/webhooks/112233445566778899/Sup3rS3cretT0kenValue";

// A webhook on loopback whose certificate comes from an authority made for the test.
class DiscordWebhook : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so authority_ has to stay above
    // server_, whose certificate it issues here. The authority's own certificate goes to a file
    // because the notifier options take it as a path.
    DiscordWebhook() : server_(authority_.issue_server_identity()) {
        authority_.write_certificate(ca_file());
        answer_with(204);
    }

    // Every post to the webhook gets this status; a redirect names where it would lead.
    void answer_with(int status) {
        ScriptedReply reply = ScriptedReply::json(Json::object(), status);
        // A 204 reply carries no content by the rules of HTTP, so the JSON body is taken out
        // again.
        if (status == 204) reply.body.clear();
        // With a target named, a client that followed it would send a second request, and the
        // request count in the status test would show it.
        if (status >= 300 && status < 400) reply.extra_headers = {{"Location", "/moved"}};
        server_.set_reply("POST", WEBHOOK_PATH, reply);
    }

    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

    DiscordNotifierOptions options(double timeout = 10.0) const {
        // The time-out is in seconds. The preferences keep their defaults, so share events are off
        // in the tests that use these options.
        return {.webhook_url = server_.base_url() + WEBHOOK_PATH,
                .timeout = timeout,
                .preferences = {},
                .ca_file = ca_file(),
                .clock = clock_};
    }

    // Exactly one warning, with the fixed prefix and nothing of the address.
    void expect_one_masked_warning(const std::vector<LogRecord>& records) const {
        // Leaves the function here when the count is wrong, so that records[0] is not read from an
        // empty list.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Warning);
        EXPECT_EQ(records[0].category, "warning");
        const std::string& text = records[0].message;
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for the prefix. The next check asks for at least one character of cause after it.
        EXPECT_EQ(text.rfind("Discord notification failed: ", 0), 0u) << text;
        EXPECT_GT(text.size(), std::string("Discord notification failed: ").size());
        // The parts of the path are looked for one by one, so a message that hides only some of
        // them fails too.
        EXPECT_EQ(text.find("112233445566778899"), std::string::npos) << text;
        EXPECT_EQ(text.find("Sup3rS3cretT0kenValue"), std::string::npos) << text;
        EXPECT_EQ(text.find("/api/webhooks"), std::string::npos) << text;
    }

    test::TempDir dir_;
    test::TestCertificateAuthority authority_;
    FakeRestMiner server_;
    // The time stands still at a quarter of a second past a whole one, which lets a test expect an
    // exact timestamp: the fraction comes out as .250000.
    std::shared_ptr<ManualClock> clock_ =
        std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(1772719629) + 250ms);
};

TEST_F(DiscordWebhook, PostsOneEmbedWithTheExactBody) {
    // 1772719629 is 2026-03-05 14:07:09 UTC; one hour east of UTC it reads 15:07:09.
    const test::ScopedTimeZone zone("QMT-01");
    LogCapture log;
    DiscordNotifier notifier(options());
    ASSERT_TRUE(notifier.notify("found_block", "Block found", "Height 901234 \u00e9"));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, WEBHOOK_PATH);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // ordered_json keeps the members as they were received. The default json type would sort them
    // by name and hide a change of order.
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    // The outer braces of the embeds value make it an array with one object; without them the
    // pairs would form a plain object. The time appears twice, as local text for the reader and as
    // a timestamp with offset: 3:07:09 PM and 15:07:09+01:00 are the same second.
    const nlohmann::ordered_json expected = {{"username", "Quillmont Controller"},
                                             {"embeds",
                                              {{{"title", "\U0001F4B0\U0001F389 Block found"},
                                                {"description",
                                                 "Height 901234 \u00e9\n\n\u23F0 Thursday, March 5, 2026 3:07:09 PM"},
                                                {"color", 3199320},
                                                {"footer", {{"text", "found_block"}}},
                                                {"timestamp", "2026-03-05T15:07:09.250000+01:00"}}}}};
    // The dumps compare member order as well as values.
    EXPECT_EQ(body.dump(), expected.dump());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(DiscordWebhook, BrokenUtf8FromTheCallerStillGoesOut) {
    DiscordNotifier notifier(options());
    // The byte ff never occurs in UTF-8, and c3 opens a sequence that is cut short here. Each
    // becomes one replacement character. The JSON library by default throws when it writes out
    // such bytes, so they have to be replaced before that.
    ASSERT_TRUE(notifier.notify("controller_errors", "bad \xff byte", "reply \xc3"));
    const auto body = nlohmann::ordered_json::parse(server_.requests().at(0).body);
    EXPECT_EQ(body["embeds"][0]["title"], "\u26A0\uFE0F bad \uFFFD byte");
    // The description ends with the time, so only its start up to the clock mark is compared.
    EXPECT_EQ(body["embeds"][0]["description"].get<std::string>().rfind("reply \uFFFD\n\n\u23F0 ", 0), 0u);
}

TEST_F(DiscordWebhook, ReplyStatusDecidesTheResult) {
    struct Case {
        int status;
        bool delivered;
    };
    // The rows mark the border of success: 200 to 299 count as delivered, while redirects from 301
    // and errors up to 599 do not.
    for (const Case c : {Case{200, true}, Case{204, true}, Case{299, true}, Case{301, false}, Case{302, false},
                         Case{399, false}, Case{400, false}, Case{404, false}, Case{500, false}, Case{599, false}}) {
        SCOPED_TRACE(c.status);
        answer_with(c.status);
        // One server serves the whole loop and keeps its earlier requests, so each pass compares
        // against the count it started with.
        const std::size_t before = server_.requests().size();
        LogCapture log;
        DiscordNotifier notifier(options());
        EXPECT_EQ(notifier.notify("miner_offline", "Offline", "no answer"), c.delivered);
        // A redirect is never followed: one request per notification.
        EXPECT_EQ(server_.requests().size(), before + 1);
        if (c.delivered) {
            EXPECT_TRUE(log.records().empty());
        } else {
            expect_one_masked_warning(log.records());
            EXPECT_NE(log.records()[0].message.find(std::to_string(c.status)), std::string::npos);
        }
    }
}

TEST_F(DiscordWebhook, SilentServerFailsWithinTheTimeout) {
    struct Case {
        bool silent_before_handshake;
        ReplyBehaviour reply;
        double timeout;
    };
    // The first case is silent before the TLS handshake, the second only after the request. The
    // time-out has to cover both phases, not just the wait for the reply.
    for (const Case c : {Case{true, ReplyBehaviour::Normal, 0.3}, Case{false, ReplyBehaviour::Stall, 1.0}}) {
        SCOPED_TRACE(c.timeout);
        server_.hold_new_connections(c.silent_before_handshake);
        server_.set_reply("POST", WEBHOOK_PATH, ScriptedReply::with(c.reply));
        LogCapture log;
        DiscordNotifier notifier(options(c.timeout));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(notifier.notify("test_notification", "Test", "hello"));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The lower bound shows that the call really waited instead of failing at once for another
        // reason. For 0.3 seconds the call must take at least 0.25 and less than 1.3 seconds.
        EXPECT_GE(elapsed, std::chrono::duration<double>(c.timeout) - 50ms);
        EXPECT_LT(elapsed, std::chrono::duration<double>(c.timeout) + 1s);
        expect_one_masked_warning(log.records());
    }
}

TEST_F(DiscordWebhook, HugeOrEndlessTimeOutStillDelivers) {
    // Neither value fits an integer count of clock ticks, and converting a floating value that is
    // out of range is undefined in C++. The server answers at once, so the test does not wait.
    for (const double timeout : {1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(timeout);
        LogCapture log;
        EXPECT_TRUE(DiscordNotifier(options(timeout)).notify("test_notification", "Test", "hello"));
        EXPECT_TRUE(log.records().empty());
    }
}

TEST_F(DiscordWebhook, UntrustedCertificateIsRefused) {
    test::TestCertificateAuthority stranger("Somebody Else");
    FakeRestMiner impostor(stranger.issue_server_identity());
    // These options still name the fixture's authority, while the server's certificate comes from
    // another one, so the chain cannot be verified.
    auto opts = options();
    opts.webhook_url = impostor.base_url() + WEBHOOK_PATH;
    LogCapture log;
    EXPECT_FALSE(DiscordNotifier(opts).notify("test_notification", "Test", "hello"));
    // The handshake fails before any HTTP is sent, so neither the path nor the message reaches the
    // other side.
    EXPECT_TRUE(impostor.requests().empty());
    expect_one_masked_warning(log.records());
}

TEST_F(DiscordWebhook, NothingIsSentWithoutAnAllowedEventAndAnHttpsAddress) {
    struct Case {
        std::string url;
        const char* event;
        bool warns;
    };
    const std::string https = server_.base_url() + WEBHOOK_PATH;
    // This is the port of the running TLS server, so an attempt over plain http would find a
    // listener and be counted as a connection.
    const std::string http = "http://127.0.0.1:" + std::to_string(server_.port()) + WEBHOOK_PATH;
    // Having no address or a switched-off event is a normal state and stays quiet. An address with
    // the wrong scheme or none is a mistake in the settings and gets a warning.
    const Case cases[] = {
        {"", "test_notification", false},
        {" \t\u3000\n", "test_notification", false},
        {https, "accepted_share", false},  // off by default
        {http, "test_notification", true},
        {"ftp://127.0.0.1" + std::string(WEBHOOK_PATH), "test_notification", true},
        {"127.0.0.1" + std::string(WEBHOOK_PATH), "test_notification", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto opts = options();
        opts.webhook_url = c.url;
        LogCapture log;
        DiscordNotifier notifier(opts);
        // enabled() asks only whether something other than white space is there, so the http
        // address counts as enabled although notify refuses it. The ideographic space U+3000
        // counts as white space too.
        EXPECT_EQ(notifier.enabled(), !trim(c.url).empty());
        EXPECT_FALSE(notifier.notify(c.event, "Title", "message"));
        if (c.warns)
            expect_one_masked_warning(log.records());
        else
            EXPECT_TRUE(log.records().empty());
    }
    // Connections are counted instead of requests, because an attempt that broke off in the
    // handshake would leave no request behind.
    EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(DiscordWebhook, RefusedConnectionIsAWarningWithoutTheAddress) {
    auto opts = options();
    {
        // A port that was just in use and is closed now.
        test::TestCertificateAuthority other;
        FakeRestMiner gone(other.issue_server_identity());
        // Only the address outlives this block. The server is destroyed at its end, so the
        // connection below finds no listener.
        opts.webhook_url = gone.base_url() + WEBHOOK_PATH;
    }
    LogCapture log;
    EXPECT_FALSE(DiscordNotifier(opts).notify("test_notification", "Test", "hello"));
    expect_one_masked_warning(log.records());
}

TEST_F(DiscordWebhook, SeveralThreadsNotifyAtOnce) {
    DiscordNotifier notifier(options());
    constexpr int THREADS = 8;
    // Each thread writes its own element. The type is int because vector<bool> packs its elements
    // into shared words, and writing neighbours from several threads would be a data race.
    std::vector<int> delivered(THREADS, 0);
    {
        // The jthreads join when this vector is destroyed at the end of the block, so the results
        // are complete before they are read below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&, i] {
                delivered[static_cast<std::size_t>(i)] =
                    notifier.notify("hashrate_summary", "Summary", std::to_string(i));
            });
    }
    EXPECT_EQ(delivered, std::vector<int>(THREADS, 1));
    EXPECT_EQ(server_.requests().size(), static_cast<std::size_t>(THREADS));
}

}  // namespace
}  // namespace quillmont
