// The suite's fake stock miner on its own, for scripts that drive the real program against
// a miner (scripts/orca-check.sh): a Nano 3S as recorded, cooled below every alarm, on
// 127.0.0.1 at an ephemeral port or the one given; with "--tmax C" its hottest chip reads C
// (at 95 a watchdog danger from the first poll on). It prints "listening on 127.0.0.1:PORT"
// once it accepts connections, answers every write with the miner's OK and ends when
// standard input closes, so that it never outlives the script that holds that pipe.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "support/cool_nano3s_stats.hpp"
#include "support/fake_miner.hpp"
#include "support/test_paths.hpp"

namespace {

using quillmont::test::FakeMiner;
using quillmont::test::FakeStep;

struct Options {
    std::uint16_t port = 0;  // 0 for an ephemeral one
    std::optional<int> tmax;
};

// A whole decimal number from 1 to `most`; nothing for anything else.
std::optional<int> positive(std::string_view text, int most) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > most) return std::nullopt;
    return value;
}

// "--port PORT" and "--tmax C", each at most once, in any order; nothing for other arguments.
std::optional<Options> requested_options(int argc, char** argv) {
    Options options;
    bool port_given = false;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view name = argv[i];
        const std::string_view value = argv[i + 1];
        if (name == "--port" && !port_given) {
            const std::optional<int> port = positive(value, 65535);
            if (!port) return std::nullopt;
            options.port = static_cast<std::uint16_t>(*port);
            port_given = true;
        } else if (name == "--tmax" && !options.tmax) {
            options.tmax = positive(value, 150);
            if (!options.tmax) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::optional<Options> options = requested_options(argc, argv);
        if (!options) {
            std::fputs("usage: fake_stock_miner [--port PORT] [--tmax C]\n", stderr);
            return 2;
        }
        auto miner = options->port == 0 ? std::make_unique<FakeMiner>() : std::make_unique<FakeMiner>(options->port);
        namespace test = quillmont::test;
        miner->on("estats", FakeStep::reply(options->tmax ? test::nano3s_stats_at(432, *options->tmax)
                                                          : test::cool_nano3s_stats()));
        miner->on("summary+lcd+coin+pools", FakeStep::recorded("summary-lcd-coin-pools.txt"));
        miner->on("summary", FakeStep::recorded("summary.txt"));
        miner->on("pools", FakeStep::recorded("pools.txt"));
        miner->on("version", FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
        miner->on_writes(FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
        std::printf("listening on %s:%d\n", miner->host().c_str(), miner->port());
        std::fflush(stdout);
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_stock_miner: %s\n", e.what());
        return 1;
    }
}
