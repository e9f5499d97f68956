/*
 * Drives a fan control service by hand through connections, outages and recoveries, one poll per
 * call, and checks what each poll leaves behind: queued events, notifications, log lines and the
 * service's own state. The script sits in a fake client: a pushed reading, identity or error
 * serves one query and the fallback answers once the pushes are used up, so a push has to come
 * before the poll meant to consume it. Reading the events also empties the queue, so tests drain
 * it between polls and the next check sees only what later polls produced.
 */
#include "controller/fan_control_service.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "common/text.hpp"
#include "controller/event_payloads.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using test::expect_record;
using test::find_record;
using test::nano_identity;
using test::reading;
using test::ServiceFixture;
using test::settings_with;
using test::without_own_clock;

// ---- connection and outages ------------------------------------------------------------

// The lines a person reads: everything above debug level.
std::vector<std::string> visible_lines(const test::ScopedLogCapture& log) {
    std::vector<std::string> out;
    // Tests compare this list as a whole and in order, so a debug line let through here would
    // break them.
    for (const LogRecord& r : log.records())
        if (r.level != LogLevel::Debug) out.push_back(r.message);
    return out;
}

using ServiceConnection = ServiceFixture;

// Both polls fail and no connection came before them, so there is nothing to disconnect from. Each
// poll still publishes a status event, while the notification and the log line appear only for the
// first.
TEST_F(ServiceConnection, ANeverConnectedMinerIsToldOfflineOnceAndNeverDisconnected) {
    auto service = make_service(settings_with());
    // The fallback error, unlike a pushed one, is not used up: every stats query of this test
    // throws it.
    client(0)->stats.set_fallback_error(std::make_exception_ptr(VuzizoConnectionError("timed out")));
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(notifier->calls(), (std::vector<test::Notification>{{"miner_offline", "Miner Offline", "timed out"}}));
    // The second poll's reason is the same: the log already has it.
    EXPECT_THAT(log.messages(), ElementsAre("miner offline: timed out"));
    expect_record(log, "miner offline: timed out", LogLevel::Warning, "warning");
    const auto published = take_events();
    ASSERT_EQ(published.size(), 2u);
    for (const ControllerEvent& e : published) {
        EXPECT_EQ(e.name, "status");
        EXPECT_EQ(e.payload["connection_state"], "Offline");
        EXPECT_EQ(e.payload["controller_state"], "timed out");
    }
    // The count in the payload grows with each failed poll even though the second failure is
    // neither logged nor notified again.
    EXPECT_EQ(published[1].payload["watchdog"]["missed_polls"], 2);
    // The identity is read only after a stats query has succeeded, so a miner that never answers
    // is never asked for it.
    EXPECT_EQ(client(0)->count("query_identity"), 0u);
    EXPECT_EQ(service->TEST_state().connection.state(),
              (ConnectionState{false, true, std::nullopt, std::nullopt, false}));
}

