/*
 * Runs autotune sweeps from start to end against a modelled miner and checks what they send,
 * store, log and publish. The fixture builds a rig of controller parts around a recorded service,
 * so events and service calls land on one timeline in the order they happen. Miner calls pass
 * through the fixture first, which moves the model and lets a test's hook change the coming
 * answer. Time is virtual: waits advance a stepping clock, and stops are planned for a given
 * second. A sweep has to be built with make_sweep before it is run.
 */
#include "controller/autotune_sweep.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "common/json_file.hpp"
#include "common/stop_signal.hpp"
#include "controller/clock_control_state.hpp"
#include "controller/fan_command_path.hpp"
#include "controller/hot_clock_hold.hpp"
#include "controller/refused_writes.hpp"
#include "controller/safety_stage.hpp"
#include "controller/settings_slot.hpp"
#include "foundation/settings.hpp"
#include "support/autotune_miner_model.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/stepping_clock.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using test::MinerModel;
using test::one_point_settings;
using test::sf0_table;

// The service around a sweep, as one timeline: every event published and every call the
// sweep makes of its service, in order. Readings it counts as polls are only counted.
class RecordingHost final : public AutotuneSweepHost {
public:
    // References are kept, not copies, so what is passed in has to outlive the host.
    RecordingHost(const AutoTuneRuntime& record, const SafetyWatchdog& watchdog, MinerClient& client,
                  HotClockHold& hot_clock, const SettingsSlot& settings)
        : record_(record), watchdog_(watchdog), client_(client), hot_clock_(hot_clock), settings_(settings) {}

    MinerClient& client() override { return client_; }
    void suspend_polling() override { add("suspend_polling"); }
    void restore_polling() override { add("restore_polling"); }
    // The poll is put on the timeline before on_poll runs, and nothing is read from the miner. A
    // test uses the callback to look at the record or the stop flag at the very moment the service
    // would poll.
    void poll_once() override {
        add("poll");
        if (on_poll) on_poll();
    }
    // Besides counting, this passes the reading to the clock hold with the settings in force, as
    // the hold judges later clock steps by the latest reading. Without it a sweep would go on
    // being judged by the reading from before it began. Counted readings leave no entry on the
    // timeline.
    void count_reading(const MinerStats& stats) override {
        ++readings_counted;
        hot_clock_.note_reading(stats, *settings_.get());
    }
    void report_offline(const VuzizoApiError& error) override { add("offline", {{"message", error.what()}}); }
    void note_stopped() override { add("exchange_stopped"); }
    // The request is only noted and no clock is sent, so the best profile's clock shows up as an
    // override event and not among the miner calls.
    void apply_frequency_override(int base_mhz) override { add("override", {{"base_mhz", base_mhz}}); }
    void publish_event(ControllerEvent event) override { timeline.push_back(std::move(event)); }
    void publish_status(const std::string& state, const std::string& message) override {
        add("status", {{"connection_state", state}, {"controller_state", message}});
    }
    // The payload is built at once from the record and the watchdog as they stand, so later
    // changes to either do not reach snapshots already on the timeline. The reading itself is not
    // kept.
    void publish_snapshot(const MinerStats&, const ControllerDecision& decision) override {
        add("snapshot", {{"controller_state", decision.state},
                         {"decision", decision.field_map()},
                         {"autotune", field_map(record_)},
                         {"watchdog", field_map(watchdog_.last_status())}});
    }

    // Kept in the order of the calls, since tests compare neighbours such as the last published
    // record and the poll after it.
    std::vector<ControllerEvent> timeline;
    std::size_t readings_counted = 0;
    std::function<void()> on_poll;

private:
    void add(const std::string& name, Json payload = Json::object()) {
        timeline.push_back(ControllerEvent{name, std::move(payload)});
    }

    const AutoTuneRuntime& record_;
    const SafetyWatchdog& watchdog_;
    MinerClient& client_;
    HotClockHold& hot_clock_;
    const SettingsSlot& settings_;
};

// A sweep over the parts a service hands it, with the service itself recorded.
struct SweepRig {
    // Members are initialized in the order they are declared, whatever the order written here. The
    // host needs the record, the watchdog, the clock hold and the slot, and the sweep needs the
    // host, so those two are declared last; destruction then takes them down first.
    SweepRig(std::shared_ptr<const AppSettings> settings, const std::filesystem::path& learning_path,
             const std::shared_ptr<const Clock>& clock, NotificationSink& notifier, MinerClient& client)
        : slot(std::make_shared<SettingsSlot>(std::move(settings))),
          adaptive(learning_path, clock),
          watchdog(clock),
          fan_path(clock, watchdog, adaptive, notifier, last_fan_command, refused_writes),
          safety(clock, watchdog, notifier, fan_path),
          host(record, watchdog, client, hot_clock, *slot),
          sweep(AutotuneSweepParts{.clock = clock,
                                   .settings = slot,
                                   .adaptive = adaptive,
                                   .watchdog = watchdog,
                                   .safety = safety,
                                   .fan_path = fan_path,
                                   .clock_control = clock_control,
                                   .hot_clock = hot_clock,
                                   .record = record,
                                   .last_fan_command = last_fan_command,
                                   .notifier = notifier,
                                   .stop_event = stop_event,
                                   .autotune_stop = autotune_stop,
                                   .host = host}) {
        // As the service starts its record.
        record.best_summary = autotune_summary_or_dash(adaptive.format_best_frequency_benchmark(*slot->get()));
    }

    std::shared_ptr<SettingsSlot> slot;
    AdaptiveFanController adaptive;
    SafetyWatchdog watchdog;
    // Declared ahead of fan_path, whose constructor is given this string and refused_writes;
    // placed below it, they would be handed over before their own construction.
    std::string last_fan_command = "None";
    RefusedWrites refused_writes;
    FanCommandPath fan_path;
    SafetyStage safety;
    ClockControlState clock_control;
    // The latest good reading the clock steps are judged by: a poll's before the sweep as a
    // test notes it, then the sweep's.
    HotClockHold hot_clock;
    AutoTuneRuntime record;
    StopFlag stop_event;
    AutotuneStopRequests autotune_stop;
    RecordingHost host;
    AutotuneSweep sweep;
};

// A sweep on a stepping clock, run on the test thread, so a sweep of any length runs at
// once in virtual time.
class AutotuneSweepRun : public ::testing::Test {
protected:
    // Builds a new rig from the one-point settings with the test's change applied. The old rig
    // goes first because its host refers to the old client. Clock, log, model and learning file
    // belong to the fixture and carry on, so a test that calls this in a loop has to reset
    // whatever must not leak from case to case.
    void make_sweep(const std::function<void(AppSettings&)>& change = {}) {
        AppSettings settings = one_point_settings();
        if (change) change(settings);
        rig.reset();
        client = std::make_shared<test::FakeMinerClient>();
        client->set_on_call([this](const test::MinerCall& call) { on_call(call); });
        rig = std::make_unique<SweepRig>(std::make_shared<const AppSettings>(settings), learning_path(), clock,
                                         *notifier, *client);
        sweep_clocks.clear();
        sweep_fan_commands = 0;
    }

