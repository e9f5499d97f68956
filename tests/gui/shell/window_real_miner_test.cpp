// The whole window against the stock miner on loopback, at each size profile's own window
// size, driven as a person does: the outage's long texts in the tiles, and screenshots of
// the window connected, with the miner gone, with a fleet of three and on the firmware
// page, for looking at.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "controller/fan_control_service.hpp"
#include "desktop/dashboard/dashboard_tables.hpp"
#include "desktop/dashboard/tile_table.hpp"
#include "desktop/shell/background.hpp"
#include "gui/gui_support.hpp"
#include "gui/pages/fleet_status_page.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window_fixture.hpp"
#include "kdimg_builder.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;
using std::chrono::seconds;

Json fleet_row(const std::string& id, const std::string& name, int last_octet, const std::string& state,
               double hashrate, double chip_max) {
    return Json{{"id", id},
                {"name", name},
                {"ip", "192.168.1." + std::to_string(last_octet)},
                {"port", 4028},
                {"connection_state", state},
                {"device", "Vuzizo Nano 3S"},
                {"chip_temp_avg", chip_max - 4.5},
                {"chip_temp_max", chip_max},
                {"fan_percent", 52},
                {"hashrate_ths", hashrate},
                {"frequency_mhz", 432},
                {"frequency_profile", "432/432/432/432"},
                {"accepted_shares", 1873},
                {"autotune_status", "Idle"},
                {"last_update_time", "2026-12-18 17:30:00"}};
}

// The recorded replies of a Nano 3S for the fake stock miner: hot (TMax 96 C) as recorded, or
// cooled below every alarm at its recorded 420 MHz, so that a higher clock may go out to it.
void serve_recorded_nano3s(test::FakeMiner& miner, bool hot = true) {
    miner.on("estats", test::FakeStep::reply(hot ? test::read_text(test::data_path("nano3s-stats.json"))
                                                 : test::nano3s_stats_at(420, 81)));
    miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
}

// A window with the real service of the miner, a poll every second, the settings of the
// profile and the repository's images.
class ProfileWindow {
public:
    // `miner_ip` is the address the form starts with; the miner's own by default.
    ProfileWindow(const std::string& profile, const test::FakeMiner& miner,
                  const std::optional<std::string>& miner_ip = std::nullopt) {
        AppSettings settings;
        settings.miner_ip = miner_ip.value_or(miner.host());
        settings.port = miner.port();
        settings.request_timeout = 2.0;
        settings.polling_interval = 1;
        settings.ui_size = profile;
        // The emergency text of the recorded 96 C, not the critical one.
        settings.critical_shutdown_warning = 100.0;
        for (const auto& [id, octet] : {std::pair{"rack-a", 41}, std::pair{"rack-b", 42}, std::pair{"rack-c", 43}}) {
            FleetMinerConfig entry;
            entry.id = id;
            entry.name = std::string("Rack ") + static_cast<char>(std::toupper(id[5]));
            entry.ip = "192.168.1." + std::to_string(octet);
            settings.fleet_miners.push_back(entry);
        }
        settings.fleet_primary_miner_id = "rack-a";
        SettingsManager(dir / "config" / "config.json").save(settings);
        AppOptions options = quiet_options(dir);
        options.resource_root = fs::path(QUILLMONT_SOURCE_DIR).parent_path();
        options.service_factory = [this](ServiceKind, std::shared_ptr<const AppSettings> record,
                                         std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
            FanControlServiceOptions service_options;
            service_options.learning_path = dir / "config" / "learning.json";
            service = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                          std::move(service_options));
            services.push_back(service);
            return std::shared_ptr<ControlService>(service);
        };
        window = std::make_unique<VuzizoControllerApp>(std::move(options));
    }

    // Disconnects and waits for every service made to end.
    bool stop_all() {
        window->session().disconnect_miner();
        bool stopped = true;
        for (const auto& made : services) stopped = made->wait_stopped(seconds(10)) && stopped;
        return stopped;
    }

    test::TempDir dir;
    std::shared_ptr<FanControlService> service;  // the last one made
    std::vector<std::shared_ptr<FanControlService>> services;
    std::unique_ptr<VuzizoControllerApp> window;
};

void shoot(VuzizoControllerApp& window, const std::string& name) {
    QCoreApplication::sendPostedEvents();
    for (MetricGraph* graph : {window.graphs().temp, window.graphs().fan, window.graphs().hash})
        graph->_request_redraw(true);
    test::save_screenshot(window, name);
}

