// An autotune sweep against a loopback stock miner that reads hot, judged by the commands the
// miner received: no higher clock once it reads the emergency temperature, the clock of before
// the sweep given back, and an accepted profile kept.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json_file.hpp"
#include "controller/fan_control_service.hpp"
#include "foundation/settings.hpp"
#include "support/autotune_miner_model.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/stepping_clock.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr const char* ACCEPTED = "STATUS=S,When=0,Code=118,Msg=ASC 0 set OK,Description=cgminer 4.11.1|";
constexpr const char* FREQUENCY_WRITE = "ascset|0,frequency,";
constexpr const char* FAN_WRITE = "ascset|0,fan-spd,";

test::FakeStep reply(std::string text) { return test::FakeStep::reply(std::move(text)); }

// The clock of a frequency write ("ascset|0,frequency,432:432:432:432" gives 432).
int written_clock(const std::string& command) { return std::stoi(command.substr(std::string(FREQUENCY_WRITE).size())); }

class AutotuneOnHotStockMiner : public ::testing::Test {
protected:
    AutotuneOnHotStockMiner() {
        miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
        miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
        miner.on_writes(test::FakeStep::reply(ACCEPTED));
    }

    void make_service(AppSettings settings) {
        settings.miner_ip = miner.host();
        settings.port = miner.port();
        settings.request_timeout = 2.0;
        FanControlServiceOptions options;
        options.learning_path = learning_path();
        options.clock = clock;
        service = std::make_shared<FanControlService>(std::make_shared<const AppSettings>(settings), events,
                                                      std::make_shared<test::RecordingNotifier>(), options);
    }
    // The miner's answers to "estats" from now on, in turn; the last one keeps answering.
    void readings(const std::vector<std::string>& replies) {
        std::vector<test::FakeStep> steps;
        for (const std::string& reply : replies) steps.push_back(test::FakeStep::reply(reply));
        miner.on_sequence("estats", std::move(steps));
    }
    void expect_a_hot_point_to_end_the_sweep(std::vector<test::FakeStep> steps, std::size_t hot_reading);
    void run_sweep() {
        service->post(StartAutotune{});
        service->TEST_run_turn();
    }

    // The clocks the miner was sent, in order.
    std::vector<int> clocks_received() const {
        std::vector<int> out;
        for (const std::string& command : miner.writes())
            if (command.starts_with(FREQUENCY_WRITE)) out.push_back(written_clock(command));
        return out;
    }
    // The commands the miner received after it answered "estats" with reply `reply` (from 0)
    // of those given to readings(): they are answered in turn.
    std::vector<std::string> commands_after_reading(std::size_t reply) const {
        const std::vector<std::string> commands = miner.commands();
        std::size_t estats = 0;
        for (auto it = commands.begin(); it != commands.end(); ++it)
            if (*it == "estats" && estats++ == reply) return {it + 1, commands.end()};
        return {};
    }
    Json stored_points() const {
        const std::optional<std::string> bytes = read_file_bytes(learning_path());
        const std::optional<Json> parsed = bytes ? parse_json(*bytes) : std::nullopt;
        return parsed ? (*parsed)["frequency_temp_benchmarks"] : Json();
    }
    std::filesystem::path learning_path() const { return dir / "learning.json"; }
    bool logged(const std::string& message) const {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    test::FakeMiner miner;
    test::TempDir dir;
    test::ScopedLogCapture log;
    std::shared_ptr<test::SteppingClock> clock = std::make_shared<test::SteppingClock>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(100000);
    std::shared_ptr<FanControlService> service;
};

// The miner runs 420 MHz by the user's clock setting, and the sweep's first point heats it
// to 96 C (emergency 92), with the miner's readings `steps` from the poll before the sweep on;
// the first hot one answers the `hot_reading`-th "estats" (from 0). The sweep ends there,
// sends no higher clock, keeps the emergency fan and gives the miner its 420 MHz back.
void AutotuneOnHotStockMiner::expect_a_hot_point_to_end_the_sweep(std::vector<test::FakeStep> steps,
                                                                  std::size_t hot_reading) {
    AppSettings settings = test::one_point_settings();
    settings.autotune_frequency_candidates = "432,448,464";
    settings.experimental_frequency_enabled = true;
    settings.frequency_base_mhz = 420;
    make_service(settings);
    miner.on_sequence("estats", std::move(steps));
    service->TEST_poll_once();
    ASSERT_THAT(clocks_received(), ElementsAre(420)) << "the user's clock is in force before the sweep";
    run_sweep();

    EXPECT_THAT(clocks_received(), ElementsAre(420, 432, 420));
    const std::vector<std::string> after_hot = commands_after_reading(hot_reading);
    ASSERT_FALSE(after_hot.empty());
    for (const std::string& command : after_hot) {
        if (command.starts_with(FREQUENCY_WRITE)) {
            EXPECT_LE(written_clock(command), 432) << command;
        }
        if (command.starts_with(FAN_WRITE)) {
            EXPECT_EQ(command, "ascset|0,fan-spd,100");
        }
    }
    std::vector<std::string> fans;
    for (const std::string& command : miner.writes())
        if (command.starts_with(FAN_WRITE)) fans.push_back(command);
    ASSERT_FALSE(fans.empty());
    EXPECT_EQ(fans.back(), "ascset|0,fan-spd,100") << "the fan keeps the emergency speed";

    const Json stored = stored_points();
    EXPECT_EQ(stored["432@80.0"]["reason"], "emergency temperature during settle");
    EXPECT_FALSE(stored.contains("448@80.0"));
    EXPECT_FALSE(stored.contains("464@80.0"));
    EXPECT_TRUE(logged("autotune stopped: emergency temperature at 432 MHz"));
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, 420);
    EXPECT_EQ(service->TEST_state().autotune.phase, "Stopped");
    EXPECT_EQ(service->TEST_state().autotune.message, "Autotune stopped: emergency temperature at 432 MHz");
    EXPECT_FALSE(service->TEST_state().autotune.running);
}

