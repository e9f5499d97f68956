// One tick of the window's event pump under a full load, offscreen, on the whole widget tree
// of a shown window, timed with the layout and the painting it causes: 120 queued events
// (106 snapshots, each changing the text of nearly every dashboard tile; 2 fleet summaries
// of 100 miners, as many as the fleet publishes in a pump period, each with new readings
// for every miner; 4 each of status, identity and autotune) and 80 log records, with the console at 1800 records before the tick, so
// that its batch forces a trim to 1600. The window's own scheduler runs on a manual clock
// that moves one pump period per tick, so the pump fires as it would and every graph comes
// due for its redraw each 2 s; after the tick, the posted layout requests and the repaint
// of what the tick marked dirty run inside the timed span. The queues and the console are
// refilled between ticks, untimed. The baseline, in the same run, is one repaint of the
// whole shown window. Two cases: the Fleet Status tab shown (the tiles paint), whose median
// above 2.0 x the baseline fails the run, and the Live View shown (the graphs and the
// overview strip paint), given for comparison. The counters give the median, the 90th percentile and
// the largest of 300 ticks, the median's share of the 200 ms pump period and its ratio to
// the baseline.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/window_constants.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/tab_view.hpp"
#include "support/manual_scheduler.hpp"
#include "widget_bench_main.hpp"

