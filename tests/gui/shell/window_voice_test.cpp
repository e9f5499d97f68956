// What the window tells a screen reader of its own accord, as a person at the keyboard meets
// it: what one pass brings is read as one notification, the notification goes from view once
// read, a fleet's primary miner is named, and each press of an action button is answered with
// what it shows in the console or on its card, the focus left where it was.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/dashboard/tile_table.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/announcer.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"
#include "support/recording_control_service.hpp"
#include "support/snapshot_payload.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

const std::string HOT = "Critical: TMax 95.0 C reached critical threshold";

// A poll's snapshot whose watchdog reads the danger.
Json hot_snapshot() {
    Json snapshot = test::full_snapshot();
    snapshot["watchdog"]["state"] = "Critical";
    snapshot["watchdog"]["message"] = "TMax 95.0 C reached critical threshold";
    return snapshot;
}

class VoiceWindow : public ::testing::Test {
protected:
    ~VoiceWindow() override { qApp->removeEventFilter(&shows_); }

    void open(const std::string& config = "{}") {
        std::filesystem::create_directories(dir_ / "config");
        test::write_text(dir_ / "config" / "config.json", config);
        AppOptions options = quiet_options(dir_);
        options.clock = clock_;
        options.scheduler = scheduler_;
        options.service_factory = [this](ServiceKind, std::shared_ptr<const AppSettings>,
                                         std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink>) {
            services_.push_back(std::make_shared<test::RecordingControlService>(std::move(events)));
            return services_.back();
        };
        window_ = std::make_unique<VuzizoControllerApp>(std::move(options));
        build_every_page(*window_);
        window_->show();
        QApplication::setActiveWindow(window_.get());
        // What the start told is behind us.
        tick();
        pass();
        pass();
        qApp->installEventFilter(&shows_);
    }
    desktop::FormVars& vars() { return window_->context().vars; }
    void put(std::string name, Json payload) {
        window_->session().event_queue()->try_put({std::move(name), std::move(payload)});
    }
    // One run of the pump: the events and the console's records.
    void tick() { scheduler_->advance(std::chrono::milliseconds(desktop::GUI_PUMP_INTERVAL_MS)); }
    // The end of a pass of the event loop: what it posted runs.
    void pass() { QCoreApplication::sendPostedEvents(); }
    std::vector<QWidget*> shown_notifications() {
        std::vector<QWidget*> out;
        for (QWidget* widget : window_->findChildren<QWidget*>(QStringLiteral("announcement")))
            if (widget->isVisible()) out.push_back(widget);
        return out;
    }
    // Brings the page holding `widget` to the front, as its tab's Return does.
    void show_page_of(QWidget* widget) {
        for (TabView* tabs : {window_->control_tabs(), window_->main_tabs()})
            for (const std::string& tab : tabs->names())
                if (tabs->tab(tab)->isAncestorOf(widget)) tabs->set(tab);
    }
    // Pumps (the console takes what workers logged meanwhile) until a notification holding
    // `text` appeared; whether one did.
    bool told(const std::string& text) {
        const auto heard = [&] {
            for (const std::string& shown : shows_.texts)
                if (shown.find(text) != std::string::npos) return true;
            return false;
        };
        return test::process_events_until([&] {
            tick();
            pass();
            return heard();
        });
    }

    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    std::vector<std::shared_ptr<test::RecordingControlService>> services_;
    std::unique_ptr<VuzizoControllerApp> window_;
    test::NotificationShows shows_;
};

TEST_F(VoiceWindow, AHotMinersConnectionAndItsDangerAreReadTogetherAndThenGoFromView) {
    open();
    QWidget* focused = window_->control_tabs()->button("Control");
    focused->setFocus(Qt::TabFocusReason);
    // The first poll of a miner that is already hot: its status and its danger in one run of
    // the pump.
    put("status", {{"connection_state", "Connected"}});
    put("snapshot", hot_snapshot());
    tick();
    ASSERT_EQ(vars().dashboard_vars.at(desktop::Tile::watchdog).get(), HOT);
    EXPECT_TRUE(shows_.texts.empty()) << "read before the pass ended";
    pass();
    EXPECT_EQ(shows_.texts, std::vector<std::string>{"Connected. Watchdog " + HOT + "."});
    ASSERT_EQ(shown_notifications().size(), 1u);
    // Read out, it goes from view with the next pass: a review of the window does not meet it.
    pass();
    EXPECT_TRUE(shown_notifications().empty());
    // The next one is a notification of its own; the one before keeps its text.
    put("status", {{"connection_state", "Offline"}});
    tick();
    pass();
    EXPECT_EQ(shows_.texts.back(), "Offline.");
    const QList<QWidget*> kept = window_->findChildren<QWidget*>(QStringLiteral("announcement"));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(kept[0])->text(QAccessible::Name).toStdString(),
              "Connected. Watchdog " + HOT + ".");
    EXPECT_EQ(shown_notifications().size(), 1u);
    pass();
    EXPECT_TRUE(shown_notifications().empty());
    EXPECT_EQ(QApplication::focusWidget(), focused);
}

