/*
 * Runs the safety stage on a manual clock with a fake miner client, a recording notifier and a
 * captured log, so that what it decides, logs, sends and tells can each be checked apart. A
 * decision goes in with a reading and may come back changed: the start-up guard raises the fan
 * while the miner warms up, and the watchdog step overrides it on a dangerous temperature, a
 * dangerous forecast or repeated refused writes. The stage and the fan command path share one
 * watchdog, so refusals recorded through the path drive the stage's answer. The last alert key,
 * the last notice and the temperature flags outlive a call, which is why the order of polls within
 * a test matters.
 */
#include "controller/safety_stage.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/records.hpp"
#include "controller/connection_tracker.hpp"
#include "controller/fan_command_path.hpp"
#include "controller/refused_writes.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using test::Notification;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The order of the arguments is turned round: TMax comes first here, while MinerStats takes the
// average first. reading(92.0) is therefore a TMax of 92 at an average of 70.
MinerStats reading(double tmax, double tavg = 70.0) {
    MinerStats stats(tavg, tmax);
    stats.fan_percent = 40;
    stats.hashrate_ths = 6.0;
    return stats;
}

// The predicted temperature of 76.0 lies well below the emergency line of 92, so a test that wants
// the predictive guard has to raise it. The other fields hold distinct values so that comparing
// whole decisions shows up a field the stage dropped or changed.
ControllerDecision decision_for(std::optional<int> fan, bool emergency = false, bool critical = false) {
    ControllerDecision decision;
    decision.desired_fan = fan;
    decision.state = "Adaptive";
    decision.reason = "holding target";
    decision.learned_recommendation = 47;
    decision.trend_c_per_minute = 0.5;
    decision.predicted_temperature = 76.0;
    decision.effective_target_temperature = 80.0;
    decision.best_benchmark_temperature = 78.5;
    decision.benchmark_status = "Benchmark ready";
    decision.emergency = emergency;
    decision.critical = critical;
    return decision;
}

// Members are initialised in the order they are declared, so each one has to stand below those its
// initialiser uses: the clock and the directory before the controller, the fan path before the
// stage. Moving one up would hand an unconstructed object to a constructor.
class SafetyFixture : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AppSettings settings;  // target 80, emergency 92, critical 95, emergency fan 100
    SafetyWatchdog watchdog{clock};
    AdaptiveFanController adaptive{dir / "learning.json", clock};
    test::RecordingNotifier notifier;
    std::string last_fan_command = "None";
    RefusedWrites refused_writes;
    FanCommandPath fan_path{clock, watchdog, adaptive, notifier, last_fan_command, refused_writes};
    SafetyStage stage{clock, watchdog, notifier, fan_path};
    test::FakeMinerClient client;
};

// ---- start-up guard --------------------------------------------------------------------

using StartupGuard = SafetyFixture;

