#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "desktop/dashboard/dashboard_tables.hpp"
#include "desktop/settings_form/form_captions.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/config.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/window_fixture.hpp"
#include "platform/process_info.hpp"
#include "support/manual_scheduler.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/snapshot_payload.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

// Counts the writes of every variable a snapshot may write.
class WriteCounter {
public:
    explicit WriteCounter(VuzizoControllerApp& window) {
        desktop::FormVars& form = window.context().vars;
        for (desktop::TextVar* var : window.context().vars.dashboard_vars.in_table_order()) watch(*var);
        for (desktop::TextVar* var :
             {&form.status_var, &form.header_title_var, &form.frequency_status_var, &form.minimum_fan_label_var,
              &form.maximum_fan_label_var, &form.emergency_fan_label_var, &form.startup_fan_label_var})
            watch(*var);
    }
    int writes() const { return writes_; }

private:
    void watch(desktop::TextVar& var) {
        subscriptions_.push_back(var.observe([this](const std::string&) { ++writes_; }));
    }
    int writes_ = 0;
    std::vector<desktop::Subscription> subscriptions_;
};

using SnapshotWindow = ManualWindowTest;

TEST_F(SnapshotWindow, AFullSnapshotReachesTilesCaptionsStatusLinePoolsAndGraphs) {
    put("snapshot", test::full_snapshot());
    tick();
    for (const auto& [key, text] : test::full_snapshot_tiles()) EXPECT_EQ(tile(key), text) << key;
    // The read-outs' tiles.
    EXPECT_EQ(tile("device"), "Vuzizo Nano 3S");
    EXPECT_EQ(tile("best_autotune"), "440 MHz @ 80 C");
    EXPECT_EQ(tile("autotune_status"), "Complete (12/12): best 440 MHz");
    EXPECT_EQ(tile("requested_frequency"), "440 MHz");
    EXPECT_EQ(tile("frequency_check"), "Verified: 440,440,440,440");
    EXPECT_EQ(tile("watchdog"), "Nominal: Safety watchdog nominal");
    EXPECT_EQ(tile("watchdog_risk"), "12/100");
    EXPECT_EQ(tile("watchdog_action"), "Monitor");
    EXPECT_EQ(form_.status_var.get(), "Connected");
    EXPECT_EQ(form_.header_title_var.get(), "Quillmont Controller - Vuzizo Nano 3S");
    EXPECT_EQ(window_.windowTitle().toStdString(), "Quillmont Controller - Vuzizo Nano 3S");
    EXPECT_EQ(window_.dashboard().live_fan_percent(), 45);
    EXPECT_EQ(form_.minimum_fan_label_var.get(), "Minimum Fan: selected 25% | current 45%");
    EXPECT_EQ(form_.frequency_status_var.get(),
              desktop::frequency_status_line(form_.frequency_base_var.get(), 500, "500,500,500,500"));
    EXPECT_NE(form_.frequency_status_var.get().find("500.0 MHz"), std::string::npos);
    ASSERT_EQ(window_.context().state.latest_pools.size(), 1u);  // the map entries only
    EXPECT_EQ(window_.context().state.latest_pools[0].at("status"), "Alive");
    EXPECT_EQ(window_.graphs().temp->values(), std::vector<double>{61.5});
    EXPECT_EQ(window_.graphs().fan->values(), std::vector<double>{45.0});
    EXPECT_EQ(window_.graphs().hash->values(), std::vector<double>{6.123});
}

TEST_F(SnapshotWindow, TheSameSnapshotTwiceWritesNoVariableTheSecondTime) {
    window_.dashboard().apply_snapshot(test::full_snapshot());
    const WriteCounter counter(window_);
    window_.dashboard().apply_snapshot(test::full_snapshot());
    EXPECT_EQ(counter.writes(), 0);
    EXPECT_EQ(tile("best_autotune"), "440 MHz @ 80 C");
    EXPECT_EQ(window_.graphs().hash->values().size(), 2u);  // a point per snapshot all the same

    // Without autotune data the decision's profile shows, and stays put as well.
    Json payload = test::full_snapshot();
    payload.erase("autotune");
    window_.dashboard().apply_snapshot(payload);
    EXPECT_EQ(tile("best_autotune"), "500 MHz profile");
    EXPECT_EQ(counter.writes(), 1);
    window_.dashboard().apply_snapshot(payload);
    EXPECT_EQ(counter.writes(), 1);
}

