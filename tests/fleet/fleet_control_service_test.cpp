#include "fleet/fleet_control_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/records.hpp"
#include "controller/fan_control_service.hpp"
#include "fleet/fleet_miner_settings.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/fleet_entries.hpp"
#include "support/published_lists.hpp"
#include "support/recording_control_service.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"
#include "support/thread_tagged_log.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using SettingsPtr = std::shared_ptr<const AppSettings>;

using test::fleet_entry;

SettingsPtr fleet_settings(std::vector<FleetMinerConfig> miners, const std::string& primary = "",
                           const std::function<void(AppSettings&)>& change = {}) {
    AppSettings s;
    s.fleet_enabled =
        std::any_of(miners.begin(), miners.end(), [](const FleetMinerConfig& m) { return m.enabled && !m.ip.empty(); });
    s.fleet_primary_miner_id = primary;
    s.fleet_miners = std::move(miners);
    if (change) change(s);
    return std::make_shared<const AppSettings>(AppSettings::model_validate(s.model_dump()));
}

const std::vector<FleetMinerConfig> kThree = {fleet_entry("a", "10.0.0.1"), fleet_entry("b", "10.0.0.2"),
                                              fleet_entry("c", "10.0.0.3")};

// A child that records what the fleet asks of it, with the thread that asked.
class FakeChild final : public ControlService {
public:
    explicit FakeChild(FleetChildSpec spec) : spec(std::move(spec)) {}

    void start() override { record("start"); }
    void request_stop() override { record("request_stop"); }
    void post(ServiceCommand command) override {
        record(test::call_name(command));
        if (auto* update = std::get_if<ApplySettings>(&command)) {
            std::scoped_lock lock(mutex_);
            updates_.push_back(std::move(update->settings));
        }
    }

    std::vector<std::string> calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    std::vector<SettingsPtr> updates() const {
        std::scoped_lock lock(mutex_);
        return updates_;
    }
    // The calls made from one thread, in order.
    std::vector<std::string> calls_from(std::thread::id thread) const {
        std::scoped_lock lock(mutex_);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < calls_.size(); ++i)
            if (callers_[i] == thread) out.push_back(calls_[i]);
        return out;
    }
    void publish(ControllerEvent event) { spec.queue->put_drop_oldest(std::move(event)); }
    // Whether its threads have ended, as the test says; the wait does not wait.
    bool wait_finished(std::chrono::milliseconds) const override { return finished; }

    const FleetChildSpec spec;
    std::atomic<bool> finished{true};

private:
    void record(std::string call) {
        std::scoped_lock lock(mutex_);
        calls_.push_back(call);
        callers_.push_back(std::this_thread::get_id());
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;        // guarded by mutex_
    std::vector<SettingsPtr> updates_;      // guarded by mutex_
    std::vector<std::thread::id> callers_;  // guarded by mutex_
};

class FleetServiceFixture : public ::testing::Test {
protected:
    std::shared_ptr<FleetControlService> make_fleet(SettingsPtr settings) {
        FleetControlServiceOptions options;
        options.clock = clock;
        options.learning_dir = dir.path();
        options.child_factory = [this](const FleetChildSpec& spec) -> std::shared_ptr<ControlService> {
            std::function<void(const FleetChildSpec&)> hook;
            {
                std::scoped_lock lock(mutex_);
                hook = factory_hook_;
            }
            if (hook) hook(spec);
            auto child = std::make_shared<FakeChild>(spec);
            std::scoped_lock lock(mutex_);
            children_.push_back(child);
            return child;
        };
        fleet_ = std::make_shared<FleetControlService>(std::move(settings), window, notifier, options);
        return fleet_;
    }

    void TearDown() override {
        if (!fleet_) return;
        fleet_->request_stop();
        EXPECT_TRUE(fleet_->wait_stopped(10s));
    }

    void on_make_child(std::function<void(const FleetChildSpec&)> hook) {
        std::scoped_lock lock(mutex_);
        factory_hook_ = std::move(hook);
    }
    std::shared_ptr<FakeChild> child(std::size_t i) {
        std::scoped_lock lock(mutex_);
        return children_.at(i);
    }
    std::size_t children_built() {
        std::scoped_lock lock(mutex_);
        return children_.size();
    }

    // Starts the fleet and lets it come to its first wait.
    void start() {
        fleet_->start();
        ASSERT_TRUE(clock->wait_until_waiting(1)) << "the fleet thread did not reach its loop";
    }
    // One more relay turn.
    void turn() {
        clock->advance(150ms);
        ASSERT_TRUE(clock->wait_until_waiting(1)) << "the fleet thread did not come back to its wait";
    }
    std::vector<ControllerEvent> take_window() { return window->take_up_to(10000); }
    static std::vector<std::string> names(const std::vector<ControllerEvent>& events) {
        std::vector<std::string> out;
        for (const ControllerEvent& e : events) out.push_back(e.name);
        return out;
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> window = std::make_shared<EventQueue>(256);
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();

private:
    std::mutex mutex_;
    std::function<void(const FleetChildSpec&)> factory_hook_;  // guarded by mutex_
    std::vector<std::shared_ptr<FakeChild>> children_;         // guarded by mutex_
    std::shared_ptr<FleetControlService> fleet_;
};

// Every window operation, in a fixed order.
void call_every_operation(FleetControlService& fleet, const SettingsPtr& settings) {
    fleet.post(RestoreAutoFan{});
    fleet.post(ApplyFrequencyOverride{});
    fleet.post(RestoreStockFrequency{});
    fleet.post(StartAutotune{});
    fleet.post(StopAutotune{});
    fleet.post(ScanCapabilities{});
    fleet.post(ApplyLedSettings{});
    fleet.post(TriggerMinerAudio{});
    fleet.post(ApplySettings{settings});
    fleet.request_stop();
}

const std::vector<std::string> kFanOutCalls = {"restore_auto_fan",        "apply_frequency_override",
                                               "restore_stock_frequency", "start_autotune",
                                               "stop_autotune",           "scan_capabilities",
                                               "apply_led_settings",      "trigger_miner_audio"};

// ---- no enabled miner ------------------------------------------------------------------

TEST_F(FleetServiceFixture, WithoutAnEnabledMinerPublishesOneStatusAndEnds) {
    auto fleet = make_fleet(fleet_settings({fleet_entry("off", "10.0.0.1", false), fleet_entry("noip", "")}, "off"));
    EXPECT_EQ(fleet->primary_miner_id(), "");
    fleet->start();
    ASSERT_TRUE(fleet->wait_stopped(10s));

    const auto events = take_window();
    ASSERT_THAT(names(events), ElementsAre("status"));
    EXPECT_EQ(
        json_compact(events[0].payload),
        R"({"connection_state":"Disconnected","controller_state":"No enabled fleet miners","last_update_time":"--"})");
    EXPECT_TRUE(log.records().empty());

    call_every_operation(*fleet, fleet_settings({fleet_entry("off", "10.0.0.1", true)}));
    EXPECT_EQ(children_built(), 0u);
    EXPECT_TRUE(fleet->children().empty());
    EXPECT_TRUE(window->empty());
}

// ---- start -----------------------------------------------------------------------------

TEST_F(FleetServiceFixture, StartsEveryChildInListOrderWithItsOwnParts) {
    std::vector<std::size_t> log_lines_at_build;
    on_make_child([&](const FleetChildSpec&) { log_lines_at_build.push_back(log.records().size()); });
    const SettingsPtr settings = fleet_settings({fleet_entry("a", "10.0.0.1"), fleet_entry("off", "10.0.0.9", false),
                                                 fleet_entry("b", "10.0.0.2"), fleet_entry("c", "10.0.0.3")},
                                                "c", [](AppSettings& s) { s.miner_admin_password = "secret"; });
    auto fleet = make_fleet(settings);
    start();

    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "fleet service started with 3 miner(s)");
    EXPECT_EQ(log.records()[0].category, "normal");
    EXPECT_THAT(log_lines_at_build, ElementsAre(1u, 1u, 1u)) << "the start line comes before the first child";

