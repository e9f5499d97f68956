// Time of parse_stats on the two replies recorded from real miners: the Nano 3S "stats" reply
// (12 chips) and the 480-chip reply of the larger model, both in their JSON form.

#include <string>

#include <benchmark/benchmark.h>

#include "api/records.hpp"
#include "api/stock_parser.hpp"
#include "recorded_reply.hpp"

namespace {

void parse_recorded(benchmark::State& state, const char* name) {
    const std::string reply = recorded_reply(name);
    for (auto _ : state) {
        quillmont::MinerStats stats = quillmont::stock_parser::parse_stats(reply);
        benchmark::DoNotOptimize(stats);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(reply.size()));
}

void BM_ParseStatsNano3s(benchmark::State& state) { parse_recorded(state, "nano3s-stats.json"); }
void BM_ParseStats480Chips(benchmark::State& state) { parse_recorded(state, "stats-15series.json"); }

void BM_TextFormNano3s(benchmark::State& state) {
    const std::string reply = recorded_reply("nano3s-stats.json");
    for (auto _ : state) benchmark::DoNotOptimize(quillmont::stock_parser::_coerce_to_text(reply));
}

}  // namespace

BENCHMARK(BM_ParseStatsNano3s)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseStats480Chips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFormNano3s)->Unit(benchmark::kMicrosecond);
