// The control service with its real miner client against the loopback fakes: which backend
// it finds and when, judged by what each fake received, and what a stock miner that answers
// nothing useful makes of the connection and the identity.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/event_payloads.hpp"
#include "controller/fan_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A service on the manual clock, stepped by hand, for the miner at 127.0.0.1:`port`.
class BackendService : public ::testing::Test {
protected:
    std::shared_ptr<FanControlService> make_service(int port, const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings;
        settings.miner_ip = "127.0.0.1";
        settings.port = port;
        settings.request_timeout = 1.0;
        settings.hashrate_priority_enabled = false;  // no clock of the service's own
        if (change) change(settings);
        FanControlServiceOptions options;
        options.learning_path = dir.path() / "learning.json";
        options.clock = clock;
        return std::make_shared<FanControlService>(std::make_shared<const AppSettings>(std::move(settings)), events,
                                                   notifier, options);
    }
    // The connection state of every status and snapshot published since the last call.
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const ControllerEvent& e : events->take_up_to(1000)) {
            if (e.name == "status" || e.name == "snapshot") out.push_back(e.payload["connection_state"]);
        }
        return out;
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
};

// Nothing listens on the miner's port at Connect; the REST firmware comes up there later.
// The polls before probe again each time, the first poll after finds it and shows the miner
// Connected, and the port never receives stock text.
TEST_F(BackendService, ARestMinerStartedAfterConnectIsFoundAtTheNextPoll) {
    const int port = test::FakeMiner::unused_port();
    auto service = make_service(port);
    service->TEST_poll_once();
    service->TEST_poll_once();
    EXPECT_EQ(states(), (std::vector<std::string>{"Offline", "Offline"}));

    test::FakeRestMiner rest(static_cast<std::uint16_t>(port));
    rest.set_json("GET", "/api/system/info", Json::parse(test::read_text(test::data_path("rest-system-info.json"))));
    rest.set_json("GET", "/api/system/asic", Json::object());
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    clock->advance(5s);
    service->TEST_poll_once();
    EXPECT_THAT(states(), Contains("Connected"));
    EXPECT_THAT(log.messages(), Contains("miner connected"));
    EXPECT_THAT(log.messages(), Contains(StartsWith("detected miner: ")));

    const std::vector<test::RecordedRequest> requests = rest.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method + " " + requests.front().path, "GET /api/system/info");  // the probe
    EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();
}

// The same for a stock miner: the REST probe meets nothing, the stock API answers at the
// first poll, and the service connects over it.
TEST_F(BackendService, AStockMinerBehindAClosedRestPortConnectsAtTheFirstPoll) {
    test::FakeMiner stock;
    stock.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
    stock.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    stock.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    auto service = make_service(stock.port());
    service->TEST_poll_once();
    EXPECT_THAT(states(), Contains("Connected"));
    const std::vector<std::string> commands = stock.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_THAT(commands[0], StartsWith("GET /api/system/info"));  // the probe, on the shared port
    EXPECT_EQ(commands[1], "estats");
}

