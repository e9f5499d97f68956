#include "gui/shell/window_close_watch.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>

#if defined(QUILLMONT_HAVE_XCB)
#include <xcb/xcb.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/config.hpp"
#include "foundation/settings_manager.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/window_fixture.hpp"
#include "platform/termination_signals.hpp"
#include "support/fake_miner.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

extern char** environ;

namespace quillmont::gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The process ends this long after the request to stop, at the latest.
constexpr auto EXIT_LIMIT = 2s;

// Both ends of a socket pair, as the platform layer's self-pipe has them.
class SocketPair {
public:
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends_.data()), 0); }
    ~SocketPair() {
        for (int end : ends_) ::close(end);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    int read_end() const { return ends_[0]; }
    // What the signal handler writes.
    void arrive(int signal_number) const {
        const auto byte = static_cast<unsigned char>(signal_number);
        EXPECT_EQ(::write(ends_[1], &byte, 1), 1);
    }
    bool drained() const {
        unsigned char byte = 0;
        return ::recv(ends_[0], &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

private:
    std::array<int, 2> ends_{-1, -1};
};

// A shown window on a manual clock whose close is watched.
class CloseWatch : public ManualWindowTest {
protected:
    CloseWatch() {
        window_.show();
        form_.ip_var.set("10.0.0.42");  // an edit the autosave has not written yet
    }
    // `cause`: what the first line of the close names.
    void expect_closed_the_regular_way(const std::string& cause) {
        EXPECT_TRUE(window_.closed());
        EXPECT_FALSE(window_.isVisible());
        EXPECT_EQ(SettingsManager(dir_ / "config" / "config.json").load().miner_ip, "10.0.0.42");
        const std::vector<std::string> lines = log_.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "INFO normal stopping: " + cause);
        EXPECT_EQ(lines.back(), "INFO normal application stopped");
    }
    test::ScopedLogCapture log_;
};

TEST_F(CloseWatch, AStopRequestOnTheDescriptorClosesTheWindowOnce) {
    const SocketPair stop_pipe;
    const WindowCloseWatch watch(window_, stop_pipe.read_end());
    stop_pipe.arrive(SIGTERM);
    stop_pipe.arrive(SIGHUP);
    ASSERT_TRUE(test::process_events_until([&] { return window_.closed(); }));
    // Both were waiting when the loop looked: the latest is named.
    expect_closed_the_regular_way("SIGHUP");
    EXPECT_TRUE(stop_pipe.drained());
    // A later request finds the close done: nothing runs twice.
    const std::size_t lines = log_.lines().size();
    stop_pipe.arrive(SIGINT);
    ASSERT_TRUE(test::process_events_until([&] { return stop_pipe.drained(); }));
    EXPECT_EQ(log_.lines().size(), lines);
}

#if defined(QUILLMONT_HAVE_XCB)
TEST_F(CloseWatch, TheXServerDestroyingTheWindowClosesItAndOtherWindowsDoNot) {
    const WindowCloseWatch watch(window_, std::nullopt);
    const auto window_id = static_cast<xcb_window_t>(window_.internalWinId());
    ASSERT_NE(window_id, 0u);
    auto destroy = [](xcb_window_t id) {
        xcb_destroy_notify_event_t event{};
        event.response_type = XCB_DESTROY_NOTIFY;
        event.event = id;
        event.window = id;
        qintptr result = 0;
        // Left to Qt in every case.
        EXPECT_FALSE(QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &event, &result));
    };
    destroy(window_id + 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_.closed());
    EXPECT_TRUE(window_.isVisible());
    destroy(window_id);
    ASSERT_TRUE(test::process_events_until([&] { return window_.closed(); }));
    expect_closed_the_regular_way(std::string(STOP_CAUSE_WINDOW_CLOSED));
}
#endif

