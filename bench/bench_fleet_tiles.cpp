// Applying a fleet summary of 100 miners to the shown Fleet Status tab, offscreen, each time
// with the layout pass and the painting its posted events ask for: the first application,
// which creates the 100 tiles (the baseline), the next one with new readings for the same
// miners, which only rewrites the tiles' texts, and the same summary once more, where
// nothing changed and so nothing should be written, laid out or painted. Each of 5 rounds
// opens a window of its own and times the three in turn; the counters give the medians,
// their ratios to the creation and the widgets painted by each kind. The run fails when the
// update costs 0.2 of the creation or more, or the unchanged summary more than 0.03 of it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "gui/pages/fleet_status_page.hpp"
#include "gui/shell/main_window.hpp"
#include "widget_bench_main.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MINERS = 100;
constexpr int ROUNDS = 5;
constexpr double UNCHANGED_GOAL_RATIO = 0.03;
constexpr double UPDATE_GOAL_RATIO = 0.2;

quillmont::Json fleet_summary(int round) {
    quillmont::Json rows = quillmont::Json::array();
    for (int i = 0; i < MINERS; ++i) {
        const std::string id = "miner-" + std::to_string(i);
        rows.push_back({{"id", id},
                        {"name", "Rack " + std::to_string(i)},
                        {"ip", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)},
                        {"port", 4028},
                        {"connection_state", "Connected"},
                        {"device", "Nano 3S"},
                        {"chip_temp_avg", 60.0 + (i + round) % 10},
                        {"chip_temp_max", 64.0 + (i + round) % 10},
                        {"fan_percent", 40 + (i + round) % 50},
                        {"hashrate_ths", 5.0 + 0.001 * (i + round)},
                        {"frequency_mhz", 432},
                        {"frequency_profile", "432/432/432/432"},
                        {"accepted_shares", 1000 * round + i},
                        {"last_update_time", "2026-12-18 17:00:0" + std::to_string(round % 10)}});
    }
    return {{"miners", rows}, {"primary_miner_id", "miner-0"}, {"clock_mode", "Shared"}};
}

struct Applied {
    double ms = 0.0;
    long painted = 0;
};

// One application with the layout and the painting it leaves pending.
Applied apply(quillmont::gui::VuzizoControllerApp& window, const quillmont::Json& payload,
              const quillmont::bench::EventCounter& events) {
    const long before = events.paints();
    const auto start = Clock::now();
    window.cards().fleet_status->apply_fleet_summary(payload);
    quillmont::bench::lay_out_and_paint(window, events);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {ms, events.paints() - before};
}

void BM_FleetTiles(benchmark::State& state) {
    const std::filesystem::path dir = quillmont::bench::temp_folder("fleet-tiles");
    const quillmont::Json first = fleet_summary(1);
    const quillmont::Json second = fleet_summary(2);
    // Equal to the second, but another value: nothing may tell the two apart by address.
    const quillmont::Json same = fleet_summary(2);
    std::vector<double> create_ms;
    std::vector<double> update_ms;
    std::vector<double> unchanged_ms;
    Applied created;
    Applied updated;
    Applied unchanged;
    bool one_tile_each = true;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            quillmont::gui::AppOptions options;
            options.notifications_enabled = false;
            options.settings_manager = quillmont::SettingsManager(dir / "config" / "config.json");
            options.secret_store = quillmont::SecretStore(dir / "config" / "secrets.json");
            quillmont::gui::VuzizoControllerApp window(std::move(options));
            window.main_tabs()->set("Fleet Status");
            window.show();
            // The window's own first frame: its exposure and geometry come as window-system
            // events, which only processEvents delivers.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            const quillmont::bench::EventCounter events;
            quillmont::bench::lay_out_and_paint(window, events);
            created = apply(window, first, events);
            updated = apply(window, second, events);
            unchanged = apply(window, same, events);
            create_ms.push_back(created.ms);
            update_ms.push_back(updated.ms);
            unchanged_ms.push_back(unchanged.ms);
            one_tile_each = one_tile_each && window.context().state.fleet_tile_cards.size() == MINERS;
        }
        state.SetIterationTime(quillmont::bench::median(update_ms) / 1000.0);
    }
    const double create = quillmont::bench::median(create_ms);
    const double update = quillmont::bench::median(update_ms);
    const double still = quillmont::bench::median(unchanged_ms);
    state.counters["create_ms"] = create;
    state.counters["update_ms"] = update;
    state.counters["unchanged_ms"] = still;
    state.counters["update_ratio"] = update / create;
    state.counters["unchanged_ratio"] = still / create;
    // Of the last round: what each application painted.
    state.counters["create_paints"] = static_cast<double>(created.painted);
    state.counters["update_paints"] = static_cast<double>(updated.painted);
    state.counters["unchanged_paints"] = static_cast<double>(unchanged.painted);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!one_tile_each)
        quillmont::bench::fail(state, "not one tile per miner");
    else if (created.painted == 0 || updated.painted == 0)
        quillmont::bench::fail(state, "the timed span painted nothing");
    else if (update / create >= UPDATE_GOAL_RATIO)
        quillmont::bench::fail(state, "updating the tiles costs 0.2 of creating them or more");
    else if (still / create > UNCHANGED_GOAL_RATIO)
        quillmont::bench::fail(state, "a summary where nothing changed costs more than 0.03 of creating the tiles");
}

}  // namespace

BENCHMARK(BM_FleetTiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return quillmont::bench::run_widget_benchmarks(argc, argv); }