// A stock miner whose replies hold nothing but NUL bytes: no reply at all. Where the
// reading is fine but the identity says nothing, no miner is detected either.
TEST_F(BackendService, NulOnlyAndEmptyIdentityRepliesDetectNoMiner) {
    struct Case {
        const char* name;
        bool reading_answered;
        test::FakeStep version;
        std::string logged;  // the line that tells what went wrong, "P" standing for host:port
    };
    const Case cases[] = {
        {"everything NUL bytes", false, test::FakeStep::send_bytes(std::string(4, '\0')),
         "miner offline: empty response from P"},
        {"identity NUL bytes", true, test::FakeStep::send_bytes(std::string(4, '\0')),
         "device identity detection failed: empty response from P"},
        {"identity without fields", true, test::FakeStep::reply("STATUS=S,When=1,Code=22,Msg=CGMiner versions|"),
         "device identity detection failed: identity reply from P holds none of its fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedLogCapture case_log;
        test::FakeMiner stock;
        stock.otherwise(test::FakeStep::send_bytes(std::string(4, '\0')));
        if (c.reading_answered) {
            stock.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
            stock.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        }
        stock.on("version", c.version);
        auto service = make_service(stock.port());
        service->TEST_poll_once();
        std::string logged = c.logged;
        logged.replace(logged.find('P'), 1, "127.0.0.1:" + std::to_string(stock.port()));
        EXPECT_THAT(case_log.messages(), Contains(logged));
        EXPECT_THAT(case_log.messages(), Not(Contains(HasSubstr("detected miner"))));
        EXPECT_THAT(states(), Contains(c.reading_answered ? "Connected" : "Offline"));
    }
}

// A REST miner that asks for a login, and no admin password set: the fan the settings call
// for is refused before anything is sent, once, with the one line that says where the
// password goes; the miner stays Connected and gets nothing but the reads.
TEST_F(BackendService, ARestWriteWithoutItsPasswordIsRefusedOnceAndSendsNothing) {
    test::FakeRestMiner rest;
    test::answer_as_rest_firmware_with_login(rest);
    auto service = make_service(rest.port(), [](AppSettings& s) {
        s.minimum_fan = 80;  // the miner reports 64 %: a fan write is due at every poll
        s.miner_speaker_enabled = false;
    });
    for (int poll = 0; poll < 5; ++poll) {
        service->TEST_poll_once();
        clock->advance(5s);
    }
    const std::vector<std::string> published = states();
    ASSERT_FALSE(published.empty());
    EXPECT_THAT(published, ::testing::Each(std::string("Connected")));
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) {
                                return m.find(
                                           "REST writes need the miner's admin password: set it under "
                                           "Pools > Miner Admin Pass") != std::string::npos;
                            }),
              1);
    for (const test::RecordedRequest& request : rest.requests()) EXPECT_EQ(request.method, "GET") << request.path;
    EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();
}

// ---- replies cut short and miners away ---------------------------------------------------

// Lines of the log that begin with `prefix`.
std::vector<std::string> lines_starting(const test::ScopedLogCapture& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& message : log.messages())
        if (message.starts_with(prefix)) out.push_back(message);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The published status texts ("controller_state") of the Offline statuses since the last call.
std::vector<std::string> offline_reasons(EventQueue& events) {
    std::vector<std::string> out;
    for (const ControllerEvent& e : events.take_up_to(1000))
        if (e.name == "status" && e.payload["connection_state"] == "Offline")
            out.push_back(e.payload["controller_state"]);
    return out;
}

// A connected stock miner that then sends half of each reply and holds the socket open:
// every poll fails after one time-out as a reply cut short, with one exchange (no fallback
// read, no summary, no new look for the backend), the miner shows Offline and the log says
// so once.
TEST_F(BackendService, HalfAStockReplyHeldOpenIsAFailedPollWithinOneTimeOut) {
    const std::string stats = test::read_text(test::data_path("nano3s-stats.json"));
    test::FakeMiner stock;
    stock.on_sequence("estats", {test::FakeStep::reply(stats),
                                 test::FakeStep::send_bytes(stats.substr(0, stats.size() / 2), false)});
    stock.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    stock.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    stock.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    auto service = make_service(stock.port(), [](AppSettings& s) { s.miner_speaker_enabled = false; });
    service->TEST_poll_once();
    ASSERT_THAT(states(), Contains("Connected"));

    const std::string cut = "miner offline: could not communicate with 127.0.0.1:" + std::to_string(stock.port()) +
                            ": timed out after 1 s: reply incomplete";
    for (int poll = 0; poll < 4; ++poll) {
        SCOPED_TRACE(poll);
        clock->advance(5s);
        const std::size_t sent = stock.commands().size();
        const auto started = std::chrono::steady_clock::now();
        service->TEST_poll_once();
        // One time-out of 1 s, with room for a loaded machine but not for a second one.
        EXPECT_LT(seconds_since(started), 1.9);
        const std::vector<std::string> commands = stock.commands();
        EXPECT_THAT(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(sent), commands.end()),
                    ElementsAre("estats"));
        EXPECT_THAT(states(), ElementsAre("Offline"));
    }
    EXPECT_THAT(lines_starting(log, "miner offline"), ElementsAre(cut));
}