    ASSERT_EQ(children_built(), 3u);
    const std::vector<std::string> ids = {"a", "b", "c"};
    const auto runtime = fleet->children();
    ASSERT_EQ(runtime.size(), 3u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const FleetChildSpec& spec = child(i)->spec;
        const FleetMinerConfig entry = *profile_by_id(*settings, ids[i]);
        EXPECT_EQ(*spec.settings, settings_for_fleet_miner(*settings, entry)) << ids[i];
        EXPECT_EQ(spec.settings->miner_admin_password, "");
        EXPECT_EQ(spec.queue->capacity(), FLEET_EVENT_QUEUE_MAX);
        EXPECT_EQ(spec.learning_path, dir / ("learning-" + ids[i] + ".json"));
        EXPECT_EQ(spec.service_name, "fan-control-" + ids[i]);
        // Each child polls a spacing after the one before it and first writes its learning
        // early by its place among the miners.
        EXPECT_DOUBLE_EQ(spec.poll_grid_offset, static_cast<double>(i) * FLEET_POLL_SPACING_SECONDS);
        EXPECT_DOUBLE_EQ(spec.learning_write_phase, static_cast<double>(i) / 3.0);
        EXPECT_THAT(child(i)->calls(), ElementsAre("start"));
        EXPECT_EQ(runtime[i].profile, entry);
        EXPECT_EQ(runtime[i].settings, spec.settings);
        EXPECT_EQ(runtime[i].queue, spec.queue);
        EXPECT_EQ(runtime[i].service, child(i));
    }
    // The child's notifier names its miner before handing on to the window's notifier.
    EXPECT_TRUE(child(1)->spec.notifier->notify("found_block", "Block", "found"));
    EXPECT_EQ(notifier->calls().at(0),
              (test::Notification{"found_block", "Miner b: Block", "Miner b (10.0.0.2)\nfound"}));

    const auto events = take_window();
    ASSERT_THAT(names(events), ElementsAre("fleet_summary"));
    EXPECT_EQ(events[0].payload["primary_miner_id"], "c");
    EXPECT_EQ(events[0].payload["clock_mode"], "Shared");
    ASSERT_EQ(events[0].payload["miners"].size(), 3u);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(events[0].payload["miners"][i], base_status(*profile_by_id(*settings, ids[i])));
}

// Each child gets the prefix of its miner's label, the name its notifications carry (the
// address when the entry has no name), and is built under it; the fleet's own lines have none.
TEST_F(FleetServiceFixture, EachChildIsBuiltAndLogsUnderItsMinersLabel) {
    FleetMinerConfig unnamed = fleet_entry("b", "10.0.0.2");
    unnamed.name = "";
    std::vector<std::string> prefixes_at_build;
    on_make_child([&](const FleetChildSpec& spec) {
        prefixes_at_build.push_back(thread_log_prefix());
        get_logger().info("learning file of %s read", spec.service_name);
    });
    auto fleet = make_fleet(fleet_settings({fleet_entry("a", "10.0.0.1"), unnamed}));
    start();

    ASSERT_EQ(children_built(), 2u);
    EXPECT_EQ(child(0)->spec.log_prefix->get(), "[Miner a] ");
    EXPECT_EQ(child(1)->spec.log_prefix->get(), "[10.0.0.2] ");
    EXPECT_THAT(prefixes_at_build, ElementsAre("[Miner a] ", "[10.0.0.2] "));
    EXPECT_THAT(log.messages(),
                ElementsAre("fleet service started with 2 miner(s)", "[Miner a] learning file of fan-control-a read",
                            "[10.0.0.2] learning file of fan-control-b read"));
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_stopped(10s));
    EXPECT_EQ(log.messages().back(), "fleet service stopped");
}

TEST_F(FleetServiceFixture, MinersSharingALearningFileGetTheirOwn) {
    auto fleet = make_fleet(fleet_settings({fleet_entry("a b", "10.0.0.1"), fleet_entry("a/b", "10.0.0.2")}));
    start();
    EXPECT_EQ(child(0)->spec.learning_path, dir / "learning-a-b.json");
    EXPECT_EQ(child(1)->spec.learning_path, dir / "learning-a-b-c14cddc0.json");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, LogLevel::Warning);
    EXPECT_EQ(records[1].category, "warning");
    const std::u8string first = (dir / "learning-a-b.json").u8string();
    const std::u8string second = (dir / "learning-a-b-c14cddc0.json").u8string();
    EXPECT_EQ(records[1].message, "learning file " + std::string(first.begin(), first.end()) +
                                      " is already used by fleet miner a b; fleet miner a/b uses " +
                                      std::string(second.begin(), second.end()));
}

TEST_F(FleetServiceFixture, AStopAskedBeforeTheLoopStillStartsEveryChildThenStopsThem) {
    auto fleet = make_fleet(fleet_settings(kThree));
    // Asked while the second child is being built: the first one hears it at once, and the
    // later ones are stopped before they start, so none of them ever writes to its miner.
    on_make_child([&](const FleetChildSpec& spec) {
        if (spec.service_name == "fan-control-b") fleet->request_stop();
    });
    fleet->start();
    ASSERT_TRUE(fleet->wait_stopped(10s));
    EXPECT_THAT(child(0)->calls(), ElementsAre("start", "request_stop", "stop_autotune", "request_stop"));
    for (std::size_t i : {1u, 2u})
        EXPECT_THAT(child(i)->calls(), ElementsAre("request_stop", "start", "stop_autotune", "request_stop"));
    EXPECT_THAT(names(take_window()), ElementsAre("fleet_summary"));
    EXPECT_EQ(log.messages().back(), "fleet service stopped");
}

TEST_F(FleetServiceFixture, TheFleetIsFinishedOnlyOnceItsThreadAndEveryChildHaveEnded) {
    auto fleet = make_fleet(fleet_settings(kThree));
    EXPECT_TRUE(fleet->wait_finished(0ms));  // never started
    start();
    ASSERT_EQ(children_built(), 3u);
    child(1)->finished = false;
    // Its own thread has not been asked to stop yet.
    EXPECT_FALSE(fleet->wait_finished(20ms));
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_stopped(10s));
    EXPECT_FALSE(fleet->wait_finished(10s));  // the second child is still running
    child(1)->finished = true;
    EXPECT_TRUE(fleet->wait_finished(10s));
}

// ---- relay -----------------------------------------------------------------------------