    // Runs for a miner call before its answer is taken. The model is moved first, then the answer
    // to a query is set from it, and the hook comes last, so a hook can queue a different reading
    // or an error ahead of that fallback. The model follows a clock or fan command even if the
    // answer is a refusal, unless follows_clock or follows_fan is off.
    void on_call(const test::MinerCall& call) {
        if (call.name == "set_base_frequency" && model.follows_clock) model.clock_mhz = call.args["base_mhz"];
        if (call.name == "set_fan_speed" && model.follows_fan) model.fan = call.args["percent"].get<int>();
        // Clocks and fan speeds count as the sweep's own while the record says running. The rig
        // can be null here, since the client gets this callback before the new rig exists.
        if (rig && rig->record.running) {
            if (call.name == "set_base_frequency") sweep_clocks.push_back(call.args["base_mhz"]);
            if (call.name == "set_fan_speed") ++sweep_fan_commands;
        }
        if (call.name == "query_stats") client->stats.set_fallback(model.reading());
        if (hook) hook(call);
    }

    // A start asked for now, which no stop has followed yet.
    void run_sweep() { rig->sweep.run(rig->autotune_stop.stamp()); }
    // A stop of the sweep alone, as "stop autotune" asks for it.
    void stop_sweep() { rig->autotune_stop.request_stop(); }
    // The service's stop.
    void stop_service() { rig->stop_event.set(); }

    test::FakeMinerClient& miner() { return *client; }
    std::shared_ptr<const AppSettings> settings() const { return rig->slot->get(); }
    const AutoTuneRuntime& record() const { return rig->record; }
    RecordingHost& host() { return rig->host; }
    std::filesystem::path learning_path() const { return dir / "learning.json"; }
    // A file that is absent or does not parse gives a null value, which lets a test see that
    // nothing was stored.
    Json learning_file() const {
        const std::optional<std::string> bytes = read_file_bytes(learning_path());
        const std::optional<Json> parsed = bytes ? parse_json(*bytes) : std::nullopt;
        return parsed ? *parsed : Json();
    }

    // Taking the events empties the timeline, so a test that needs several views of one sweep
    // keeps the returned list.
    std::vector<ControllerEvent> take_events() {
        std::vector<ControllerEvent> out = std::move(rig->host.timeline);
        rig->host.timeline.clear();
        return out;
    }
    static std::vector<std::string> names(const std::vector<ControllerEvent>& published) {
        std::vector<std::string> out;
        for (const ControllerEvent& e : published) out.push_back(e.name);
        return out;
    }
    // Gives the payloads in publishing order, so front and back are the first and the latest event
    // of that name.
    static std::vector<Json> named(const std::vector<ControllerEvent>& published, const std::string& name) {
        std::vector<Json> out;
        for (const ControllerEvent& e : published)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    static std::vector<std::string> phases(const std::vector<ControllerEvent>& published) {
        std::vector<std::string> out;
        for (const Json& p : named(published, "autotune")) out.push_back(p["phase"].get<std::string>());
        return out;
    }
    // The clocks the sweep itself sent; the best profile's goes through the service's override.
    const std::vector<int>& base_clocks_sent() const { return sweep_clocks; }
    std::vector<int> overrides(const std::vector<ControllerEvent>& published) const {
        std::vector<int> out;
        for (const Json& p : named(published, "override")) out.push_back(p["base_mhz"]);
        return out;
    }
    // The whole message has to match. The capture lives as long as the fixture, so lines of
    // earlier sweeps in the same test are found too.
    bool logged(const std::string& message) const {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<test::SteppingClock> clock = std::make_shared<test::SteppingClock>();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    MinerModel model;
    std::function<void(const test::MinerCall&)> hook;
    std::vector<int> sweep_clocks;
    std::size_t sweep_fan_commands = 0;
    // Declared before the rig, so that on destruction the rig goes first and its host's reference
    // to the client holds until then.
    std::shared_ptr<test::FakeMinerClient> client;
    std::unique_ptr<SweepRig> rig;
};

// ---- refusals ------------------------------------------------------------------------------

TEST_F(AutotuneSweepRun, RefusedSweepsChangeAndPublishNothingAndKeepThePollJob) {
    struct Case {
        std::function<void(AppSettings&)> change;
        std::string line;
    };
    // The two lists fail in different ways: one has an entry that is not a number, the other holds
    // nothing but a separator. Both give the same opening, and just that opening is compared, as
    // the text may go on with a detail.
    for (const Case& c :
         {Case{[](AppSettings& s) { s.miner_ip.clear(); }, "miner IP is required before autotune"},
          Case{[](AppSettings& s) { s.autotune_frequency_candidates = "432,fast"; }, "invalid autotune settings: "},
          Case{[](AppSettings& s) { s.autotune_temperature_targets = " , "; }, "invalid autotune settings: "}}) {
        make_sweep(c.change);
        const AutoTuneRuntime before = record();
        // The start is stamped after this stop, so it is not withdrawn and really reaches the
        // settings checks. That the flag is still set at the end shows that a refusal comes before
        // the point where a start forgets an earlier stop.
        stop_sweep();
        run_sweep();
        // Nothing published, and the service is asked for nothing: its poll job stays.
        EXPECT_TRUE(take_events().empty());
        EXPECT_EQ(host().readings_counted, 0u);
        EXPECT_EQ(record(), before);
        EXPECT_TRUE(rig->autotune_stop.flag().is_set());
        EXPECT_TRUE(miner().calls().empty());
        const std::vector<LogRecord> records = log.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().level, LogLevel::Error);
        EXPECT_EQ(records.back().message.rfind(c.line, 0), 0u) << records.back().message;
    }
}

// ---- one point, all the way -----------------------------------------------------------------

TEST_F(AutotuneSweepRun, OnePointSweepPhasesMessagesAndTheRecordsItPublishes) {
    make_sweep();
    stop_sweep();  // left over from before the start: forgotten
    // Stays empty until the poll runs, so a sweep without a poll would also fail the comparison
    // with false further down.
    std::optional<bool> stop_requested_at_poll;
    host().on_poll = [&] { stop_requested_at_poll = rig->autotune_stop.flag().is_set(); };
    run_sweep();

    const std::vector<ControllerEvent> published = take_events();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.front().name, "suspend_polling") << "no regular poll in a sweep";
    const std::vector<Json> autotune = named(published, "autotune");
    ASSERT_GE(autotune.size(), 6u);
    EXPECT_EQ(published[1].name, "autotune");
    EXPECT_EQ(autotune.front()["phase"], "Starting");
    EXPECT_EQ(autotune.front()["message"], "Starting 1 benchmark points");
    EXPECT_EQ(autotune.front()["running"], true);
    EXPECT_EQ(autotune.front()["total_points"], 1);
    EXPECT_EQ(autotune.front()["best_summary"], "--");
    EXPECT_EQ(autotune[1]["phase"], "Applying");
    EXPECT_EQ(autotune[1]["message"], "Point 1/1: 432 MHz @ 80 C");
    EXPECT_EQ(autotune[1]["frequency_status"], "Waiting for matching SF0");
    EXPECT_EQ(autotune[1]["requested_base_mhz"], 432);
    // The first reading locks the table; the status change is published.
    EXPECT_EQ(autotune[2]["frequency_status"], "Holding SF0 432 432 432 432");
    EXPECT_EQ(autotune[2]["phase"], "Applying");