// A connected stock miner whose stats reply its close cuts after "TAvg[7": the poll fails
// as a reply cut short (Offline, no reading of "TAvg 84.0 C" with the maximum filled in),
// while a whole reply the close ends is read.
TEST_F(BackendService, AStockReplyCutByTheCloseIsAFailedPollAndAWholeOneIsRead) {
    const std::string stats = test::read_text(test::data_path("nano3s-stats.json"));
    const std::string cut_text = "STATUS=S,When=1,Code=70,Msg=CGMiner stats|STATS=0,TMax[84],FanR[40%],TAvg[7";
    test::FakeMiner stock;
    stock.on_sequence("estats", {test::FakeStep::send_bytes(stats), test::FakeStep::send_bytes(cut_text),
                                 test::FakeStep::reply(stats)});
    stock.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    stock.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    stock.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    auto service = make_service(stock.port(), [](AppSettings& s) { s.miner_speaker_enabled = false; });
    service->TEST_poll_once();  // a whole reply, ended by the close alone
    ASSERT_THAT(states(), Contains("Connected"));

    clock->advance(5s);
    service->TEST_poll_once();
    EXPECT_THAT(offline_reasons(*events),
                ElementsAre("could not communicate with 127.0.0.1:" + std::to_string(stock.port()) +
                            ": connection closed inside the reply: reply incomplete"));

    clock->advance(5s);
    service->TEST_poll_once();
    EXPECT_THAT(states(), Contains("Connected"));
}

// The same over REST: a body that stops halfway on a held socket fails the poll after one
// time-out with one request, and the miner is not looked for over another API.
TEST_F(BackendService, HalfARestBodyHeldOpenIsAFailedPollWithinOneTimeOut) {
    test::FakeRestMiner rest;
    test::answer_as_rest_firmware_with_login(rest);
    auto service = make_service(rest.port(), [](AppSettings& s) { s.miner_speaker_enabled = false; });
    service->TEST_poll_once();
    ASSERT_THAT(states(), Contains("Connected"));

    Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
    rest.set_reply("GET", "/api/system/info",
                   test::ScriptedReply::with(test::ReplyBehaviour::StallMidBody, info.dump()));
    const std::string cut =
        "miner offline: Ulvo REST API request failed for http://127.0.0.1:" + std::to_string(rest.port()) +
        "/api/system/info: timed out after 1 s: reply incomplete";
    for (int poll = 0; poll < 4; ++poll) {
        SCOPED_TRACE(poll);
        clock->advance(5s);
        const std::size_t sent = rest.requests().size();
        const auto started = std::chrono::steady_clock::now();
        service->TEST_poll_once();
        EXPECT_LT(seconds_since(started), 1.9);
        EXPECT_EQ(rest.requests().size(), sent + 1);
        EXPECT_THAT(states(), ElementsAre("Offline"));
    }
    EXPECT_THAT(lines_starting(log, "miner offline"), ElementsAre(cut));
    EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();
}

// A connected REST miner whose replies then come a byte at a time, each well within the
// time-out: the poll fails at the exchange's limit (four time-outs) as a reply cut short,
// shows Offline with its reason, the watchdog counts the missed poll as any other, and the
// next poll, with the miner well again, reads it.
TEST_F(BackendService, ARestReplyThatTricklesFailsItsPollAtTheExchangesLimit) {
    test::FakeRestMiner rest;
    test::answer_as_rest_firmware_with_login(rest);
    auto service = make_service(rest.port(), [](AppSettings& s) {
        s.miner_speaker_enabled = false;
        s.watchdog_missed_polls_limit = 1;
    });
    service->TEST_poll_once();
    ASSERT_THAT(states(), Contains("Connected"));

    const Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
    test::ScriptedReply drip = test::ScriptedReply::with(test::ReplyBehaviour::Drip, info.dump());
    drip.drip_interval = 400ms;  // within the 1 s time-out, many minutes for the whole body
    rest.set_reply("GET", "/api/system/info", drip);
    clock->advance(5s);
    const auto started = std::chrono::steady_clock::now();
    service->TEST_poll_once();
    EXPECT_LT(seconds_since(started), 8.0);  // the limit is 4 s; room for a loaded machine
    EXPECT_THAT(offline_reasons(*events),
                ElementsAre(HasSubstr("/api/system/info: exchange took longer than 4 s: reply incomplete")));
    EXPECT_THAT(lines_starting(log, "safety watchdog offline guard: "), ::testing::SizeIs(1));
    EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();

    rest.set_json("GET", "/api/system/info", info);
    clock->advance(5s);
    service->TEST_poll_once();
    EXPECT_THAT(states(), Contains("Connected"));
}