TEST_F(FleetServiceFixture, RelaysThePrimaryMinerAndSummarisesTheRest) {
    auto fleet = make_fleet(fleet_settings(kThree, "b"));
    start();
    take_window();
    for (int i = 1; i <= 25; ++i) child(1)->publish({"snapshot", Json{{"poll_count", i}}});
    child(1)->publish({"settings_patch", Json{{"frequency_base_mhz", 440}}});
    child(0)->publish({"status", Json{{"connection_state", "Offline"}}});
    child(2)->publish({"settings_patch", Json{{"frequency_base_mhz", 500}}});

    turn();
    auto events = take_window();
    ASSERT_EQ(events.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(events[i].payload, (Json{{"poll_count", i + 1}}));
    EXPECT_EQ(events[20].name, "fleet_summary");
    EXPECT_EQ(events[20].payload["miners"][0]["connection_state"], "Offline");
    EXPECT_EQ(events[20].payload["miners"][1]["poll_count"], 20);

    turn();
    events = take_window();
    ASSERT_THAT(names(events), ElementsAre("snapshot", "snapshot", "snapshot", "snapshot", "snapshot", "settings_patch",
                                           "fleet_summary"));
    EXPECT_EQ(events[4].payload["poll_count"], 25);

    turn();
    EXPECT_TRUE(take_window().empty()) << "a turn that folded nothing publishes nothing";
}

// ---- window operations -----------------------------------------------------------------

TEST_F(FleetServiceFixture, EveryOperationReachesEveryChildInStartOrder) {
    std::thread::id fleet_thread;
    on_make_child([&](const FleetChildSpec&) { fleet_thread = std::this_thread::get_id(); });
    auto fleet = make_fleet(fleet_settings(kThree));
    start();
    call_every_operation(*fleet, fleet_settings(kThree));
    // request_stop reaches every child from the caller's thread, not at the fleet's next turn.
    std::vector<std::string> expected = kFanOutCalls;
    expected.push_back("update_settings");
    expected.push_back("request_stop");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_THAT(child(i)->calls_from(std::this_thread::get_id()), ElementsAreArray(expected)) << i;

    ASSERT_TRUE(fleet->wait_stopped(10s));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_THAT(child(i)->calls_from(fleet_thread), ElementsAre("start", "stop_autotune", "request_stop")) << i;
    EXPECT_EQ(log.messages().back(), "fleet service stopped");
}

TEST_F(FleetServiceFixture, NoWindowOperationWaitsForTheFleetThread) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> building;
    on_make_child([&, released](const FleetChildSpec& spec) {
        if (spec.service_name != "fan-control-b") return;
        building.set_value();
        released.wait();
    });
    auto fleet = make_fleet(fleet_settings(kThree));
    fleet->start();
    building.get_future().wait();  // the fleet thread is now inside a child's construction

    auto window_calls =
        std::async(std::launch::async, [&] { call_every_operation(*fleet, fleet_settings(kThree, "c")); });
    const bool returned = window_calls.wait_for(10s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(returned) << "a window operation waited for the fleet thread";
    window_calls.get();
    ASSERT_TRUE(fleet->wait_stopped(10s));

    // Only the child that existed heard the operations; the others got the new settings
    // when they were registered and the stop at the fleet's end.
    EXPECT_EQ(child(0)->calls().size(), 1u + kFanOutCalls.size() + 2u + 2u);
    EXPECT_EQ(child(1)->updates().size(), 1u);
    EXPECT_EQ(child(1)->updates()[0]->fleet_primary_miner_id, "c");
    EXPECT_EQ(child(2)->spec.settings->fleet_primary_miner_id, "c");
    EXPECT_TRUE(child(2)->updates().empty());
}

// The settings each child holds after one update, and the primary miner.
struct UpdateCase {
    std::string label;
    std::vector<FleetMinerConfig> start;
    std::string start_primary;
    std::vector<FleetMinerConfig> update;
    std::string update_primary;
    std::string clock_mode;
    std::string expected_primary;
    // Per started child: the address, port and clock its copy carries and the entry it keeps.
    std::vector<FleetMinerConfig> expected_profiles;
    std::vector<std::string> summary_ids;
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.label; }

FleetMinerConfig with(FleetMinerConfig m, const std::function<void(FleetMinerConfig&)>& change) {
    change(m);
    return m;
}

class FleetSettingsUpdate : public FleetServiceFixture, public ::testing::WithParamInterface<UpdateCase> {};

// Updates that keep every miner, its address and its enabled flag: each child keeps running
// and takes the new copy.
TEST_P(FleetSettingsUpdate, ReachesTheRunningChildrenOnly) {
    const UpdateCase& c = GetParam();
    auto fleet = make_fleet(fleet_settings(c.start, c.start_primary));
    start();
    const std::size_t started = children_built();
    const auto rows_before = take_window().back().payload["miners"];

    const SettingsPtr next = fleet_settings(c.update, c.update_primary, [&](AppSettings& s) {
        s.fleet_clock_mode = c.clock_mode;
        s.fleet_enabled = true;
    });
    fleet->post(ApplySettings{next});
    EXPECT_EQ(fleet->settings(), next);
    EXPECT_EQ(fleet->primary_miner_id(), c.expected_primary);
    ASSERT_EQ(children_built(), started) << "an update of the same miners starts no child";

    const auto runtime = fleet->children();
    ASSERT_EQ(runtime.size(), c.expected_profiles.size());
    for (std::size_t i = 0; i < runtime.size(); ++i) {
        const FleetMinerConfig& expected = c.expected_profiles[i];
        EXPECT_EQ(runtime[i].profile, expected) << c.label << " child " << i;
        const auto updates = child(i)->updates();
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0], runtime[i].settings);
        EXPECT_EQ(*updates[0], settings_for_fleet_miner(*next, expected));
        EXPECT_EQ(updates[0]->miner_ip, expected.ip);
        // The notifications and log lines name the miner as the new settings do, at once.
        child(i)->spec.notifier->notify("status", "t", "m");
        EXPECT_EQ(notifier->calls().back().title, expected.display_name() + ": t");
        EXPECT_EQ(child(i)->spec.log_prefix->get(), "[" + expected.display_name() + "] ");
    }
    EXPECT_TRUE(window->empty()) << "an update publishes nothing";

    // The next summary carries the new primary, clock mode and list; rows keep the address
    // they were started with and show the entry's current name.
    for (std::size_t i = 0; i < started; ++i) child(i)->publish({"autotune", Json{{"phase", "Idle"}}});
    turn();
    EXPECT_EQ(children_built(), started);
    for (std::size_t i = 0; i < started; ++i)
        EXPECT_THAT(child(i)->calls(), ElementsAre("start", "update_settings")) << "child " << i;
    const auto events = take_window();
    const Json& summary = events.back().payload;
    EXPECT_EQ(summary["primary_miner_id"], c.expected_primary);
    EXPECT_EQ(summary["clock_mode"], c.clock_mode);
    std::vector<std::string> ids;
    for (const Json& row : summary["miners"]) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.summary_ids);
    for (const Json& row : summary["miners"])
        for (const Json& before : rows_before)
            if (before["id"] == row["id"]) {
                EXPECT_EQ(row["ip"], before["ip"]);
            }
    for (std::size_t i = 0; i < c.expected_profiles.size(); ++i)
        EXPECT_EQ(summary["miners"][i]["name"], c.expected_profiles[i].display_name()) << i;
    // Events of the new primary reach the window from this turn on.
    std::vector<ControllerEvent> forwarded;
    for (const ControllerEvent& e : events)
        if (e.name != "fleet_summary") forwarded.push_back(e);
    EXPECT_EQ(forwarded.size(), c.expected_primary.empty() ? 0u : 1u);
}

const FleetMinerConfig A = fleet_entry("a", "10.0.0.1");
const FleetMinerConfig B = fleet_entry("b", "10.0.0.2");
const FleetMinerConfig C = fleet_entry("c", "10.0.0.3");

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetSettingsUpdate,
    ::testing::Values(UpdateCase{"another primary", {A, B}, "a", {A, B}, "b", "Shared", "b", {A, B}, {"a", "b"}},
                      UpdateCase{"a new name",
                                 {A, B},
                                 "a",
                                 {with(A, [](FleetMinerConfig& m) { m.name = "Renamed"; }), B},
                                 "a",
                                 "Shared",
                                 "a",
                                 {with(A, [](FleetMinerConfig& m) { m.name = "Renamed"; }), B},
                                 {"a", "b"}},
                      UpdateCase{"new clocks per miner",
                                 {A, B},
                                 "a",
                                 {with(A,
                                       [](FleetMinerConfig& m) {
                                           m.frequency_base_mhz = 456;
                                           m.stock_frequency_base_mhz = 440;
                                       }),
                                  B},
                                 "a",
                                 "Per Miner",
                                 "a",
                                 {with(A,
                                       [](FleetMinerConfig& m) {
                                           m.frequency_base_mhz = 456;
                                           m.stock_frequency_base_mhz = 440;
                                       }),
                                  B},
                                 {"a", "b"}}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) {
        std::string name;
        for (char ch : info.param.label)
            if (std::isalnum(static_cast<unsigned char>(ch))) name.push_back(ch);
        return name;
    });

// ---- membership follows the list ------------------------------------------------------

std::vector<std::string> child_ids(const FleetControlService& fleet) {
    std::vector<std::string> ids;
    for (const FleetMinerRuntime& child : fleet.children()) ids.push_back(child.profile.id);
    return ids;
}

