/*
 * Tests the workers that apply a clock, restore the stock clock and restore automatic fan control.
 * Each takes a job of targets, a client factory and a UI dispatcher, and walks the targets in
 * order with a client for each. The run_ functions work on the calling thread; the spawn_
 * functions use a background worker, which a test must wait for before it reads the results. Most
 * tests use fake clients and check calls and log lines, while the later ones drive the real client
 * against a miner served on loopback. A recurring question is which failures end one miner's
 * sequence and which end the whole walk.
 */
#include "desktop/settings_form/miner_action_workers.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "desktop/settings_form/control_targets.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/fake_miner_clients.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/fleet_entries.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::desktop {
namespace {

using std::chrono::seconds;
using Strings = std::vector<std::string>;

// The three parts are the accepted flag, the message and the raw reply. The expected log lines
// contain the message and not the raw reply.
const ApiCommandResult REFUSED{false, "firmware said no", "STATUS=E,Msg=no"};

// Makes a target whose display name is its address, so log lines can be matched by address. The
// edit runs on otherwise default settings, which have the start-up guard on with a fan of 100%,
// Hashrate Priority on, core voltage off and both clocks at 432 MHz.
ControlTarget target(const std::string& ip, const std::function<void(AppSettings&)>& edit = {}) {
    AppSettings settings;
    settings.miner_ip = ip;
    if (edit) edit(settings);
    return {ip, std::make_shared<const AppSettings>(settings)};
}

class MinerWorkers : public ::testing::Test {
protected:
    // Leaves the dispatcher null, which is enough for workers that make no notification.
    MinerWorkerJob job(std::vector<ControlTarget> targets) { return {std::move(targets), miners.factory(), nullptr}; }