// The first Connect to a miner whose REST probe reply trickles: the poll ends at the
// exchange's limit as Offline with a reply cut short, not "Connecting" for minutes and not
// as a stock miner; the next poll probes again and connects over REST.
TEST_F(BackendService, AProbeThatTricklesIsProbedAgainAtTheNextPoll) {
    test::FakeRestMiner rest;
    test::answer_as_rest_firmware_with_login(rest);
    const Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
    test::ScriptedReply drip = test::ScriptedReply::with(test::ReplyBehaviour::Drip, info.dump());
    drip.drip_interval = 400ms;
    rest.set_reply("GET", "/api/system/info", drip);
    auto service = make_service(rest.port(), [](AppSettings& s) { s.miner_speaker_enabled = false; });
    const auto started = std::chrono::steady_clock::now();
    service->TEST_poll_once();
    EXPECT_LT(seconds_since(started), 8.0);
    EXPECT_THAT(offline_reasons(*events), ElementsAre(HasSubstr("reply incomplete")));

    rest.set_json("GET", "/api/system/info", info);
    clock->advance(5s);
    service->TEST_poll_once();
    EXPECT_THAT(states(), Contains("Connected"));
    const std::vector<test::RecordedRequest> requests = rest.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /api/system/info");  // the cut probe
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "GET /api/system/info");  // the next poll's probe
    EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();
}

// Ten minutes of a miner that refuses every connection, polled every second: the log says
// "miner offline" when the outage begins and reminds of it once, ten minutes on; every poll
// still publishes the Offline status.
TEST_F(BackendService, TenMinutesOfAnUnreachableMinerLogItFewTimes) {
    const int port = test::FakeMiner::unused_port();
    auto service = make_service(port, [](AppSettings& s) { s.polling_interval = 1; });
    const std::string began = format_update_time(clock->now());
    std::size_t offline = 0;
    for (int second = 0; second <= 600; ++second) {
        service->TEST_poll_once();
        for (const std::string& state : states()) offline += state == "Offline" ? 1 : 0;
        clock->advance(1s);
    }
    EXPECT_EQ(offline, 601u);
    const std::vector<std::string> told = lines_starting(log, "miner offline");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(told[0], StartsWith("miner offline: could not communicate with 127.0.0.1:" + std::to_string(port)));
    const std::string reason = told[0].substr(std::string("miner offline: ").size());
    EXPECT_THAT(lines_starting(log, "miner still offline"),
                ElementsAre("miner still offline since " + began + ": " + reason));
    EXPECT_LE(told.size() + lines_starting(log, "miner still offline").size(), 3u);
}

// ---- a miner whose firmware changes under the service ----------------------------------

// A miner's one port, on which the stock fake or the REST fake runs, or nothing: a re-flash
// stops the one and starts the other there. Both take every write the service sends.
class OnePortMiner {
public:
    int port() const { return port_; }
    void run(bool rest) {
        off();
        if (rest) {
            rest_.emplace(static_cast<std::uint16_t>(port_));
            test::answer_as_rest_firmware_with_login(*rest_);
            return;
        }
        stock_.emplace(static_cast<std::uint16_t>(port_));
        stock_->on("estats", test::FakeStep::reply(test::cool_nano3s_stats()));
        stock_->on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        stock_->on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
        stock_->otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    }
    void off() {
        stock_.reset();
        rest_.reset();
    }
    // The fan writes the firmware running now received, in its own protocol: the REST
    // PATCH bodies with their login, or the stock commands.
    std::vector<std::string> fan_writes() const {
        std::vector<std::string> out;
        if (stock_) {
            for (const std::string& command : stock_->commands())
                if (command.starts_with("ascset|0,fan-spd,")) out.push_back(command);
        }
        if (rest_) {
            for (const test::RecordedRequest& request : rest_->requests()) {
                if (request.method != "PATCH" || request.body.find("fanspeed") == std::string::npos) continue;
                EXPECT_EQ(request.header("authorization"), test::FakeRestMiner::basic_auth_header("admin", "pw"));
                out.push_back(request.body);
            }
        }
        return out;
    }
    // The LED and speaker writes the firmware running now received.
    std::vector<std::string> effect_writes() const {
        std::vector<std::string> out;
        if (stock_) {
            for (const std::string& command : stock_->commands())
                if (command.starts_with("ascset|0,led") || command.starts_with("ascset|0,audio") ||
                    command.starts_with("ascset|0,beep"))
                    out.push_back(command);
        }
        if (rest_) {
            for (const test::RecordedRequest& request : rest_->requests())
                if (request.method == "PATCH" && request.body.find("\"led\"") != std::string::npos)
                    out.push_back(request.body);
        }
        return out;
    }
    // The share counters the REST firmware reports from now on.
    void count_rest_shares(int accepted, int rejected) {
        Json info = Json::parse(test::read_text(test::data_path("rest-system-info.json")));
        info["restWriteAuth"] = "basic";
        info["sharesAccepted"] = accepted;
        info["sharesRejected"] = rejected;
        rest_->set_json("GET", "/api/system/info", info);
    }
    // What the firmware running now received in the other API's protocol: the REST
    // requests (probes included) that reached the stock firmware, or the stock text that
    // reached the REST firmware.
    std::vector<std::string> foreign_texts() const {
        std::vector<std::string> out;
        if (stock_) {
            for (const std::string& command : stock_->commands())
                if (command.starts_with("GET ")) out.push_back(command);
        }
        if (rest_) out = rest_->stray_bytes();
        return out;
    }

private:
    int port_ = test::FakeMiner::unused_port();
    std::optional<test::FakeMiner> stock_;
    std::optional<test::FakeRestMiner> rest_;
};

