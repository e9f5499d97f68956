// The fleet under load: 100 control services against fake stock miners on loopback, each
// polling every second for 60 s, with a consumer that drains the window queue as the window
// does (up to 120 events every 200 ms). Reports the processor time (per cent of one core)
// and the resident memory (at the end and at its peak) of the fleet's process; the fake
// miners run in a process of their own, forked first, so they are not counted. Fails
// unless every snapshot of the primary miner reached the window queue: poll counts from 1,
// no gap, none twice.
//
// Usage: bench_fleet [seconds] [miners]

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "controller/controller_event.hpp"
#include "fleet/fleet_control_service.hpp"
#include "logger.hpp"
#include "platform/process_info.hpp"
#include "recorded_reply.hpp"
#include "settings.hpp"
#include "support/fake_miner.hpp"

namespace {

using namespace quillmont;
using Clock = std::chrono::steady_clock;

constexpr std::size_t WINDOW_QUEUE_MAX = 256;
constexpr std::size_t PUMP_BATCH = 120;
constexpr auto PUMP_PERIOD = std::chrono::milliseconds(200);

// The miners' process: serves `count` fake miners, writes their ports to `ports_fd`, and
// ends when the fleet's process closes `control_fd` (also when it dies).
[[noreturn]] void serve_miners(int count, int ports_fd, int control_fd) {
    try {
        const std::string stats = recorded_reply("nano3s-stats.json");
        const std::string summary = recorded_reply("cgminer/summary-lcd-coin-pools.txt");
        std::vector<std::unique_ptr<test::FakeMiner>> miners;
        std::string ports;
        for (int i = 0; i < count; ++i) {
            auto miner = std::make_unique<test::FakeMiner>();
            miner->on("estats", test::FakeStep::reply(stats));
            miner->on("summary+lcd+coin+pools", test::FakeStep::reply(summary));
            ports += std::to_string(miner->port()) + "\n";
            miners.push_back(std::move(miner));
        }
        for (std::size_t done = 0; done < ports.size();) {
            const ssize_t n = ::write(ports_fd, ports.data() + done, ports.size() - done);
            if (n <= 0) std::_Exit(2);
            done += static_cast<std::size_t>(n);
        }
        ::close(ports_fd);
        char byte;
        while (::read(control_fd, &byte, 1) > 0) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake miners: %s\n", e.what());
        std::_Exit(2);
    }
    std::_Exit(0);  // the miners' threads end with the process
}

std::vector<int> read_ports(int fd, int count) {
    std::string text;
    char buffer[4096];
    while (std::count(text.begin(), text.end(), '\n') < count) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("the fake miners did not start");
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<int> ports;
    std::istringstream lines(text);
    for (int port; lines >> port;) ports.push_back(port);
    return ports;
}

// Counts warnings and errors of every thread and keeps the first few.
class ProblemLog final : public LogHandler {
public:
    void handle(const LogRecord& record) override {
        if (record.level < LogLevel::Warning) return;
        std::scoped_lock lock(mutex_);
        if (++count_ <= 5) first_.push_back(record.message);
    }
    void print() const {
        std::scoped_lock lock(mutex_);
        std::printf("warnings and errors logged: %zu\n", count_);
        for (const std::string& message : first_) std::printf("  %s\n", message.c_str());
    }

private:
    mutable std::mutex mutex_;
    std::size_t count_ = 0;            // guarded by mutex_
    std::vector<std::string> first_;   // guarded by mutex_
};

int run(int seconds, int miner_count) {
    int ports_pipe[2];
    int control_pipe[2];
    if (::pipe(ports_pipe) != 0 || ::pipe(control_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t miners_pid = ::fork();
    if (miners_pid < 0) throw std::runtime_error("fork failed");
    if (miners_pid == 0) {
        ::close(ports_pipe[0]);
        ::close(control_pipe[1]);
        serve_miners(miner_count, ports_pipe[1], control_pipe[0]);
    }
    ::close(ports_pipe[1]);
    ::close(control_pipe[0]);
    const std::vector<int> ports = read_ports(ports_pipe[0], miner_count);
    ::close(ports_pipe[0]);

    auto problems = std::make_shared<ProblemLog>();
    get_logger().add_handler(problems);

    const std::filesystem::path learning_dir =
        std::filesystem::temp_directory_path() / fmt::format("bench-fleet-{}", ::getpid());
    std::filesystem::create_directories(learning_dir);

    AppSettings s;
    s.polling_interval = 1;
    s.request_timeout = 2.0;
    s.fleet_enabled = true;
    for (int i = 0; i < miner_count; ++i) {
        FleetMinerConfig entry;
        entry.id = fmt::format("m{:03}", i + 1);
        entry.ip = "127.0.0.1";
        entry.port = ports[static_cast<std::size_t>(i)];
        s.fleet_miners.push_back(entry);
    }
    s.fleet_primary_miner_id = s.fleet_miners.front().id;
    auto settings = std::make_shared<const AppSettings>(AppSettings::model_validate(s.model_dump()));

    auto window = std::make_shared<EventQueue>(WINDOW_QUEUE_MAX);
    FleetControlServiceOptions options;
    options.learning_dir = learning_dir;
    auto fleet = std::make_shared<FleetControlService>(settings, window, nullptr, options);

    const double cpu_before = platform::process_cpu_seconds();
    const auto started = Clock::now();
    fleet->start();

    std::vector<std::int64_t> primary_polls;
    std::size_t events = 0, summaries = 0, rows_connected = 0;
    std::uint64_t peak_sampled = 0;
    const auto end = started + std::chrono::seconds(seconds);
    for (auto next = started + PUMP_PERIOD; Clock::now() < end; next += PUMP_PERIOD) {
        std::this_thread::sleep_until(next);
        for (const ControllerEvent& e : window->take_up_to(PUMP_BATCH)) {
            ++events;
            if (e.name == "snapshot") primary_polls.push_back(e.payload.at("poll_count").get<std::int64_t>());
            if (e.name == "fleet_summary") {
                ++summaries;
                rows_connected = 0;
                for (const auto& row : e.payload.at("miners"))
                    if (row.at("connection_state") == "Connected") ++rows_connected;
            }
        }
        peak_sampled = std::max(peak_sampled, platform::resident_memory_bytes());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = platform::process_cpu_seconds() - cpu_before;
    const std::uint64_t resident_end = platform::resident_memory_bytes();
    const std::uint64_t peak = std::max(platform::peak_resident_memory_bytes(), peak_sampled);

    fleet->request_stop();
    const bool stopped = fleet->wait_stopped(std::chrono::seconds(10));
    ::close(control_pipe[1]);
    int status = 0;
    ::waitpid(miners_pid, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(learning_dir, ignored);

    bool ok = stopped && !primary_polls.empty();
    for (std::size_t i = 0; i < primary_polls.size(); ++i)
        if (primary_polls[i] != static_cast<std::int64_t>(i) + 1) ok = false;

    std::printf("fleet of %d miners, polling_interval 1 s, %.1f s\n", miner_count, wall);
    std::printf("cpu: %.1f%% of one core (%.2f s)\n", 100.0 * cpu / wall, cpu);
    std::printf("resident memory: %.1f MB at the end, %.1f MB peak\n", static_cast<double>(resident_end) / 1e6,
                static_cast<double>(peak) / 1e6);
    std::printf("window events: %zu (%zu fleet summaries), rows connected in the last summary: %zu\n", events,
                summaries, rows_connected);
    std::printf("primary snapshots: %zu, poll counts %s\n", primary_polls.size(),
                ok ? "1..n without gap or repeat" : "NOT complete");
    problems->print();
    if (!stopped) std::printf("the fleet thread did not stop\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
        const int miners = argc > 2 ? std::atoi(argv[2]) : 100;
        if (seconds <= 0 || miners <= 0 || miners > 100) {
            std::fprintf(stderr, "usage: bench_fleet [seconds] [miners 1..100]\n");
            return 2;
        }
        return run(seconds, miners);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_fleet: %s\n", e.what());
        return 2;
    }
}