TEST_F(AutotuneOnHotStockMiner, AHotReadingEndsTheSweepAndTheMinerGetsItsClockBack) {
    // The poll, the point's first reading and one settle reading cool; then hot.
    expect_a_hot_point_to_end_the_sweep({reply(test::nano3s_stats_at(420, 81)), reply(test::nano3s_stats_at(432, 81)),
                                         reply(test::nano3s_stats_at(432, 81)), reply(test::nano3s_stats_at(432, 96))},
                                        3);
}

// The miner drops off for half a minute while the point settles and comes back hot. The
// reconnection forgets the clock the service had set, so the miner's own table tells the
// clock it runs; the miner still gets no higher one, and its 420 MHz back.
TEST_F(AutotuneOnHotStockMiner, AMinerBackHotFromAnOutageEndsTheSweepAndGetsItsClockBack) {
    std::vector<test::FakeStep> steps = {reply(test::nano3s_stats_at(420, 81)), reply(test::nano3s_stats_at(432, 81)),
                                         reply(test::nano3s_stats_at(432, 81))};
    for (int i = 0; i < 6; ++i) steps.push_back(test::FakeStep::reset_connection());
    steps.push_back(reply(test::nano3s_stats_at(432, 96)));
    expect_a_hot_point_to_end_the_sweep(std::move(steps), 3 + 6);
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "miner connected"), 2) << "connected, then again";
}

// No clock setting: the miner runs the 420 MHz its table reports. A sweep whose hashrate never
// gets ready accepts nothing and gives the miner its 420 MHz back.
TEST_F(AutotuneOnHotStockMiner, ASweepWithoutAnAcceptedProfileGivesTheMinerItsClockBack) {
    AppSettings settings = test::one_point_settings();
    settings.autotune_frequency_candidates = "432,436";
    settings.hashrate_ready_ths = 20.0;  // above the recorded 6.4 TH/s
    settings.hashrate_priority_enabled = false;
    make_service(settings);
    readings({test::nano3s_stats_at(420, 81), test::nano3s_stats_at(432, 81)});
    service->TEST_poll_once();
    ASSERT_TRUE(clocks_received().empty());
    run_sweep();

    EXPECT_THAT(clocks_received(), ElementsAre(432, 436, 420));
    EXPECT_TRUE(logged("autotune complete with no accepted profile"));
    EXPECT_EQ(stored_points()["436@80.0"]["status"], "rejected");
    EXPECT_EQ(service->TEST_state().clock_control.applied_frequency_base_mhz, 420);
    EXPECT_FALSE(service->TEST_state().clock_control.frequency_override_applied)
        << "the miner is back on a clock the service did not choose";
}

// A sweep accepts 432 MHz; a later one finds the miner hot at the same point. The rejection
// is logged, and the accepted profile stays the one the window shows.
TEST_F(AutotuneOnHotStockMiner, AnAcceptedResultSurvivesALaterEmergencyRejectionOfItsPoint) {
    make_service(test::one_point_settings());
    readings({test::nano3s_stats_at(432, 81)});
    run_sweep();
    ASSERT_EQ(stored_points()["432@80.0"]["status"], "accepted");
    const std::string accepted_at = stored_points()["432@80.0"]["updated_at"];

    readings({test::nano3s_stats_at(432, 96)});
    run_sweep();
    const std::vector<std::string> messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("autotune result: ") && m.ends_with(" (emergency temperature during settle)");
    }));
    const Json stored = stored_points();
    EXPECT_EQ(stored["432@80.0"]["status"], "accepted");
    EXPECT_EQ(stored["432@80.0"]["updated_at"], accepted_at);
    EXPECT_NE(service->TEST_state().autotune.best_summary, "--");
    EXPECT_THAT(clocks_received(), ElementsAre(432, 432, 432)) << "the point, the best profile, the point again";
}

}  // namespace
}  // namespace quillmont