std::vector<std::string> row_ids(const Json& summary) {
    std::vector<std::string> ids;
    for (const Json& row : summary["miners"]) ids.push_back(row["id"]);
    return ids;
}

TEST_F(FleetServiceFixture, TheFleetIsFinishedOnlyOnceAChildASaveStoppedHasEnded) {
    auto fleet = make_fleet(fleet_settings(kThree));
    start();
    ASSERT_EQ(children_built(), 3u);
    child(1)->finished = false;
    fleet->post(ApplySettings{fleet_settings({kThree[0], kThree[2]})});
    ASSERT_THAT(child_ids(*fleet), ElementsAre("a", "c"));
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_stopped(10s));
    EXPECT_FALSE(fleet->wait_finished(20ms)) << "the removed child is still ending";
    child(1)->finished = true;
    EXPECT_TRUE(fleet->wait_finished(10s));
}

TEST_F(FleetServiceFixture, ASaveStopsRemovedDisabledAndReaddressedMinersAndStartsNewOnes) {
    const FleetMinerConfig d = fleet_entry("d", "10.0.0.4");
    auto fleet = make_fleet(fleet_settings({A, B, C, d}, "b"));
    start();
    ASSERT_EQ(children_built(), 4u);
    take_window();
    const std::thread::id window_thread = std::this_thread::get_id();

    // B removed, C disabled, D moved to another port, E added; A untouched.
    const FleetMinerConfig moved = with(d, [](FleetMinerConfig& m) { m.port = 4100; });
    const FleetMinerConfig e = fleet_entry("e", "10.0.0.5");
    const SettingsPtr next = fleet_settings({A, fleet_entry("c", "10.0.0.3", false), moved, e}, "b");
    const std::size_t logged = log.messages().size();
    const auto new_messages = [&] {
        const auto all = log.messages();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end());
    };
    fleet->post(ApplySettings{next});

    // At once, on the caller's thread: the dropped children are told to stop and forgotten.
    for (std::size_t i : {1u, 2u, 3u})
        EXPECT_THAT(child(i)->calls_from(window_thread), ElementsAre("stop_autotune", "request_stop")) << i;
    EXPECT_THAT(child(0)->calls_from(window_thread), ElementsAre("update_settings"));
    EXPECT_EQ(*child(0)->updates().at(0), settings_for_fleet_miner(*next, A));
    EXPECT_THAT(child_ids(*fleet), ElementsAre("a"));
    EXPECT_EQ(fleet->primary_miner_id(), "a") << "the removed primary gives way to the first enabled entry";
    EXPECT_THAT(new_messages(), ElementsAre("fleet changed: 3 miner(s) stopped, 2 started"));
    EXPECT_EQ(log.records().back().category, "normal");
    // An action before the fleet's next turn reaches the untouched miner only.
    fleet->post(ApplyFrequencyOverride{});
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(child(i)->calls().size(), 3u) << i;

    // What a stopped child still had queued is never relayed.
    child(1)->publish({"snapshot", Json{{"poll_count", 9}}});
    child(0)->publish({"snapshot", Json{{"poll_count", 4}}});
    turn();
    ASSERT_EQ(children_built(), 6u);
    EXPECT_EQ(*child(4)->spec.settings, settings_for_fleet_miner(*next, moved));
    EXPECT_EQ(child(4)->spec.settings->port, 4100);
    EXPECT_EQ(child(4)->spec.service_name, "fan-control-d");
    EXPECT_EQ(child(4)->spec.learning_path, dir / "learning-d.json") << "a re-addressed miner keeps its file";
    EXPECT_EQ(child(5)->spec.service_name, "fan-control-e");
    for (std::size_t i : {4u, 5u}) EXPECT_THAT(child(i)->calls(), ElementsAre("start")) << i;
    EXPECT_THAT(child_ids(*fleet), ElementsAre("a", "d", "e"));
    // The untouched miner keeps its child: no second start, so no start-up fan or clock.
    EXPECT_THAT(child(0)->calls(), ElementsAre("start", "update_settings", "apply_frequency_override"));
    EXPECT_THAT(new_messages(), ElementsAre("fleet changed: 3 miner(s) stopped, 2 started"))
        << "no clash warning for the re-addressed miner's file";

    const auto events = take_window();
    ASSERT_THAT(names(events), ElementsAre("snapshot", "fleet_summary")) << "only the new primary's event";
    EXPECT_EQ(events[0].payload["poll_count"], 4);
    const Json& summary = events[1].payload;
    EXPECT_THAT(row_ids(summary), ElementsAre("a", "d", "e"));
    EXPECT_EQ(summary["miners"][1], base_status(moved));
    EXPECT_EQ(summary["miners"][0]["poll_count"], 4);

    fleet->post(ScanCapabilities{});
    for (std::size_t i : {0u, 4u, 5u}) EXPECT_EQ(child(i)->calls().back(), "scan_capabilities") << i;
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(child(i)->calls().size(), 3u) << "stopped child " << i;

    // Disconnect stops the listed miners' children only.
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_stopped(10s));
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(child(i)->calls().size(), 3u) << "stopped child " << i;
    for (std::size_t i : {0u, 4u, 5u})
        EXPECT_THAT(child(i)->calls_from(window_thread), ::testing::Contains("request_stop")) << i;
}

TEST_F(FleetServiceFixture, ASaveThatOnlyRemovesPublishesTheShorterListOnTheNextTurn) {
    auto fleet = make_fleet(fleet_settings(kThree, "a"));
    start();
    take_window();
    fleet->post(ApplySettings{fleet_settings({A, C}, "a")});
    EXPECT_EQ(log.messages().back(), "fleet changed: 1 miner(s) stopped, 0 started");
    turn();
    const auto events = take_window();
    ASSERT_THAT(names(events), ElementsAre("fleet_summary")) << "a change of members is news without any event";
    EXPECT_THAT(row_ids(events[0].payload), ElementsAre("a", "c"));
    turn();
    EXPECT_TRUE(take_window().empty());
    EXPECT_EQ(children_built(), 3u);

    // Added back: a new child of its own, with a new row.
    fleet->post(ApplySettings{fleet_settings(kThree, "a")});
    EXPECT_EQ(log.messages().back(), "fleet changed: 0 miner(s) stopped, 1 started");
    turn();
    ASSERT_EQ(children_built(), 4u);
    EXPECT_EQ(child(3)->spec.service_name, "fan-control-b");
    EXPECT_THAT(child(3)->calls(), ElementsAre("start"));
    EXPECT_THAT(child_ids(*fleet), ElementsAre("a", "c", "b"));
    const auto back = take_window();
    ASSERT_THAT(names(back), ElementsAre("fleet_summary"));
    EXPECT_THAT(row_ids(back[0].payload), ElementsAre("a", "b", "c")) << "rows in the list's order";
}

TEST_F(FleetServiceFixture, AMinerRemovedWhileItsChildIsBuiltNeverStarts) {
    std::shared_ptr<FleetControlService> fleet;
    on_make_child([&](const FleetChildSpec& spec) {
        if (spec.service_name == "fan-control-b") fleet->post(ApplySettings{fleet_settings({A, C}, "a")});
    });
    fleet = make_fleet(fleet_settings(kThree, "a"));
    start();
    ASSERT_EQ(children_built(), 3u);
    EXPECT_TRUE(child(1)->calls().empty()) << "b was dropped unstarted";
    EXPECT_THAT(child_ids(*fleet), ElementsAre("a", "c"));
    EXPECT_THAT(row_ids(take_window().back().payload), ElementsAre("a", "c"));
}

TEST_F(FleetServiceFixture, AnUpdateWhoseNewEntryFailsValidationChangesNothing) {
    auto fleet = make_fleet(fleet_settings({A, B}, "a"));
    start();
    // A record that validates while the copy for a new miner does not.
    AppSettings broken = *fleet_settings({A, C}, "a");
    broken.fleet_miners[1].port = 0;
    const SettingsPtr before = fleet->settings();
    EXPECT_THROW(fleet->post(ApplySettings{std::make_shared<const AppSettings>(broken)}), ValidationError);
    EXPECT_EQ(fleet->settings(), before);
    EXPECT_THAT(child_ids(*fleet), ElementsAre("a", "b"));
    EXPECT_THAT(child(1)->calls(), ElementsAre("start"));
}