TEST_F(SnapshotWindow, FanCaptionsRefreshOnlyWhenTheLiveFanChanges) {
    int caption_writes = 0;
    std::vector<desktop::Subscription> watching;
    for (desktop::TextVar* caption : {&form_.minimum_fan_label_var, &form_.maximum_fan_label_var,
                                      &form_.emergency_fan_label_var, &form_.startup_fan_label_var})
        watching.push_back(caption->observe([&](const std::string&) { ++caption_writes; }));
    Json payload = test::full_snapshot();
    struct Step {
        Json fan;
        std::optional<int> live;
        int writes;
    };
    const Step steps[] = {
        {45, 45, 4}, {45, 45, 0}, {45.8, 45, 0}, {52, 52, 4}, {nullptr, std::nullopt, 4}, {nullptr, std::nullopt, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fan.dump());
        caption_writes = 0;
        payload["stats"]["fan_percent"] = step.fan;
        window_.dashboard().apply_snapshot(payload);
        EXPECT_EQ(window_.dashboard().live_fan_percent(), step.live);
        EXPECT_EQ(caption_writes, step.writes);
    }
    EXPECT_EQ(tile("fan"), "2310 RPM");
    EXPECT_EQ(form_.maximum_fan_label_var.get(), "Maximum Fan: selected 100% | current --");
}

TEST_F(SnapshotWindow, AGraphGetsNoPointForAnAbsentValue) {
    Json payload = test::full_snapshot();
    window_.dashboard().apply_snapshot(payload);
    Json& stats = payload["stats"];
    stats.erase("fan_percent");
    for (const char* key : {"display_hashrate_ths", "hashrate_live_ths", "hashrate_ths"}) stats.erase(key);
    stats["chip_temp_avg"] = 62.0;
    window_.dashboard().apply_snapshot(payload);
    EXPECT_EQ(window_.graphs().temp->values(), (std::vector<double>{61.5, 62.0}));
    EXPECT_EQ(window_.graphs().fan->values(), std::vector<double>{45.0});
    EXPECT_EQ(window_.graphs().hash->values(), std::vector<double>{6.123});
    EXPECT_EQ(tile("hashrate"), "--");
    EXPECT_EQ(tile("hashrate_stable"), "5.950 TH/s");  // the average still stands
    // The hashrate graph takes the stable hashrate when nothing better is reported.
    stats["hashrate_ths"] = 5.9;
    stats["display_hashrate_ths"] = 0.0;
    window_.dashboard().apply_snapshot(payload);
    EXPECT_EQ(window_.graphs().hash->values(), (std::vector<double>{6.123, 5.9}));
    EXPECT_EQ(tile("hashrate"), "5.900 TH/s");
}

TEST_F(SnapshotWindow, ARefusedSnapshotLeavesEveryTileAndTheNextOneApplies) {
    put("snapshot", test::full_snapshot());
    tick();
    const std::vector<std::string> before = tiles();
    const std::string caption = form_.minimum_fan_label_var.get();
    const test::ScopedLogCapture log;
    Json lacking = test::full_snapshot();
    lacking.erase("last_update_time");
    lacking["stats"]["chip_temp_avg"] = 70.0;
    lacking["stats"]["fan_percent"] = 80;
    lacking["device"]["display_name"] = "Someone else";
    Json bad_fan = test::full_snapshot();
    bad_fan["stats"]["fan_percent"] = "fast";
    bad_fan["connection_state"] = "Changed";
    for (const Json& refused : {lacking, bad_fan}) {
        put("snapshot", refused);
        tick();
        EXPECT_EQ(tiles(), before);
        EXPECT_EQ(form_.status_var.get(), "Connected");
        EXPECT_EQ(form_.minimum_fan_label_var.get(), caption);
        EXPECT_EQ(window_.dashboard().live_fan_percent(), 45);
        EXPECT_EQ(window_.graphs().temp->values().size(), 1u);
    }
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"could not apply snapshot event: snapshot lacks last_update_time",
                                        "could not apply snapshot event: fan_percent is not a number: fast"}));

    Json next = test::full_snapshot();
    next["stats"]["chip_temp_avg"] = 63.25;
    next["poll_count"] = 43;
    put("snapshot", next);
    tick();
    EXPECT_EQ(tile("chip_avg"), "63.2 C");
    EXPECT_EQ(tile("poll_count"), "43");
    EXPECT_EQ(window_.graphs().temp->values(), (std::vector<double>{61.5, 63.25}));
    EXPECT_TRUE(window_.pump_timer());
}

