#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/fan_control_service.hpp"
#include "desktop/fleet/fleet_labels.hpp"
#include "desktop/pools/pool_texts.hpp"
#include "desktop/shell/background.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/pools_card.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/window_fixture.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/recording_control_service.hpp"
#include "support/recording_dialogs.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* ADMIN_PASSWORD = "adm1n-pass";
constexpr const char* WORKER_PASSWORD = "w0rker-pass";
constexpr const char* POOL_USER_PART = "alice:hunter2";

// A row as a refresh builds it.
Json pool_row(std::int64_t index, const Json& changes) {
    Json row = field_map(PoolInfo(index));
    for (const auto& [key, value] : changes.items()) row[key] = value;
    return row;
}

Json three_rows() {
    return Json::array({pool_row(0, {{"url", "stratum+tcp://a.example:3333"},
                                     {"status", "Alive"},
                                     {"priority", 0},
                                     {"quota", 1},
                                     {"user", "rig.a"},
                                     {"stratum_active", true}}),
                        pool_row(1, {{"url", "stratum+tcp://b.example:3333"},
                                     {"status", "Alive"},
                                     {"priority", 1},
                                     {"quota", 3},
                                     {"user", "rig.b"},
                                     {"protocol", "v1-tls"}}),
                        pool_row(2, {{"url", "stratum+tcp://c.example:3333"},
                                     {"status", "Dead"},
                                     {"priority", 2},
                                     {"user", "rig.c"},
                                     {"current_block_height", 840000}})});
}

FleetMinerConfig fleet_miner(const std::string& id, const std::string& name, int port) {
    FleetMinerConfig entry;
    entry.id = id;
    entry.name = name;
    entry.ip = "127.0.0.1";
    entry.port = port;
    return entry;
}

// A stock miner on loopback that answers the pool read with the recorded reply and every
// write with success.
void serve_pools(test::FakeMiner& miner) {
    miner.on("pools", test::FakeStep::recorded("pools.txt"));
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
}

std::size_t count_of(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

// A window on its own folder, with manual time, a dispatcher the test runs and dialogs it
// answers; the settings file is written before the window reads it.
class PoolsWindow : public ::testing::Test {
protected:
    void open(const std::function<void(AppSettings&)>& change = {}, MinerClientFactory factory = {},
              std::optional<SecretStore> secrets = std::nullopt) {
        AppSettings settings;
        settings.miner_ip = "127.0.0.1";
        settings.request_timeout = 2.0;
        settings.pool_url = "stratum+tcp://pool.example:3333";
        settings.pool_worker = "wallet.rig1";
        if (change) change(settings);
        SettingsManager manager(dir_ / "config" / "config.json");
        manager.save(settings);
        AppOptions o;
        o.notifications_enabled = false;
        o.settings_manager = manager;
        o.secret_store = secrets ? *secrets : SecretStore(dir_ / "config" / "secrets.json");
        o.clock = clock_;
        o.scheduler = scheduler_;
        o.dispatcher = dispatcher_;
        o.dialogs = dialogs_;
        o.client_factory = std::move(factory);
        o.service_factory = service_factory_;
        window_ = std::make_unique<VuzizoControllerApp>(std::move(o));
        build_every_page(*window_);
        opened_at_ = log_.records().size();
    }
    void type_passwords(const std::string& admin = ADMIN_PASSWORD, const std::string& worker = WORKER_PASSWORD) {
        window_->context().vars.pool_admin_password_var.set(admin);
        window_->context().vars.pool_worker_password_var.set(worker);
    }
    // The window's side of every worker that has ended.
    void finish_workers() {
        ASSERT_TRUE(desktop::wait_for_background_workers(30s));
        dispatcher_->run_pending();
    }
    // A factory that hands out one scripted client for every record it is given.
    MinerClientFactory fake_factory() {
        return [client = fake_](const AppSettings&) -> std::shared_ptr<MinerClient> { return client; };
    }
    std::string status() const { return window_->context().vars.pool_status_var.get(); }
    FittedLabel* title_label() const {
        auto* card = window_->findChild<Card*>("pool_card");
        return card == nullptr ? nullptr : card->findChild<FittedLabel*>("card_title");
    }
    std::string title() const {
        FittedLabel* label = title_label();
        return label == nullptr ? "<no title>" : label->text().toStdString();
    }
    // The window on screen with the Pools card's tab chosen, as a person opens it.
    void show_pools_tab() {
        window_->show();
        QTest::mouseClick(window_->control_tabs()->button("Performance"), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void click(const char* button) {
        auto* found = window_->findChild<Card*>("pool_card")->findChild<QPushButton*>(button);
        ASSERT_NE(found, nullptr) << button;
        ASSERT_TRUE(found->isVisible()) << button;
        QTest::mouseClick(found, Qt::LeftButton);
    }
    void click_save_login() { window_->findChild<Button*>("pool_save_login_button")->click(); }

    // Connects a real service to a REST miner that asks for a login, as user "ops" with no
    // admin password stored, and waits for its refused write to say so; null when it never
    // did.
    std::shared_ptr<FanControlService> connect_without_the_admin_password(test::FakeRestMiner& rest) {
        // The window keeps its copy of the factory: what it writes to lives as long.
        const auto built = std::make_shared<std::shared_ptr<FanControlService>>();
        service_factory_ = [built, this](ServiceKind, std::shared_ptr<const AppSettings> record,
                                         std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink> sink) {
            FanControlServiceOptions options;
            options.learning_path = dir_ / "config" / "learning.json";
            *built = std::make_shared<FanControlService>(std::move(record), std::move(events), std::move(sink),
                                                         std::move(options));
            return std::shared_ptr<ControlService>(*built);
        };
        open([&](AppSettings& s) {
            s.port = rest.port();
            s.polling_interval = 1;
            s.pool_admin_username = "ops";
        });
        window_->findChild<QPushButton*>("connect_button")->click();
        const std::shared_ptr<FanControlService> service = *built;
        const auto refused_for_want_of_the_password = [&] {
            for (const std::string& message : messages())
                if (message.find("REST writes need the miner's admin password") != std::string::npos) return true;
            return false;
        };
        if (!service || !test::process_events_until(refused_for_want_of_the_password, 30s)) return nullptr;
        return service;
    }
    TextBox* box() const { return window_->context().state.pool_info_box; }
    // What was logged since the last window opened.
    std::vector<LogRecord> logged() const {
        std::vector<LogRecord> all = log_.records();
        return {all.begin() + static_cast<std::ptrdiff_t>(opened_at_), all.end()};
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const LogRecord& record : logged()) out.push_back(record.message);
        return out;
    }
    void TearDown() override {
        // No worker of one test may report into the next.
        EXPECT_TRUE(desktop::wait_for_background_workers(30s));
        window_.reset();
    }

    test::ScopedLogCapture log_;
    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    std::shared_ptr<desktop::ManualUiDispatcher> dispatcher_ = std::make_shared<desktop::ManualUiDispatcher>();
    std::shared_ptr<desktop::RecordingDialogs> dialogs_ = std::make_shared<desktop::RecordingDialogs>();
    std::shared_ptr<test::FakeMinerClient> fake_ = std::make_shared<test::FakeMinerClient>();
    std::unique_ptr<VuzizoControllerApp> window_;
    std::size_t opened_at_ = 0;
    // None: Connect makes the real services.
    ServiceFactory service_factory_;
};

// ---- the card -----------------------------------------------------------------------------

TEST_F(PoolsWindow, CardRowsBindTheFormAndMaskThePasswords) {
    open();
    auto* card = window_->findChild<Card*>("pool_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("card_title")->text(), "Pools: 127.0.0.1:4028");
    auto* status = qobject_cast<QLabel*>(grid_widget_at(card->grid(), 1, 0));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "No pool data yet");
    ASSERT_EQ(grid_widget_at(card->grid(), 2, 0), box());
    EXPECT_EQ(box()->text(), "No pool data yet. Connect or press Refresh Pools.");
    EXPECT_TRUE(box()->isReadOnly());
    const std::vector<std::pair<const char*, std::vector<std::string_view>>> menus{
        {"Pool Slot", {POOL_SLOT_CHOICES.begin(), POOL_SLOT_CHOICES.end()}},
        {"Command Style", {POOL_COMMAND_STYLE_CHOICES.begin(), POOL_COMMAND_STYLE_CHOICES.end()}},
        {"Pool Mode", {POOL_MODE_CHOICES.begin(), POOL_MODE_CHOICES.end()}},
        {"Stratum Protocol", {POOL_PROTOCOL_CHOICES.begin(), POOL_PROTOCOL_CHOICES.end()}}};
    const auto caption = [card](int row) {
        return qobject_cast<QLabel*>(grid_widget_at(card->grid(), row, 0))->text().toStdString();
    };
    for (std::size_t i = 0; i < menus.size(); ++i) {
        const int row = 4 + static_cast<int>(i);
        SCOPED_TRACE(menus[i].first);
        EXPECT_EQ(caption(row), menus[i].first);
        auto* menu = qobject_cast<OptionMenu*>(grid_widget_at(card->grid(), row, 1));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->choices(), std::vector<std::string>(menus[i].second.begin(), menus[i].second.end()));
    }
    const std::vector<std::pair<const char*, bool>> entries{{"Pool Work Weight", false}, {"Miner Admin User", false},
                                                            {"Miner Admin Pass", true},  {"Pool URL", false},
                                                            {"Worker", false},           {"Worker Password", true},
                                                            {"V2 Authority Key", false}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int row = 8 + static_cast<int>(i);
        SCOPED_TRACE(entries[i].first);
        EXPECT_EQ(caption(row), entries[i].first);
        auto* line = qobject_cast<QLineEdit*>(grid_widget_at(card->grid(), row, 1));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->echoMode() == QLineEdit::Password, entries[i].second);
    }
    type_passwords();
    auto* admin = qobject_cast<QLineEdit*>(grid_widget_at(card->grid(), 10, 1));
    EXPECT_EQ(admin->text().toStdString(), ADMIN_PASSWORD);  // the variable's text, shown masked
    const std::vector<std::string> buttons{"Refresh Pools", "Load Selected", "Save Pool Login", "Apply Pool Slot"};
    std::vector<std::string> found;
    for (const char* name : {"pool_refresh_button", "pool_load_button", "pool_save_login_button", "pool_apply_button"})
        found.push_back(card->findChild<Button*>(name)->text().toStdString());
    EXPECT_EQ(found, buttons);
}