TEST_F(FleetServiceFixture, AnUpdateReachesAChildStartedWhileItRuns) {
    const SettingsPtr next = fleet_settings(kThree, "c", [](AppSettings& s) { s.target_temperature = 75.0; });
    std::shared_ptr<FleetControlService> fleet;
    // The window updates while the fleet thread is building the second child.
    on_make_child([&](const FleetChildSpec& spec) {
        if (spec.service_name == "fan-control-b") fleet->post(ApplySettings{next});
    });
    fleet = make_fleet(fleet_settings(kThree, "a"));
    start();

    const auto expected = [&](std::size_t i) { return settings_for_fleet_miner(*next, kThree[i]); };
    ASSERT_EQ(child(0)->updates().size(), 1u);
    EXPECT_EQ(*child(0)->updates()[0], expected(0));
    ASSERT_EQ(child(1)->updates().size(), 1u) << "the child built meanwhile missed the update";
    EXPECT_EQ(*child(1)->updates()[0], expected(1));
    EXPECT_EQ(*child(2)->spec.settings, expected(2));
    EXPECT_TRUE(child(2)->updates().empty());
    const auto runtime = fleet->children();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*runtime[i].settings, expected(i)) << i;
    EXPECT_EQ(take_window().back().payload["primary_miner_id"], "c");
}

// ---- failures --------------------------------------------------------------------------

TEST_F(FleetServiceFixture, AFailureEndsTheFleetThreadAndLeavesStartedChildrenRunning) {
    on_make_child([](const FleetChildSpec& spec) {
        if (spec.service_name == "fan-control-b") throw std::runtime_error("no thread left");
    });
    auto fleet = make_fleet(fleet_settings(kThree));
    fleet->start();
    ASSERT_TRUE(fleet->wait_stopped(10s));

    const auto events = take_window();
    ASSERT_THAT(names(events), ElementsAre("status"));
    EXPECT_EQ(json_compact(events[0].payload),
              R"({"connection_state":"Error","controller_state":"no thread left","last_update_time":"--"})");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, LogLevel::Error);
    EXPECT_EQ(records[1].category, "error");
    EXPECT_EQ(records[1].message, "fleet service error: no thread left");
    ASSERT_TRUE(records[1].error_text);
    EXPECT_THAT(*records[1].error_text, ::testing::HasSubstr("no thread left"));

    ASSERT_EQ(children_built(), 1u);
    EXPECT_THAT(child(0)->calls(), ElementsAre("start"));
    fleet->request_stop();
    EXPECT_THAT(child(0)->calls(), ElementsAre("start", "request_stop"));
}

// ---- real children ---------------------------------------------------------------------

// Real children against fake miners that answer at once, with no effect of their own (no
// beep, no LED), so that a test sees only its polls.
void quiet_real_children(AppSettings& s) {
    s.request_timeout = 2.0;
    s.miner_speaker_enabled = false;
    s.visual_events_enabled = false;
}

TEST(FleetServiceEndToEnd, ThreeControlServicesAgainstStockMiners) {
    std::vector<std::unique_ptr<test::FakeMiner>> miners;
    std::vector<FleetMinerConfig> entries;
    for (const char* id : {"m1", "m2", "m3"}) {
        auto fake = std::make_unique<test::FakeMiner>();
        fake->on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
        fake->on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        FleetMinerConfig entry = fleet_entry(id, fake->host());
        entry.port = fake->port();
        entries.push_back(entry);
        miners.push_back(std::move(fake));
    }
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    auto window = std::make_shared<EventQueue>(256);
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    auto fleet = std::make_shared<FleetControlService>(fleet_settings(entries, "m2",
                                                                      [](AppSettings& s) { s.request_timeout = 2.0; }),
                                                       window, std::make_shared<test::RecordingNotifier>(), options);
    fleet->start();
    // The fleet thread and the three children, each at its wait after the first poll.
    ASSERT_TRUE(clock->wait_until_waiting(4));
    clock->advance(150ms);
    ASSERT_TRUE(clock->wait_until_waiting(4));

    std::vector<ControllerEvent> events = window->take_up_to(1000);
    std::vector<Json> snapshots;
    const Json* last_summary = nullptr;
    for (const ControllerEvent& e : events) {
        if (e.name == "snapshot") snapshots.push_back(e.payload);
        if (e.name == "fleet_summary") last_summary = &e.payload;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "fleet_summary");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["poll_count"], 1);
    EXPECT_GT(snapshots[0]["stats"]["chip_temp_max"].get<double>(), 0.0);
    // The children keep only a row's statistics until a snapshot goes on: the window gets
    // the whole map, chips and pools among it.
    EXPECT_EQ(test::key_list(snapshots[0]["stats"]), test::snapshot_stats_keys());
    EXPECT_FALSE(snapshots[0]["stats"]["chip_telemetry"].empty());
    EXPECT_FALSE(snapshots[0]["stats"]["pools"].empty());
    ASSERT_NE(last_summary, nullptr);
    for (const Json& row : (*last_summary)["miners"]) {
        EXPECT_EQ(row["connection_state"], "Connected") << row["id"];
        EXPECT_EQ(row["poll_count"], 1);
    }

    const auto children = fleet->children();
    fleet->request_stop();
    EXPECT_TRUE(fleet->wait_stopped(10s));
    for (const FleetMinerRuntime& child : children) {
        auto service = std::dynamic_pointer_cast<FanControlService>(child.service);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->name(), "fan-control-" + child.profile.id);
        EXPECT_TRUE(service->wait_stopped(10s)) << child.profile.id;
    }
    for (std::size_t i = 0; i < miners.size(); ++i) {
        const auto commands = miners[i]->commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "estats"), 1) << i;
    }
}

// A miner added while the fleet runs starts (and polls) at once, and from then on polls at
// the moments of the miner that was there before it, moved by its place in the list: the
// children's polls fall on one grid of the polling interval, however far apart they started.
TEST(FleetServiceEndToEnd, AMinerStartedLaterPollsAtTheSameMomentsAsTheOthers) {
    std::vector<std::unique_ptr<test::FakeMiner>> miners;
    std::vector<FleetMinerConfig> entries;
    for (const char* id : {"m1", "m2"}) {
        auto fake = std::make_unique<test::FakeMiner>();
        fake->on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
        fake->on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        fake->otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
        FleetMinerConfig entry = fleet_entry(id, fake->host());
        entry.port = fake->port();
        entries.push_back(entry);
        miners.push_back(std::move(fake));
    }
    const auto settings_of = [](std::vector<FleetMinerConfig> list) {
        return fleet_settings(std::move(list), "m1", [](AppSettings& s) {
            quiet_real_children(s);
            s.polling_interval = 1;
        });
    };
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    const MonoTime origin = clock->monotonic();
    auto window = std::make_shared<EventQueue>(10000);
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    auto fleet = std::make_shared<FleetControlService>(settings_of({entries[0]}), window, nullptr, options);
    fleet->start();
    ASSERT_TRUE(clock->wait_until_waiting(2));  // the fleet thread and m1 after its first poll
    clock->advance(300ms);
    ASSERT_TRUE(clock->wait_until_waiting(2));
    fleet->post(ApplySettings{settings_of(entries)});

    // The moments (since the start) at which each miner was asked for its statistics.
    std::vector<std::vector<std::chrono::microseconds>> polled(2);
    std::vector<std::size_t> seen = {1, 0};  // m1's first poll, at the start
    const auto note_polls = [&] {
        for (std::size_t i = 0; i < miners.size(); ++i) {
            const auto commands = miners[i]->commands();
            const auto count = static_cast<std::size_t>(std::count(commands.begin(), commands.end(), "estats"));
            for (; seen[i] < count; ++seen[i])
                polled[i].push_back(std::chrono::duration_cast<std::chrono::microseconds>(clock->monotonic() - origin));
        }
    };
    const auto spacing = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(FLEET_POLL_SPACING_SECONDS));
    // To 2 s and a spacing, 50 ms at a time, and a spacing after each whole second.
    std::vector<std::chrono::microseconds> moments;
    for (auto at = 350ms; at <= 2000ms; at += 50ms) {
        moments.push_back(at);
        if (at % 1s == 0ms) moments.push_back(at + spacing);
    }
    for (const std::chrono::microseconds at : moments) {
        clock->advance(at - (clock->monotonic() - origin));
        ASSERT_TRUE(clock->wait_until_waiting(fleet->children().size() + 1)) << at.count();
        note_polls();
    }
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_finished(10s));

    // m2 polled first when the fleet's turn after the save started it, half a second after
    // m1's start; one interval after its own start would have been 1.5 s. Second in the
    // list, it then polls a spacing after m1.
    EXPECT_THAT(polled[0], ElementsAre(1000ms, 2000ms));
    EXPECT_THAT(polled[1], ElementsAre(::testing::AllOf(::testing::Gt(300ms), ::testing::Lt(1000ms)), 1000ms + spacing,
                                       2000ms + spacing));
}