    std::vector<std::string> seen = phases(published);
    // Only neighbouring repeats are removed, so a phase that came back later would show up twice
    // and fail the match.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_THAT(seen, ElementsAre("Starting", "Applying", "Settling", "Sampling", "Complete"));
    for (const Json& p : autotune) {
        // The names are checked together with their order, so a field that is added, dropped or
        // moved in the published record fails here.
        std::vector<std::string> keys;
        for (const auto& item : p.items()) keys.push_back(item.key());
        EXPECT_THAT(keys, ElementsAre("running", "phase", "message", "current_index", "total_points", "base_mhz",
                                      "target_temperature", "best_summary", "requested_base_mhz",
                                      "expected_frequency_profile", "observed_frequency_profile", "live_frequency_mhz",
                                      "frequency_verified", "frequency_mismatch_count", "frequency_status"));
        if (p["phase"] == "Sampling") {
            EXPECT_EQ(p["message"].get<std::string>().rfind("Point 1/1: 432 MHz @ 80 C, samples ", 0), 0u);
        }
        if (p["phase"] == "Settling") {
            EXPECT_EQ(p["message"], "Point 1/1: 432 MHz @ 80 C");
        }
    }
    const Json& last = autotune.back();
    EXPECT_EQ(last["running"], false);
    EXPECT_EQ(last["phase"], "Complete");
    EXPECT_EQ(last["message"].get<std::string>().rfind("Best profile: 432 MHz @ 80 C: 6.200 TH/s", 0), 0u);
    EXPECT_EQ(last["base_mhz"], 432);
    EXPECT_EQ(last["target_temperature"], 80.0);
    EXPECT_EQ(last["current_index"], 1);
    EXPECT_EQ(last["frequency_verified"], true);
    // The table locked for the point is still in the last record: finishing changes the phase and
    // the message and leaves the frequency fields as the point left them.
    EXPECT_EQ(last["expected_frequency_profile"], "432 432 432 432");
    EXPECT_EQ(autotune.front()["running"], true) << "a published record is a copy";

    // The end: "Complete" still running, the override, the patch, not running, the poll job
    // back and one poll.
    const std::vector<std::string> all = names(published);
    ASSERT_GE(all.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(all.end() - 6, all.end()),
                ElementsAre("autotune", "override", "settings_patch", "autotune", "restore_polling", "poll"));
    EXPECT_EQ(autotune[autotune.size() - 2]["phase"], "Complete");
    EXPECT_EQ(autotune[autotune.size() - 2]["running"], true);
    EXPECT_EQ(named(published, "settings_patch").front().dump(),
              R"({"target_temperature":80.0,"frequency_base_mhz":432,"experimental_frequency_enabled":true,)"
              R"("use_autotune_profile":true})");
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432));
    EXPECT_THAT(overrides(published), ElementsAre(432)) << "the best profile, through the service";
    EXPECT_TRUE(settings()->use_autotune_profile);
    EXPECT_TRUE(settings()->experimental_frequency_enabled);
    EXPECT_EQ(settings()->frequency_base_mhz, 432);
    EXPECT_EQ(settings()->target_temperature, 80.0);
    EXPECT_EQ(stop_requested_at_poll, false);
    EXPECT_TRUE(learning_file()["frequency_temp_benchmarks"].contains("432@80.0"));
    EXPECT_TRUE(logged("autotune started: frequencies=432, targets=80 C, settle=1 min, sample=1 min"));
    EXPECT_TRUE(logged("autotune result: " + last["best_summary"].get<std::string>() + " (passed)"));
    EXPECT_TRUE(logged("applying best autotune profile: " + last["best_summary"].get<std::string>()));
}

// Every reading the sweep takes is handed to the service as a poll; all but the point's
// first are also published as snapshots of the sweep's own decision.
TEST_F(AutotuneSweepRun, EveryReadingIsCountedAndAllButThePointsFirstAreSnapshots) {
    make_sweep([](AppSettings& s) { s.autotune_apply_best_on_finish = false; });
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<Json> snapshots = named(published, "snapshot");
    const std::size_t readings = miner().count("query_stats");
    // One minute of settling and one of sampling at a reading per 5 s give 12 each, and the first
    // reading of the point comes before both.
    EXPECT_EQ(readings, 1u + 12u + 12u);
    EXPECT_EQ(host().readings_counted, readings);
    EXPECT_EQ(snapshots.size(), readings - 1);
    EXPECT_EQ(snapshots.front()["controller_state"], "Autotune settling");
    EXPECT_EQ(snapshots.back()["controller_state"], "Autotune sampling");
    EXPECT_EQ(snapshots.front()["autotune"]["running"], true);
}

// ---- stops ---------------------------------------------------------------------------------

TEST_F(AutotuneSweepRun, AStopDuringTheSecondOfThreePointsStoresItAndRunsNoMore) {
    // The first point ends a little after 120 s, so 200 s lies nearly 80 s into the second: its 60
    // s of settling are over, and its 12 samples are not yet complete.
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "432,436,440"; });
    // Each point takes two minutes and a little: the stop falls into the second one's sampling.
    clock->at(200.0, [&] { stop_sweep(); });
    // The poll after the sweep sees the stop request forgotten.
    std::optional<bool> stop_requested_after_sweep;
    host().on_poll = [&] { stop_requested_after_sweep = rig->autotune_stop.flag().is_set(); };
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432, 436));
    const Json stored = learning_file()["frequency_temp_benchmarks"];
    EXPECT_TRUE(stored.contains("432@80.0"));
    EXPECT_TRUE(stored.contains("436@80.0"));
    EXPECT_FALSE(stored.contains("440@80.0"));
    const std::vector<Json> autotune = named(published, "autotune");
    EXPECT_EQ(autotune.back()["phase"], "Stopped");
    EXPECT_EQ(autotune.back()["message"], "Autotune stopped by user");
    EXPECT_EQ(autotune.back()["running"], false);
    EXPECT_EQ(autotune.back()["current_index"], 2);
    EXPECT_EQ(autotune.back()["base_mhz"], 436);
    // Two points have stored benchmarks by now, yet a sweep that was stopped neither patches the
    // settings nor moves the clock to the best of them.
    EXPECT_THAT(names(published), Not(Contains("settings_patch")));
    EXPECT_THAT(names(published), Not(Contains("override")));
    EXPECT_EQ(names(published).back(), "poll") << "one poll follows";
    EXPECT_TRUE(logged("autotune stopped by user"));
    EXPECT_EQ(stop_requested_after_sweep, false);
    EXPECT_FALSE(settings()->use_autotune_profile);
    // The stopped point's partial sample is stored as it stands.
    EXPECT_EQ(stored["436@80.0"]["status"], "accepted");
    EXPECT_LT(stored["436@80.0"]["samples"].get<int>(), 12);
    // A wait notices the stop within a quarter second.
    EXPECT_LE(clock->elapsed(), 200.25 + 1e-9);
}