// Every tile of a dashboard at its set's height; a shortened value has its whole text as
// the tile's tooltip, and shows as a person hovering over it sees it.
void expect_tiles_at_their_height(QWidget& dashboard, int tile_height, const desktop::DashboardVars& vars) {
    int shortened = 0;
    for (FittedLabel* value : dashboard.findChildren<FittedLabel*>()) {
        QWidget* tile = value->parentWidget();
        const std::string key = value->objectName().toStdString().substr(std::string("tile_value_").size());
        SCOPED_TRACE(key);
        EXPECT_EQ(tile->height(), tile_height);
        EXPECT_EQ(value->text().toStdString(), vars.at(key).get());
        if (!value->elided()) {
            EXPECT_TRUE(tile->toolTip().isEmpty());
            continue;
        }
        ++shortened;
        EXPECT_TRUE(value->shown_lines().back().endsWith(QChar(0x2026)));
        QHelpEvent hover(QEvent::ToolTip, value->rect().center(), value->mapToGlobal(value->rect().center()));
        QApplication::sendEvent(value, &hover);
        EXPECT_EQ(QToolTip::text().toStdString(), vars.at(key).get());
        QToolTip::hideText();
    }
    EXPECT_GT(shortened, 0);
}

// Types `text` over what the Connection card's Miner IP field holds, as a person does.
void type_miner_ip(VuzizoControllerApp& window, const QString& text) {
    auto* entry = window.findChild<QLineEdit*>("miner_ip_entry");
    ASSERT_NE(entry, nullptr);
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(entry, text);
    ASSERT_EQ(entry->text(), text);
}

bool received_starting_with(const test::FakeMiner& miner, const std::string& start) {
    for (const std::string& command : miner.commands())
        if (command.rfind(start, 0) == 0) return true;
    return false;
}

TEST(WindowWithRealMiner, AnIPv6MinerIsReadWithItsAddressTypedInBracketsOrBare) {
    QUILLMONT_SKIP_WITHOUT_IPV6_LOOPBACK();
    for (const char* typed : {"[::1]", "::1"}) {
        SCOPED_TRACE(typed);
        test::FakeMiner miner(test::Loopback::ipv6);
        serve_recorded_nano3s(miner);
        // The form starts on an address nothing is sent to before Connect.
        ProfileWindow real("Compact", miner, "192.0.2.1");
        VuzizoControllerApp& window = *real.window;
        window.show();
        desktop::DashboardVars& tiles = window.context().vars.dashboard_vars;
        type_miner_ip(window, typed);
        QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);

        // Read: the recorded figures reach the tiles, polled over the stock API.
        ASSERT_TRUE(test::process_events_until([&] { return tiles.at("chip_max").get() != "--"; }, seconds(30)));
        EXPECT_EQ(tiles.at("connection").get(), "Connected");
        EXPECT_TRUE(received_starting_with(miner, "estats"));
        // The REST probe came to the same miner, its URL with the address in brackets.
        const std::string host_header = "Host: [::1]:" + std::to_string(miner.port());
        bool probed = false;
        for (const std::string& command : miner.commands())
            probed = probed ||
                     (command.rfind("GET /api/system/info", 0) == 0 && command.find(host_header) != std::string::npos);
        EXPECT_TRUE(probed);
        ASSERT_NE(real.service, nullptr);
        EXPECT_EQ(real.service->settings()->miner_ip, typed);

        window.session().disconnect_miner();
        EXPECT_TRUE(real.service->wait_stopped(seconds(10)));
        EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
    }
}

TEST(WindowWithRealMiner, AnAddressWithItsPortTypedInIsRefusedOnConnectAndNothingIsSent) {
    test::FakeMiner miner;
    serve_recorded_nano3s(miner);
    ProfileWindow real("Compact", miner, "");
    VuzizoControllerApp& window = *real.window;
    window.show();
    test::ScopedLogCapture log;
    const std::string with_port = miner.host() + ":" + std::to_string(miner.port());
    type_miner_ip(window, QString::fromStdString(with_port));
    QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
    QCoreApplication::processEvents();

    constexpr const char* REFUSAL = "miner_ip: give the port in the Port field";
    bool logged = false;
    for (const LogRecord& record : log.records())
        logged = logged || (record.level == LogLevel::Error && record.message.rfind("invalid settings: ", 0) == 0 &&
                            record.message.find(REFUSAL) != std::string::npos);
    EXPECT_TRUE(logged);
    auto* line = window.findChild<QLabel*>("settings_not_saved");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_NE(line->text().toStdString().find(REFUSAL), std::string::npos) << line->text().toStdString();
    // No service was started, so the miner got no connection at all.
    EXPECT_EQ(real.service, nullptr);
    EXPECT_EQ(miner.connections(), 0);
    EXPECT_EQ(window.saver().shared_settings()->miner_ip, "");
    EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
}

