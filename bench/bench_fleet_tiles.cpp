// Applying a fleet summary of 100 miners to the Fleet Status tab, offscreen: the first
// application, which creates the 100 tiles, against the next one with new readings for
// the same miners, which only writes the tiles' texts. Both include the layout pass their
// posted events ask for. One run; the counters give both times and their ratio.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "gui/main_window.hpp"
#include "widget_bench_main.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MINERS = 100;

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

double apply_ms(quillmont::gui::VuzizoControllerApp& window, const quillmont::Json& payload) {
    const auto start = Clock::now();
    window.apply_fleet_summary(payload);
    QCoreApplication::sendPostedEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_FleetTiles(benchmark::State& state) {
    const std::filesystem::path dir = quillmont::bench::temp_folder("fleet-tiles");
    double create_ms = 0.0;
    double update_ms = 0.0;
    {
        quillmont::gui::AppOptions options;
        options.notifications_enabled = false;
        options.settings_manager = quillmont::SettingsManager(dir / "config" / "config.json");
        options.secret_store = quillmont::SecretStore(dir / "config" / "secrets.json");
        quillmont::gui::VuzizoControllerApp window(std::move(options));
        window.main_tabs()->set("Fleet Status");
        window.show();
        QCoreApplication::sendPostedEvents();
        const quillmont::Json first = fleet_summary(1);
        const quillmont::Json second = fleet_summary(2);
        for (auto _ : state) {
            create_ms = apply_ms(window, first);
            update_ms = apply_ms(window, second);
            state.SetIterationTime((create_ms + update_ms) / 1000.0);
        }
        if (window.state().fleet_tile_cards.size() != MINERS) state.SkipWithError("not one tile per miner");
    }
    state.counters["create_ms"] = create_ms;
    state.counters["update_ms"] = update_ms;
    state.counters["ratio"] = update_ms / create_ms;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (update_ms / create_ms >= 0.2) state.SkipWithError("updating the tiles costs 0.2 of creating them or more");
}

}  // namespace

BENCHMARK(BM_FleetTiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return quillmont::bench::run_widget_benchmarks(argc, argv); }