TEST_F(PoolsWindow, ScreenshotsWithThreeRowsAndEmptyInGraphiteAndCrimson) {
    for (const char* theme : {"Graphite", "Crimson"}) {
        open([&](AppSettings& s) { s.ui_theme = theme; });
        type_passwords();
        auto* card = window_->findChild<Card*>("pool_card");
        card->resize(360, card->sizeHint().height());
        test::save_screenshot(*card, std::string("pool_card_empty_") + theme);
        window_->cards().pools->apply_pool_snapshot(three_rows());
        test::save_screenshot(*card, std::string("pool_card_three_rows_") + theme);
    }
}

// ---- showing rows ---------------------------------------------------------------------------

TEST_F(PoolsWindow, SnapshotKeepsMapsInOrderAndShowsBothTexts) {
    open();
    Json pools = three_rows();
    pools.insert(pools.begin() + 1, 7);
    pools.push_back("not a row");
    window_->cards().pools->apply_pool_snapshot(pools);
    ASSERT_EQ(window_->context().state.latest_pools.size(), 3u);
    EXPECT_EQ(Json(window_->context().state.latest_pools), three_rows());
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
    EXPECT_EQ(box()->text(), desktop::format_pool_details(three_rows()));
    EXPECT_EQ(window_->context().state.last_pool_details_text, box()->text());
    EXPECT_TRUE(box()->isReadOnly());

    for (const Json& not_a_list : {Json(nullptr), Json::object(), Json("pools")}) {
        window_->cards().pools->apply_pool_snapshot(three_rows());
        window_->cards().pools->apply_pool_snapshot(not_a_list);
        EXPECT_TRUE(window_->context().state.latest_pools.empty());
        EXPECT_EQ(status(), "No pool rows visible yet");
        EXPECT_EQ(box()->text(), "No pool data yet. Connect or press Refresh Pools.");
    }
}

TEST_F(PoolsWindow, TheSameDetailsLeaveTheBoxUntouchedWhileAChangedSummaryShows) {
    open();
    window_->cards().pools->apply_pool_snapshot(three_rows());
    int rewrites = 0;
    QObject::connect(box()->document(), &QTextDocument::contentsChange, box(), [&](int, int, int) { ++rewrites; });
    int status_writes = 0;
    const desktop::Subscription traced =
        window_->context().vars.pool_status_var.observe([&](const std::string&) { ++status_writes; });
    window_->cards().pools->apply_pool_snapshot(three_rows());
    EXPECT_EQ(rewrites, 0);
    EXPECT_EQ(status_writes, 0);  // an unchanged summary is not written again either

    // A refresh under way, then the next snapshot with the same rows: the line comes back,
    // the box stays as it was.
    window_->context().vars.pool_status_var.set("Refreshing pool status...");
    status_writes = 0;
    window_->cards().pools->apply_pool_snapshot(three_rows());
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
    EXPECT_EQ(status_writes, 1);
    EXPECT_EQ(rewrites, 0);

    Json changed = three_rows();
    changed[0]["status"] = "Sick";
    changed[0]["stratum_active"] = false;
    window_->cards().pools->apply_pool_snapshot(changed);
    EXPECT_GT(rewrites, 0);
    EXPECT_EQ(status(), "3 visible pool row(s), 1 active, primary Sick");
    EXPECT_THAT(box()->text(), StartsWith("Pool 0 | Sick |"));
    EXPECT_TRUE(box()->isReadOnly());
}