    test::FakeMinerClients miners;
    test::ScopedLogCapture log;
};

// One combination of switches and the client calls expected from it, in order.
struct ApplyCase {
    const char* name;
    bool guard;
    bool priority;
    bool voltage;
    Strings calls;
};

TEST_F(MinerWorkers, ApplyClockSendsItsSequenceInOrder) {
    const std::vector<ApplyCase> cases = {
        {"everything",
         true,
         true,
         true,
         {"set_fan_speed", "set_hashrate_priority", "set_core_voltage", "set_base_frequency"}},
        {"no guard, no voltage", false, true, false, {"set_hashrate_priority", "set_base_frequency"}},
        {"priority off is still sent", false, false, false, {"set_hashrate_priority", "set_base_frequency"}},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ip = std::string("10.0.0.") + std::to_string(&c - cases.data() + 1);
        run_apply_frequency(job({target(ip, [&](AppSettings& s) {
            s.startup_guard_enabled = c.guard;
            s.startup_fan = 85;
            s.hashrate_priority_enabled = c.priority;
            s.core_voltage_enabled = c.voltage;
            s.core_voltage_mv = 3700;
            s.frequency_base_mhz = 490;
        })}));
        // The order matters as much as the set of calls: the fan is raised before anything else
        // and the clock comes last, after priority and voltage.
        EXPECT_EQ(miners[ip].call_names(), c.calls);
        EXPECT_EQ(miners[ip].calls_named("set_base_frequency").at(0).args, (Json{{"base_mhz", 490}}));
        // The priority command carries the switch's value, so a switch that is off is actively
        // turned off on the miner and not just left alone.
        EXPECT_EQ(miners[ip].calls_named("set_hashrate_priority").at(0).args, (Json{{"enabled", c.priority}}));
        if (c.guard) {
            EXPECT_EQ(miners[ip].calls_named("set_fan_speed").at(0).args, (Json{{"percent", 85}}));
        }
        if (c.voltage) {
            EXPECT_EQ(miners[ip].calls_named("set_core_voltage").at(0).args, (Json{{"millivolts", 3700}}));
        }
    }
    // Only the guarded case sends a start-up fan, and it is told with its write.
    EXPECT_EQ(log.lines(), (Strings{"INFO command start-up fan 85% on 10.0.0.1 before the clock change",
                                    "INFO command set 10.0.0.1 base frequency to 490 MHz",
                                    "INFO command set 10.0.0.2 base frequency to 490 MHz",
                                    "INFO command set 10.0.0.3 base frequency to 490 MHz"}));
}

TEST_F(MinerWorkers, ApplyClockWarnsOfRefusedSideCommandsAndStillSendsTheClock) {
    // Priority and voltage are side commands: a refusal is logged as a warning and the sequence
    // continues. A refused clock is the failure of the action itself, so it is logged as an error.
    miners["10.0.0.1"].write("set_hashrate_priority").set_fallback(REFUSED);
    miners["10.0.0.1"].write("set_core_voltage").set_fallback({false, "no voltage here", ""});
    miners["10.0.0.1"].write("set_base_frequency").push(REFUSED);
    // Refused Hashrate Priority with the switch off is not the user's concern.
    miners["10.0.0.2"].write("set_hashrate_priority").set_fallback(REFUSED);
    run_apply_frequency(job({target("10.0.0.1", [](AppSettings& s) { s.core_voltage_enabled = true; }),
                             target("10.0.0.2", [](AppSettings& s) { s.hashrate_priority_enabled = false; })}));
    // A refused clock is sent once and not tried again.
    EXPECT_EQ(miners["10.0.0.1"].count("set_base_frequency"), 1u);
    EXPECT_EQ(log.lines(), (Strings{"INFO command start-up fan 100% on 10.0.0.1 before the clock change",
                                    "WARNING warning Hashrate Priority apply warning on 10.0.0.1: firmware said no",
                                    "WARNING warning core voltage apply warning on 10.0.0.1: no voltage here",
                                    "ERROR error frequency override failed on 10.0.0.1: firmware said no",
                                    "INFO command start-up fan 100% on 10.0.0.2 before the clock change",
                                    "INFO command set 10.0.0.2 base frequency to 432 MHz"}));
}

TEST_F(MinerWorkers, AMinerOrValueErrorEndsThatMinerAndTheNextIsTried) {
    // The fan write comes first, so its failure stops this miner before its clock is touched.
    // There is no start-up fan line for it either, because that line is logged only after the
    // write has succeeded.
    miners["10.0.0.1"].write("set_fan_speed").push_throw(VuzizoConnectionError("connection refused"));
    // Here the failure comes after the fan write, so the log shows the fan line followed by the
    // error. The raised fan is not undone.
    miners["10.0.0.2"].write("set_base_frequency").push_throw(std::invalid_argument("frequency out of range"));
    run_apply_frequency(job({target("10.0.0.1"), target("10.0.0.2"), target("10.0.0.3")}));
    EXPECT_EQ(miners["10.0.0.1"].call_names(), (Strings{"set_fan_speed"}));
    EXPECT_EQ(miners["10.0.0.3"].count("set_base_frequency"), 1u);
    EXPECT_EQ(log.lines(), (Strings{"ERROR error frequency override failed on 10.0.0.1: connection refused",
                                    "INFO command start-up fan 100% on 10.0.0.2 before the clock change",
                                    "ERROR error frequency override failed on 10.0.0.2: frequency out of range",
                                    "INFO command start-up fan 100% on 10.0.0.3 before the clock change",
                                    "INFO command set 10.0.0.3 base frequency to 432 MHz"}));

    // The same fakes serve the second half, so the calls recorded by the first have to go before
    // call_names() is compared again.
    miners["10.0.0.1"].clear_calls();
    miners["10.0.0.1"].write("set_fan_speed").push_throw(VuzizoMalformedResponse("garbled"));
    miners["10.0.0.2"].write("set_base_frequency").push_throw(std::invalid_argument("stock clock out of range"));
    // Starts empty, so the stock restore is compared without the lines of the clock run above.
    const test::ScopedLogCapture stock_log;
    run_restore_stock_frequency(job({target("10.0.0.1"), target("10.0.0.2"), target("10.0.0.3")}));
    EXPECT_EQ(miners["10.0.0.1"].call_names(), (Strings{"set_fan_speed"}));
    EXPECT_EQ(stock_log.lines(),
              (Strings{"ERROR error stock frequency restore failed on 10.0.0.1: garbled",
                       "INFO command start-up fan 100% on 10.0.0.2 before the clock change",
                       "ERROR error stock frequency restore failed on 10.0.0.2: stock clock out of range",
                       "INFO command start-up fan 100% on 10.0.0.3 before the clock change",
                       "INFO command restored 10.0.0.3 stock base frequency 432 MHz"}));
}

TEST_F(MinerWorkers, RestoreStockSendsTheWorkModeWhateverTheClockGot) {
    // A refused work mode is only a warning: the stock clock of 400 MHz is still reported as
    // restored for this miner.
    miners["10.0.0.1"].write("set_work_mode").set_fallback({false, "no stock presets", ""});
    // The clock is refused here, yet set_work_mode follows. A refusal comes back as a result and
    // lets the sequence continue, whereas an exception would end it for this miner.
    miners["10.0.0.2"].write("set_base_frequency").push(REFUSED);
    miners["10.0.0.2"].write("set_work_mode").set_fallback({false, "no stock presets", ""});
    run_restore_stock_frequency(job({target("10.0.0.1", [](AppSettings& s) { s.stock_frequency_base_mhz = 400; }),
                                     target("10.0.0.2", [](AppSettings& s) { s.startup_guard_enabled = false; })}));
    EXPECT_EQ(miners["10.0.0.1"].call_names(), (Strings{"set_fan_speed", "set_base_frequency", "set_work_mode"}));
    EXPECT_EQ(miners["10.0.0.1"].calls_named("set_base_frequency").at(0).args, (Json{{"base_mhz", 400}}));
    EXPECT_EQ(miners["10.0.0.1"].calls_named("set_work_mode").at(0).args, (Json{{"mode", 2}}));
    // With the guard off there is no fan write and no fan line, so the sequence starts at the
    // clock.
    EXPECT_EQ(miners["10.0.0.2"].call_names(), (Strings{"set_base_frequency", "set_work_mode"}));
    EXPECT_EQ(log.lines(), (Strings{"INFO command start-up fan 100% on 10.0.0.1 before the clock change",
                                    "INFO command restored 10.0.0.1 stock base frequency 400 MHz",
                                    "WARNING warning stock work mode restore warning on 10.0.0.1: no stock presets",
                                    "ERROR error stock frequency restore failed on 10.0.0.2: firmware said no",
                                    "WARNING warning stock work mode restore warning on 10.0.0.2: no stock presets"}));
}

TEST_F(MinerWorkers, DryRunLogsOneLinePerMinerAndBuildsNoClient) {
    // Returns an edit that differs only in the voltage switch. The apply line mentions the voltage
    // only when it is on, with the default of 3652 mV; the restore line leaves it out even for the
    // first miner.
    const auto dry = [](bool voltage) {
        return [voltage](AppSettings& s) {
            s.dry_run = true;
            s.core_voltage_enabled = voltage;
            s.frequency_base_mhz = 500;
            s.stock_frequency_base_mhz = 420;
        };
    };
    const std::vector<ControlTarget> targets = {target("10.0.0.1", dry(true)), target("10.0.0.2", dry(false))};
    auto notifier = std::make_shared<test::RecordingNotifier>();
    run_apply_frequency(job(targets));
    run_restore_stock_frequency(job(targets));
    // The same targets go through three workers in turn, which gives six lines, two for each. No
    // dry run reaches the notifier.
    run_restore_auto_fan(job(targets), [&] { return notifier; });
    EXPECT_TRUE(miners.built().empty());
    EXPECT_TRUE(notifier->calls().empty());
    EXPECT_EQ(log.lines(),
              (Strings{"INFO command DRY RUN would set 10.0.0.1 base frequency to 500 MHz and core voltage to 3652 mV",
                       "INFO command DRY RUN would set 10.0.0.2 base frequency to 500 MHz",
                       "INFO command DRY RUN would restore 10.0.0.1 stock base frequency 420 MHz",
                       "INFO command DRY RUN would restore 10.0.0.2 stock base frequency 420 MHz",
                       "INFO command DRY RUN would restore automatic fan mode on 10.0.0.1",
                       "INFO command DRY RUN would restore automatic fan mode on 10.0.0.2"}));
}

TEST_F(MinerWorkers, RestoreAutoFanNotifiesOnlyAfterSuccessWithANotifierMadeOnTheUiThread) {
    // Miners 1 and 4 succeed, and between them stand a refusal, a lost connection and a missing
    // password. The success at the end shows that none of the three ends the walk.
    miners["10.0.0.2"].write("restore_auto_fan").push(REFUSED);
    miners["10.0.0.3"].write("restore_auto_fan").push_throw(VuzizoConnectionError("timed out"));
    miners["10.0.0.5"].write("restore_auto_fan").push_throw(RestCredentialsRequired());
    auto dispatcher = std::make_shared<ManualUiDispatcher>();
    auto notifier = std::make_shared<test::RecordingNotifier>();
    int made_on_ui = 0;
    MinerWorkerJob work{{target("10.0.0.1"), target("10.0.0.2"), target("10.0.0.3"), target("10.0.0.5"),
                         target("10.0.0.4")},
                        miners.factory(),
                        dispatcher};
    // Hands out the notifier and counts the calls that arrive on the UI thread. The lambda refers
    // to locals of this test, so the test must not return before the worker has finished.
    spawn_restore_auto_fan(std::move(work), [&]() -> std::shared_ptr<NotificationSink> {
        made_on_ui += dispatcher->on_ui_thread() ? 1 : 0;
        return notifier;
    });
    // Play the UI thread until the worker is done.
    while (!wait_for_background_workers(std::chrono::milliseconds(5))) dispatcher->run_pending();
    // Two successes out of five targets, so the factory is called twice, and both times on the UI
    // thread.
    EXPECT_EQ(made_on_ui, 2);
    EXPECT_EQ(notifier->calls(),
              (std::vector<test::Notification>{
                  {"restore_auto_fan", "Restore Auto Fan", "10.0.0.1 returned to firmware-controlled fan mode."},
                  {"restore_auto_fan", "Restore Auto Fan", "10.0.0.4 returned to firmware-controlled fan mode."}}));
    EXPECT_EQ(log.lines(), (Strings{"INFO command restored automatic fan mode on 10.0.0.1",
                                    "ERROR error restore auto fan failed on 10.0.0.2: firmware said no",
                                    "ERROR error restore auto fan failed on 10.0.0.3: timed out",
                                    "ERROR error restore auto fan failed on 10.0.0.5: REST writes need the miner's "
                                    "admin password: set it under Pools > Miner Admin Pass",
                                    "INFO command restored automatic fan mode on 10.0.0.4"}));
}

TEST_F(MinerWorkers, RestoreAutoFanSendsNoNotificationOnceTheWindowIsGone) {
    auto dispatcher = std::make_shared<ManualUiDispatcher>();
    // Closed before the worker starts, as when the window goes away first. The miner still gets
    // its command and the log its line; only the notification is dropped, and the factory is not
    // even called.
    dispatcher->close();
    bool asked = false;
    run_restore_auto_fan({{target("10.0.0.1")}, miners.factory(), dispatcher}, [&] {
        asked = true;
        return std::shared_ptr<NotificationSink>(std::make_shared<test::RecordingNotifier>());
    });
    EXPECT_FALSE(asked);
    EXPECT_EQ(log.lines(), (Strings{"INFO command restored automatic fan mode on 10.0.0.1"}));
}

TEST_F(MinerWorkers, AnyOtherFailureEndsTheWorkerWithItsNameAndTheMinersAfterGetNothing) {
    // The clock workers report an invalid argument and go on to the next miner. Restoring the fan
    // does not expect one, so here it ends the whole worker and the second miner gets nothing.
    miners["10.0.0.1"].write("restore_auto_fan").push_throw(std::invalid_argument("not a miner error"));
    spawn_restore_auto_fan(job({target("10.0.0.1"), target("10.0.0.2")}), {});
    int built = 0;
    // This factory throws before there is a client, and a runtime error is not a miner error. The
    // count stays at 1 because the second target is not tried.
    spawn_apply_frequency({{target("10.0.0.3"), target("10.0.0.4")},
                           [&built](const AppSettings&) -> std::shared_ptr<MinerClient> {
                               ++built;
                               throw std::runtime_error("no client today");
                           },
                           nullptr});
    // Has to come before the checks: the worker writes built through a reference, and reading it
    // earlier would race with that write.
    ASSERT_TRUE(wait_for_background_workers(seconds(10)));
    EXPECT_EQ(built, 1);
    EXPECT_EQ(miners["10.0.0.2"].calls().size(), 0u);
    Strings seen = log.lines();
    // The two workers run independently and may fail in either order, so the lines are sorted
    // before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Strings{"ERROR error background worker apply-frequency failed: no client today",
                             "ERROR error background worker restore-auto-fan failed: not a miner error"}));
}

