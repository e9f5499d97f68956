/*
 * Pins down how a fan target becomes a write to the miner, or becomes nothing. A target first
 * passes the hold, which keeps the previous request while that one settles, then the comparison
 * with the remembered request and the reported speed, and after that it is sent, or only logged in
 * a dry run. The outcome lands in state the tests read back: the request memory, the last command
 * text, the watchdog's failure count, the log and the notifier. Time comes from a manual clock, so
 * settle times are stepped to the millisecond. The same fixture covers handing the fan back to the
 * miner and the fan command of an autotune point.
 */
#include "controller/fan_command_path.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/records.hpp"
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

// The default temperatures are cool for the target of 80 used below, so a test that does not pass
// its own gets no urgency from heat. An empty `fan` stands for a reading without a fan speed.
MinerStats reading(std::optional<std::int64_t> fan, double tavg = 70.0, double tmax = 75.0) {
    MinerStats stats(tavg, tmax);
    stats.fan_percent = fan;
    stats.hashrate_ths = 6.0;
    return stats;
}

// The target temperature of 80 puts the hot line at 82 with the deadband of 2. The reason text
// comes back in the log line and in the notification, which is why both are compared with "holding
// target".
ControllerDecision decision_for(std::optional<int> fan, bool emergency = false) {
    ControllerDecision decision;
    decision.desired_fan = fan;
    decision.state = "Adaptive";
    decision.reason = "holding target";
    decision.effective_target_temperature = 80.0;
    decision.emergency = emergency;
    return decision;
}

// A refusal is an answer with its success flag false, as opposed to an exception thrown by the
// client; the two take different routes and the tests need both.
ApiCommandResult refused(std::string message) { return {false, std::move(message), "STATUS=E"}; }

// Members are built in the order they are declared, so `dir` and `clock` must stay above the
// objects built from them, and `path` below all its collaborators. Tests read the effects of
// `path` directly from those same collaborators.
class FanPathFixture : public ::testing::Test {
protected:
    // The request memory as after an accepted request of `fan`, `ago` before now.
    void requested(int fan, std::chrono::milliseconds ago) {
        // Writes the memory directly, so no client call, log line or failure count arises from the
        // set-up.
        path.requests().last_requested_fan = fan;
        // With `ago` at zero the request ages only through later advances of the clock.
        path.requests().last_fan_commanded_at = clock->monotonic() - ago;
    }
    // Lists attempts, not successes: a write that was refused or threw is in the list too, in call
    // order.
    std::vector<int> fans_sent() const {
        std::vector<int> out;
        for (const test::MinerCall& call : client.calls_named("set_fan_speed")) out.push_back(call.args["percent"]);
        return out;
    }
    // The reference points into `records_` and is overwritten by the next call. A non-fatal check
    // is used because the fatal kind cannot leave a function that returns a value; an empty log
    // therefore gets a blank record so that front() stays valid.
    const LogRecord& only_record() const {
        records_ = log.records();
        EXPECT_EQ(records_.size(), 1u);
        if (records_.empty()) records_.push_back({});
        return records_.front();
    }

    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AppSettings settings;  // polling_interval 5: a request settles for 20 s
    SafetyWatchdog watchdog{clock};
    AdaptiveFanController adaptive{dir / "learning.json", clock};
    test::RecordingNotifier notifier;
    std::string last_fan_command = "None";
    RefusedWrites refused_writes;
    FanCommandPath path{clock, watchdog, adaptive, notifier, last_fan_command, refused_writes};
    // Handed to each call rather than to the constructor of `path`, so the path itself holds no
    // connection.
    test::FakeMinerClient client;

private:
    // Mutable because the const accessor refills it, and a member because the returned reference
    // must outlive that call.
    mutable std::vector<LogRecord> records_;
};

// ---- settle time and hold --------------------------------------------------------------