TEST_F(PoolsWindow, AfterAThemeChangeTheNewBoxShowsTheLatestRows) {
    open();
    window_->cards().pools->apply_pool_snapshot(three_rows());
    const QPointer<TextBox> old_box = box();
    window_->context().vars.theme_var.set("Crimson");
    scheduler_->advance(1s);  // the appearance change and the autosave
    ASSERT_EQ(window_->applied_theme(), "Crimson");
    build_every_page(*window_);
    ASSERT_NE(box(), nullptr);
    EXPECT_TRUE(old_box.isNull());
    EXPECT_EQ(box()->text(), desktop::format_pool_details(three_rows()));
    EXPECT_EQ(window_->context().state.last_pool_details_text, box()->text());
    EXPECT_TRUE(box()->isReadOnly());
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
}

// ---- refresh ---------------------------------------------------------------------------------

TEST_F(PoolsWindow, RefreshShowsTheRowsOfTheStockMinersPoolsReply) {
    test::FakeMiner miner;
    miner.on("pools", test::FakeStep::recorded("pools.txt"));
    open([&](AppSettings& s) { s.port = miner.port(); });
    window_->findChild<Button*>("pool_refresh_button")->click();
    EXPECT_EQ(status(), "Refreshing pool status...");
    finish_workers();
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
    ASSERT_EQ(window_->context().state.latest_pools.size(), 3u);
    EXPECT_EQ(window_->context().state.latest_pools[2]["user"], "peer.worker3=odd,name");
    EXPECT_THAT(box()->text(),
                StartsWith("Pool 0 | Alive | priority 1 | quota 1\n  URL: stratum+tcp://127.0.0.1:33333"));
    EXPECT_THAT(messages(), Contains("pool refresh found 3 pool row(s)"));
    EXPECT_THAT(miner.commands(), Contains("pools"));
}

TEST_F(PoolsWindow, RefreshOfAMinerWithoutPools) {
    test::FakeMiner miner;
    miner.on("pools", test::FakeStep::recorded("pools-none.txt"));
    open([&](AppSettings& s) { s.port = miner.port(); });
    window_->cards().pools->refresh_pool_info();
    finish_workers();
    EXPECT_EQ(status(), "No pool rows visible yet");
    EXPECT_EQ(box()->text(), "No pool data yet. Connect or press Refresh Pools.");
    EXPECT_THAT(messages(), Contains("pool refresh found 0 pool row(s)"));
}

