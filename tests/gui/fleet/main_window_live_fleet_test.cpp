// The window with the real fleet service against fake stock miners on loopback, driven as a
// person does: what each miner receives after the fleet list is changed while the fleet
// runs, and the fleet's summary line with one miner gone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "controller/fan_control_service.hpp"
#include "desktop/shell/background.hpp"
#include "fleet/fleet_control_service.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"
#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

using std::chrono::seconds;

// The recorded replies of a Nano 3S, cooled below every alarm at its recorded 420 MHz so that a
// clock may go out to it; every write is acknowledged.
void serve_recorded_nano3s(test::FakeMiner& miner) {
    miner.on("estats", test::FakeStep::reply(test::nano3s_stats_at(420, 81)));
    miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
}

std::string fleet_entry_json(const std::string& id, const std::string& name, const test::FakeMiner& miner) {
    return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "ip": "127.0.0.1", "port": )" +
           std::to_string(miner.port()) + "}";
}

std::size_t count_containing(const std::vector<std::string>& messages, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.find(part) != std::string::npos;
    }));
}

bool has_prefix(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// Replaces an entry's text by typing, as a person does.
void retype(QLineEdit* entry, const QString& text) {
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
}

// A window whose Connect Fleet starts the real fleet service, its learning files in the
// test's folder, polling every second.
class LiveFleetWindow : public ::testing::Test {
protected:
    void open(const std::string& fleet_miners, const std::string& primary) {
        std::filesystem::create_directories(dir_ / "config");
        test::write_text(dir_ / "config" / "config.json",
                         R"({"polling_interval": 1, "request_timeout": 2, "critical_shutdown_warning": 100,)"
                         R"( "fleet_primary_miner_id": ")" +
                             primary + R"(", "fleet_miners": [)" + fleet_miners + "]}");
        AppOptions options = quiet_options(dir_);
        options.service_factory = [this](ServiceKind kind, std::shared_ptr<const AppSettings> record,
                                         std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
            if (kind == ServiceKind::single) {
                FanControlServiceOptions single_options;
                single_options.learning_path = dir_ / "config" / "learning.json";
                single_ = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                              std::move(single_options));
                return std::shared_ptr<ControlService>(single_);
            }
            FleetControlServiceOptions fleet_options;
            fleet_options.learning_dir = dir_ / "config";
            fleet_ = std::make_shared<FleetControlService>(std::move(record), std::move(events), std::move(sink),
                                                           std::move(fleet_options));
            return std::shared_ptr<ControlService>(fleet_);
        };
        window_ = std::make_unique<VuzizoControllerApp>(std::move(options));
        window_->show();
        QTest::mouseClick(window_->control_tabs()->button("Fleet"), Qt::LeftButton);
    }

    void TearDown() override {
        if (!window_) return;
        window_->session().disconnect_miner();
        if (fleet_) {
            EXPECT_TRUE(fleet_->wait_stopped(seconds(10)));
        }
        if (single_) {
            EXPECT_TRUE(single_->wait_stopped(seconds(10)));
        }
        EXPECT_TRUE(desktop::wait_for_background_workers(seconds(10)));
        window_.reset();
    }

    template <class T>
    T* child(const char* name) {
        T* widget = window_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    std::string summary_line() { return window_->context().vars.fleet_summary_var.get(); }

    test::TempDir dir_;
    std::shared_ptr<FleetControlService> fleet_;
    std::shared_ptr<FanControlService> single_;
    std::unique_ptr<VuzizoControllerApp> window_;
};