TEST_F(AutotuneSweepRun, AStopWhileSettlingGivesAStoppedPoint) {
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "432,436"; });
    // At 30 s half of the settling minute has passed, so the point has collected no sample. Its
    // stored duration is the real 30 s, unlike that of a point rejected for an emergency while
    // settling, which is stored with the configured settling length.
    clock->at(30.0, [&] { stop_sweep(); });
    run_sweep();
    const Json stored = learning_file()["frequency_temp_benchmarks"];
    ASSERT_TRUE(stored.contains("432@80.0"));
    EXPECT_EQ(stored["432@80.0"]["status"], "stopped");
    EXPECT_EQ(stored["432@80.0"]["reason"], "stopped by user");
    EXPECT_EQ(stored["432@80.0"]["samples"], 0);
    EXPECT_DOUBLE_EQ(stored["432@80.0"]["duration_seconds"].get<double>(), 30.0);
    EXPECT_FALSE(stored.contains("436@80.0"));
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_THAT(phases(published), Not(Contains("Sampling")));
}

TEST_F(AutotuneSweepRun, AServiceStopEndsTheSweepWithoutAPollAfter) {
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "432,436"; });
    // At 100 s the first point is sampling. The poll job is handed back even though the service is
    // going down, but the single poll that follows other sweeps is left out.
    clock->at(100.0, [&] { stop_service(); });
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<std::string> all = names(published);
    ASSERT_GE(all.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(all.end() - 2, all.end()), ElementsAre("autotune", "restore_polling"))
        << "the poll job is back, and no poll runs";
    const Json last = named(published, "autotune").back();
    EXPECT_EQ(last["running"], false);
    EXPECT_EQ(last["phase"], "Stopped");
    EXPECT_DOUBLE_EQ(clock->elapsed(), 100.0) << "the slice waits on the service flag itself";
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432));
}

// A miner call cut short by the service's stop ends the point as any stop does: stored,
// logged, and no further point.
TEST_F(AutotuneSweepRun, AnExchangeStoppedDuringAPointStoresThePointAsStopped) {
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "432,436"; });
    bool stopped = false;
    // The hook runs before the answer is taken, so the throw queued here hits the very call in
    // progress. The service flag is set together with it, because a service stop is what cuts an
    // exchange short.
    hook = [&](const test::MinerCall& call) {
        if (call.name == "query_stats" && !stopped) {
            stopped = true;
            stop_service();
            miner().stats.push_throw(ExchangeStopped());
        }
    };
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_THAT(names(published), Contains("exchange_stopped"));
    const Json stored = learning_file()["frequency_temp_benchmarks"];
    ASSERT_TRUE(stored.contains("432@80.0"));
    EXPECT_EQ(stored["432@80.0"]["status"], "stopped");
    EXPECT_FALSE(stored.contains("436@80.0"));
    // The call that was cut short was the point's first reading, so there was nothing to compute a
    // fan speed from.
    EXPECT_EQ(miner().count("set_fan_speed"), 0u);
    EXPECT_EQ(named(published, "autotune").back()["phase"], "Stopped");
    EXPECT_EQ(names(published).back(), "restore_polling");
}

// ---- outcomes ------------------------------------------------------------------------------

TEST_F(AutotuneSweepRun, AllPointsRejectedCompletesWithoutAProfile) {
    model.hashrate = 3.0;  // below the ready level of 5 TH/s: nothing is collected
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "432,436"; });
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<Json> autotune = named(published, "autotune");
    EXPECT_EQ(autotune.back()["phase"], "Complete");
    EXPECT_EQ(autotune.back()["message"], "No accepted autotune profile yet");
    EXPECT_EQ(autotune.back()["best_summary"], "--");
    EXPECT_THAT(names(published), Not(Contains("settings_patch")));
    EXPECT_THAT(names(published), Not(Contains("override")));
    EXPECT_TRUE(logged("autotune complete with no accepted profile"));
    EXPECT_EQ(learning_file()["frequency_temp_benchmarks"]["432@80.0"]["reason"], "no ready sample telemetry");
    // No clock was known before this sweep, neither from the service nor from a reading, so there
    // is none to go back to and 436 stays.
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432, 436));
}

TEST_F(AutotuneSweepRun, ApplyBestOffLeavesSettingsAndClockAsTheSweepLeftThem) {
    make_sweep([](AppSettings& s) {
        s.autotune_apply_best_on_finish = false;
        s.autotune_frequency_candidates = "432,436";
    });
    model.hashrate = 6.2;
    // The first point is made the better one, so that the best clock and the clock last sent
    // differ: the record ends with 432 while the miner stays at 436.
    hook = [&](const test::MinerCall& call) {
        if (call.name == "set_base_frequency") model.hashrate = call.args["base_mhz"] == 432 ? 6.4 : 6.0;
    };
    // The slot hands out a shared pointer to constant settings, so this one goes on showing the
    // values from before the sweep even if the slot is given new ones.
    const std::shared_ptr<const AppSettings> before = settings();
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    const Json last = named(published, "autotune").back();
    EXPECT_EQ(last["phase"], "Complete");
    EXPECT_EQ(last["message"].get<std::string>().rfind("Best profile: 432 MHz @ 80 C: 6.400 TH/s", 0), 0u);
    EXPECT_EQ(last["base_mhz"], 432);
    EXPECT_EQ(last["target_temperature"], 80.0);
    // The index still tells how far the sweep got, whereas base_mhz, which was 436 for the second
    // point, now shows the best profile's clock.
    EXPECT_EQ(last["current_index"], 2);
    EXPECT_THAT(names(published), Not(Contains("settings_patch")));
    EXPECT_THAT(names(published), Not(Contains("override")));
    EXPECT_EQ(*settings(), *before);
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432, 436));
    EXPECT_EQ(rig->clock_control.applied_frequency_base_mhz, 436);
}

TEST_F(AutotuneSweepRun, ARefusedPointClockRejectsThatPointAndTheNextStartsAtOnce) {
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "432,436"; });
    model.follows_clock = false;
    // One refusal is queued, so it meets the 432 MHz command, and the command for 436 gets the
    // script's usual answer. The refused point is stored as rejected without taking any virtual
    // time.
    miner().write("set_base_frequency").push({false, "frequency refused", "STATUS=E"});
    std::vector<double> sent_at;
    hook = [&](const test::MinerCall& call) {
        if (call.name == "set_base_frequency") {
            sent_at.push_back(clock->elapsed());
            model.clock_mhz = call.args["base_mhz"];
        }
    };
    run_sweep();
    ASSERT_EQ(sent_at.size(), 2u);
    EXPECT_EQ(sent_at[0], sent_at[1]) << "no settling or sampling after a refused clock";
    EXPECT_THAT(overrides(take_events()), ElementsAre(436)) << "the best profile";
    const Json stored = learning_file()["frequency_temp_benchmarks"];
    EXPECT_EQ(stored["432@80.0"]["status"], "rejected");
    EXPECT_EQ(stored["432@80.0"]["reason"], "frequency command failed");
    EXPECT_EQ(stored["436@80.0"]["status"], "accepted");
    EXPECT_TRUE(logged("autotune frequency failed: frequency refused"));
    // A refusal is an answer from the miner and is logged, not notified; the next test sets it
    // against the failures that are.
    EXPECT_THAT(notifier->events(), Not(Contains("controller_errors")));
    EXPECT_EQ(rig->watchdog.last_status().command_failures, 0) << "reset by the next accepted clock";
}