namespace {

using quillmont::Json;
using SteadyClock = std::chrono::steady_clock;

constexpr int WARM_UP_TICKS = 20;
constexpr int TICKS = 300;
constexpr int SNAPSHOTS = 106;
// As many as the fleet service publishes in one pump period: one a relay turn, a turn
// every 0.15 s.
constexpr int FLEET_SUMMARIES = 2;
constexpr int EACH_OTHER_KIND = 4;
constexpr int FLEET_MINERS = 100;
// One repaint of the whole window, the baseline, every this many ticks.
constexpr int BASELINE_EVERY = 10;
constexpr double GOAL_RATIO = 2.0;  // the median tick against one full repaint

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

Json chips(int n) {
    Json rows = Json::array();
    for (int chip = 0; chip < 12; ++chip)
        rows.push_back({{"index", chip},
                        {"temperature_c", 60 + (chip * 7 + n) % 13},
                        {"matching_work", 900 + (chip * 31 + n) % 97}});
    return rows;
}

// Snapshot number n: every value the tiles show differs from those of number n - 1.
Json snapshot(int n) {
    const double d = static_cast<double>(n % 1000);
    const std::string tag = std::to_string(n);
    Json stats{
        {"chip_temp_avg", 55.0 + d / 100.0},
        {"chip_temp_max", 60.0 + d / 100.0},
        {"exhaust_temperature", 40.0 + d / 100.0},
        {"fan_percent", 20 + n % 80},
        {"fan_rpm", 2000 + n % 1000},
        {"hashrate_ths", 5.0 + d / 1000.0},
        {"display_hashrate_ths", 5.5 + d / 1000.0},
        {"hashrate_live_ths", 5.4 + d / 1000.0},
        {"hashrate_1m_ths", 5.1 + d / 1000.0},
        {"hashrate_5m_ths", 5.2 + d / 1000.0},
        {"hashrate_15m_ths", 5.3 + d / 1000.0},
        {"hashrate_average_ths", 5.25 + d / 1000.0},
        {"hash_error_percent", d / 1000.0},
        {"frequency_mhz", 400 + n % 200},
        {"frequency_profile", "SF " + tag},
        {"work_mode", n % 3},
        {"work_level", n % 7},
        {"speaker_volume", n % 100},
        {"power_watts", 100 + n % 40},
        {"rail_voltage_v", 11.5 + d / 1000.0},
        {"rail_current_a", 3.0 + d / 1000.0},
        {"rail_power_watts", 40 + n % 30},
        {"power_error_code", n % 5},
        {"accepted_shares", 1000 + n},
        {"rejected_shares", n / 10},
        {"found_blocks", n / 100},
        {"best_share", 1.0e6 + n * 1000.0},
        {"last_share_difficulty", 6.0e4 + n * 10.0},
        {"network_difficulty", 1.0e14 + n * 1.0e10},
        {"elapsed_seconds", 100000 + n * 7},
        {"chip_telemetry", chips(n)},
        {"pools", Json::array({{{"url", "stratum+tcp://pool.example:3333"}, {"accepted", n}}})},
    };
    Json decision{
        {"learned_recommendation", 30 + n % 60},         {"effective_target_temperature", 60.0 + d / 100.0},
        {"best_benchmark_temperature", 61.0 + d / 10.0}, {"benchmark_status", "benchmark " + tag},
        {"best_autotune_profile", "profile " + tag},     {"autotune_confidence", "confidence " + tag},
        {"trend_c_per_minute", d / 1000.0 - 0.5},        {"predicted_temperature", 62.0 + d / 100.0},
    };
    return Json{
        {"device", {{"display_name", "Vuzizo Nano 3S"}, {"controller_title", "Quillmont Controller - Vuzizo Nano 3S"}}},
        {"connection_state", "Connected"},
        {"controller_state", "state " + tag},
        {"last_fan_command", "fan " + tag},
        {"last_update_time", "2026-12-18 14:32:07 #" + tag},
        {"stats", std::move(stats)},
        {"session",
         {{"session_accepted_shares", n},
          {"session_found_blocks", n / 50},
          {"session_best_difficulty", 2.0e6 + n},
          {"mean_block_seconds", 1.0e8 + n * 1000.0}}},
        {"poll_count", n},
        {"decision", std::move(decision)},
        {"autotune",
         {{"phase", "Sampling"},
          {"message", "point " + tag},
          {"current_index", n % 12},
          {"total_points", 12},
          {"best_summary", "best " + tag},
          {"base_mhz", 400 + n % 200}}},
        {"watchdog",
         {{"state", "Nominal"},
          {"message", "watch " + tag},
          {"risk_score", n % 100},
          {"missed_polls", n % 3},
          {"command_failures", 0},
          {"recommended_action", "Monitor"}}},
    };
}

// Fleet summary number n: every miner's readings differ from those of number n - 1.
Json fleet_summary(int n) {
    Json rows = Json::array();
    for (int i = 0; i < FLEET_MINERS; ++i) {
        const int k = n + i;
        rows.push_back({{"id", "miner-" + std::to_string(i)},
                        {"name", "Rack " + std::to_string(i)},
                        {"ip", "10.0.0." + std::to_string(i + 1)},
                        {"port", 4028},
                        {"connection_state", "Connected"},
                        {"device", "Nano 3S"},
                        {"chip_temp_avg", 60.0 + (k % 100) / 10.0},
                        {"chip_temp_max", 64.0 + (k % 100) / 10.0},
                        {"fan_percent", 40 + k % 50},
                        {"hashrate_ths", 5.0 + (k % 1000) / 1000.0},
                        {"frequency_mhz", 432},
                        {"frequency_profile", "432/432/432/432"},
                        {"accepted_shares", 1000 + n},
                        {"rejected_shares", n / 10},
                        {"found_blocks", 0},
                        {"best_share", 1.0e6 + n},
                        {"trend_c_per_minute", (k % 20) / 10.0 - 1.0},
                        {"predicted_temperature", 65.0 + (k % 50) / 10.0},
                        {"last_fan_command", "fan " + std::to_string(40 + k % 50) + "%"},
                        {"autotune_status", "Idle"},
                        {"last_update_time", "2026-12-18 14:32:07 #" + std::to_string(n)}});
    }
    return {{"miners", std::move(rows)}, {"primary_miner_id", "miner-0"}, {"clock_mode", "Shared"}};
}

Json log_record(double created, int n) {
    static constexpr const char* CATEGORIES[] = {"normal", "command", "warning", "error", "debug"};
    static constexpr const char* LEVELS[] = {"INFO", "INFO", "WARNING", "ERROR", "DEBUG"};
    return {{"created", created},
            {"timestamp", "14:03:22"},
            {"level", LEVELS[n % 5]},
            {"message", "fan command 52% accepted by 192.168.1.44, record " + std::to_string(n)},
            {"category", CATEGORIES[n % 5]}};
}

class PumpLoad {
public:
    explicit PumpLoad(const char* tab) : dir_(quillmont::bench::temp_folder("pump")) {
        quillmont::gui::AppOptions options;
        options.notifications_enabled = false;
        options.autosave_enabled = false;
        options.settings_manager = quillmont::SettingsManager(dir_ / "config" / "config.json");
        options.secret_store = quillmont::SecretStore(dir_ / "config" / "secrets.json");
        options.clock = clock_;
        options.scheduler = scheduler_;
        window_ = std::make_unique<quillmont::gui::VuzizoControllerApp>(std::move(options));
        // The tick takes the window's own start-up records as well: they go first.
        while (window_->log_queue()->try_take()) {
        }
        // Every page built, as once the user has visited each tab: a page still unvisited
        // is not built and would cost the tick nothing.
        for (quillmont::gui::TabView* tabs : {window_->control_tabs(), window_->main_tabs()})
            for (const std::string& name : tabs->names()) tabs->tab(name);
        window_->main_tabs()->set(tab);
        window_->show();
        // Its first frame: exposure and geometry arrive as window-system events.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        quillmont::bench::lay_out_and_paint(*window_, events_);
    }
    ~PumpLoad() {
        window_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Untimed: the console up to 1800 records, then the queues filled for one tick.
    void prepare() {
        const std::size_t shown = window_->context().state.log_line_times.size();
        const std::size_t limit = quillmont::desktop::GUI_LOG_MAX_LINES + quillmont::desktop::GUI_LOG_TRIM_BATCH;
        std::vector<Json> fill;
        for (std::size_t i = shown; i < limit; ++i) fill.push_back(log_record(created(), record_++));
        if (!fill.empty()) window_->log().append_log_batch(fill);
        // What the batch above left for the event loop goes before the tick, as it would.
        quillmont::bench::lay_out_and_paint(*window_, events_);
        int summaries = 0;
        int others = 0;
        for (int i = 0; i < SNAPSHOTS; ++i) {
            put("snapshot", snapshot(++snapshot_));
            if (i % (SNAPSHOTS / EACH_OTHER_KIND) == 0 && others++ < EACH_OTHER_KIND) {
                const Json other = snapshot(snapshot_);
                put("status", other);
                put("identity", other.at("device"));
                put("autotune", other.at("autotune"));
            }
            if (i % (SNAPSHOTS / FLEET_SUMMARIES) == 0 && summaries < FLEET_SUMMARIES) {
                put("fleet_summary", fleet_summary(++fleet_));
                ++summaries;
            }
        }
        for (std::size_t i = 0; i < quillmont::desktop::GUI_LOG_DRAIN_MAX; ++i)
            window_->log_queue()->try_put(log_record(created(), record_++));
    }

    // Timed: one pump period on the window's clock, which runs the tick and every redraw
    // that falls due, then the layout and the painting they leave.
    double tick() {
        const long paints = events_.paints();
        const auto start = SteadyClock::now();
        scheduler_->advance(std::chrono::milliseconds(quillmont::desktop::GUI_PUMP_INTERVAL_MS));
        quillmont::bench::lay_out_and_paint(*window_, events_);
        const double elapsed = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        painted_ = painted_ || events_.paints() > paints;
        return elapsed;
    }

    // Timed: one repaint of the whole window, the frame any change could at most cost.
    double full_repaint() {
        const auto start = SteadyClock::now();
        window_->repaint();
        return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    }

    bool drained() const { return window_->session().event_queue()->empty() && window_->log_queue()->empty(); }
    std::size_t shown() const { return window_->context().state.log_line_times.size(); }
    bool painted() const { return painted_; }
    std::size_t graph_redraws() const {
        return window_->graphs().temp->redraw_count() + window_->graphs().fan->redraw_count() +
               window_->graphs().hash->redraw_count();
    }

private:
    void put(const char* name, Json payload) { window_->session().event_queue()->try_put({name, std::move(payload)}); }
    double created() const { return quillmont::epoch_seconds(clock_->now()); }

    std::filesystem::path dir_;
    std::shared_ptr<quillmont::ManualClock> clock_ = std::make_shared<quillmont::ManualClock>();
    std::shared_ptr<quillmont::desktop::ManualScheduler> scheduler_ =
        std::make_shared<quillmont::desktop::ManualScheduler>(clock_);
    quillmont::bench::EventCounter events_;
    std::unique_ptr<quillmont::gui::VuzizoControllerApp> window_;
    int snapshot_ = 0;
    int fleet_ = 0;
    int record_ = 0;
    bool painted_ = false;
};

void run_ticks(benchmark::State& state, const char* tab, bool graphs_shown, bool goal) {
    PumpLoad load(tab);
    std::vector<double> ticks_ms;
    std::vector<double> baseline_ms;
    bool bounded = true;
    const std::size_t redraws_before = load.graph_redraws();
    for (auto _ : state) {
        for (int i = 0; i < WARM_UP_TICKS + TICKS; ++i) {
            load.prepare();
            const double ms = load.tick();
            if (i < WARM_UP_TICKS) continue;
            ticks_ms.push_back(ms);
            bounded = bounded && load.drained() && load.shown() == quillmont::desktop::GUI_LOG_MAX_LINES;
            if (i % BASELINE_EVERY == 0) baseline_ms.push_back(load.full_repaint());
        }
        state.SetIterationTime(percentile(ticks_ms, 0.5) / 1000.0);
    }
    const double median = percentile(ticks_ms, 0.5);
    const double baseline = quillmont::bench::median(baseline_ms);
    const std::size_t redraws = load.graph_redraws() - redraws_before;
    state.counters["tick_ms"] = median;
    state.counters["p90_ms"] = percentile(ticks_ms, 0.9);
    state.counters["max_ms"] = percentile(ticks_ms, 1.0);
    state.counters["share_of_period"] = median / quillmont::desktop::GUI_PUMP_INTERVAL_MS;
    state.counters["full_repaint_ms"] = baseline;
    state.counters["ratio"] = median / baseline;
    state.counters["graph_redraws"] = static_cast<double>(redraws);
    if (!bounded)
        quillmont::bench::fail(state, "a tick left events or records queued, or did not trim to 1600");
    else if (!load.painted())
        quillmont::bench::fail(state, "the ticks painted nothing");
    else if (graphs_shown && redraws == 0)
        quillmont::bench::fail(state, "no graph came due");
    else if (goal && median / baseline > GOAL_RATIO)
        quillmont::bench::fail(state, "the median tick took more than 2.0 times one full repaint");
}

void BM_PumpTickFleetStatus(benchmark::State& state) { run_ticks(state, "Fleet Status", false, true); }
void BM_PumpTickLiveView(benchmark::State& state) { run_ticks(state, "Live View", true, false); }

}  // namespace

BENCHMARK(BM_PumpTickFleetStatus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PumpTickLiveView)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return quillmont::bench::run_widget_benchmarks(argc, argv); }