TEST_F(LiveFleetWindow, ARemovedAndADisabledMinerGetNothingMoreWhileTheUntouchedOneIsStillPolled) {
    test::FakeMiner kept;
    test::FakeMiner removed;
    test::FakeMiner disabled;
    for (test::FakeMiner* miner : {&kept, &removed, &disabled}) serve_recorded_nano3s(*miner);
    open(fleet_entry_json("kept", "Kept", kept) + "," + fleet_entry_json("removed", "Removed", removed) + "," +
             fleet_entry_json("disabled", "Disabled", disabled),
         "removed");
    test::ScopedLogCapture log;
    click("fleet_connect_button");
    ASSERT_NE(fleet_, nullptr);
    ASSERT_TRUE(test::process_events_until(
        [&] { return !kept.commands().empty() && !removed.commands().empty() && !disabled.commands().empty(); },
        seconds(30)))
        << "every miner of the fleet is polled";

    // Remove: pick the entry in Edit Miner, then press Remove.
    auto* select = child<OptionMenu>("fleet_select_menu");
    test::pick(select, QString::fromStdString("Removed | 127.0.0.1:" + std::to_string(removed.port()) + " | on"));
    click("fleet_remove_button");
    EXPECT_EQ(count_containing(log.messages(), "fleet changed: 1 miner(s) stopped, 0 started"), 1u);
    // Disable: pick it, untick Miner Enabled, then press Add / Update.
    test::pick(select, QString::fromStdString("Disabled | 127.0.0.1:" + std::to_string(disabled.port()) + " | on"));
    auto* enabled = child<QCheckBox>("fleet_miner_enabled_check");
    ASSERT_TRUE(enabled->isChecked());
    QTest::mouseClick(enabled, Qt::LeftButton, {}, QPoint(8, enabled->height() / 2));
    ASSERT_FALSE(enabled->isChecked());
    click("fleet_save_button");
    EXPECT_EQ(count_containing(log.messages(), "fleet changed: 1 miner(s) stopped, 0 started"), 2u);

    // Both children end at once; from then on their miners hear nothing.
    ASSERT_TRUE(
        test::process_events_until([&] { return count_containing(log.messages(), "controller service stopped") >= 2; },
                                   seconds(10)));
    const std::size_t removed_seen = removed.commands().size();
    const std::size_t disabled_seen = disabled.commands().size();
    const int removed_connections = removed.connections();
    const int disabled_connections = disabled.connections();

    // Apply Fleet Clocks reaches the listed, enabled miner only.
    QTest::mouseClick(window_->main_tabs()->button("Fleet Status"), Qt::LeftButton);
    const std::size_t kept_seen = kept.commands().size();
    click("fleet_apply_clocks_button");
    ASSERT_TRUE(test::process_events_until(
        [&] {
            const auto commands = kept.commands();
            return has_prefix(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(kept_seen),
                                                       commands.end()),
                              "ascset|0,frequency,");
        },
        seconds(30)));
    // The untouched miner goes on being polled: three more polls of it.
    const std::size_t polls_before = kept.commands().size();
    ASSERT_TRUE(test::process_events_until([&] { return kept.commands().size() >= polls_before + 6; }, seconds(30)));

    // Not a poll, not the clock command: nothing at all.
    EXPECT_EQ(removed.commands().size(), removed_seen);
    EXPECT_EQ(disabled.commands().size(), disabled_seen);
    EXPECT_EQ(removed.connections(), removed_connections);
    EXPECT_EQ(disabled.connections(), disabled_connections);
    // The untouched miner kept its child: no second start of it.
    EXPECT_EQ(count_containing(log.messages(), "controller service started"), 3u);
    // The Fleet Status tab shows the listed miner only.
    ASSERT_TRUE(test::process_events_until(
        [&] {
            const Json& rows = window_->context().state.latest_fleet_summary["miners"];
            return rows.is_array() && rows.size() == 1 && rows[0]["id"] == "kept";
        },
        seconds(10)));
    EXPECT_EQ(window_->context().state.latest_fleet_summary["primary_miner_id"], "kept");
}