TEST_F(PoolsWindow, AnUnreachableMinerKeepsTheRowsShownBefore) {
    const int port = test::FakeMiner::unused_port();
    open([&](AppSettings& s) { s.port = port; });
    window_->cards().pools->apply_pool_snapshot(three_rows());
    const std::string shown = box()->text();
    window_->cards().pools->refresh_pool_info();
    finish_workers();
    EXPECT_THAT(status(),
                StartsWith("Pool refresh failed: could not communicate with 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(box()->text(), shown);
    EXPECT_EQ(window_->context().state.latest_pools.size(), 3u);
    const std::vector<LogRecord> records = logged();
    const auto failed = std::find_if(records.begin(), records.end(),
                                     [](const LogRecord& r) { return r.message.starts_with("pool refresh failed: "); });
    ASSERT_NE(failed, records.end());
    EXPECT_EQ(failed->level, LogLevel::Warning);
    EXPECT_EQ(failed->category, "warning");
    EXPECT_EQ("Pool refresh failed: " + failed->message.substr(std::string("pool refresh failed: ").size()), status());
}

TEST_F(PoolsWindow, AnyFailureOfTheRefreshWorkerTakesTheMinerErrorPath) {
    fake_->pools.push_throw(std::logic_error("parser broke"));
    open({}, fake_factory());
    window_->cards().pools->refresh_pool_info();
    finish_workers();
    EXPECT_EQ(status(), "Pool refresh failed: parser broke");
    EXPECT_THAT(messages(), Contains("pool refresh failed: parser broke"));
}

TEST_F(PoolsWindow, AnInvalidFormStopsRefreshAndApplyAtTheSettingsError) {
    open({}, fake_factory());
    type_passwords();
    window_->context().vars.pool_quota_var.set("0");  // a weight outside 1 to 10000
    dialogs_->yes_no_answers.push_back(true);
    for (const auto action : {&PoolsCard::refresh_pool_info, &PoolsCard::apply_pool_config}) {
        const std::size_t before = logged().size();
        (window_->cards().pools.get()->*action)();
        const std::vector<LogRecord> records = logged();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_THAT(records.back().message, StartsWith("invalid settings: "));
        EXPECT_EQ(records.back().category, "error");
    }
    EXPECT_EQ(status(), "No pool data yet");
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_TRUE(dialogs_->calls.empty());
    EXPECT_EQ(window_->context().secrets.get_pool_admin_password(), "");
    EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(PoolsWindow, PoolActionsAddressTheFormsMinerEvenWhileAServiceRuns) {
    auto made_for = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    open({}, [client = fake_, made_for, mutex](const AppSettings& s) -> std::shared_ptr<MinerClient> {
        const std::scoped_lock lock(*mutex);
        made_for->push_back(s.miner_ip + ":" + std::to_string(s.port));
        return client;
    });
    auto service = std::make_shared<test::RecordingControlService>();
    window_->context().state.service = service;
    window_->context().vars.ip_var.set("127.0.0.9");
    window_->context().vars.port_var.set("4031");
    type_passwords();
    window_->cards().pools->refresh_pool_info();
    dialogs_->yes_no_answers.push_back(true);
    window_->cards().pools->apply_pool_config();
    finish_workers();
    EXPECT_EQ(*made_for, (std::vector<std::string>{"127.0.0.9:4031", "127.0.0.9:4031"}));
    // The service hears of the saved form, and of nothing the pool actions do.
    EXPECT_EQ(service->calls(), (std::vector<std::string>{"update_settings", "update_settings"}));
    EXPECT_EQ(fake_->count("query_pools"), 1u);
    EXPECT_EQ(fake_->count("set_pool_slot"), 1u);
}

TEST_F(PoolsWindow, RefreshWithoutMinerAddressLogsOnlyTheError) {
    open([](AppSettings& s) { s.miner_ip = ""; }, fake_factory());
    window_->cards().pools->refresh_pool_info();
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_EQ(status(), "No pool data yet");
    const std::vector<LogRecord> records = logged();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "miner IP is required");
    EXPECT_EQ(records.back().level, LogLevel::Error);
    EXPECT_EQ(records.back().category, "error");
    EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(PoolsWindow, ASilentMinerNeverHoldsTheWindowsTimers) {
    auto miner = std::make_unique<test::FakeMiner>();
    miner->on("pools", test::FakeStep::silent());
    open([&](AppSettings& s) {
        s.port = miner->port();
        s.request_timeout = 60.0;  // longer than the test: only the miner's going ends the wait
    });
    window_->cards().pools->refresh_pool_info();
    // Back at once: the wait is the worker's.
    EXPECT_EQ(desktop::running_background_workers(), 1u);
    const auto has_pools = [&] {
        const std::vector<std::string> commands = miner->commands();
        return std::find(commands.begin(), commands.end(), "pools") != commands.end();
    };
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!has_pools() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_TRUE(has_pools()) << testing::PrintToString(miner->commands());
    // The miner has the command and says nothing; the pump ticks on while the worker waits.
    for (int tick = 0; tick < 5; ++tick) {
        const std::optional<desktop::TimerId> armed = window_->pump_timer();
        scheduler_->advance(200ms);
        EXPECT_NE(window_->pump_timer(), armed);
    }
    EXPECT_EQ(desktop::running_background_workers(), 1u);
    EXPECT_EQ(status(), "Refreshing pool status...");
    miner.reset();  // its connection closes, and the worker gives up
    finish_workers();
    EXPECT_THAT(status(), StartsWith("Pool refresh failed: "));
}

TEST_F(PoolsWindow, TwoPressesRunTwoWorkersAndTheLastResultToArriveWins) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto slow = std::make_shared<test::FakeMinerClient>();
    slow->pools.push(std::vector<PoolInfo>{PoolInfo(0), PoolInfo(1)});
    slow->set_on_call([released](const test::MinerCall&) { released.wait(); });
    auto quick = std::make_shared<test::FakeMinerClient>();
    quick->pools.push(std::vector<PoolInfo>{PoolInfo(5)});
    auto made = std::make_shared<std::atomic<int>>(0);
    open({}, [slow, quick, made](const AppSettings&) -> std::shared_ptr<MinerClient> {
        return ++*made == 1 ? slow : quick;
    });
    window_->cards().pools->refresh_pool_info();
    window_->cards().pools->refresh_pool_info();
    ASSERT_TRUE(dispatcher_->wait_for_pending(10s));
    dispatcher_->run_pending();
    EXPECT_EQ(window_->context().state.latest_pools.size(), 1u);  // the quick worker answered first
    release.set_value();
    finish_workers();
    EXPECT_EQ(window_->context().state.latest_pools.size(), 2u);
    EXPECT_EQ(status(), "2 visible pool row(s), 0 active, primary --");
}

// ---- the card's one miner --------------------------------------------------------------------

// Three stock miners on loopback: the one the form's Miner IP and Port name, and two fleet
// miners, the second of them the primary.
class PoolsOfOneMiner : public PoolsWindow {
protected:
    PoolsOfOneMiner() {
        for (test::FakeMiner* miner : {&in_form_, &other_, &primary_}) serve_pools(*miner);
    }
    void open_with_fleet(bool fleet_mode) {
        open([&](AppSettings& s) {
            s.port = in_form_.port();
            s.fleet_enabled = fleet_mode;
            s.fleet_miners = {fleet_miner("rack-a", "Rack A", other_.port()),
                              fleet_miner("rack-b", "Rack B", primary_.port())};
            s.fleet_primary_miner_id = "rack-b";
        });
        show_pools_tab();
    }
    // Refresh Pools, then Apply Pool Slot confirmed, both pressed on the card.
    void refresh_and_apply() {
        click("pool_refresh_button");
        finish_workers();
        type_passwords();
        dialogs_->yes_no_answers.push_back(true);
        click("pool_apply_button");
        finish_workers();
        ASSERT_EQ(dialogs_->calls.size(), 1u);
        EXPECT_EQ(dialogs_->calls[0].kind, "ask_yes_no");
        EXPECT_EQ(dialogs_->calls[0].title, "Apply Pool Slot");
    }
    // What the miner received: reads of its pools and slot writes.
    static void expect_read_and_written(const test::FakeMiner& miner, std::size_t reads) {
        const std::vector<std::string> commands = miner.commands();
        EXPECT_EQ(count_of(commands, "pools"), reads) << testing::PrintToString(commands);
        EXPECT_THAT(commands, Contains(StartsWith("setpool|")));
    }

    test::FakeMiner in_form_;
    test::FakeMiner other_;
    test::FakeMiner primary_;
};

TEST_F(PoolsOfOneMiner, InFleetModeRefreshAndApplyReachThePrimaryMinerOnly) {
    open_with_fleet(true);
    EXPECT_EQ(title(), "Pools: Rack B");
    refresh_and_apply();
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
    EXPECT_THAT(messages(), Not(Contains("miner IP is required")));
    EXPECT_THAT(messages(), Contains(StartsWith("pool 0 config accepted: ")));
    // The read after the accepted write goes to the same miner.
    scheduler_->advance(1500ms);
    finish_workers();
    expect_read_and_written(primary_, 2);
    EXPECT_TRUE(other_.commands().empty()) << testing::PrintToString(other_.commands());
    EXPECT_TRUE(in_form_.commands().empty()) << testing::PrintToString(in_form_.commands());
}

TEST_F(PoolsOfOneMiner, WithoutFleetModeRefreshAndApplyReachTheConnectionCardsMinerOnly) {
    open_with_fleet(false);
    EXPECT_EQ(title(), "Pools: 127.0.0.1:" + std::to_string(in_form_.port()));
    refresh_and_apply();
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
    expect_read_and_written(in_form_, 1);
    EXPECT_TRUE(other_.commands().empty()) << testing::PrintToString(other_.commands());
    EXPECT_TRUE(primary_.commands().empty()) << testing::PrintToString(primary_.commands());
}

TEST_F(PoolsOfOneMiner, WhileAMinerIsConnectedTheCardStaysWithItUntilTheNextConnect) {
    std::vector<std::shared_ptr<const AppSettings>> started;
    service_factory_ = [&started](ServiceKind, std::shared_ptr<const AppSettings> record,
                                  std::shared_ptr<EventQueue> events, std::shared_ptr<NotificationSink>) {
        started.push_back(record);
        return std::make_shared<test::RecordingControlService>(std::move(events));
    };
    open_with_fleet(false);
    const std::string connected = "Pools: 127.0.0.1:" + std::to_string(in_form_.port());
    auto* connect = window_->findChild<QPushButton*>("connect_button");
    ASSERT_NE(connect, nullptr);
    connect->click();
    ASSERT_EQ(started.size(), 1u);
    // Another port typed and autosaved: the connected miner stays the card's.
    window_->context().vars.port_var.set(std::to_string(other_.port()));
    scheduler_->advance(1s);
    EXPECT_EQ(title(), connected);
    click("pool_refresh_button");
    finish_workers();
    EXPECT_EQ(count_of(in_form_.commands(), "pools"), 1u) << testing::PrintToString(in_form_.commands());
    EXPECT_TRUE(other_.commands().empty()) << testing::PrintToString(other_.commands());
    // Connect moves to the saved address, and the card with it, without the old rows.
    connect->click();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(title(), "Pools: 127.0.0.1:" + std::to_string(other_.port()));
    EXPECT_EQ(status(), "No pool data yet");
}

TEST_F(PoolsOfOneMiner, TheTitleFollowsTheSavedMinerAndAnotherMinerStartsWithoutRows) {
    open_with_fleet(true);
    desktop::FormVars& f = window_->context().vars;
    window_->cards().pools->apply_pool_snapshot(three_rows());
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string title;
    };
    const std::vector<Step> steps{
        {"another primary",
         [&] { f.fleet_primary_var.set(desktop::fleet_label(fleet_miner("rack-a", "Rack A", other_.port()))); },
         "Pools: Rack A"},
        {"fleet mode off", [&] { f.fleet_enabled_var.set(false); },
         "Pools: 127.0.0.1:" + std::to_string(in_form_.port())},
        {"another port", [&] { f.port_var.set("4999"); }, "Pools: 127.0.0.1:4999"},
        {"an IPv6 miner", [&] { f.ip_var.set("::1"); }, "Pools: [::1]:4999"},
        {"no miner", [&] { f.ip_var.set(""); }, "Pools"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        scheduler_->advance(1s);  // the autosave
        EXPECT_EQ(title(), step.title);
        // The rows shown were the last miner's.
        EXPECT_TRUE(window_->context().state.latest_pools.empty());
        EXPECT_EQ(status(), "No pool data yet");
        EXPECT_EQ(box()->text(), "No pool data yet. Connect or press Refresh Pools.");
        window_->cards().pools->apply_pool_snapshot(three_rows());
    }
    // A save that keeps the miner keeps its rows.
    f.pool_worker_var.set("wallet.rig2");
    scheduler_->advance(1s);
    EXPECT_EQ(window_->context().state.latest_pools.size(), 3u);
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
    EXPECT_TRUE(in_form_.commands().empty());
}

TEST_F(PoolsWindow, ARefreshOfAMinerNoLongerNamedIsNotShown) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto slow = std::make_shared<test::FakeMinerClient>();
    slow->pools.push(std::vector<PoolInfo>{PoolInfo(0), PoolInfo(1)});
    slow->set_on_call([released](const test::MinerCall&) { released.wait(); });
    open({}, [slow](const AppSettings&) -> std::shared_ptr<MinerClient> { return slow; });
    window_->cards().pools->refresh_pool_info();
    window_->context().vars.ip_var.set("127.0.0.9");
    scheduler_->advance(1s);  // the autosave names the new miner
    ASSERT_EQ(title(), "Pools: 127.0.0.9:4028");
    release.set_value();
    finish_workers();
    EXPECT_TRUE(window_->context().state.latest_pools.empty());
    EXPECT_EQ(status(), "No pool data yet");
}

TEST_F(PoolsWindow, ALongMinerNameFitsTheTitleRowAtEverySize) {
    // As long as a fleet miner's name may be.
    const std::string name = "Rack 14 North Hall, Shelf 3, the backup Nano 3S by the east door";
    for (const auto& [size, profile] : desktop::UI_SIZE_PROFILES) {
        SCOPED_TRACE(std::string(size));
        open([&](AppSettings& s) {
            s.ui_size = std::string(size);
            s.fleet_enabled = true;
            s.fleet_miners = {fleet_miner("rack-14", name, 4028)};
        });
        show_pools_tab();
        window_->cards().pools->apply_pool_snapshot(three_rows());
        auto* card = window_->findChild<Card*>("pool_card");
        auto* performance = window_->findChild<Card*>("performance_card");
        FittedLabel* label = title_label();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), "Pools: " + name);
        // One line inside the card, which keeps the width of the card above it.
        EXPECT_EQ(card->width(), performance->width());
        EXPECT_LE(label->geometry().right(), card->contentsRect().right());
        ASSERT_EQ(label->shown_lines().size(), 1u);
        EXPECT_TRUE(label->elided());
        EXPECT_TRUE(label->shown_lines()[0].startsWith("Pools: Rack 14"));
        EXPECT_TRUE(label->shown_lines()[0].endsWith(QChar(0x2026)));
        EXPECT_EQ(label->toolTip(), label->text());
        test::save_screenshot(*card, std::string("pool_card_long_title_") + std::string(size));
    }
}