// Polls once with success, twice with failure and once more with success. The first failure ends
// the connection and the second only repeats the status; the recovery counts as a new connection,
// with its own identity read, notification and clock change.
TEST_F(ServiceConnection, ALostMinerIsDisconnectedThenOfflineAndReadAfreshAtRecovery) {
    auto service = make_service(settings_with());
    client(0)->identity.push(nano_identity());
    service->TEST_poll_once();
    EXPECT_THAT(event_names(), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{{"miner_connected", "Miner Connected", "Connected to 127.0.0.1:4028"}}));

    // Two pushed errors fail exactly the next two polls. After them the fake falls back to a
    // normal reading, which is what makes the last poll a recovery.
    client(0)->stats.push_throw(VuzizoConnectionError("connection refused"));
    client(0)->stats.push_throw(VuzizoConnectionError("connection refused"));
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{{"miner_connected", "Miner Connected", "Connected to 127.0.0.1:4028"},
                                               {"miner_disconnected", "Miner Disconnected", "connection refused"},
                                               {"miner_offline", "Miner Offline", "connection refused"}}));
    std::vector<ControllerEvent> published = take_events();
    ASSERT_EQ(published.size(), 2u);
    for (const ControllerEvent& e : published) {
        EXPECT_EQ(e.name, "status");
        EXPECT_EQ(e.payload["connection_state"], "Offline");
        // The outage keeps the device of the last identity read.
        EXPECT_EQ(e.payload["device"], device_payload(identify_vuzizo_device(nano_identity()), nano_identity()));
    }

    // Moving the clock makes the recovery time differ from the first connection time; without it
    // the check of connected_since below would also pass if the old time had been kept.
    clock->advance(10s);
    // The firmware differs from the first read, so a service that reused the remembered identity
    // would fail the event, snapshot and log checks below.
    client(0)->identity.push(nano_identity("25060101_0badf00"));
    service->TEST_poll_once();
    EXPECT_EQ(client(0)->count("query_identity"), 2u);
    published = take_events();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].name, "identity");
    EXPECT_EQ(published[0].payload["firmware_version"], "25060101_0badf00");
    EXPECT_EQ(published[1].name, "snapshot");
    EXPECT_EQ(published[1].payload["device"]["firmware_version"], "25060101_0badf00");
    EXPECT_EQ(notifier->events().back(), "miner_connected");
    EXPECT_EQ(service->TEST_state().connection.state().connected_since, clock->now());

    const std::string detected = "detected miner: " + identify_vuzizo_device(nano_identity()).display_name +
                                 " (PROD=Vuzizo Nano3s, MODEL=Nano3s, HWTYPE=N_MM1v1_X1, FW=";
    // The list is exact, so it also proves what is absent: the second failed poll adds no visible
    // line, and the disconnection is reported by the offline line alone.
    EXPECT_THAT(visible_lines(log),
                ElementsAre(detected + "25021401_56abae7)", "miner connected", "hashrate warm-up complete",
                            "start-up fan 100% before the clock change", "Set base frequency to 432 MHz (experimental)",
                            "miner offline: connection refused", detected + "25060101_0badf00)", "miner connected",
                            "hashrate warm-up complete",
                            // A new connection applies the clock afresh.
                            "start-up fan 100% before the clock change",
                            "Set base frequency to 432 MHz (experimental)"));
    expect_record(log, "miner connected", LogLevel::Info, "normal");
    expect_record(log, detected + "25021401_56abae7)", LogLevel::Info, "normal");
}

// Notes how many events were queued when each notification went out, to see the order of
// notifications and events within one poll.
class QueueWatchingNotifier final : public NotificationSink {
public:
    // Shares the queue with the service rather than copying it, so the size read inside notify is
    // the live one at that moment.
    explicit QueueWatchingNotifier(std::shared_ptr<EventQueue> events) : events_(std::move(events)) {}
    bool notify(const std::string& event, const std::string&, const std::string&) override {
        seen.emplace_back(event, events_->size());
        return true;
    }
    // Event name and queue size at the time of the call, in the order of the calls.
    std::vector<std::pair<std::string, std::size_t>> seen;

private:
    std::shared_ptr<EventQueue> events_;
};

// The first poll queues the identity (size 1), notifies, then queues the snapshot. The queue is
// drained, so in the failing poll both notices see size 0, and the status queued after them leaves
// it at 1.
TEST_F(ServiceConnection, WithinOnePollTheIdentityComesFirstAndTheStatusLast) {
    // The service is built directly here because it needs the watching notifier in place of the
    // fixture's; the notifier and the service must be given the same queue, or the sizes would
    // mean nothing.
    FanControlServiceOptions options;
    options.learning_path = dir / "learning.json";
    options.clock = clock;
    auto fake = std::make_shared<test::FakeMinerClient>();
    fake->stats.push(reading());
    fake->stats.push_throw(VuzizoConnectionError("timed out"));
    options.client_factory = [fake](const AppSettings&) { return fake; };
    auto watching = std::make_shared<QueueWatchingNotifier>(events);
    FanControlService service(settings_with(), events, watching, options);
    service.TEST_poll_once();
    take_events();
    service.TEST_poll_once();
    using Seen = std::pair<std::string, std::size_t>;
    // The identity is queued before the connection notice, the snapshot after it; both
    // outage notices go out before the status.
    EXPECT_EQ(watching->seen,
              (std::vector<Seen>{{"miner_connected", 1}, {"miner_disconnected", 0}, {"miner_offline", 0}}));
    EXPECT_EQ(events->size(), 1u);
}