TEST_F(AutotuneSweepRun, AClockThatCannotBeSentIsNotifiedUnlessTheMinerRefusedIt) {
    struct Case {
        std::function<void(test::Script<ApiCommandResult>&)> answer;
        std::string text;
        bool notified;
    };
    // An answer that says no stays in the log; a lost connection and an argument error are
    // notified as well. All three reject the point without letting the failure out of the sweep,
    // so it still ends in the normal way with one poll.
    for (const Case& c : {Case{[](auto& script) {
                                   script.push({false, "frequency refused", "STATUS=E"});
                               },
                               "frequency refused", false},
                          Case{[](auto& script) { script.push_throw(VuzizoConnectionError("miner unreachable")); },
                               "miner unreachable", true},
                          Case{[](auto& script) { script.push_throw(std::invalid_argument("frequency out of range")); },
                               "frequency out of range", true}}) {
        SCOPED_TRACE(c.text);
        // The rig takes the notifier that is current when make_sweep runs, so the fresh one has to
        // be in place before that call.
        notifier = std::make_shared<test::RecordingNotifier>();
        make_sweep();
        c.answer(miner().write("set_base_frequency"));
        // The log keeps the lines of the earlier cases, so the search below starts where this case
        // begins.
        const std::size_t lines_before = log.records().size();
        run_sweep();
        std::vector<std::string> failures;
        const std::vector<LogRecord> records = log.records();
        for (std::size_t i = lines_before; i < records.size(); ++i)
            if (records[i].message.rfind("autotune frequency failed: ", 0) == 0) failures.push_back(records[i].message);
        EXPECT_THAT(failures, ElementsAre("autotune frequency failed: " + c.text));
        std::vector<test::Notification> errors;
        for (const test::Notification& n : notifier->calls())
            if (n.event == "controller_errors") errors.push_back(n);
        if (c.notified) {
            EXPECT_EQ(errors,
                      (std::vector<test::Notification>{{"controller_errors", "Autotune Frequency Failed", c.text}}));
        } else {
            EXPECT_TRUE(errors.empty());
        }
        EXPECT_EQ(learning_file()["frequency_temp_benchmarks"]["432@80.0"]["reason"], "frequency command failed");
        const std::vector<ControllerEvent> published = take_events();
        EXPECT_EQ(named(published, "autotune").back()["message"], "No accepted autotune profile yet");
        EXPECT_EQ(miner().count("query_stats"), 0u) << "the point never reads the miner";
        EXPECT_EQ(names(published).back(), "poll");
    }
}

TEST_F(AutotuneSweepRun, DryRunSendsNothingButStillPatchesTheSettings) {
    // No clock is sent in a dry run, so the model has none to follow and would go on reporting its
    // own table. Preset to 432, it lets the point pass and the sweep reach a best profile.
    make_sweep([](AppSettings& s) { s.dry_run = true; });
    model.clock_mhz = 432;  // the miner already runs the point's clock
    run_sweep();
    EXPECT_TRUE(base_clocks_sent().empty());
    EXPECT_EQ(miner().count("set_base_frequency"), 0u);
    EXPECT_EQ(miner().count("set_fan_speed"), 0u);
    EXPECT_TRUE(logged("DRY RUN would set autotune frequency to 432 MHz"));
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_THAT(names(published), Contains("settings_patch"));
    EXPECT_THAT(overrides(published), ElementsAre(432)) << "the override writes its own dry-run line";
    EXPECT_TRUE(settings()->use_autotune_profile);
    // The clock is remembered as applied although nothing was sent, but it is not marked as an
    // override.
    EXPECT_EQ(rig->clock_control.applied_frequency_base_mhz, 432);
    EXPECT_FALSE(rig->clock_control.frequency_override_applied);
}

// ---- settle and sample ------------------------------------------------------------------------

TEST_F(AutotuneSweepRun, AStablePointEndsSettlingAfterTheStableMinutes) {
    make_sweep([](AppSettings& s) {
        s.autotune_settle_minutes = 10;
        s.autotune_stable_minutes = 3;
    });
    run_sweep();
    EXPECT_TRUE(logged("autotune point stable after 3.0 min"));
    // The first reading, then stable from the first settle reading: the 37th ends the phase.
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<std::string> seen = phases(published);
    // From the first to the 37th settle reading there are 36 gaps of 5 s, which make the 180 s of
    // the stable time. Without the early end, ten minutes would take 120 readings.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Settling"), 36);
}