TEST(WindowWithRealMiner, TheLongestTextsOfAnOutageKeepEveryTileAtItsHeightShortenedWithItsTooltip) {
    auto miner = std::make_unique<test::FakeMiner>();
    serve_recorded_nano3s(*miner, false);
    const int port = miner->port();
    ProfileWindow real("Compact", *miner);
    VuzizoControllerApp& window = *real.window;
    window.show();
    desktop::DashboardVars& tiles = window.context().vars.dashboard_vars;
    QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
    // The clock goes up while the miner is cool; then it heats to its emergency temperature.
    QTest::mouseClick(window.control_tabs()->button("Performance"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton*>("apply_clock_button"), Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until(
        [&] { return tiles.at("last_command").get().rfind("Set base frequency to 432 MHz", 0) == 0; }, seconds(30)));
    miner->on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
    ASSERT_TRUE(test::process_events_until(
        [&] { return tiles.at("watchdog").get().rfind("Emergency: TMax 96.0 C reached emergency threshold", 0) == 0; },
        seconds(30)));

    miner.reset();  // the miner goes away: its port refuses every connection
    const std::string refused = "could not communicate with 127.0.0.1:" + std::to_string(port) + ": Connection refused";
    ASSERT_TRUE(test::process_events_until([&] { return tiles.at("controller").get() == refused; }, seconds(30)));
    EXPECT_EQ(tiles.at("connection").get(), "Offline");
    QCoreApplication::processEvents();

    const Style& style = window.context().style;
    const desktop::TileSpacing overview = desktop::tile_spacing(style.size(), true);
    const desktop::TileSpacing detail = desktop::tile_spacing(style.size(), false);
    expect_tiles_at_their_height(*window.findChild<QWidget*>("overview_dashboard"), style.px(overview.tile_height),
                                 tiles);
    QTest::mouseClick(window.main_tabs()->button("Diagnostics"), Qt::LeftButton);
    QCoreApplication::processEvents();
    expect_tiles_at_their_height(*window.findChild<QWidget*>("detail_dashboard"), style.px(detail.tile_height), tiles);

    window.session().disconnect_miner();
    EXPECT_TRUE(real.service->wait_stopped(seconds(10)));
    EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
}

TEST(WindowWithRealMiner, EveryProfileConnectedOfflineWithAFleetAndOnTheFirmwarePage) {
    for (const char* profile : {"Compact", "Comfortable", "Large"}) {
        SCOPED_TRACE(profile);
        auto miner = std::make_unique<test::FakeMiner>();
        serve_recorded_nano3s(*miner, false);
        ProfileWindow real(profile, *miner);
        VuzizoControllerApp& window = *real.window;
        window.show();
        const desktop::SizeProfile& size = window.context().style.size();
        EXPECT_EQ(window.size(), QSize(desktop::parse_geometry_size(size.geometry).width,
                                       desktop::parse_geometry_size(size.geometry).height));
        const std::string name = std::string("window-") + profile;
        desktop::DashboardVars& tiles = window.context().vars.dashboard_vars;

        // Connected: the miner's own figures, and some history in the graphs.
        QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
        ASSERT_TRUE(test::process_events_until([&] { return tiles.at("chip_max").get() != "--"; }, seconds(30)));
        for (int i = 0; i < 150; ++i) {
            const double t = i * 0.17;
            window.graphs().temp->add_value(89.0 + 1.2 * std::sin(t));
            window.graphs().fan->add_value(36.0 + 3.0 * std::cos(t * 0.6));
            window.graphs().hash->add_value(6.40 + 0.04 * std::sin(t * 1.7));
        }
        shoot(window, name + "-connected");

        // Offline: a clock command, then the miner goes away.
        QTest::mouseClick(window.control_tabs()->button("Performance"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("apply_clock_button"), Qt::LeftButton);
        ASSERT_TRUE(test::process_events_until(
            [&] { return tiles.at("last_command").get().rfind("Set base frequency", 0) == 0; }, seconds(30)));
        miner.reset();
        ASSERT_TRUE(test::process_events_until([&] { return tiles.at("connection").get() == "Offline"; }, seconds(30)));
        QTest::mouseClick(window.control_tabs()->button("Control"), Qt::LeftButton);
        shoot(window, name + "-offline");
        QTest::mouseClick(window.main_tabs()->button("Diagnostics"), Qt::LeftButton);
        shoot(window, name + "-offline-diagnostics");
        window.session().disconnect_miner();
        EXPECT_TRUE(real.service->wait_stopped(seconds(10)));

        // A fleet of three, one of them offline since the start: nothing read from it.
        Json offline_row = fleet_row("rack-c", "Rack C", 43, "Offline", 0.0, 0.0);
        for (const char* unread : {"chip_temp_avg", "chip_temp_max", "fan_percent", "hashrate_ths", "frequency_mhz",
                                   "frequency_profile", "accepted_shares"})
            offline_row[unread] = nullptr;
        window.cards().fleet_status->apply_fleet_summary(
            Json{{"miners",
                  {fleet_row("rack-a", "Rack A", 41, "Connected", 6.412, 89.5),
                   fleet_row("rack-b", "Rack B", 42, "Connected", 6.208, 84.0), offline_row}},
                 {"primary_miner_id", "rack-a"},
                 {"clock_mode", "Shared"}});
        QTest::mouseClick(window.main_tabs()->button("Fleet Status"), Qt::LeftButton);
        QTest::mouseClick(window.control_tabs()->button("Fleet"), Qt::LeftButton);
        shoot(window, name + "-fleet");

        // The firmware page with an inspected image.
        const fs::path image = real.dir / "custom-fw.kdimg";
        kb::ImageSpec spec;
        spec.partitions = {kb::partition("uboot_a", 0x0, "boot loader"), kb::partition("app", 0x100000, "application"),
                           kb::partition("rootfs", 0x200000, "root fs")};
        kb::write_file(image, kb::build_image(spec));
        window.context().vars.firmware_image_var.set(image.string());
        QTest::mouseClick(window.control_tabs()->button("Settings"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("inspect_firmware_button"), Qt::LeftButton);
        // The sidebar scrolled down to the report, as a person would.
        QCoreApplication::processEvents();
        QWidget* card = window.findChild<Card*>("firmware_card");
        for (QWidget* up = card->parentWidget(); up != nullptr; up = up->parentWidget())
            if (auto* body = dynamic_cast<ScrollableFrame*>(up)) {
                body->ensureWidgetVisible(window.findChild<QWidget*>("firmware_report_box"), 0, 0);
                break;
            }
        QTest::mouseClick(window.main_tabs()->button("Live View"), Qt::LeftButton);
        shoot(window, name + "-firmware");
        EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
    }
}

// ---- The address in use until Connect, and a new miner's clean dashboard ----------------

std::string label_text(VuzizoControllerApp& window, const char* name) {
    return window.findChild<QLabel*>(name)->text().toStdString();
}

// Selects the Port entry's text and types over it, as a person does.
void type_port(VuzizoControllerApp& window, const std::string& text, bool select_first) {
    auto* port = window.findChild<Entry*>("port_entry");
    if (select_first) {
        QTest::mouseClick(port, Qt::LeftButton);
        QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    }
    QTest::keyClicks(port, QString::fromStdString(text));
}

// Runs the window until its autosave has made the typed port current.
bool autosaved_port(VuzizoControllerApp& window, int port) {
    return test::process_events_until([&] { return window.saver().shared_settings()->port == port; }, seconds(10));
}

std::string switch_note(int from, int to) {
    return "connected to 127.0.0.1:" + std::to_string(from) + "; Connect to switch to 127.0.0.1:" + std::to_string(to);
}

std::size_t polls(const test::FakeMiner& miner) {
    const std::vector<std::string> commands = miner.commands();
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), "estats"));
}