TEST_F(MinerWorkers, FleetTargetsAreWalkedInFleetOrderByDisplayNameWithPerMinerClocks) {
    AppSettings settings;
    settings.fleet_enabled = true;
    // In this mode the clocks come from each fleet entry and not from the shared settings, so a
    // gets 450 and c gets 520 where the shared value is 432.
    settings.fleet_clock_mode = "Per Miner";
    FleetMinerConfig a = test::fleet_entry("a", "10.0.1.1");
    a.frequency_base_mhz = 450;
    a.stock_frequency_base_mhz = 410;
    // Switched off, so control_targets() leaves it out and neither walk builds a client for it.
    FleetMinerConfig b = test::fleet_entry("b", "10.0.1.2", false);
    FleetMinerConfig c = test::fleet_entry("c", "10.0.1.3");
    c.frequency_base_mhz = 520;
    c.stock_frequency_base_mhz = 430;
    settings.fleet_miners = {a, b, c};
    const auto targets = control_targets(std::make_shared<const AppSettings>(settings));
    run_apply_frequency(job(targets));
    run_restore_stock_frequency(job(targets));
    // Each walk asks the factory again for its miners; clients are not carried over from one
    // worker to the next.
    EXPECT_EQ(miners.built(), (Strings{"10.0.1.1", "10.0.1.3", "10.0.1.1", "10.0.1.3"}));
    EXPECT_EQ(log.lines(), (Strings{"INFO command start-up fan 100% on Miner a before the clock change",
                                    "INFO command set Miner a base frequency to 450 MHz",
                                    "INFO command start-up fan 100% on Miner c before the clock change",
                                    "INFO command set Miner c base frequency to 520 MHz",
                                    "INFO command start-up fan 100% on Miner a before the clock change",
                                    "INFO command restored Miner a stock base frequency 410 MHz",
                                    "INFO command start-up fan 100% on Miner c before the clock change",
                                    "INFO command restored Miner c stock base frequency 430 MHz"}));
}

