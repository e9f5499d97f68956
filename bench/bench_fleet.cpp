// The fleet under load: 100 control services against fake stock miners on loopback, each
// polling every second, with the log file written as the program writes it and a consumer
// that drains the window queue as the window does (up to 120 events every 200 ms). Two
// starts, one after the other in one run: every child with an empty learning file, and every
// child with a copy of a learning file at its day-long plateau (tests/data/learning/
// plateau.json: 500 transitions, 39 fan profiles, 50 benchmarks, 12 autotune profiles). The
// fake miners run in a process of their own, forked first, so they are not counted; they
// answer writes as a real miner does (accepted).
//
// Each start is measured after its start-up, over at least two minutes (two periods of the
// learning file's writes): processor time, peak resident memory (the peak is reset when the
// measurement begins, by writing "5" to /proc/self/clear_refs, so the start-up and the other
// start do not count) and the bytes the process had written to disk (/proc/self/io
// write_bytes) per second. Beside each, in the same process, a floor loop makes the same
// exchanges with the same fakes (each miner's polls as the fleet made them, one poll per
// miner per second) and parses each reply once: what any program that polls these miners
// must pay. The same floor is then made again from one thread per miner, each polling a
// spacing after the one before (FLEET_POLL_SPACING_SECONDS), as the fleet's children do: the
// fleet's own floor, since a fleet runs one thread per miner on purpose (a miner slow to
// answer never delays another), and the baseline its ratio goal is judged against. The ratio
// to the one-thread floor is printed beside it as a figure, without a goal. Then one miner's
// learning at the plateau over five minutes of polls, on the manual clock: the bytes its
// controller writes, per second of polls.
//
// Goals, each failing the run past it: for both starts, at most 5 % of one core, at most 1.8 x
// the thread-per-miner floor of the same start, at most 60 MB resident, at most 0.5 MB/s
// written, and every snapshot of the primary miner reaching the window queue; one miner at
// the plateau at most 5 kB/s written.
//
// Usage: bench_fleet [seconds per measurement, default and least 120]
//                    [only this many miners, without goals: for a profiler]
//                    [with those: "plateau" seeds their learning files, else they are empty]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/stock/stock_parser.hpp"
#include "api/stock/stock_summary_parser.hpp"
#include "common/clock.hpp"
#include "controller/controller_event.hpp"
#include "fleet/fleet_control_service.hpp"
#include "fleet/fleet_learning_files.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "platform/file_system.hpp"
#include "platform/process_info.hpp"
#include "recorded_reply.hpp"
#include "support/fake_miner.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