// What a miner received up to its second poll, its own port written as "PORT" (the REST
// probe's Host line names it).
std::vector<std::string> first_poll(const test::FakeMiner& miner) {
    const std::string port = std::to_string(miner.port());
    std::vector<std::string> out;
    int polled = 0;
    for (std::string command : miner.commands()) {
        if (command == "estats" && ++polled == 2) break;
        for (std::size_t at = command.find(port); at != std::string::npos; at = command.find(port, at))
            command.replace(at, port.size(), "PORT");
        out.push_back(std::move(command));
    }
    return out;
}

// The window never moves a running service to another miner, whatever the owner saves:
// only Connect does, with a new service, so the new miner gets what a first Connect sends
// and nothing the old miner's service had learnt (its raised alert, its fan request, its
// connection, its counters) carries over.
TEST(WindowWithRealMiner, TypingAnotherPortWhileConnectedReachesNoMinerUntilConnect) {
    test::FakeMiner a;
    test::FakeMiner b;
    serve_recorded_nano3s(a);
    serve_recorded_nano3s(b);
    ProfileWindow real("Compact", a);
    VuzizoControllerApp& window = *real.window;
    window.show();
    test::ScopedLogCapture log;
    desktop::DashboardVars& tiles = window.context().vars.dashboard_vars;
    QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until([&] { return tiles.at("chip_max").get() != "--"; }, seconds(30)));
    ASSERT_EQ(label_text(window, "connection_status"), "Connected");

    // Half of B's port, a pause long enough for the autosave, then the rest.
    const std::string b_port = std::to_string(b.port());
    const std::string first = b_port.substr(0, 2);
    type_port(window, first, true);
    ASSERT_TRUE(autosaved_port(window, std::stoi(first)));
    EXPECT_EQ(label_text(window, "connection_status"), switch_note(a.port(), std::stoi(first)));
    type_port(window, b_port.substr(2), false);
    ASSERT_TRUE(autosaved_port(window, b.port()));
    EXPECT_EQ(label_text(window, "connection_status"), switch_note(a.port(), b.port()));
    // Saved by hand as well: the running service still takes every other setting only.
    QTest::mouseClick(window.findChild<QPushButton*>("save_config_button"), Qt::LeftButton);
    EXPECT_EQ(real.service->settings()->port, a.port());

    // A keeps being polled by the one service; B hears nothing at all.
    const std::size_t polled = polls(a);
    ASSERT_TRUE(a.wait_for_command("estats", polled + 2, seconds(30)));
    QCoreApplication::processEvents();
    EXPECT_EQ(b.connections(), 0);
    EXPECT_TRUE(b.commands().empty());
    ASSERT_EQ(real.services.size(), 1u);
    EXPECT_EQ(tiles.at("connection").get(), "Connected");
    EXPECT_EQ(label_text(window, "connection_status"), switch_note(a.port(), b.port()));
    EXPECT_EQ(window.context().vars.status_var.get(), "Connected");

    // Connect takes the saved address: B is polled, and A no more once its service ended.
    QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
    EXPECT_EQ(label_text(window, "connection_status"), "Connecting");
    ASSERT_EQ(real.services.size(), 2u);
    ASSERT_TRUE(real.services[0]->wait_stopped(seconds(10)));
    const std::size_t a_after_stop = a.commands().size();
    ASSERT_TRUE(b.wait_for_command("estats", 2, seconds(30)));
    EXPECT_EQ(a.commands().size(), a_after_stop);
    ASSERT_TRUE(test::process_events_until([&] { return label_text(window, "connection_status") == "Connected"; },
                                           seconds(30)));
    EXPECT_TRUE(real.stop_all());
    EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));

    // B, as hot as A, got what A got from the first Connect: the probe, the reading, the
    // identity read of a new connection and the emergency fan; and the hot miner was told
    // of once each.
    const std::vector<std::string> fresh = first_poll(b);
    EXPECT_EQ(fresh, first_poll(a));
    const auto sent = [&](const std::string& start) {
        return std::any_of(fresh.begin(), fresh.end(), [&](const std::string& c) { return c.starts_with(start); });
    };
    EXPECT_TRUE(sent("GET /api/system/info"));
    EXPECT_TRUE(sent("version"));
    EXPECT_TRUE(sent("ascset|0,fan-spd,"));
    std::size_t emergencies = 0;
    for (const std::string& message : log.messages()) emergencies += message.starts_with("emergency temperature");
    EXPECT_EQ(emergencies, 2u);
}