// A pool URL typed with the worker and its password in it: every save refuses it under the
// field's name, and neither the settings file nor the protected store changes.
TEST_F(PoolsWindow, APoolURLTypedWithItsLoginIsRefusedAndNothingIsSaved) {
    open({}, fake_factory());
    show_pools_tab();
    auto* card = window_->findChild<Card*>("pool_card");
    auto* url = qobject_cast<QLineEdit*>(grid_widget_at(card->grid(), 11, 1));
    ASSERT_NE(url, nullptr);
    const std::filesystem::path config = dir_ / "config" / "config.json";
    const std::filesystem::path secrets = dir_ / "config" / "secrets.json";
    const std::string file = test::read_text(config);
    type_passwords();
    QTest::keyClick(url, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(url, Qt::Key_Backspace);
    QTest::keyClicks(url, "stratum+tcp://wallet.rig1:s3cret@pool.example:3333");
    ASSERT_EQ(window_->context().vars.pool_url_var.get(), "stratum+tcp://wallet.rig1:s3cret@pool.example:3333");
    dialogs_->yes_no_answers.push_back(true);

    click("pool_apply_button");
    window_->findChild<Card*>("app_settings_card")->findChild<Button*>("settings_save_config_button")->click();
    const std::vector<std::string> said = messages();
    EXPECT_THAT(said, Contains("invalid settings: pool_url: put the worker and its password in their own fields"));
    for (const std::string& message : said) EXPECT_THAT(message, Not(HasSubstr("s3cret"))) << message;
    EXPECT_EQ(test::read_text(config), file);
    EXPECT_FALSE(std::filesystem::exists(secrets)) << "the pool passwords were stored";
    EXPECT_EQ(window_->settings().pool_url, "stratum+tcp://pool.example:3333");
    EXPECT_TRUE(dialogs_->calls.empty());
    finish_workers();
    EXPECT_TRUE(fake_->calls().empty());
}

// ---- load selected -----------------------------------------------------------------------------

TEST_F(PoolsWindow, LoadSelectedCopiesTheRowOfTheSlotIntoTheForm) {
    open();
    desktop::FormVars& f = window_->context().vars;
    f.pool_slot_var.set("Pool 1 - Backup 1");
    window_->findChild<Button*>("pool_load_button")->click();
    EXPECT_THAT(messages(), Contains("no visible pool row for slot 1; press Refresh Pools first"));
    EXPECT_EQ(f.pool_url_var.get(), "stratum+tcp://pool.example:3333");

    window_->cards().pools->apply_pool_snapshot(three_rows());
    f.pool_command_style_var.set("Legacy Single");
    type_passwords();
    window_->cards().pools->load_selected_pool();
    EXPECT_EQ(f.pool_url_var.get(), "stratum+tcp://b.example:3333");
    EXPECT_EQ(f.pool_worker_var.get(), "rig.b");
    EXPECT_EQ(f.pool_quota_var.get(), "3");
    EXPECT_EQ(f.pool_protocol_var.get(), "Stratum V1 TLS");
    EXPECT_EQ(f.pool_slot_var.get(), "Pool 1 - Backup 1");
    EXPECT_EQ(f.pool_command_style_var.get(), "Legacy Single");
    EXPECT_EQ(f.pool_admin_password_var.get(), ADMIN_PASSWORD);
    EXPECT_EQ(messages().back(), "loaded pool 1 into edit form");

    f.pool_slot_var.set("Pool 2 - Backup 2");  // no quota there
    window_->cards().pools->load_selected_pool();
    EXPECT_EQ(f.pool_quota_var.get(), "1");
    EXPECT_EQ(f.pool_protocol_var.get(), "Stratum V1");
}

// ---- pool login -------------------------------------------------------------------------------

TEST_F(PoolsWindow, SavePoolLoginStoresBothPasswordsTrimmed) {
    open();
    type_passwords(std::string(" ") + ADMIN_PASSWORD + "\t", std::string("\u00a0") + WORKER_PASSWORD);
    window_->findChild<Button*>("pool_save_login_button")->click();
    EXPECT_EQ(window_->context().secrets.get_pool_admin_password(), ADMIN_PASSWORD);
    EXPECT_EQ(window_->context().secrets.get_pool_worker_password(), WORKER_PASSWORD);
    EXPECT_EQ(messages(), std::vector<std::string>{"pool passwords saved to encrypted local store"});
    // The current record, which a running service is handed, writes with it; the file never holds it.
    EXPECT_EQ(window_->settings().miner_admin_password, ADMIN_PASSWORD);
    EXPECT_EQ(test::read_text(dir_ / "config" / "config.json").find(ADMIN_PASSWORD), std::string::npos);
    window_->cards().pools->save_pool_secrets(true);
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(PoolsWindow, ALoginSavedWhileARestMinersServiceRunsGoesWithItsNextWrite) {
    test::FakeRestMiner rest;
    test::answer_as_rest_firmware_with_login(rest);
    const std::shared_ptr<FanControlService> service = connect_without_the_admin_password(rest);
    ASSERT_NE(service, nullptr);
    const std::string login = test::FakeRestMiner::basic_auth_header("ops", ADMIN_PASSWORD);
    const auto written_with_login = [&] {
        for (const test::RecordedRequest& request : rest.requests())
            if (request.method == "PATCH" && request.header("authorization") == login) return true;
        return false;
    };
    EXPECT_FALSE(written_with_login());

    // Typed and saved with the card's button, as the service's line says; nothing else saved.
    type_passwords();
    click_save_login();
    EXPECT_TRUE(test::process_events_until(written_with_login, 30s));
    EXPECT_EQ(window_->context().secrets.get_pool_admin_password(), ADMIN_PASSWORD);
    window_->session().disconnect_miner();
    EXPECT_TRUE(service->wait_stopped(10s));
}

// Another field refused meanwhile ("81,7" in the target): the form is not saved, but the
// service still writes with the login just stored, every other setting as it was.
TEST_F(PoolsWindow, ALoginSavedWhileAnotherFieldIsRefusedStillGoesWithTheNextWrite) {
    test::FakeRestMiner rest;
    test::answer_as_rest_firmware_with_login(rest);
    const std::shared_ptr<FanControlService> service = connect_without_the_admin_password(rest);
    ASSERT_NE(service, nullptr);
    const std::string login = test::FakeRestMiner::basic_auth_header("ops", ADMIN_PASSWORD);
    const auto written_with_login = [&] {
        for (const test::RecordedRequest& request : rest.requests())
            if (request.method == "PATCH" && request.header("authorization") == login) return true;
        return false;
    };
    window_->context().vars.target_var.set("81,7");
    type_passwords();
    click_save_login();
    EXPECT_EQ(window_->settings().target_temperature, 80.0) << "the refused field kept its value";
    EXPECT_TRUE(test::process_events_until(written_with_login, 30s));
    for (const std::string& message : messages())
        EXPECT_EQ(message.find("keeps its old login"), std::string::npos) << message;
    window_->session().disconnect_miner();
    EXPECT_TRUE(service->wait_stopped(10s));
}

TEST_F(PoolsWindow, AStoreThatCannotBeWrittenLogsTheFailureAndNeverTheSavedLine) {
    test::write_text(dir_ / "blocker", "a file where the store's folder should be");
    open({}, {}, SecretStore(dir_ / "blocker" / "secrets.json"));
    type_passwords();
    window_->cards().pools->save_pool_secrets();
    const std::vector<LogRecord> records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0].message, StartsWith("pool secret save failed: could not write secret store: "));
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].category, "error");
}

