// The suite's fake stock miner on its own, for scripts that drive the real program against
// a miner (scripts/orca-check.sh): a Nano 3S as recorded, cooled below every alarm, on
// 127.0.0.1 at an ephemeral port or the one given. It prints "listening on 127.0.0.1:PORT"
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

// The port "--port PORT" asks for, 0 for an ephemeral one without it; nothing for other
// arguments.
std::optional<std::uint16_t> requested_port(int argc, char** argv) {
    if (argc == 1) return 0;
    if (argc != 3 || std::string_view(argv[1]) != "--port") return std::nullopt;
    const std::string_view text = argv[2];
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size() || port == 0) return std::nullopt;
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::optional<std::uint16_t> port = requested_port(argc, argv);
        if (!port) {
            std::fputs("usage: fake_stock_miner [--port PORT]\n", stderr);
            return 2;
        }
        auto miner = *port == 0 ? std::make_unique<FakeMiner>() : std::make_unique<FakeMiner>(*port);
        namespace test = quillmont::test;
        miner->on("estats", FakeStep::reply(test::cool_nano3s_stats()));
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