struct Firmware {
    const char* name;
    bool rest;
    const char* backend;   // the selector's name for it
    const char* shown_as;  // the log's
};
void PrintTo(const Firmware& firmware, std::ostream* out) { *out << firmware.name; }
const Firmware STOCK{"stock", false, "vuzizo-tcp", "the stock API"};
const Firmware REST{"REST", true, "ulvo-rest", "ULVO-OS-VUZIZO"};

class FirmwareChange : public BackendService {
protected:
    std::shared_ptr<FanControlService> make_service() {
        return BackendService::make_service(miner.port(), [](AppSettings& s) {
            s.request_timeout = 0.5;
            s.minimum_fan = 80;  // both fakes run below it: a fan write at every connection
            s.pool_admin_username = "admin";
            s.miner_admin_password = "pw";
            s.miner_speaker_enabled = false;
        });
    }
    void poll(FanControlService& service) {
        clock->advance(5s);
        service.TEST_poll_once();
    }
    long logged(const std::string& message) const {
        const std::vector<std::string> messages = log.messages();
        return std::count(messages.begin(), messages.end(), message);
    }

    OnePortMiner miner;
};

// A connected miner flashed with the other firmware on its port: the polls of the old API
// fail, and the third of them finds the new backend, reads and writes over it (a REST miner
// with the settings' login) and says so once; the old API's text stops there.
class FirmwareFlash : public FirmwareChange, public ::testing::WithParamInterface<std::pair<Firmware, Firmware>> {};

TEST_P(FirmwareFlash, IsFollowedWithinThreePollsWithOneLine) {
    const auto& [before, after] = GetParam();
    miner.run(before.rest);
    auto service = make_service();
    service->TEST_poll_once();
    EXPECT_EQ(states(), (std::vector<std::string>{"Connected"}));
    EXPECT_EQ(service->TEST_state().backend_follower.known_backend(), std::string(before.backend));

    const std::size_t before_change = log.messages().size();
    const auto since_change = [&] {
        const std::vector<std::string> all = log.messages();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before_change), all.end());
    };
    miner.run(after.rest);
    poll(*service);
    poll(*service);
    EXPECT_EQ(states(), (std::vector<std::string>{"Offline", "Offline"}));
    poll(*service);
    EXPECT_THAT(states(), ElementsAre("Connected"));
    EXPECT_EQ(service->TEST_state().backend_follower.known_backend(), std::string(after.backend));
    EXPECT_THAT(miner.fan_writes(), Not(IsEmpty()));
    const std::string changed = std::string("miner firmware changed: now ") + after.shown_as;
    EXPECT_EQ(logged(changed), 1);
    // The change writes its line, and the new connection reads the new firmware's identity:
    // both among the lines after the change, not the first connection's.
    EXPECT_THAT(since_change(), Contains(changed));
    EXPECT_THAT(since_change(), Contains(StartsWith("detected miner: ")));

    // The three failed reads of the old API, and (on the stock firmware) the one probe that
    // found it; nothing more of the kind once the backend is found.
    const std::size_t foreign = after.rest ? 3 : 4;
    EXPECT_LE(miner.foreign_texts().size(), foreign);
    for (int i = 0; i < 3; ++i) poll(*service);
    EXPECT_EQ(states(), std::vector<std::string>(3, "Connected"));
    EXPECT_EQ(logged(changed), 1);
    if (after.rest) {
        EXPECT_LE(miner.foreign_texts().size(), foreign);
        for (const std::string& text : miner.foreign_texts()) EXPECT_EQ(text, "estats");
    } else {
        EXPECT_EQ(miner.foreign_texts().size(), foreign);
    }
}