// ---- apply ---------------------------------------------------------------------------------------

TEST_F(PoolsWindow, ApplyChecksStopBeforeAnythingIsStoredAskedOrSent) {
    struct Case {
        const char* what;
        std::function<void(AppSettings&)> change;
        std::string admin;
        std::string worker;
        std::string key;
        const char* error;
    };
    const std::vector<Case> cases{
        {"no miner", [](AppSettings& s) { s.miner_ip = ""; }, ADMIN_PASSWORD, WORKER_PASSWORD, "",
         "miner IP is required"},
        {"no admin password", {}, "  ", WORKER_PASSWORD, "", "miner admin password and worker password are required"},
        {"no worker password", {}, ADMIN_PASSWORD, "", "", "miner admin password and worker password are required"},
        {"V2 without key", [](AppSettings& s) { s.pool_protocol = "Stratum V2"; }, ADMIN_PASSWORD, WORKER_PASSWORD,
         " \t ", "Stratum V2 requires the pool Noise authority public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.change, fake_factory());
        type_passwords(c.admin, c.worker);
        window_->context().vars.pool_sv2_authority_key_var.set(c.key);
        const std::size_t before = logged().size();
        dialogs_->yes_no_answers.push_back(true);
        window_->cards().pools->apply_pool_config();
        const std::vector<LogRecord> records = logged();
        ASSERT_EQ(records.size(), before + 2);
        EXPECT_EQ(records[before].message, "settings saved");  // the loud save comes first
        EXPECT_EQ(records.back().message, c.error);
        EXPECT_EQ(records.back().category, "error");
        EXPECT_TRUE(dialogs_->calls.empty());
        EXPECT_EQ(window_->context().secrets.get_pool_admin_password(), "");
        EXPECT_EQ(desktop::running_background_workers(), 0u);
        dialogs_->yes_no_answers.clear();
    }
    EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(PoolsWindow, DecliningStoresAndLogsNothing) {
    open({}, fake_factory());
    type_passwords();
    window_->findChild<Button*>("pool_apply_button")->click();  // no answer queued: "no"
    ASSERT_EQ(dialogs_->calls.size(), 1u);
    EXPECT_EQ(dialogs_->calls[0].title, "Apply Pool Slot");
    EXPECT_EQ(dialogs_->calls[0].detail,
              "Changing pool settings can redirect mining rewards. Quillmont OS applies supported pool changes live "
              "without restarting mining. Continue?");
    EXPECT_EQ(messages(), std::vector<std::string>{"settings saved"});
    EXPECT_EQ(window_->context().secrets.get_pool_admin_password(), "");
    EXPECT_EQ(window_->context().secrets.get_pool_worker_password(), "");
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(PoolsWindow, DryRunStoresThePasswordsLogsOneCommandLineAndSendsNothing) {
    test::FakeMiner miner;
    open([&](AppSettings& s) {
        s.port = miner.port();
        s.dry_run = true;
        s.pool_slot = 2;
        s.pool_quota = 40;
        s.pool_mode = "Dual / Weighted Mining";
        s.pool_protocol = "Stratum V1 TLS";
    });
    type_passwords();
    dialogs_->yes_no_answers.push_back(true);
    window_->cards().pools->apply_pool_config();
    EXPECT_EQ(window_->context().secrets.get_pool_admin_password(), ADMIN_PASSWORD);
    EXPECT_EQ(window_->context().secrets.get_pool_worker_password(), WORKER_PASSWORD);
    const std::vector<LogRecord> records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "settings saved");
    EXPECT_EQ(records[1].message,
              "DRY RUN would apply pool 2 using Auto - Nano/Q Slot/Dual / Weighted Mining/Stratum V1 TLS at weight 40: "
              "url=stratum+tcp://pool.example:3333 worker=wallet.rig1");
    EXPECT_EQ(records[1].category, "command");
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_TRUE(miner.commands().empty());
}

TEST_F(PoolsWindow, SlotStylesWriteNineArgumentsThenTheMode) {
    struct Case {
        const char* style;
        const char* mode;
        int mode_value;
    };
    for (const Case& c : {Case{"Auto - Nano/Q Slot", "Failover", 0}, Case{"Vuzizo Slot", "Dual / Weighted Mining", 1},
                          Case{"Ulvo REST / 8 Pool", "Failover", 0}}) {
        SCOPED_TRACE(c.style);
        fake_->clear_calls();
        open(
            [&](AppSettings& s) {
                s.pool_command_style = c.style;
                s.pool_mode = c.mode;
                s.pool_slot = 6;
                s.pool_quota = 12;
                s.pool_protocol = "Stratum V2";
                s.pool_admin_username = "ops";
            },
            fake_factory());
        type_passwords(std::string(" ") + ADMIN_PASSWORD + " ", WORKER_PASSWORD);
        window_->context().vars.pool_sv2_authority_key_var.set(" KEY9 ");
        dialogs_->yes_no_answers.push_back(true);
        window_->cards().pools->apply_pool_config();
        finish_workers();
        const std::vector<test::MinerCall> calls = fake_->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].name, "set_pool_slot");
        EXPECT_EQ(calls[0].args, (Json{{"pool_index", 6},
                                       {"pool_url", "stratum+tcp://pool.example:3333"},
                                       {"worker", "wallet.rig1"},
                                       {"worker_password", WORKER_PASSWORD},
                                       {"admin_username", "ops"},
                                       {"admin_password", ADMIN_PASSWORD},
                                       {"quota", 12},
                                       {"protocol", "Stratum V2"},
                                       {"sv2_authority_key", "KEY9"}}));
        EXPECT_EQ(calls[1].name, "set_pool_mode");
        EXPECT_EQ(calls[1].args["mode"], c.mode_value);
        EXPECT_EQ(messages().back(), "pool 6 config accepted: ok");
    }
}