// The rules are tried in order and the first that applies decides: switched off or hashrate ready
// means no guard, an open warm-up window means guard, then the miner's running time, and the
// connection's age where no running time is known. The limit is 5 minutes, so 299 s still holds
// the guard and 300 s ends it.
TEST_F(StartupGuard, RulesApplyInOrderEachBoundaryOnBothSides) {
    settings.startup_guard_minutes = 5;
    const WallTime now = clock->now();
    // The cast has to keep fractions of a second: the open-window row ends 0.001 s from now, and
    // rounded down to zero that window would count as over, leaving a running time of 36000 s to
    // refuse the guard.
    const auto secs = [](double seconds) {
        return std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
    };
    struct Case {
        const char* what;
        bool enabled;
        bool ready;
        std::optional<double> warmup_left;  // seconds from now to the window's end
        std::optional<std::int64_t> elapsed;
        std::optional<double> connected_age;  // seconds
        bool expected;
    };
    // Where two sources disagree, the row shows which one wins. A miner up for 36000 s is still
    // guarded while the window is open, and a running time of 300 s ends the guard although the
    // connection is 1 s old.
    const std::vector<Case> cases = {
        {"switched off", false, false, 60.0, 10, 10.0, false},
        {"hashrate ready", true, true, 60.0, 10, 10.0, false},
        {"window open, miner up for hours", true, false, 0.001, 36000, 3600.0, true},
        {"window ends now, running 299 s", true, false, 0.0, 299, std::nullopt, true},
        {"window ends now, running 300 s", true, false, 0.0, 300, 10.0, false},
        {"window passed, running 299 s", true, false, -30.0, 299, std::nullopt, true},
        {"no window, running 300 s, young connection", true, false, std::nullopt, 300, 1.0, false},
        {"no running time, connection 299.5 s old", true, false, -30.0, std::nullopt, 299.5, true},
        {"no running time, connection 300 s old", true, false, -30.0, std::nullopt, 300.0, false},
        {"no running time, no connection", true, false, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        settings.startup_guard_enabled = c.enabled;
        MinerStats stats = reading(75.0);
        stats.elapsed_seconds = c.elapsed;
        // A fresh state for each row: a field the row leaves out must stay unset, and one carried
        // over from the row before would choose another rule.
        ConnectionState window;
        if (c.warmup_left) window.warmup_until = now + secs(*c.warmup_left);
        if (c.connected_age) window.connected_since = now - secs(*c.connected_age);
        const bool holds = stage._apply_startup_guard(settings, stats, ControllerDecision{}, c.ready, window).state ==
                           SafetyStage::STARTUP_GUARD_STATE;
        EXPECT_EQ(holds, c.expected) << c.what;
    }
}

// The guard fan is the higher of start-up and minimum fan, cut to the emergency fan, and the
// result is the higher of that and the decided fan. For 30/40/100 with 20 decided: the higher of
// 30 and 40 is 40, within 100, and above 20, so 40. The cut applies to the guard fan alone, so a
// decided 100 stays 100 with an emergency fan of 90.
TEST_F(StartupGuard, RaisesTheFanToTheGuardFanAndNeverLowersIt) {
    struct Case {
        int startup_fan;
        int minimum_fan;
        int emergency_fan;
        std::optional<int> decided;
        int expected;
    };
    const std::vector<Case> cases = {
        {30, 40, 100, 20, 40},            // the minimum fan wins over a low start-up fan
        {100, 25, 90, 20, 90},            // never above the emergency fan
        {100, 25, 100, 70, 100},          // a lower decision is raised
        {60, 25, 100, std::nullopt, 60},  // no target: the guard fan
        {60, 25, 100, 100, 100},          // a higher decision keeps its value
        {60, 25, 90, 100, 100},           // even above the emergency fan
    };
    // The window is open for another minute, so the guard holds in all rows and the fan numbers
    // alone make the difference.
    ConnectionState window;
    window.warmup_until = clock->now() + 1min;
    window.connected_since = clock->now();
    for (const Case& c : cases) {
        settings.startup_fan = c.startup_fan;
        settings.minimum_fan = c.minimum_fan;
        settings.emergency_fan = c.emergency_fan;
        // The emergency flag is set on purpose. The expected decision is a copy with the fan,
        // state and reason replaced, so a guard that rebuilt the decision and lost the flag would
        // fail here.
        const ControllerDecision decided = decision_for(c.decided, true, false);
        const ControllerDecision guarded = stage._apply_startup_guard(settings, reading(75.0), decided, false, window);
        ControllerDecision expected = decided;
        expected.desired_fan = c.expected;
        expected.state = "Startup guard";
        expected.reason = "waiting for post-reboot hashrate warm-up";
        EXPECT_EQ(guarded, expected) << c.startup_fan << "/" << c.minimum_fan << "/" << c.emergency_fan;
    }
    // Not active: the decision as it came.
    EXPECT_EQ(stage._apply_startup_guard(settings, reading(75.0), decision_for(30), true, window), decision_for(30));
}

// ---- watchdog stage --------------------------------------------------------------------

using WatchdogStage = SafetyFixture;

// The first reading is nominal, 75 measured and 76 predicted against a line of 92. The second, at
// 99, is past the critical 95, so nothing but the switch can explain that the decision comes back
// untouched.
TEST_F(WatchdogStage, AnAnswerWithoutAFanKeepsTheDecision) {
    const ControllerDecision decided = decision_for(40);
    EXPECT_EQ(stage._apply_watchdog(client, settings, reading(75.0), decided), decided);
    settings.safety_watchdog_enabled = false;
    EXPECT_EQ(stage._apply_watchdog(client, settings, reading(99.0), decided), decided);
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(notifier.calls().empty());
    EXPECT_EQ(stage.last_watchdog_alert(), "");
}

// The fan becomes the emergency fan even where the decision asked for more: 100 decided with an
// emergency fan of 90 gives 90, unlike the start-up guard, which keeps the higher value. The flags
// follow the measured TMax, not the forecast, so 91.9 with 93.0 predicted raises the fan without
// the emergency flag, unless the decision already carried it.
TEST_F(WatchdogStage, AFanAnswerRaisesTheDecisionCappedAtTheEmergencyFanWithFlagsFromTMax) {
    struct Case {
        const char* what;
        double tmax;
        double predicted;
        std::optional<int> decided;
        bool decided_emergency;
        int emergency_fan;
        int fan;
        const char* state;
        const char* reason;
        bool emergency;
        bool critical;
    };
    const std::vector<Case> cases = {
        {"emergency", 92.0, 90.0, 40, false, 100, 100, "Safety watchdog: Emergency",
         "TMax 92.0 C reached emergency threshold", true, false},
        {"critical", 95.0, 90.0, 40, false, 100, 100, "Safety watchdog: Critical",
         "TMax 95.0 C reached critical threshold", true, true},
        {"capped", 92.5, 90.0, 100, false, 90, 90, "Safety watchdog: Emergency",
         "TMax 92.5 C reached emergency threshold", true, false},
        {"no target", 92.0, 90.0, std::nullopt, false, 95, 95, "Safety watchdog: Emergency",
         "TMax 92.0 C reached emergency threshold", true, false},
        {"predicted, below the emergency line", 91.9, 93.0, 40, false, 100, 100, "Safety watchdog: Predictive guard",
         "Predicted chip temp 93.0 C is unsafe", false, false},
        {"decision's own flag carries", 91.9, 93.0, 40, true, 100, 100, "Safety watchdog: Predictive guard",
         "Predicted chip temp 93.0 C is unsafe", true, false},
    };
    // One stage serves all rows, so its alert memory carries over. The last two rows give the same
    // action twice in a row, and the second is still applied: a repeated alert is kept quiet, but
    // the override of the decision is not skipped.
    for (const Case& c : cases) {
        settings.emergency_fan = c.emergency_fan;
        ControllerDecision decided = decision_for(c.decided, c.decided_emergency, false);
        decided.predicted_temperature = c.predicted;
        const ControllerDecision judged = stage._apply_watchdog(client, settings, reading(c.tmax), decided);
        ControllerDecision expected = decided;
        expected.desired_fan = c.fan;
        expected.state = c.state;
        expected.reason = c.reason;
        expected.emergency = c.emergency;
        expected.critical = c.critical;
        EXPECT_EQ(judged, expected) << c.what;
    }
}

// Log and notices go by different memories. The log compares the whole alert key with the last
// one, while the notices follow the kind of danger, so overwriting the key brings a new log line
// but no new notice. That is why five log lines stand against four notices at the end.
TEST_F(WatchdogStage, TheSameActionLogsOnceAndAnotherActionOrAnOfflineGuardLogsAgain) {
    for (int poll = 0; poll < 4; ++poll) stage._apply_watchdog(client, settings, reading(92.0), decision_for(40));
    EXPECT_THAT(log.messages(), ElementsAre("safety watchdog action: TMax 92.0 C reached emergency threshold"));
    // The key carries the severity, the reason, the fan and the restore flag. An emergency has the
    // severity "warning"; "critical" is kept for the next threshold.
    EXPECT_EQ(stage.last_watchdog_alert(), "warning:TMax 92.0 C reached emergency threshold:100:False");

    // A nominal poll in between ends the danger: the same action is news again, in the log
    // as to the owner.
    stage._apply_watchdog(client, settings, reading(75.0), decision_for(40));
    EXPECT_EQ(stage.last_watchdog_alert(), "");
    stage._apply_watchdog(client, settings, reading(92.0), decision_for(40));
    EXPECT_EQ(log.messages().size(), 2u);

    // Going up to 95 and back to 92 gives two more lines, since the key is compared with the last
    // one alone and not with a history. 92.0 is news again although it was logged before.
    stage._apply_watchdog(client, settings, reading(95.0), decision_for(40));
    stage._apply_watchdog(client, settings, reading(92.0), decision_for(40));
    stage.last_watchdog_alert() = "controller offline";  // as the offline guard does
    stage._apply_watchdog(client, settings, reading(92.0), decision_for(40));
    EXPECT_THAT(log.messages(), ElementsAre("safety watchdog action: TMax 92.0 C reached emergency threshold",
                                            "safety watchdog action: TMax 92.0 C reached emergency threshold",
                                            "safety watchdog action: TMax 95.0 C reached critical threshold",
                                            "safety watchdog action: TMax 92.0 C reached emergency threshold",
                                            "safety watchdog action: TMax 92.0 C reached emergency threshold"));
    // The owner hears of each entry into a danger: the emergency, again after the nominal
    // poll, the critical one, the emergency after it; the offline guard in between two
    // emergency readings ends no danger.
    const std::vector<Notification> sent = notifier.calls_of("controller_errors");
    std::vector<std::string> messages;
    for (const Notification& n : sent) messages.push_back(n.message);
    EXPECT_THAT(messages,
                ElementsAre("TMax 92.0 C reached emergency threshold", "TMax 92.0 C reached emergency threshold",
                            "TMax 95.0 C reached critical threshold", "TMax 92.0 C reached emergency threshold"));
    EXPECT_EQ(sent[2],
              (Notification{"controller_errors", "Safety Watchdog", "TMax 95.0 C reached critical threshold"}));
    // None of these actions asks for a restore, so the stage changes the decision and sends
    // nothing to the miner itself. Setting the fan is left to the fan command path, which takes
    // the judged decision afterwards.
    EXPECT_TRUE(client.calls().empty());
}

// A notice is due when the kind of danger changes, or when the same one has held for fifteen
// minutes since its last notice. A moving TMax changes the reason but not the danger, so going
// from 96 to 97 tells the owner nothing.
TEST_F(WatchdogStage, TheOwnerIsToldOncePerDangerAndAgainAfterItClearedOrAfterFifteenMinutes) {
    // One step is one poll 5 s after the last (or `wait` after it) at TMax `tmax`; `told`
    // is the notice that poll gives, if any. TMax moves on every poll, so every action's
    // reason is new and each gives its log line.
    struct Step {
        const char* what;
        double tmax;
        std::chrono::seconds wait;
        const char* told;  // nullptr: no notice
    };
    // The first notice falls on the first step. Two steps of 5 s and one of 14 min 45 s bring the
    // clock to 14 min 55 s after it, still quiet, and 5 s more make exactly 15 min, which is
    // enough. The return to critical is told 20 s after the last critical notice, because the
    // emergency in between had replaced that danger.
    const std::vector<Step> steps = {
        {"enters critical", 96.0, 5s, "TMax 96.0 C reached critical threshold"},
        {"holds, one degree up", 97.0, 5s, nullptr},
        {"holds, one degree down", 96.0, 5s, nullptr},
        {"holds 14 min 55 s after the notice", 98.0, 14min + 45s, nullptr},
        {"holds 15 min after the notice", 99.0, 5s, "TMax 99.0 C reached critical threshold"},
        {"holds after the repeat", 100.0, 5s, nullptr},
        {"falls to emergency: another danger", 93.0, 5s, "TMax 93.0 C reached emergency threshold"},
        {"holds emergency", 94.0, 5s, nullptr},
        {"back to critical after a poll without it", 96.5, 5s, "TMax 96.5 C reached critical threshold"},
        {"holds critical", 97.5, 5s, nullptr},
        {"leaves every danger for one poll", 85.0, 5s, nullptr},
        {"enters critical again", 95.5, 5s, "TMax 95.5 C reached critical threshold"},
        {"holds", 96.5, 5s, nullptr},
    };
    std::size_t told_so_far = 0;
    std::size_t logged_so_far = 0;
    for (const Step& s : steps) {
        clock->advance(s.wait);
        stage._apply_watchdog(client, settings, reading(s.tmax), decision_for(40));
        const std::vector<Notification> sent = notifier.calls_of("controller_errors");
        if (s.told) {
            // Fatal, unlike the check in the other branch, because the next line reads the last
            // element and must not do so on an empty list.
            ASSERT_EQ(sent.size(), told_so_far + 1) << s.what;
            EXPECT_EQ(sent.back(), (Notification{"controller_errors", "Safety Watchdog", s.told})) << s.what;
        } else {
            EXPECT_EQ(sent.size(), told_so_far) << s.what;
        }
        told_so_far = sent.size();
        // The log keeps its line per changed action; the nominal poll logs nothing.
        const std::size_t logged = log.messages().size();
        // 85 is the one step below the emergency temperature of 92 and so the one without a line.
        // 96.0 and 96.5 each come twice, but with other readings between, so the last key differs
        // each time.
        EXPECT_EQ(logged, logged_so_far + (s.tmax >= settings.emergency_temperature ? 1 : 0)) << s.what;
        logged_so_far = logged;
    }
}

// Every notice the owner gets has its log line: a danger left and entered again with the
// same reason (TMax 97 -> 85 -> 97), and one told again after fifteen minutes unchanged.
TEST_F(WatchdogStage, EachNoticeHasItsLogLine) {
    struct Step {
        const char* what;
        double tmax;
        std::chrono::seconds wait;
        bool told;
    };
    // TMax stays at 97.0 so that the alert key cannot change while the danger holds. After 5 s the
    // same action is quiet, and after fifteen minutes it is told again and logged again with an
    // identical key, so the log cannot depend on the key alone.
    const Step steps[] = {
        {"enters critical", 97.0, 5s, true},          {"leaves every danger", 85.0, 5s, false},
        {"enters it again", 97.0, 5s, true},          {"holds, unchanged", 97.0, 5s, false},
        {"holds fifteen minutes", 97.0, 15min, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        clock->advance(s.wait);
        const std::size_t told = notifier.calls_of("controller_errors").size();
        const std::size_t logged = log.messages().size();
        stage._apply_watchdog(client, settings, reading(s.tmax), decision_for(40));
        EXPECT_EQ(notifier.calls_of("controller_errors").size(), told + (s.told ? 1 : 0));
        EXPECT_EQ(log.messages().size(), logged + (s.told ? 1 : 0));
    }
    EXPECT_EQ(notifier.calls_of("controller_errors").size(), 3u);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>(3, "safety watchdog action: TMax 97.0 C reached critical threshold"));
}

// The command guard asks for a restore: back in it with the same count after a poll without
// it, the restore goes out again with its notice and its line.
TEST_F(WatchdogStage, AReturnToTheCommandGuardRestoresAgain) {
    // Two refusals in a row are enough to trip the command guard, as the reason in the log shows.
    // The reading of 75 is nominal, so the guard is the sole danger in this test.
    for (int i = 0; i < 2; ++i) watchdog.record_command_result(false);
    settings.dry_run = true;  // the restore leaves the count as it is
    stage._apply_watchdog(client, settings, reading(75.0), decision_for(40));
    // A poll that finds no danger: the guard is switched off for it.
    settings.safety_watchdog_enabled = false;
    // With the watchdog off, this poll counts as one without danger and forgets both the alert and
    // the notice. The two recorded failures stay, so the next poll meets the very same action and
    // has to treat it as new.
    stage._apply_watchdog(client, settings, reading(75.0), decision_for(40));
    settings.safety_watchdog_enabled = true;
    stage._apply_watchdog(client, settings, reading(75.0), decision_for(40));
    EXPECT_THAT(log.messages(), ElementsAre("safety watchdog action: 2 write commands failed",
                                            "DRY RUN would restore automatic fan mode",
                                            "safety watchdog action: 2 write commands failed",
                                            "DRY RUN would restore automatic fan mode"));
    EXPECT_EQ(notifier.calls_of("controller_errors").size(), 2u);
}

// The offline guard overwrites the alert key but leaves the notice memory alone, so the danger
// "Critical" lives on through an offline spell. Clearing the notice there as well would tell the
// owner again after each short loss of connection.
TEST_F(WatchdogStage, AnOfflinePollNeitherEndsADangerNorStartsOne) {
    stage._apply_watchdog(client, settings, reading(96.0), decision_for(40));
    EXPECT_EQ(stage.watchdog_notice().danger, "Critical");
    // The poll road's offline guard between two critical readings: no reading, no new danger.
    stage.last_watchdog_alert() = "controller offline";
    stage._apply_watchdog(client, settings, reading(97.0), decision_for(40));
    EXPECT_EQ(notifier.calls_of("controller_errors").size(), 1u);
    // One line for 96.0 and one for 97.0, against a single notice: the reading after the offline
    // guard is logged as a new action within the same danger.
    EXPECT_EQ(log.messages().size(), 2u);
    // Switched off, the watchdog finds no danger: switched on again, the next one is news.
    settings.safety_watchdog_enabled = false;
    stage._apply_watchdog(client, settings, reading(97.0), decision_for(40));
    // Equality with a default notice means that the danger and its time are both gone, so no part
    // of the fifteen-minute wait is left to hold back the next notice.
    EXPECT_EQ(stage.watchdog_notice(), WatchdogNotice{});
    settings.safety_watchdog_enabled = true;
    stage._apply_watchdog(client, settings, reading(97.0), decision_for(40));
    EXPECT_EQ(notifier.calls_of("controller_errors").size(), 2u);
}

// Calls the handler directly, since severity and danger can then be chosen freely. "critical" maps
// to the error level and the others to warning; even "normal" is logged as a warning once the
// action asks for a fan.
TEST_F(WatchdogStage, TheSeverityChoosesTheLevelAndAnEmptyReasonHasAStandInMessage) {
    struct Case {
        const char* severity;
        LogLevel level;
        const char* category;
    };
    for (const Case& c : {Case{"critical", LogLevel::Error, "error"}, Case{"warning", LogLevel::Warning, "warning"},
                          Case{"normal", LogLevel::Warning, "warning"}}) {
        WatchdogAction action;
        action.desired_fan = 100;
        action.severity = c.severity;
        action.reason = std::string("because ") + c.severity;
        // Each case brings its own reason and its own danger name. With either one shared, a later
        // case could be taken for a repeat and write no line, and the last record would belong to
        // the case before.
        stage._handle_watchdog_action(client, settings, action, std::string("danger ") + c.severity);
        const LogRecord record = log.records().back();
        EXPECT_EQ(record.message, std::string("safety watchdog action: because ") + c.severity);
        EXPECT_EQ(record.level, c.level);
        EXPECT_EQ(record.category, c.category);
    }
    // The severity keeps its default, "normal", and the reason stays empty. The notice then gets a
    // fixed sentence, while the key keeps the empty part between its two colons.
    WatchdogAction unexplained;
    unexplained.desired_fan = 100;
    stage._handle_watchdog_action(client, settings, unexplained, "unexplained");
    EXPECT_EQ(notifier.calls().back(),
              (Notification{"controller_errors", "Safety Watchdog", "Safety watchdog action triggered."}));
    EXPECT_EQ(stage.last_watchdog_alert(), "normal::100:False");

    // An empty action logs and tells nothing, and ends the danger: the key is forgotten.
    const std::size_t logged = log.records().size();
    const std::size_t told = notifier.calls().size();
    // The action decides here, not the name passed with it: without a fan and without a restore
    // there is nothing to do, and both memories are reset.
    stage._handle_watchdog_action(client, settings, WatchdogAction{}, "Nominal");
    EXPECT_EQ(log.records().size(), logged);
    EXPECT_EQ(notifier.calls().size(), told);
    EXPECT_EQ(stage.last_watchdog_alert(), "");
    EXPECT_EQ(stage.watchdog_notice(), WatchdogNotice{});
}

// The parts are joined by colons, with a missing fan written as None and the flag as True or
// False. Tests compare these strings literally, so a change of spelling here breaks the checks on
// the last alert too.
TEST(WatchdogAlertKey, JoinsSeverityReasonFanAndFlag) {
    WatchdogAction action;
    EXPECT_EQ(SafetyStage::alert_key(action), "normal::None:False");
    action.desired_fan = 90;
    action.restore_auto = true;
    action.reason = "2 write commands failed";
    action.severity = "warning";
    EXPECT_EQ(SafetyStage::alert_key(action), "warning:2 write commands failed:90:True");
}

// A restore is tied to the alert being new, not to the action being present. Without that tie, a
// guard that stays tripped would send a restore on every poll.
TEST_F(WatchdogStage, ARestoreRequestIsCarriedOutOnlyWhenTheAlertIsNew) {
    // Two refused writes trip the command guard, which asks for a restore. In a dry run the
    // restore leaves the count alone, so the same action comes back on every poll.
    for (int i = 0; i < 2; ++i) watchdog.record_command_result(false);
    settings.dry_run = true;
    for (int poll = 0; poll < 3; ++poll) stage._apply_watchdog(client, settings, reading(75.0), decision_for(40));
    EXPECT_THAT(log.messages(), ElementsAre("safety watchdog action: 2 write commands failed",
                                            "DRY RUN would restore automatic fan mode"));
    EXPECT_EQ(notifier.calls().size(), 1u);

    // A refused restore counts one more failure: a new reason, so a new alert and restore.
    settings.dry_run = false;
    // Queues one refusal; the next restore finds the queue empty and gets the fake's usual answer,
    // which the log below shows to be an acceptance.
    client.write("restore_auto_fan").push(ApiCommandResult{false, "busy", "STATUS=E"});
    // Forgets the key by hand, because the dry run has already stored this same action and it
    // would otherwise count as a repeat, with no restore sent.
    stage.last_watchdog_alert() = "";
    // The first poll sends a restore for 2 failures, is refused and brings the count to 3. The
    // second poll sees a new reason, sends another and is accepted, which sets the count back to
    // zero. The third finds nothing to do, so two restores go out in three polls.
    for (int poll = 0; poll < 3; ++poll) stage._apply_watchdog(client, settings, reading(75.0), decision_for(40));
    EXPECT_EQ(client.count("restore_auto_fan"), 2u);
    EXPECT_THAT(log.messages(),
                ElementsAre("safety watchdog action: 2 write commands failed",
                            "DRY RUN would restore automatic fan mode",
                            "safety watchdog action: 2 write commands failed", "restore auto fan failed: busy",
                            "safety watchdog action: 3 write commands failed", "Restored automatic fan mode",
                            StartsWith("restore auto fan accepted again (failed once since ")));
}

// Follows one poll through both objects: the fan path records the refusals, the stage turns them
// into a restore and a judged decision, and the fan path then applies that decision. The restore
// comes first so that the emergency fan is the last command the miner gets.
TEST_F(WatchdogStage, CommandGuardInOnePollRestoresThenSendsTheEmergencyFan) {
    // Starts with a request in memory. Without one, the later comparison with an empty
    // FanRequestMemory could hold even if the restore cleared nothing.
    fan_path.requests() = {60, clock->monotonic()};
    for (int i = 0; i < 2; ++i) {
        fan_path._record_fan_result(ApiCommandResult{false, "refused", "STATUS=E"}, 70, reading(75.0), "hot");
        clock->advance(5s);
    }
    const MinerStats stats = reading(75.0);
    const ControllerDecision judged = stage._apply_watchdog(client, settings, stats, decision_for(50));
    EXPECT_EQ(judged.desired_fan, 100);
    EXPECT_EQ(judged.state, "Safety watchdog: Command guard");
    EXPECT_EQ(judged.reason, "2 write commands failed");
    // An accepted restore forgets both the remembered request and the failure count. The count
    // must be back at zero, or the next poll would meet the command guard again.
    EXPECT_EQ(fan_path.requests(), FanRequestMemory{});
    EXPECT_EQ(watchdog.command_failures(), 0);
    fan_path._apply_decision(client, settings, stats, judged);
    EXPECT_THAT(client.call_names(), ElementsAre("restore_auto_fan", "set_fan_speed"));
    EXPECT_EQ(client.calls_named("set_fan_speed").at(0).args["percent"], 100);
    // The two refusals of one text are one failure told once, then the watchdog's danger.
    EXPECT_THAT(notifier.events(),
                ElementsAre("controller_errors", "controller_errors", "restore_auto_fan", "fan_speed_increased"));
    // Both notices carry the event name "controller_errors", so the titles are what tells the
    // refused command from the watchdog's danger.
    EXPECT_EQ(notifier.calls().at(0).title, "Fan Command Failed");
    EXPECT_EQ(notifier.calls().at(1).title, "Safety Watchdog");
}

// ---- temperature alerts ----------------------------------------------------------------

using TemperatureAlertsTest = SafetyFixture;

// 96.0 passes both lines, 92 and 95, in a single call, so neither alert may swallow the other.
// Once raised, each flag stays set and keeps the second call, at 97.0, silent although the
// temperature in the text would differ.
TEST_F(TemperatureAlertsTest, BothRaisedInOneCallEmergencyFirst) {
    stage._handle_alerts(settings, reading(96.0), decision_for(100, true, true));
    EXPECT_EQ(stage.alerts(), (TemperatureAlerts{true, true}));
    const std::vector<LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "emergency temperature 96.0 C, forcing fan to 100%");
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_EQ(records[0].category, "warning");
    EXPECT_EQ(records[1].message, "critical temperature 96.0 C");
    EXPECT_EQ(records[1].level, LogLevel::Error);
    EXPECT_EQ(records[1].category, "error");
    EXPECT_EQ(notifier.calls(), (std::vector<Notification>{{"emergency_temperature", "Emergency Temperature",
                                                            "TMax is 96.0 C. Fan forced to 100%."},
                                                           {"critical_temperature", "Critical Temperature",
                                                            "TMax is 96.0 C. Check the miner immediately."}}));

    // Still hot: nothing new.
    stage._handle_alerts(settings, reading(97.0), decision_for(100, true, true));
    EXPECT_EQ(log.records().size(), 2u);
    EXPECT_EQ(notifier.calls().size(), 2u);
}