// The stock firmware counted no shares; the REST firmware flashed in its place reports 1990
// accepted and 10 rejected of its own. Its first reading sets the counters' baseline: no share
// event, no LED pattern or sound, no share notification comes of the switch; a share counted
// after it is an event again.
TEST_F(FirmwareChange, AMoveToTheRestFirmwareIsNoShareEvent) {
    miner.run(false);
    auto service = BackendService::make_service(miner.port(), [](AppSettings& s) {
        s.request_timeout = 0.5;
        s.pool_admin_username = "admin";
        s.miner_admin_password = "pw";
        s.discord_notify_shares = true;  // visual events, the reject flash and the share blink are on by default
    });
    service->TEST_poll_once();
    miner.run(true);
    for (int i = 0; i < 4; ++i) poll(*service);
    ASSERT_EQ(service->TEST_state().backend_follower.known_backend(), std::string(REST.backend));
    EXPECT_EQ(service->TEST_state().mining_baselines.last_rejected_shares, 10);
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("share event detected"))));
    EXPECT_EQ(service->TEST_state().visual_effects.running_workers(), 0u);
    EXPECT_THAT(miner.effect_writes(), IsEmpty());
    EXPECT_THAT(notifier->events(), Not(Contains("rejected_share")));
    EXPECT_THAT(notifier->events(), Not(Contains("accepted_share")));

    // A share the REST firmware rejects later is one. (Without the LED effect, whose steps
    // would wait on the test's clock.)
    AppSettings quiet = *service->settings();
    quiet.visual_events_enabled = false;
    service->post(ApplySettings{std::make_shared<const AppSettings>(quiet)});
    service->TEST_run_turn();
    miner.count_rest_shares(1990, 11);
    poll(*service);
    const std::vector<test::Notification> rejected = notifier->calls_of("rejected_share");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_THAT(rejected.front().message, StartsWith("+1 rejected share | total 11"));
}

INSTANTIATE_TEST_SUITE_P(StockAndRest, FirmwareFlash, ::testing::Values(std::pair{STOCK, REST}, std::pair{REST, STOCK}),
                         [](const auto& info) {
                             return std::string(info.param.first.name) + "To" + info.param.second.name;
                         });

// A connected miner switched off for longer than the polls it takes to look for the backend
// again: Offline at every poll and never settled on another backend, and found over its own
// API as soon as it is back.
class MinerSwitchedOff : public FirmwareChange, public ::testing::WithParamInterface<Firmware> {};

TEST_P(MinerSwitchedOff, IsNeverResettledAndIsFoundOverItsOwnApiAgain) {
    const Firmware& firmware = GetParam();
    miner.run(firmware.rest);
    auto service = make_service();
    service->TEST_poll_once();
    EXPECT_EQ(states(), (std::vector<std::string>{"Connected"}));

    miner.off();
    for (int i = 0; i < 7; ++i) {
        poll(*service);
        EXPECT_EQ(service->TEST_state().backend_follower.known_backend(), std::string(firmware.backend)) << i;
    }
    EXPECT_EQ(states(), std::vector<std::string>(7, "Offline"));

    miner.run(firmware.rest);
    poll(*service);
    poll(*service);
    EXPECT_EQ(states(), (std::vector<std::string>{"Connected", "Connected"}));
    EXPECT_THAT(miner.fan_writes(), Not(IsEmpty()));
    EXPECT_EQ(service->TEST_state().backend_follower.known_backend(), std::string(firmware.backend));
    EXPECT_THAT(log.messages(), Not(Contains(StartsWith("miner firmware changed"))));
    // Back, it got at most the one probe that found it, and no text of the other API.
    EXPECT_LE(miner.foreign_texts().size(), firmware.rest ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(StockAndRest, MinerSwitchedOff, ::testing::Values(STOCK, REST),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmont
