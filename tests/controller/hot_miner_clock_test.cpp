// No clock path of the control service clocks up a miner that reads at its emergency
// temperature: judged by the clock writes a loopback stock miner received, on the manual
// clock. A clock held back counts no failed write and goes out once the miner is cool; a
// lower clock goes out while it is hot.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/records.hpp"
#include "controller/clock_paths_fixture.hpp"
#include "controller/fan_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* ACCEPTED = "STATUS=S,When=0,Code=118,Msg=ASC 0 set OK,Description=cgminer 4.11.1|";
constexpr const char* FREQUENCY_WRITE = "ascset|0,frequency,";
constexpr int HOT = 96;   // the default emergency temperature is 92 C
constexpr int COOL = 81;  // and the target 80 C

std::string held_line(const std::string& sender, int mhz) {
    return sender + " did not send " + std::to_string(mhz) + " MHz: the chips are at the emergency temperature";
}

class HotStockMinerClock : public ::testing::Test {
protected:
    HotStockMinerClock() { script(*miner); }

    static void script(test::FakeMiner& miner) {
        miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
        miner.on_writes(test::FakeStep::reply(ACCEPTED));
    }
    // A fresh miner and log for the next case of a table.
    void next_case() {
        service.reset();
        miner = std::make_unique<test::FakeMiner>();
        script(*miner);
        log_mark_ = log.messages().size();
    }
    void make_service(const std::function<void(AppSettings&)>& change) {
        AppSettings settings;
        settings.miner_ip = miner->host();
        settings.port = miner->port();
        settings.request_timeout = 2.0;
        if (change) change(settings);
        FanControlServiceOptions options;
        options.learning_path = dir / "learning.json";
        options.clock = clock;
        service = std::make_shared<FanControlService>(std::make_shared<const AppSettings>(settings), events,
                                                      std::make_shared<test::RecordingNotifier>(), options);
    }
    // The miner's answers to "estats" from now on, in turn; the last one keeps answering.
    void readings(const std::vector<std::string>& replies) {
        std::vector<test::FakeStep> steps;
        for (const std::string& reply : replies) steps.push_back(test::FakeStep::reply(reply));
        miner->on_sequence("estats", std::move(steps));
    }
    // One poll, five seconds after the last.
    void poll() {
        clock->advance(5s);
        service->TEST_poll_once();
    }
    // The clocks the miner was sent, in order, as the write gives them ("464:464:464:464",
    // with "-0-1-4" after a single chip's).
    std::vector<std::string> clocks_received() const {
        std::vector<std::string> out;
        for (const std::string& command : miner->writes())
            if (command.starts_with(FREQUENCY_WRITE))
                out.push_back(command.substr(std::string(FREQUENCY_WRITE).size()));
        return out;
    }
    std::vector<std::string> work_modes_received() const {
        std::vector<std::string> out;
        for (const std::string& command : miner->writes())
            if (command.starts_with("ascset|0,workmode,")) out.push_back(command);
        return out;
    }
    long times_logged(const std::string& message) const {
        const std::vector<std::string> messages = log.messages();
        return std::count(messages.begin() + static_cast<long>(log_mark_), messages.end(), message);
    }
    std::int64_t failed_writes() const { return service->TEST_state().watchdog.command_failures(); }

    std::unique_ptr<test::FakeMiner> miner = std::make_unique<test::FakeMiner>();
    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(1000);
    std::shared_ptr<FanControlService> service;

private:
    std::size_t log_mark_ = 0;
};