TEST_F(SnapshotWindow, SessionTilesShowDashesWithoutASessionAndStayWithOneThatIsNoMap) {
    window_.dashboard().apply_snapshot(test::full_snapshot());
    Json payload = test::full_snapshot();
    payload["session"] = "broken";
    payload["poll_count"] = 43;
    window_.dashboard().apply_snapshot(payload);
    EXPECT_EQ(tile("session_accepted_shares"), "321");
    EXPECT_EQ(tile("mean_block_eta"), "~3.3y avg");
    EXPECT_EQ(tile("poll_count"), "43");  // the rest of it applied
    payload.erase("session");
    window_.dashboard().apply_snapshot(payload);
    for (const char* key :
         {"session_accepted_shares", "session_found_blocks", "session_best_difficulty", "mean_block_eta"})
        EXPECT_EQ(tile(key), "--") << key;
}

// ---- The log console.

Json record(double created, std::string message, std::string category = "normal", std::string level = "INFO") {
    return {{"created", created},
            {"timestamp", "14:03:22"},
            {"level", std::move(level)},
            {"message", std::move(message)},
            {"category", std::move(category)}};
}

class ConsoleWindow : public SnapshotWindow {
protected:
    TextBox& box() { return *window_.log().log_box(); }
    double now() const { return epoch_seconds(clock_->now()); }
    // Lines in the box: the document's blocks but the empty one after the last line end.
    int box_lines() { return box().document()->blockCount() - 1; }
    std::size_t records() const { return window_.context().state.log_line_times.size(); }
    std::string first_line() { return box().document()->firstBlock().text().toStdString(); }
    // `count` one-line records created `age` seconds before the clock's now.
    void append(std::size_t count, double age = 0.0, const std::string& prefix = "record") {
        std::vector<Json> batch;
        for (std::size_t i = 0; i < count; ++i) batch.push_back(record(now() - age, prefix + " " + std::to_string(i)));
        window_.log().append_log_batch(batch);
    }
    void advance(double seconds) { clock_->advance(std::chrono::duration<double>(seconds)); }
};

TEST_F(ConsoleWindow, EachRecordIsOneLineInTheColourOfItsCategory) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {record(now(), "connected", "normal"), "normal"},
        {record(now(), "DRY RUN: fan 62%", "command"), "command"},
        {record(now(), "LED refused", "warning", "WARNING"), "warning"},
        {record(now(), "fan failed", "error", "ERROR"), "error"},
        {record(now(), "settings saved", "debug", "DEBUG"), "debug"},
        {record(now(), "too hot", "CRITICAL", "CRITICAL"), "error"},
        {record(now(), "from a library", "Info"), "normal"},
        {record(now(), "traced", "trace", "DEBUG"), "normal"},
    };
    std::vector<Json> batch;
    for (const auto& [r, tag] : cases) batch.push_back(r);
    window_.log().append_log_batch(batch);
    EXPECT_EQ(box().text(),
              "[14:03:22] INFO    connected\n"
              "[14:03:22] INFO    DRY RUN: fan 62%\n"
              "[14:03:22] WARNING LED refused\n"
              "[14:03:22] ERROR   fan failed\n"
              "[14:03:22] DEBUG   settings saved\n"
              "[14:03:22] CRITICAL too hot\n"
              "[14:03:22] INFO    from a library\n"
              "[14:03:22] DEBUG   traced\n");
    QTextBlock block = box().document()->firstBlock();
    for (const auto& [r, tag] : cases) {
        EXPECT_EQ(box().tag_at(block.position()), tag) << r.dump();
        block = block.next();
    }
    const desktop::Palette& c = window_.context().style.colors();
    EXPECT_EQ(box().tag_color("debug"), qt_color(c.debug));
    EXPECT_EQ(box().tag_color("command"), qt_color(c.command));
    EXPECT_EQ(records(), cases.size());
}

TEST_F(ConsoleWindow, ARecordWithoutCreatedIsStampedWithTheWindowsClock) {
    Json unstamped = record(0.0, "no time of its own");
    unstamped.erase("created");
    window_.log().append_log_batch({record(0.0, "zero"), unstamped});
    ASSERT_EQ(records(), 2u);
    for (const desktop::LogLineTime& entry : window_.context().state.log_line_times) EXPECT_EQ(entry.created, now());
    EXPECT_EQ(first_line(), "[14:03:22] INFO    zero");  // the shown time is still its own
}