TEST_F(AutotuneSweepRun, ReadingsThatKeepFailingAreRetriedUntilEachDeadline) {
    make_sweep();
    miner().stats.set_fallback_error(std::make_exception_ptr(VuzizoConnectionError("no route")));
    // At each query on_call sets a good reading as the fallback, in place of the error set above.
    // The hook therefore queues an error again for each call.
    hook = [&](const test::MinerCall& call) {
        if (call.name == "query_stats") miner().stats.push_throw(VuzizoConnectionError("no route"));
    };
    run_sweep();
    // The point's first reading, 12 settle and 12 sampling cycles of 5 s.
    EXPECT_EQ(miner().count("query_stats"), 1u + 12u + 12u);
    const Json point = learning_file()["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["reason"], "no ready sample telemetry");
    EXPECT_EQ(point["samples"], 0);
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_EQ(named(published, "offline").size(), 1u + 12u + 12u)
        << "each failure goes to the service's offline handling";
    EXPECT_EQ(named(published, "offline").front()["message"], "no route");
    EXPECT_EQ(host().readings_counted, 0u);
    // Settling and Sampling are published along with good readings, and none arrived.
    EXPECT_THAT(phases(published), Not(Contains("Settling")));
    EXPECT_THAT(phases(published), Not(Contains("Sampling")));
    EXPECT_EQ(named(published, "autotune").back()["message"], "No accepted autotune profile yet");
    EXPECT_EQ(named(published, "autotune").back()["running"], false);
}

// A reading that fails for a reason that is not the miner's is told as an autotune error and
// counts as a missing reading.
TEST_F(AutotuneSweepRun, AReadingFailingOtherwiseIsToldAsAnAutotuneErrorAndTheSweepGoesOn) {
    make_sweep();
    // Queued once, this hits the point's first reading. Settling goes on with the next one, so the
    // number of readings handed to the service is one short of the queries.
    miner().stats.push_throw(std::runtime_error("parser broke"));
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<Json> statuses = named(published, "status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses.front()["connection_state"], "Error");
    EXPECT_EQ(statuses.front()["controller_state"], "parser broke");
    EXPECT_THAT(notifier->calls(), Contains(test::Notification{"controller_errors", "Autotune Error", "parser broke"}));
    EXPECT_TRUE(logged("autotune error: parser broke"));
    EXPECT_THAT(names(published), Not(Contains("offline")));
    EXPECT_EQ(host().readings_counted, miner().count("query_stats") - 1);
    EXPECT_EQ(named(published, "autotune").back()["phase"], "Complete");
}

TEST_F(AutotuneSweepRun, AnEmergencyWhileSettlingRejectsWithTheSettleLength) {
    make_sweep([](AppSettings& s) { s.autotune_settle_minutes = 5; });
    int reading = 0;
    hook = [&](const test::MinerCall& call) {
        // The fourth query is the third settle reading, as the first one comes before settling. A
        // copy of the model is heated, so just this one answer is hot and the model itself stays
        // cool.
        if (call.name == "query_stats" && ++reading == 4) {
            MinerModel hot = model;
            hot.tmax = 92.0;
            miner().stats.push(hot.reading());
        }
    };
    run_sweep();
    const Json point = learning_file()["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["status"], "rejected");
    EXPECT_EQ(point["reason"], "emergency temperature during settle");
    EXPECT_EQ(point["samples"], 3) << "the settle readings, the emergency one included";
    // 300 s is the configured settling length of 5 minutes; the point itself ended at its third
    // settle reading.
    EXPECT_DOUBLE_EQ(point["duration_seconds"].get<double>(), 300.0);
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_THAT(phases(published), Not(Contains("Sampling")));
    // The point's first reading gets no snapshot, so index 2 belongs to the fourth query, the hot
    // one.
    EXPECT_EQ(named(published, "snapshot")[2]["decision"]["emergency"], true);
    EXPECT_EQ(named(published, "snapshot")[1]["decision"]["emergency"], false);
    EXPECT_EQ(miner().calls_named("set_fan_speed").back().args["percent"], 100);
}

// ---- the emergency temperature ---------------------------------------------------------------

// The miner, cool so far, reads 96 C (emergency 92) from this query on, at every clock.
void heat_from_now(MinerModel& model, test::FakeMinerClient& miner) {
    // The answer to the current query was already set from the cool model, so changing the model
    // is not enough: the hot reading is queued for this call, and the changed model keeps the
    // later ones hot.
    model.tmax = 96.0;
    miner.stats.push(model.reading());
}

// Builds a reading as the service might have polled it before the sweep. Without a table the clock
// the miner runs stays unknown.
MinerStats poll_reading(double tmax, std::optional<int> table_mhz) {
    MinerModel miner;
    miner.tmax = tmax;
    MinerStats stats = miner.reading();
    stats.frequency_profile = table_mhz ? std::optional<std::string>(sf0_table(*table_mhz)) : std::nullopt;
    return stats;
}

TEST_F(AutotuneSweepRun, AnEmergencyWhileSettlingEndsTheSweepAndGivesTheClockBack) {
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "432,448,464"; });
    rig->clock_control.applied_frequency_base_mhz = 420;
    rig->clock_control.frequency_override_applied = true;
    int reading = 0;
    std::optional<std::size_t> fan_commands_when_hot;
    // The third query is the second settle reading. The number of fan commands so far is kept, so
    // that the check further down can look at those sent from the hot reading on.
    hook = [&](const test::MinerCall& call) {
        if (call.name == "query_stats" && ++reading == 3) {
            heat_from_now(model, miner());
            fan_commands_when_hot = miner().count("set_fan_speed");
        }
    };
    run_sweep();

    // Of three points just one is begun. Going back from 432 to 420 lowers the clock, which is
    // allowed on hot chips.
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432, 420)) << "no later point; the clock of before";
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<Json> autotune = named(published, "autotune");
    EXPECT_EQ(autotune.back()["phase"], "Stopped");
    EXPECT_EQ(autotune.back()["message"], "Autotune stopped: emergency temperature at 432 MHz");
    EXPECT_EQ(autotune.back()["running"], false);
    EXPECT_TRUE(logged("autotune stopped: emergency temperature at 432 MHz"));
    EXPECT_TRUE(logged("Autotune set base frequency back to 420 MHz"));
    EXPECT_THAT(names(published), Not(Contains("override")));
    EXPECT_THAT(names(published), Not(Contains("settings_patch")));
    const std::vector<std::string> all = names(published);
    EXPECT_THAT(std::vector<std::string>(all.end() - 3, all.end()), ElementsAre("autotune", "restore_polling", "poll"));
    // From the hot reading on, the fan is only ever sent the emergency speed.
    const std::vector<test::MinerCall> fans = miner().calls_named("set_fan_speed");
    ASSERT_TRUE(fan_commands_when_hot);
    // There must be at least one command after the hot reading, or the loop would check nothing.
    ASSERT_GT(fans.size(), *fan_commands_when_hot);
    for (std::size_t i = *fan_commands_when_hot; i < fans.size(); ++i) EXPECT_EQ(fans[i].args["percent"], 100);
    EXPECT_EQ(rig->clock_control.applied_frequency_base_mhz, 420);
    // The clock was marked as an override before the sweep, and giving it back restores that mark
    // too.
    EXPECT_TRUE(rig->clock_control.frequency_override_applied);
    const Json stored = learning_file()["frequency_temp_benchmarks"];
    EXPECT_EQ(stored["432@80.0"]["reason"], "emergency temperature during settle");
    EXPECT_FALSE(stored.contains("448@80.0"));
}