// The workers through the real client against a stock-firmware miner on loopback.
class StockMinerWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers with success whatever the command is, so a refusal seen in these tests comes
        // from the client itself and not from the miner.
        miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    }
    // Points a single target at the loopback miner's port with a two-second timeout. The caller's
    // edit runs last and can override both.
    MinerWorkerJob job(const std::function<void(AppSettings&)>& edit = {}) {
        return {{target(miner.host(),
                        [&](AppSettings& s) {
                            s.port = miner.port();
                            s.request_timeout = 2.0;
                            if (edit) edit(s);
                        })},
                default_miner_client_factory(),
                nullptr};
    }
    // The commands after the client's REST probe.
    Strings commands() const {
        Strings out;
        for (const std::string& command : miner.commands())
            if (!command.starts_with("GET ")) out.push_back(command);
        return out;
    }

    test::FakeMiner miner;
    test::ScopedLogCapture log;
};

TEST_F(StockMinerWorkers, ApplyClockSendsFanAndClockAndReportsTheClientsRefusals) {
    run_apply_frequency(job([](AppSettings& s) {
        s.core_voltage_enabled = true;
        s.frequency_base_mhz = 490;
    }));
    // Four steps are attempted but only two commands arrive: the client turns down priority and
    // voltage without sending anything. The clock of 490 is repeated four times within its single
    // command.
    EXPECT_EQ(commands(), (Strings{"ascset|0,fan-spd,100", "ascset|0,frequency,490:490:490:490"}));
    EXPECT_EQ(log.lines(),
              (Strings{"INFO command start-up fan 100% on 127.0.0.1 before the clock change",
                       "WARNING warning Hashrate Priority apply warning on 127.0.0.1: stock Vuzizo firmware does not "
                       "expose Hashrate Priority",
                       "WARNING warning core voltage apply warning on 127.0.0.1: stock-safe client does not expose "
                       "core-voltage control",
                       "INFO command set 127.0.0.1 base frequency to 490 MHz"}));
}