TEST_F(ConsoleWindow, ABatchIsOneChangeOfTheBoxAndEndsScrolledToTheEnd) {
    window_.show();
    QCoreApplication::sendPostedEvents();
    append(200);
    QCoreApplication::processEvents();
    QScrollBar* bar = box().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);  // the user scrolled up to read
    int changes = 0;
    QObject::connect(box().document(), &QTextDocument::contentsChanged, &box(), [&] { ++changes; });
    // This batch trims as well: the 200 lines at the top have aged out.
    form_.log_retention_var.set("1 min");
    advance(61.0);
    append(80, 0.0, "late");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(box_lines(), 80);
    EXPECT_EQ(first_line(), "[14:03:22] INFO    late 0");
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(box().isReadOnly());
    EXPECT_FALSE(box().document()->isUndoRedoEnabled());
}

TEST_F(ConsoleWindow, ABatchPast1800RecordsTrimsAtOnceTo1600) {
    append(1600);  // the first batch trims by time (nothing to drop) and starts the interval
    advance(3.0);
    append(190);
    EXPECT_EQ(records(), 1790u);
    append(10);  // 1800: not past the limit, and the interval has not passed
    EXPECT_EQ(records(), 1800u);
    EXPECT_EQ(box_lines(), 1800);
    advance(3.0);
    append(1, 0.0, "one more");
    EXPECT_EQ(records(), desktop::GUI_LOG_MAX_LINES);
    EXPECT_EQ(box_lines(), 1600);
    EXPECT_EQ(first_line(), "[14:03:22] INFO    record 201");  // the 201 oldest went
    const double trimmed_at = window_.context().state.last_log_trim_at;
    // The forced trim started a new interval: 9 s later a big batch trims again only by count.
    advance(9.0);
    append(200);
    EXPECT_EQ(records(), 1800u);
    EXPECT_EQ(window_.context().state.last_log_trim_at, trimmed_at);
}

TEST_F(ConsoleWindow, TimedTrimsDropWhatIsOlderThanTheRetentionBeforeTheBatchsLastRecord) {
    form_.log_retention_var.set("15 min");
    const double start = now();
    window_.log().append_log_batch(
        {record(start - 2000, "old a"), record(start - 1000, "old b"), record(start, "fresh")});
    // The first batch's trim: cutoff 900 s before its last record.
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(box().text(), "[14:03:22] INFO    fresh\n");
    // An old record 5 s later stays: no trim is due.
    advance(5.0);
    window_.log().append_log_batch({record(start - 5000, "older than all")});
    EXPECT_EQ(records(), 2u);
    // 10 s pass without a record: nothing runs.
    advance(10.0);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(records(), 2u);
    // The next batch trims, measured from its last record, not from its newest one: 900 s
    // before start + 800 nothing at the front is older. The old record behind a younger one
    // waits for that one to go.
    window_.log().append_log_batch({record(start + 3000, "newest"), record(start + 800, "last")});
    EXPECT_EQ(box().text(),
              "[14:03:22] INFO    fresh\n"
              "[14:03:22] INFO    older than all\n"
              "[14:03:22] INFO    newest\n"
              "[14:03:22] INFO    last\n");
    advance(10.0);
    window_.log().append_log_batch({record(start + 2000, "final")});
    EXPECT_EQ(box().text(),
              "[14:03:22] INFO    newest\n"
              "[14:03:22] INFO    last\n"
              "[14:03:22] INFO    final\n");
    EXPECT_EQ(records(), 3u);
}

TEST_F(ConsoleWindow, TheRetentionNeverFallsBelowAMinute) {
    form_.log_retention_var.set("0 min");
    const double start = now();
    window_.log().append_log_batch({record(start - 61, "gone"), record(start - 59, "kept"), record(start, "last")});
    EXPECT_EQ(box().text(), "[14:03:22] INFO    kept\n[14:03:22] INFO    last\n");
}