// Two real children against stock miners that find a block at their second poll and refuse
// the LED: every line of a child's service thread and of its effect worker names the
// child's miner, and the fleet thread's own lines name none.
TEST(FleetServiceEndToEnd, EveryLineOfAChildAndItsEffectWorkerNamesItsMiner) {
    const std::string summary = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    std::string one_block = summary;
    one_block.replace(one_block.find("Found Blocks=0"), 14, "Found Blocks=1");
    std::vector<std::unique_ptr<test::FakeMiner>> miners;
    std::vector<FleetMinerConfig> entries;
    for (const char* id : {"m1", "m2"}) {
        auto fake = std::make_unique<test::FakeMiner>();
        fake->on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
        fake->on_sequence("summary+lcd+coin+pools", {test::FakeStep::reply(summary), test::FakeStep::reply(one_block)});
        fake->otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
        fake->on_writes(test::FakeStep::reply(
            "STATUS=E,When=1,Code=45,Msg=Access denied to 'ascset' command,Description=cgminer 4.11.1|"));
        FleetMinerConfig entry = fleet_entry(id, fake->host());
        entry.port = fake->port();
        entries.push_back(entry);
        miners.push_back(std::move(fake));
    }
    test::TempDir dir;
    test::ScopedThreadTaggedLog log;
    auto clock = std::make_shared<ManualClock>();
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    auto fleet = std::make_shared<FleetControlService>(fleet_settings(entries, "m1",
                                                                      [](AppSettings& s) {
                                                                          s.request_timeout = 2.0;
                                                                          s.miner_speaker_enabled = false;
                                                                      }),
                                                       std::make_shared<EventQueue>(256),
                                                       std::make_shared<test::RecordingNotifier>(), options);
    fleet->start();
    // The fleet thread and both children, each at its wait after the first poll.
    ASSERT_TRUE(clock->wait_until_waiting(3));
    // The second poll of each (the second miner's a spacing after the first's): a found
    // block, its effect refused at the first step.
    clock->advance(5s + std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::duration<double>(FLEET_POLL_SPACING_SECONDS)));
    ASSERT_TRUE(clock->wait_until_waiting(3));
    const auto children = fleet->children();
    ASSERT_EQ(children.size(), 2u);
    for (const FleetMinerRuntime& child : children) {
        auto service = std::dynamic_pointer_cast<FanControlService>(child.service);
        ASSERT_NE(service, nullptr);
        EXPECT_TRUE(service->TEST_state().visual_effects.wait_workers_done(10s)) << child.profile.id;
    }
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_stopped(10s));
    for (const FleetMinerRuntime& child : children)
        ASSERT_TRUE(std::dynamic_pointer_cast<FanControlService>(child.service)->wait_stopped(10s));

    for (const FleetMinerConfig& entry : entries) {
        const std::string prefix = "[Miner " + entry.id + "] ";
        const std::vector<std::string> lines = log.messages_of("fan-control-" + entry.id);
        EXPECT_THAT(lines, ::testing::Contains(prefix + "controller service started"));
        EXPECT_THAT(lines, ::testing::Contains(prefix + "found block event detected"));
        for (const std::string& line : lines) EXPECT_TRUE(line.starts_with(prefix)) << line;
    }
    // Both workers share their thread's name; their lines tell their miners apart.
    const std::vector<std::string> worker_lines = log.messages_of("visual-");
    for (const FleetMinerConfig& entry : entries)
        EXPECT_THAT(worker_lines, ::testing::Contains(::testing::StartsWith("[Miner " + entry.id +
                                                                            "] LED command rejected: Access denied")));
    for (const std::string& line : worker_lines)
        EXPECT_TRUE(line.starts_with("[Miner m1] ") || line.starts_with("[Miner m2] ")) << line;
    const std::vector<std::string> fleet_lines = log.messages_of(FleetControlService::THREAD_NAME);
    EXPECT_THAT(fleet_lines, ElementsAre("fleet service started with 2 miner(s)", "fleet service stopped"));
}

// A miner renamed while the fleet runs keeps its child, which names it anew from the save
// on: in its log lines, its notifications (the block found at its next poll) and its row
// of the next summary.
TEST(FleetServiceEndToEnd, ARenamedMinerIsNamedAnewFromTheSaveOnWithoutARestart) {
    const std::string summary = test::read_text(test::data_path("cgminer/summary-lcd-coin-pools.txt"));
    std::string one_block = summary;
    one_block.replace(one_block.find("Found Blocks=0"), 14, "Found Blocks=1");
    test::FakeMiner fake;
    fake.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
    fake.on_sequence("summary+lcd+coin+pools", {test::FakeStep::reply(summary), test::FakeStep::reply(one_block)});
    fake.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    FleetMinerConfig entry = fleet_entry("m1", fake.host());
    entry.port = fake.port();
    const auto settings_with = [&](const FleetMinerConfig& miner) {
        return fleet_settings({miner}, "m1", quiet_real_children);
    };
    test::TempDir dir;
    test::ScopedThreadTaggedLog log;
    auto clock = std::make_shared<ManualClock>();
    auto notifier = std::make_shared<test::RecordingNotifier>();
    auto window = std::make_shared<EventQueue>(256);
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    auto fleet = std::make_shared<FleetControlService>(settings_with(entry), window, notifier, options);
    fleet->start();
    ASSERT_TRUE(clock->wait_until_waiting(2));  // the fleet thread and the child after its first poll
    const std::size_t lines_before = log.messages_of("fan-control-m1").size();

    const FleetMinerConfig renamed = with(entry, [](FleetMinerConfig& m) { m.name = "Rack 7"; });
    fleet->post(ApplySettings{settings_with(renamed)});
    // The child takes the update on its own thread at its next wake, and counts its next
    // poll from there.
    clock->advance(5s);
    ASSERT_TRUE(clock->wait_until_waiting(2));
    // The fleet's turn after the update shows the new name in the miner's row.
    Json renamed_summary;
    for (const ControllerEvent& e : window->take_up_to(10000))
        if (e.name == "fleet_summary") renamed_summary = e.payload;
    ASSERT_TRUE(renamed_summary.is_object());
    EXPECT_EQ(renamed_summary["miners"][0]["name"], "Rack 7");
    EXPECT_EQ(renamed_summary["miners"][0]["poll_count"], 1) << "the row keeps what the miner reported";
    clock->advance(5s);  // the second poll finds a block
    ASSERT_TRUE(clock->wait_until_waiting(2));
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_stopped(10s));
    const auto children = fleet->children();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_TRUE(std::dynamic_pointer_cast<FanControlService>(children[0].service)->wait_stopped(10s));

    const std::vector<std::string> lines = log.messages_of("fan-control-m1");
    ASSERT_GT(lines.size(), lines_before);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Miner m1] controller service started"), 1)
        << "the child ran on, it was not started again";
    for (std::size_t i = 0; i < lines_before; ++i) EXPECT_TRUE(lines[i].starts_with("[Miner m1] ")) << lines[i];
    for (std::size_t i = lines_before; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with("[Rack 7] ")) << lines[i];
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("[Rack 7] poll 2: ")));
    std::vector<test::Notification> blocks;
    for (const test::Notification& n : notifier->calls())
        if (n.event == "found_block") blocks.push_back(n);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].title.starts_with("Rack 7: ")) << blocks[0].title;
    EXPECT_TRUE(blocks[0].message.starts_with("Rack 7 (" + fake.host() + ")\n")) << blocks[0].message;
}