// Three polls: a connection with a known identity, an outage, and a new connection whose identity
// read throws. The failed read costs only the device details: the poll goes on to notify and to
// publish its snapshot.
TEST_F(ServiceConnection, AFailedIdentityReadStillRecordsTheConnection) {
    auto service = make_service(settings_with());
    // Known from the connection before an outage: a failed read at the new one forgets it.
    client(0)->identity.push(nano_identity());
    service->TEST_poll_once();
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    service->TEST_poll_once();
    {
        const auto earlier = take_events();
        ASSERT_FALSE(earlier.empty());
        ASSERT_EQ(earlier.back().name, "status");
        ASSERT_EQ(earlier.back().payload["device"], device_of(nano_identity()));
        // Makes sure the known and the unknown device give different payloads; if they were equal,
        // the checks after the failed read could not tell a forgotten identity from a kept one.
        ASSERT_NE(earlier.back().payload["device"], device_of(std::nullopt));
    }
    // Marks where the notifications of the first two polls end, so that the last check compares
    // only those of the reconnecting poll.
    const std::size_t notified_before = notifier->events().size();

    client(0)->identity.push_throw(VuzizoMalformedResponse("no VERSION section"));
    service->TEST_poll_once();

    const auto published = take_events();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].name, "identity");
    EXPECT_EQ(published[0].payload, device_of(std::nullopt));
    EXPECT_EQ(published[1].payload["device"], device_of(std::nullopt));
    EXPECT_EQ(published[0].payload["display_name"], "Vuzizo Miner");
    EXPECT_TRUE(published[0].payload["product"].is_null());
    EXPECT_EQ(published[1].name, "snapshot");
    expect_record(log, "device identity detection failed: no VERSION section", LogLevel::Warning, "warning");
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    const std::vector<std::string> notified = notifier->events();
    EXPECT_THAT(std::vector<std::string>(notified.begin() + static_cast<std::ptrdiff_t>(notified_before),
                                         notified.end()),
                ElementsAre("miner_connected"));
    // Three polls ran but the one in the outage is not counted, so the snapshot of the
    // reconnection carries 2.
    EXPECT_EQ(published[1].payload["poll_count"], 2);
}

// The same remembered clock state is seeded twice: before the first successful poll, which opens a
// connection and clears it, and again while that connection runs, where the next poll must leave
// it alone.
TEST_F(ServiceConnection, ANewConnectionAppliesTheClockAfreshAndOpensItsWarmup) {
    auto service = make_service(settings_with([](AppSettings& s) {
        without_own_clock(s);
        s.startup_guard_minutes = 7;
    }));
    MinerStats warming = reading();
    // With the low hashrate the warm-up is still open after the poll, so its end, 7 minutes from
    // now as set by startup_guard_minutes, can be checked below.
    warming.hashrate_ths = 1.0;
    client(0)->stats.set_fallback(warming);
    auto remember_clock = [&] {
        service->TEST_seed([](auto& s) {
            ClockControlState& state = s.clock_control;
            state.frequency_override_applied = true;
            state.applied_frequency_base_mhz = 440;
            state.power_guard_frequency_cap_mhz = 420;
            state.last_power_guard_reason = "rail sag";
            state.last_chip_frequency_targets = {{{0, 1}, 436}};
        });
    };
    remember_clock();
    service->TEST_poll_once();
    // A reference into the service's live state: it is read again after the second seeding and
    // poll, and a copy would still show the values of the first.
    const ClockControlState& state = service->TEST_state().clock_control;
    EXPECT_FALSE(state.frequency_override_applied);
    EXPECT_FALSE(state.applied_frequency_base_mhz);
    {
        const auto published = snapshots();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].payload["power_guard"]["frequency_cap_mhz"], nullptr);
        EXPECT_EQ(published[0].payload["power_guard"]["last_reason"], "");
    }
    // The chip targets are the part of the seeded state that a new connection does not clear.
    EXPECT_EQ(state.last_chip_frequency_targets, (std::map<ChipAddress, int>{{{0, 1}, 436}}));
    EXPECT_EQ(service->TEST_state().connection.state(),
              (ConnectionState{true, false, clock->now(), clock->now() + 7min, false}));

    // A running connection keeps all of it.
    remember_clock();
    clock->advance(5s);
    service->TEST_poll_once();
    EXPECT_TRUE(state.frequency_override_applied);
    {
        const auto published = snapshots();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].payload["power_guard"]["frequency_cap_mhz"], 420);
        EXPECT_EQ(published[0].payload["power_guard"]["last_reason"], "rail sag");
    }
    // The connection keeps its first start time, now 5 s in the past, instead of being opened
    // again by the second poll.
    EXPECT_EQ(service->TEST_state().connection.state().connected_since, clock->now() - 5s);
    EXPECT_EQ(client(0)->count("query_identity"), 1u);
}