// Every tile's text, in table order.
std::vector<std::string> tile_texts(const desktop::DashboardVars& tiles) {
    std::vector<std::string> out;
    for (const desktop::TileRow& row : desktop::tile_rows()) out.push_back(tiles.at(row.key).get());
    return out;
}

// The tiles' initial texts but for the connection's, which shows Connect's word.
std::vector<std::string> clean_tiles() {
    std::vector<std::string> out;
    for (const desktop::TileRow& row : desktop::tile_rows())
        out.emplace_back(row.tile == desktop::Tile::connection ? "Connecting" : row.initial);
    return out;
}

std::vector<std::vector<double>> graph_values(VuzizoControllerApp& window) {
    return {window.graphs().temp->values(), window.graphs().fan->values(), window.graphs().hash->values()};
}

TEST(WindowWithRealMiner, AConnectToAnotherPortStartsTheDashboardCleanTheSamePortKeepsIt) {
    test::FakeMiner a;
    test::FakeMiner b;
    serve_recorded_nano3s(a);
    serve_recorded_nano3s(b);
    ProfileWindow real("Compact", a);
    VuzizoControllerApp& window = *real.window;
    window.show();
    desktop::DashboardVars& tiles = window.context().vars.dashboard_vars;
    auto* connect = window.findChild<QPushButton*>("connect_button");
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until(
        [&] { return tiles.at("chip_max").get() != "--" && !window.graphs().temp->values().empty(); }, seconds(30)));

    // The same miner again: its figures stay until its new service reports.
    std::vector<std::string> before = tile_texts(tiles);
    const std::vector<std::vector<double>> curves = graph_values(window);
    QTest::mouseClick(connect, Qt::LeftButton);
    before[static_cast<std::size_t>(desktop::Tile::connection)] = "Connecting";
    EXPECT_EQ(tile_texts(tiles), before);
    EXPECT_EQ(graph_values(window), curves);
    ASSERT_TRUE(test::process_events_until([&] { return tiles.at("connection").get() == "Connected"; }, seconds(30)));

    // Another port: nothing of A's is left before B's first event.
    type_port(window, std::to_string(b.port()), true);
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(tile_texts(tiles), clean_tiles());
    EXPECT_EQ(graph_values(window), (std::vector<std::vector<double>>(3)));
    EXPECT_EQ(window.context().vars.header_title_var.get(), APP_NAME);
    ASSERT_TRUE(test::process_events_until([&] { return tiles.at("chip_max").get() != "--"; }, seconds(30)));
    EXPECT_TRUE(b.wait_for_command("estats", 1, seconds(1)));
    EXPECT_EQ(window.graphs().temp->values().size(), 1u);
    EXPECT_TRUE(real.stop_all());
    EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
}