// Three miners that answer reads at once and drip the reply to every write a byte at a
// time. A stop of the fleet ends every child's exchange and thread within one request
// time-out and a second (the client alone would hold on for four time-outs), and no miner
// receives a write after it.
TEST(FleetServiceEndToEnd, AStopDuringDrippedWriteRepliesEndsEveryChildInTimeAndNoWriteFollows) {
    constexpr double timeout = 5.0;
    std::vector<std::unique_ptr<test::FakeMiner>> miners;
    std::vector<FleetMinerConfig> entries;
    for (const char* id : {"m1", "m2", "m3"}) {
        auto fake = std::make_unique<test::FakeMiner>();
        fake->on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
        fake->on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        fake->on_writes(test::FakeStep::trickle("STATUS=S,Msg=ASC 0 set OK|", 50ms, true));
        FleetMinerConfig entry = fleet_entry(id, fake->host());
        entry.port = fake->port();
        entries.push_back(entry);
        miners.push_back(std::move(fake));
    }
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    auto fleet =
        std::make_shared<FleetControlService>(fleet_settings(entries, "m1",
                                                             [&](AppSettings& s) { s.request_timeout = timeout; }),
                                              std::make_shared<EventQueue>(256),
                                              std::make_shared<test::RecordingNotifier>(), options);
    fleet->start();
    // Every child is in its first write, the miner dripping the reply.
    for (const auto& miner : miners) ASSERT_TRUE(miner->wait_for_writes(1));
    std::vector<std::size_t> writes_at_stop;
    for (const auto& miner : miners) writes_at_stop.push_back(miner->writes().size());
    const auto children = fleet->children();
    ASSERT_EQ(children.size(), 3u);

    fleet->request_stop();
    const auto bound = std::chrono::milliseconds(static_cast<int>((timeout + 1.0) * 1000.0));
    EXPECT_TRUE(fleet->wait_stopped(bound));
    for (const FleetMinerRuntime& child : children) {
        auto service = std::dynamic_pointer_cast<FanControlService>(child.service);
        ASSERT_NE(service, nullptr);
        EXPECT_TRUE(service->wait_stopped(bound)) << child.profile.id;
        ASSERT_TRUE(service->wait_stopped(60s)) << child.profile.id;
    }
    for (std::size_t i = 0; i < miners.size(); ++i)
        EXPECT_EQ(miners[i]->writes().size(), writes_at_stop[i]) << entries[i].id;
    // Stopped, not failed: no failure line for the writes given up.
    for (const LogRecord& record : log.records())
        EXPECT_FALSE(record.level == LogLevel::Error && record.message.find("failed") != std::string::npos)
            << record.message;
}

// Start, Start, Stop handed to the fleet while its children wait: every child takes the
// stop as the last word, so no child begins a sweep and no miner gets a clock; a start
// pressed after it begins a sweep on every child.
TEST(FleetServiceEndToEnd, AStopWithdrawsEveryChildsStartsPostedBeforeIt) {
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    std::mutex mutex;
    std::vector<std::shared_ptr<test::FakeMinerClient>> clients;
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    options.client_factory = [&](const AppSettings&) -> std::shared_ptr<MinerClient> {
        auto client = std::make_shared<test::FakeMinerClient>();
        MinerStats stats(62.0, 68.0);
        stats.fan_percent = 40;
        stats.hashrate_ths = 6.1;
        client->stats.set_fallback(stats);
        std::scoped_lock lock(mutex);
        clients.push_back(client);
        return client;
    };
    auto fleet = std::make_shared<FleetControlService>(
        fleet_settings({fleet_entry("m1", "10.0.0.1"), fleet_entry("m2", "10.0.0.2")}, "m1",
                       [](AppSettings& s) {
                           s.minimum_fan = 40;
                           s.hashrate_priority_enabled = false;
                           s.autotune_frequency_candidates = "432";
                           s.autotune_temperature_targets = "80";
                       }),
        std::make_shared<EventQueue>(256), std::make_shared<test::RecordingNotifier>(), options);
    fleet->start();
    // The fleet thread and both children, each at its wait after the first poll.
    ASSERT_TRUE(clock->wait_until_waiting(3));
    const auto clocks_sent = [&] {
        std::scoped_lock lock(mutex);
        std::size_t total = 0;
        for (const auto& client : clients) total += client->count("set_base_frequency");
        return total;
    };
    const auto sweeps_started = [&] {
        const auto messages = log.messages();
        return std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
            // A child's lines begin with its miner's name.
            return m.find("] autotune started") != std::string::npos;
        });
    };

    fleet->post(StartAutotune{});
    fleet->post(StartAutotune{});
    fleet->post(StopAutotune{});
    for (int step = 0; step < 4; ++step) {
        clock->advance(250ms);
        ASSERT_TRUE(clock->wait_until_waiting(3));
    }
    EXPECT_EQ(sweeps_started(), 0);
    EXPECT_EQ(clocks_sent(), 0u);

    fleet->post(StartAutotune{});
    clock->advance(250ms);
    ASSERT_TRUE(clock->wait_until_waiting(3));
    EXPECT_EQ(sweeps_started(), 2);
    EXPECT_EQ(clocks_sent(), 2u) << "the first point's clock, once per miner";

    const auto children = fleet->children();
    fleet->request_stop();
    clock->advance(1s);
    EXPECT_TRUE(fleet->wait_stopped(10s));
    for (const FleetMinerRuntime& child : children)
        EXPECT_TRUE(std::dynamic_pointer_cast<FanControlService>(child.service)->wait_stopped(10s));
}

// Two real children whose miners stay critical for 10 minutes with TMax moving on every
// poll: each miner's owner hears of its danger once, named by the miner, whatever the
// other miner does.
TEST(FleetServiceEndToEnd, EachMinerAlertsItsWatchdogDangerOnce) {
    const std::vector<FleetMinerConfig> entries = {fleet_entry("a", "10.0.0.1"), fleet_entry("b", "10.0.0.2")};
    std::map<std::string, std::shared_ptr<test::FakeMinerClient>> clients;
    for (const FleetMinerConfig& entry : entries) {
        auto client = std::make_shared<test::FakeMinerClient>();
        // Miner b runs half a degree above a, so the two never give the same reason.
        const double offset = entry.id == "a" ? 0.0 : 0.5;
        for (int poll = 0; poll < 200; ++poll) {
            MinerStats stats(90.0, 96.0 + offset + poll % 14);
            stats.fan_percent = 100;
            stats.hashrate_ths = 6.0;
            client->stats.push(stats);
        }
        clients[entry.ip] = client;
    }
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    auto window = std::make_shared<EventQueue>(10000);
    auto notifier = std::make_shared<test::RecordingNotifier>();
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    options.client_factory = [&clients](const AppSettings& s) -> std::shared_ptr<MinerClient> {
        return clients.at(s.miner_ip);
    };
    auto fleet = std::make_shared<FleetControlService>(fleet_settings(entries, "a",
                                                                      [](AppSettings& s) { quiet_real_children(s); }),
                                                       window, notifier, options);
    fleet->start();
    ASSERT_TRUE(clock->wait_until_waiting(3));  // the fleet thread and both children
    // 10 minutes of 5 s polls, in half polls: the second miner polls a spacing after the first.
    for (int step = 0; step < 240; ++step) {
        clock->advance(2500ms);
        ASSERT_TRUE(clock->wait_until_waiting(3)) << step;
        (void)window->take_up_to(10000);
    }
    fleet->request_stop();
    ASSERT_TRUE(fleet->wait_finished(10s));

    std::vector<std::string> alerts;
    for (const test::Notification& n : notifier->calls_of("controller_errors"))
        if (n.title.ends_with("Safety Watchdog")) alerts.push_back(n.title + " | " + n.message);
    EXPECT_THAT(alerts, ::testing::UnorderedElementsAre(
                            ::testing::AllOf(::testing::StartsWith("Miner a: Safety Watchdog | "),
                                             ::testing::HasSubstr("TMax 96.0 C reached critical threshold")),
                            ::testing::AllOf(::testing::StartsWith("Miner b: Safety Watchdog | "),
                                             ::testing::HasSubstr("TMax 96.5 C reached critical threshold"))));
    for (const auto& [ip, client] : clients) EXPECT_GE(client->count("query_stats"), 110u) << ip;
    // The log still has a line per changed action, on each miner.
    std::size_t action_lines = 0;
    for (const std::string& m : log.messages()) action_lines += m.find("safety watchdog action: ") != std::string::npos;
    EXPECT_GE(action_lines, 220u);
}