// With a limit of 3 and the watchdog on, the running count of guard lines after the six polls is
// 0, 0, 1, 1, 2, 2: the third miss writes the first line, the fourth repeats its text, and
// "refused" on the fifth is new. Switched off, the text never changes and the count stays at 1
// from the third poll.
TEST_F(ServiceConnection, OfflineGuardLineAtTheLimitThenOnlyWhenTheMessageChanges) {
    struct Case {
        bool watchdog_enabled;
        std::vector<std::string> guard_lines;
    };
    const Case cases[] = {
        {true, {"safety watchdog offline guard: timed out", "safety watchdog offline guard: refused"}},
        // Switched off, the watchdog still counts and always says the same.
        {false, {"safety watchdog offline guard: Safety watchdog disabled"}},
    };
    for (const Case& c : cases) {
        // A capture of its own for each case, so the guard lines of the case before are not
        // counted.
        test::ScopedLogCapture seen;
        auto service = make_service(settings_with([&](AppSettings& s) {
            s.watchdog_missed_polls_limit = 3;
            s.safety_watchdog_enabled = c.watchdog_enabled;
        }));
        // The fixture counts clients across all services it made, so the newest one, at index
        // count minus 1, belongs to this case.
        auto fake = client(clients_built() - 1);
        std::vector<std::size_t> guard_lines_after;
        for (const char* error : {"timed out", "timed out", "timed out", "timed out", "refused", "refused"}) {
            fake->stats.push_throw(VuzizoConnectionError(error));
            service->TEST_poll_once();
            std::size_t count = 0;
            for (const LogRecord& r : seen.records())
                if (r.message.rfind("safety watchdog offline guard: ", 0) == 0) {
                    ++count;
                    EXPECT_EQ(r.level, LogLevel::Error);
                    EXPECT_EQ(r.category, "error");
                }
            // Stores the total so far, not the lines of this poll; index 2 is therefore the state
            // after the third missed poll.
            guard_lines_after.push_back(count);
        }
        std::vector<std::string> lines;
        for (const std::string& m : seen.messages())
            if (m.rfind("safety watchdog offline guard: ", 0) == 0) lines.push_back(m);
        EXPECT_EQ(lines, c.guard_lines);
        // Nothing before the third missed poll.
        EXPECT_EQ(guard_lines_after[1], 0u);
        EXPECT_EQ(guard_lines_after[2], 1u);
        EXPECT_EQ(guard_lines_after[3], 1u);
        EXPECT_EQ(service->TEST_state().safety.last_watchdog_alert(),
                  c.watchdog_enabled ? "refused" : "Safety watchdog disabled");
    }
}

