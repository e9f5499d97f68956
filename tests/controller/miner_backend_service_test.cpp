// The control service with its real miner client against the loopback fakes: which backend
// it finds and when, judged by what each fake received, and what a stock miner that answers
// nothing useful makes of the connection and the identity.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/fan_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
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
                                                   std::make_shared<test::RecordingNotifier>(), options);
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

}  // namespace
}  // namespace quillmont