TEST_F(StockMinerWorkers, RestoreStockAndRestoreAutoFanReachTheMiner) {
    run_restore_stock_frequency(job([](AppSettings& s) { s.stock_frequency_base_mhz = 400; }));
    run_restore_auto_fan(job(), {});
    // Both workers' commands, one after the other. The fan goes to 100 ahead of the stock clock
    // and is handed back to the firmware with the value -1.
    EXPECT_EQ(commands(), (Strings{"ascset|0,fan-spd,100", "ascset|0,frequency,400:400:400:400",
                                   "ascset|0,workmode,set,2", "ascset|0,fan-spd,-1"}));
    EXPECT_EQ(log.lines(), (Strings{"INFO command start-up fan 100% on 127.0.0.1 before the clock change",
                                    "INFO command restored 127.0.0.1 stock base frequency 400 MHz",
                                    "INFO command restored automatic fan mode on 127.0.0.1"}));
}

TEST_F(StockMinerWorkers, AnUnreachableMinerGetsTheFailureLine) {
    // A port on which nothing listens, so the connection fails quickly and the one-second timeout
    // is just an upper limit.
    const int port = test::FakeMiner::unused_port();
    run_restore_auto_fan({{target("127.0.0.1",
                                  [&](AppSettings& s) {
                                      s.port = port;
                                      s.request_timeout = 1.0;
                                  })},
                          default_miner_client_factory(),
                          nullptr},
                         {});
    const Strings seen = log.lines();
    ASSERT_EQ(seen.size(), 1u);
    // Only the start is compared, because the rest is the text of the connection error and can
    // differ between systems.
    EXPECT_TRUE(seen[0].starts_with("ERROR error restore auto fan failed on 127.0.0.1: ")) << seen[0];
}

