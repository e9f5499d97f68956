// A fleet child steering a miner on the REST firmware, as a single miner is steered: its
// writes go over REST with the fleet's one admin login, and without one nothing is sent.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "controller/fan_control_service.hpp"
#include "fleet/fleet_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/fleet_entries.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

// One fleet child's first poll against a REST miner that asks for Basic authentication on
// writes and runs its fan below the settings' minimum, so the child writes the fan at once.
TEST(FleetRestMiner, AChildsFanWriteIsTheRestPatchWithTheFleetsLogin) {
    struct Case {
        const char* name;
        const char* password;
        bool patched;
    };
    const Case cases[] = {{"with the admin password", "s3cret", true}, {"without it", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeRestMiner rest;
        test::answer_as_rest_firmware_with_login(rest);

        AppSettings s;
        FleetMinerConfig entry = test::fleet_entry("r1", rest.host());
        entry.port = rest.port();
        s.fleet_enabled = true;
        s.fleet_miners = {entry};
        s.request_timeout = 1.0;
        s.minimum_fan = 80;  // the miner reports 64 %
        s.hashrate_priority_enabled = false;
        s.miner_speaker_enabled = false;
        s.pool_admin_username = "ops";
        s.miner_admin_password = c.password;

        test::TempDir dir;
        test::ScopedLogCapture log;
        auto clock = std::make_shared<ManualClock>();
        FleetControlServiceOptions options;
        options.clock = clock;
        options.learning_dir = dir.path();
        auto fleet = std::make_shared<FleetControlService>(std::make_shared<const AppSettings>(s),
                                                           std::make_shared<EventQueue>(256),
                                                           std::make_shared<test::RecordingNotifier>(), options);
        fleet->start();
        // The fleet thread and the child, each at its wait after the first poll.
        ASSERT_TRUE(clock->wait_until_waiting(2));
        const auto children = fleet->children();
        fleet->request_stop();
        ASSERT_TRUE(fleet->wait_stopped(10s));
        for (const FleetMinerRuntime& child : children)
            ASSERT_TRUE(std::dynamic_pointer_cast<FanControlService>(child.service)->wait_stopped(10s));

        std::vector<test::RecordedRequest> patches;
        for (const test::RecordedRequest& request : rest.requests())
            if (request.method == "PATCH") patches.push_back(request);
        if (c.patched) {
            ASSERT_FALSE(patches.empty());
            EXPECT_EQ(patches.front().path, "/api/system");
            EXPECT_EQ(patches.front().json()["autofanspeed"], 0);
            EXPECT_GE(patches.front().json()["fanspeed"].get<int>(), 80);
            for (const test::RecordedRequest& patch : patches)
                EXPECT_EQ(patch.header("authorization"), test::FakeRestMiner::basic_auth_header("ops", "s3cret"));
        } else {
            EXPECT_TRUE(patches.empty());
            EXPECT_THAT(log.messages(),
                        ::testing::Contains(::testing::HasSubstr(
                            "REST writes need the miner's admin password: set it under Pools > Miner Admin Pass")));
        }
        // Only HTTP reached the miner: no stock text, from the child or its watchdog.
        EXPECT_TRUE(rest.stray_bytes().empty()) << rest.stray_bytes().front();
    }
}

}  // namespace
}  // namespace quillmont