// Each alert is raised at one line and cleared strictly below a lower one: critical from 95 down
// to below 92, emergency from 92 down to below 80. The gap keeps a temperature that swings around
// one line from alerting on each swing.
TEST_F(TemperatureAlertsTest, EachClearsOnlyByItsOwnHysteresis) {
    stage._handle_alerts(settings, reading(96.0), decision_for(100, true, true));
    struct Step {
        double tmax;
        bool emergency_flag;
        TemperatureAlerts after;
    };
    // The decision's flags are those the adaptive controller sets from TMax.
    const std::vector<Step> steps = {
        {93.0, true, {true, true}},    // clears neither
        {92.0, true, {true, true}},    // critical clears only below the emergency temperature
        {91.9, false, {true, false}},  // silently
        {80.0, false, {true, false}},  // emergency clears only below the target temperature
        {79.9, false, {false, false}},
    };
    // The steps build on each other, as each starts with the flags the one before left. At 92.0
    // critical still holds and at 91.9 it is gone; at 80.0 emergency still holds and at 79.9 it is
    // gone.
    for (const Step& s : steps) {
        ControllerDecision decided = decision_for(60, s.emergency_flag, false);
        // 95 lies above all the steps. If the stage read the target from the decision, the
        // emergency alert would clear at the first step, 93.0, instead of at 79.9.
        decided.effective_target_temperature = 95.0;  // the setting decides, not the decision
        stage._handle_alerts(settings, reading(s.tmax), decided);
        EXPECT_EQ(stage.alerts(), s.after) << s.tmax;
    }
    // Three lines for two alerts raised and two cleared: the end of the critical alert is silent,
    // and the line about the safe range belongs to the emergency alert. Neither clearing sends a
    // notice, so the count stays at two.
    EXPECT_THAT(log.messages(), ElementsAre("emergency temperature 96.0 C, forcing fan to 100%",
                                            "critical temperature 96.0 C", "temperature returned to safe range"));
    EXPECT_EQ(log.records().back().level, LogLevel::Info);
    EXPECT_EQ(log.records().back().category, "normal");
    EXPECT_EQ(notifier.calls().size(), 2u);

    // A new episode alerts again.
    stage._handle_alerts(settings, reading(92.0), decision_for(100, true, false));
    // 92.0 reaches the emergency line but not the critical one, so one flag comes back. The second
    // notice shows that clearing really rearmed the alert.
    EXPECT_EQ(notifier.calls_of("emergency_temperature").size(), 2u);
    EXPECT_EQ(stage.alerts(), (TemperatureAlerts{true, false}));
}

}  // namespace
}  // namespace quillmont