TEST(FanCommandSettle, IsFourIntervalsBetweenTenAndSixtySeconds) {
    // Four times the interval, then limited: 2 gives 8 and is raised to 10, 3 gives 12 and stands,
    // 15 gives exactly 60, and 120 gives 480 and is cut to 60.
    const std::vector<std::pair<int, double>> cases = {{1, 10.0},  {2, 10.0},  {3, 12.0},  {5, 20.0},
                                                       {10, 40.0}, {15, 60.0}, {16, 60.0}, {120, 60.0}};
    for (const auto& [interval, settle] : cases) {
        AppSettings settings;
        settings.polling_interval = interval;
        EXPECT_EQ(FanCommandPath::_fan_command_settle_seconds(settings), settle) << "interval " << interval;
    }
}

using FanPathHold = FanPathFixture;

TEST_F(FanPathHold, ARequestSettlesUntilExactlyTheSettleTimeFromTheIntervalInForce) {
    // An empty memory has no time to measure from, so nothing is settling.
    EXPECT_FALSE(path._recent_fan_command_active(settings));
    requested(60, 0ms);
    clock->advance(19999ms);
    EXPECT_TRUE(path._recent_fan_command_active(settings));
    clock->advance(1ms);
    // At exactly 20 s the request counts as settled; the end of the interval is exclusive.
    EXPECT_FALSE(path._recent_fan_command_active(settings));
    // The settings in force at the moment of asking decide.
    settings.polling_interval = 10;
    // Ten seconds of polling make 40 s of settling, so the same request, now 20 s old, is settling
    // again. No deadline is stored with the request.
    EXPECT_TRUE(path._recent_fan_command_active(settings));
}

TEST_F(FanPathHold, HoldsDecreasesAndCoolIncreasesWhileUrgentTargetsPass) {
    settings.emergency_fan = 90;  // deadband 2, emergency temperature 92
    struct Case {
        const char* what;
        int desired;
        double tavg;
        double tmax;
        bool emergency;
        int expected;
    };
    // Previous request 60, sent 10 s ago; target temperature 80, so hot means a control
    // temperature above 82.
    const std::vector<Case> cases = {
        {"decrease", 50, 70.0, 75.0, false, 60},
        {"same as the request", 60, 70.0, 75.0, false, 60},
        {"increase while cool", 70, 70.0, 75.0, false, 60},
        {"increase at exactly the hot line", 70, 82.0, 80.0, false, 60},
        {"increase just above it, by the average", 70, 82.1, 80.0, false, 70},
        {"increase with TMax less deadband above it", 70, 70.0, 84.1, false, 70},
        {"decrease while hot", 50, 85.0, 88.0, false, 60},
        {"target at the emergency fan", 90, 70.0, 75.0, false, 90},
        {"target above the emergency fan", 95, 70.0, 75.0, false, 95},
        {"emergency decision, even downwards", 40, 70.0, 75.0, true, 40},
        {"TMax one degree below the emergency temperature", 50, 70.0, 91.0, false, 50},
        {"TMax just short of that", 50, 70.0, 90.9, false, 60},
    };
    // Half of the 20 s settle time has passed, and the clock then stands still, so every case is
    // judged against the same unsettled request.
    requested(60, 10s);
    for (const Case& c : cases) {
        // The miner reports 55, not 60, so a held result of 60 can only come from the request
        // memory and not from the reading.
        const MinerStats stats = reading(55, c.tavg, c.tmax);
        // Heat alone lets increases through, not decreases: at TMax 90.9 the control temperature
        // is 88.9, well above 82, yet 50 is held at 60. From TMax 91, one below the emergency
        // temperature, any direction passes.
        EXPECT_EQ(path._guard_fan_target(settings, stats, c.desired, 80.0, c.emergency), c.expected) << c.what;
    }
    // The hot line follows the target temperature given, not the setting.
    EXPECT_EQ(path._guard_fan_target(settings, reading(55, 79.0, 80.0), 70, 76.0), 70);
}

TEST_F(FanPathHold, EveryTargetPassesWithoutASettlingRequest) {
    const MinerStats stats = reading(55);
    EXPECT_EQ(path._guard_fan_target(settings, stats, 30, 80.0), 30);  // never requested
    // An age equal to the settle time is already settled, so this is the youngest request that
    // holds nothing.
    requested(60, 20s);
    EXPECT_EQ(path._guard_fan_target(settings, stats, 30, 80.0), 30);
    // Synced from the miner's report: a target but no time, so nothing settles.
    path.requests().last_fan_commanded_at.reset();
    EXPECT_EQ(path._guard_fan_target(settings, stats, 30, 80.0), 30);
}