TEST(WindowWithRealMiner, EveryProfileWithAnAddressWaitingForConnectAndRightAfterIt) {
    for (const char* profile : {"Compact", "Comfortable", "Large"}) {
        SCOPED_TRACE(profile);
        test::FakeMiner a;
        test::FakeMiner b;
        serve_recorded_nano3s(a);
        serve_recorded_nano3s(b);
        ProfileWindow real(profile, a);
        VuzizoControllerApp& window = *real.window;
        window.show();
        const std::string name = std::string("window-") + profile;
        desktop::DashboardVars& tiles = window.context().vars.dashboard_vars;
        QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
        ASSERT_TRUE(test::process_events_until([&] { return tiles.at("chip_max").get() != "--"; }, seconds(30)));
        type_port(window, std::to_string(b.port()), true);
        ASSERT_TRUE(autosaved_port(window, b.port()));
        ASSERT_EQ(label_text(window, "connection_status"), switch_note(a.port(), b.port()));
        // The whole line shows: no part of it is cut off by the card.
        auto* line = window.findChild<QLabel*>("connection_status");
        // Once the layout has settled: as wide as the card gives and as high as its lines.
        EXPECT_TRUE(test::process_events_until([&] { return line->height() >= line->heightForWidth(line->width()); },
                                               seconds(5)));
        EXPECT_LE(line->sizeHint().width(), line->width());
        EXPECT_LE(line->geometry().right(), window.findChild<Card*>("connection_card")->contentsRect().right());
        shoot(window, name + "-address-waits");
        QTest::mouseClick(window.findChild<QPushButton*>("connect_button"), Qt::LeftButton);
        shoot(window, name + "-new-target");
        EXPECT_TRUE(real.stop_all());
        EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
    }
}

}  // namespace
}  // namespace quillmont::gui
