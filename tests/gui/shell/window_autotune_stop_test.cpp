// The Start Autotune and Stop Autotune buttons of the real window against the stock miner
// on loopback, pressed as a person does: a Stop is the last word for the miner, whatever
// was pressed before it, and a Start pressed after it sweeps again.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "controller/fan_control_service.hpp"
#include "desktop/shell/background.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

using std::chrono::seconds;

// The recorded Nano 3S replies, cooled below every alarm and holding the 432 MHz table the
// sweep asks for, so a sweep settles quietly until it is stopped.
void serve_a_cool_nano3s(test::FakeMiner& miner) {
    const std::string stats = test::cool_nano3s_stats();
    miner.on("estats", test::FakeStep::reply(stats));
    miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
}

bool is_clock_command(const std::string& command) {
    return command.starts_with("ascset|") && command.find(",frequency,") != std::string::npos;
}

std::size_t clock_commands_from(const std::vector<std::string>& commands, std::size_t first) {
    return static_cast<std::size_t>(
        std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(first), commands.end(), is_clock_command));
}

std::size_t count_of(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

TEST(WindowAutotuneButtons, StopAfterTwoStartsLetsNoClockReachTheMinerAndAStartAfterItSweepsAgain) {
    test::ScopedLogCapture log;
    test::FakeMiner miner;
    serve_a_cool_nano3s(miner);
    test::TempDir dir;
    AppSettings settings;
    settings.miner_ip = miner.host();
    settings.port = miner.port();
    settings.request_timeout = 2.0;
    settings.polling_interval = 1;
    // No clock control of the service's own, so every clock the miner gets is a sweep's.
    settings.hashrate_priority_enabled = false;
    settings.autotune_frequency_candidates = "432";
    settings.autotune_temperature_targets = "80";
    settings.autotune_settle_minutes = 10;  // the sweep is still settling when Stop is pressed
    SettingsManager(dir / "config" / "config.json").save(settings);
    std::shared_ptr<FanControlService> service;
    AppOptions options = quiet_options(dir);
    options.service_factory = [&](ServiceKind, std::shared_ptr<const AppSettings> record,
                                  std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
        FanControlServiceOptions service_options;
        service_options.learning_path = dir / "config" / "learning.json";
        service = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                      std::move(service_options));
        return std::shared_ptr<ControlService>(service);
    };
    VuzizoControllerApp window(std::move(options));
    window.show();
    const auto messages_with = [&](const std::string& start) {
        const std::vector<std::string> messages = log.messages();
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                      [&](const std::string& m) { return m.starts_with(start); }));
    };

    QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until([&] { return count_of(miner.commands(), "estats") >= 1; }, seconds(30)));
    QTest::mouseClick(window.control_tabs()->button("Performance"), Qt::LeftButton);
    QPushButton* start = window.findChild<QPushButton*>("start_autotune_button");
    QPushButton* stop = window.findChild<QPushButton*>("stop_autotune_button");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);

    // The first Start begins a sweep: its point's clock reaches the miner.
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until([&] { return clock_commands_from(miner.commands(), 0) == 1; }, seconds(30)));
    // Start again while it settles, then Stop.
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseClick(stop, Qt::LeftButton);
    const std::size_t at_stop = miner.commands().size();

    // The sweep ends, the service takes what was queued meanwhile, and then polls on; by the
    // second regular poll after the sweep's own, a sweep the second Start had begun would have
    // sent its clock first (and would still hold the Stop in the queue).
    ASSERT_TRUE(
        test::process_events_until([&] { return messages_with("autotune stopped by user") == 1; }, seconds(30)));
    const std::size_t polls_at_end = count_of(miner.commands(), "estats");
    ASSERT_TRUE(test::process_events_until(
        [&] {
            const std::vector<std::string> commands = miner.commands();
            return clock_commands_from(commands, at_stop) > 0 ||
                   (service->TEST_state().pending_commands == 0 && count_of(commands, "estats") >= polls_at_end + 3);
        },
        seconds(30)));
    EXPECT_EQ(clock_commands_from(miner.commands(), at_stop), 0u) << "no clock after the Stop";
    EXPECT_EQ(messages_with("autotune started"), 1u);

    // A Start pressed after the Stop sweeps again.
    const std::size_t before_restart = miner.commands().size();
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until([&] { return clock_commands_from(miner.commands(), before_restart) == 1; },
                                           seconds(30)));
    EXPECT_EQ(messages_with("autotune started"), 2u);

    window.session().disconnect_miner();
    EXPECT_TRUE(service->wait_stopped(seconds(10)));
    EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
}

}  // namespace
}  // namespace quillmont::gui