TEST_F(ConsoleWindow, ClearEmptiesBoxAndListAndPostponesTheTimedTrim) {
    form_.log_retention_var.set("1 min");
    append(50);
    advance(20.0);
    window_.log().clear_log();
    EXPECT_EQ(box().text(), "");
    EXPECT_EQ(records(), 0u);
    // Records right after appear at once; an old one survives the next 10 s.
    append(1, 500.0, "old");
    advance(9.0);
    append(1, 0.0, "new");
    EXPECT_EQ(box_lines(), 2);
    EXPECT_EQ(records(), 2u);
    advance(1.0);
    append(1, 0.0, "later");
    EXPECT_EQ(box().text(), "[14:03:22] INFO    new 0\n[14:03:22] INFO    later 0\n");
}

TEST_F(ConsoleWindow, MultiLineRecordsKeepBoxAndListAlignedThroughEveryTrim) {
    // Trims by age every few batches, by count in between.
    form_.log_retention_var.set("2 min");
    const double start = now();
    int sequence = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<Json> batch;
        for (int i = 0; i < 80; ++i, ++sequence) {
            // One to four lines, as quoted error texts come; one with a carriage return too.
            std::string message = "record " + std::to_string(sequence);
            for (int extra = 0; extra < sequence % 4; ++extra) message += "\n  cause " + std::to_string(extra);
            if (sequence % 7 == 0) message += "\r\nwindows line";
            Json r = record(start + sequence * 0.05, message);
            r["timestamp"] = std::to_string(sequence);
            batch.push_back(std::move(r));
        }
        window_.log().append_log_batch(batch);
        advance(round % 5 == 0 ? 10.0 : 0.5);
        std::size_t lines = 0;
        for (const desktop::LogLineTime& entry : window_.context().state.log_line_times) lines += entry.lines;
        ASSERT_EQ(static_cast<std::size_t>(box_lines()), lines) << "round " << round;
        ASSERT_LE(records(), 1800u);
        // The box starts with the oldest record the list holds.
        const auto oldest =
            static_cast<int>(std::lround((window_.context().state.log_line_times.front().created - start) / 0.05));
        ASSERT_TRUE(
            first_line().starts_with("[" + std::to_string(oldest) + "] INFO    record " + std::to_string(oldest)))
            << first_line();
    }
    EXPECT_LT(box_lines(), 4 * 1800);
}

// ---- What a person sees.

// A wall-clock time of the screenshots' run: `second` seconds after 14:32:00.
std::string clock_text(int second) { return fmt::format("14:{:02}:{:02}", 32 + second / 60, second % 60); }

// The fan of the screenshots' run, moving in the form's 2 % steps.
int drifting_fan(int i) { return 44 + 2 * static_cast<int>(std::lround(4 * std::cos(i / 9.0))); }

// Live values that drift, so that every tile changes from one snapshot to the next: the
// snapshots of a miner polled every 5 s, its fan led by the learned recommendation.
Json drifting_snapshot(int i) {
    Json payload = test::full_snapshot();
    Json& stats = payload["stats"];
    const double wave = std::sin(i / 6.0);
    const int fan = drifting_fan(i);
    stats["chip_temp_avg"] = 61.5 + 2.5 * wave + i * 0.02;
    stats["chip_temp_max"] = 66.0 + 3.0 * wave;
    stats["fan_percent"] = fan;
    stats["fan_rpm"] = 2310 + 40 * (i % 7);
    stats["display_hashrate_ths"] = 6.05 + 0.12 * std::sin(i / 4.0);
    stats["accepted_shares"] = 1234 + i * 3;
    stats["elapsed_seconds"] = 199980 + i * 5;
    // The clock autotune chose, and chips no hotter than the hottest reading.
    stats["frequency_mhz"] = 440;
    stats["frequency_profile"] = "440,440,440,440";
    const double hottest = std::floor(stats["chip_temp_max"].get<double>());
    stats["chip_telemetry"] = Json::array({{{"index", 3}, {"temperature_c", hottest}, {"matching_work", 900}},
                                           {{"index", 7}, {"temperature_c", hottest - 5}, {"matching_work", 950}},
                                           {{"index", 2}, {"temperature_c", hottest - 2}, {"matching_work", 400}}});
    payload["poll_count"] = 42 + i;
    payload["session"]["session_found_blocks"] = 0;  // as many as the miner has found
    payload["last_update_time"] = "2026-12-18 " + clock_text(i * 5);
    payload["controller_state"] = "Adaptive";
    payload["last_fan_command"] = fmt::format("Set fan to {}%", fan);
    payload["decision"]["trend_c_per_minute"] = 0.35 * wave;
    payload["decision"]["learned_recommendation"] = fan;
    payload["decision"]["effective_target_temperature"] = 80;
    payload["decision"]["predicted_temperature"] = stats["chip_temp_max"].get<double>() + 0.35 * wave;
    return payload;
}