TEST_F(VoiceWindow, OnlyTheLastFewNotificationsAreKept) {
    open();
    for (int i = 0; i < static_cast<int>(Announcer::KEPT) + 3; ++i) {
        put("status", {{"connection_state", i % 2 == 0 ? "Connected" : "Offline"}});
        tick();
        pass();
    }
    EXPECT_EQ(shows_.texts.size(), Announcer::KEPT + 3);
    EXPECT_EQ(window_->findChildren<QWidget*>(QStringLiteral("announcement")).size(),
              static_cast<qsizetype>(Announcer::KEPT));
}

TEST_F(VoiceWindow, WhatTheFleetsPrimaryMinerTellsNamesIt) {
    open(R"({"fleet_primary_miner_id": "a", "fleet_miners": [)"
         R"({"id": "a", "name": "Alpha", "ip": "10.0.0.97"}, {"id": "b", "name": "Bravo", "ip": "10.0.0.98"}]})");
    auto* connect = window_->findChild<Button*>("fleet_connect_button");
    ASSERT_NE(connect, nullptr);
    show_page_of(connect);
    connect->setFocus(Qt::TabFocusReason);
    QTest::keyClick(connect, Qt::Key_Space);
    ASSERT_EQ(services_.size(), 1u);
    // The fleet's own state is of no one miner; the press's console line is its answer.
    EXPECT_TRUE(told("connecting fleet with 2 miner(s)"));
    EXPECT_EQ(shows_.texts.front().rfind("Fleet Connecting.", 0), 0u) << shows_.texts.front();
    shows_.texts.clear();
    put("status", {{"connection_state", "Connected"}});
    put("snapshot", hot_snapshot());
    tick();
    pass();
    EXPECT_EQ(shows_.texts, std::vector<std::string>{"Alpha: Connected. Alpha: Watchdog " + HOT + "."});
    EXPECT_EQ(QApplication::focusWidget(), connect);
}

// Each press is answered with what the window shows of its result, in its own words, while
// the focus stays on the button.
TEST_F(VoiceWindow, EachActionIsAnsweredByVoiceWithWhatItShows) {
    open();
    const struct {
        const char* button;
        std::function<void(desktop::FormVars&)> before;
        std::string answer;
    } actions[] = {
        {"pool_save_login_button", [](desktop::FormVars&) {}, "pool passwords saved to encrypted local store"},
        // With no fleet miner yet.
        {"fleet_connect_button", [](desktop::FormVars&) {}, "add at least one enabled fleet miner"},
        {"fleet_save_button",
         [](desktop::FormVars& f) {
             f.fleet_miner_name_var.set("Rack 3");
             f.fleet_miner_ip_var.set("10.0.0.93");
         },
         "saved fleet miner Rack 3 (10.0.0.93)"},
        {"restore_auto_button",
         [](desktop::FormVars& f) {
             f.ip_var.set("10.0.0.95");
             f.dry_run_var.set(true);
         },
         "DRY RUN would restore automatic fan mode on"},
        {"inspect_firmware_button", [](desktop::FormVars&) {}, "Choose an image first"},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.button);
        auto* button = window_->findChild<Button*>(action.button);
        ASSERT_NE(button, nullptr);
        action.before(vars());
        tick();
        pass();
        shows_.texts.clear();
        show_page_of(button);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_TRUE(told(action.answer)) << testing::PrintToString(shows_.texts);
        EXPECT_EQ(QApplication::focusWidget(), button);
    }
}

// A line that answers no press is not read out: the console's other lines stay unspoken.
TEST_F(VoiceWindow, AConsoleLineThatAnswersNoPressIsNotRead) {
    open();
    get_logger().info(Category{CATEGORY_NORMAL}, "miner connected");
    tick();
    pass();
    EXPECT_TRUE(shows_.texts.empty()) << testing::PrintToString(shows_.texts);
}

}  // namespace
}  // namespace quillmont::gui