namespace {

using namespace quillmont;
using Clock = std::chrono::steady_clock;

constexpr int MAX_MINERS = 100;
constexpr std::size_t WINDOW_QUEUE_MAX = 256;
constexpr std::size_t PUMP_BATCH = 120;
constexpr auto PUMP_PERIOD = std::chrono::milliseconds(200);
// The first polls of a fleet read identities and probe for the REST firmware; the
// measurement starts once they are done.
constexpr auto WARM_UP = std::chrono::seconds(4);

constexpr int LEAST_SECONDS = 120;  // two write periods of the learning files
constexpr int FLOOR_SECONDS = 30;
constexpr int SINGLE_MINER_SECONDS = 300;

constexpr double GOAL_CPU_PERCENT = 5.0;
constexpr double GOAL_THREADED_FLOOR_RATIO = 1.8;
constexpr double GOAL_RESIDENT_MB = 60.0;
constexpr double GOAL_FLEET_WRITTEN_MB_PER_S = 0.5;
constexpr double GOAL_SINGLE_WRITTEN_KB_PER_S = 5.0;

constexpr const char* PLATEAU_FILE = "learning/plateau.json";

// cgminer's answer to an accepted "ascset".
constexpr const char* WRITE_ACCEPTED = "STATUS=S,When=1700000000,Code=120,Msg=ASC 0 set OK,Description=cgminer 4.11.1|";
constexpr const char* WRITE_REFUSED =
    "STATUS=E,When=1700000000,Code=14,Msg=Invalid command,Description=cgminer 4.11.1|";

// ---- the miners' process ------------------------------------------------------------------

// Requests on the control pipe, one byte each; closing it ends the process.
constexpr char ACCEPT_WRITES = 'a';
constexpr char REFUSE_WRITES = 'r';
constexpr char DUMP_COMMANDS = 'd';  // answer: "<miner> <size> <command>" per new command, then "end "

void write_fully(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(2);
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void serve_miners(int ports_fd, int control_fd, int answer_fd) {
    try {
        const std::string stats = recorded_reply("nano3s-stats.json");
        const std::string summary = recorded_reply("cgminer/summary-lcd-coin-pools.txt");
        const std::string version = recorded_reply("cgminer/version.txt");
        std::vector<std::unique_ptr<test::FakeMiner>> miners;
        std::vector<std::size_t> dumped(MAX_MINERS, 0);
        std::string ports;
        for (int i = 0; i < MAX_MINERS; ++i) {
            auto miner = std::make_unique<test::FakeMiner>();
            miner->on("estats", test::FakeStep::reply(stats));
            miner->on("summary+lcd+coin+pools", test::FakeStep::reply(summary));
            miner->on("version", test::FakeStep::reply(version));
            miner->on_writes(test::FakeStep::reply(WRITE_ACCEPTED));
            ports += std::to_string(miner->port()) + "\n";
            miners.push_back(std::move(miner));
        }
        write_fully(ports_fd, ports);
        ::close(ports_fd);
        for (char request; ::read(control_fd, &request, 1) > 0;) {
            if (request == ACCEPT_WRITES || request == REFUSE_WRITES) {
                for (auto& miner : miners)
                    miner->on_writes(test::FakeStep::reply(request == ACCEPT_WRITES ? WRITE_ACCEPTED : WRITE_REFUSED));
                write_fully(answer_fd, "\n");
            } else if (request == DUMP_COMMANDS) {
                std::string out;
                for (std::size_t i = 0; i < miners.size(); ++i) {
                    const std::vector<std::string> commands = miners[i]->commands();
                    for (std::size_t c = dumped[i]; c < commands.size(); ++c)
                        out += fmt::format("{} {} {}", i, commands[c].size(), commands[c]);
                    dumped[i] = commands.size();
                }
                write_fully(answer_fd, out + "end ");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake miners: %s\n", e.what());
        std::_Exit(2);
    }
    std::_Exit(0);  // the miners' threads end with the process
}

class MinersProcess {
public:
    MinersProcess() {
        int ports_pipe[2], control_pipe[2], answer_pipe[2];
        if (::pipe(ports_pipe) != 0 || ::pipe(control_pipe) != 0 || ::pipe(answer_pipe) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(ports_pipe[0]);
            ::close(control_pipe[1]);
            ::close(answer_pipe[0]);
            serve_miners(ports_pipe[1], control_pipe[0], answer_pipe[1]);
        }
        ::close(ports_pipe[1]);
        ::close(control_pipe[0]);
        ::close(answer_pipe[1]);
        control_ = control_pipe[1];
        answer_ = answer_pipe[0];
        std::istringstream lines(read_until(ports_pipe[0], MAX_MINERS));
        ::close(ports_pipe[0]);
        for (int port; lines >> port;) ports_.push_back(port);
    }
    ~MinersProcess() {
        ::close(control_);
        ::close(answer_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    MinersProcess(const MinersProcess&) = delete;
    MinersProcess& operator=(const MinersProcess&) = delete;

    const std::vector<int>& ports() const { return ports_; }

    void accept_writes(bool accept) {
        request(accept ? ACCEPT_WRITES : REFUSE_WRITES);
        (void)read_answer("\n");
    }
    // The commands each miner received since the last call, in arrival order.
    std::vector<std::vector<std::string>> take_commands() {
        request(DUMP_COMMANDS);
        std::vector<std::vector<std::string>> out(MAX_MINERS);
        std::string text = read_answer("end ");
        std::istringstream in(text);
        for (std::string miner; in >> miner && miner != "end";) {
            std::size_t size = 0;
            in >> size;
            in.get();  // the blank before the command
            std::string command(size, '\0');
            in.read(command.data(), static_cast<std::streamsize>(size));
            out.at(std::stoul(miner)).push_back(std::move(command));
        }
        return out;
    }

private:
    void request(char byte) {
        if (::write(control_, &byte, 1) != 1) throw std::runtime_error("the fake miners are gone");
    }
    // Everything up to `end`, which ends each answer.
    std::string read_answer(std::string_view end) {
        std::string text;
        char buffer[65536];
        while (!text.ends_with(end)) {
            const ssize_t n = ::read(answer_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the fake miners are gone");
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    static std::string read_until(int fd, int lines) {
        std::string text;
        char buffer[4096];
        while (std::count(text.begin(), text.end(), '\n') < lines) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the fake miners did not start");
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    pid_t pid_ = -1;
    int control_ = -1;
    int answer_ = -1;
    std::vector<int> ports_;
};

// ---- what one run measures ----------------------------------------------------------------

struct Sample {
    double cpu_percent = 0;
    double resident_mb = 0;       // fleet: the peak of the measured span
    double written_mb_per_s = 0;  // fleet: what the process wrote to disk
    bool complete = true;         // fleet: every primary snapshot arrived
    std::size_t exchanges = 0;
};

double percent_of_core(double cpu_seconds, double wall_seconds) { return 100.0 * cpu_seconds / wall_seconds; }

// One "Name: value" line of a /proc/self file, as a number; the first number of the line.
std::uint64_t proc_self_value(const char* file, std::string_view name) {
    std::ifstream in(std::string("/proc/self/") + file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return std::stoull(line.substr(name.size() + 1));
    }
    throw std::runtime_error(fmt::format("/proc/self/{} has no {}", file, name));
}

// The bytes this process caused to be written to disk so far.
std::uint64_t written_bytes() { return proc_self_value("io", "write_bytes"); }
// The peak resident memory since the last reset_peak_resident (VmHWM), in bytes.
std::uint64_t peak_resident_bytes() { return proc_self_value("status", "VmHWM") * 1024u; }
// Linux: "5" resets the process's peak resident memory to what it holds now.
void reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (!clear) throw std::runtime_error("could not reset the peak resident memory (/proc/self/clear_refs)");
}

// Counts warnings and errors of every thread and keeps the first few.
class ProblemLog final : public LogHandler {
public:
    void handle(const LogRecord& record) override {
        if (record.level < LogLevel::Warning) return;
        std::scoped_lock lock(mutex_);
        if (++count_ <= 3) first_.push_back(record.message);
    }
    // What was logged since the last call.
    std::string take() {
        std::scoped_lock lock(mutex_);
        std::string out = fmt::format("{} warnings/errors", count_);
        for (const std::string& message : first_) out += "; " + message;
        count_ = 0;
        first_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::size_t count_ = 0;           // guarded by mutex_
    std::vector<std::string> first_;  // guarded by mutex_
};

// The fleet's run, every child's learning file a copy of the plateau file when `seeded`; the
// commands the miners received during its start-up are taken from `miners` when the
// measurement starts, so that those of the measured span remain.
Sample run_fleet(MinersProcess& miners, int miner_count, int seconds, const std::filesystem::path& learning_dir,
                 bool seeded) {
    const std::vector<int>& ports = miners.ports();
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

    std::filesystem::remove_all(learning_dir);
    std::filesystem::create_directories(learning_dir);
    if (seeded) {
        const std::filesystem::path plateau = std::filesystem::path(QUILLMONT_TEST_DATA_DIR) / PLATEAU_FILE;
        for (const FleetMinerConfig& entry : settings->fleet_miners)
            std::filesystem::copy_file(plateau, learning_path_for_fleet_miner(entry, learning_dir));
    }

    auto window = std::make_shared<EventQueue>(WINDOW_QUEUE_MAX);
    FleetControlServiceOptions options;
    options.learning_dir = learning_dir;
    auto fleet = std::make_shared<FleetControlService>(settings, window, nullptr, options);

    const auto started = Clock::now();
    const auto measure_from = started + WARM_UP;
    const auto end = measure_from + std::chrono::seconds(seconds);
    fleet->start();

    std::vector<std::int64_t> primary_polls;
    double cpu_before = 0;
    std::uint64_t written_before = 0;
    bool measuring = false;
    for (auto next = started + PUMP_PERIOD; Clock::now() < end; next += PUMP_PERIOD) {
        std::this_thread::sleep_until(next);
        if (!measuring && Clock::now() >= measure_from) {
            measuring = true;
            (void)miners.take_commands();
            reset_peak_resident();
            written_before = written_bytes();
            cpu_before = platform::process_cpu_seconds();
        }
        for (const ControllerEvent& e : window->take_up_to(PUMP_BATCH))
            if (e.name == "snapshot") primary_polls.push_back(e.payload.at("poll_count").get<std::int64_t>());
    }
    const double cpu = platform::process_cpu_seconds() - cpu_before;
    const std::uint64_t written = written_bytes() - written_before;
    const std::uint64_t peak = peak_resident_bytes();
    const double wall = std::chrono::duration<double>(Clock::now() - measure_from).count();
    // The children's last writes at the stop are not part of the measured span.
    fleet->request_stop();
    if (!fleet->wait_finished(std::chrono::seconds(30))) throw std::runtime_error("the fleet did not stop");

    Sample out;
    out.cpu_percent = percent_of_core(cpu, wall);
    out.resident_mb = static_cast<double>(peak) / 1e6;
    out.written_mb_per_s = static_cast<double>(written) / 1e6 / wall;
    out.complete = !primary_polls.empty();
    for (std::size_t i = 0; i < primary_polls.size(); ++i)
        if (primary_polls[i] != static_cast<std::int64_t>(i) + 1) out.complete = false;
    return out;
}

// ---- the floor ----------------------------------------------------------------------------

// One exchange as the stock firmware takes it: connect, send the command, read to the NUL
// or the close.
std::string exchange(int port, const std::string& command) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size())) {
        char buffer[16384];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            const char* nul = std::find(buffer, buffer + n, '\0');
            reply.append(buffer, static_cast<std::size_t>(nul - buffer));
            if (nul != buffer + n) break;
        }
    }
    ::close(fd);
    return reply;
}

// What the program makes of each reply, once.
std::size_t parse_once(const std::string& command, const std::string& reply) {
    if (command == "estats" || command == "stats") return stock_parser::parse_stats(reply).chip_telemetry.size();
    if (command.starts_with("summary")) return stock_parser::parse_summary(reply).accepted_shares.value_or(0) > 0;
    if (command == "version") return stock_parser::parse_identity(reply).model.has_value();
    return stock_parser::parse_command_result(reply).success ? 1 : 2;
}

// A miner's polls as the fleet made them in the measured span: the commands from one
// "estats" to the next.
std::vector<std::vector<std::string>> polls_of(const std::vector<std::string>& commands) {
    std::vector<std::vector<std::string>> polls;
    for (const std::string& command : commands) {
        if (command == "estats" || polls.empty()) polls.emplace_back();
        polls.back().push_back(command);
    }
    return polls;
}

// The floor's polls, second by second: every miner's from one thread, or, with
// `thread_per_miner`, each miner's from a thread of its own, each a spacing after the one
// before as the fleet's children poll (what the fleet's one thread per miner costs by itself,
// without any of the fleet's own work). The threads are started before the measured span and
// end after it, as the fleet's children live for the whole run: a hundred thread exits cost a
// flush of the address space's translations on every processor, which no poll pays.
Sample run_floor(const std::vector<int>& ports, const std::vector<std::vector<std::string>>& commands, int miner_count,
                 int seconds, bool thread_per_miner) {
    std::vector<std::vector<std::vector<std::string>>> polls;
    for (int i = 0; i < miner_count; ++i) polls.push_back(polls_of(commands[static_cast<std::size_t>(i)]));
    std::atomic<std::size_t> checksum{0};
    std::atomic<std::size_t> exchanges{0};
    const auto poll = [&](int miner, int second) {
        const auto& mine = polls[static_cast<std::size_t>(miner)];
        if (mine.empty()) return;
        for (const std::string& command : mine[static_cast<std::size_t>(second) % mine.size()]) {
            checksum += parse_once(command, exchange(ports[static_cast<std::size_t>(miner)], command));
            ++exchanges;
        }
    };
    // Time enough for the threads to start before the first poll.
    const auto started = Clock::now() + (thread_per_miner ? std::chrono::milliseconds(500) : Clock::duration::zero());
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable changed;
    int polling = miner_count;
    bool measured = false;
    if (thread_per_miner) {
        const auto spacing =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FLEET_POLL_SPACING_SECONDS));
        for (int i = 0; i < miner_count; ++i)
            threads.emplace_back([&, i] {
                for (int second = 0; second < seconds; ++second) {
                    std::this_thread::sleep_until(started + std::chrono::seconds(second) + i * spacing);
                    poll(i, second);
                }
                std::unique_lock lock(mutex);
                --polling;
                changed.notify_all();
                changed.wait(lock, [&] { return measured; });
            });
    }
    std::this_thread::sleep_until(started);
    const double cpu_before = platform::process_cpu_seconds();
    if (!thread_per_miner) {
        for (int second = 0; second < seconds; ++second) {
            std::this_thread::sleep_until(started + std::chrono::seconds(second));
            for (int i = 0; i < miner_count; ++i) poll(i, second);
        }
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
    Sample out;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return polling == 0 || !thread_per_miner; });
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        out.cpu_percent = percent_of_core(platform::process_cpu_seconds() - cpu_before, wall);
        measured = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    out.exchanges = exchanges;
    if (checksum == 0) throw std::runtime_error("the floor parsed nothing");
    return out;
}

// ---- one miner at the plateau ---------------------------------------------------------------

// The real file system, adding up the bytes written through it.
class ByteCountingFileSystem final : public platform::FileSystem {
public:
    ssize_t write(int fd, const char* data, std::size_t size) const override {
        const ssize_t n = FileSystem::write(fd, data, size);
        if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
        return n;
    }
    std::uint64_t bytes() const { return bytes_; }

private:
    mutable std::uint64_t bytes_ = 0;  // one controller's thread only
};

// One miner's controller on a copy of the plateau file, one decision a second for
// `seconds` seconds of the manual clock: the bytes written per second of polls.
double single_miner_kb_per_s(const std::filesystem::path& work_dir, int seconds) {
    const std::filesystem::path path = work_dir / "single" / "learning.json";
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(std::filesystem::path(QUILLMONT_TEST_DATA_DIR) / PLATEAU_FILE, path,
                               std::filesystem::copy_options::overwrite_existing);
    auto clock = std::make_shared<ManualClock>();
    auto file_system = std::make_shared<ByteCountingFileSystem>();
    AdaptiveFanController controller(path, clock, file_system);
    AppSettings settings;
    for (int second = 0; second < seconds; ++second) {
        MinerStats stats(70.0 + (second % 7) * 0.1, 75.0);
        stats.timestamp = std::chrono::floor<std::chrono::microseconds>(clock->now());
        stats.fan_percent = 50;
        stats.hashrate_ths = 6.1;
        (void)controller.decide(stats, settings);
        clock->advance(std::chrono::seconds(1));
    }
    return static_cast<double>(file_system->bytes()) / 1e3 / seconds;
}

struct Result {
    bool seeded = false;
    Sample fleet, floor;
    Sample threaded_floor;        // the fleet's own floor: one thread per miner
    double ratio = 0;             // to the thread-per-miner floor: the goal
    double one_thread_ratio = 0;  // to the one-thread floor: a figure, no goal
    double polls_exchanges = 0;   // the floor's exchanges per miner and second
};

Result measure(MinersProcess& miners, ProblemLog& problems, int miner_count, bool seeded, int seconds,
               const std::filesystem::path& work_dir) {
    Result result{seeded};
    const std::filesystem::path learning_dir = work_dir / (seeded ? "learning-plateau" : "learning-empty");
    result.fleet = run_fleet(miners, miner_count, seconds, learning_dir, seeded);
    const std::vector<std::vector<std::string>> commands = miners.take_commands();
    result.floor = run_floor(miners.ports(), commands, miner_count, std::min(seconds, FLOOR_SECONDS), false);
    result.threaded_floor = run_floor(miners.ports(), commands, miner_count, std::min(seconds, FLOOR_SECONDS), true);
    result.ratio = result.fleet.cpu_percent / result.threaded_floor.cpu_percent;
    result.one_thread_ratio = result.fleet.cpu_percent / result.floor.cpu_percent;
    result.polls_exchanges =
        static_cast<double>(result.floor.exchanges) / (std::min(seconds, FLOOR_SECONDS) * miner_count);
    std::printf(
        "  %3d miners, %-7s files: fleet %.2f%%, floor of a thread per miner %.2f%% (%.2f x), floor of one thread "
        "%.2f%% (%.2f x; %.1f exchanges per poll), %.1f MB peak, %.3f MB/s written, snapshots %s; %.120s\n",
        miner_count, seeded ? "plateau" : "empty", result.fleet.cpu_percent, result.threaded_floor.cpu_percent,
        result.ratio, result.floor.cpu_percent, result.one_thread_ratio, result.polls_exchanges,
        result.fleet.resident_mb, result.fleet.written_mb_per_s, result.fleet.complete ? "complete" : "LOST",
        problems.take().c_str());
    std::fflush(stdout);
    return result;
}

int run(int seconds, int only_miners, bool only_seeded) {
    MinersProcess miners;
    auto problems = std::make_shared<ProblemLog>();
    get_logger().add_handler(problems);
    const std::filesystem::path work_dir =
        std::filesystem::temp_directory_path() / fmt::format("bench-fleet-{}", ::getpid());
    std::filesystem::create_directories(work_dir / "logs");
    // The log file as the program writes it: every record of every service goes there.
    setup_logging(get_logger(), work_dir / "logs");

    std::printf("fleet benchmark: polling_interval 1 s, %d s per measurement after a %lld s start-up\n", seconds,
                static_cast<long long>(WARM_UP.count()));
    if (only_miners > 0) {
        // A single measurement, for a profiler: no goals.
        (void)measure(miners, *problems, only_miners, only_seeded, seconds, work_dir);
        std::error_code ignored;
        std::filesystem::remove_all(work_dir, ignored);
        return 0;
    }
    std::vector<Result> results;
    for (const bool seeded : {false, true})
        results.push_back(measure(miners, *problems, MAX_MINERS, seeded, seconds, work_dir));
    const double single = single_miner_kb_per_s(work_dir, SINGLE_MINER_SECONDS);

    std::printf("\n%d miners (processor time in %% of one core):\n", MAX_MINERS);
    std::printf(
        "  files     fleet   thread-per-miner floor  ratio   one-thread floor  ratio (no goal)  peak RSS  written    "
        "snapshots\n");
    for (const Result& r : results)
        std::printf("  %-7s  %5.2f%%  %21.2f%%  %5.2fx  %15.2f%%  %14.2fx  %5.1f MB  %.3f MB/s  %s\n",
                    r.seeded ? "plateau" : "empty", r.fleet.cpu_percent, r.threaded_floor.cpu_percent, r.ratio,
                    r.floor.cpu_percent, r.one_thread_ratio, r.fleet.resident_mb, r.fleet.written_mb_per_s,
                    r.fleet.complete ? "complete" : "LOST");
    std::printf("one miner at the plateau, %d s of polls on the manual clock: %.2f kB/s written\n",
                SINGLE_MINER_SECONDS, single);
    bool ok = true;
    const auto check = [&](bool passed, const std::string& what) {
        std::printf("%s %s\n", passed ? "ok  " : "FAIL", what.c_str());
        ok = ok && passed;
    };
    for (const Result& r : results) {
        const char* files = r.seeded ? "plateau" : "empty";
        check(r.fleet.cpu_percent <= GOAL_CPU_PERCENT,
              fmt::format("{} files: {:.2f}% of one core <= {:.1f}%", files, r.fleet.cpu_percent, GOAL_CPU_PERCENT));
        check(r.ratio <= GOAL_THREADED_FLOOR_RATIO,
              fmt::format("{} files: {:.2f} x the floor of a thread per miner <= {:.1f} x", files, r.ratio,
                          GOAL_THREADED_FLOOR_RATIO));
        check(r.fleet.resident_mb <= GOAL_RESIDENT_MB, fmt::format("{} files: {:.1f} MB peak resident <= {:.0f} MB",
                                                                   files, r.fleet.resident_mb, GOAL_RESIDENT_MB));
        check(r.fleet.written_mb_per_s <= GOAL_FLEET_WRITTEN_MB_PER_S,
              fmt::format("{} files: {:.3f} MB/s written <= {:.1f} MB/s", files, r.fleet.written_mb_per_s,
                          GOAL_FLEET_WRITTEN_MB_PER_S));
        check(r.fleet.complete, fmt::format("{} files: every primary snapshot reached the window queue", files));
    }
    check(single <= GOAL_SINGLE_WRITTEN_KB_PER_S,
          fmt::format("one miner at the plateau: {:.2f} kB/s written <= {:.0f} kB/s", single,
                      GOAL_SINGLE_WRITTEN_KB_PER_S));

    std::error_code ignored;
    std::filesystem::remove_all(work_dir, ignored);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int seconds = argc > 1 ? std::atoi(argv[1]) : LEAST_SECONDS;
        const int only_miners = argc > 2 ? std::atoi(argv[2]) : 0;
        const std::string_view files = argc > 3 ? argv[3] : "empty";
        if (seconds < LEAST_SECONDS || only_miners < 0 || only_miners > MAX_MINERS ||
            (files != "empty" && files != "plateau")) {
            std::fprintf(stderr,
                         "usage: bench_fleet [seconds per measurement, at least %d] [only this many miners "
                         "[empty|plateau]]\n",
                         LEAST_SECONDS);
            return 2;
        }
        return run(seconds, only_miners, files == "plateau");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_fleet: %s\n", e.what());
        return 2;
    }
}