// A miner renamed in the editor while the fleet runs: its child goes on polling it, and
// its tile, its detail and its log lines carry the new name from the save on.
TEST_F(LiveFleetWindow, ARenamedMinerShowsItsNewNameOnItsTileItsDetailAndItsLogLines) {
    test::FakeMiner rack;
    test::FakeMiner other;
    for (test::FakeMiner* miner : {&rack, &other}) serve_recorded_nano3s(*miner);
    open(fleet_entry_json("rack", "Rack 1", rack) + "," + fleet_entry_json("other", "Other", other), "rack");
    test::ScopedLogCapture log;
    click("fleet_connect_button");
    ASSERT_NE(fleet_, nullptr);
    QTest::mouseClick(window_->main_tabs()->button("Fleet Status"), Qt::LeftButton);
    auto& state = window_->context().state;
    const auto tile_name = [&] {
        const auto tile = state.fleet_tile_vars.find("rack");
        return tile == state.fleet_tile_vars.end() ? std::string() : tile->second.at("name")->get();
    };
    ASSERT_TRUE(test::process_events_until(
        [&] { return tile_name() == "Rack 1" && state.fleet_tile_cards.count("rack") && !rack.commands().empty(); },
        seconds(30)));

    // Chosen on its tile (which loads it into the editor), renamed, saved.
    QTest::mouseClick(state.fleet_tile_cards.at("rack").data(), Qt::LeftButton);
    EXPECT_EQ(window_->context().vars.fleet_detail_title_var.get(), "Rack 1 | Primary View");
    QTest::mouseClick(window_->control_tabs()->button("Fleet"), Qt::LeftButton);
    auto* name = child<QLineEdit>("fleet_name_entry");
    ASSERT_EQ(name->text(), "Rack 1");
    retype(name, "Rack East");
    const std::size_t lines_before_save = log.messages().size();
    click("fleet_save_button");

    const auto renamed_lines = [&] {
        const auto all = log.messages();
        return count_containing(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(lines_before_save),
                                                         all.end()),
                                "[Rack East] ");
    };
    ASSERT_TRUE(test::process_events_until(
        [&] {
            return tile_name() == "Rack East" &&
                   window_->context().vars.fleet_detail_title_var.get() == "Rack East | Primary View" &&
                   renamed_lines() > 0;
        },
        seconds(30)))
        << tile_name();
    // The child was not started again: it only took the new name.
    const auto all = log.messages();
    EXPECT_GE(count_containing(all, "[Rack East] settings updated"), 1u);
    EXPECT_EQ(count_containing(all, "controller service started"), 2u);
    EXPECT_EQ(count_containing(all, "fleet changed"), 0u);
    const std::size_t polls = rack.commands().size();
    ASSERT_TRUE(test::process_events_until([&] { return rack.commands().size() >= polls + 2; }, seconds(30)))
        << "the renamed miner is still polled";
    test::save_screenshot(*window_, "fleet-renamed-miner");
}