TEST_F(ConsoleWindow, ScreenshotsOfTheLiveViewAfterARunAndOfTheDiagnosticsTab) {
    window_.resize(1500, 1060);  // tall enough for all three graphs above the console
    form_.ip_var.set("192.168.1.44");
    form_.port_var.set("4028");
    window_.show();
    QCoreApplication::sendPostedEvents();
    // The log of the same run, in the program's own words: the service's start, then each
    // fan change the snapshots show.
    const auto log = [&](int second, std::string message, std::string category = "normal") {
        Json r = record(now(), std::move(message), std::move(category));
        r["timestamp"] = clock_text(second);
        window_.log_queue()->try_put(std::move(r));
    };
    log(0, "controller service started");
    log(0, "miner connected");
    log(0, "detected miner: Vuzizo Nano 3S (PROD=Vuzizo Nano3s, MODEL=Nano3s, HWTYPE=N_MM1v1_X1, FW=25021401_56abae7)");
    for (int i = 0; i < 60; ++i) {
        put("snapshot", drifting_snapshot(i));
        const int fan = drifting_fan(i);
        if (i == 0 || fan != drifting_fan(i - 1))
            log(i * 5, fmt::format("set fan to {}% (using learned {}% recommendation)", fan, fan), "command");
        if (i == 30) log(i * 5, "settings updated", "debug");
        tick();
    }
    EXPECT_EQ(window_.graphs().temp->values().size(), 60u);
    for (MetricGraph* graph : {window_.graphs().temp, window_.graphs().fan, window_.graphs().hash})
        graph->_request_redraw(true);
    EXPECT_EQ(tile("poll_count"), "101");
    test::save_screenshot(window_, "snapshot-live-view");

    window_.main_tabs()->set("Diagnostics");
    window_.dashboard().apply_snapshot(drifting_snapshot(59));
    QCoreApplication::sendPostedEvents();
    test::save_screenshot(window_, "snapshot-diagnostics");
    EXPECT_EQ(window_.findChild<QLabel*>("tile_value_rail")->text().toStdString(), "12.1 V / 3.46 A / 42 W");
}

// ---- Load from other threads

// Waits, as the UI thread, until `full` holds: the producers, which never pause, have filled
// the queues again. False when they did not within a minute.
bool wait_until_refilled(const std::function<bool()>& full) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!full()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