// The miner runs the 448 MHz of its table and reads 96 C for three polls, then 81 C.
TEST_F(HotStockMinerClock, ThePollsOverrideSendsNoClockAboveTheOneInForceUntilTheMinerIsCool) {
    struct Case {
        const char* name;
        int wanted;
        std::vector<std::string> while_hot;  // the clocks received in the hot polls
        std::vector<std::string> in_all;     // and after the cool ones
    };
    const Case cases[] = {
        {"above the clock in force", 464, {}, {"464:464:464:464"}},
        {"the clock in force", 448, {"448:448:448:448"}, {"448:448:448:448"}},
        {"a lower clock cools", 420, {"420:420:420:420"}, {"420:420:420:420"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_case();
        make_service([&](AppSettings& s) {
            s.experimental_frequency_enabled = true;
            s.frequency_base_mhz = c.wanted;
        });
        readings({test::nano3s_stats_at(448, HOT), test::nano3s_stats_at(448, HOT), test::nano3s_stats_at(448, HOT),
                  test::nano3s_stats_at(448, COOL)});
        for (int i = 0; i < 3; ++i) poll();
        EXPECT_EQ(clocks_received(), c.while_hot);
        EXPECT_EQ(times_logged(held_line("frequency override", c.wanted)), c.while_hot.empty() ? 1 : 0);
        EXPECT_EQ(failed_writes(), 0);

        poll();
        poll();
        EXPECT_EQ(clocks_received(), c.in_all);
        EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, c.wanted);
        EXPECT_EQ(failed_writes(), 0);
    }
}

// Apply Frequency and Restore Stock pressed while the miner reads hot: a clock above the one
// in force is held back, each press reported, and nothing else of the sequence goes out.
TEST_F(HotStockMinerClock, TheUsersClockCommandsSendNoHigherClockWhileHot) {
    make_service([](AppSettings& s) {
        s.hashrate_priority_enabled = false;  // no clock of the service's own: only the user's
        s.frequency_base_mhz = 464;
        s.stock_frequency_base_mhz = 456;
    });
    readings({test::nano3s_stats_at(448, HOT)});
    poll();
    const std::size_t writes_before = miner->writes().size();
    for (int press = 0; press < 2; ++press) {
        service->post(ApplyFrequencyOverride{});
        service->post(RestoreStockFrequency{});
        service->TEST_run_turn();
    }
    EXPECT_EQ(miner->writes().size(), writes_before) << "not even the start-up fan or the work mode";
    EXPECT_EQ(times_logged(held_line("frequency override", 464)), 2);
    EXPECT_EQ(times_logged(held_line("stock frequency restore", 456)), 2);
    EXPECT_EQ(failed_writes(), 0);

    // A lower stock clock goes out hot as it is, work mode included.
    service->post(ApplySettings{std::make_shared<const AppSettings>([&] {
        AppSettings s = *service->settings();
        s.stock_frequency_base_mhz = 432;
        return s;
    }())});
    service->post(RestoreStockFrequency{});
    service->TEST_run_turn();
    EXPECT_THAT(clocks_received(), ElementsAre("432:432:432:432"));
    EXPECT_THAT(work_modes_received(), ElementsAre("ascset|0,workmode,set,2"));
}

// Chip 1 runs 10 C below the chips' average and chip 4 as far above it; each runs 432 MHz.
TEST_F(HotStockMinerClock, TheChipBalancerLowersAHotChipButRaisesNoneUntilTheMinerIsCool) {
    miner->on("ascset|0,chip-stats,0",
              test::FakeStep::reply("STATUS=S,When=0,Code=118,Msg=CHIPSTATS[1:1:T=60 SF=432;1:2:T=70 SF=432;"
                                    "1:3:T=70 SF=432;1:4:T=80 SF=432],Description=cgminer 4.11.1|"));
    make_service([](AppSettings& s) { s.per_chip_balancer_enabled = true; });
    readings({test::nano3s_stats_at(432, HOT), test::nano3s_stats_at(432, HOT), test::nano3s_stats_at(432, COOL)});
    poll();
    EXPECT_THAT(clocks_received(), ElementsAre("432:432:432:432", "428:428:428:428-0-1-4"));
    EXPECT_EQ(times_logged(held_line("per-chip clock balance for chip 1", 436)), 1);

    // The next pass, a cool-down later, on a reading still hot.
    clock->advance(60s);
    poll();
    EXPECT_THAT(clocks_received(), ElementsAre("432:432:432:432", "428:428:428:428-0-1-4"));
    EXPECT_EQ(times_logged(held_line("per-chip clock balance for chip 1", 436)), 1) << "once per run";

    clock->advance(60s);
    poll();
    EXPECT_THAT(clocks_received(), ElementsAre("432:432:432:432", "428:428:428:428-0-1-4", "436:436:436:436-0-1-1"));
    EXPECT_EQ(failed_writes(), 0);
}

// The power guard's steps back up, on the clock paths as the service wires them.
class HotPowerGuardRecovery : public test::ClockPathsFixture {
protected:
    // A poll's reading without a power reason, at `tmax`, noted as the service notes it.
    MinerStats poll_at(double tmax) {
        MinerStats stats(tmax - 4.0, tmax);
        stats.power_watts = 120.0;
        hot_clock.note_reading(stats, settings);
        frequency_override.apply(settings, client, false);
        power_guard.apply(stats, settings, client);
        return stats;
    }
};

TEST_F(HotPowerGuardRecovery, AStepUpWaitsWithItsCapUntilTheChipsAreCool) {
    // The guard lowered to 416 MHz of a wanted 432 two minutes ago; the miner took it.
    state.power_guard_frequency_cap_mhz = 416;
    state.applied_frequency_base_mhz = 416;
    state.last_power_guard_at = clock->monotonic();
    clock->advance(3min);
    const MonoTime stepped_at = *state.last_power_guard_at;

    poll_at(96.0);
    poll_at(95.0);
    EXPECT_THAT(base_clocks_sent(), IsEmpty());
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 416);
    EXPECT_EQ(state.last_power_guard_at, stepped_at);
    EXPECT_THAT(lines(), ElementsAre(test::warning(held_line("PSU guard", 424))));
    EXPECT_EQ(command_failures(), 0);

    poll_at(85.0);
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{424}));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424);

    // Hot again at the release: the wanted clock waits too, and the cap stays.
    clock->advance(3min);
    mark_log();
    poll_at(93.0);
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{424}));
    EXPECT_EQ(state.power_guard_frequency_cap_mhz, 424);
    EXPECT_THAT(lines(), ElementsAre(test::warning(held_line("PSU guard", 432))));
    poll_at(80.0);
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{424, 432}));
    EXPECT_FALSE(state.power_guard_frequency_cap_mhz);
}

TEST_F(HotPowerGuardRecovery, ALoweringStillGoesOutWhileHot) {
    MinerStats stats(92.0, 96.0);
    stats.power_watts = 150.0;
    stats.frequency_mhz = 432.0;
    state.applied_frequency_base_mhz = 432;
    hot_clock.note_reading(stats, settings);
    power_guard.apply(stats, settings, client);
    EXPECT_EQ(base_clocks_sent(), (std::vector<int>{424}));
}

}  // namespace
}  // namespace quillmont