TEST_F(PoolsWindow, LegacySingleNeverWritesTheMode) {
    open([](AppSettings& s) { s.pool_command_style = "Legacy Single"; }, fake_factory());
    type_passwords();
    dialogs_->yes_no_answers.push_back(true);
    window_->cards().pools->apply_pool_config();
    finish_workers();
    const std::vector<test::MinerCall> calls = fake_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "set_pool_legacy_single");
    EXPECT_EQ(calls[0].args, (Json{{"pool_url", "stratum+tcp://pool.example:3333"},
                                   {"worker", "wallet.rig1"},
                                   {"worker_password", WORKER_PASSWORD},
                                   {"admin_username", window_->settings().pool_admin_username},
                                   {"admin_password", ADMIN_PASSWORD}}));
}

TEST_F(PoolsWindow, AnAcceptedWriteRefreshesOnce1500MsLater) {
    fake_->pools.set_fallback({PoolInfo(0)});
    fake_->write("set_pool_mode").push({false, "mode not stored", ""});
    open({}, fake_factory());
    type_passwords();
    dialogs_->yes_no_answers.push_back(true);
    window_->cards().pools->apply_pool_config();
    finish_workers();
    std::vector<std::string> lines = messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "pool saved, but pool mode apply failed: mode not stored");
    EXPECT_EQ(lines.back(), "pool 0 config accepted: ok");
    EXPECT_EQ(fake_->count("query_pools"), 0u);
    scheduler_->advance(1499ms);
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_EQ(fake_->count("query_pools"), 0u);
    scheduler_->advance(1ms);
    finish_workers();
    EXPECT_EQ(fake_->count("query_pools"), 1u);
    EXPECT_EQ(status(), "1 visible pool row(s), 0 active, primary --");
    scheduler_->advance(10s);
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_EQ(fake_->count("query_pools"), 1u);
}