// The event loop told to exit, as a session's end may do, closes no window by itself.
TEST(CloseWatchDeathTest, AnEventLoopThatExitsRunsTheCloseFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* dir = new test::TempDir();  // removed by hand: the process ends with std::exit
            auto* window = new VuzizoControllerApp(quiet_options(*dir));
            window->context().vars.ip_var.set("10.0.0.43");
            new WindowCloseWatch(*window, std::nullopt);
            window->show();
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QApplication::exec();
            const bool saved = SettingsManager(*dir / "config" / "config.json").load().miner_ip == "10.0.0.43";
            const bool closed = window->closed() && !window->isVisible();
            std::error_code ignored;
            std::filesystem::remove_all(dir->path(), ignored);
            std::exit(saved && closed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- The program's process, stopped from outside.

// The window process copied into a program folder of its own, its settings naming the miner.
class WindowProcess {
public:
    explicit WindowProcess(const test::FakeMiner& miner) {
        std::filesystem::create_directories(program_);
        std::filesystem::copy_file(QUILLMONT_WINDOW_PROCESS, program_ / "quillmont");
        AppSettings settings;
        settings.miner_ip = miner.host();
        settings.port = miner.port();
        SettingsManager(program_ / "config" / "config.json").save(settings);
    }
    ~WindowProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    // `display`: the variables that choose its display, in place of the environment's.
    void start(const std::vector<std::string>& display = {"QT_QPA_PLATFORM=offscreen"}) {
        std::array<int, 2> pipe_ends{};
        ASSERT_EQ(::pipe2(pipe_ends.data(), O_CLOEXEC), 0);
        output_ = pipe_ends[0];
        std::vector<std::string> variables = display;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            if (variable.starts_with("QT_QPA_PLATFORM=") || variable.starts_with("DISPLAY=") ||
                variable.starts_with("WAYLAND_DISPLAY=") ||
                variable.starts_with(std::string(DISCORD_WEBHOOK_ENV) + "="))
                continue;
            variables.push_back(variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string exe = (program_ / "quillmont").string();
        std::vector<char*> argv{exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        const int spawned = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        ASSERT_EQ(spawned, 0);
    }
    // Reads the process's output until it said `line` or ended; whether it said it.
    bool wait_for_line(const std::string& line, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (said_.find(line + "\n") == std::string::npos)
            if (!read_some(deadline)) return false;
        return true;
    }
    // Waits until the process has ended (its output closes with it), at most until `limit`.
    bool wait_for_exit(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (!ended_)
            if (!read_some(deadline) && !ended_) return false;
        return ::waitpid(pid_, &status_, 0) == pid_ && (pid_ = -1, true);
    }
    void send(int signal_number) const { ::kill(pid_, signal_number); }
    int status() const { return status_; }
    const std::filesystem::path& program() const { return program_; }

private:
    // One read of the output before `deadline`; false on time-out or at its end.
    bool read_some(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{output_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        said_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    test::TempDir dir_;
    std::filesystem::path program_ = dir_ / "program";
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string said_;
};

void answer_as_a_nano(test::FakeMiner& miner) {
    miner.on("estats", test::FakeStep::reply(test::read_text(test::data_path("nano3s-stats.json"))));
    miner.on("summary+lcd+coin+pools", test::FakeStep::recorded("summary-lcd-coin-pools.txt"));
    miner.on("version", test::FakeStep::reply(test::read_text(test::data_path("nano3s-version.txt"))));
    miner.otherwise(test::FakeStep::reply("STATUS=S,When=1,Code=119,Msg=ASC 0 set OK,Description=cgminer 4.11.1|"));
}

TEST(WindowProcessStop, EachTerminationSignalClosesTheWindowAndEndsTheProcessWithItsSettingsSaved) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        test::FakeMiner miner;
        answer_as_a_nano(miner);
        WindowProcess process(miner);
        process.start();
        // Starting a window on a busy machine may take long; only the stop is timed.
        ASSERT_TRUE(process.wait_for_line("connected", 60s));
        ASSERT_FALSE(miner.commands().empty());
        const auto asked = Clock::now();
        process.send(signal_number);
        ASSERT_TRUE(process.wait_for_exit(EXIT_LIMIT))
            << "still running " << EXIT_LIMIT.count() << " s after the signal";
        EXPECT_LE(Clock::now() - asked, EXIT_LIMIT);
        // A reaped process sends the miner nothing more.
        ASSERT_TRUE(WIFEXITED(process.status())) << "ended by signal " << WTERMSIG(process.status());
        EXPECT_EQ(WEXITSTATUS(process.status()), 0);
        // The edit made after Connect reached the file, and the close ran as the button's does.
        EXPECT_EQ(SettingsManager(process.program() / "config" / "config.json").load().fan_step, 3);
        const std::string log = test::read_text(process.program() / "logs" / "vuzizo-controller.log");
        // The log says why it stopped, before the close's other lines.
        const std::size_t stopping =
            log.find(" INFO stopping: " + platform::termination_signal_name(signal_number) + "\n");
        EXPECT_NE(stopping, std::string::npos) << log;
        EXPECT_LT(stopping, log.find(" INFO controller service stopped\n")) << log;
        EXPECT_NE(log.find(" INFO application stopped\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("application stopped"), log.rfind("application stopped"));
    }
}

// An X server of the test's own (Xvfb, on the first free display number), which the test can
// take away from under a client as a crashed or ended X server does. Not running when Xvfb
// is not installed.
class OwnXServer {
public:
    OwnXServer() {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) return;
        // The server writes its display number on descriptor 3 once it takes clients.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) posix_spawn_file_actions_adddup2(&actions, null_fd, STDERR_FILENO);
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (null_fd >= 0) ::close(null_fd);
        ::close(ends[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(ends[0]);
            return;
        }
        std::string number;
        pollfd watched{ends[0], POLLIN, 0};
        while (::poll(&watched, 1, 30'000) > 0) {
            char c = 0;
            if (::read(ends[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(ends[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~OwnXServer() { take_away(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }
    // Ends the server at once: every client's connection breaks.
    void take_away() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Qt's X11 layer ends the process itself when the X server goes: the log still says why,
// the service stops and the edit made before is saved.
TEST(WindowProcessStop, ALostDisplayConnectionIsLoggedAndTheServiceStopsAndTheSettingsAreSaved) {
    OwnXServer x_server;
    if (!x_server.running()) GTEST_SKIP() << "no Xvfb to take away";
    test::FakeMiner miner;
    answer_as_a_nano(miner);
    WindowProcess process(miner);
    process.start({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x_server.display()});
    ASSERT_TRUE(process.wait_for_line("connected", 60s));
    x_server.take_away();
    ASSERT_TRUE(process.wait_for_exit(EXIT_LIMIT)) << "still running " << EXIT_LIMIT.count() << " s after";
    // The status is Qt's: the exit it calls is not the program's to change.
    ASSERT_TRUE(WIFEXITED(process.status())) << "ended by signal " << WTERMSIG(process.status());
    EXPECT_EQ(WEXITSTATUS(process.status()), 1);
    EXPECT_EQ(SettingsManager(process.program() / "config" / "config.json").load().fan_step, 3);
    const std::string log = test::read_text(process.program() / "logs" / "vuzizo-controller.log");
    const std::size_t stopping = log.find(" INFO stopping: " + std::string(STOP_CAUSE_DISPLAY_LOST) + "\n");
    const std::size_t service = log.find(" INFO controller service stopped\n");
    const std::size_t stopped = log.find(" INFO application stopped\n");
    ASSERT_NE(stopping, std::string::npos) << log;
    EXPECT_LT(stopping, service) << log;
    EXPECT_LT(service, stopped) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
}

}  // namespace
}  // namespace quillmont::gui