// An exception other than a miner error is published as "Error" and notified as a controller
// error, but it is no evidence about the miner: the connection state and the missed-poll count
// stay as they were, in an outage as well as in a running connection.
TEST_F(ServiceConnection, AFailureThatIsNotTheMinersTakesTheErrorPathAndMovesNothing) {
    auto service = make_service(settings_with());
    service->TEST_poll_once();
    client(0)->stats.push_throw(VuzizoConnectionError("timed out"));
    service->TEST_poll_once();
    // Taken by value before the failing poll; a reference would be compared with itself and could
    // not show a change.
    const ConnectionState outage = service->TEST_state().connection.state();
    take_events();
    const auto notified = notifier->calls().size();

    client(0)->stats.push_throw(std::runtime_error("parser bug"));
    service->TEST_poll_once();
    EXPECT_EQ(service->TEST_state().connection.state(), outage);
    // The one miss is from the timeout; the runtime error does not add a second.
    EXPECT_EQ(service->TEST_state().watchdog.missed_polls(), 1);
    const auto published = take_events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["connection_state"], "Error");
    EXPECT_EQ(published[0].payload["controller_state"], "parser bug");
    ASSERT_EQ(notifier->calls().size(), notified + 1);
    EXPECT_EQ(notifier->calls().back(), (test::Notification{"controller_errors", "Controller Error", "parser bug"}));
    const std::optional<LogRecord> line = find_record(log, "controller error: parser bug");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, LogLevel::Error);
    EXPECT_EQ(line->category, "error");
    ASSERT_TRUE(line->error_text);
    EXPECT_THAT(*line->error_text, ::testing::HasSubstr("parser bug"));

    // From a running connection the same failure leaves it running: no new identity read.
    service->TEST_poll_once();
    // Neither failure counted as a poll.
    EXPECT_EQ(snapshots().back().payload["poll_count"], 2);
    client(0)->stats.push_throw(std::runtime_error("parser bug"));
    service->TEST_poll_once();
    EXPECT_TRUE(service->TEST_state().connection.state().connected);
    service->TEST_poll_once();
    // One read for the first connection and one for the recovery from the outage. A third would
    // mean that the last runtime error had ended the running connection.
    EXPECT_EQ(client(0)->count("query_identity"), 2u);
}

TEST_F(ServiceConnection, TheDetectedMinerLineShowsWhatTheMinerSentWithoutControlCharacters) {
    struct Case {
        const char* name;
        MinerIdentity identity;
        std::string fields;
    };
    // Empty strings must print like absent values, as "--", and an empty firmware version gives
    // way to the build version, so FW shows B25.
    MinerIdentity sparse;
    sparse.product = "";
    sparse.firmware_version = "";
    sparse.build_version = "B25";
    MinerIdentity forged = nano_identity();
    // A raw newline would split the log entry in two and make the rest look like a line of its
    // own; escaped, it stays within the PROD field.
    forged.product = "Nano\n2026-12-18 14:00:00 ERROR forged";
    forged.model = "\x1b[2J\x1b[31mred";
    forged.hardware_type = std::string("N\0X\t1\xc2\x85\xe2\x80\xa8", 10);
    const Case cases[] = {
        {"full", nano_identity(), "(PROD=Vuzizo Nano3s, MODEL=Nano3s, HWTYPE=N_MM1v1_X1, FW=25021401_56abae7)"},
        {"sparse", sparse, "(PROD=--, MODEL=--, HWTYPE=--, FW=B25)"},
        {"empty", MinerIdentity{}, "(PROD=--, MODEL=--, HWTYPE=--, FW=--)"},
        {"forged", forged,
         "(PROD=Nano\\n2026-12-18 14:00:00 ERROR forged, MODEL=\\x1b[2J\\x1b[31mred, "
         "HWTYPE=N\\x00X\\t1\\x85\\u2028, FW=25021401_56abae7)"},
    };
    for (const Case& c : cases) {
        test::ScopedLogCapture seen;
        auto service = make_service(settings_with());
        client(clients_built() - 1)->identity.push(c.identity);
        service->TEST_poll_once();  // a new connection reads the identity
        std::vector<std::string> lines;
        for (const std::string& line : seen.messages())
            if (line.rfind("detected miner: ", 0) == 0) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // The display name is escaped here as well, since it comes from the identity and may carry
        // the same characters as the fields.
        EXPECT_EQ(lines[0],
                  "detected miner: " + escape_control_characters(identify_vuzizo_device(c.identity).display_name) +
                      " " + c.fields)
            << c.name;
        const auto published = take_events();
        ASSERT_FALSE(published.empty()) << c.name;
        EXPECT_EQ(published[0].name, "identity") << c.name;
        EXPECT_EQ(published[0].payload, device_of(c.identity)) << c.name;
    }
}

}  // namespace
}  // namespace quillmont