// Producers on other threads fill both queues as fast as they can while the window's
// pump ticks on the manual clock; before every tick both queues are full again, so each
// tick meets the worst case whatever the machine's speed.
TEST(WindowLoad, ProducersAtFullSpeedNeverPushTheWindowPastItsLimits) {
    test::TempDir dir;
    AppOptions options = quiet_options(dir);
    auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    options.clock = clock;
    options.scheduler = scheduler;
    VuzizoControllerApp window(std::move(options));
    const std::shared_ptr<EventQueue> events = window.session().event_queue();
    const std::shared_ptr<LogQueue> logs = window.log_queue();

    // What every pump tick did.
    int ticks = 0;
    int snapshot_writes = 0;  // of the "poll_count" tile, which every snapshot changes
    int worst_snapshots = 0;
    std::size_t worst_records = 0;
    std::size_t most_shown = 0;
    double newest_created = 0.0;
    const desktop::Subscription polls =
        window.context().vars.dashboard_vars.at("poll_count").observe([&](const std::string&) { ++snapshot_writes; });
    const auto tick = [&] {
        const std::optional<desktop::TimerId> armed = window.pump_timer();
        scheduler->advance(std::chrono::milliseconds(desktop::GUI_PUMP_INTERVAL_MS));
        ASSERT_TRUE(window.pump_timer());
        ASSERT_NE(window.pump_timer(), armed) << "the pump did not tick and re-arm";
        ++ticks;
        const desktop::LogLineTimes& shown = window.context().state.log_line_times;
        std::size_t added = 0;
        for (auto it = shown.rbegin(); it != shown.rend() && it->created > newest_created; ++it) ++added;
        if (!shown.empty()) newest_created = std::max(newest_created, shown.back().created);
        worst_records = std::max(worst_records, added);
        most_shown = std::max(most_shown, shown.size());
        worst_snapshots = std::max(worst_snapshots, snapshot_writes);
        snapshot_writes = 0;
    };

    // A console at its limit, so that the first batches trim.
    const double base = epoch_seconds(clock->now());
    std::vector<Json> backlog;
    for (int i = 0; i < 1750; ++i) backlog.push_back(record(base - 1.0, "earlier " + std::to_string(i)));
    window.log().append_log_batch(backlog);
    newest_created = base - 1.0;

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> last_poll{0};
    std::atomic<std::size_t> worst_event_queue{0};
    std::atomic<std::size_t> worst_log_queue{0};
    const Json full = test::full_snapshot();
    const std::vector<ControllerEvent> others{{"status", full},
                                              {"identity", full.at("device")},
                                              {"autotune", full.at("autotune")}};
    std::thread event_producer([&] {
        // Mostly snapshots, each with its own poll count; the last one put is a snapshot.
        for (std::int64_t i = 1;; ++i) {
            const bool last = stop.load();
            if (i % 10 == 0 && !last) {
                events->put_drop_oldest(others[static_cast<std::size_t>(i / 10 % 3)]);
            } else {
                Json payload = full;
                payload["poll_count"] = i;
                payload["stats"]["chip_temp_avg"] = 55.0 + static_cast<double>(i % 200) / 10.0;
                events->put_drop_oldest({"snapshot", std::move(payload)});
                last_poll = i;
            }
            worst_event_queue = std::max(worst_event_queue.load(), events->size());
            if (last) return;
        }
    });
    std::thread log_producer([&] {
        for (std::int64_t i = 1; !stop.load(); ++i) {
            logs->put_drop_oldest(record(base + static_cast<double>(i) * 1e-6, "record " + std::to_string(i),
                                         i % 3 == 0 ? "debug" : "normal"));
            worst_log_queue = std::max(worst_log_queue.load(), logs->size());
        }
    });
    const auto stop_producers = [&] {
        stop = true;
        event_producer.join();
        log_producer.join();
    };

    // Twenty ticks, four seconds of the window's time; the memory after the first five is
    // the base of the growth check.
    constexpr int LOADED_TICKS = 20;
    constexpr int WARM_UP_TICKS = 5;
    std::uint64_t memory_after_warm_up = 0;
    bool refilled = true;
    while (ticks < LOADED_TICKS && refilled && !::testing::Test::HasFatalFailure()) {
        refilled = wait_until_refilled([&] {
            return events->size() == desktop::GUI_EVENT_QUEUE_MAX && logs->size() == desktop::GUI_LOG_QUEUE_MAX;
        });
        if (refilled) tick();
        if (ticks == WARM_UP_TICKS) memory_after_warm_up = platform::resident_memory_bytes();
    }
    const std::uint64_t memory_at_end = platform::resident_memory_bytes();
    stop_producers();
    ASSERT_TRUE(refilled) << "the producers did not fill the queues again after tick " << ticks;
    ASSERT_EQ(ticks, LOADED_TICKS);

    // A full queue of 256 needs three ticks of 120 to reach its newest event.
    const std::string expected = std::to_string(last_poll.load());
    for (int after_stop = 0; after_stop < 3 && window.context().vars.dashboard_vars.at("poll_count").get() != expected;
         ++after_stop)
        tick();
    EXPECT_EQ(window.context().vars.dashboard_vars.at("poll_count").get(), expected);

    EXPECT_LE(worst_snapshots, 1);
    EXPECT_GT(worst_records, 0u);
    EXPECT_LE(worst_records, desktop::GUI_LOG_DRAIN_MAX);
    EXPECT_LE(most_shown, desktop::GUI_LOG_MAX_LINES + desktop::GUI_LOG_TRIM_BATCH);
    EXPECT_GE(most_shown, desktop::GUI_LOG_MAX_LINES);
    EXPECT_LE(worst_event_queue.load(), desktop::GUI_EVENT_QUEUE_MAX);
    EXPECT_LE(worst_log_queue.load(), desktop::GUI_LOG_QUEUE_MAX);
    EXPECT_LT(memory_at_end, memory_after_warm_up + 24u * 1024 * 1024)
        << "from " << memory_after_warm_up << " to " << memory_at_end << " bytes";
}

}  // namespace
}  // namespace quillmont::gui