TEST_F(LiveFleetWindow, WithOneMinerGoneTheLineCountsTheOtherTwoOnly) {
    std::vector<std::unique_ptr<test::FakeMiner>> miners;
    std::string entries;
    for (const char* id : {"alpha", "bravo", "charlie"}) {
        miners.push_back(std::make_unique<test::FakeMiner>());
        serve_recorded_nano3s(*miners.back());
        if (!entries.empty()) entries += ",";
        entries += fleet_entry_json(id, id, *miners.back());
    }
    open(entries, "bravo");
    click("fleet_connect_button");
    QTest::mouseClick(window_->main_tabs()->button("Fleet Status"), Qt::LeftButton);
    const auto rows = [&] { return window_->context().state.latest_fleet_summary["miners"]; };
    const auto row_of = [&](const std::string& id) {
        for (const Json& row : rows())
            if (row["id"] == id) return row;
        return Json::object();
    };
    ASSERT_TRUE(test::process_events_until(
        [&] {
            return summary_line().rfind("3/3 online", 0) == 0 && row_of("alpha")["hashrate_ths"].is_number() &&
                   row_of("alpha")["chip_temp_max"].is_number();
        },
        seconds(30)))
        << summary_line();
    miners[0].reset();  // Alpha goes away
    ASSERT_TRUE(test::process_events_until([&] { return summary_line().rfind("2/3 online", 0) == 0; }, seconds(60)))
        << summary_line();
    const Json alpha = row_of("alpha");
    EXPECT_NE(alpha["connection_state"], "Connected");
    // Its tile keeps its last figures under its state ...
    ASSERT_TRUE(alpha["hashrate_ths"].is_number());
    EXPECT_GT(alpha["hashrate_ths"].get<double>(), 0.0);
    EXPECT_NE(alpha["last_update_time"], "--");
    // ... but the line sums and compares the two that answer.
    const Json bravo = row_of("bravo");
    const Json charlie = row_of("charlie");
    char expected[160];
    std::snprintf(expected, sizeof expected, "2/3 online | %.3f TH/s | hottest %.1f C | clock Shared",
                  bravo["hashrate_ths"].get<double>() + charlie["hashrate_ths"].get<double>(),
                  std::max(bravo["chip_temp_max"].get<double>(), charlie["chip_temp_max"].get<double>()));
    EXPECT_EQ(summary_line(), expected);
    EXPECT_EQ(child<QLabel>("fleet_status_summary")->text().toStdString(), expected);
    test::save_screenshot(*window_, "fleet-one-of-three-offline");
}

// Every text of the Fleet Status page a person reads: the summary line, each tile's labels,
// the detail title and values.
std::vector<std::string> page_texts(VuzizoControllerApp& window) {
    std::vector<std::string> texts;
    auto* page = window.findChild<QWidget*>("fleet_status");
    if (page == nullptr) return texts;
    for (const QLabel* label : page->findChildren<QLabel*>())
        if (!label->isHidden()) texts.push_back(label->text().toStdString());
    return texts;
}

std::vector<std::string> saying(const std::vector<std::string>& texts, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos) out.push_back(text);
    return out;
}