TEST_F(PoolsWindow, ARefusedOrFailedWriteEndsWithoutModeOrRefresh) {
    struct Case {
        const char* what;
        std::function<void(test::FakeMinerClient&)> script;
        const char* line;
    };
    const std::vector<Case> cases{
        {"refused",
         [](test::FakeMinerClient& f) {
             f.write("set_pool_slot").push({false, "Access denied", ""});
         },
         "pool apply rejected: Access denied"},
        {"unreachable",
         [](test::FakeMinerClient& f) { f.write("set_pool_slot").push_throw(VuzizoConnectionError("miner gone")); },
         "pool apply failed: miner gone"},
        {"bad argument",
         [](test::FakeMinerClient& f) {
             f.write("set_pool_slot").push_throw(std::invalid_argument("pool fields cannot be blank"));
         },
         "pool apply failed: pool fields cannot be blank"},
        {"mode write raises after the slot went through",
         [](test::FakeMinerClient& f) { f.write("set_pool_mode").push_throw(std::runtime_error("lost")); },
         "pool apply failed: lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_ = std::make_shared<test::FakeMinerClient>();
        c.script(*fake_);
        open({}, fake_factory());
        type_passwords();
        dialogs_->yes_no_answers.push_back(true);
        window_->cards().pools->apply_pool_config();
        finish_workers();
        const std::vector<LogRecord> records = logged();
        EXPECT_EQ(records.back().message, c.line);
        EXPECT_EQ(records.back().category, "error");
        EXPECT_EQ(fake_->count("set_pool_mode"), std::string(c.what).starts_with("mode") ? 1u : 0u);
        scheduler_->advance(2s);
        EXPECT_EQ(desktop::running_background_workers(), 0u);
        EXPECT_EQ(fake_->count("query_pools"), 0u);
    }
}

TEST_F(PoolsWindow, StockMinerTakesASlotWriteAndRefusesTheMode) {
    test::FakeMiner miner;
    miner.on("pools", test::FakeStep::recorded("pools.txt"));
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    open([&](AppSettings& s) {
        s.port = miner.port();
        s.pool_slot = 1;
    });
    type_passwords();
    dialogs_->yes_no_answers.push_back(true);
    window_->cards().pools->apply_pool_config();
    finish_workers();
    EXPECT_THAT(miner.commands(), Contains(StartsWith("setpool|")));
    const std::vector<std::string> lines = messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "pool saved, but pool mode apply failed: stock Vuzizo TCP firmware does not expose quota multipool mode");
    EXPECT_THAT(lines.back(), StartsWith("pool 1 config accepted: "));
    scheduler_->advance(1500ms);
    finish_workers();
    EXPECT_EQ(status(), "3 visible pool row(s), 2 active, primary Alive");
}

TEST_F(PoolsWindow, StockMinerRefusesSlotsAboveTwoAndProtocolsItCannotCarry) {
    test::FakeMiner miner;
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    struct Case {
        const char* protocol;
        const char* line;
    };
    for (const Case& c : {Case{"Stratum V1", "pool apply failed: pool index must be between 0 and 2"},
                          Case{"Stratum V1 TLS",
                               "pool apply rejected: this miner API does not support v1-tls; use "
                               "Quillmont OS for V1 TLS or V2"}}) {
        SCOPED_TRACE(c.protocol);
        open([&](AppSettings& s) {
            s.port = miner.port();
            s.pool_slot = 5;
            s.pool_protocol = c.protocol;
        });
        type_passwords();
        dialogs_->yes_no_answers.push_back(true);
        window_->cards().pools->apply_pool_config();
        finish_workers();
        EXPECT_EQ(messages().back(), c.line);
    }
    EXPECT_THAT(miner.commands(), Not(Contains(StartsWith("setpool|"))));
}

TEST_F(PoolsWindow, RestMinerWritesASlotAboveTwo) {
    test::FakeRestMiner rest;
    rest.set_json("GET", "/api/system/info", Json{{"version", "v3"}, {"restWriteAuth", "basic"}});
    rest.set_json("GET", "/api/system/asic", Json::object());
    rest.set_json("GET", "/get_pool_config.cgi", Json{{"pools", Json::array()}});
    rest.set_json("PATCH", "/api/system", Json{{"ok", true}});
    open([&](AppSettings& s) {
        s.port = rest.port();
        s.pool_slot = 5;
        s.pool_admin_username = "ops";
    });
    type_passwords();
    dialogs_->yes_no_answers.push_back(true);
    window_->cards().pools->apply_pool_config();
    finish_workers();
    std::vector<Json> pools_sent;
    for (const test::RecordedRequest& request : rest.requests())
        if (request.method == "PATCH" && request.json().contains("pools"))
            pools_sent.push_back(request.json()["pools"]);
    ASSERT_EQ(pools_sent.size(), 1u);
    EXPECT_THAT(pools_sent[0].dump(), HasSubstr("\"user\":\"wallet.rig1\""));
    EXPECT_THAT(messages(), Contains(StartsWith("pool 5 config accepted: ")));
}

TEST_F(PoolsWindow, NoPoolLogLineCarriesAPasswordOrTheAddressUserPart) {
    test::FakeMiner miner;
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=1,Msg=ok,Description=cgminer|"));
    for (bool dry_run : {true, false}) {
        open([&](AppSettings& s) {
            s.port = miner.port();
            s.dry_run = dry_run;
        });
        type_passwords();
        window_->cards().pools->save_pool_secrets();
        dialogs_->yes_no_answers.push_back(true);
        window_->cards().pools->apply_pool_config();
        finish_workers();
        window_->cards().pools->refresh_pool_info();
        finish_workers();
    }
    const std::vector<LogRecord> records = log_.records();  // both windows
    EXPECT_GT(records.size(), 6u);
    for (const LogRecord& record : records) {
        const std::string all = record.message + record.error_text.value_or("");
        for (const char* secret : {ADMIN_PASSWORD, WORKER_PASSWORD, POOL_USER_PART, "hunter2"})
            EXPECT_THAT(all, Not(HasSubstr(secret))) << all;
    }
    EXPECT_THAT(miner.commands(), Contains(HasSubstr("pool.example")));  // the write itself went out
}

}  // namespace
}  // namespace quillmont::gui