// A REST miner whose clock range the base clock leaves: the worker finds the refusal before
// the start-up fan, the hashrate priority and the core voltage, and the miner receives no write.
TEST(RestMinerWorkers, AClockTheClientRefusesSendsNothingOfItsSequence) {
    test::FakeRestMiner rest;
    rest.set_json("GET", "/api/system/info", Json::parse(test::read_text(test::data_path("rest-system-info.json"))));
    // Sets the range the client checks against. The 850 MHz asked for below lies above the maximum
    // of 800, so the clock is refused.
    rest.set_json("GET", "/api/system/asic", Json{{"minFrequency", 200}, {"maxFrequency", 800}});
    // A write would be answered with success, so its absence from the recorded requests is the
    // client's doing and not the result of a failed call.
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    test::ScopedLogCapture log;
    run_apply_frequency({{target(rest.host(),
                                 [&](AppSettings& s) {
                                     s.port = rest.port();
                                     s.request_timeout = 2.0;
                                     // Credentials are supplied so that a missing admin password
                                     // cannot be the reason for the refusal and the clock range is
                                     // what gets tested.
                                     s.pool_admin_username = "admin";
                                     s.miner_admin_password = "pw";
                                     s.frequency_base_mhz = 850;
                                     s.core_voltage_enabled = true;
                                 })},
                         default_miner_client_factory(),
                         nullptr});
    // Reads are allowed, as the client needs them to learn the range; only a PATCH would have
    // changed the miner.
    for (const test::RecordedRequest& request : rest.requests()) EXPECT_NE(request.method, "PATCH") << request.body;
    EXPECT_EQ(log.lines(), (Strings{"ERROR error frequency override failed on 127.0.0.1: Ulvo frequency must be "
                                    "between 200 and 800 MHz"}));
}

}  // namespace
}  // namespace quillmont::desktop