// What the miner at 10.0.0.2 hears from the fleet's child of entry "m1" in four polls, and
// what its owner is told: the child either started for it, or the entry was re-addressed
// to it from 10.0.0.1 after its child had polled that miner critical, counted its shares,
// had its base clock refused, tried a sweep and raised its alerts. The fleet stops that
// child and starts a new one, so the new miner gets what a fresh child sends.
struct SecondMinerRun {
    std::vector<Json> calls;  // the second miner's, each its name and arguments
    std::vector<test::Notification> notices;
    std::vector<Json> autotune;  // the "autotune" map of each snapshot of the second miner
    std::vector<std::string> first_miner_calls;
    std::vector<std::string> first_miner_sweep;  // the phases of its sweep
};

SecondMinerRun serve_second_miner(bool readdressed) {
    const auto critical = [](std::int64_t accepted) {
        MinerStats stats(90.0, 97.0);
        stats.fan_percent = 100;
        stats.hashrate_ths = 6.0;
        stats.frequency_mhz = 420.0;
        stats.frequency_profile = "420 420 420 420";
        stats.accepted_shares = accepted;
        stats.rejected_shares = 0;
        stats.found_blocks = 0;
        return stats;
    };
    std::map<std::string, std::shared_ptr<test::FakeMinerClient>> clients{{"10.0.0.1",
                                                                           std::make_shared<test::FakeMinerClient>()},
                                                                          {"10.0.0.2",
                                                                           std::make_shared<test::FakeMinerClient>()}};
    clients["10.0.0.1"]->stats.set_fallback(critical(10));
    for (const char* write : {"set_fan_speed", "set_base_frequency"})
        clients["10.0.0.1"]->write(write).set_fallback({false, "refused", "STATUS=E,Msg=refused"});
    clients["10.0.0.2"]->stats.set_fallback(critical(5000));
    const FleetMinerConfig second = fleet_entry("m1", "10.0.0.2");
    const auto settings_with = [](const FleetMinerConfig& entry) {
        return fleet_settings({entry}, "m1", [](AppSettings& s) {
            quiet_real_children(s);
            s.experimental_frequency_enabled = true;
            s.frequency_base_mhz = 400;  // below the clock in force: no hot miner holds it back
            s.discord_notify_shares = true;
        });
    };
    SecondMinerRun run;
    test::TempDir dir;
    test::ScopedLogCapture log;
    auto clock = std::make_shared<ManualClock>();
    auto window = std::make_shared<EventQueue>(10000);
    auto notifier = std::make_shared<test::RecordingNotifier>();
    FleetControlServiceOptions options;
    options.clock = clock;
    options.learning_dir = dir.path();
    options.client_factory = [&clients](const AppSettings& s) -> std::shared_ptr<MinerClient> {
        return clients.at(s.miner_ip);
    };
    auto fleet = std::make_shared<FleetControlService>(
        settings_with(readdressed ? with(second, [](FleetMinerConfig& m) { m.ip = "10.0.0.1"; }) : second), window,
        notifier, options);
    fleet->start();
    // A step, then a relay turn of the fleet for what the child published in it.
    const auto turn = [&](std::chrono::milliseconds step) {
        for (const std::chrono::milliseconds wait : {step, 150ms}) {
            clock->advance(wait);
            EXPECT_TRUE(clock->wait_until_waiting(2));  // the fleet thread and the child
        }
    };
    EXPECT_TRUE(clock->wait_until_waiting(2));
    if (readdressed) {
        turn(5s);
        // A sweep on the hot miner ends at once, leaving its verdict in the sweep's state.
        fleet->post(StartAutotune{});
        turn(5s);
        for (const ControllerEvent& event : window->take_up_to(10000))
            if (event.name == "autotune") run.first_miner_sweep.push_back(event.payload["phase"].get<std::string>());
        fleet->post(ApplySettings{settings_with(second)});
        turn(150ms);  // the fleet's turn starts the new child, which polls at once
    }
    for (int poll = 0; poll < 3; ++poll) turn(5s);
    fleet->request_stop();
    EXPECT_TRUE(fleet->wait_finished(10s));

    for (const test::MinerCall& call : clients["10.0.0.2"]->calls())
        run.calls.push_back(Json{{"name", call.name}, {"args", call.args}});
    for (const test::Notification& notice : notifier->calls())
        if (notice.message.find("(10.0.0.2)") != std::string::npos) run.notices.push_back(notice);
    for (const ControllerEvent& event : window->take_up_to(10000))
        if (event.name == "snapshot") run.autotune.push_back(event.payload["autotune"]);
    run.first_miner_calls = clients["10.0.0.1"]->call_names();
    return run;
}

TEST(FleetServiceEndToEnd, AReaddressedMinerHearsWhatAFreshChildSendsAndNothingOfTheOldMiner) {
    const SecondMinerRun fresh = serve_second_miner(false);
    const SecondMinerRun readdressed = serve_second_miner(true);

    // The old miner had its sweep and the writes refused.
    EXPECT_FALSE(readdressed.first_miner_sweep.empty());
    EXPECT_NE(readdressed.first_miner_sweep.back(), "Idle");
    for (const char* write : {"set_fan_speed", "set_base_frequency"})
        EXPECT_GE(std::count(readdressed.first_miner_calls.begin(), readdressed.first_miner_calls.end(), write), 1)
            << write;
    // The fresh child's run has what the old miner's state would change: the clock applied,
    // the danger told, no shares counted from another miner's total.
    const auto named = [](const std::vector<Json>& calls, const std::string& name) {
        return std::count_if(calls.begin(), calls.end(), [&](const Json& call) { return call["name"] == name; });
    };
    EXPECT_GE(named(fresh.calls, "set_base_frequency"), 1);
    EXPECT_GE(named(fresh.calls, "set_fan_speed"), 1);
    EXPECT_EQ(named(fresh.calls, "query_identity"), 1);
    std::vector<std::string> events;
    for (const test::Notification& notice : fresh.notices) events.push_back(notice.event);
    EXPECT_THAT(events, ::testing::Contains("critical_temperature"));
    EXPECT_THAT(events, ::testing::Contains("miner_connected"));
    EXPECT_THAT(events, ::testing::Not(::testing::Contains("accepted_share")));
    ASSERT_EQ(fresh.autotune.size(), 4u);

    EXPECT_EQ(readdressed.calls, fresh.calls);
    EXPECT_EQ(readdressed.notices, fresh.notices);
    EXPECT_EQ(readdressed.autotune, fresh.autotune);
}

}  // namespace
}  // namespace quillmont