// ---- the fan command -------------------------------------------------------------------

using FanPathCommand = FanPathFixture;

TEST_F(FanPathCommand, ADecisionWithoutATargetSendsAndChangesNothing) {
    requested(60, 5s);
    // A copy is needed, since requests() gives access to the live memory and a reference would
    // compare it with itself.
    const FanRequestMemory before = path.requests();
    path._apply_decision(client, settings, reading(40), decision_for(std::nullopt));
    EXPECT_TRUE(client.calls().empty());
    EXPECT_EQ(path.requests(), before);
    EXPECT_EQ(last_fan_command, "None");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(FanPathCommand, AnAcceptedCommandIsRememberedCountedLearnedLoggedAndNotified) {
    // Leaves one failure on the count, so the zero checked later proves that an accepted write
    // resets it.
    watchdog.record_command_result(false);
    // Moves time on from the set-up, so the remembered time has to be that of the write.
    clock->advance(1s);
    path._apply_decision(client, settings, reading(60), decision_for(72));
    EXPECT_EQ(fans_sent(), (std::vector<int>{72}));
    // Target and time are stored together; the time is what starts the hold on the next targets.
    EXPECT_EQ(path.requests(), (FanRequestMemory{72, clock->monotonic()}));
    EXPECT_EQ(last_fan_command, "Set fan to 72%");
    EXPECT_EQ(watchdog.command_failures(), 0);
    EXPECT_EQ(adaptive.last_commanded_fan(), 72);
    const LogRecord& record = only_record();
    EXPECT_EQ(record.message, "set fan to 72% (holding target)");
    EXPECT_EQ(record.level, LogLevel::Info);
    EXPECT_EQ(record.category, "command");
    // The "from" speed is the one in the reading, as the request memory was empty before this
    // command.
    EXPECT_EQ(notifier.calls(), (std::vector<Notification>{{"fan_speed_increased", "Fan Increased",
                                                            "Fan moved from 60% to 72% because holding target."}}));
}

TEST_F(FanPathCommand, ATargetTheMinerAlreadyRunsIsTakenAsRequestedOnlyWhenNothingSettles) {
    path._apply_decision(client, settings, reading(45), decision_for(45));
    // No command went out, so there is no time, and the target taken over does not hold the next
    // one.
    EXPECT_EQ(path.requests(), (FanRequestMemory{45, std::nullopt}));

    // While a request of 60 settles, a miner already at the (urgent) target keeps the
    // request as it is; once it has settled, the target is taken as requested without a
    // new settle time.
    requested(60, 5s);
    const FanRequestMemory settling = path.requests();
    path._apply_decision(client, settings, reading(100), decision_for(100));
    EXPECT_EQ(path.requests(), settling);
    // Five seconds plus fifteen reach the settle time exactly, which is enough to end the hold.
    clock->advance(15s);
    path._apply_decision(client, settings, reading(100), decision_for(100));
    // The time stays that of the old request. It has run out already, so taking over 100 opens no
    // new hold.
    EXPECT_EQ(path.requests(), (FanRequestMemory{100, settling.last_fan_commanded_at}));
    EXPECT_TRUE(client.calls().empty());
    EXPECT_TRUE(notifier.calls().empty());
}

TEST_F(FanPathCommand, ARequestThatWentOutIsNeverRepeated) {
    // Long past the settle time, so the hold plays no part and only the comparison with the last
    // request can stop the write.
    requested(60, 5min);
    for (int poll = 0; poll < 3; ++poll) {
        // The miner reports 35 throughout, far from the requested 60, and still gets no second
        // command: the memory decides, not the speed the fan reached.
        path._apply_decision(client, settings, reading(35), decision_for(60));
        clock->advance(1h);
    }
    EXPECT_TRUE(client.calls().empty());
    // One percent of difference from the remembered request is enough; no deadband applies to the
    // comparison.
    path._apply_decision(client, settings, reading(35), decision_for(61));
    EXPECT_EQ(fans_sent(), (std::vector<int>{61}));
}

TEST_F(FanPathCommand, AHeldTargetSendsNothingAndTheHoldEndsWithTheSettleTime) {
    requested(60, 0ms);
    clock->advance(10s);
    path._apply_decision(client, settings, reading(60), decision_for(50));
    // The hold turns 50 back into 60. The first reading already runs at 60, this one does not, but
    // 60 equals the last request, so neither poll sends anything.
    path._apply_decision(client, settings, reading(58), decision_for(50));
    EXPECT_TRUE(client.calls().empty());
    // The request is now 25 s old, past its 20 s, and the target of 50 stands on its own.
    clock->advance(15s);
    path._apply_decision(client, settings, reading(58), decision_for(50));
    EXPECT_EQ(fans_sent(), (std::vector<int>{50}));
    EXPECT_EQ(notifier.calls().at(0).event, "fan_speed_decreased");
}

TEST_F(FanPathCommand, ADryRunChangesOnlyTheRequestMemoryAndTheText) {
    settings.dry_run = true;
    // A failure counted beforehand shows that a dry run does not reset the count as an accepted
    // write would.
    watchdog.record_command_result(false);
    path._apply_decision(client, settings, reading(40), decision_for(72));
    EXPECT_TRUE(client.calls().empty());
    // The memory is written as if the command had gone out, time included. Without it each poll
    // would log the same dry-run line again.
    EXPECT_EQ(path.requests(), (FanRequestMemory{72, clock->monotonic()}));
    EXPECT_EQ(last_fan_command, "DRY RUN would set fan to 72%");
    EXPECT_EQ(watchdog.command_failures(), 1);
    EXPECT_FALSE(adaptive.last_commanded_fan());
    EXPECT_TRUE(notifier.calls().empty());
    const LogRecord& record = only_record();
    EXPECT_EQ(record.message, "DRY RUN would set fan to 72% (holding target)");
    EXPECT_EQ(record.level, LogLevel::Info);
    EXPECT_EQ(record.category, "command");
    // The would-be request is not repeated either.
    clock->advance(1min);
    path._apply_decision(client, settings, reading(40), decision_for(72));
    // The settle time of 20 s is over after a minute, so it is the remembered 72 that keeps the
    // log at one line.
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(FanPathCommand, ARefusedOrFailedCommandIsCountedReportedAndSentAgainAtTheNextPoll) {
    last_fan_command = "Set fan to 40%";
    // Old enough not to hold the target of 70, so all three attempts below reach the client.
    requested(40, 1min);
    const FanRequestMemory before = path.requests();
    // The scripted results are used up in order: a refusal, then an exception, after which the
    // fake client accepts.
    client.write("set_fan_speed").push(refused("fan control locked"));
    client.write("set_fan_speed").push_throw(VuzizoConnectionError("connection reset by peer"));

    path._apply_decision(client, settings, reading(40), decision_for(70));
    EXPECT_EQ(watchdog.command_failures(), 1);
    // The clock has not moved since the first attempt, so a failure brings no waiting time of its
    // own.
    path._apply_decision(client, settings, reading(40), decision_for(70));
    EXPECT_EQ(watchdog.command_failures(), 2);
    // Keeping the old request is what makes the retry work; had 70 been remembered, the next poll
    // would have dropped it as a repeat.
    EXPECT_EQ(path.requests(), before);
    EXPECT_EQ(last_fan_command, "Set fan to 40%");
    EXPECT_FALSE(adaptive.last_commanded_fan());

    path._apply_decision(client, settings, reading(40), decision_for(70));
    EXPECT_EQ(fans_sent(), (std::vector<int>{70, 70, 70}));
    EXPECT_EQ(watchdog.command_failures(), 0);

    // Two failures of different texts are both told; the write that goes through after them
    // is logged as every accepted write, and ends the failure with one line.
    const std::vector<LogRecord> records = log.records();
    // Fatal, because the checks below index the records.
    ASSERT_EQ(records.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(records[i].level, LogLevel::Error);
        EXPECT_EQ(records[i].category, "error");
    }
    EXPECT_EQ(records[0].message, "fan command failed: fan control locked");
    EXPECT_EQ(records[1].message, "fan command failed: connection reset by peer");
    EXPECT_THAT(records[2].message, ::testing::StartsWith("set fan to 70% "));
    EXPECT_THAT(records[3].message, ::testing::StartsWith("fan command accepted again (failed once since "));
    EXPECT_EQ(records[3].category, "normal");
    EXPECT_EQ(notifier.calls(),
              (std::vector<Notification>{{"controller_errors", "Fan Command Failed", "fan control locked"},
                                         {"controller_errors", "Fan Command Failed", "connection reset by peer"},
                                         {"fan_speed_increased", "Fan Increased",
                                          "Fan moved from 40% to 70% because holding target."}}));
}

TEST_F(FanPathCommand, AFailureOtherThanAMinerErrorOrARefusalReachesTheCaller) {
    // A plain logic_error passes through, although the invalid_argument of the next test derives
    // from it and is handled. A handler widened to the base class would swallow this one.
    client.write("set_fan_speed").push_throw(std::logic_error("bug"));
    EXPECT_THROW(path._apply_decision(client, settings, reading(40), decision_for(70)), std::logic_error);
    EXPECT_EQ(watchdog.command_failures(), 0);
}

// A write the client refuses before sending it: one line and one notification per reason,
// no failed write, nothing remembered as requested, and not asked again.
TEST_F(FanPathCommand, AWriteRefusedBeforeSendingIsAskedOnceAndNeverCounted) {
    // A fallback error applies to every call, so a count of one means that the path stopped
    // asking, not that the script ran out.
    client.write("set_fan_speed")
        .set_fallback_error(std::make_exception_ptr(std::invalid_argument("fan percent must be between 0 and 100")));
    client.write("restore_auto_fan")
        .set_fallback_error(
            std::make_exception_ptr(std::invalid_argument("REST writes need the miner's admin password")));
    for (int poll = 0; poll < 3; ++poll) {
        path._apply_decision(client, settings, reading(40), decision_for(70));
        // Asks for the same 70 by the autotune route, and the refusal met by the regular route
        // silences it as well.
        path._apply_autotune_fan(client, settings, reading(40), 70, "autotune");
        path._restore_auto_fan(client, settings);
        clock->advance(std::chrono::seconds(5));
    }
    // Three polls with two requests each make six, of which one reached the client.
    EXPECT_EQ(client.count("set_fan_speed"), 1u);
    EXPECT_EQ(client.count("restore_auto_fan"), 1u);
    EXPECT_THAT(log.messages(), ElementsAre("fan command failed: fan percent must be between 0 and 100",
                                            "restore auto fan failed: REST writes need the miner's admin password"));
    EXPECT_EQ(notifier.calls().size(), 2u);
    EXPECT_EQ(watchdog.command_failures(), 0);
    // With the memory empty, the comparison with the last request cannot be what stopped the
    // repeats; the refusal is remembered apart from it.
    EXPECT_EQ(path.requests(), FanRequestMemory{});
    EXPECT_EQ(last_fan_command, "None");
}

TEST_F(FanPathCommand, WithoutTheChangeNotificationAnAcceptedCommandIsRecordedButARefusalIsStillNotified) {
    // The result is recorded directly, without a client. The last argument turns off the change
    // notification alone, as the refusal further down shows.
    path._record_fan_result(test::FakeMinerClient::ok_result(), 72, reading(60), "autotune", false);
    EXPECT_EQ(path.requests().last_requested_fan, 72);
    EXPECT_EQ(last_fan_command, "Set fan to 72%");
    EXPECT_THAT(log.messages(), ElementsAre("set fan to 72% (autotune)"));
    EXPECT_TRUE(notifier.calls().empty());

    path._record_fan_result(refused("busy"), 80, reading(72), "autotune", false);
    EXPECT_EQ(path.requests().last_requested_fan, 72);
    EXPECT_EQ(notifier.calls(), (std::vector<Notification>{{"controller_errors", "Fan Command Failed", "busy"}}));
}

TEST(FanNotification, FollowsTheSpeedBeforeTheCommand) {
    struct Case {
        std::optional<std::int64_t> actual;
        int desired;
        FanNotification expected;
    };
    // The speed before the command picks event and wording. Without one the text has no "from"
    // part, and an equal speed shares the event of a plain change but is titled as held.
    const std::vector<Case> cases = {
        {std::nullopt, 72, {"fan_speed_changed", "Fan Speed Changed", "Fan set to 72% because hot."}},
        {60, 72, {"fan_speed_increased", "Fan Increased", "Fan moved from 60% to 72% because hot."}},
        {72, 60, {"fan_speed_decreased", "Fan Decreased", "Fan moved from 72% to 60% because hot."}},
        {72, 72, {"fan_speed_changed", "Fan Speed Held", "Fan stayed at 72% because hot."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FanCommandPath::_fan_notification(c.desired, reading(c.actual), "hot"), c.expected);
}

// ---- restore and clamp -----------------------------------------------------------------

using FanPathRestore = FanPathFixture;

TEST_F(FanPathRestore, AnAcceptedRestoreEmptiesTheRequestMemoryAndNotifies) {
    // Only 5 s old, so this request would hold a lower target for another 15 s if the restore left
    // it in the memory.
    requested(70, 5s);
    watchdog.record_command_result(false);
    path._restore_auto_fan(client, settings);
    EXPECT_THAT(client.call_names(), ElementsAre("restore_auto_fan"));
    EXPECT_EQ(path.requests(), FanRequestMemory{});
    EXPECT_EQ(last_fan_command, "Restored automatic fan mode");
    EXPECT_EQ(watchdog.command_failures(), 0);
    const LogRecord& record = only_record();
    EXPECT_EQ(record.message, "Restored automatic fan mode");
    EXPECT_EQ(record.category, "command");
    EXPECT_EQ(notifier.calls(), (std::vector<Notification>{{"restore_auto_fan", "Restore Auto Fan",
                                                            "Miner returned to firmware-controlled fan mode."}}));
    // With the memory empty the next target goes out at once, without a hold.
    path._apply_decision(client, settings, reading(70), decision_for(50));
    // A decrease from 70 to 50 on a cool miner is what the hold would have stopped.
    EXPECT_EQ(fans_sent(), (std::vector<int>{50}));
}

TEST_F(FanPathRestore, ARefusedRestoreIsLoggedAndCountedButNotNotified) {
    requested(70, 5s);
    client.write("restore_auto_fan").push(refused("not supported"));
    path._restore_auto_fan(client, settings);
    // The request outlives the refusal, and with it the hold and the comparison for later targets.
    EXPECT_EQ(path.requests().last_requested_fan, 70);
    EXPECT_EQ(last_fan_command, "None");
    EXPECT_EQ(watchdog.command_failures(), 1);
    const LogRecord& record = only_record();
    EXPECT_EQ(record.message, "restore auto fan failed: not supported");
    EXPECT_EQ(record.level, LogLevel::Error);
    EXPECT_EQ(record.category, "error");
    // Differs from a refused fan speed, which is notified; for a restore only a thrown miner error
    // is.
    EXPECT_TRUE(notifier.calls().empty());
}

TEST_F(FanPathRestore, AFailedRestoreIsLoggedCountedAndNotified) {
    requested(70, 5s);
    client.write("restore_auto_fan").push_throw(VuzizoConnectionError("timed out"));
    path._restore_auto_fan(client, settings);
    // As with a refusal, the memory is emptied only once the miner has accepted the restore.
    EXPECT_EQ(path.requests().last_requested_fan, 70);
    EXPECT_EQ(watchdog.command_failures(), 1);
    EXPECT_EQ(only_record().message, "restore auto fan failed: timed out");
    EXPECT_EQ(notifier.calls(),
              (std::vector<Notification>{{"controller_errors", "Restore Auto Fan Failed", "timed out"}}));
}

TEST_F(FanPathRestore, ADryRunRestoreOnlyWritesTheTextAndTheLog) {
    settings.dry_run = true;
    requested(70, 5s);
    const FanRequestMemory before = path.requests();
    path._restore_auto_fan(client, settings);
    EXPECT_TRUE(client.calls().empty());
    // Unlike a dry-run fan command, which stores its target, a dry-run restore leaves the memory
    // as it was.
    EXPECT_EQ(path.requests(), before);
    EXPECT_EQ(last_fan_command, "DRY RUN would restore automatic fan mode");
    EXPECT_EQ(only_record().message, "DRY RUN would restore automatic fan mode");
    EXPECT_TRUE(notifier.calls().empty());
}

TEST(ClampInt, KeepsTheValueInRangeAndTheMinimumWinsOverTheMaximum) {
    EXPECT_EQ(_clamp_int(5, 10, 20), 10);
    EXPECT_EQ(_clamp_int(10, 10, 20), 10);
    EXPECT_EQ(_clamp_int(15, 10, 20), 15);
    EXPECT_EQ(_clamp_int(20, 10, 20), 20);
    EXPECT_EQ(_clamp_int(25, 10, 20), 20);
    // Crossed limits: 15 is first cut to the maximum of 10 and then raised to the minimum of 20.
    // Applying the limits the other way round would give 10.
    EXPECT_EQ(_clamp_int(15, 20, 10), 20);
    EXPECT_EQ(_clamp_int(5, 20, 10), 20);
}

// ---- the fan command of an autotune point ------------------------------------------------

using AutotuneFanCommand = FanPathFixture;

TEST_F(AutotuneFanCommand, KeepsTheHoldOfTheFanPath) {
    // An average of 79 and TMax 81 less 2 both give 79, below the hot line of 82, so heat lets
    // nothing through here and only the urgent flag can.
    const MinerStats stats = reading(50, 79.0, 81.0);  // polling every 5 s: a request settles for 20 s
    requested(60, 0ms);

    path._apply_autotune_fan(client, settings, stats, 50, "cooler", 80.0);
    EXPECT_TRUE(fans_sent().empty()) << "no decrease while the request settles";
    // The flag takes 50 past the hold, but the reading already shows 50, so there is nothing to
    // send.
    path._apply_autotune_fan(client, settings, stats, 50, "cooler", 80.0, true);
    EXPECT_TRUE(fans_sent().empty()) << "the miner already runs an urgent 50%";
    EXPECT_EQ(path.requests().last_requested_fan, 60) << "not taken over while settling";

    // The request of 60 is still settling and the miner is cool, so without the flag this increase
    // would be held too.
    path._apply_autotune_fan(client, settings, stats, 70, "hotter", 80.0, true);
    EXPECT_EQ(fans_sent(), (std::vector<int>{70}));
    EXPECT_EQ(path.requests().last_requested_fan, 70);
    EXPECT_EQ(last_fan_command, "Set fan to 70%");
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "set fan to 70% (hotter)"), 1);
    EXPECT_TRUE(notifier.calls().empty()) << "no change notification from a sweep";

    // Lets the urgent request of 70 settle, so that the next target is compared with the reading
    // and not held.
    clock->advance(25s);
    path._apply_autotune_fan(client, settings, stats, 50, "cooler", 80.0);
    EXPECT_EQ(fans_sent(), (std::vector<int>{70}));
    EXPECT_EQ(path.requests().last_requested_fan, 50) << "the miner's speed taken as the request";
    MinerStats other = stats;
    // The reported speed drifts away from 50, but 50 is by now the remembered request, so no
    // command follows.
    other.fan_percent = 44;
    path._apply_autotune_fan(client, settings, other, 50, "cooler", 80.0);
    EXPECT_EQ(fans_sent(), (std::vector<int>{70})) << "the same request is not repeated";
}

TEST_F(AutotuneFanCommand, ADryRunRequestIsRecordedAndNotRepeated) {
    settings.dry_run = true;
    const MinerStats stats = reading(50, 79.0, 81.0);
    // Goes into the log line in brackets, while the last command text carries the speed alone.
    const std::string reason = "436 MHz aiming for 83 C during settling";
    path._apply_autotune_fan(client, settings, stats, 64, reason, 83.0);
    path._apply_autotune_fan(client, settings, stats, 64, reason, 83.0);
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "DRY RUN would set fan to 64% (436 MHz aiming for 83 C during settling)"),
              1);
    EXPECT_EQ(last_fan_command, "DRY RUN would set fan to 64%");
    EXPECT_EQ(path.requests().last_requested_fan, 64);
    // The would-be request gets a time as well, so in a dry run an autotune point starts a settle
    // time just as a sent command does.
    EXPECT_EQ(path.requests().last_fan_commanded_at, clock->monotonic());
    EXPECT_TRUE(client.calls().empty());
}

}  // namespace
}  // namespace quillmont