// Connect Fleet, then Disconnect: the page keeps the fleet's last figures but says nowhere
// that a miner is online; a miner removed afterwards leaves it, and a Connect to one miner
// clears it.
TEST_F(LiveFleetWindow, AStoppedFleetSaysStoppedUntilASingleConnectClearsThePage) {
    test::FakeMiner alpha;
    test::FakeMiner bravo;
    for (test::FakeMiner* miner : {&alpha, &bravo}) serve_recorded_nano3s(*miner);
    open(fleet_entry_json("alpha", "Alpha", alpha) + "," + fleet_entry_json("bravo", "Bravo", bravo), "alpha");
    click("fleet_connect_button");
    ASSERT_NE(fleet_, nullptr);
    QTest::mouseClick(window_->main_tabs()->button("Fleet Status"), Qt::LeftButton);
    auto& state = window_->context().state;
    auto& vars = window_->context().vars;
    const auto tile_state = [&](const std::string& id) {
        const auto tile = state.fleet_tile_vars.find(id);
        return tile == state.fleet_tile_vars.end() ? std::string() : tile->second.at("state")->get();
    };
    ASSERT_TRUE(test::process_events_until(
        [&] {
            return summary_line().rfind("2/2 online", 0) == 0 && tile_state("alpha") == "Connected | Primary" &&
                   tile_state("bravo") == "Connected";
        },
        seconds(30)))
        << summary_line();
    QTest::mouseClick(state.fleet_tile_cards.at("bravo").data(), Qt::LeftButton);
    ASSERT_EQ(vars.fleet_detail_vars.at("connection").get(), "Connected");
    const std::string bravo_hashrate = state.fleet_tile_vars.at("bravo").at("hashrate")->get();

    QTest::mouseClick(window_->control_tabs()->button("Control"), Qt::LeftButton);
    click("disconnect_button");
    EXPECT_EQ(vars.status_var.get(), "Disconnected");
    EXPECT_EQ(summary_line(), "Fleet stopped | 2 miner(s) | clock Shared");
    EXPECT_EQ(tile_state("alpha"), "Disconnected | Primary");
    EXPECT_EQ(tile_state("bravo"), "Disconnected");
    EXPECT_EQ(vars.fleet_detail_vars.at("connection").get(), "Disconnected");
    // The last figures stay; only the state is said anew.
    EXPECT_EQ(state.fleet_tile_vars.at("bravo").at("hashrate")->get(), bravo_hashrate);
    QTest::mouseClick(window_->main_tabs()->button("Fleet Status"), Qt::LeftButton);
    const std::vector<std::string> shown = page_texts(*window_);
    EXPECT_EQ(saying(shown, "online"), std::vector<std::string>{});
    EXPECT_EQ(saying(shown, "Connected"), std::vector<std::string>{});
    EXPECT_EQ(saying(shown, "Disconnected").size(), 3u);  // two tiles and the detail
    // A rebuild of the window shows the same.
    window_->build_ui();
    QTest::mouseClick(window_->main_tabs()->button("Fleet Status"), Qt::LeftButton);
    EXPECT_EQ(summary_line(), "Fleet stopped | 2 miner(s) | clock Shared");
    EXPECT_EQ(tile_state("bravo"), "Disconnected");

    // Bravo removed from the list: its tile goes, the detail moves to the primary.
    QTest::mouseClick(window_->control_tabs()->button("Fleet"), Qt::LeftButton);
    test::pick(child<OptionMenu>("fleet_select_menu"),
               QString::fromStdString("Bravo | 127.0.0.1:" + std::to_string(bravo.port()) + " | on"));
    click("fleet_remove_button");
    EXPECT_EQ(state.fleet_tile_cards.count("bravo"), 0u);
    EXPECT_EQ(state.fleet_tile_vars.count("bravo"), 0u);
    EXPECT_EQ(tile_state("alpha"), "Disconnected | Primary");
    EXPECT_EQ(vars.fleet_detail_vars.at("connection").get(), "Disconnected | Primary View");

    // A Connect to one miner: the fleet's page is cleared.
    auto* fleet_mode = child<QCheckBox>("fleet_enabled_check");
    ASSERT_TRUE(fleet_mode->isChecked());
    QTest::mouseClick(fleet_mode, Qt::LeftButton, {}, QPoint(8, fleet_mode->height() / 2));
    ASSERT_FALSE(fleet_mode->isChecked());
    QTest::mouseClick(window_->control_tabs()->button("Control"), Qt::LeftButton);
    retype(child<QLineEdit>("miner_ip_entry"), "127.0.0.1");
    retype(child<QLineEdit>("port_entry"), QString::number(alpha.port()));
    click("connect_button");
    ASSERT_NE(single_, nullptr);
    EXPECT_TRUE(state.fleet_tile_cards.empty());
    EXPECT_TRUE(state.fleet_tile_vars.empty());
    EXPECT_TRUE(state.latest_fleet_summary.empty());
    EXPECT_EQ(vars.fleet_detail_title_var.get(), "Select a fleet miner");
    EXPECT_EQ(vars.fleet_detail_vars.at("connection").get(), "--");
    EXPECT_EQ(summary_line(), "1 enabled / 1 saved miners | clock mode Shared");
    ASSERT_TRUE(test::process_events_until([&] { return vars.status_var.get() == "Connected"; }, seconds(30)));
    QTest::mouseClick(window_->main_tabs()->button("Fleet Status"), Qt::LeftButton);
    auto* empty = child<QLabel>("fleet_empty_label");
    EXPECT_FALSE(empty->isHidden());
    EXPECT_EQ(saying(page_texts(*window_), "Disconnected"), std::vector<std::string>{});
    test::save_screenshot(*window_, "fleet-cleared-by-single-connect");
}

}  // namespace
}  // namespace quillmont::gui