// Before each point the latest reading is judged, the service's poll before the sweep too: a
// hot miner gets no clock above the one in force, and the sweep stops there untried.
TEST_F(AutotuneSweepRun, AHotMinerIsNotClockedUpForAPoint) {
    struct Case {
        const char* name;
        std::optional<int> applied;  // the service's clock before the sweep
        MinerStats latest;           // its latest reading before the sweep
        const char* candidates;
        std::vector<int> clocks;  // what the sweep sends
        std::string stop_line;
        std::optional<std::string> point_stored;
    };
    // On hot chips a point is tried if its clock is not above the one in force, which is the
    // service's own clock or, without one, that of the latest table. With 440 applied, 448 is held
    // back and the stop line names 440 although the table says 420, while 436 is sent. A clock
    // that is not known holds the point back as well.
    const Case cases[] = {
        {"hot at 420 by its table", std::nullopt, poll_reading(96.0, 420), "432", {}, "at 420 MHz", std::nullopt},
        {"hot at a clock not known",
         std::nullopt,
         poll_reading(96.0, std::nullopt),
         "432",
         {},
         "at -- MHz",
         std::nullopt},
        {"hot, the service's clock first", 440, poll_reading(96.0, 420), "448", {}, "at 440 MHz", std::nullopt},
        // Not above the clock in force: tried, and its settling stops the sweep. Giving back
        // 440 would clock up the hot chips, so the miner keeps 436.
        {"hot, a lower point", 440, poll_reading(96.0, 420), "436,448", {436}, "at 436 MHz", "436@80.0"},
        {"cool: the sweep runs", std::nullopt, poll_reading(81.0, 420), "432", {432}, "", "432@80.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = MinerModel{};
        std::filesystem::remove(learning_path());  // each case on a learning file of its own
        // The model starts as hot as the reading noted before the sweep, so the sweep's own
        // readings agree with it.
        model.tmax = c.latest.chip_temp_max;
        make_sweep([&](AppSettings& s) { s.autotune_frequency_candidates = c.candidates; });
        rig->clock_control.applied_frequency_base_mhz = c.applied;
        // Noted after make_sweep, because each rig has a clock hold of its own.
        rig->hot_clock.note_reading(c.latest, *settings());
        run_sweep();
        EXPECT_EQ(base_clocks_sent(), c.clocks);
        const Json stored = learning_file()["frequency_temp_benchmarks"];
        if (c.point_stored) {
            EXPECT_TRUE(stored.contains(*c.point_stored));
        } else {
            EXPECT_TRUE(stored.is_null() || stored.empty()) << stored.dump();
        }
        if (c.stop_line.empty()) {
            EXPECT_EQ(named(take_events(), "autotune").back()["phase"], "Complete");
            continue;
        }
        EXPECT_TRUE(logged("autotune stopped: emergency temperature " + c.stop_line));
        EXPECT_EQ(named(take_events(), "autotune").back()["phase"], "Stopped");
        // Of the hot cases this one alone changed the clock, so there is one to give back, and 440
        // would be a step up from 436.
        if (c.clocks == std::vector<int>{436}) {
            EXPECT_TRUE(logged("autotune did not send 440 MHz: the chips are at the emergency temperature"));
        }
    }
}

TEST_F(AutotuneSweepRun, ASweepWithoutAProfileGivesBackTheClockItChanged) {
    struct Case {
        const char* name;
        std::optional<int> applied;        // the service's clock before the sweep
        std::optional<MinerStats> latest;  // its latest reading before the sweep
        bool dry_run;
        std::vector<int> clocks;  // what the sweep sends
        std::optional<int> applied_after;
        bool override_after;
    };
    // The clock to go back to is the service's or, without one, that of the latest table, here 420
    // in both. In the second case it was the miner's own, so the override mark ends up off. If the
    // last point already ran at that clock no further command is sent, and with nothing known the
    // last point's 436 stays and counts as applied.
    const Case cases[] = {
        {"the service's clock", 420, std::nullopt, false, {432, 436, 420}, 420, true},
        {"the miner's own, by its table", std::nullopt, poll_reading(81.0, 420), false, {432, 436, 420}, 420, false},
        {"the last point's already", 436, std::nullopt, false, {432, 436}, 436, true},
        {"none known", std::nullopt, std::nullopt, false, {432, 436}, 436, true},
        {"dry run", 420, std::nullopt, true, {}, 420, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = MinerModel{};
        std::filesystem::remove(learning_path());  // each case on a learning file of its own
        model.hashrate = 3.0;                      // below the ready level of 5 TH/s: nothing is collected
        make_sweep([&](AppSettings& s) {
            s.autotune_frequency_candidates = "432,436";
            s.dry_run = c.dry_run;
        });
        rig->clock_control.applied_frequency_base_mhz = c.applied;
        // The mark goes with an applied clock, so the sweep finds either both or neither; the last
        // two fields of a case tell what it must leave behind.
        rig->clock_control.frequency_override_applied = c.applied.has_value();
        if (c.latest) rig->hot_clock.note_reading(*c.latest, *settings());
        run_sweep();
        EXPECT_EQ(base_clocks_sent(), c.clocks);
        EXPECT_EQ(rig->clock_control.applied_frequency_base_mhz, c.applied_after);
        EXPECT_EQ(rig->clock_control.frequency_override_applied, c.override_after);
        EXPECT_TRUE(logged("autotune complete with no accepted profile"));
        if (c.dry_run) {
            EXPECT_TRUE(logged("DRY RUN would set autotune frequency back to 420 MHz"));
        }
    }
}

// The sweep completes with its best profile above the clock the hot chips run: the settings
// take the profile, the miner does not get its clock.
TEST_F(AutotuneSweepRun, TheBestProfileIsNotClockedUpOnHotChips) {
    // The better clock is tried first, so that the sweep ends at 432 while its best profile asks
    // for 436.
    make_sweep([](AppSettings& s) { s.autotune_frequency_candidates = "436,432"; });
    int readings_at_432 = 0;
    hook = [&](const test::MinerCall& call) {
        if (call.name == "set_base_frequency") model.hashrate = call.args["base_mhz"] == 436 ? 6.4 : 6.0;
        // The 432 MHz point heats up in its fifth sampling reading.
        if (call.name == "query_stats" && model.clock_mhz == 432 && ++readings_at_432 == 1 + 12 + 5)
            heat_from_now(model, miner());
    };
    run_sweep();
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_THAT(base_clocks_sent(), ElementsAre(436, 432));
    // An emergency while sampling ends the point with the samples it has, and they suffice here;
    // one while settling rejects the point.
    EXPECT_EQ(learning_file()["frequency_temp_benchmarks"]["432@80.0"]["status"], "accepted");
    EXPECT_TRUE(logged("autotune sample stopped by emergency temperature"));
    EXPECT_THAT(overrides(published), ElementsAre());
    EXPECT_THAT(names(published), Contains("settings_patch"));
    EXPECT_EQ(settings()->frequency_base_mhz, 436);
    EXPECT_TRUE(logged("autotune did not send 436 MHz: the chips are at the emergency temperature"));
}

TEST_F(AutotuneSweepRun, AClockChangeWhileSettlingRejectsAndTheChangedReadingGetsNoSnapshot) {
    make_sweep();
    int reading = 0;
    hook = [&](const test::MinerCall& call) {
        if (call.name == "query_stats" && ++reading == 3) {
            // A copy is changed, so the model itself keeps 432. The first reading locked the
            // table, and 420 breaks that lock in the second settle reading, which is counted among
            // the 2 samples but gets no snapshot.
            MinerModel lost = model;
            lost.clock_mhz = 420;  // the miner fell back to its stock clock
            miner().stats.push(lost.reading());
        }
    };
    run_sweep();
    const Json point = learning_file()["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["reason"], "frequency profile changed during settle");
    EXPECT_EQ(point["samples"], 2);
    EXPECT_EQ(point["profile_mismatch_count"], 1);
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_EQ(named(published, "snapshot").size(), 1u) << "one settle reading";
    EXPECT_TRUE(
        logged("autotune frequency mismatch: requested 432 MHz, expected SF0 432 432 432 432, "
               "observed SF0 420 420 420 420, live 420.00 MHz"));
}

TEST_F(AutotuneSweepRun, AClockThatNeverMatchedEndsSamplingAtOnce) {
    // The model keeps its own clock, which is not near 432. Before sampling that is merely waited
    // for, so settling runs its course; the first sampling reading then counts as a mismatch and
    // ends the point with no samples.
    model.follows_clock = false;
    make_sweep();
    run_sweep();
    EXPECT_TRUE(logged("autotune sample stopped because SF0 changed"));
    const Json point = learning_file()["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["samples"], 0);
    EXPECT_EQ(point["status"], "rejected");
    EXPECT_EQ(point["reason"], "frequency profile changed during benchmark");
}

TEST_F(AutotuneSweepRun, TheHashErrorLimitCountsFromTheSixthCollectedReading) {
    make_sweep([](AppSettings& s) { s.autotune_sample_minutes = 5; });
    // 30 % is far above the 8 % limit from the first reading, so the 6 stored samples show where
    // the check begins; five minutes of sampling would have room for 60.
    model.hash_error = 30.0;
    run_sweep();
    EXPECT_TRUE(logged("autotune point exceeded DH limit 30.00% > 8.00%"));
    const Json point = learning_file()["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["samples"], 6);
    EXPECT_EQ(point["reason"], "DH error above limit");
}

TEST_F(AutotuneSweepRun, AReadingNotReadyIsNotCollectedButSteersAndIsPublished) {
    make_sweep([](AppSettings& s) { s.autotune_settle_minutes = 1; });
    int reading = 0;
    hook = [&](const test::MinerCall& call) {
        // The point's first reading and 12 settle readings make 13, so query 14 opens the
        // sampling. From there on the even ones, 14 to 24, report 4 TH/s against the ready level
        // of 5, and 6 of the 12 are left out.
        if (call.name == "query_stats" && ++reading >= 14 && reading % 2 == 0) {
            MinerModel slow = model;
            slow.hashrate = 4.0;
            miner().stats.push(slow.reading());
        }
    };
    run_sweep();
    const Json point = learning_file()["frequency_temp_benchmarks"]["432@80.0"];
    EXPECT_EQ(point["samples"], 6) << "12 sampling readings, every second one not ready";
    const std::vector<Json> sampling = [&] {
        std::vector<Json> out;
        for (const Json& p : named(take_events(), "snapshot"))
            if (p["controller_state"] == "Autotune sampling") out.push_back(p);
        return out;
    }();
    EXPECT_EQ(sampling.size(), 12u);
}

// ---- the fan -------------------------------------------------------------------------------

TEST_F(AutotuneSweepRun, FanCommandsGoThroughTheHoldWithoutChangeNotifications) {
    model.tavg = 86.0;
    model.tmax = 87.0;
    model.fan = 50;
    make_sweep();
    run_sweep();
    const std::vector<test::MinerCall> fans = miner().calls_named("set_fan_speed");
    ASSERT_FALSE(fans.empty());
    EXPECT_EQ(fans.front().args["percent"], 56) << "control 86, 6 over the target: 3 steps of 2";
    // A fan change within a sweep is logged with its reason but raises no notification about a
    // higher fan speed.
    EXPECT_THAT(notifier->events(), Not(Contains("fan_speed_increased")));
    EXPECT_TRUE(logged("set fan to 56% (starting autotune point)"));
}

TEST_F(AutotuneSweepRun, AFanCommandRefusedAtEveryCycleDoesNotStopTheSweep) {
    make_sweep();
    model.tavg = 86.0;
    // The reported fan stays where it is, so the wanted speed remains unmet and commands go on
    // being sent through the sweep's 25 readings.
    model.follows_fan = false;
    miner().write("set_fan_speed").set_fallback({false, "fan refused", "STATUS=E"});
    run_sweep();
    EXPECT_GT(sweep_fan_commands, 20u);
    EXPECT_EQ(named(take_events(), "autotune").back()["phase"], "Complete");
}

// Sent again at every cycle, and told as one failure: one line when it begins (the ten-minute
// reminders aside) and one notification.
TEST_F(AutotuneSweepRun, AFanCommandMinerErrorIsSentEachCycleToldOnceAndNotCountedByTheWatchdog) {
    make_sweep([](AppSettings& s) { s.autotune_apply_best_on_finish = false; });
    model.tavg = 86.0;
    model.follows_fan = false;
    miner().write("set_fan_speed").set_fallback_error(std::make_exception_ptr(VuzizoConnectionError("fan lost")));
    run_sweep();
    EXPECT_GT(sweep_fan_commands, 20u);
    // Counting the exact line apart from those with a suffix lets reminders through without taking
    // them for a new failure.
    std::size_t begun = 0;
    for (const std::string& message : log.messages()) {
        if (message == "autotune fan command failed: fan lost") {
            ++begun;
        } else if (message.starts_with("autotune fan command failed: ")) {
            EXPECT_THAT(message, ::testing::StartsWith("autotune fan command failed: fan lost (again "));
        }
    }
    EXPECT_EQ(begun, 1u);
    std::size_t told = 0;
    for (const test::Notification& n : notifier->calls())
        if (n == test::Notification{"controller_errors", "Autotune Fan Command Failed", "fan lost"}) ++told;
    EXPECT_EQ(told, 1u);
    const std::vector<Json> snapshots = named(take_events(), "snapshot");
    ASSERT_FALSE(snapshots.empty());
    for (const Json& snapshot : snapshots) EXPECT_EQ(snapshot["watchdog"]["command_failures"], 0);
}

// ---- failures --------------------------------------------------------------------------------

// A failure no step handles still runs the end of the sweep, poll included, and then leaves
// the sweep for the command handling around it.
TEST_F(AutotuneSweepRun, AnotherFailureRunsTheEndOfTheSweepAndPassesOn) {
    make_sweep();
    // Unlike the connection and argument errors of the earlier test, this type is not turned into
    // a rejected point.
    miner().write("set_base_frequency").push_throw(std::runtime_error("client broke"));
    std::optional<bool> running_at_poll;
    // Read at the poll itself, which shows that the record was already marked as not running when
    // the service was asked to poll.
    host().on_poll = [&] { running_at_poll = record().running; };
    EXPECT_THROW(run_sweep(), std::runtime_error);
    const std::vector<ControllerEvent> published = take_events();
    const std::vector<std::string> all = names(published);
    ASSERT_GE(all.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(all.end() - 3, all.end()), ElementsAre("autotune", "restore_polling", "poll"));
    EXPECT_EQ(named(published, "autotune").back()["running"], false);
    EXPECT_EQ(running_at_poll, false);
    EXPECT_FALSE(learning_file()["frequency_temp_benchmarks"].contains("432@80.0")) << "the point never ended";
}

TEST_F(AutotuneSweepRun, TheDefaultTwelvePointSweepRunsInVirtualTime) {
    make_sweep([](AppSettings& s) {
        // Clocks, targets and times are put back to the defaults: 4 clocks with 3 targets each
        // make the 12 points.
        AppSettings defaults;
        s.autotune_frequency_candidates = defaults.autotune_frequency_candidates;
        s.autotune_temperature_targets = defaults.autotune_temperature_targets;
        s.autotune_settle_minutes = defaults.autotune_settle_minutes;
        s.autotune_sample_minutes = defaults.autotune_sample_minutes;
    });
    // Hotter clocks give more hashrate; the chips follow the fan's target.
    hook = [&](const test::MinerCall& call) {
        // Dividing by 70 gives about 6.17 TH/s at 432 MHz and 6.4 at 448, so the highest clock
        // wins.
        if (call.name == "set_base_frequency") model.hashrate = call.args["base_mhz"].get<int>() / 70.0;
    };
    // Catches a wait that uses real time: the sweep covers more than an hour and a half of virtual
    // time and has to finish within a real minute.
    const auto real_start = std::chrono::steady_clock::now();
    run_sweep();
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 60s);
    const Json stored = learning_file()["frequency_temp_benchmarks"];
    EXPECT_EQ(stored.size(), 12u);
    // The clock is sent again for each target, even when the previous point already ran it.
    EXPECT_THAT(base_clocks_sent(), ElementsAre(432, 432, 432, 436, 436, 436, 440, 440, 440, 448, 448, 448));
    const std::vector<ControllerEvent> published = take_events();
    EXPECT_THAT(overrides(published), ElementsAre(448));
    const Json last = named(published, "autotune").back();
    EXPECT_EQ(last["phase"], "Complete");
    EXPECT_EQ(last["base_mhz"], 448);
    EXPECT_EQ(last["total_points"], 12);
    EXPECT_EQ(last["current_index"], 12);
    EXPECT_THAT(names(published), Contains("settings_patch"));
    // Each point settles in 3 stable minutes and samples 5: about 8 minutes of 12 points.
    EXPECT_GT(clock->elapsed(), 12 * 8 * 60.0);
    EXPECT_LT(clock->elapsed(), 12 * 9 * 60.0);
}

}  // namespace
}  // namespace quillmont
